#pragma once
// Puts every module back into the zeroed state of a freshly started program.
// Each module adds its reset here.
#include "door/ansi.h"
#include "door/kit_state.h"
#include "door/signals.h"
#include "door/text_file.h"
#include "macro/macro_state.h"
#include "os/date_time.h"
#include "os/program_end.h"
#include "pc/console.h"
#include "pc/idle.h"
#include "pc/tick_clock.h"
#include "pc/video_memory.h"
#include "report/main_sequence.h"

inline void FreshProgram() {
  ResetProgramEnd();
  ResetDateTime();
  ResetIdle();
  UseRealClock();
  ResetVideo();
  ResetConsole();
  ResetTextFiles();
  ResetMacro();
  ResetReport();
  ResetKit();
  ResetAnsi();
  ResetSignals();
}

#pragma once
// Puts every module back into the zeroed state of a freshly started program.
// Each module adds its reset here.
#include "os/program_end.h"
#include "pc/console.h"
#include "pc/idle.h"
#include "pc/tick_clock.h"
#include "pc/video_memory.h"

inline void FreshProgram() {
  ResetProgramEnd();
  ResetIdle();
  UseRealClock();
  ResetVideo();
  ResetConsole();
}

#pragma once
// Puts every module back into the zeroed state of a freshly started program.
// Each module adds its reset here.
#include "console/console_server.h"
#include "door/ansi.h"
#include "door/kit_state.h"
#include "door/run_log.h"
#include "door/signals.h"
#include "door/text_file.h"
#include "macro/macro_state.h"
#include "os/date_time.h"
#include "os/hints.h"
#include "os/program_end.h"
#include "pc/bios_machine.h"
#include "pc/console.h"
#include "pc/idle.h"
#include "pc/interrupts.h"
#include "pc/io_bus.h"
#include "pc/pic8259.h"
#include "pc/term_view.h"
#include "pc/tick_clock.h"
#include "pc/uart16550.h"
#include "pc/video_bios.h"
#include "pc/video_memory.h"
#include "report/main_sequence.h"
#include "screen/screen_startup.h"
#include "serial/port.h"
#include "transport/com_ports.h"

inline void FreshProgram() {
  ResetSysopConsole();  // before the idle reset: it unregisters from the idle wait
  ResetTermView();  // before the idle reset: it unregisters from the idle wait
  ResetComPorts();  // before the idle and UART resets: it leaves both
  ResetProgramEnd();
  ResetDateTime();
  ResetHints();
  ResetIdle();
  UseRealClock();
  ResetVideo();
  ResetVideoBios();
  ResetScreen();
  ResetConsole();
  ResetTextFiles();
  ResetMacro();
  ResetReport();
  ResetKit();
  ResetAnsi();
  ResetSignals();
  ResetRunLog();
  ResetSerialLayer();  // before the hardware: releases records without touching it
  ResetUarts();
  ResetIoBus();
  ResetPic();
  ResetInterrupts();
  ResetBiosMachine();
}

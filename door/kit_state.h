#pragma once
// The door kit's module-level state: one plain record, zero at program
// start, so that a test can begin from a fresh program.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/short_string.h"
#include "hostfiles/records.h"
#include "os/files.h"

namespace upleech {

struct PortRecord;
struct KitTextFile;

struct KitState {
  // Start-up (door/startup)
  uint8_t NodeNumber;
  ShortString NodeText;       // LongToText(NodeNumber): the kit's file-name suffix
  ShortString SystemDir;      // SYSTEM, ending with a backslash
  NodeConfig Config;          // the kit's NodeConfig copy
  DoorRecord Door;            // the kit's DoorRecord copy: the one written back
  PortRecord* CallerPort;     // none in local mode
  bool ShutdownDone;
  bool RecordsLoaded;         // both records read: a shut-down may write QVDOOR back
  std::vector<std::string> ProgramArgs;  // the command line; argument 1 is ProgramArgs[1]
  bool LocalScreenShown;      // the terminal view draws the local screen
  bool StartsTermView;        // a door program: the start-up starts the terminal view
  std::string StartupHint;    // a hint line on standard error after the error banner
  // Started from another board's drop file (door/drop_start): nothing is
  // written back, display files and door batch files come from DropDir.
  bool FromDropFile;
  ShortString DropFileName;   // the drop file's own name (DOOR32.SYS, dorinfo2.def), for the run log
  ShortString DropDir;        // the drop file's directory, or --text-dir
  FileIdentity DoorFileRead;  // the QVDOOR file read, the only one written back
  bool InterruptsHintGiven;   // the caller port's missing interrupts were said

  // Output path (door/output)
  uint8_t CursorX, CursorY, ScreenRows;
  uint8_t LineCounter;
  uint8_t VisibleCount;
  ShortString Emulation;      // "ANS" or "ASC"
  char CurrentBackground;     // byte 0 at start: equals no digit
  std::FILE* CaptureFile;     // open while Door.CaptureOn
  ShortString CaptureName;    // the DOS name it was opened by, for error reports

  // Input and call monitor (door/input)
  bool ArrowUp, ArrowDown, ArrowLeft, ArrowRight, KeyHome, KeyEnd;
  bool Interrupted;
  bool KeyFromLocal;
  bool ChatActive;
  bool TimeWarned;
  uint32_t DoorStartTick, LastKeyTick, StatusRefreshTick;

  // Prompts (door/prompts)
  bool NonStop, StopDisplay;
  ShortString Command;
  ShortString Words[20];
  uint8_t WordCount;
};

extern KitState Kit;

// The calls the kit's lower files make into higher ones: GetKey's F1 and the
// sysop's Escape in chat start the sysop chat (door/chat), the pause code in
// the output shows the pause prompt (door/prompts). Each higher file fills
// its own slot when it is linked, and the door's start-up links them. Not
// cleared by ResetKit: they are the program's wiring, not its state. An
// empty slot does nothing.
struct KitHookTable {
  void (*sysop_chat)();
  void (*pause_prompt)();
};

extern KitHookTable KitHooks;

// A wait for the caller's output to drain is to stop: carrier is gone, an
// end signal came, the caller's time is used up (outside the door's end,
// whose drain carries the last words), or the port's interrupts never
// reach its routine (said once, with what the node's CONFIG gives the
// port, as a hint line). The caller port's AbortCheck
// (door/output.cpp), set by the start-up.
bool CallerOutputStuck(PortRecord* port);

// Back to the zeroed state of a fresh program (an open capture file is
// closed first, so tests do not leak it).
void ResetKit();

}  // namespace upleech

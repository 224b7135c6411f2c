#pragma once
// The macro module's state for the whole run, and its start-up.
//
// The module keeps its own copies of the node configuration and the door
// exchange record. They are read at start-up, read again after a door batch
// file has run, and never written back.
#include <cstdint>
#include <string>
#include <vector>

#include "common/short_string.h"
#include "hostfiles/records.h"

namespace upleech {

inline constexpr int kMciRegisterCount = 9;
inline constexpr uint16_t kDisplayDepthLimit = 10;  // display macros in progress at most
// The depth limit alone lets a file that shows itself k times run k^10
// displays. The displays that the outermost one begins itself (a menu's
// list, of any length) are free; those begun deeper down are counted, and
// within one outermost display macro a further one begins only while the
// work of the counted ones is below both bounds: displays begun, and the
// bytes of the display files they opened. A real menu tree (sections of a few thousand
// items, each a few kilobytes) stays inside; a file that shows itself ten
// times, ten deep, ends once that much has been shown.
inline constexpr uint32_t kNestedDisplayLimit = 10000;
inline constexpr uint64_t kNestedDisplayBytesLimit = uint64_t{32} << 20;
inline constexpr uint16_t kFirstCountedDepth = 2;  // DisplayDepth from which "@TYPE:" counts

struct MacroState {
  NodeConfig Config;         // the module's NodeConfig copy
  DoorRecord Door;           // the module's DoorRecord copy (read only)
  ShortString ConfigName;    // SYSTEM + "\config." + node argument, as formed at start-up
  ShortString DoorName;      // DoorFileDir + "\qvdoor." + node argument
  ShortString NodeArgument;  // command-line argument 1 exactly as typed
  bool MacrosEnabled;
  bool PauseEnabled;
  int8_t PageCount;  // lines of the macro file display since its last pause
  ShortString MciText[kMciRegisterCount + 1];  // registers 1..9 (0 unused); never filled here
  uint16_t DisplayDepth;                       // display macros in progress
  uint32_t NestedDisplaysBegun;  // counted ones, since the outermost one in progress began
  uint64_t NestedDisplayBytes;   // the sizes of the files they opened since then
  // The two bounds on those: the constants above, unless a harness that
  // must run each input quickly (the fuzz target) sets smaller ones.
  uint32_t NestedDisplayLimit = kNestedDisplayLimit;
  uint64_t NestedDisplayBytesLimit = kNestedDisplayBytesLimit;
  ShortString SavedDir;                        // the door runner's saved current directory
  ShortString DoorDirText;                     // the door runner's door directory
};

extern MacroState Macro;

// Back to the zeroed state of a fresh program.
void ResetMacro();

// The module's start-up: depth 0, both record copies read (a missing or
// short file ends the program with the run-time I/O error), macros and page
// pauses on. args[1] is the node argument.
void MacroStartup(const std::vector<std::string>& args);

// Reads both record copies again from the names formed at start-up.
void ReadMacroRecords();

}  // namespace upleech

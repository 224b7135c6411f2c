#pragma once
// qvtype, the display door: shows one display file to the caller by the
// rules of the "@TYPE:" macro, waits at the pause prompt and ends.
#include <string>
#include <vector>

#include "common/short_string.h"

namespace upleech {

inline constexpr const char* kDisplayDoorUsage = "Usage  : QVTYPE <Node Number> <Display Name>";
inline constexpr const char* kDisplayDoorDropUsage =
    "Usage  : QVTYPE --dropfile <Drop File> [--text-dir <Directory>] <Display Name>";

// The whole program for "qvtype <node> <display name>" (or "qvtype
// --dropfile PATH [--text-dir DIR] <display name>"); returns the exit
// code. Without both arguments only the usage line of the form used (on
// standard error) and exit code 0; otherwise RunDoorProgram over the
// display and the pause.
int RunDisplayDoor(const std::vector<std::string>& args);

}  // namespace upleech

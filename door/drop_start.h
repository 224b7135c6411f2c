#pragma once
// A kit door started from another board's drop file:
//
//   DOORNAME --dropfile PATH [--text-dir DIR] [the door's own arguments]
//
// in place of "DOORNAME <node> ...". The drop file (hostfiles/drop_file.h)
// gives the kit's NodeConfig and DoorRecord; SYSTEM, CONFIG.<node> and
// QVDOOR.<node> are not used, and nothing is written back when the door
// ends. Display files and "@DOOR:" batch files come from DIR, by default
// the drop file's own directory. The caller's line is COM1 for DOOR32.SYS
// (a telnet handle N is QV_COM1=telnet-fd:N, a serial handle fd:N, unless
// QV_COM1 is set) and the COM port DOOR.SYS or DORINFOn.DEF names, whose
// QV_COMn must be set; COM0 and DOOR32.SYS line type 0 are local mode.
#include <cstddef>
#include <string>
#include <vector>

namespace upleech {

inline constexpr const char* kDropUsageMessage =
    "Usage  : DOORNAME --dropfile <Drop File> [--text-dir <Directory>]";

// True when argument 1 is --dropfile.
bool DropFileArguments(const std::vector<std::string>& args);

// The index of the door's first own argument: 2 after a node number, after
// "--dropfile PATH" 3, after "--dropfile PATH --text-dir DIR" 5.
std::size_t FirstDoorArgument(const std::vector<std::string>& args);

// The start-up's node and records from the drop file Kit.ProgramArgs
// names: Kit.NodeNumber, NodeText, Config, Door, DropDir, the caller's
// line. False, with *error the banner's message, when the drop file cannot
// be used (the start-up then shows it and ends with exit code 0). Afterwards
// Kit.ProgramArgs reads as the node form, "DOORNAME <node> <own args>", so
// that a door's body and the macro module see a node argument.
bool TakeDropFile(std::string* error);

}  // namespace upleech

#pragma once
// Door kit start-up and shut-down.
#include <string>
#include <vector>

#include "common/short_string.h"

namespace upleech {

// The program's command line as the kit sees it (argument 1 is args[1]).
void SetProgramArguments(const std::vector<std::string>& args);
const std::vector<std::string>& ProgramArguments();
ShortString ProgramArgument(int index);  // empty when missing

// The module start-up of a door program, in the fixed order: the runtime
// (end signals handled, text-file mode, video and console reset, the
// run-time error line also shown locally), the local screen, the serial
// layer, then the kit (DoorKitStartup). The macro module's own start-up
// comes after it and is the program's to call.
void DoorProgramStartup(const std::vector<std::string>& args);

// Kit module initialisation: every start-up check, the host records, the
// capture file, the serial port, the local window and the status bar.
// Ends the program (exit code 0) after a message when a check fails. Out of
// local mode the QV_COMn lines are attached just before the port opens;
// started by DoorProgramStartup, it also starts the terminal view once the
// caller's line is known (no view when the caller is on standard I/O) and
// then offers the sysop console (door/sysop_console.h).
void DoorKitStartup();

// The hint after a command line the door cannot take as it stands: how it
// was called and that PROGRAM --help shows how to call it.
std::string CommandLineHint(const std::vector<std::string>& args);

// Arguments past the first max_args the door takes are not used: a hint on
// standard error at once naming them and --help, before the door runs.
void HintUnusedArguments(const std::vector<std::string>& args, std::size_t max_args,
                         const char* forms);

// Clears the window and shows the banner, its rule and the message (on
// standard error too while the local screen is not shown), and the hint
// line when a start-up step left one.
void WriteErrorBanner(const ShortString& message);

// Ends the program after the banner and the message.
[[noreturn]] void ShowErrorBanner(const ShortString& message);

}  // namespace upleech

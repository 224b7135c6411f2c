#pragma once
// The whole of a door program's main, in one call that cannot go wrong:
//
//   int main(int argc, char** argv) {
//     return RunDoorProgram(argc, argv, [](const std::vector<std::string>& args) {
//       WriteCodedLine("@X0FHello, @NAME@!");  // macros: the line writer
//       DisplayLn("@X0BColour codes only.");   // Display acts on "@X" and "@CLS@"
//       PausePrompt();
//     });
//   }
//
// It starts the modules in their fixed order (the runtime, the local screen,
// the serial layer, the door kit, then the macro module), runs the body,
// and ends the door as the report does: DoorShutdown (capture closed, the
// time left written back to QVDOOR.<node>, output drained, port closed) and
// the exit routines in reverse order. Exit code 0 then, or the code of the
// end the body asked for (EndProgram, ForcedEnd, a run-time I/O error).
//
// Nothing escapes it. A start-up failure of any kind becomes the kit's
// banner on the local console and exit code 0, as every start-up check does.
// An exception the body lets out (anything but the program's own end) ends
// the door through DoorShutdown, so the host gets the caller's time back,
// then shows the banner with the exception's text and ends with exit code 1.
// Named apart from RunDoor, the macro module's door batch file runner.
#include <functional>
#include <string>
#include <vector>

namespace upleech {

// The door's own work; args is the command line, args[1] the node number.
using DoorBody = std::function<void(const std::vector<std::string>& args)>;

// Returns the exit code for main to return; a test calls it with the
// command line it wants (args[0] the program's name).
int RunDoorProgram(int argc, char** argv, const DoorBody& body);
int RunDoorProgram(const std::vector<std::string>& args, const DoorBody& body);

// The exit code after an exception the door's body let out.
constexpr int kDoorFailedExitCode = 1;

}  // namespace upleech

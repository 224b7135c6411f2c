// qvtype: the display door. "qvtype <node> <display name>" shows the named
// display file to the caller and waits for a key.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "macro/display_door.h"
#include "os/standard_descriptors.h"

using namespace upleech;

namespace {

// The adjacent literals join into one string. It is written with fputs, which adds no line end, so
// the last literal carries its own.
const char* const kHelpText =
    "Usage: qvtype NODE NAME\n"
    "       qvtype --dropfile PATH [--text-dir DIR] NAME\n"
    "       qvtype --version | --help\n"
    "\n"
    "Shows the display file NAME to the caller on node NODE (1 to 255, in plain\n"
    "digits), a door for a multi-node BBS, then waits at the pause prompt. A bare\n"
    "NAME is looked for in the caller's text directory as NAME.PCB, NAME.ANS (for\n"
    "ANSI callers), NAME.ASC, NAME.TXT and NAME.DOC.\n"
    "\n"
    "--dropfile PATH starts it from another board's drop file instead (DOOR32.SYS,\n"
    "DOOR.SYS or DORINFOn.DEF): the caller, the time and the line come from it,\n"
    "SYSTEM is not needed, nothing is written back. NAME and @DOOR: batch files\n"
    "are found in DIR, by default the drop file's directory.\n"
    "\n"
    "Environment as for upleech: SYSTEM (required), QV_DRIVE_X, QV_COMn, QV_LOG,\n"
    "and COMSPEC for door batch files. QV_DRIVE_X and QV_COMn must be written\n"
    "in capitals.\n"
    "\n"
    "See qvtype(1).\n";

}  // namespace

int main(int argc, char** argv) {
  MakeStandardDescriptorsSafe();
  // An option counts only as the sole argument: "qvtype --version NEWS" has an argc of 3 and goes
  // on to the door. Both options return before RunDisplayDoor, so they need no node or drop file.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("qvtype %s\n", UPLEECH_VERSION);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kHelpText, stdout);
    return 0;
  }
  // The program name stays at index 0, so "qvtype 1 NEWS" puts the node argument at args[1], where
  // MacroStartup reads it.
  std::vector<std::string> args(argv, argv + argc);
  // The door's result becomes the exit code.
  return RunDisplayDoor(args);
}

// upleech: the weekly top uploaders and downloaders door.
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "console/console_client.h"
#include "os/standard_descriptors.h"
#include "report/report_program.h"

using namespace upleech;

namespace {

const char* const kHelpText =
    "Usage: upleech NODE [Y]\n"
    "       upleech --attach NODE | --nodes\n"
    "       upleech --version | --help\n"
    "\n"
    "The week's top uploaders and downloaders of the caller's conference, a door\n"
    "for a multi-node BBS. NODE is the node number, 1 to 255, in plain digits:\n"
    "it names the node's files CONFIG.NODE, QVDOOR.NODE and confcfg.NODE.\n"
    "Y (or y) leaves the sysop's own account out of the ranking.\n"
    "\n"
    "Environment: SYSTEM (the BBS directory, required), QV_DRIVE_C .. QV_DRIVE_Z\n"
    "(the Linux directory of each DOS drive), QV_COM1 .. QV_COM8 (the caller's\n"
    "line, unless the record says local mode), QV_LOG (stderr, syslog or off).\n"
    "QV_DRIVE_X and QV_COMn must be written in capitals.\n"
    "\n"
    "--attach NODE shows a running node's screen here and makes this keyboard its\n"
    "sysop's (Ctrl-] detaches); --nodes lists the running nodes. Their sockets are\n"
    "in QV_CONSOLE_DIR (default $XDG_RUNTIME_DIR/upleech, else /tmp/upleech-UID);\n"
    "QV_CONSOLE=off offers none.\n"
    "\n"
    "See upleech(1).\n";

}  // namespace

int main(int argc, char** argv) {
  MakeStandardDescriptorsSafe();
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("upleech %s\n", UPLEECH_VERSION);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kHelpText, stdout);
    return 0;
  }
  // The sysop's console of a running node, and the list of running nodes.
  if (argc == 3 && std::strcmp(argv[1], "--attach") == 0) return RunConsoleAttach(argv[2]);
  if (argc == 2 && std::strcmp(argv[1], "--nodes") == 0) return RunConsoleNodes();
  std::vector<std::string> args(argv, argv + argc);
  return RunReportDoor(args);
}

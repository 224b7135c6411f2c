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
    "upleech needs the host's own files (users.cnf through the conference list,\n"
    "and QVDOOR.NODE, which it keeps): it does not start from another board's drop\n"
    "file, and --dropfile is refused with exit code 64. The display door qvtype and\n"
    "doors built on the kit do start from one.\n"
    "\n"
    "See upleech(1).\n";

// The report ranks the conference's users.cnf and keeps the caller's
// QVDOOR record: a drop file names neither, so it is refused at once,
// before any line is waited for.
const char* const kNoDropFile =
    "upleech: --dropfile: the report needs the host's users.cnf, conference list and\n"
    "QVDOOR record, which a drop file does not give; start it with the node number\n"
    "(upleech NODE). qvtype and doors built on the kit accept --dropfile.\n";
constexpr int kNoDropFileExitCode = 64;  // EX_USAGE: apart from every DOS error number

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
  if (argc >= 2 && std::strcmp(argv[1], "--dropfile") == 0) {
    std::fputs(kNoDropFile, stderr);
    return kNoDropFileExitCode;
  }
  std::vector<std::string> args(argv, argv + argc);
  return RunReportDoor(args);
}

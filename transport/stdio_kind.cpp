// stdio: the caller on the door's own standard input and output.
//
// A terminal on standard input is put in raw mode (every key as typed,
// nothing echoed or turned into a signal: the door echoes) and given back
// as it was at the end. Descriptors 0 and 1 stay open; their status flags
// are put back at the end, since the shell shares them. End of file on
// standard input drops carrier, and so does a standard output that takes
// nothing to a caller: closed, open only for reading, or the null device
// (where a closed descriptor is opened at the start); the door then ends
// on the lost carrier at its first wait for a key, its record written.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "transport/kinds.h"

namespace upleech {

namespace {

bool OutputReachesNobody(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return true;
  struct stat output;
  struct stat null_device;
  return fstat(fd, &output) == 0 && S_ISCHR(output.st_mode) && stat("/dev/null", &null_device) == 0 &&
         S_ISCHR(null_device.st_mode) && output.st_rdev == null_device.st_rdev;
}

bool OpenStdio(Transport* transport, const std::string&, std::string*) {
  if (OutputReachesNobody(STDOUT_FILENO)) {
    std::fprintf(stderr, "%s: standard output is closed or the null device: no caller on the line\n",
                 transport->label.c_str());
    std::fflush(stderr);
    return true;  // no carrier: nothing is read, written or polled
  }
  UseDescriptors(transport, STDIN_FILENO, STDOUT_FILENO, false);
  termios settings = {};
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &settings) == 0) {
    transport->tty.saved = settings;
    transport->tty.saved_valid = true;
    cfmakeraw(&settings);
    tcsetattr(STDIN_FILENO, TCSANOW, &settings);
  }
  StartConnection(transport);
  return true;
}

void CloseStdio(Transport* transport) {
  if (transport->tty.saved_valid) tcsetattr(STDIN_FILENO, TCSANOW, &transport->tty.saved);
  transport->tty.saved_valid = false;
}

}  // namespace

const TransportKind kStdioKind = {
    "stdio", "", false, OpenStdio, nullptr, nullptr, nullptr, nullptr, CloseStdio,
};

}  // namespace upleech

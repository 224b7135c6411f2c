// stdio: the caller on the door's own standard input and output.
//
// A terminal on standard input is put in raw mode (every key as typed,
// nothing echoed or turned into a signal: the door echoes) and given back
// as it was at the end. Descriptors 0 and 1 stay open; their status flags
// are put back at the end, since the shell shares them. End of file on
// standard input drops carrier.
#include <termios.h>
#include <unistd.h>

#include "transport/kinds.h"

namespace upleech {

namespace {

bool OpenStdio(Transport* transport, const std::string&, std::string*) {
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

// fd:N and telnet-fd:N: a connected descriptor inherited from the BBS.
//
// N is used both ways (a socket or a tty); "R,W" names a pipe pair, the
// descriptor to read from and the one to write to. The descriptors are the
// door's from then on and are closed at the end; the status flags they came
// with are put back first, since the BBS shares them. Their close-on-exec
// flag is left as the BBS set it, so a door batch file can hand the line on
// to a program of its own. Descriptors 0 to 2 are used but never closed.
#include <fcntl.h>

#include <cerrno>

#include "transport/com_setting.h"
#include "transport/descriptors.h"
#include "transport/kinds.h"

namespace upleech {

namespace {

constexpr unsigned long kHighestDescriptor = 1 << 20;
constexpr int kFirstNonStandardFd = 3;

bool ParseDescriptor(const std::string& text, int* fd, std::string* error) {
  unsigned long number = 0;
  if (!ParseDecimal(text, kHighestDescriptor, &number)) {
    *error = "bad descriptor \"" + text + "\" (expected a number)";
    return false;
  }
  *fd = static_cast<int>(number);
  return true;
}

bool ParseDescriptorPair(const std::string& address, int* read_fd, int* write_fd,
                         std::string* error) {
  std::size_t comma = address.find(',');
  if (comma == std::string::npos) {
    if (!ParseDescriptor(address, read_fd, error)) return false;
    *write_fd = *read_fd;
    return true;
  }
  return ParseDescriptor(address.substr(0, comma), read_fd, error) &&
         ParseDescriptor(address.substr(comma + 1), write_fd, error);
}

// The descriptor is open and open for the direction it is used in.
bool CheckDescriptor(int fd, bool for_reading, bool for_writing, std::string* error) {
  int flags = fcntl(fd, F_GETFL);
  std::string name = "descriptor " + std::to_string(fd);
  if (flags < 0) {
    *error = name + " is not open";
    return false;
  }
  int mode = flags & O_ACCMODE;
  if (for_reading && mode == O_WRONLY) {
    *error = name + " is not open for reading";
    return false;
  }
  if (for_writing && mode == O_RDONLY) {
    *error = name + " is not open for writing";
    return false;
  }
  return true;
}

bool OpenDescriptors(Transport* transport, const std::string& address, std::string* error) {
  int read_fd = -1;
  int write_fd = -1;
  if (!ParseDescriptorPair(address, &read_fd, &write_fd, error)) return false;
  bool shared = read_fd == write_fd;
  if (!CheckDescriptor(read_fd, true, shared, error)) return false;
  if (!shared && !CheckDescriptor(write_fd, false, true, error)) return false;
  bool owned = read_fd >= kFirstNonStandardFd && write_fd >= kFirstNonStandardFd;
  UseDescriptors(transport, read_fd, write_fd, owned);
  StartConnection(transport);
  return true;
}

}  // namespace

const TransportKind kTelnetFdKind = {
    "telnet-fd", "N (or READ,WRITE for a pipe pair)", true, OpenDescriptors, nullptr, nullptr, nullptr, nullptr, nullptr,
};

const TransportKind kFdKind = {
    "fd", "N (or READ,WRITE for a pipe pair)", false, OpenDescriptors, nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace upleech

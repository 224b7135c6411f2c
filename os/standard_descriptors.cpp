#include "os/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace upleech {

namespace {

bool DescriptorClosed(int fd) { return fcntl(fd, F_GETFD) < 0 && errno == EBADF; }

// The lowest free number is fd itself when every lower one is open, which
// holds as the three are taken in order; dup2 covers any other case.
void OpenOnDevNull(int fd) {
  int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
  if (opened < 0 || opened == fd) return;
  dup2(opened, fd);
  close(opened);
}

}  // namespace

void MakeStandardDescriptorsSafe() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (DescriptorClosed(fd)) OpenOnDevNull(fd);
  }
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace upleech

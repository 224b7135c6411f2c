#include "transport/descriptors.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace upleech {

namespace {

// write(2) on a pipe or tty whose far end is gone raises SIGPIPE. The
// signal is held while writing and a SIGPIPE the write caused is taken
// out of the pending set, so it never reaches the process and the
// disposition children inherit is left alone.
ssize_t WriteHoldingSigpipe(int fd, const uint8_t* bytes, std::size_t size) {
  sigset_t pipe_only;
  sigset_t previous;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  sigset_t pending;
  sigpending(&pending);
  bool already_pending = sigismember(&pending, SIGPIPE) == 1;
  ssize_t written;
  do {
    written = write(fd, bytes, size);
  } while (written < 0 && errno == EINTR);
  int saved_errno = errno;
  if (written < 0 && saved_errno == EPIPE && !already_pending) {
    const timespec no_wait = {0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = saved_errno;
  return written;
}

ssize_t SendWithoutSignal(int fd, const uint8_t* bytes, std::size_t size) {
  ssize_t written;
  do {
    written = send(fd, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (written < 0 && errno == EINTR);
  return written;
}

}  // namespace

int MakeNonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  if ((flags & O_NONBLOCK) == 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return flags;
}

void RestoreStatusFlags(int fd, int flags) {
  if (flags >= 0) fcntl(fd, F_SETFL, flags);
}

void SetCloseOnExec(int fd) {
  int flags = fcntl(fd, F_GETFD);
  if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

bool IsSocket(int fd) {
  struct stat status;
  return fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode);
}

ssize_t WriteWithoutSignal(int fd, bool is_socket, const uint8_t* bytes, std::size_t size) {
  ssize_t written = is_socket ? SendWithoutSignal(fd, bytes, size)
                              : WriteHoldingSigpipe(fd, bytes, size);
  if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  return written;
}

ssize_t ReadAvailable(int fd, uint8_t* bytes, std::size_t size) {
  ssize_t got;
  do {
    got = read(fd, bytes, size);
  } while (got < 0 && errno == EINTR);
  return got;
}

std::string ErrorText(int error_number) { return std::strerror(error_number); }

}  // namespace upleech

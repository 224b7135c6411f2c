// pty:PATH, a pseudo-terminal for a program to dial in through.
//
// We create the pty, put its slave in raw mode and make PATH a symlink to
// the slave, so that picocom, screen or a test opens PATH as it would a
// serial port. We never hold the slave ourselves: carrier is on while some
// program holds it open. The kernel reports the last close of the slave as
// POLLHUP on the master; an open of the slave is seen through inotify,
// since the master shows nothing for it. After a hang-up a program may dial
// in again, and carrier comes back. Installed for a COM port, the pty
// waits, like a listening line, for the first program to dial in
// (AwaitPtyDialIn), so the door starts with its caller on line; that
// program is on line once it has set its end up, since terminal programs
// throw away what waits to be read when they do. An
// existing symlink at PATH (left by an
// earlier run) is replaced; anything else there is refused. The symlink is
// removed at the end if it still points to our slave.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>

#include "host/idle.h"
#include "transport/descriptors.h"
#include "transport/kinds.h"
#include "transport/listen.h"

namespace upleech {

namespace {

constexpr int kCallerReadsRestMs = 2000;
constexpr int kCallerReadsPollMs = 10;
constexpr int kDialInSettleMs = 250;
constexpr int kDialInSettleLimitMs = 2000;
constexpr int kDialInSettlePollMs = 10;

bool SlaveClosed(int master_fd) {
  pollfd master = {master_fd, 0, 0};
  return poll(&master, 1, 0) > 0 && (master.revents & POLLHUP) != 0;
}

void DrainOpenEvents(Transport* transport) {
  char events[sizeof(inotify_event) + NAME_MAX + 1];
  while (ReadAvailable(transport->pty.watch_fd, reinterpret_cast<uint8_t*>(events),
                       sizeof events) > 0) {
  }
}

void OnSlaveOpened(Transport* transport) {
  DrainOpenEvents(transport);
  if (!transport->connected && !SlaveClosed(transport->read_fd)) StartConnection(transport);
}

bool CreatePty(Transport* transport, std::string* error) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master < 0) {
    *error = "cannot create a pseudo-terminal: " + ErrorText(errno);
    return false;
  }
  UseDescriptors(transport, master, master, true);
  char slave_name[PATH_MAX];
  if (grantpt(master) != 0 || unlockpt(master) != 0 ||
      ptsname_r(master, slave_name, sizeof slave_name) != 0) {
    *error = "cannot set up a pseudo-terminal: " + ErrorText(errno);
    return false;
  }
  transport->pty.slave_path = slave_name;
  // The master's termios are the slave's: raw, so bytes pass unchanged.
  termios settings = {};
  tcgetattr(master, &settings);
  cfmakeraw(&settings);
  tcsetattr(master, TCSANOW, &settings);
  return true;
}

bool WatchSlave(Transport* transport, std::string* error) {
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, transport->pty.slave_path.c_str(), IN_OPEN) < 0) {
    *error = "cannot watch " + transport->pty.slave_path + ": " + ErrorText(errno);
    if (watch >= 0) close(watch);
    return false;
  }
  transport->pty.watch_fd = watch;
  transport->pty.watch_source =
      AddIdleSource(watch, POLLIN, [transport](short) { OnSlaveOpened(transport); });
  return true;
}

// Only a symlink (an earlier run's) may be replaced; it is replaced in one
// step, so PATH never dangles.
bool MakeLink(Transport* transport, const std::string& path, std::string* error) {
  struct stat found;
  if (lstat(path.c_str(), &found) == 0 && !S_ISLNK(found.st_mode)) {
    *error = "cannot make " + path + " a link to the pseudo-terminal: it exists and is not a symlink";
    return false;
  }
  std::string temporary = path + ".new-" + std::to_string(getpid());
  unlink(temporary.c_str());
  if (symlink(transport->pty.slave_path.c_str(), temporary.c_str()) != 0 ||
      rename(temporary.c_str(), path.c_str()) != 0) {
    *error = "cannot make " + path + " a link to the pseudo-terminal: " + ErrorText(errno);
    unlink(temporary.c_str());
    return false;
  }
  transport->pty.link_path = path;
  return true;
}

}  // namespace

namespace {

bool SameSettings(const termios& a, const termios& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// A program that has just opened the slave sets its end of the line up
// next, and terminal programs throw away what waits to be read when they do
// (picocom and Python's tty.setraw set their modes with TCSAFLUSH). Were
// carrier on at the open, the door's first screen could be lost that way.
// So the first caller is on line once the slave has stayed open with its
// settings unchanged for kDialInSettleMs (kDialInSettleLimitMs at most, for
// a program that keeps changing them). False: the slave was closed again
// or the wait was stopped.
bool SlaveSettled(Transport* transport) {
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  auto unchanged_since = started;
  termios seen = {};
  tcgetattr(transport->read_fd, &seen);
  while (true) {
    const auto now = Clock::now();
    if (now - unchanged_since >= std::chrono::milliseconds(kDialInSettleMs) ||
        now - started >= std::chrono::milliseconds(kDialInSettleLimitMs)) {
      return true;
    }
    usleep(kDialInSettlePollMs * 1000);
    if (SlaveClosed(transport->read_fd) || CallerWaitAborted()) return false;
    termios settings = {};
    tcgetattr(transport->read_fd, &settings);
    if (!SameSettings(settings, seen)) {
      seen = settings;
      unchanged_since = Clock::now();
    }
  }
}

}  // namespace

// Sleeps until a program opens the slave and has set the line up (or an
// end signal stops the wait).
bool AwaitPtyDialIn(Transport* transport, std::string* error) {
  std::fprintf(stderr, "%s: waiting for a caller to dial in on %s\n", transport->label.c_str(),
               transport->pty.link_path.c_str());
  std::fflush(stderr);
  while (!transport->connected) {
    if (CallerWaitAborted()) {
      *error = "stopped waiting for a caller";
      return false;
    }
    pollfd ready = {transport->pty.watch_fd, POLLIN, 0};
    int result = poll(&ready, 1, kAbortLookMs);
    if (result > 0) {
      DrainOpenEvents(transport);
      if (!SlaveClosed(transport->read_fd) && SlaveSettled(transport)) {
        StartConnection(transport);
      }
      continue;
    }
    if (result < 0 && errno != EINTR) {
      *error = "waiting for a caller failed: " + ErrorText(errno);
      return false;
    }
  }
  return true;
}

namespace {

bool OpenPty(Transport* transport, const std::string& path, std::string* error) {
  return CreatePty(transport, error) && WatchSlave(transport, error) &&
         MakeLink(transport, path, error);
}

bool LinkStillOurs(const PtyState& pty) {
  char target[PATH_MAX];
  ssize_t size = readlink(pty.link_path.c_str(), target, sizeof target - 1);
  return size >= 0 && std::string(target, static_cast<std::size_t>(size)) == pty.slave_path;
}

// Closing the master hangs the slave up, and the kernel then throws away
// what the program on the slave has not read yet: the door's last words.
// While a program still holds the slave, wait (a bounded time) until it
// has read everything, looking at the slave's input queue.
void LetTheCallerReadTheRest(Transport* transport) {
  if (transport->read_fd < 0 || SlaveClosed(transport->read_fd)) return;
  int slave = open(transport->pty.slave_path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave < 0) return;
  // Bytes written to the master reach the slave's queue a moment later, so
  // the queue must be seen empty twice in a row.
  int empty_looks = 0;
  for (int waited_ms = 0; waited_ms < kCallerReadsRestMs && empty_looks < 2;
       waited_ms += kCallerReadsPollMs) {
    int unread_bytes = 0;
    if (ioctl(slave, FIONREAD, &unread_bytes) != 0) break;
    empty_looks = unread_bytes == 0 ? empty_looks + 1 : 0;
    usleep(kCallerReadsPollMs * 1000);
  }
  close(slave);
}

void ClosePty(Transport* transport) {
  LetTheCallerReadTheRest(transport);
  PtyState& pty = transport->pty;
  if (pty.watch_source != 0) RemoveIdleSource(pty.watch_source);
  if (pty.watch_fd >= 0) close(pty.watch_fd);
  if (!pty.link_path.empty() && LinkStillOurs(pty)) unlink(pty.link_path.c_str());
  pty = PtyState{};
}

}  // namespace

const TransportKind kPtyKind = {
    "pty", "PATH", false, OpenPty, nullptr, nullptr, nullptr, nullptr, ClosePty,
};

}  // namespace upleech

/*
 * Opens a transport by listening on a TCP address, blocking until one caller is accepted, and then
 * using that caller's socket for both reading and writing. Both kinds share the same open and
 * close functions and differ only in name and telnet flag. The open path splits the address, binds
 * a listener, reports the bound port, waits in poll and accept, and closes the listener before the
 * connection starts. The abort check is read once as the wait begins, so it must be set before the
 * transport is opened.
 */
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "transport/com_setting.h"
#include "transport/descriptors.h"
#include "transport/kinds.h"
#include "transport/listen.h"

namespace upleech {

namespace {

struct ListenState {
  bool (*abort_wait)() = nullptr;
};

ListenState Listen;

std::string HostPortText(const std::string& host, uint16_t port) {
  // A colon in the host means a numeric IPv6 address, which gets its brackets back: "::1" with
  // 2323 gives "[::1]:2323", and an empty host gives "*:2323".
  bool ipv6 = host.find(':') != std::string::npos;
  std::string shown = host.empty() ? "*" : host;
  return (ipv6 ? "[" + shown + "]" : shown) + ":" + std::to_string(port);
}

uint16_t LocalPort(int fd) {
  sockaddr_storage address = {};
  socklen_t size = sizeof address;
  // On failure the port is 0, and the waiting message then shows that.
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  }
  return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
}

// socket, bind and listen on one resolved address; -1 with errno set.
int ListenOn(const addrinfo* where) {
  int fd = socket(where->ai_family, where->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                  where->ai_protocol);
  if (fd < 0) return -1;
  int on = 1;
  // Lets a restarted door bind the port again while an earlier connection on it is still in
  // TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(fd, where->ai_addr, where->ai_addrlen) == 0 && listen(fd, 1) == 0) return fd;
  // close may overwrite errno, and the caller still has to report why bind or listen failed.
  int saved_errno = errno;
  close(fd);
  errno = saved_errno;
  return -1;
}

bool WaitForCallerReady(int listener, bool (*abort_wait)(), std::string* error) {
  while (true) {
    if (abort_wait != nullptr && abort_wait()) {
      *error = "stopped waiting for a caller";
      return false;
    }
    pollfd ready = {listener, POLLIN, 0};
    // A timeout (0) and an interrupted poll both go round the loop, so the abort check is asked
    // again; with no check, poll sleeps without limit.
    int result = poll(&ready, 1, abort_wait != nullptr ? kAbortLookMs : -1);
    if (result > 0) return true;
    if (result < 0 && errno != EINTR) {
      *error = "waiting for a caller failed: " + ErrorText(errno);
      return false;
    }
  }
}

void TuneCallerSocket(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // keystrokes and echo at once
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);  // a vanished caller ends in time
}

bool OpenListening(Transport* transport, const std::string& address, std::string* error) {
  std::string host;
  uint16_t port = 0;
  if (!SplitHostPort(address, &host, &port, error)) return false;
  uint16_t bound_port = 0;
  int listener = OpenListeningSocket(host, port, &bound_port, error);
  if (listener < 0) return false;
  std::fprintf(stderr, "%s: waiting for a %s caller on %s\n", transport->label.c_str(),
               transport->telnet ? "telnet" : "TCP", HostPortText(host, bound_port).c_str());
  std::fflush(stderr);
  int caller = AwaitCaller(listener, Listen.abort_wait, error);
  close(listener);
  if (caller < 0) return false;
  TuneCallerSocket(caller);
  UseDescriptors(transport, caller, caller, true);
  StartConnection(transport);
  return true;
}

// Our own socket: what the caller sent last is read away and our side shut
// first, so closing sends an orderly end (not a reset that could destroy
// the last output on its way).
void CloseListening(Transport* transport) {
  if (transport->read_fd < 0) return;
  uint8_t unread[4096];
  // At most 16 reads of 4096 bytes, 65536 in all, so a caller who keeps sending cannot hold up the
  // close. End of file or an empty queue stops it sooner.
  for (int round = 0; round < 16; ++round) {
    if (ReadAvailable(transport->read_fd, unread, sizeof unread) <= 0) break;
  }
  shutdown(transport->read_fd, SHUT_WR);
}

}  // namespace

bool SplitHostPort(const std::string& address, std::string* host, uint16_t* port,
                   std::string* error) {
  // The last colon is the separator, so an IPv6 address keeps its own: "[::1]:2323" splits into
  // "[::1]" and "2323", and the brackets then come off. On failure host and port are left
  // untouched.
  std::size_t colon = address.rfind(':');
  unsigned long number = 0;
  if (colon == std::string::npos || !ParseDecimal(address.substr(colon + 1), 65535, &number)) {
    *error = "bad address \"" + address + "\" (expected HOST:PORT, PORT 0..65535)";
    return false;
  }
  std::string name = address.substr(0, colon);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  *host = name;
  *port = static_cast<uint16_t>(number);
  return true;
}

int OpenListeningSocket(const std::string& host, uint16_t port, uint16_t* bound_port,
                        std::string* error) {
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_PASSIVE makes a null host resolve to the wildcard address, which is how an empty HOST
  // listens everywhere.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int status = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found);
  if (status != 0) {
    *error = "cannot listen on " + HostPortText(host, port) + ": " + gai_strerror(status);
    return -1;
  }
  int fd = -1;
  int last_errno = 0;
  // The first address that can be bound wins; an errno is reported only when all of them fail, and
  // it is the last one's.
  for (const addrinfo* where = found; where != nullptr && fd < 0; where = where->ai_next) {
    fd = ListenOn(where);
    if (fd < 0) last_errno = errno;
  }
  freeaddrinfo(found);
  if (fd < 0) {
    *error = "cannot listen on " + HostPortText(host, port) + ": " + ErrorText(last_errno);
    return -1;
  }
  *bound_port = LocalPort(fd);
  return fd;
}

int AwaitCaller(int listener, bool (*abort_wait)(), std::string* error) {
  while (WaitForCallerReady(listener, abort_wait, error)) {
    // The listener is non-blocking, so if the caller has vanished since poll this returns at once
    // instead of sleeping where the abort check is not asked.
    int caller = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (caller >= 0) return caller;
    // A caller that gave up between poll and accept: wait for the next.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR) {
      continue;
    }
    *error = "accepting a caller failed: " + ErrorText(errno);
    return -1;
  }
  // The wait itself failed or was stopped, and it has already filled in *error.
  return -1;
}

void SetCallerWaitAbort(bool (*abort_wait)()) { Listen.abort_wait = abort_wait; }

bool CallerWaitAborted() { return Listen.abort_wait != nullptr && Listen.abort_wait(); }

void ResetListen() { Listen = ListenState{}; }

const TransportKind kTelnetListenKind = {
    "telnet-listen", "HOST:PORT", true, OpenListening, nullptr, nullptr, nullptr, nullptr,
    CloseListening,
};

const TransportKind kTcpListenKind = {
    "tcp-listen", "HOST:PORT", false, OpenListening, nullptr, nullptr, nullptr, nullptr,
    CloseListening,
};

}  // namespace upleech

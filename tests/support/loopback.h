#pragma once
// Whether this machine has a working loopback network: a listener on
// 127.0.0.1 that a second socket can connect to. Without it (a network
// namespace with lo down, as some build daemons give) a test that calls
// itself must be skipped, not left waiting for a caller who never comes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

// Empty when loopback works; else why not. Asked once per process.
inline std::string LoopbackWhyNot() {
  static const std::string answer = [] {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    std::string why;
    if (listener < 0 || caller < 0 ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      why = std::strerror(errno);
    } else if (connect(caller, reinterpret_cast<sockaddr*>(&address), size) != 0 &&
               errno != EINPROGRESS) {
      why = std::strerror(errno);
    } else {
      pollfd ready = {listener, POLLIN, 0};
      if (poll(&ready, 1, 5000) != 1) why = "no connection arrived within 5 s";
    }
    if (caller >= 0) close(caller);
    if (listener >= 0) close(listener);
    return why.empty() ? why : "no loopback network here (127.0.0.1: " + why + ")";
  }();
  return answer;
}

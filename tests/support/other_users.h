#pragma once
// Whether a test may act as another user: only root may, and only where
// the ids of other users exist (root in a user namespace that maps no other
// id, as `unshare -r` gives, may not).
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

// Empty when the test may take the effective id of user 65534 and give it
// files; else why not. Asked once per process.
inline std::string OtherUsersWhyNot() {
  if (geteuid() != 0) return "acting as another user needs root";
  static const std::string answer = [] {
    if (seteuid(65534) != 0) {
      return std::string("cannot act as user 65534 here: ") + std::strerror(errno);
    }
    if (seteuid(0) != 0) return std::string("could not become root again");
    return std::string();
  }();
  return answer;
}

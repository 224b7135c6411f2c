#pragma once
// A disk that fills up, for the life of the value: the process's file size
// limit lowered to limit_bytes, so that a write past it comes up short
// exactly as on a full disk, and SIGXFSZ ignored so that the short write is
// what the code sees. Both are put back when the value goes.
#include <sys/resource.h>

#include <csignal>

struct FullDiskPast {
  struct sigaction saved_action {};
  rlimit saved_limit {};

  explicit FullDiskPast(rlim_t limit_bytes) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &saved_action);
    getrlimit(RLIMIT_FSIZE, &saved_limit);
    rlimit small = saved_limit;
    small.rlim_cur = limit_bytes;
    setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FullDiskPast() {
    setrlimit(RLIMIT_FSIZE, &saved_limit);
    sigaction(SIGXFSZ, &saved_action, nullptr);
  }
  FullDiskPast(const FullDiskPast&) = delete;
  FullDiskPast& operator=(const FullDiskPast&) = delete;
};

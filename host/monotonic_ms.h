#pragma once
// The host's monotonic clock in whole milliseconds, for deadlines of the
// host side (the console's replies, the terminal view's redraw pace, a
// transport's held input and output): it never goes back, whatever
// happens to the time of day.
#include <time.h>

namespace upleech {

inline long long MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace upleech

#pragma once
// Key input and the call monitor.
#include <cstdint>

namespace upleech {

// The key of this call, or 0. The call monitor runs inside: carrier, the
// caller's and the sysop's keys, time left, inactivity, status refresh.
// A call that reads no key sleeps until input arrives or the next clock
// tick before it returns 0, so loops on it never spin.
char GetKey();

}  // namespace upleech

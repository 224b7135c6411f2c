#pragma once
// Free memory, as the sysop's status bar shows it.
//
// A DOS door showed the heap it could still allocate. The closest true
// figure on Linux is what this process could still get: the kernel's
// estimate of memory available to new allocations without swapping
// (MemAvailable in /proc/meminfo), lowered to the process's remaining
// headroom under its address-space and data-segment limits (RLIMIT_AS
// against VmSize, RLIMIT_DATA against VmData) when those limits are set.
#include <cstdint>

#include "common/short_string.h"

namespace upleech {

// The bytes this process could still allocate, measured now.
uint64_t FreeMemoryBytes();

// The amount as the bar's five columns show it: bytes / 1000 truncated,
// followed by "kb" (655360 gives "655kb"). An amount of 1000 kb or more is
// shown in the next decimal unit up ("mb", "gb", "tb", "pb", "eb"),
// truncated, so the text is never wider than 5 and never claims more than
// there is ("7mb" for 7,999,999 bytes).
ShortString FreeMemoryText(uint64_t bytes);

}  // namespace upleech

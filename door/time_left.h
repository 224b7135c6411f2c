#pragma once
// The caller's time: ticks since a start, time left, inactivity.
//
// Whole seconds come from two BIOS tick counts over 18.2 ticks a second.
// The tick count restarts at 0 at midnight, so a count below its start
// means midnight has passed and a day's ticks are added: a door running
// across midnight neither gains nor loses a day.
#include <cstdint>

namespace upleech {

// Ticks from start_tick to now. A count below start_tick means the tick
// count restarted at midnight since: a day's ticks are added.
uint32_t TicksSince(uint32_t start_tick);

// Whole seconds since start_tick (ticks / 18.2, truncated).
int32_t ElapsedSeconds(uint32_t start_tick);
// TimeLeft less the seconds since the door started, held to the 32-bit
// range (the host reads it back as a Longint).
int32_t SecondsLeft();
// The seconds before inactivity ends the call (five minutes from the last key).
inline constexpr int32_t kIdleLimitSeconds = 300;
int32_t IdleSecondsLeft();
// value held to INT32_MIN..INT32_MAX.
int32_t SaturatedLongint(int64_t value);

}  // namespace upleech

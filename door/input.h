#pragma once
// Key input and the call monitor.
#include <cstdint>

// The key of this call, or 0. The call monitor runs inside: carrier, the
// caller's and the sysop's keys, time left, inactivity, status refresh.
// A call that reads no key sleeps until input arrives or the next clock
// tick before it returns 0, so loops on it never spin.
char GetKey();

// Ticks from start_tick to now. A count below start_tick means the tick
// count restarted at midnight since: a day's ticks are added.
uint32_t TicksSince(uint32_t start_tick);

// Whole seconds since start_tick (ticks / 18.2, truncated).
int32_t ElapsedSeconds(uint32_t start_tick);
// TimeLeft less the seconds since the door started, held to the 32-bit
// range (the host reads it back as a Longint).
int32_t SecondsLeft();
int32_t IdleSecondsLeft();
// TimeLeft plus seconds, held to the 32-bit range.
void AdjustTime(int16_t seconds);
// value held to INT32_MIN..INT32_MAX.
int32_t SaturatedLongint(int64_t value);
void ApplyWindow();

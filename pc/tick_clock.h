#pragma once
// The BIOS timer tick count (the 32-bit count at 0040:006C).
//
// It runs at 1,573,040 ticks a day (about 18.2065 a second), counted from
// local midnight when the program first reads it, and wraps back to 0 at
// midnight as the PC's does. The real clock follows CLOCK_MONOTONIC from
// that first reading; tests switch to a clock of their own that only moves
// when they move it.
#include <cstdint>

namespace upleech {

inline constexpr uint32_t kTicksPerDay = 1573040;
inline constexpr double kTicksPerSecond = 1573040.0 / 86400.0;

// The clock's state, in the header only so that TestClockInUse, asked by
// every status question of the serial driver, is inline; change it through
// the functions here.
struct TickClockState {
  bool test_clock = false;
  uint32_t test_ticks = 0;
  double test_ms_into_tick = 0;  // time the test let pass since test_ticks began
  bool started = false;
  double start_ms_since_midnight = 0;  // local time of day at the first reading
  double start_monotonic_ms = 0;
};

extern TickClockState TickClock;

// The tick count now.
uint32_t BiosTicks();

// Milliseconds until the tick count next changes (at least 1).
int MsUntilNextTick();

// Microseconds of machine time since the clock started: the monotonic
// clock, or under the test clock the time the test let pass (a tick the
// test sets or advances counts 1/18.2 s; AdvanceTestMs adds its part of a
// tick). It only grows while the clock is not set back.
uint64_t MachineMicros();

// Test clock: the count is whatever the test sets; it never moves by itself
// (Delay moves it: pc/machine.h).
void UseTestClock(uint32_t ticks);
void SetTestTicks(uint32_t ticks);
void AdvanceTestTicks(uint32_t ticks);
// Moves the test clock by ms milliseconds; the tick count follows.
void AdvanceTestMs(uint32_t ms);
inline bool TestClockInUse() { return TickClock.test_clock; }

// Back to the real clock, started afresh at the next reading.
void UseRealClock();

}  // namespace upleech

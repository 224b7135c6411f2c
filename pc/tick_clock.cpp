/*
 * Derives the BIOS tick count and machine microseconds from the host's clocks. The first reading
 * pairs the local time of day with a monotonic reading, and later ones add only the monotonic time
 * elapsed since. While test_clock is set, the readers use the test fields and leave the host's
 * clocks alone.
 */
#include "pc/tick_clock.h"

#include "common/module_reset.h"

#include <ctime>

namespace upleech {

TickClockState TickClock;

namespace {

// About 54.9255 ms.
constexpr double kMsPerTick = 1000.0 / kTicksPerSecond;

double MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double LocalMsSinceMidnight() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  time_t secs = ts.tv_sec;
  localtime_r(&secs, &local);
  return (local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec) * 1000.0 +
         static_cast<double>(ts.tv_nsec) / 1e6;
}

void StartRealClock() {
  if (TickClock.started) return;
  TickClock.started = true;
  TickClock.start_ms_since_midnight = LocalMsSinceMidnight();
  TickClock.start_monotonic_ms = MonotonicMs();
}

// Milliseconds of the day (0 .. 86,400,000) on the real clock.
double DayMsNow() {
  StartRealClock();
  double ms = TickClock.start_ms_since_midnight + (MonotonicMs() - TickClock.start_monotonic_ms);
  // A run may pass several midnights, so whole days come off until less than one is left:
  // 86,400,500 ms becomes 500.
  double day = 86400000.0;
  while (ms >= day) ms -= day;
  return ms;
}

}  // namespace

uint32_t BiosTicks() {
  if (TickClock.test_clock) return TickClock.test_ticks;
  // At 01:00 this is 3,600,000 ms, or 65,543.3 ticks, cut to 65,543.
  auto ticks = static_cast<uint32_t>(DayMsNow() * kTicksPerSecond / 1000.0);
  return ticks % kTicksPerDay;
}

uint64_t MachineMicros() {
  if (TickClock.test_clock) {
    double ms = static_cast<double>(TickClock.test_ticks) * kMsPerTick + TickClock.test_ms_into_tick;
    return static_cast<uint64_t>(ms * 1000.0);
  }
  StartRealClock();
  return static_cast<uint64_t>((MonotonicMs() - TickClock.start_monotonic_ms) * 1000.0);
}

int MsUntilNextTick() {
  if (TickClock.test_clock) return 1;
  double ms = DayMsNow();
  double next_tick = static_cast<double>(BiosTicks() + 1);
  double wait = next_tick * 1000.0 / kTicksPerSecond - ms;
  // The cast drops the fraction and the added 1 rounds up, so a wait of 12.3 ms gives 13 and does
  // not end before the tick.
  int whole = static_cast<int>(wait) + 1;
  return whole < 1 ? 1 : whole;
}

void UseTestClock(uint32_t ticks) {
  TickClock.test_clock = true;
  SetTestTicks(ticks);
}

void SetTestTicks(uint32_t ticks) {
  TickClock.test_ticks = ticks;
  TickClock.test_ms_into_tick = 0;
}

void AdvanceTestTicks(uint32_t ticks) { TickClock.test_ticks += ticks; }

void AdvanceTestMs(uint32_t ms) {
  TickClock.test_ms_into_tick += ms;
  // The remainder stays for the next call, so short steps add up: 100 ms from a tick's start gives
  // one tick and leaves about 45.07 ms.
  while (TickClock.test_ms_into_tick >= kMsPerTick) {
    TickClock.test_ms_into_tick -= kMsPerTick;
    ++TickClock.test_ticks;
  }
}

void UseRealClock() { TickClock = TickClockState{}; }

namespace {
[[maybe_unused]] const bool kResetRegistered =
    RegisterModuleReset(ResetPhase::kState, "tick clock", UseRealClock);
}  // namespace

}  // namespace upleech

#include "pc/tick_clock.h"

#include "common/module_reset.h"

#include <ctime>

namespace upleech {

namespace {

struct TickClockState {
  bool test_clock = false;
  uint32_t test_ticks = 0;
  double test_ms_into_tick = 0;  // time the test let pass since test_ticks began
  bool started = false;
  double start_ms_since_midnight = 0;  // local time of day at the first reading
  double start_monotonic_ms = 0;
};

TickClockState Clock;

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
  if (Clock.started) return;
  Clock.started = true;
  Clock.start_ms_since_midnight = LocalMsSinceMidnight();
  Clock.start_monotonic_ms = MonotonicMs();
}

// Milliseconds of the day (0 .. 86,400,000) on the real clock.
double DayMsNow() {
  StartRealClock();
  double ms = Clock.start_ms_since_midnight + (MonotonicMs() - Clock.start_monotonic_ms);
  double day = 86400000.0;
  while (ms >= day) ms -= day;
  return ms;
}

}  // namespace

uint32_t BiosTicks() {
  if (Clock.test_clock) return Clock.test_ticks;
  auto ticks = static_cast<uint32_t>(DayMsNow() * kTicksPerSecond / 1000.0);
  return ticks % kTicksPerDay;
}

uint64_t MachineMicros() {
  if (Clock.test_clock) {
    double ms = static_cast<double>(Clock.test_ticks) * kMsPerTick + Clock.test_ms_into_tick;
    return static_cast<uint64_t>(ms * 1000.0);
  }
  StartRealClock();
  return static_cast<uint64_t>((MonotonicMs() - Clock.start_monotonic_ms) * 1000.0);
}

int MsUntilNextTick() {
  if (Clock.test_clock) return 1;
  double ms = DayMsNow();
  double next_tick = static_cast<double>(BiosTicks() + 1);
  double wait = next_tick * 1000.0 / kTicksPerSecond - ms;
  int whole = static_cast<int>(wait) + 1;
  return whole < 1 ? 1 : whole;
}

void UseTestClock(uint32_t ticks) {
  Clock.test_clock = true;
  SetTestTicks(ticks);
}

void SetTestTicks(uint32_t ticks) {
  Clock.test_ticks = ticks;
  Clock.test_ms_into_tick = 0;
}

void AdvanceTestTicks(uint32_t ticks) { Clock.test_ticks += ticks; }

void AdvanceTestMs(uint32_t ms) {
  Clock.test_ms_into_tick += ms;
  while (Clock.test_ms_into_tick >= kMsPerTick) {
    Clock.test_ms_into_tick -= kMsPerTick;
    ++Clock.test_ticks;
  }
}

bool TestClockInUse() { return Clock.test_clock; }

void UseRealClock() { Clock = TickClockState{}; }

namespace {
[[maybe_unused]] const bool kResetRegistered =
    RegisterModuleReset(ResetPhase::kState, "tick clock", UseRealClock);
}  // namespace

}  // namespace upleech

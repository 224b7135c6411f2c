#include "door/time_left.h"

#include <algorithm>
#include <limits>

#include "door/kit_state.h"
#include "pc/tick_clock.h"

namespace upleech {

int32_t SaturatedLongint(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

uint32_t TicksSince(uint32_t start_tick) {
  uint32_t now = BiosTicks();
  if (now >= start_tick) return now - start_tick;
  return now + kTicksPerDay - start_tick;
}

// Exact: ticks / 18.2 = ticks * 5 / 91, truncated.
int32_t ElapsedSeconds(uint32_t start_tick) {
  return static_cast<int32_t>(static_cast<uint64_t>(TicksSince(start_tick)) * 5 / 91);
}

// The sums are made in 64 bits and held to the 32-bit range, so a TimeLeft
// at either end of it neither wraps its sign nor goes back to the host as
// some other number.
int32_t SecondsLeft() {
  return SaturatedLongint(int64_t{Kit.Door.TimeLeft} - ElapsedSeconds(Kit.DoorStartTick));
}

int32_t IdleSecondsLeft() { return kIdleLimitSeconds - ElapsedSeconds(Kit.LastKeyTick); }

}  // namespace upleech

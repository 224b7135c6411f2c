// Kept apart from the time accounting: the bar shows the time left, and
// this change redraws the bar, so neither needs the other's file.
#include "door/adjust_time.h"

#include "door/kit_state.h"
#include "door/status_bar.h"
#include "door/time_left.h"

namespace upleech {

void AdjustTime(int16_t seconds) {
  Kit.Door.TimeLeft = SaturatedLongint(int64_t{Kit.Door.TimeLeft} + seconds);
  if (Kit.Door.StatusBarOn) DrawStatusBar(kBarTimeAndMemory);
}

}  // namespace upleech

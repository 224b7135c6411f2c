#pragma once
// The sysop's change of the caller's time, shown on the status bar.
#include <cstdint>

namespace upleech {

// TimeLeft plus seconds, held to the 32-bit range; the bar's time is
// redrawn when the bar is on.
void AdjustTime(int16_t seconds);

}  // namespace upleech

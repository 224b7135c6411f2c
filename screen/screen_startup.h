#pragma once
// The local screen module: where text video memory is and whether writes
// to it must wait for the display's retrace (a CGA shows snow otherwise).
#include <cstdint>

namespace upleech {

struct ScreenState {
  uint16_t video_segment;  // B000h in video mode 7, else B800h
  bool snow_check;         // the adapter is a CGA
};

extern ScreenState Screen;

// Zeroed, as before the module's start-up.
void ResetScreen();

// Module start-up: the segment from the current video mode, the snow check
// from the adapter. Runs once; a later mode change does not move it.
void ScreenStartup();

inline uint16_t VideoSegment() { return Screen.video_segment; }
inline bool SnowCheck() { return Screen.snow_check; }

}  // namespace upleech

/*
 * Keeps the segment and snow flag that direct screen writes use. Both are zero after a reset,
 * until ScreenStartup sets them from the video mode and the detected adapter.
 */
#include "screen/screen_startup.h"

#include "common/module_reset.h"
#include "pc/video_memory.h"
#include "screen/adapter_detect.h"

namespace upleech {

ScreenState Screen;

namespace {

constexpr uint8_t kMonochromeMode = 7;
constexpr uint16_t kMonochromeSegment = 0xB000;
constexpr uint16_t kColourSegment = 0xB800;

}  // namespace

void ResetScreen() { Screen = ScreenState{}; }

void ScreenStartup() {
  Screen.video_segment = BiosVideoMode() == kMonochromeMode ? kMonochromeSegment : kColourSegment;
  // Waiting for the retrace slows each store, so only a CGA gets it.
  Screen.snow_check = DetectAdapter() == AdapterType::kCga;
}

namespace {
[[maybe_unused]] const bool kResetRegistered =
    RegisterModuleReset(ResetPhase::kState, "screen", ResetScreen);
}  // namespace

}  // namespace upleech

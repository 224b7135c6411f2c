#pragma once
// The sysop's two-line status bar (screen rows 1 and 2).
#include <cstdint>

#include "common/short_string.h"

namespace upleech {

// What a DrawStatusBar request draws.
enum BarRequest : uint8_t {
  kBarEverything = 1,      // every item
  kBarNameAndLocation = 2,
  kBarTimeAndMemory = 3,   // the once-a-second refresh
  kBarFillColours = 4,     // both rows blank in the bar's colours
  kBarFlags = 5,
  kBarBlank = 6,           // both rows blank in black: the bar switched off
};

void DrawStatusBar(uint8_t request);
void WriteBarText(uint8_t column, uint8_t row, const ShortString& text, uint8_t foreground,
                  uint8_t background);

}  // namespace upleech

#pragma once
// The sysop's two-line status bar (screen rows 1 and 2).
#include <cstdint>

#include "common/short_string.h"

void DrawStatusBar(uint8_t request);
void WriteBarText(uint8_t column, uint8_t row, const ShortString& text, uint8_t foreground,
                  uint8_t background);

#pragma once
// Direct writes into text video memory at VideoSegment().
#include <cstdint>

#include "common/short_string.h"

namespace upleech {

// Writes the characters of text into consecutive cells from (row, column),
// both counted from 1, each with attribute; a text that runs past column 80
// goes on in the next row. Row and column are the caller's to keep on the
// screen; only cells inside the 32 KB segment are stored, so a position off
// the screen cannot reach other memory. With the snow check each store
// waits for a retrace. Before the module's start-up (no segment yet)
// nothing is written.
void WriteScreenString(const ShortString& text, uint8_t row, uint8_t column, uint8_t attribute);

}  // namespace upleech

#pragma once
// The local window under the status bar, and the kit's tracked cursor.
//
// With the status bar on, screen rows 1 and 2 are the bar's and the text
// window starts on row 3; with it off the window is the whole screen.
// Kit.CursorX and Kit.CursorY are screen cells, while the console's cursor
// (WhereX, WhereY) is relative to the window: the two differ by the bar's
// rows. Every place that crosses between them goes through this file.
#include <cstdint>

namespace upleech {

// The rows the status bar takes at the top of the screen.
inline constexpr uint8_t kStatusBarRows = 2;

// The first screen row of text: 3 with the bar on, 1 with it off.
uint8_t FirstTextRow();

// The window rows above the screen row: the bar's rows when it is on, else 0.
int WindowRowOffset();

// The text window for the bar's current state: rows FirstTextRow() to
// Kit.ScreenRows, all columns. The console cursor goes to the window's top
// left, as any window change does.
void SetTextWindow();

// SetTextWindow, keeping the cursor's window-relative cell.
void ApplyWindow();

// Kit.CursorX and Kit.CursorY taken from the console cursor (window-relative
// to screen cells), after text went through the local ANSI emulator.
void TrackConsoleCursor();

}  // namespace upleech

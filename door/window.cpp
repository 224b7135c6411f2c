/*
 * Derives the text window from the status bar flag on each call, so a changed flag moves the
 * console window only once SetTextWindow or ApplyWindow runs.
 */
#include "door/window.h"

#include "door/kit_state.h"
#include "pc/console.h"
#include "pc/video_memory.h"

namespace upleech {

uint8_t FirstTextRow() { return Kit.Door.StatusBarOn ? kStatusBarRows + 1 : 1; }

int WindowRowOffset() { return Kit.Door.StatusBarOn ? kStatusBarRows : 0; }

void SetTextWindow() { SetWindow(1, FirstTextRow(), kScreenColumns, Kit.ScreenRows); }

void ApplyWindow() {
  // Read before SetTextWindow, which homes the cursor.
  int column = WhereX();
  int row = WhereY();
  SetTextWindow();
  GotoXY(column, row);
}

void TrackConsoleCursor() {
  Kit.CursorX = static_cast<uint8_t>(WhereX());
  // With the bar on, window row 1 is stored as 3.
  Kit.CursorY = static_cast<uint8_t>(WhereY() + WindowRowOffset());
}

}  // namespace upleech

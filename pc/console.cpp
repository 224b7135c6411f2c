#include "pc/console.h"

#include <cstddef>
#include <cstring>
#include <ctime>
#include <deque>

#include "common/module_reset.h"
#include "host/idle.h"
#include "pc/machine.h"
#include "pc/tick_clock.h"
#include "pc/video_memory.h"

namespace upleech {

ConsoleState Console;

namespace {

struct KeyboardState {
  std::deque<uint8_t> bytes;
};

KeyboardState Keyboard;

int CursorColumn() { return Video.cursor_column + 1; }  // 1-based screen column
int CursorRow() { return Video.cursor_row + 1; }

// Converts to the BIOS's 0-based row and column, row first: column 1, row 25 is passed as 24, 0.
void PlaceCursorAt(int column, int row) {
  BiosSetCursorPosition(static_cast<uint8_t>(row - 1), static_cast<uint8_t>(column - 1));
}

void BlankCells(int row, int from_column, int to_column) {
  uint8_t* cell = ScreenCell(from_column, row);
  for (int column = from_column; column <= to_column; ++column, cell += 2) {
    cell[0] = ' ';
    cell[1] = Console.attribute;
  }
}

// Each row's span of the window (character and attribute bytes) moves up
// whole; the rows of one screen are one array, so a row is one copy.
void ScrollWindowUp() {
  std::size_t span_bytes = static_cast<std::size_t>(Console.right - Console.left + 1) * 2;
  std::size_t row_bytes = static_cast<std::size_t>(kScreenColumns) * 2;
  uint8_t* to = ScreenCell(Console.left, Console.top);
  for (int row = Console.top; row < Console.bottom; ++row, to += row_bytes) {
    std::memmove(to, to + row_bytes, span_bytes);
  }
  BlankCells(Console.bottom, Console.left, Console.right);
}

void LineFeed() {
  int row = CursorRow();
  // A cursor placed below the window from outside also lands here, and comes back to the bottom
  // row.
  if (row >= Console.bottom) {
    ScrollWindowUp();
    row = Console.bottom;
  } else {
    ++row;
  }
  PlaceCursorAt(CursorColumn(), row);
}

}  // namespace

void ResetConsole() {
  Console = ConsoleState{1, 1, kScreenColumns, kScreenRows, 0x07};
  Keyboard = KeyboardState{};
  PlaceCursorAt(1, 1);
}

namespace {
[[maybe_unused]] const bool kResetRegistered =
    RegisterModuleReset(ResetPhase::kState, "console", ResetConsole);
}  // namespace

void SetWindow(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > kScreenColumns || bottom > kScreenRows || left > right ||
      top > bottom) {
    return;
  }
  Console.left = static_cast<uint8_t>(left);
  Console.top = static_cast<uint8_t>(top);
  Console.right = static_cast<uint8_t>(right);
  Console.bottom = static_cast<uint8_t>(bottom);
  PlaceCursorAt(left, top);
}

int WhereX() { return CursorColumn() - Console.left + 1; }

int WhereY() { return CursorRow() - Console.top + 1; }

void GotoXY(int column, int row) {
  int screen_column = Console.left + column - 1;
  int screen_row = Console.top + row - 1;
  // In a window whose left edge is 10, column 3 is screen column 12. A refused move leaves the
  // cursor alone.
  if (column < 1 || row < 1 || screen_column > Console.right || screen_row > Console.bottom) return;
  PlaceCursorAt(screen_column, screen_row);
}

void ConsoleWrite(char ch) {
  auto byte = static_cast<uint8_t>(ch);
  switch (byte) {
    case 7:
      ++Video.bell_count;
      return;
    case 8:
      // Backspace only moves the cursor: it erases nothing and stops at the window's left edge.
      if (CursorColumn() > Console.left) PlaceCursorAt(CursorColumn() - 1, CursorRow());
      return;
    case 10:
      LineFeed();
      return;
    case 13:
      PlaceCursorAt(Console.left, CursorRow());
      return;
    default:
      break;
  }
  uint8_t* cell = ScreenCell(CursorColumn(), CursorRow());
  cell[0] = byte;
  cell[1] = Console.attribute;
  ++Video.change_count;
  // The wrap comes with the character that fills the right edge, not with the next one. Filling
  // the bottom right cell therefore scrolls at once, and a full-width line followed by CR LF
  // leaves an empty row.
  if (CursorColumn() >= Console.right) {
    PlaceCursorAt(Console.left, CursorRow());
    LineFeed();
  } else {
    PlaceCursorAt(CursorColumn() + 1, CursorRow());
  }
}

void ConsoleWrite(const std::string& text) {
  for (char ch : text) ConsoleWrite(ch);
}

void ConsoleWriteLine(const std::string& text) {
  ConsoleWrite(text);
  ConsoleWrite('\r');
  ConsoleWrite('\n');
}

void ClearWindow() {
  for (int row = Console.top; row <= Console.bottom; ++row) BlankCells(row, Console.left, Console.right);
  PlaceCursorAt(Console.left, Console.top);
}

void ClearToLineEnd() {
  BlankCells(CursorRow(), CursorColumn(), Console.right);
  ++Video.change_count;
}

void SetForeground(int colour) {
  // The background bits survive: attribute 1Fh with colour 8Eh becomes 9Eh.
  Console.attribute = static_cast<uint8_t>((Console.attribute & 0x70) | (colour & 0x8F));
}

void SetBackground(int colour) {
  // Bit 7 is kept, so a blink set by SetForeground outlasts a change of background.
  Console.attribute = static_cast<uint8_t>((Console.attribute & 0x8F) | ((colour & 0x07) << 4));
}

void Delay(int ms) { PassMachineTime(ms); }

bool KeyPressed() {
  if (Keyboard.bytes.empty()) WaitForActivity(0);
  return !Keyboard.bytes.empty();
}

bool KeyPressedByNow() {
  if (Keyboard.bytes.empty()) CatchUpMachine();
  return !Keyboard.bytes.empty();
}

// Blocks until a byte is queued. After a 0 the scan code is still in the queue, so the caller must
// call again for it.
uint8_t ReadKey() {
  while (Keyboard.bytes.empty()) WaitForActivity(MsUntilNextTick());
  uint8_t byte = Keyboard.bytes.front();
  Keyboard.bytes.pop_front();
  return byte;
}

void PushKey(uint8_t ascii, uint8_t scan) {
  Keyboard.bytes.push_back(ascii);
  // The scan code is dropped for an ordinary key, which takes one byte in the queue.
  if (ascii == 0) Keyboard.bytes.push_back(scan);
}

void PushKeys(const std::string& text) {
  for (char ch : text) PushKey(static_cast<uint8_t>(ch));
}

void ClearKeyboard() { Keyboard = KeyboardState{}; }

}  // namespace upleech

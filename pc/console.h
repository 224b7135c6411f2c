#pragma once
// The local console: a text window on the video memory, the cursor inside
// it, writing at the cursor in the current attribute, and the keyboard.
//
// Coordinates given to and returned by GotoXY, WhereX and WhereY are 1-based
// and relative to the window; the window itself is given in 1-based screen
// columns and rows. The cursor is the video BIOS cursor (pc/video_memory.h),
// so a direct cursor placement and the console agree on where it is.
#include <cstdint>
#include <string>

namespace upleech {

struct ConsoleState {
  uint8_t left, top, right, bottom;  // window, 1-based screen cells, inclusive
  uint8_t attribute;                 // current text attribute
};

extern ConsoleState Console;

// Window 1..80 x 1..25, attribute 07h, cursor at the top left.
void ResetConsole();

// Sets the window; the cursor goes to its top-left corner. A window that
// does not fit the screen is refused.
void SetWindow(int left, int top, int right, int bottom);

int WhereX();  // cursor column within the window
int WhereY();  // cursor row within the window
// Moves the cursor within the window; a cell outside the window is refused.
void GotoXY(int column, int row);

// Writes at the cursor in the current attribute. CR, LF, BS and BEL are
// acted on; text wraps at the window's right edge and the window scrolls
// up at its bottom.
void ConsoleWrite(char ch);
void ConsoleWrite(const std::string& text);
void ConsoleWriteLine(const std::string& text);  // text, then CR LF

void ClearWindow();      // window blanked in the current attribute, cursor home
void ClearToLineEnd();   // from the cursor to the window's right edge

// Foreground 0..15 (+128 for blink): replaces bits 0-3 and sets bit 7 from
// the value's bit 7. Background 0..7: replaces bits 4-6.
void SetForeground(int colour);
void SetBackground(int colour);

// Waits ms milliseconds while the machine runs (its interrupt service, the
// terminal view): pc/machine.h. Under the test clock the clock moves by ms.
void Delay(int ms);

// Keyboard: KeyPressed tests for a waiting key (looking once at the input
// sources), ReadKey takes the next byte; an extended key reads as 0 and then
// its scan code.
bool KeyPressed();
// As KeyPressed, but the host is asked only once the coarse clock has moved
// since the machine last looked (CatchUpMachine, pc/machine.h): nothing new
// can have come in sooner, so a test made after every line of a display
// costs a clock read, not a poll. Under the test clock it looks every time.
bool KeyPressedByNow();
uint8_t ReadKey();
// Queues a key as the keyboard would: ascii, or 0 then scan for an
// extended key (the terminal view and tests call this).
void PushKey(uint8_t ascii, uint8_t scan = 0);
void PushKeys(const std::string& text);
void ClearKeyboard();

}  // namespace upleech

#pragma once
// The PC's text video memory and the video BIOS state behind it.
//
// Colour text memory (segment B800h) and monochrome text memory (B000h) are
// byte arrays of two bytes a cell (character, attribute), 80 cells a row.
// The screen shown is the 80 x 25 cells at the start of the segment of the
// current video mode. The console, the direct screen writes and the status
// bar all write here, and the terminal view draws from here, exactly as
// they would share the one video memory of a PC.
#include <cstddef>
#include <cstdint>

namespace upleech {

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;
inline constexpr std::size_t kVideoSegmentBytes = 0x8000;  // 32 KB behind each segment

struct VideoState {
  uint8_t colour[kVideoSegmentBytes];  // segment B800h
  uint8_t mono[kVideoSegmentBytes];    // segment B000h
  uint8_t mode;                        // BIOS video mode: 3 colour text, 7 monochrome
  uint8_t cursor_row;                  // hardware cursor, 0-based
  uint8_t cursor_column;
  uint8_t cursor_start_line;           // cursor shape (INT 10h function 01h)
  uint8_t cursor_end_line;
  uint32_t bell_count;                 // BEL characters written to the console
  uint32_t change_count;               // bumped on every write, for the terminal view
};

extern VideoState Video;

// Starts as a VGA in mode 3: blank screen (spaces in attribute 07h), cursor
// at the top left, shown as lines 6 to 7.
void ResetVideo();

// The memory behind a segment (0xB800 or 0xB000); nullptr for others.
uint8_t* SegmentMemory(uint16_t segment);

// The memory of the screen being shown (mode 7: B000h, else B800h).
uint8_t* ShownScreen();

// The cell at 1-based (column, row) of the shown screen.
inline uint8_t* ScreenCell(int column, int row) {
  return ShownScreen() + ((row - 1) * kScreenColumns + (column - 1)) * 2;
}

// Video BIOS services (INT 10h) the door uses.
void BiosSetCursorPosition(uint8_t row, uint8_t column);  // AH=02h, page 0, 0-based
void BiosSetCursorShape(uint8_t start_line, uint8_t end_line);  // AH=01h
uint8_t BiosVideoMode();                                       // AH=0Fh
bool CursorHidden();  // start line 20h hides the cursor

}  // namespace upleech

/*
 * Holds the one Video state that the screen and cursor functions share. A reset blanks both text
 * segments, and the current mode then picks which of them is shown. Cursor setters store their
 * values unchecked and bump change_count.
 */
#include "pc/video_memory.h"

#include "common/module_reset.h"

#include <cstring>

namespace upleech {

VideoState Video;

namespace {

void BlankSegment(uint8_t* memory) {
  for (std::size_t i = 0; i + 1 < kVideoSegmentBytes; i += 2) {
    memory[i] = ' ';
    memory[i + 1] = 0x07;
  }
}

}  // namespace

void ResetVideo() {
  // Must come first: it clears the counters and cursor position, and would wipe the blanks and
  // shape set below.
  std::memset(&Video, 0, sizeof Video);
  BlankSegment(Video.colour);
  BlankSegment(Video.mono);
  Video.mode = 3;
  Video.cursor_start_line = 6;
  Video.cursor_end_line = 7;
}

namespace {
[[maybe_unused]] const bool kResetRegistered =
    RegisterModuleReset(ResetPhase::kState, "video memory", ResetVideo);
}  // namespace

uint8_t* SegmentMemory(uint16_t segment) {
  if (segment == 0xB800) return Video.colour;
  if (segment == 0xB000) return Video.mono;
  return nullptr;
}

uint8_t* ShownScreen() { return Video.mode == 7 ? Video.mono : Video.colour; }

void BiosSetCursorPosition(uint8_t row, uint8_t column) {
  Video.cursor_row = row;
  Video.cursor_column = column;
  ++Video.change_count;
}

void BiosSetCursorShape(uint8_t start_line, uint8_t end_line) {
  Video.cursor_start_line = start_line;
  Video.cursor_end_line = end_line;
  ++Video.change_count;
}

uint8_t BiosVideoMode() { return Video.mode; }

bool CursorHidden() { return (Video.cursor_start_line & 0x20) != 0; }

}  // namespace upleech

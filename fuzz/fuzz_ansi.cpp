// The local ANSI emulator over arbitrary bytes.
//
// The first input byte sets the scene: status bar on or off (the window is
// then rows 3-25 or 1-25), local colours off or on, and the cursor's start.
// The rest is fed to AnsiFeed one byte at a time. Always true, after every
// byte:
//  - the state is 0, 1 or 2 and the collected parameters never pass 10
//    characters;
//  - the console cursor stays inside the window, and the video cursor on
//    the screen;
//  - the status bar's rows are never written;
//  - with local colours off, the text attribute never changes.
// At the end, "\x1b[0m" and a letter bring the emulator back to plain text
// with nothing collected, whatever state the input left it in.
#include <cstdint>
#include <cstring>

#include "door/ansi.h"
#include "door/kit_state.h"
#include "fuzz_support.h"
#include "pc/console.h"
#include "pc/video_memory.h"
#include "support/fresh_program.h"

namespace {

constexpr int kBarRowsBytes = 2 * kScreenColumns * 2;

void CheckState(bool bar_on, const uint8_t* bar_rows) {
  FUZZ_CHECK(Ansi.AnsiState <= 2);
  FUZZ_CHECK(Ansi.AnsiParams.size() <= 10);
  int window_rows = Console.bottom - Console.top + 1;
  int window_columns = Console.right - Console.left + 1;
  FUZZ_CHECK(WhereX() >= 1 && WhereX() <= window_columns);
  FUZZ_CHECK(WhereY() >= 1 && WhereY() <= window_rows);
  FUZZ_CHECK(Video.cursor_row < kScreenRows && Video.cursor_column < kScreenColumns);
  FUZZ_CHECK(Video.cursor_row + 1 >= Console.top && Video.cursor_row + 1 <= Console.bottom);
  if (bar_on) FUZZ_CHECK(std::memcmp(ScreenCell(1, 1), bar_rows, kBarRowsBytes) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FreshProgram();
  uint8_t scene = size > 0 ? data[0] : 0;
  bool bar_on = (scene & 0x01) != 0;
  bool no_colour = (scene & 0x02) != 0;
  Kit.Door.StatusBarOn = bar_on;
  Kit.Config.LocalNoColour = no_colour;
  Kit.ScreenRows = 25;
  // Something on the bar's rows, so that a write over them shows.
  for (int column = 1; column <= kScreenColumns; ++column) {
    ScreenCell(column, 1)[0] = ScreenCell(column, 2)[0] = '#';
  }
  uint8_t bar_rows[kBarRowsBytes];
  std::memcpy(bar_rows, ScreenCell(1, 1), kBarRowsBytes);
  if (bar_on) SetWindow(1, 3, 80, 25);
  GotoXY(1 + (scene >> 2) % 80, 1 + (scene >> 2) % 23);
  uint8_t attribute = Console.attribute;

  int code = RunAsProgram([&] {
    for (std::size_t i = 1; i < size; ++i) {
      AnsiFeed(static_cast<char>(data[i]));
      CheckState(bar_on, bar_rows);
      if (no_colour) FUZZ_CHECK(Console.attribute == attribute);
    }
    for (char ch : {'\x1b', '[', '0', 'm', 'Z'}) AnsiFeed(ch);
    CheckState(bar_on, bar_rows);
    FUZZ_CHECK(Ansi.AnsiState == 0);
    FUZZ_CHECK(Ansi.AnsiParams.empty());
  });
  FUZZ_CHECK(code == -1);  // the emulator never ends the program
  return 0;
}

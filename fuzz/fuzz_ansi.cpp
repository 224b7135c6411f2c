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
//  - a control sequence moves the cursor as a model written here says, from
//    the parameters collected when its final character comes: each
//    parameter taken in turn (the whole text when it is one number, else
//    the text before the first ";"; not a number gives 0) by its low 8 bits;
//    H and f go to the row and column given (0 is 1, at most 25 and 80), A,
//    B, C and D move by the count (0 is 1) up to rows 1 and 25 and columns 1
//    and 80, u goes back to where s saved; a move to a cell outside the
//    window leaves the cursor where it was; J with a parameter 2 clears the
//    window and homes the cursor; every other final character leaves it.
// At the end, "\x1b[0m" and a letter bring the emulator back to plain text
// with nothing collected, whatever state the input left it in.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "door/ansi.h"
#include "door/kit_state.h"
#include "fuzz_support.h"
#include "pc/console.h"
#include "pc/video_memory.h"
#include "support/fresh_program.h"

using namespace upleech;

namespace {


// ---- the model of the cursor moves ----

bool Number(const std::string& text, uint32_t* value) {
  if (text.empty()) return false;
  uint64_t sum = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
    sum = sum * 10 + static_cast<uint64_t>(ch - '0');
    if (sum > 2147483647u) return false;
  }
  *value = static_cast<uint32_t>(sum);
  return true;
}

int Take(std::string& params) {
  uint32_t value = 0;
  if (Number(params, &value)) {
    params.clear();
    return static_cast<int>(value & 0xFF);
  }
  std::size_t separator = params.find(';');
  std::string first = params.substr(0, separator);
  params = separator == std::string::npos ? std::string() : params.substr(separator + 1);
  if (!Number(first, &value)) value = 0;
  return static_cast<int>(value & 0xFF);
}

struct Cell {
  int column, row;
};

// Where the cursor goes for final character ch after params, from here.
Cell ExpectedCell(char ch, std::string params, Cell here, Cell saved, int window_rows) {
  auto fits = [&](Cell cell) {
    return cell.column >= 1 && cell.column <= 80 && cell.row >= 1 && cell.row <= window_rows;
  };
  auto count = [&] {
    int n = Take(params);
    return n == 0 ? 1 : n;
  };
  Cell target = here;
  switch (ch) {
    case 'H':
    case 'f': {
      int row = Take(params);
      int column = Take(params);
      target = {std::min(column == 0 ? 1 : column, 80), std::min(row == 0 ? 1 : row, 25)};
      break;
    }
    case 'A': target.row = std::max(here.row - count(), 1); break;
    case 'B': target.row = std::min(here.row + count(), 25); break;
    case 'C': target.column = std::min(here.column + count(), 80); break;
    case 'D': target.column = std::max(here.column - count(), 1); break;
    case 'u': target = saved; break;
    case 'J': {
      bool clears = false;
      while (!params.empty()) clears = Take(params) == 2 || clears;
      return clears ? Cell{1, 1} : here;
    }
    default: return here;
  }
  return fits(target) ? target : here;
}

void CheckState(bool bar_on, const BarRowsCopy& bar_rows) {
  FUZZ_CHECK(Ansi.AnsiState <= 2);
  FUZZ_CHECK(Ansi.AnsiParams.size() <= 10);
  int window_rows = Console.bottom - Console.top + 1;
  int window_columns = Console.right - Console.left + 1;
  FUZZ_CHECK(WhereX() >= 1 && WhereX() <= window_columns);
  FUZZ_CHECK(WhereY() >= 1 && WhereY() <= window_rows);
  FUZZ_CHECK(Video.cursor_row < kScreenRows && Video.cursor_column < kScreenColumns);
  FUZZ_CHECK(Video.cursor_row + 1 >= Console.top && Video.cursor_row + 1 <= Console.bottom);
  if (bar_on) FUZZ_CHECK(bar_rows.Unchanged());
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
  MarkBarRows();
  BarRowsCopy bar_rows;
  if (bar_on) SetWindow(1, 3, 80, 25);
  GotoXY(1 + (scene >> 2) % 80, 1 + (scene >> 2) % 23);
  uint8_t attribute = Console.attribute;

  int code = RunAsProgram([&] {
    for (std::size_t i = 1; i < size; ++i) {
      char ch = static_cast<char>(data[i]);
      bool final_char = Ansi.AnsiState == 2 && !((ch >= '0' && ch <= '9') || ch == ';');
      Cell expected{};
      if (final_char) {
        expected = ExpectedCell(ch, Ansi.AnsiParams, {WhereX(), WhereY()},
                                {Ansi.SavedColumn, Ansi.SavedRow}, Console.bottom - Console.top + 1);
      }
      AnsiFeed(ch);
      if (final_char) FUZZ_CHECK(WhereX() == expected.column && WhereY() == expected.row);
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

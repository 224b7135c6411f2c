// The console's scroll: a line feed on a window's bottom row moves the
// window's rows up and blanks its bottom row, leaving every cell outside
// the window as it was.
#include <gtest/gtest.h>

#include <string>

#include "pc/console.h"
#include "pc/video_memory.h"
#include "support/fresh_program.h"

using namespace upleech;

namespace {

// Every cell a character and attribute of its own, from its position.
uint8_t CharacterAt(int column, int row) { return static_cast<uint8_t>('!' + (column * 3 + row) % 90); }
uint8_t AttributeAt(int column, int row) { return static_cast<uint8_t>(column + row * 7); }

void FillScreen() {
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      ScreenCell(column, row)[0] = CharacterAt(column, row);
      ScreenCell(column, row)[1] = AttributeAt(column, row);
    }
  }
}

struct WindowCase {
  int left, top, right, bottom;
};

TEST(ConsoleScroll, ALineFeedOnTheBottomRowMovesOnlyTheWindowsCells) {
  const WindowCase cases[] = {
      {1, 1, 80, 25}, {1, 3, 80, 25}, {10, 5, 20, 8}, {80, 1, 80, 25}, {5, 7, 60, 7},
  };
  for (const WindowCase& w : cases) {
    SCOPED_TRACE(std::to_string(w.left) + "," + std::to_string(w.top) + "," +
                 std::to_string(w.right) + "," + std::to_string(w.bottom));
    FreshProgram();
    FillScreen();
    SetWindow(w.left, w.top, w.right, w.bottom);
    Console.attribute = 0x1E;
    GotoXY(1, w.bottom - w.top + 1);
    ConsoleWrite('\n');
    for (int row = 1; row <= kScreenRows; ++row) {
      for (int column = 1; column <= kScreenColumns; ++column) {
        bool inside = column >= w.left && column <= w.right && row >= w.top && row <= w.bottom;
        uint8_t character = CharacterAt(column, row);
        uint8_t attribute = AttributeAt(column, row);
        if (inside && row == w.bottom) {
          character = ' ';
          attribute = 0x1E;
        } else if (inside) {
          character = CharacterAt(column, row + 1);
          attribute = AttributeAt(column, row + 1);
        }
        ASSERT_EQ(ScreenCell(column, row)[0], character) << "column " << column << " row " << row;
        ASSERT_EQ(ScreenCell(column, row)[1], attribute) << "column " << column << " row " << row;
      }
    }
    EXPECT_EQ(WhereX(), 1);
    EXPECT_EQ(WhereY(), w.bottom - w.top + 1);
  }
}

TEST(ConsoleScroll, MonochromeModeScrollsTheMonochromeMemory) {
  FreshProgram();
  Video.mode = 7;
  ScreenCell(1, 25)[0] = 'm';
  ScreenCell(1, 25)[1] = 0x07;
  GotoXY(1, 25);
  ConsoleWrite('\n');
  EXPECT_EQ(Video.mono[(23 * kScreenColumns) * 2], 'm');
  EXPECT_EQ(Video.mono[(24 * kScreenColumns) * 2], ' ');
}

}  // namespace

// The local ANSI emulator: byte streams fed in, the console cursor, the
// text attribute and the video cells expected out.
#include <gtest/gtest.h>

#include <string>

#include "door/ansi.h"
#include "kit_fixture.h"

using namespace upleech;

namespace kit_test {
namespace {

// Hands the emulator its input one byte at a time. The parser's progress lives in the global Ansi
// between calls, so a sequence may be left unfinished by one Feed and completed by the next.
// Results are then read from the console cursor, Console.attribute, the video cells and the kit's
// own tracked cursor; KitTest renews that shared state before each test.
void Feed(const std::string& bytes) {
  for (char ch : bytes) AnsiFeed(ch);
}

// Attributes are PC text attributes: bits 0-2 foreground, 3 intensity, 4-6 background, 7 blink.
// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores. The input is built from a C string in most rows, so a zero byte would cut it short.
struct AnsiCase {
  const char* name;
  bool bar_on;
  int column_before, row_before;  // window-relative
  uint8_t attribute_before;
  std::string input;
  int column_after, row_after;  // window-relative
  uint8_t attribute_after;
  std::string first_row;  // window row 1, trailing blanks cut
};

class AnsiEmulator : public KitTest, public ::testing::WithParamInterface<AnsiCase> {};

TEST_P(AnsiEmulator, MovesColoursAndShows) {
  const AnsiCase& c = GetParam();
  Kit.Door.StatusBarOn = c.bar_on;
  // With the bar on, the window starts at screen row 3 and has 23 rows. GotoXY counts from the
  // window's corner, so the window has to be set first.
  SetWindow(1, c.bar_on ? 3 : 1, 80, 25);
  GotoXY(c.column_before, c.row_before);
  Console.attribute = c.attribute_before;
  Feed(c.input);
  EXPECT_EQ(WhereX(), c.column_after);
  EXPECT_EQ(WhereY(), c.row_after);
  EXPECT_EQ(Console.attribute, c.attribute_after);
  EXPECT_EQ(RowTrimmed(c.bar_on ? 3 : 1), c.first_row);
  // Finished, dropped or unknown, a sequence must leave the parser idle, or the next text would be
  // swallowed.
  EXPECT_EQ(Ansi.AnsiState, 0);
}

// Numbers keep their low 8 bits: 258;300 is row 2, column 44, and rendition 300 acts as 44, blue
// background. Reverse swaps the two colours and loses intensity but keeps blink: 0x1E gives 0x61,
// and 0x87 gives 0xF0. Only ten parameter characters are kept, so the 6 in 1;2;3;4;5;6 is lost,
// while 1 and 5 turn 0x07 into 0x8F. Under the bar, 99;99 is bounded to row 25, which the 23-row
// window lacks, so the cursor stays put.
INSTANTIATE_TEST_SUITE_P(
    Table, AnsiEmulator,
    ::testing::Values(
        AnsiCase{"PlainText", false, 1, 1, 0x07, "abc", 4, 1, 0x07, "abc"},
        AnsiCase{"Position", false, 1, 1, 0x07, "\x1b[5;10H", 10, 5, 0x07, ""},
        AnsiCase{"PositionF", false, 1, 1, 0x07, "\x1b[5;10f", 10, 5, 0x07, ""},
        AnsiCase{"PositionZerosAreOne", false, 9, 9, 0x07, "\x1b[0;0H", 1, 1, 0x07, ""},
        AnsiCase{"PositionHome", false, 9, 9, 0x07, "\x1b[H", 1, 1, 0x07, ""},
        AnsiCase{"PositionRowOnly", false, 9, 9, 0x07, "\x1b[4H", 1, 4, 0x07, ""},
        AnsiCase{"PositionBoundedTo25x80", false, 1, 1, 0x07, "\x1b[99;99H", 80, 25, 0x07, ""},
        AnsiCase{"PositionLow8Bits", false, 1, 1, 0x07, "\x1b[258;300H", 44, 2, 0x07, ""},
        AnsiCase{"BottomRowRefusedUnderTheBar", true, 4, 4, 0x07, "\x1b[99;99H", 4, 4, 0x07, ""},
        AnsiCase{"Row23AcceptedUnderTheBar", true, 4, 4, 0x07, "\x1b[23;2H", 2, 23, 0x07, ""},
        AnsiCase{"Up", false, 5, 10, 0x07, "\x1b[3A", 5, 7, 0x07, ""},
        AnsiCase{"UpDefaultOne", false, 5, 10, 0x07, "\x1b[A", 5, 9, 0x07, ""},
        AnsiCase{"UpStopsAtOne", false, 5, 10, 0x07, "\x1b[99A", 5, 1, 0x07, ""},
        AnsiCase{"Down", false, 5, 10, 0x07, "\x1b[2B", 5, 12, 0x07, ""},
        AnsiCase{"DownStopsAt25", false, 5, 10, 0x07, "\x1b[99B", 5, 25, 0x07, ""},
        AnsiCase{"RightTo80", false, 5, 10, 0x07, "\x1b[255C", 80, 10, 0x07, ""},
        AnsiCase{"LeftTo1", false, 50, 10, 0x07, "\x1b[255D", 1, 10, 0x07, ""},
        AnsiCase{"LeftZeroIsOne", false, 50, 10, 0x07, "\x1b[0D", 49, 10, 0x07, ""},
        AnsiCase{"BoldYellowOnBlue", false, 1, 1, 0x07, "\x1b[1;33;44m", 1, 1, 0x1E, ""},
        AnsiCase{"Reset", false, 1, 1, 0x9E, "\x1b[0m", 1, 1, 0x07, ""},
        AnsiCase{"NoParameterChangesNothing", false, 1, 1, 0x1E, "\x1b[m", 1, 1, 0x1E, ""},
        AnsiCase{"BlinkReverse", false, 1, 1, 0x07, "\x1b[5;7m", 1, 1, 0xF0, ""},
        AnsiCase{"ReverseDropsIntensity", false, 1, 1, 0x1E, "\x1b[7m", 1, 1, 0x61, ""},
        AnsiCase{"ForegroundKeepsIntensity", false, 1, 1, 0x0F, "\x1b[31m", 1, 1, 0x0C, ""},
        AnsiCase{"BackgroundKeepsTheRest", false, 1, 1, 0x8F, "\x1b[46m", 1, 1, 0xBF, ""},
        AnsiCase{"UnknownRenditionIgnored", false, 1, 1, 0x07, "\x1b[4;38m", 1, 1, 0x07, ""},
        AnsiCase{"Param300ActsAs44", false, 1, 1, 0x07, "\x1b[300m", 1, 1, 0x17, ""},
        AnsiCase{"TenCharactersKept", false, 1, 1, 0x07, "\x1b[1;2;3;4;5;6m", 1, 1, 0x8F, ""},
        AnsiCase{"QuestionMarkDropsTheSequence", false, 1, 1, 0x07, "\x1b[?7h", 3, 1, 0x07, "7h"},
        AnsiCase{"EscapeWithoutBracketShowsNothing", false, 1, 1, 0x07, "\x1b" "Ab", 2, 1, 0x07,
                 "b"},
        AnsiCase{"UnknownFinalDropped", false, 1, 1, 0x07, "\x1b[5Zx", 2, 1, 0x07, "x"},
        AnsiCase{"SaveAndRestore", false, 7, 3, 0x07, "\x1b[s\x1b[10;20H\x1b[u", 7, 3, 0x07, ""},
        AnsiCase{"RestoreBeforeSaveRefused", false, 7, 3, 0x07, "\x1b[u", 7, 3, 0x07, ""},
        AnsiCase{"EraseLineFromTheCursor", false, 1, 1, 0x07, "abcdef\x1b[1;3H\x1b[K", 3, 1, 0x07,
                 "ab"},
        AnsiCase{"SplitAcrossFeeds", false, 1, 1, 0x07, std::string("\x1b[2") + "C" + "x", 4, 1,
                 0x07, "  x"}),
    [](const auto& info) { return std::string(info.param.name); });

class AnsiClear : public KitTest {};

TEST_F(AnsiClear, TwoJClearsTheWindowAndHomesTheTrackedCursor) {
  Feed("some text");
  // Values a clear would not leave behind, so the checks below can pass only if the sequence reset
  // them.
  Kit.LineCounter = 5;
  Kit.CursorX = 9;
  Kit.CursorY = 9;
  Feed("\x1b[2J");
  EXPECT_EQ(RowTrimmed(1), "");
  EXPECT_EQ(Kit.CursorX, 1);
  EXPECT_EQ(Kit.CursorY, 1);
  EXPECT_EQ(Kit.LineCounter, 0);
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 1);
}

TEST_F(AnsiClear, JWithoutTwoDoesNothing) {
  for (const char* sequence : {"\x1b[J", "\x1b[0J", "\x1b[1J"}) {
    // Skips the escape byte to keep the trace printable.
    SCOPED_TRACE(sequence + 1);
    // The rounds share one fixture; without a fresh console the next "keep" would follow the last
    // one on the same row.
    ResetConsole();
    Feed("keep");
    Kit.LineCounter = 5;
    Feed(sequence);
    EXPECT_EQ(RowTrimmed(1), "keep");
    EXPECT_EQ(Kit.LineCounter, 5);
  }
}

TEST_F(AnsiClear, TwoJWithTheBarKeepsTheBarAndSetsRowThree) {
  Kit.Door.StatusBarOn = true;
  // Written straight into the video cell at screen coordinates, outside the window that the clear
  // may touch.
  ScreenCell(1, 1)[0] = 'B';
  SetWindow(1, 3, 80, 25);
  Feed("text\x1b[2J");
  EXPECT_EQ(CellChar(1, 1), 'B');
  EXPECT_EQ(RowTrimmed(3), "");
  // Kit.CursorY counts screen rows, so home under the bar is 3, where WhereY would say 1.
  EXPECT_EQ(Kit.CursorY, 3);
}

// A single form feed byte does the same work as the 2J sequence, including the line counter and
// the tracked cursor.
TEST_F(AnsiClear, FormFeedClears) {
  Feed("text");
  Kit.LineCounter = 4;
  Feed("\x0c");
  EXPECT_EQ(RowTrimmed(1), "");
  EXPECT_EQ(Kit.LineCounter, 0);
  EXPECT_EQ(Kit.CursorY, 1);
}

TEST_F(AnsiClear, NoLocalColourKeepsColoursButMovesTheCursor) {
  Kit.Config.LocalNoColour = true;
  Console.attribute = 0x07;
  // With local colour allowed this would give 0x1C, bright red on blue. Only the renditions are
  // ignored; the cursor still goes to row 3, column 4.
  Feed("\x1b[1;31;44m\x1b[3;4H");
  EXPECT_EQ(Console.attribute, 0x07);
  EXPECT_EQ(WhereX(), 4);
  EXPECT_EQ(WhereY(), 3);
}

TEST_F(AnsiClear, ParametersAreKeptAtMostTen) {
  // Left without a final letter so the collected text can be inspected. Semicolons count towards
  // the ten, and the surplus "6;7" is dropped without ending the sequence: state 2 is still
  // collecting, and the 'm' then clears both.
  Feed("\x1b[1;2;3;4;5;6;7");
  EXPECT_EQ(Ansi.AnsiParams, "1;2;3;4;5;");
  EXPECT_EQ(Ansi.AnsiState, 2);
  Feed("m");
  EXPECT_EQ(Ansi.AnsiParams, "");
  EXPECT_EQ(Ansi.AnsiState, 0);
}

TEST_F(AnsiClear, SavedPositionIsWindowRelative) {
  Kit.Door.StatusBarOn = true;
  SetWindow(1, 3, 80, 25);
  GotoXY(6, 2);
  Feed("\x1b[s");
  // Row 2 as GotoXY set it, not screen row 4, so a restore can use the same window coordinates.
  EXPECT_EQ(Ansi.SavedColumn, 6);
  EXPECT_EQ(Ansi.SavedRow, 2);
}

}  // namespace
}  // namespace kit_test

// The small text and number helpers.
#include <gtest/gtest.h>

#include "door/text_helpers.h"
#include "os/date_time.h"
#include "pc/video_memory.h"
#include "support/fresh_program.h"
#include "support/scratch_dir.h"

using namespace upleech;

namespace {

// Checks the helpers mostly through tables of input and expected result, one loop per helper. The
// date and time helpers take no time argument, so their tests pin the clock before each call.
// FileExists is tried on a real scratch file reached by native and by DOS paths, and the cursor
// helpers are checked through the video state they change.
class TextHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override { FreshProgram(); }
  // Runs after a failed test too, so a pinned date does not reach the next one.
  void TearDown() override { ResetDateTime(); }
};

TEST_F(TextHelpersTest, LongToText) {
  struct {
    int32_t value;
    // The lowest value is written as a subtraction because 2147483648 does not fit an int.
    const char* text;
  } cases[] = {{0, "0"}, {7, "7"}, {-1, "-1"}, {2147483647, "2147483647"},
               {-2147483647 - 1, "-2147483648"}};
  for (const auto& c : cases) EXPECT_EQ(LongToText(c.value), c.text) << c.value;
}

// Text that is not a number gives 0, so a caller cannot tell it from a real zero. A sign may stand
// before the $ of a hex number: $3F8 is 768 + 240 + 8 = 1016. Decimal text must fit the signed
// range, while hex fills all 32 bits, so $FFFFFFFF becomes -1.
TEST_F(TextHelpersTest, TextToLong) {
  struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"42", 42},
      {"  42", 42},
      {"42 ", 0},          // a trailing space is not a number
      {"-17", -17},
      {"+17", 17},
      {"$3F8", 1016},
      {"$3f8", 1016},
      {"-$10", -16},
      {"$FFFFFFFF", -1},   // eight hex digits are taken in full
      {"$80000000", -2147483647 - 1},
      {"$7FFFFFFF", 2147483647},
      {"$100000000", 0},   // more than 32 bits
      {"$000000001", 1},   // leading zeros do not count
      {"", 0},
      {"   ", 0},
      {"-", 0},
      {"+", 0},
      {"$", 0},
      {"-$", 0},
      {"2147483647", 2147483647},
      {"2147483648", 0},
      {"-2147483648", -2147483647 - 1},
      {"-2147483649", 0},
      {"99999999999999999999", 0},
      {"0007", 7},
      {"1x", 0},
      {"- 3", 0},
      {"\t3", 0},          // only spaces are skipped
      {"3F8", 0},
      {"$G", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(TextToLong(c.text), c.value) << '"' << c.text << '"';
}

// Two is the least width, not a limit: larger values keep all their digits.
TEST_F(TextHelpersTest, TwoDigits) {
  struct {
    uint16_t value;
    const char* text;
  } cases[] = {{0, "00"}, {5, "05"}, {7, "07"}, {42, "42"}, {123, "123"}, {65535, "65535"}};
  for (const auto& c : cases) EXPECT_EQ(TwoDigits(c.value), c.text) << c.value;
}

// Minutes and seconds are padded to two digits, and the hundredths in the last field are dropped.
TEST_F(TextHelpersTest, TimeTextHasNoLeadingZeroOnTheHour) {
  struct {
    DosTime time;
    const char* text;
  } cases[] = {
      {{0, 0, 9, 0}, "0:00:09"},
      {{9, 5, 7, 0}, "9:05:07"},
      {{23, 59, 0, 99}, "23:59:00"},
  };
  for (const auto& c : cases) {
    UseTestDateTime({2005, 3, 7, 1}, c.time);
    EXPECT_EQ(TimeText(), c.text);
  }
}

// Style 1 is in words, 2 is day-month-year and 3 is month-day-year. The short styles keep the last
// two digits of the year, so 2005 gives 05. The fourth field of the date is the weekday, with 0
// for Sunday.
TEST_F(TextHelpersTest, DateTextInItsThreeStyles) {
  struct {
    DosDate date;
    uint16_t style;
    const char* text;
  } cases[] = {
      {{2005, 3, 7, 1}, 1, "Monday 7 March 2005"},
      {{2005, 3, 7, 1}, 2, "07-03-05"},
      {{2005, 3, 7, 1}, 3, "03-07-05"},
      {{2001, 12, 31, 1}, 2, "31-12-01"},
      {{1999, 1, 3, 0}, 1, "Sunday 3 January 1999"},
      {{1999, 1, 3, 0}, 3, "01-03-99"},
      {{2003, 10, 25, 6}, 1, "Saturday 25 October 2003"},
      {{2003, 10, 25, 6}, 2, "25-10-03"},
  };
  for (const auto& c : cases) {
    UseTestDateTime(c.date, {12, 0, 0, 0});
    EXPECT_EQ(DateText(c.style), c.text) << c.style;
  }
}

// The form that fills a caller's string does not touch it for an unknown style, so the caller must
// give it a value first. The form that returns its result gives an empty string.
TEST_F(TextHelpersTest, DateTextOfAnotherStyleLeavesTheResultAsItWas) {
  UseTestDateTime({2005, 3, 7, 1}, {12, 0, 0, 0});
  for (uint16_t style : {0, 4, 65535}) {
    ShortString result = "unchanged";
    DateText(style, result);
    EXPECT_EQ(result, "unchanged") << style;
    EXPECT_EQ(DateText(style), "") << style;
  }
}

TEST_F(TextHelpersTest, UpperCaseTextChangesOnlyAToZ) {
  EXPECT_EQ(UpperCaseText("c:\\bbs\\node1"), "C:\\BBS\\NODE1");
  // The backquote and the brace are the characters just before a and just after z, where a wrong
  // range check would show.
  EXPECT_EQ(UpperCaseText("\x84\x81 az{}@`"), "\x84\x81 AZ{}@`");  // accented letters stay
  EXPECT_EQ(UpperCaseText(std::string(300, 'a')), std::string(255, 'A'));
}

// The names tell where the spaces go. Text that is too long loses its end in both helpers:
// "123456" at width 4 gives "1234". A width of zero or less gives an empty string.
TEST_F(TextHelpersTest, PadLeftAndPadRight) {
  struct {
    const char* text;
    int width;
    const char* left;
    const char* right;
  } cases[] = {
      {"1.234", 11, "      1.234", "1.234      "},
      {"123456", 4, "1234", "1234"},
      {"", 3, "   ", "   "},
      {"abc", 3, "abc", "abc"},
      {"abc", 0, "", ""},
      {"abc", -5, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PadLeft(c.text, c.width), c.left) << c.text << " " << c.width;
    EXPECT_EQ(PadRight(c.text, c.width), c.right) << c.text << " " << c.width;
  }
  EXPECT_EQ(PadRight("abc", 60), "abc" + std::string(47, ' '));  // capped at 50
  EXPECT_EQ(PadLeft("abc", 60), std::string(47, ' ') + "abc");
  EXPECT_EQ(PadLeft(std::string(80, 'x'), 51).size(), 50u);
  // Widths 1 to 3 cut the word and 5 to 50 pad it; the length must equal the width throughout.
  for (int width = 1; width <= 50; ++width) {
    EXPECT_EQ(PadLeft("word", width).size(), static_cast<std::size_t>(width));
    EXPECT_EQ(PadRight("word", width).size(), static_cast<std::size_t>(width));
  }
}

TEST_F(TextHelpersTest, FileExistsOnlyForFiles) {
  ScratchDir disk;
  WriteWholeFile(disk / "Node1/QVDOOR.1", "x");
  // Drive C stands for the scratch directory, so C:\NODE1\qvdoor.1 leads to the file just written
  // although the case differs.
  EnvironmentSetting drive("QV_DRIVE_C", disk.path.c_str());
  EnvironmentSetting unmapped("QV_DRIVE_Y", nullptr);
  struct {
    std::string name;
    bool exists;
  } cases[] = {
      {disk / "Node1/QVDOOR.1", true},
      {"C:\\NODE1\\qvdoor.1", true},    // through the resolver, case-blind
      {"C:\\\\Node1\\\\QVDOOR.1", true},
      {"C:\\NODE1", false},             // a directory
      {"C:\\", false},
      {"C:\\NODE1\\QVDOOR.2", false},
      {"C:\\NODE2\\QVDOOR.1", false},
      {"Y:\\QVDOOR.1", false},          // unmapped drive
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(FileExists(c.name), c.exists) << c.name;
}

TEST_F(TextHelpersTest, CursorOffAndOnSetTheCursorShape) {
  CursorOff();
  EXPECT_EQ(Video.cursor_start_line, 0x20);
  EXPECT_EQ(Video.cursor_end_line, 0x00);
  EXPECT_TRUE(CursorHidden());
  CursorOn();
  EXPECT_EQ(Video.cursor_start_line, 6);
  EXPECT_EQ(Video.cursor_end_line, 7);
  EXPECT_FALSE(CursorHidden());
}

// Any nonzero value counts as on and goes to 0. Flipping the lowest bit would turn 2 into 3
// instead.
TEST_F(TextHelpersTest, ToggleFlag) {
  struct {
    uint8_t before;
    uint8_t after;
  } cases[] = {{0, 1}, {1, 0}, {2, 0}, {255, 0}};
  for (const auto& c : cases) {
    uint8_t flag = c.before;
    ToggleFlag(flag);
    EXPECT_EQ(flag, c.after) << int(c.before);
  }
  bool flag = false;
  ToggleFlag(flag);
  EXPECT_TRUE(flag);
  ToggleFlag(flag);
  EXPECT_FALSE(flag);
}

}  // namespace

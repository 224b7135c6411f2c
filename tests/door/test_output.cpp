// The output path: exact bytes on the caller's wire and in the capture
// file, the video cells of the local copy, the "@X" tables and the "@"
// words of Display.
#include <gtest/gtest.h>

#include <string>

#include "door/output.h"
#include "kit_fixture.h"

using namespace upleech;

namespace kit_test {
namespace {

// Feeds short texts to the output routines and compares everything they leave behind in shared
// globals: FakeLine.wire, the cells and attribute of the local screen, and the tracked cursor,
// background and counters in Kit. The fixture runs KitTest's setup first and KitRunning after it,
// so a test only sets the state it cares about before its call. The wire accumulates, so tests
// that make several calls clear it between them. Two parts are table driven, and one test replaces
// the port routines with a tiny ring to count how often room is asked for.
class Output : public KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    KitRunning();
  }
};

// ---- SendRemote ----

TEST_F(Output, SendRemoteSendsBackspaceAsThreeBytesButCapturesOne) {
  CaptureOn();
  SendRemote("a\bb");
  EXPECT_EQ(FakeLine.wire, "a\b \bb");
  EXPECT_EQ(Captured(), "a\bb");
  EXPECT_EQ(RowTrimmed(1), "");  // nothing local
}

// Local mode cuts off the wire alone. The capture still gets the text as passed in, with the
// backspace as one byte.
TEST_F(Output, LocalModeSendsNothingButStillCaptures) {
  Kit.Door.LocalMode = true;
  CaptureOn();
  SendRemote("a\bb");
  EXPECT_EQ(FakeLine.wire, "");
  EXPECT_EQ(Captured(), "a\bb");
}

TEST_F(Output, SendRemoteWithoutCaptureWritesNoFile) {
  SendRemote("x");
  EXPECT_EQ(FakeLine.wire, "x");
  EXPECT_FALSE(fs::exists(CapturePath()));
}

// A caller's ring of three bytes, emptied by the line while the door waits
// for it: a report of no room is followed by a drain, and the next report
// finds the ring empty.
struct SmallRingState {
  // Bytes now waiting in the ring, 0 to 3. SmallRingPut raises it and SmallRingCounts sets it back
  // to 0.
  int used = 0;
  int asks = 0;
  int lost = 0;  // bytes put into a full ring
};
// Shared by the two port routines below, so the test that installs them resets it first.
inline SmallRingState SmallRing;

// A byte that finds three already waiting is counted as lost and never reaches the wire, so a
// missing room check shows up both in the count and in the text.
void SmallRingPut(PortRecord*, uint8_t byte) {
  if (SmallRing.used >= 3) {
    ++SmallRing.lost;
    return;
  }
  ++SmallRing.used;
  FakeLine.wire += static_cast<char>(byte);
}

void SmallRingCounts(PortRecord*, uint16_t& in_free, uint16_t& out_free, uint16_t& in_used,
                     uint16_t& out_used) {
  ++SmallRing.asks;
  in_free = 1000;
  in_used = 0;
  out_used = static_cast<uint16_t>(SmallRing.used);
  out_free = static_cast<uint16_t>(3 - SmallRing.used);
  // The drain comes after out_free is filled in, so the sender sees 0 once and must ask again
  // before it learns of three free places.
  if (out_free == 0) SmallRing.used = 0;  // what the line takes during the drain
}

TEST_F(Output, SendRemoteNeverQueuesIntoAFullRingAndAsksForRoomOnlyWhenUsedUp) {
  SmallRing = SmallRingState{};
  PortOps.PutChar = SmallRingPut;
  PortOps.BufferCounts = SmallRingCounts;
  SendRemote("abcdefg\bh");
  EXPECT_EQ(FakeLine.wire, "abcdefg\b \bh");
  // The backspace goes out as three bytes, so the room check has to count bytes sent and not
  // characters of the text.
  EXPECT_EQ(SmallRing.lost, 0);
  // 11 bytes: asked at the start, then once the room reported is used up
  // and again after each drain; not before every byte.
  EXPECT_EQ(SmallRing.asks, 7);
}

// ---- Display: background and foreground tables ----

const char* const kBackgrounds[8] = {
    "\x1b[0m",       "\x1b[0;34;44m", "\x1b[0;34;42m", "\x1b[0;34;46m",
    "\x1b[0;34;41m", "\x1b[0;34;45m", "\x1b[0;34;43m", "\x1b[0;34;47m",
};

TEST_F(Output, BackgroundDigitsZeroToSevenSendTheirSequence) {
  for (int b = 0; b < 8; ++b) {
    SCOPED_TRACE(b);
    FakeLine.wire.clear();
    // Forgets the background already sent; a digit equal to the remembered one would send nothing.
    Kit.CurrentBackground = '\0';
    Console.attribute = 0x07;
    const char digit = static_cast<char>('0' + b);
    // The z is no foreground digit. It is swallowed as part of the code, so only the background
    // sequence reaches the wire.
    Display(std::string("@X") + digit + "z");
    EXPECT_EQ(FakeLine.wire, kBackgrounds[b]);
    EXPECT_EQ(Kit.CurrentBackground, digit);
    // The digit lands in bits 4 to 6 and the foreground 7 stays: digit 4 turns 0x07 into 0x47.
    EXPECT_EQ(Console.attribute, 0x07 | (b << 4));
  }
}

// Backgrounds stop at 7, and letters, the space and digits 8 and up are no background. The whole
// code still disappears from the text, and the remembered background and the attribute stay as
// they were.
TEST_F(Output, OtherBackgroundDigitsSendNothing) {
  for (char digit : std::string("89ABCDEFaz ")) {
    SCOPED_TRACE(digit);
    FakeLine.wire.clear();
    Kit.CurrentBackground = '\0';
    Console.attribute = 0x07;
    Display(std::string("@X") + digit + "z");
    EXPECT_EQ(FakeLine.wire, "");
    EXPECT_EQ(Kit.CurrentBackground, '\0');
    EXPECT_EQ(Console.attribute, 0x07);
  }
}

struct ForegroundCase {
  char digit;
  const char* sent;
  uint8_t colour;
  // A space means the remembered background was dropped, so the next code sends its background
  // again. In this table that happens for A to F, while 8 and 9 keep it.
  char background_after;
};

TEST_F(Output, ForegroundDigitsFollowTheirTable) {
  const ForegroundCase cases[] = {
      {'0', "\x1b[30m", 0, '0'},    {'1', "\x1b[34m", 1, '0'},    {'2', "\x1b[32m", 2, '0'},
      {'3', "\x1b[36m", 3, '0'},    {'4', "\x1b[31m", 4, '0'},    {'5', "\x1b[35m", 5, '0'},
      {'6', "\x1b[33m", 6, '0'},    {'7', "\x1b[37m", 7, '0'},    {'8', "\x1b[1;30m", 8, '0'},
      {'9', "\x1b[1;34m", 9, '0'},  {'A', "\x1b[1;32m", 10, ' '}, {'B', "\x1b[1;36m", 11, ' '},
      {'C', "\x1b[1;31m", 12, ' '}, {'D', "\x1b[1;35m", 13, ' '}, {'E', "\x1b[1;33m", 14, ' '},
      {'F', "\x1b[0;1m", 15, ' '},
  };
  for (const ForegroundCase& c : cases) {
    SCOPED_TRACE(c.digit);
    FakeLine.wire.clear();
    // Background 0 counts as already sent, so the 0 in each code sends nothing and leaves the
    // screen's background bits alone. That is why 0x47 becomes 0x42 for digit 2 and not 0x02.
    Kit.CurrentBackground = '0';
    Console.attribute = 0x47;
    Display(std::string("@X0") + c.digit);
    EXPECT_EQ(FakeLine.wire, c.sent);
    EXPECT_EQ(Console.attribute, 0x40 | c.colour);
    EXPECT_EQ(Kit.CurrentBackground, c.background_after);
  }
}

struct DisplayCase {
  const char* name;
  std::string emulation;
  char background_before;
  uint8_t attribute_before;
  std::string text;
  std::string wire;
  // '\0' stands for no background sent yet, a digit for the one in force, and a space for one that
  // must be sent again.
  char background_after;
  uint8_t attribute_after;
  std::string row1;  // the local row, trailing blanks cut
  // Characters that count as shown. Codes add nothing: "@X1FHi" gives 2.
  uint8_t visible;
};

class DisplayCodes : public Output, public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(DisplayCodes, SendAndShowExactly) {
  const DisplayCase& c = GetParam();
  Kit.Emulation = c.emulation;
  Kit.CurrentBackground = c.background_before;
  Console.attribute = c.attribute_before;
  Display(c.text);
  EXPECT_EQ(FakeLine.wire, c.wire);
  EXPECT_EQ(Kit.CurrentBackground, c.background_after);
  EXPECT_EQ(Console.attribute, c.attribute_after);
  EXPECT_EQ(RowTrimmed(1), c.row1);
  EXPECT_EQ(Kit.VisibleCount, c.visible);
}

// Expected values depend on the state before the call. In HeldBackgroundIsNotSentAgain, background
// 1 is remembered, so only the foreground changes and 0x07 becomes 0x0F, not 0x1F. Blink is bit 7:
// a foreground clears it (0x87 to 0x03), a background keeps it (0x87 to 0xA7). The last function
// supplies the test names, which must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, DisplayCodes,
    ::testing::Values(
        DisplayCase{"FirstCodeSendsBoth", "ANS", '\0', 0x07, "@X1FHi",
                    "\x1b[0;34;44m\x1b[0;1mHi", ' ', 0x1F, "Hi", 2},
        DisplayCase{"HeldBackgroundIsNotSentAgain", "ANS", '1', 0x07, "@X1FHi", "\x1b[0;1mHi", ' ',
                    0x0F, "Hi", 2},
        DisplayCase{"BrightForegroundReArmsTheBackground", "ANS", '1', 0x07, "@X1FA@X1FB",
                    "\x1b[0;1mA\x1b[0;34;44m\x1b[0;1mB", ' ', 0x1F, "AB", 2},
        DisplayCase{"DimForegroundsKeepTheBackground", "ANS", '\0', 0x07, "@X19A@X19B",
                    "\x1b[0;34;44m\x1b[1;34mA\x1b[1;34mB", '1', 0x19, "AB", 2},
        DisplayCase{"GreyOnBlack", "ANS", '\0', 0x1F, "@X07x", "\x1b[0m\x1b[37mx", '0', 0x07, "x",
                    1},
        DisplayCase{"ForegroundClearsBlink", "ANS", '0', 0x87, "@X03", "\x1b[36m", '0', 0x03, "",
                    0},
        DisplayCase{"BackgroundKeepsBlink", "ANS", '\0', 0x87, "@X2Z", "\x1b[0;34;42m", '2', 0xA7,
                    "", 0},
        DisplayCase{"TwoNonDigits", "ANS", '\0', 0x07, "@XZZ!", "!", '\0', 0x07, "!", 1},
        DisplayCase{"LowerCaseDigitsAreOther", "ANS", '\0', 0x07, "@Xab!", "!", '\0', 0x07, "!", 1},
        DisplayCase{"LowerCaseForegroundOnly", "ANS", '\0', 0x07, "@X1a!", "\x1b[0;34;44m!", '1',
                    0x17, "!", 1},
        DisplayCase{"LowerCaseX", "ANS", '\0', 0x07, "@x2E", "\x1b[0;34;42m\x1b[1;33m", ' ', 0x2E,
                    "", 0},
        DisplayCase{"CutAfterOneDigit", "ANS", '\0', 0x07, "@X1", "\x1b[0;34;44m", '1', 0x17, "",
                    0},
        DisplayCase{"CutAfterTheX", "ANS", '\0', 0x07, "ab@X", "ab", '\0', 0x07, "ab", 2},
        DisplayCase{"PlainCallerLosesTheCodes", "ASC", '\0', 0x07, "@X1FHi@X07!", "Hi!", '\0',
                    0x07, "Hi!", 3},
        DisplayCase{"AtWordUpperCased", "ASC", '\0', 0x07, "mail a@b.com", "mail a@B.COM", '\0',
                    0x07, "mail a@B.COM", 12},
        DisplayCase{"WidthSuffixB", "ASC", '\0', 0x07, "@name:b20@ x", "@NAME@ x", '\0', 0x07,
                    "@NAME@ x", 8},
        DisplayCase{"WidthSuffixA", "ASC", '\0', 0x07, "@NAME:A5@", "@NAME@", '\0', 0x07, "@NAME@",
                    6},
        DisplayCase{"OtherSuffixStays", "ASC", '\0', 0x07, "@foo:c1@", "@FOO:C1@", '\0', 0x07,
                    "@FOO:C1@", 8},
        DisplayCase{"WordEndsAfterItsSpace", "ASC", '\0', 0x07, "@ hi", "@ hi", '\0', 0x07, "@ hi",
                    4},
        DisplayCase{"AtAtTheEnd", "ASC", '\0', 0x07, "x@", "x@", '\0', 0x07, "x@", 2},
        DisplayCase{"TwoAts", "ASC", '\0', 0x07, "@@", "@@", '\0', 0x07, "@@", 2},
        DisplayCase{"ClsWithoutItsClosingAt", "ASC", '\0', 0x07, "@cls", "@CLS", '\0', 0x07,
                    "@CLS", 4},
        DisplayCase{"ClsLowerCaseToPlainCaller", "ASC", '\0', 0x07, "@cls@", "\x1b[2J", '\0', 0x07,
                    "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- clear screen ----

TEST_F(Output, ClsClearsTheWindowAndHomesTheTrackedCursor) {
  Display("first line\r\nsecond");
  // A nonzero start, so the 0 expected below proves that the clear resets the counter.
  Kit.LineCounter = 9;
  Display("@CLS@x");
  EXPECT_EQ(FakeLine.wire, "first line\r\nsecond\x1b[2Jx");
  EXPECT_EQ(RowTrimmed(1), "x");
  EXPECT_EQ(RowTrimmed(2), "");
  EXPECT_EQ(Kit.CursorX, 2);
  EXPECT_EQ(Kit.CursorY, 1);
  EXPECT_EQ(Kit.LineCounter, 0);
}

TEST_F(Output, ClsWithTheBarOnLeavesTheBarAndRowThree) {
  Kit.Door.StatusBarOn = true;
  // The window starts at row 3, so rows 1 and 2 lie outside what a clear may touch.
  SetWindow(1, 3, 80, 25);
  ScreenCell(1, 1)[0] = 'B';
  Kit.CursorY = 10;
  Display("@CLS@");
  // The tracked row counts from the top of the screen, so home is 3 here and not 1.
  EXPECT_EQ(Kit.CursorY, 3);
  EXPECT_EQ(Kit.CursorX, 1);
  EXPECT_EQ(CellChar(1, 1), 'B');
  EXPECT_EQ(CursorScreenRow(), 3);
}

// ---- WritePlain ----

TEST_F(Output, WritePlainPlacesCharactersInTheCurrentAttribute) {
  Console.attribute = 0x1E;
  Kit.CursorX = 5;
  Kit.CursorY = 4;
  WritePlain("ab\x1b");
  EXPECT_EQ(RowText(4, 5, 3), "ab\x1b");  // ESC shows as its glyph
  EXPECT_EQ(CellAttribute(5, 4), 0x1E);
  EXPECT_EQ(Kit.CursorX, 8);
  EXPECT_EQ(FakeLine.wire, "ab\x1b");
}

TEST_F(Output, WritePlainLineEndsAndBackspace) {
  // The backspace only steps back to column 2; the c then overwrites the b.
  WritePlain("ab\bc\r\nxy");
  EXPECT_EQ(RowTrimmed(1), "ac");
  EXPECT_EQ(RowTrimmed(2), "xy");
  EXPECT_EQ(Kit.CursorX, 3);
  EXPECT_EQ(Kit.CursorY, 2);
}

TEST_F(Output, BackspaceInColumnOneStaysThere) {
  WritePlain("\bx");
  EXPECT_EQ(RowTrimmed(1), "x");
  EXPECT_EQ(Kit.CursorX, 2);
}

TEST_F(Output, WritePlainWrapsAfterColumnEighty) {
  Kit.CursorX = 80;
  Kit.CursorY = 5;
  WritePlain("xy");
  EXPECT_EQ(CellChar(80, 5), 'x');
  EXPECT_EQ(CellChar(1, 6), 'y');
  EXPECT_EQ(Kit.CursorX, 2);
  EXPECT_EQ(Kit.CursorY, 6);
}

TEST_F(Output, FillingTheLastCellIssuesTwoLineEnds) {
  // Puts the real cursor on the bottom row as well, next to the tracked position set below.
  GotoXY(1, 25);
  Kit.CursorX = 80;
  Kit.CursorY = 25;
  Display("x");
  // Written at row 25, the x moves up one row for each of the two line ends: 25 - 2 = 23.
  EXPECT_EQ(CellChar(80, 23), 'x');  // scrolled up twice
  EXPECT_EQ(Kit.CursorX, 1);
  EXPECT_EQ(Kit.CursorY, 25);
}

// ---- WriteAnsi ----

TEST_F(Output, WriteAnsiReadsTheCursorBack) {
  WriteAnsi("\x1b[2;5Hab");
  EXPECT_EQ(FakeLine.wire, "\x1b[2;5Hab");
  EXPECT_EQ(RowText(2, 5, 2), "ab");
  EXPECT_EQ(Kit.CursorX, 7);
  EXPECT_EQ(Kit.CursorY, 2);
}

TEST_F(Output, WriteAnsiCountsRowsFromTheScreenTopWithTheBar) {
  Kit.Door.StatusBarOn = true;
  SetWindow(1, 3, 80, 25);
  WriteAnsi("\x1b[2;5Hab");
  // Row 2 of the sequence is taken within the window that starts at row 3, so it lands on screen
  // row 4, and the tracked row reports that screen row.
  EXPECT_EQ(RowText(4, 5, 2), "ab");
  EXPECT_EQ(Kit.CursorY, 4);
}

TEST_F(Output, LineVariantsAddCrLfAndCutAt255) {
  Kit.Emulation = "ASC";
  DisplayLn("hi");
  EXPECT_EQ(FakeLine.wire, "hi\r\n");
  FakeLine.wire.clear();
  DisplayLn(std::string(254, 'a'));
  // 254 characters plus CR and LF make 256, so the cut at 255 drops the LF and leaves the CR. With
  // 255 characters, as below, both are lost.
  EXPECT_EQ(FakeLine.wire, std::string(254, 'a') + "\r");
  FakeLine.wire.clear();
  WriteAnsiLn(std::string(255, 'b'));
  EXPECT_EQ(FakeLine.wire, std::string(255, 'b'));
  FakeLine.wire.clear();
  WriteAnsiLn("ok");
  EXPECT_EQ(FakeLine.wire, "ok\r\n");
}

// ---- EraseChars ----

TEST_F(Output, EraseThreeSendsTwentyOneBytes) {
  CaptureOn();
  Display("abcde");
  FakeLine.wire.clear();
  EraseChars(3);
  // One erased character is backspace, space, backspace. Each backspace goes out as three bytes,
  // so it costs 3+1+3 = 7 bytes on the wire, 21 for three, while the capture gets 3 each.
  EXPECT_EQ(FakeLine.wire, "\b \b \b \b\b \b \b \b\b \b \b \b");
  EXPECT_EQ(FakeLine.wire.size(), 21u);
  EXPECT_EQ(Captured(), "abcde\b \b\b \b\b \b");
  EXPECT_EQ(RowTrimmed(1), "ab");
  EXPECT_EQ(Kit.CursorX, 3);
  EXPECT_EQ(Kit.CursorY, 1);
}

TEST_F(Output, EraseZeroOnlyReadsTheCursor) {
  // Moves the screen cursor without setting the tracked column, so the 9 found below must have
  // been read back from the screen.
  GotoXY(9, 1);
  EraseChars(0);
  EXPECT_EQ(FakeLine.wire, "");
  EXPECT_EQ(Kit.CursorX, 9);
}

// ---- cursor ----

TEST_F(Output, DisplayLeavesTheCursorShownAtTheTrackedCell) {
  Kit.CursorX = 10;
  Kit.CursorY = 7;
  Display("abc");
  EXPECT_FALSE(CursorHidden());
  EXPECT_EQ(CursorScreenColumn(), 13);
  EXPECT_EQ(CursorScreenRow(), 7);
}

TEST_F(Output, PlaceCursorRefusesCellsOffTheScreen) {
  PlaceCursor(5, 7);
  // PlaceCursor counts from 1 and the video record from 0, so column 5, row 7 is stored as 4 and
  // 6.
  EXPECT_EQ(Video.cursor_row, 6);
  EXPECT_EQ(Video.cursor_column, 4);
  // Zero, column 81 and row 26 are just outside 80 by 25; each must leave the last good position
  // in place.
  PlaceCursor(0, 0);
  PlaceCursor(81, 1);
  PlaceCursor(1, 26);
  EXPECT_EQ(Video.cursor_row, 6);
  EXPECT_EQ(Video.cursor_column, 4);
}

// ---- the pause mark ----

TEST_F(Output, CtrlAPausesUntilSpace) {
  Kit.Emulation = "ASC";
  // The x is there to be ignored; the space after it ends the pause.
  PushKeys("x ");
  // The literal is split because B is a hex digit and would otherwise be read as part of the \x01
  // escape.
  Display("A\x01" "B");
  const std::string erase = "\b \b \b \b";
  std::string expected = "A(Pause)...Space to Resume: ";
  // The prompt is 27 characters long and is wiped one by one at 7 bytes each before the B follows.
  for (int i = 0; i < 27; ++i) expected += erase;
  expected += "B";
  EXPECT_EQ(FakeLine.wire, expected);
  EXPECT_EQ(RowTrimmed(1), "AB");
}

// ---- VisibleText ----

TEST(VisibleText, ControlBytesBecomeTheStandInOfTheSameWidth) {
  // The length 6 covers the bytes up to 0xFE. The zero byte is appended as a string of its own,
  // since a plain literal would end at it.
  const std::string text = std::string("A\x01" "B\x1b\x7f\xFE", 6) + std::string(1, '\0') + "Z";
  EXPECT_EQ(VisibleText(text), std::string("A?B??\xFE?Z"));
  EXPECT_EQ(VisibleText(""), "");
  // Bytes from 0x80 up are printable glyphs here and pass unchanged; 0x7F above does not.
  EXPECT_EQ(VisibleText("plain \x80\xFF"), "plain \x80\xFF");
}

}  // namespace
}  // namespace kit_test

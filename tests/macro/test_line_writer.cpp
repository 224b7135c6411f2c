// The colour-code line writer: exact bytes sent to the caller for texts
// with colour codes, "@CLS@", stray "@" signs and pause marks, the local
// colours and echo, and the literal writer the report uses for names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/kit_state.h"
#include "macro/line_writer.h"
#include "macro/macro_state.h"
#include "macro_test_support.h"
#include "pc/console.h"

using namespace upleech;

namespace {

using macro_test::MacroTest;

// Runs coded text through the line writer and checks both ends: the bytes the caller gets, read
// with Sent(), and the colour, row and cursor of the local console. A table covers the caller's
// bytes, and the later tests set up Macro, Kit or Console, write, and look at what changed there.
// For an ANS caller a colour code changes both ends, for an ASC caller neither, while "@CLS@" is
// sent to both kinds.
const std::string kEsc = "\x1b";

struct WriterCase {
  const char* text;
  const char* graphics;
  std::string sent;
};

// After "@X" come two hex digits, background first. In 4A the 4 becomes 41, and A is colour 2 with
// the bright bit, so 1;32. A background of 8 or more puts 5 in place of the leading 0 and keeps
// its low three bits: C gives 5 and 41.
const std::vector<WriterCase> kWriterCases = {
    {"", "ANS", ""},
    {"plain text", "ANS", "plain text"},
    {"@X07", "ANS", kEsc + "[0;37;40m"},
    {"@X0F", "ANS", kEsc + "[0;1;37;40m"},
    {"@X1E", "ANS", kEsc + "[0;1;33;44m"},
    {"@X4A", "ANS", kEsc + "[0;1;32;41m"},
    {"@X87", "ANS", kEsc + "[5;37;40m"},
    {"@XCF", "ANS", kEsc + "[5;1;37;41m"},
    {"@x1e", "ANS", kEsc + "[0;1;33;44m"},
    {"a@X02b@X0Dc", "ANS", "a" + kEsc + "[0;32;40mb" + kEsc + "[0;1;35;40mc"},
    {"@X1Ehi", "ASC", "hi"},
    {"@X07@X0F", "ASC", ""},
    {"@", "ANS", "@"},
    {"end @", "ANS", "end @"},
    {"@X1", "ANS", "@X1"},
    {"@XG0", "ANS", "@XG0"},
    {"@X 1", "ANS", "@X 1"},
    {"sysop@Example.org", "ANS", "sysop@Example.org"},
    {"@CLS@", "ANS", kEsc + "[2J"},
    {"@cls@", "ASC", kEsc + "[2J"},
    {"top@CLS@rest", "ANS", "top" + kEsc + "[2Jrest"},
    {"@CLS", "ANS", "@CLS"},
    {"@@X07", "ANS", "@" + kEsc + "[0;37;40m"},
    {"@NAME", "ANS", "@NAME"},
};

TEST_F(MacroTest, WriterSendsExactBytes) {
  for (const WriterCase& c : kWriterCases) {
    // A fresh fixture for each row keeps one row's bytes and colours out of the next. The
    // framework makes its own calls around the loop, so SetUp and TearDown must each bear running
    // twice in a row.
    SetUp();
    Macro.Door.Graphics = c.graphics;
    WriteCodedText(c.text);
    EXPECT_EQ(Sent(), c.sent) << "text " << c.text << " for " << c.graphics;
    TearDown();
  }
}

TEST_F(MacroTest, WriteCodedLineEndsEveryLine) {
  WriteCodedLine("");
  EXPECT_EQ(Sent(), "\r\n");
  WriteCodedLine("ab@X07");
  // Sent() keeps what was sent before, so the empty line's ending comes first here.
  EXPECT_EQ(Sent(), "\r\nab" + kEsc + "[0;37;40m\r\n");
}

TEST_F(MacroTest, MacrosOffWritesTheNameAsText) {
  Macro.MacrosEnabled = false;
  Macro.Door.UserName = "JOHN";
  WriteCodedText("@NAME@");
  EXPECT_EQ(Sent(), "@NAME@");
}

TEST_F(MacroTest, ColourCodeSetsTheLocalColours) {
  SetForeground(7);
  SetBackground(0);
  WriteCodedText("@X1E");
  EXPECT_EQ(Console.attribute, 0x1E);
  WriteCodedText("@XCF");
  EXPECT_EQ(Console.attribute, 0x80 | 0x40 | 0x0F);
}

TEST_F(MacroTest, PlainCallerKeepsTheLocalColours) {
  Macro.Door.Graphics = "ASC";
  SetForeground(7);
  SetBackground(0);
  WriteCodedText("@X1E");
  EXPECT_EQ(Console.attribute, 0x07);
}

TEST_F(MacroTest, TextIsEchoedOnTheLocalConsole) {
  WriteCodedText("Hello @X0Fthere");
  EXPECT_EQ(ScreenRow(1).substr(0, 11), "Hello there");
}

TEST_F(MacroTest, PauseMarkPausesAndSetsThePageCount) {
  Macro.PageCount = 9;
  // The x shows that another key neither ends the pause with an error nor repeats the prompt.
  CallerTypes("x ");
  EXPECT_EQ(Run([] { WriteCodedText("one\x01two"); }), 0);
  std::string sent = Sent();
  EXPECT_EQ(sent.substr(0, 3), "one");
  EXPECT_EQ(macro_test::Count(sent, "Space to Resume"), 1);
  EXPECT_EQ(sent.substr(sent.size() - 3), "two");
  EXPECT_EQ(sent.find('\x01'), std::string::npos);
  // Starting from 9 shows that the pause sets the count and does not add to it.
  EXPECT_EQ(Macro.PageCount, 1);
}

TEST_F(MacroTest, PauseLeavesTheLocalLineIntact) {
  AnswerPrompts({" "});
  EXPECT_EQ(Run([] {
              // The literal is split because \x takes in all hex digits that follow, and d, e and
              // f are such digits.
              WriteCodedText(
                  "abc\x01"
                  "def");
            }),
            0);
  // Six letters and 74 blanks fill the 80 columns, so no trace of the prompt may remain.
  EXPECT_EQ(ScreenRow(1), "abcdef" + std::string(74, ' '));
}

TEST_F(MacroTest, KitCursorFollowsTheConsole) {
  WriteCodedText("abc");
  EXPECT_EQ(Kit.CursorX, 4);
  EXPECT_EQ(Kit.CursorY, 1);
  Kit.Door.StatusBarOn = true;
  WriteCodedText("de");
  EXPECT_EQ(Kit.CursorX, 6);
  // With the status bar on, the kit's row reads two higher, while the column just moves on by two
  // letters.
  EXPECT_EQ(Kit.CursorY, 3);
}

TEST_F(MacroTest, ColourCodeSequenceTable) {
  EXPECT_EQ(ColourCodeSequence(0, 7), kEsc + "[0;37;40m");
  EXPECT_EQ(ColourCodeSequence(0, 15), kEsc + "[0;1;37;40m");
  EXPECT_EQ(ColourCodeSequence(15, 0), kEsc + "[5;30;47m");
  EXPECT_EQ(ColourCodeSequence(15, 8), kEsc + "[5;1;30;47m");
  for (int f = 0; f < 8; ++f) {
    EXPECT_EQ(ColourCodeSequence(0, f), kEsc + "[0;" + std::to_string(AnsiColour[f]) + ";40m");
  }
}

TEST_F(MacroTest, LiteralTextIsNeverACode) {
  Macro.Door.UserName = "x";
  WriteCodedLiteral("@X0F@NAME@\x01\x1b");
  // The control bytes 1 and 27 turn into question marks, so a name can neither pause the output
  // nor start an escape sequence.
  EXPECT_EQ(Sent(), "@X0F@NAME@??");
  EXPECT_EQ(ScreenRow(1).substr(0, 12), "@X0F@NAME@??");
}

}  // namespace

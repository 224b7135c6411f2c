// The pause and More prompts, the line editor and the word splitter: keys
// from the caller's port and the sysop's keyboard in, exact wire bytes and
// flags out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/input.h"
#include "door/output.h"
#include "door/prompts.h"
#include "kit_fixture.h"

using namespace upleech;

namespace kit_test {
namespace {

// Keys queued for the sysop's keyboard or the caller's line go into the prompts and the line
// editor, and the tests compare the bytes sent, the Kit flags and the text returned. A prompt
// removes itself when answered, so the expected wire text is mostly the prompt, the echo of the
// typing and one erase unit for each character still visible. ParseWords is tested apart from the
// keys: it splits a string into Kit.Command and the Kit.Words slots.
const std::string kWireErase = "\b \b \b \b";  // one erased character: BS space BS, each BS as three

std::string Erases(std::size_t count) {
  std::string wire;
  for (std::size_t i = 0; i < count; ++i) wire += kWireErase;
  return wire;
}

// Colour sequences take up no cells, so this prompt shows 27 characters just like the plain one
// and needs the same 27 erases.
const std::string kAnsiPauseWire =
    "\x1b[0m\x1b[32m(\x1b[33mPause\x1b[32m)\x1b[34m...\x1b[32mSpace to Resume\x1b[33m:\x1b[37m ";
const std::string kPlainPauseWire = "(Pause)...Space to Resume: ";
const std::string kPlainMoreWire = "(Pause)...More(Y/n/ns)? ";

class Prompts : public KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    KitRunning();
  }
};

// ---- PausePrompt ----

struct PauseCase {
  const char* name;
  std::string local_keys;
  std::string caller_keys;
  std::string keys_left;  // local keys still waiting afterwards
};

class Pause : public Prompts, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(Pause, IgnoresOtherKeysAndErasesItself) {
  const PauseCase& c = GetParam();
  SysopTypes(c.local_keys);
  CallerTypes(c.caller_keys);
  Kit.LineCounter = 7;
  PausePrompt();
  EXPECT_EQ(FakeLine.wire, kAnsiPauseWire + Erases(27));
  EXPECT_EQ(Kit.LineCounter, 0);
  EXPECT_EQ(RowTrimmed(1), "");
  // Draining the keyboard proves that PausePrompt stops reading at the key that ends it: of "ab1",
  // ESC, space, "Z", the "Z" is still waiting.
  std::string left;
  while (KeyPressed()) left += static_cast<char>(ReadKey());
  EXPECT_EQ(left, c.keys_left);
}

// The last case passes an explicit length because its string starts with NUL, the lead byte of an
// extended key. The 0x48 behind it must be dropped with it, and the space then ends the pause.
INSTANTIATE_TEST_SUITE_P(
    Table, Pause,
    ::testing::Values(PauseCase{"LettersDigitsEscThenSpace", "ab1\x1b Z", "", "Z"},
                      PauseCase{"Enter", "q\r", "", ""},
                      PauseCase{"CallerSpace", "", "xy ", ""},
                      PauseCase{"CallerEnter", "", "\r", ""},
                      PauseCase{"CallerCursorKeyIgnored", "", "\x1b[A\r", ""},
                      PauseCase{"LocalExtendedKeyIgnored", std::string("\0\x48 ", 3), "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Prompts, PausePlainCallerSeesTwentySevenCharacters) {
  Kit.Emulation = "ASC";
  PushKeys(" ");
  PausePrompt();
  EXPECT_EQ(FakeLine.wire, kPlainPauseWire + Erases(27));
}

TEST_F(Prompts, PauseEndsOnASysopMacroAndErasesItsText) {
  Kit.Emulation = "ASC";
  Kit.Config.SysopMacros[0] = "HELLO";
  // A zero character with a scan code is an extended key, and this one plays SysopMacros[0]. The
  // macro ends the wait without a space or Enter, and the five erases match the length of "HELLO".
  PushKey(0, 0x54);  // Shift-F1
  PausePrompt();
  EXPECT_EQ(FakeLine.wire, kPlainPauseWire + "HELLO" + Erases(5));
}

// ---- MorePrompt ----

struct MoreCase {
  const char* name;
  std::string keys;
  bool non_stop;
  bool stop_display;
  std::string echo;  // what the typing sends
  // The prompt's 24 characters plus the answer left on the line: 26 for "ns", 24 for Enter alone.
  std::size_t erased;
};

class More : public Prompts, public ::testing::WithParamInterface<MoreCase> {};

TEST_P(More, SetsTheFlagsAndErasesPromptAndAnswer) {
  const MoreCase& c = GetParam();
  Kit.Emulation = "ASC";
  // Both flags start as the opposite of the expected value, so a case passes only if MorePrompt
  // writes both, false ones included.
  Kit.NonStop = !c.non_stop;
  Kit.StopDisplay = !c.stop_display;
  Kit.LineCounter = 23;
  PushKeys(c.keys);
  MorePrompt();
  EXPECT_EQ(Kit.NonStop, c.non_stop);
  EXPECT_EQ(Kit.StopDisplay, c.stop_display);
  EXPECT_EQ(FakeLine.wire, kPlainMoreWire + c.echo + Erases(c.erased));
  EXPECT_EQ(Kit.LineCounter, 0);
  EXPECT_EQ(RowTrimmed(1), "");
}

// An answer holds two characters, so "nsx" echoes and acts as "ns". Characters removed while
// typing are erased at once and not counted again: "ab", Ctrl-X, "n" ends with 24 + 1 = 25.
INSTANTIATE_TEST_SUITE_P(
    Table, More,
    ::testing::Values(MoreCase{"LowerNs", "ns\r", true, false, "ns", 26},
                      MoreCase{"UpperNs", "NS\r", true, false, "NS", 26},
                      MoreCase{"LowerN", "n\r", false, true, "n", 25},
                      MoreCase{"UpperN", "N\r", false, true, "N", 25},
                      MoreCase{"LeadingSpaceN", " n\r", false, true, " n", 26},
                      MoreCase{"Yes", "y\r", false, false, "y", 25},
                      MoreCase{"UpperYes", "Y\r", false, false, "Y", 25},
                      MoreCase{"Other", "q\r", false, false, "q", 25},
                      MoreCase{"JustEnter", "\r", false, false, "", 24},
                      MoreCase{"ThirdCharacterIgnored", "nsx\r", true, false, "ns", 26},
                      MoreCase{"BackspaceRemovesOne", "n\bns\r", true, false,
                               "n" + kWireErase + "ns", 26},
                      MoreCase{"CtrlXRemovesAll", "ab\x18n\r", false, true,
                               "ab" + Erases(2) + "n", 25},
                      MoreCase{"BackspaceOnEmptyDoesNothing", "\b\r", false, false, "", 24}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- ReadLine and EditLineKey ----

TEST_F(Prompts, ReadLineStopsAtItsLengthAndEnter) {
  PushKeys("hello world\r");
  // Characters past the fifth are dropped without an echo, and Enter ends the line without sending
  // CR LF.
  EXPECT_EQ(ReadLine(5), "hello");
  EXPECT_EQ(FakeLine.wire, "hello");
}

TEST_F(Prompts, ReadLineEndsOnInterruptWithWhatWasTyped) {
  Kit.Config.SysopMacros[10] = "M";
  PushKeys("ab");
  // The macro's text reaches the wire but not the returned line, and the keys queued behind it do
  // not join the line either.
  PushKey(0, 0x5E);  // Ctrl-F1
  PushKeys("cd\r");
  EXPECT_EQ(ReadLine(10), "ab");
  EXPECT_EQ(FakeLine.wire, "abM");
}

struct EditCase {
  const char* name;
  std::string line;
  char key;
  uint8_t max_length;
  std::string result;
  std::string wire;
};

class EditLine : public Prompts, public ::testing::WithParamInterface<EditCase> {};

TEST_P(EditLine, AppliesOneKey) {
  const EditCase& c = GetParam();
  EXPECT_EQ(EditLineKey(c.line, c.key, c.max_length), c.result);
  EXPECT_EQ(FakeLine.wire, c.wire);
}

// A key that leaves the line unchanged must also send nothing. 0xE9 is negative where char is
// signed, so a signed comparison with the space would wrongly treat it as a control key.
INSTANTIATE_TEST_SUITE_P(
    Table, EditLine,
    ::testing::Values(EditCase{"Backspace", "ab", '\b', 5, "a", kWireErase},
                      EditCase{"BackspaceOnEmpty", "", '\b', 5, "", ""},
                      EditCase{"Append", "ab", 'c', 5, "abc", "c"},
                      EditCase{"Full", "ab", 'c', 2, "ab", ""},
                      EditCase{"HighByte", "ab", '\xE9', 5, "ab\xE9", "\xE9"},
                      EditCase{"CtrlX", "abc", '\x18', 5, "", Erases(3)},
                      EditCase{"Enter", "ab", '\r', 5, "ab", ""},
                      EditCase{"Escape", "ab", '\x1b', 5, "ab", ""},
                      EditCase{"Zero", "ab", '\0', 5, "ab", ""},
                      EditCase{"Tab", "ab", '\t', 5, "ab", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- ParseWords ----

struct ParseCase {
  const char* name;
  std::string line;
  bool upper_case;
  std::string command;
  std::vector<std::string> words;
};

class Parse : public KitTest, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(Parse, SplitsAtSpaces) {
  const ParseCase& c = GetParam();
  // Leftovers of an earlier line: parsing must blank the unused slots and the command, even when
  // the new line is empty.
  Kit.Words[5] = "stale";
  Kit.Command = "stale";
  ParseWords(c.line, c.upper_case);
  EXPECT_EQ(Kit.Command, c.command);
  ASSERT_EQ(Kit.WordCount, c.words.size());
  for (std::size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(Kit.Words[i], i < c.words.size() ? c.words[i] : "") << "slot " << i + 1;
  }
}

// The first word becomes the command, so ManyWords(21) fills the twenty slots exactly, while
// ManyWords(23) loses w21 and w22. The trailing space must not produce an extra empty word.
std::string ManyWords(int count) {
  std::string line;
  for (int i = 0; i < count; ++i) line += "w" + std::to_string(i) + " ";
  return line;
}

std::vector<std::string> WordsFrom(int first, int last) {
  std::vector<std::string> words;
  for (int i = first; i <= last; ++i) words.push_back("w" + std::to_string(i));
  return words;
}

// The tail of an overlong word is dropped, not carried into the next slot: 120 letters leave 100
// in the command, and the 101 that follow become one word of 100.
INSTANTIATE_TEST_SUITE_P(
    Table, Parse,
    ::testing::Values(
        ParseCase{"SpacesEverywhere", "  one   two  three  ", true, "ONE", {"TWO", "THREE"}},
        ParseCase{"KeepsCase", "One Two", false, "One", {"Two"}},
        ParseCase{"Empty", "", true, "", {}},
        ParseCase{"OnlySpaces", "   ", false, "", {}},
        ParseCase{"OneWord", "single", true, "SINGLE", {}},
        ParseCase{"UpperCasesOnlyAtoZ", "\x82t\xE9 b", true, "\x82T\xE9", {"B"}},
        ParseCase{"TwentyWordsFit", ManyWords(21), false, "w0", WordsFrom(1, 20)},
        ParseCase{"TwentyFirstWordDropped", ManyWords(23), false, "w0", WordsFrom(1, 20)},
        ParseCase{"LongWordsCutAt100", std::string(120, 'a') + " " + std::string(101, 'b'), false,
                  std::string(100, 'a'), {std::string(100, 'b')}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kit_test

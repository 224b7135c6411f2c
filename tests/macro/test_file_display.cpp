// File display: the file a "@TYPE:" name stands for, the page pauses of
// the macro display and the More prompts of the kit displays, Ctrl-A,
// Ctrl-B, the Ctrl-C test, and displays nested through "@TYPE:".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "door/kit_state.h"
#include "macro/file_display.h"
#include "macro/macro_state.h"
#include "macro_test_support.h"
#include "pc/console.h"

using namespace upleech;

namespace {

using macro_test::Count;
using macro_test::MacroTest;
using macro_test::WriteFile;

const std::string kEsc = "\x1b";
// Events recognises the prompts by these fragments alone, so a test file whose events are checked
// must not contain either of them in its own text.
const std::string kPauseMark = "Space to Resume";
const std::string kMoreMark = "More";

// Two digits keep each name three characters long, the length Events cuts out. From 100 on a name
// would be read as a shorter number, so files stay at 99 lines or fewer.
std::string LineName(int number) {
  return "L" + std::string(number < 10 ? "0" : "") + std::to_string(number);
}

// Lines "L<first>" to "L<last>" (two digits), each ended by CR LF.
std::string LinesFrom(int first, int last) {
  std::string text;
  for (int i = first; i <= last; ++i) text += LineName(i) + "\r\n";
  return text;
}

std::string NumberedLines(int count) { return LinesFrom(1, count); }

// The order of numbered lines and prompts in what the caller received:
// "L01" ... for lines, "P" for a pause prompt, "M" for a More prompt.
std::vector<std::string> Events(const std::string& sent) {
  std::vector<std::string> events;
  for (std::size_t at = 0; at < sent.size(); ++at) {
    if (sent.compare(at, kPauseMark.size(), kPauseMark) == 0) events.push_back("P");
    if (sent.compare(at, kMoreMark.size(), kMoreMark) == 0) events.push_back("M");
    // The length test has to come before the two digit tests, which read at + 1 and at + 2. A name
    // in the last three characters still counts, since at + 2 is then the last index.
    if (sent[at] == 'L' && at + 2 < sent.size() &&
        std::isdigit(static_cast<unsigned char>(sent[at + 1])) &&
        std::isdigit(static_cast<unsigned char>(sent[at + 2]))) {
      events.push_back(sent.substr(at, 3));
    }
  }
  return events;
}

// Lines first..last, with a prompt mark before each line listed in before.
std::vector<std::string> Expected(int last, const std::vector<int>& prompt_before,
                                  const std::string& mark) {
  // Expected(3, {2}, "P") gives L01, P, L02, L03. A prompt number beyond the last line adds
  // nothing, so tests in which a prompt comes last append its mark themselves.
  std::vector<std::string> events;
  for (int i = 1; i <= last; ++i) {
    for (int p : prompt_before) {
      if (p == i) events.push_back(mark);
    }
    events.push_back(LineName(i));
  }
  return events;
}

class Display : public MacroTest {
 protected:
  void SetUp() override {
    MacroTest::SetUp();
    // The dot in the directory name would mislead a search for an extension that looked at the
    // whole path and not just at the file name.
    text_dir = dir / "text.dir";
    SetTextDir(Macro.Config, 0, text_dir);
    Macro.Door.DirSetIndex = 0;
  }
  std::string text_dir;
};

// ---- the file choice ----

struct ChoiceCase {
  std::vector<const char*> files;  // in the text directory
  const char* graphics;
  const char* name;
  DisplayKind kind;
  const char* chosen;  // after the text directory and "\"; "" for none
};

const std::vector<ChoiceCase> kChoiceCases = {
    {{"NEWS.PCB", "NEWS.ANS"}, "ANS", "NEWS", DisplayKind::kMacroFile, "NEWS.PCB"},
    {{"NEWS.ANS", "NEWS.TXT"}, "ANS", "NEWS", DisplayKind::kTextFile, "NEWS.ANS"},
    {{"NEWS.ANS", "NEWS.TXT"}, "ASC", "NEWS", DisplayKind::kNone, ""},
    {{"NEWS.ANS", "NEWS.ASC"}, "ASC", "NEWS", DisplayKind::kTextFile, "NEWS.ASC"},
    {{"NEWS.ANS", "NEWS.ASC"}, "ANS", "NEWS", DisplayKind::kTextFile, "NEWS.ANS"},
    {{"NEWS.ASC", "NEWS.TXT"}, "ANS", "NEWS", DisplayKind::kTextFile, "NEWS.ASC"},
    {{"NEWS.TXT", "NEWS.DOC"}, "ASC", "NEWS", DisplayKind::kTextFile, "NEWS.TXT"},
    {{"news.doc"}, "ASC", "NEWS", DisplayKind::kTextFile, "NEWS.DOC"},
    {{}, "ANS", "NEWS", DisplayKind::kNone, ""},
    {{"NEWS.ANS", "NEWS.PCB"}, "ASC", "NEWS.ANS", DisplayKind::kMacroFile, "NEWS.ANS"},
    {{"NEWS.TXT"}, "ANS", "NEWS.XYZ", DisplayKind::kNone, ""},
    {{"NEWS.PCB"}, "ANS", "news", DisplayKind::kMacroFile, "news.PCB"},
};

TEST_F(Display, FileChoiceOfANamedDisplay) {
  for (const ChoiceCase& c : kChoiceCases) {
    // The directory is emptied for each row, as a file left from the row before could win the
    // choice.
    std::filesystem::remove_all(text_dir);
    std::filesystem::create_directories(text_dir);
    for (const char* file : c.files) WriteFile(text_dir + "/" + file, "x\r\n");
    Macro.Door.Graphics = c.graphics;
    DisplayChoice choice = ChooseNamedFile(c.name);
    EXPECT_EQ(choice.kind, c.kind) << "name " << c.name << " for " << c.graphics;
    std::string chosen = c.kind == DisplayKind::kNone ? "" : text_dir + "\\" + c.chosen;
    EXPECT_EQ(choice.path, chosen) << "name " << c.name << " for " << c.graphics;
  }
}

TEST_F(Display, NameWithABackslashIsThePath) {
  WriteFile(dir / "other/NEWS.ASC", "x\r\n");
  WriteFile(text_dir + "/NEWS.ASC", "x\r\n");
  // The backslash keeps the text directory out of the path, so the NEWS.ASC there is passed over.
  // The extension is still searched for, and "OTHER" finds the directory "other".
  const std::string name = dir.path.string() + "\\OTHER\\NEWS";
  DisplayChoice choice = ChooseNamedFile(name);
  EXPECT_EQ(choice.kind, DisplayKind::kTextFile);
  EXPECT_EQ(choice.path, name + ".ASC");
}

// A "/" does not make the name a path: the text directory goes in front of
// any name without a "\".
TEST_F(Display, NameWithASlashIsLookedForInTheTextDirectory) {
  WriteFile(text_dir + "/SUB/NEWS.ASC", "x\r\n");
  WriteFile(text_dir + "/SUB.D/INFO.PCB", "x\r\n");
  struct Case {
    const char* name;
    DisplayKind kind;
    const char* chosen;
  };
  // Just a dot after the last "/" makes an extension. "SUB.D/INFO" therefore still gets .PCB
  // added, while "SUB/NEWS.ASC" is taken as named and shown by the macro display.
  const Case cases[] = {
      {"SUB/NEWS", DisplayKind::kTextFile, "SUB/NEWS.ASC"},
      {"SUB/NEWS.ASC", DisplayKind::kMacroFile, "SUB/NEWS.ASC"},
      {"SUB.D/INFO", DisplayKind::kMacroFile, "SUB.D/INFO.PCB"},
  };
  for (const Case& c : cases) {
    DisplayChoice choice = ChooseNamedFile(c.name);
    EXPECT_EQ(choice.kind, c.kind) << c.name;
    EXPECT_EQ(choice.path, text_dir + "\\" + c.chosen) << c.name;
  }
  WriteFile(text_dir + "/SUB/MENU.PCB", "in the sub-directory\r\n");
  ShowNamedFile("SUB/MENU");
  EXPECT_EQ(Sent(), "\r\nin the sub-directory");
}

TEST_F(Display, DirectorySetBeyondTheTableHasNoTextDirectory) {
  SetTextDir(Macro.Config, 4, text_dir);
  // Sets 0 to 4 have an entry; from 5 up to 255 the index lies outside the table and no directory
  // comes back.
  EXPECT_EQ(TextDirOfSet(4), text_dir);
  EXPECT_EQ(TextDirOfSet(5), "");
  EXPECT_EQ(TextDirOfSet(255), "");
}

// ---- the macro display ----

TEST_F(Display, MacroFileBeginsEveryLineOnANewLine) {
  WriteFile(text_dir + "/TWO.PCB", "a@X0F\r\n\r\nb");
  ShowNamedFile("TWO");
  // The line end goes out before each line and not after it: three lines give three CR LF pairs,
  // the second for the empty line, and nothing follows the "b". "@X0F" turns into the colour
  // sequence.
  EXPECT_EQ(Sent(), "\r\na" + kEsc + "[0;1;37;40m\r\n\r\nb");
}

TEST_F(Display, EmptyMacroFileWritesNothing) {
  WriteFile(text_dir + "/EMPTY.PCB", "");
  ShowNamedFile("EMPTY");
  EXPECT_EQ(Sent(), "");
}

TEST_F(Display, MacroFileExpandsMacrosAndStopsAtCtrlZ) {
  Macro.Door.UserName = "JOHN";
  WriteFile(text_dir + "/HI.PCB", "Hi @name@!\r\n\x1ahidden\r\n");
  ShowNamedFile("HI");
  // Ctrl-Z ends the file before its line is begun, so not even a CR LF is sent for it. The macro
  // name is matched in lower case too.
  EXPECT_EQ(Sent(), "\r\nHi JOHN!");
}

TEST_F(Display, MacroFileKeepsTheFirst255Characters) {
  WriteFile(text_dir + "/LONG.PCB", std::string(300, 'x') + "\r\nnext\r\n");
  ShowNamedFile("LONG");
  // The other 45 characters of the first line are dropped, not carried into a line of their own,
  // and reading goes on with the next line.
  EXPECT_EQ(Sent(), "\r\n" + std::string(255, 'x') + "\r\nnext");
}

TEST_F(Display, AnsiFileNamedWithItsExtensionGoesThroughTheWriter) {
  Macro.Door.UserName = "JOHN";
  WriteFile(text_dir + "/ART.ANS", kEsc + "[1;31m@NAME@\r\n");
  ShowNamedFile("ART.ANS");
  // Naming the extension selects the macro display, so "@NAME@" is expanded here. Asked for as
  // plain "ART", such a file is sent unchanged.
  EXPECT_EQ(Sent(), "\r\n" + kEsc + "[1;31mJOHN");
  EXPECT_EQ(ScreenRow(2).substr(0, 1), kEsc);  // shown locally as a character
}

TEST_F(Display, MacroFilePausesBeforeLines22And43) {
  WriteFile(text_dir + "/PAGES.PCB", NumberedLines(50));
  AnswerPrompts({" ", " "});
  EXPECT_EQ(Run([] { ShowNamedFile("PAGES"); }), 0);
  EXPECT_EQ(Events(Sent()), Expected(50, {22, 43}, "P"));
}

TEST_F(Display, PagePauseIsErasedFromTheLocalScreen) {
  Macro.Door.PageLength = 4;  // one line a page: a pause before every line after the first
  WriteFile(text_dir + "/PAGES.PCB", NumberedLines(3));
  AnswerPrompts({" ", " "});
  EXPECT_EQ(Run([] { ShowNamedFile("PAGES"); }), 0);
  EXPECT_EQ(Events(Sent()), Expected(3, {2, 3}, "P"));
  // The leading CR LF puts L01 on row 2. The next lines follow without a gap, and the blank after
  // each name shows that no rest of the prompt is left on the row.
  EXPECT_EQ(ScreenRow(2).substr(0, 4), "L01 ");
  EXPECT_EQ(ScreenRow(3).substr(0, 4), "L02 ");
  EXPECT_EQ(ScreenRow(4).substr(0, 4), "L03 ");
}

TEST_F(Display, ExtendedLocalKeyIsDroppedWhole) {
  WriteFile(text_dir + "/PAGES.ASC", NumberedLines(12));
  // An extended key arrives as a 0 followed by its scan code. Both must be taken together, or the
  // second would stay behind and look like a typed character.
  PushKey(0, 0x3B);
  EXPECT_EQ(Run([] { ShowNamedFile("PAGES"); }), 0);
  EXPECT_EQ(Sent(), NumberedLines(12));
  EXPECT_FALSE(KeyPressed());
}

TEST_F(Display, PauseOffRunsThroughButCtrlAStillPauses) {
  WriteFile(text_dir + "/PAGES.PCB", NumberedLines(30) + "x\x01y\r\n");
  CallerTypes(" ");
  Macro.PauseEnabled = false;
  EXPECT_EQ(Run([] { ShowNamedFile("PAGES"); }), 0);
  std::vector<std::string> expected = Expected(30, {}, "P");
  expected.push_back("P");
  EXPECT_EQ(Events(Sent()), expected);
  EXPECT_EQ(Macro.PageCount, 1);
}

TEST_F(Display, NoCountMeansNoPagePause) {
  WriteFile(text_dir + "/PAGES.PCB", NumberedLines(50));
  EXPECT_EQ(Run([&] { ShowMacroFile(text_dir + "\\PAGES.PCB", true); }), 0);
  EXPECT_EQ(Events(Sent()), Expected(50, {}, "P"));
}

TEST_F(Display, ShortPagesMeanNoPagePause) {
  for (int page_length : {0, 1, 2}) {
    // SetUp and TearDown are called by hand to give each round a fresh state, on top of the calls
    // the test framework makes itself. Both therefore have to stand being run again.
    SetUp();
    WriteFile(text_dir + "/PAGES.PCB", NumberedLines(99));
    Macro.Door.PageLength = static_cast<uint8_t>(page_length);
    EXPECT_EQ(Run([] { ShowNamedFile("PAGES"); }), 0) << "page length " << page_length;
    EXPECT_EQ(Count(Sent(), kPauseMark), 0) << "page length " << page_length;
    TearDown();
  }
}

TEST_F(Display, FileThatShowsItselfEndsCleanly) {
  WriteFile(text_dir + "/SELF.PCB", "x@TYPE:SELF@y\r\n");
  EXPECT_EQ(Run([] { TypeNamedFile("SELF"); }), 0);
  std::string expected;
  // Ten displays can be open at once and the next one is refused without a message. Each open
  // display has sent its "x" by then, and the ten "y" follow as they return one after the other.
  for (int i = 0; i < 10; ++i) expected += "\r\nx";
  expected += std::string(10, 'y');
  EXPECT_EQ(Sent(), expected);
  EXPECT_EQ(Macro.DisplayDepth, 0);
}

TEST_F(Display, FileThatShowsItselfSeveralTimesEndsAfterTheNestedDisplayLimit) {
  // Three displays of itself a level would make (3^10 - 1) / 2 = 29524:
  // the outermost, its own three, then the counted ones deeper down.
  WriteFile(text_dir + "/SELF.PCB", "x@TYPE:SELF@@TYPE:SELF@@TYPE:SELF@\r\n");
  WriteFile(text_dir + "/ONE.PCB", "one\r\n");
  EXPECT_EQ(Run([] { TypeNamedFile("SELF"); }), 0);
  EXPECT_EQ(Count(Sent(), "x"), 1 + 3 + kNestedDisplayLimit);
  EXPECT_EQ(Macro.DisplayDepth, 0);
  // The next outermost display has the whole limit again.
  EXPECT_EQ(Run([] { TypeNamedFile("ONE"); }), 0);
  EXPECT_EQ(Count(Sent(), "one"), 1);
}

// A menu of sections, each listing its items: every item is shown, also
// when the items outnumber the displays a single self-showing file may
// begin below its own list before.
TEST_F(Display, AMenuTreeShowsEveryItem) {
  struct TreeCase {
    int sections;
    int items;
  };
  WriteFile(text_dir + "/ITEM.PCB", "item\r\n");
  Macro.PauseEnabled = false;  // no page pauses to answer
  // The products are 300 and 5000 items. The items are begun by the sections, two levels below the
  // menu, where displays do count towards the limit.
  for (const TreeCase& c : {TreeCase{3, 100}, TreeCase{10, 500}}) {
    std::string menu, section;
    for (int i = 0; i < c.sections; ++i) menu += "@TYPE:SECTION@\r\n";
    for (int i = 0; i < c.items; ++i) section += "@TYPE:ITEM@\r\n";
    WriteFile(text_dir + "/MENU.PCB", menu);
    WriteFile(text_dir + "/SECTION.PCB", section);
    // Sent holds the output of all cases so far, so the length before the run marks where this
    // case begins.
    auto before = static_cast<std::size_t>(macro_test::SentSoFar());
    EXPECT_EQ(Run([] { TypeNamedFile("MENU"); }), 0);
    EXPECT_EQ(Count(Sent().substr(before), "item"), c.sections * c.items)
        << c.sections << " x " << c.items;
  }
}

// Big files that show themselves: the bytes their displays open bound them
// before their number does.
TEST_F(Display, BigFilesThatShowThemselvesEndAfterTheByteBound) {
  constexpr std::size_t kFileBytes = 1 << 20;
  std::string self = "x@TYPE:SELF@@TYPE:SELF@@TYPE:SELF@\r\n";
  // The filler takes up the rest less 2 for the CR LF, so the file is exactly kFileBytes long and
  // the division below gives the exact number of displays. The filler has no "x", which leaves one
  // "x" for each display.
  self += std::string(kFileBytes - self.size() - 2, '.') + "\r\n";  // a line cut at 255 when read
  WriteFile(text_dir + "/SELF.PCB", self);
  Macro.PauseEnabled = false;
  EXPECT_EQ(Run([] { TypeNamedFile("SELF"); }), 0);
  const auto counted = static_cast<int>(kNestedDisplayBytesLimit / kFileBytes);
  // The outermost display and its own three are free, as with the small file. Each one below them
  // uses up kFileBytes of the byte limit.
  EXPECT_EQ(Count(Sent(), "x"), 1 + 3 + counted);
  EXPECT_EQ(Macro.DisplayDepth, 0);
}

// A menu's list of displays is not limited, however long, whether its
// files exist or not; nor is a list shown from inside a nested display.
struct FlatListCase {
  const char* why;
  const char* outer_name;
  int listed;
  int missing;
};

TEST_F(Display, AFlatListOfDisplaysShowsEveryOne) {
  const FlatListCase cases[] = {
      {"a menu of 105", "MENU", 105, 0},
      {"a menu of 1500", "MENU", 1500, 0},
      {"after 1500 missing ones", "MENU", 3, 1500},
      {"a menu of 105 shown from another display", "OUTER", 105, 0},
  };
  WriteFile(text_dir + "/ONE.PCB", "one\r\n");
  WriteFile(text_dir + "/OUTER.PCB", "outer\r\n@TYPE:MENU@\r\n");
  Macro.PauseEnabled = false;  // no page pauses to answer
  for (const FlatListCase& c : cases) {
    std::string menu;
    // The missing names come first in the menu, so that they would use up a limit, if they
    // counted, before the real files are reached.
    for (int i = 0; i < c.missing; ++i) menu += "@TYPE:NOSUCH@\r\n";
    for (int i = 0; i < c.listed; ++i) menu += "@TYPE:ONE@\r\n";
    WriteFile(text_dir + "/MENU.PCB", menu);
    auto before = static_cast<std::size_t>(macro_test::SentSoFar());
    EXPECT_EQ(Run([&] { TypeNamedFile(c.outer_name); }), 0) << c.why;
    EXPECT_EQ(Count(Sent().substr(before), "one"), c.listed) << c.why;
    EXPECT_EQ(Macro.DisplayDepth, 0) << c.why;
  }
}

TEST_F(Display, NestedDisplayThenTheRestOfTheLine) {
  WriteFile(text_dir + "/OUTER.PCB", "a@TYPE:INNER@ more text\r\nb\r\n");
  WriteFile(text_dir + "/INNER.PCB", "in\r\n");
  ShowNamedFile("OUTER");
  // A macro display doesn't end its last line. The rest of the outer line therefore goes on
  // directly after "in", and only the next line brings a CR LF.
  EXPECT_EQ(Sent(), "\r\na\r\nin more text\r\nb");
}

// ---- the kit displays ----

TEST_F(Display, AnsiFileReachesAnAnsiCallerUnchanged) {
  const std::string art = kEsc + "[2J" + kEsc + "[1;33mHELLO @X0F @NAME@" + kEsc + "[0m";
  WriteFile(text_dir + "/ART.ANS", art + "\r\nline2\r\n");
  ShowNamedFile("ART");
  // The text display expands neither "@X0F" nor "@NAME@", and it ends each line with CR LF where
  // the macro display begins each with one.
  EXPECT_EQ(Sent(), art + "\r\nline2\r\n");
}

// ANSI art moves down a row in the same column with a bare LF: the caller
// gets it as it stands, no CR is put in, and only CR ends a line.
TEST_F(Display, BareLfIsContentOfATextFileLine) {
  const std::string art = kEsc + "[1;10H*\n" + kEsc + "[1D*\n" + kEsc + "[1D*";
  WriteFile(text_dir + "/ART.ANS", art + "\r\nnext\r\n");
  Macro.Door.Graphics = "ANS";
  ShowNamedFile("ART");
  EXPECT_EQ(Sent(), art + "\r\nnext\r\n");
  // Only the two lines ended by CR LF are counted; the two bare LFs inside the first add nothing.
  EXPECT_EQ(Kit.LineCounter, 2);
}

TEST_F(Display, BareLfsDoNotCountTowardsTheMorePrompt) {
  std::string text;
  for (int i = 1; i <= 40; ++i) text += LineName(i) + "\n";
  WriteFile(text_dir + "/TALL.ASC", text + "\r\n");
  EXPECT_EQ(Run([] { ShowNamedFile("TALL"); }), 0);
  // All 40 names belong to one line that ends at the CR LF, so no prompt appears although they
  // cover more rows than a page.
  EXPECT_EQ(Events(Sent()), Expected(40, {}, "M"));
  EXPECT_EQ(Kit.LineCounter, 1);
}

TEST_F(Display, BareLfIsContentOfAMacroFileLine) {
  WriteFile(text_dir + "/MENU.PCB", "a\nb\r\nc\r\n");
  ShowNamedFile("MENU");
  EXPECT_EQ(Sent(), "\r\na\nb\r\nc");
}

TEST_F(Display, EmptyTextFileWritesOneLineEnd) {
  WriteFile(text_dir + "/EMPTY.ASC", "");
  ShowNamedFile("EMPTY");
  // An empty file counts as one empty line here, while the macro display sends nothing for it.
  EXPECT_EQ(Sent(), "\r\n");
}

TEST_F(Display, TextFileShowsLongLinesWhole) {
  WriteFile(text_dir + "/LONG.ASC", std::string(300, 'x') + "\r\n");
  ShowNamedFile("LONG");
  EXPECT_EQ(Sent(), std::string(300, 'x') + "\r\n");
}

TEST_F(Display, TextFilePromptsAfterLines23And46) {
  WriteFile(text_dir + "/PAGES.ASC", NumberedLines(50));
  AnswerPrompts({"\r", "\r"});
  EXPECT_EQ(Run([] { ShowNamedFile("PAGES"); }), 0);
  EXPECT_EQ(Events(Sent()), Expected(50, {24, 47}, "M"));
}

TEST_F(Display, CtrlBMeansNoMorePrompt) {
  WriteFile(text_dir + "/PAGES.ASC", NumberedLines(4) + "L05\x02\r\n" + LinesFrom(6, 50));
  EXPECT_EQ(Run([] { ShowNamedFile("PAGES"); }), 0);
  EXPECT_EQ(Events(Sent()), Expected(50, {}, "M"));
  EXPECT_EQ(Sent().find('\x02'), std::string::npos);
}

TEST_F(Display, CtrlCTypedAtLine4StopsAfterLine10WithBreak) {
  WriteFile(text_dir + "/PAGES.ASC", NumberedLines(50));
  // The key is already waiting when the display begins, yet ten lines go out before it takes
  // effect. "**Break" is sent just for a stop by Ctrl-C, not for an "N" at the More prompt.
  CallerTypes("\x03");
  EXPECT_EQ(Run([] { ShowNamedFile("PAGES"); }), 0);
  EXPECT_EQ(Sent(), NumberedLines(10) + "**Break\r\n");
  EXPECT_TRUE(Kit.StopDisplay);
}

TEST_F(Display, LocalCtrlCStopsToo) {
  WriteFile(text_dir + "/PAGES.ASC", NumberedLines(50));
  PushKey(3);
  EXPECT_EQ(Run([] { ShowNamedFile("PAGES"); }), 0);
  EXPECT_EQ(Sent(), NumberedLines(10) + "**Break\r\n");
}

TEST_F(Display, OtherKeysAreDroppedByTheCtrlCTest) {
  WriteFile(text_dir + "/PAGES.ASC", NumberedLines(12));
  CallerTypes("ab");
  EXPECT_EQ(Run([] { ShowNamedFile("PAGES"); }), 0);
  EXPECT_EQ(Sent(), NumberedLines(12));
  // Keys other than Ctrl-C are used up by the test, so they can't answer a later prompt by
  // accident.
  EXPECT_TRUE(macro_test::Line.keys.empty());
}

struct MoreCase {
  const char* answer;
  int last_line;  // the last line shown
  bool stopped;
};

// Only an answer that is "N" as a whole stops, in either case and with blanks around it ignored.
// "NS" and any other text shown here go on like a plain Enter.
const std::vector<MoreCase> kMoreCases = {
    {"\r", 30, false}, {"Y\r", 30, false}, {"y\r", 30, false},  {"N\r", 23, true},
    {"n\r", 23, true}, {" n\r", 23, true}, {"NS\r", 30, false}, {"x\r", 30, false},
};

TEST_F(Display, MoreAnswers) {
  for (const MoreCase& c : kMoreCases) {
    SetUp();
    WriteFile(text_dir + "/PAGES.ASC", NumberedLines(30));
    AnswerPrompts({c.answer});
    EXPECT_EQ(Run([] { ShowNamedFile("PAGES"); }), 0) << "answer " << c.answer;
    std::vector<std::string> expected = Expected(c.last_line, {24}, "M");
    if (c.stopped) expected.push_back("M");
    EXPECT_EQ(Events(Sent()), expected) << "answer " << c.answer;
    EXPECT_EQ(Kit.StopDisplay, c.stopped) << "answer " << c.answer;
    EXPECT_EQ(Count(Sent(), "**Break"), 0) << "answer " << c.answer;
    TearDown();
  }
}

TEST_F(Display, CtrlAInATextFilePauses) {
  // The literal is split because a hex escape takes in all hex digits that follow: joined up, the
  // "c" and "d" would become part of the character code.
  WriteFile(text_dir + "/P.ASC",
            "ab\x01"
            "cd\r\n");
  CallerTypes(" ");
  EXPECT_EQ(Run([] { ShowNamedFile("P"); }), 0);
  std::string sent = Sent();
  EXPECT_EQ(sent.substr(0, 2), "ab");
  EXPECT_EQ(Count(sent, kPauseMark), 1);
  EXPECT_EQ(sent.substr(sent.size() - 4), "cd\r\n");
}

TEST_F(Display, PcbBesideATextFileIsShownInstead) {
  WriteFile(text_dir + "/MENU.ANS", "ansi\r\n");
  WriteFile(text_dir + "/MENU.PCB", "@X0Fpcb @NAME@\r\n");
  Macro.Door.UserName = "JOHN";
  ShowTextFile(text_dir + "\\MENU.ANS", false);
  // The .PCB file replaces the .ANS file that was asked for, but the kit display shows it: colour
  // codes are translated, in another form than the macro writer's, and "@NAME@" stays as text.
  EXPECT_EQ(Sent(), kEsc + "[0m" + kEsc + "[0;1mpcb @NAME@\r\n");
}

TEST_F(Display, EmptyPcbFileWritesOneLineEnd) {
  WriteFile(text_dir + "/EMPTY.PCB", "");
  ShowPcbFile(text_dir + "\\EMPTY.PCB", false);
  EXPECT_EQ(Sent(), "\r\n");
}

TEST_F(Display, PcbFilePromptsAfterAFullPage) {
  WriteFile(text_dir + "/PAGES.PCB", NumberedLines(30));
  AnswerPrompts({"N\r"});
  EXPECT_EQ(Run([&] { ShowPcbFile(text_dir + "\\PAGES.PCB", false); }), 0);
  std::vector<std::string> expected = Expected(23, {}, "M");
  expected.push_back("M");
  // The prompt comes after 23 lines as in a text file, and "N" leaves it as the last event.
  EXPECT_EQ(Events(Sent()), expected);
}

TEST_F(Display, PageLengthZeroMeansNoMorePrompt) {
  // The kit displays go by the page length in Kit.Door, while the pauses of the macro display go
  // by the one in Macro.Door.
  Kit.Door.PageLength = 0;
  WriteFile(text_dir + "/PAGES.ASC", NumberedLines(30));
  WriteFile(text_dir + "/OTHER.PCB", NumberedLines(30));
  EXPECT_EQ(Run([&] {
              ShowTextFile(text_dir + "\\PAGES.ASC", false);
              ShowPcbFile(text_dir + "\\OTHER.PCB", false);
            }),
            0);
  EXPECT_EQ(Count(Sent(), kMoreMark), 0);
  EXPECT_EQ(Count(Sent(), "L30"), 2);
}

TEST_F(Display, NoPauseMeansNoMorePrompt) {
  WriteFile(text_dir + "/PAGES.ASC", NumberedLines(50));
  EXPECT_EQ(Run([&] { ShowTextFile(text_dir + "\\PAGES.ASC", true); }), 0);
  EXPECT_EQ(Events(Sent()), Expected(50, {}, "M"));
}

TEST_F(Display, ReadOnlyDisplayFileIsShown) {
  WriteFile(text_dir + "/RO.ASC", "read only\r\n");
  // The display has to open the file for reading only, as asking for write access would fail for
  // an ordinary user.
  chmod((text_dir + "/RO.ASC").c_str(), 0444);
  EXPECT_EQ(Run([] { ShowNamedFile("RO"); }), 0);
  EXPECT_EQ(Sent(), "read only\r\n");
}

TEST_F(Display, MissingFilesShowNothing) {
  // The four calls cover a bare name, both kit displays called directly and a name with an
  // extension. A missing file must not even send the line end that an empty one gets.
  ShowNamedFile("NOTHERE");
  ShowTextFile(text_dir + "\\NOTHERE.ASC", false);
  ShowPcbFile(text_dir + "\\NOTHERE.PCB", false);
  ShowNamedFile("NOTHERE.TXT");
  EXPECT_EQ(Sent(), "");
}

}  // namespace

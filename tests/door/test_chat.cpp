// Sysop chat: a scripted conversation through the real GetKey, with the
// caller on a port whose operations are this test's own (so every byte the
// caller receives is seen exactly, BS as the wire's BS space BS), and the
// sysop on the local keyboard.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "door/chat.h"
#include "door/kit_state.h"
#include "door/status_bar.h"
#include "pc/console.h"
#include "pc/tick_clock.h"
#include "pc/video_memory.h"
#include "serial/port.h"
#include "support/fresh_program.h"

using namespace upleech;

namespace {

constexpr uint32_t kStartTick = 200000;
constexpr uint8_t kScanF1 = 0x3B;

// One key of the script: from the caller's line or the sysop's keyboard.
struct ChatEvent {
  bool from_local;
  uint8_t ascii;
  uint8_t scan;
};

std::vector<ChatEvent> Caller(const std::string& keys) {
  std::vector<ChatEvent> events;
  for (char key : keys) events.push_back({false, static_cast<uint8_t>(key), 0});
  return events;
}

std::vector<ChatEvent> Sysop(const std::string& keys) {
  std::vector<ChatEvent> events;
  for (char key : keys) events.push_back({true, static_cast<uint8_t>(key), 0});
  return events;
}

std::vector<ChatEvent> SysopExtended(uint8_t scan) { return {{true, 0, scan}}; }

std::vector<ChatEvent> operator+(std::vector<ChatEvent> a, const std::vector<ChatEvent>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The caller's end of the line. GetKey looks at the port's input once per
// call before it reads the local keyboard, so each look hands out the next
// scripted key: a caller key as waiting input, a sysop key by pressing it.
struct FakeLine {
  std::deque<ChatEvent> script;
  bool caller_byte_waiting = false;
  uint8_t caller_byte = 0;
  std::string wire;  // every byte queued for the caller
  bool ran_dry = false;
};

FakeLine Line;
PortRecord FakePort;

bool FakeInputWaiting(PortRecord*) {
  if (Line.caller_byte_waiting) return true;
  if (Line.script.empty()) {
    // The script is over but the chat goes on: stop it rather than hang.
    Line.ran_dry = true;
    Kit.ChatActive = false;
    return false;
  }
  const ChatEvent next = Line.script.front();
  Line.script.pop_front();
  if (next.from_local) {
    PushKey(next.ascii, next.scan);
    return false;
  }
  Line.caller_byte = next.ascii;
  Line.caller_byte_waiting = true;
  return true;
}

bool FakeGetChar(PortRecord*, uint8_t& byte) {
  if (!Line.caller_byte_waiting) return false;
  byte = Line.caller_byte;
  Line.caller_byte_waiting = false;
  return true;
}

void FakePutChar(PortRecord*, uint8_t byte) { Line.wire += static_cast<char>(byte); }

void FakeBufferCounts(PortRecord*, uint16_t& in_free, uint16_t& out_free, uint16_t& in_used,
                      uint16_t& out_used) {
  in_free = out_free = 1000;
  in_used = out_used = 0;
}

bool FakeOutputRoom(PortRecord*) { return true; }
uint8_t FakeModemStatus(PortRecord*) { return 0xB0; }  // DCD, DSR, CTS

const std::string kOpening = "\r\n\nThis is Sysop, How can I help you?\r\n";
const std::string kSysopColour = "\x1b[0m\x1b[32m";  // the first "@X02": background, then green
const std::string kSysopAgain = "\x1b[32m";
const std::string kCallerColour = "\x1b[35m";
const std::string kExitEnd = "\r\n\n\x1b[37mEnding Chat.\r\n";
const std::string kPlainExitEnd = "\r\n\nEnding Chat.\r\n";
const std::string kKeyEnd = "\r\n\nEnding Chat.\r\n";
const std::string kWireErase = "\b \b \b \b";  // one BS, space, BS with each BS sent as BS space BS

std::string Times(const std::string& text, std::size_t count) {
  std::string result;
  for (std::size_t i = 0; i < count; ++i) result += text;
  return result;
}

class Chat : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshProgram();
    ResetSerialLayer();
    Line = FakeLine{};
    UseTestClock(kStartTick);
    FakePort = PortRecord{};
    FakePort.ModemStatus = 0xB0;
    PortOps.InputWaiting = FakeInputWaiting;
    PortOps.GetChar = FakeGetChar;
    PortOps.PutChar = FakePutChar;
    PortOps.BufferCounts = FakeBufferCounts;
    PortOps.OutputRoom = FakeOutputRoom;
    PortOps.GetModemStatus = FakeModemStatus;
    Kit.CallerPort = &FakePort;
    Kit.Door.LocalMode = false;
    Kit.Door.UserName = "JOHN DOE";
    Kit.Door.TimeLeft = 3600;
    Kit.Emulation = "ANS";
    Kit.ScreenRows = 25;
    Kit.CursorX = 1;
    Kit.CursorY = 1;
    Kit.DoorStartTick = Kit.LastKeyTick = Kit.StatusRefreshTick = kStartTick;
    Kit.KeyFromLocal = true;  // F1 came from the sysop's keyboard
    Kit.Config.BarForeground = 14;
    Kit.Config.BarBackground = 1;
    Kit.Config.BarPagedColour = 12;
  }

  void TearDown() override { ResetKit(); }

  // F1 has just flipped ChatActive on; the script is the rest of the chat.
  std::string RunChat(const std::vector<ChatEvent>& script) {
    Line.script.assign(script.begin(), script.end());
    Kit.ChatActive = true;
    SysopChat();
    EXPECT_FALSE(Line.ran_dry) << "the chat outlived its script";
    return Line.wire;
  }

  std::string ScreenRowText(int row) {
    std::string text;
    for (int column = 1; column <= 80; ++column)
      text += static_cast<char>(*ScreenCell(column, row));
    return text;
  }
};

TEST_F(Chat, WithoutChatActiveOnlyTheEndMessage) {
  Kit.ChatActive = false;
  SysopChat();
  EXPECT_EQ(Line.wire, kKeyEnd);
  EXPECT_FALSE(Kit.Door.ChatHeld);
}

TEST_F(Chat, OpensInTheSysopColourAndMarksTheRecord) {
  Kit.Door.ChatRequested = true;
  const std::string wire = RunChat(Sysop("exit\r"));
  EXPECT_EQ(wire, kOpening + kSysopColour + "exit\r\n" + kExitEnd);
  EXPECT_TRUE(Kit.Door.ChatHeld);
  EXPECT_FALSE(Kit.Door.ChatRequested);
  EXPECT_FALSE(Kit.ChatActive);
}

TEST_F(Chat, EachSideInItsColourOnlyWhenTheSideChanges) {
  const std::string wire =
      RunChat(Sysop("hi") + Caller("yo") + Sysop("!") + Sysop("?\r") + Caller("exit\r"));
  EXPECT_EQ(wire, kOpening + kSysopColour + "hi" + kCallerColour + "yo" + kSysopAgain + "!?\r\n" +
                      kCallerColour + "exit\r\n" + kExitEnd);
  // The sysop's screen shows the same colours: green, then magenta.
  const std::vector<std::pair<int, uint8_t>> cells = {
      {1, 0x02}, {2, 0x02}, {3, 0x05}, {4, 0x05}, {5, 0x02}};
  for (auto [column, attribute] : cells)
    EXPECT_EQ(*(ScreenCell(column, 3) + 1), attribute) << column;
  EXPECT_EQ(ScreenRowText(3).substr(0, 6), "hiyo!?");
}

TEST_F(Chat, CallerFirstKeyGetsTheCallerColour) {
  const std::string wire = RunChat(Caller("a\r") + Caller("EXIT\r"));
  EXPECT_EQ(wire, kOpening + kSysopColour + kCallerColour + "a\r\nEXIT\r\n" + kExitEnd);
}

TEST_F(Chat, PlainTextCallerGetsNoColourSequences) {
  Kit.Emulation = "ASC";
  const std::string wire = RunChat(Sysop("hi") + Caller("yo\r") + Caller("exit\r"));
  EXPECT_EQ(wire, kOpening + "hi" + "yo\r\n" + "exit\r\n" + kPlainExitEnd);
}

TEST_F(Chat, ExitIsTheWholeLineUpperCased) {
  struct Case {
    std::string line;
    bool ends;
  };
  const std::vector<Case> cases = {
      {"exit", true},   {"EXIT", true},   {"eXiT", true}, {" exit", false},
      {"exit ", false}, {"exits", false}, {"", false},    {"ex it", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.line + "\"");
    SetUp();
    // A line that does not end the chat is followed by one that does.
    const std::string wire = RunChat(Caller(c.line + "\r") + Sysop("exit\r"));
    const std::string first = kCallerColour + c.line + "\r\n";
    if (c.ends) {
      EXPECT_EQ(wire, kOpening + kSysopColour + first + kExitEnd);
      EXPECT_EQ(Line.script.size(), 5u);  // the sysop's line was never read
    } else {
      EXPECT_EQ(wire, kOpening + kSysopColour + first + kSysopAgain + "exit\r\n" + kExitEnd);
    }
  }
}

TEST_F(Chat, TabMovesToTheNextMultipleOfEight) {
  struct Case {
    std::size_t typed;
    std::size_t spaces;
  };
  const std::vector<Case> cases = {{0, 8},  {5, 3},  {8, 8},  {15, 1},
                                   {71, 1}, {72, 8}, {78, 2}, {79, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    SetUp();
    const std::string typed(c.typed, 'a');
    const std::string wire = RunChat(Sysop(typed + "\t\r") + Sysop("exit\r"));
    EXPECT_EQ(wire, kOpening + kSysopColour + typed + std::string(c.spaces, ' ') + "\r\n" +
                        "exit\r\n" + kExitEnd);
  }
}

TEST_F(Chat, TabSpacesBelongToTheLine) {
  // "exit" after a TAB is not "exit" alone.
  const std::string wire = RunChat(Sysop("\texit\r") + Sysop("exit\r"));
  EXPECT_EQ(wire,
            kOpening + kSysopColour + std::string(8, ' ') + "exit\r\n" + "exit\r\n" + kExitEnd);
}

TEST_F(Chat, WordAtThe80thCharacterMovesToTheNextLine) {
  const std::string start = std::string(74, 'a') + " hell";  // 79 characters on screen
  const std::string wire = RunChat(Sysop(start + "o there\r") + Sysop("exit\r"));
  EXPECT_EQ(wire, kOpening + kSysopColour + start + Times(kWireErase, 5) + "\r\nhello" +
                      " there\r\n" + "exit\r\n" + kExitEnd);
  // The sysop's screen: the opening stands on rows 1 and 2 (a LF moves
  // nothing locally), then the a's alone on row 3 and the word on row 4.
  EXPECT_EQ(ScreenRowText(3), std::string(74, 'a') + std::string(6, ' '));
  EXPECT_EQ(ScreenRowText(4), "hello there" + std::string(69, ' '));
}

TEST_F(Chat, CallerWordWrapsToo) {
  const std::string start = std::string(77, 'b') + " x";  // 79 characters
  const std::string wire = RunChat(Caller(start + "y\r") + Caller("exit\r"));
  EXPECT_EQ(wire, kOpening + kSysopColour + kCallerColour + start + Times(kWireErase, 2) +
                      "\r\nxy\r\n" + "exit\r\n" + kExitEnd);
}

TEST_F(Chat, EightyCharactersWithoutSpaceRestartTheCount) {
  const std::string eighty(80, 'a');
  // After the 80 a's the line is empty again, so the next wrap comes 80
  // characters later: at the ninth c, with the space as the 71st character.
  const std::string next = std::string(70, 'b') + " " + std::string(10, 'c');
  const std::string wire = RunChat(Sysop(eighty + next + "\r") + Sysop("exit\r"));
  EXPECT_EQ(wire, kOpening + kSysopColour + eighty + std::string(70, 'b') + " " +
                      std::string(8, 'c') + Times(kWireErase, 9) + "\r\n" + std::string(9, 'c') +
                      "c\r\n" + "exit\r\n" + kExitEnd);
}

TEST_F(Chat, LineEndingInSpaceAt80RestartsWithoutWrap) {
  const std::string line = std::string(79, 'a') + " ";
  const std::string wire = RunChat(Sysop(line + "exit\r"));
  // The line was emptied at the space, so "exit" stands alone and ends the chat.
  EXPECT_EQ(wire, kOpening + kSysopColour + line + "exit\r\n" + kExitEnd);
}

TEST_F(Chat, BackspaceErasesEvenOnAnEmptyLine) {
  const std::string wire = RunChat(Sysop("\b") + Sysop("exix\bt\r"));
  // The BS dropped the x from the line, so the line is "exit".
  EXPECT_EQ(wire, kOpening + kSysopColour + kWireErase + "exix" + kWireErase + "t\r\n" + kExitEnd);
}

TEST_F(Chat, CtrlXErasesTheLine) {
  const std::string wire = RunChat(Sysop("hello\x18") + Sysop("\x18") + Sysop("exit\r"));
  // Five erased for "hello"; an empty line erases nothing.
  EXPECT_EQ(wire, kOpening + kSysopColour + "hello" + Times(kWireErase, 5) + "exit\r\n" + kExitEnd);
}

TEST_F(Chat, OtherControlKeysDoNothing) {
  const std::string quiet =
      RunChat(Caller(std::string("e\x01x\x02i\x7ft", 7)) + Caller("\r") + Sysop("exit\r"));
  EXPECT_EQ(quiet, kOpening + kSysopColour + kCallerColour + "exi\x7ft\r\n" + kSysopAgain +
                       "exit\r\n" + kExitEnd);
}

TEST_F(Chat, CallerEscapeAndArrowsDoNothing) {
  const std::string wire = RunChat(Caller("ex\x1b[Ait\r"));
  EXPECT_EQ(wire, kOpening + kSysopColour + kCallerColour + "exit\r\n" + kExitEnd);
}

TEST_F(Chat, SysopF1EndsTheChat) {
  const std::string wire = RunChat(Sysop("bye") + SysopExtended(kScanF1));
  EXPECT_EQ(wire, kOpening + kSysopColour + "bye" + kKeyEnd);
  EXPECT_FALSE(Kit.ChatActive);
}

TEST_F(Chat, SysopEscEndsTheChat) {
  const std::string wire = RunChat(Caller("hm") + Sysop("\x1b"));
  // GetKey shows the end message before the chat loop sees the sysop's key.
  EXPECT_EQ(wire, kOpening + kSysopColour + kCallerColour + "hm" + kKeyEnd + kSysopAgain);
  EXPECT_FALSE(Kit.ChatActive);
}

TEST_F(Chat, InactivityNeverStrikesDuringAChat) {
  Kit.LastKeyTick = kStartTick - 301 * 19;  // over 300 seconds without a key
  RunChat(Sysop("exit\r"));
  EXPECT_EQ(Kit.LastKeyTick, kStartTick);
}

TEST_F(Chat, StatusBarRedrawnWithoutBlinkWhenTheChatOpens) {
  Kit.Door.StatusBarOn = true;
  Kit.Door.ChatRequested = true;
  SetWindow(1, 3, 80, 25);
  DrawStatusBar(4);
  DrawStatusBar(1);
  ASSERT_EQ(*(ScreenCell(1, 1) + 1), 0x9C);
  RunChat(Sysop("exit\r"));
  for (int column = 1; column <= 28; ++column) EXPECT_EQ(*(ScreenCell(column, 1) + 1), 0x1E);
}

TEST_F(Chat, StatusBarLeftAloneWhenOffOrNameless) {
  struct Case {
    bool bar_on;
    std::string name;
  };
  for (const Case& c : {Case{false, "JOHN DOE"}, Case{true, ""}}) {
    SetUp();
    Kit.Door.StatusBarOn = c.bar_on;
    Kit.Door.UserName = c.name;
    Kit.Door.ChatRequested = true;
    RunChat(Sysop("exit\r"));
    EXPECT_EQ(*ScreenCell(30, 1), ' ');  // no "SecLvl:[" drawn
    EXPECT_FALSE(Kit.Door.ChatRequested);
  }
}

struct WrapCase {
  std::string line;
  bool wrapped;
  std::string after;
  std::size_t erased;  // BS, space, BS written to both sides
};

TEST_F(Chat, WrapChatLineTable) {
  const std::vector<WrapCase> cases = {
      {std::string(79, 'a'), false, std::string(79, 'a'), 0},
      {"", false, "", 0},
      {std::string(80, 'a'), false, "", 0},
      {std::string(79, 'a') + " ", false, "", 0},
      {std::string(74, 'a') + " hello", true, "hello", 5},
      {std::string(78, 'a') + " b", true, "b", 1},
      {" " + std::string(79, 'b'), true, std::string(79, 'b'), 79},
      {"a b " + std::string(76, 'c'), true, std::string(76, 'c'), 76},
      {std::string(78, 'a') + "  x", true, "x", 0},  // 81 after a TAB: the space is past 79
  };
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.line);
    Line.wire.clear();
    ShortString line = c.line;
    EXPECT_EQ(WrapChatLine(line), c.wrapped);
    EXPECT_EQ(line, c.after);
    EXPECT_EQ(Line.wire, Times(kWireErase, c.erased));
  }
}

// In local mode nothing reaches a port; the capture file holds what the
// caller would have received, a BS as one byte.
TEST_F(Chat, LocalModeCaptureHoldsTheConversation) {
  Kit.Door.LocalMode = true;
  Kit.CallerPort = nullptr;
  Kit.Door.CaptureOn = true;
  Kit.CaptureFile = std::tmpfile();
  ASSERT_NE(Kit.CaptureFile, nullptr);
  PushKeys("hi\bo\r");
  PushKeys("exit\r");
  Kit.ChatActive = true;
  SysopChat();
  std::fflush(Kit.CaptureFile);
  std::rewind(Kit.CaptureFile);
  std::string captured;
  for (int ch; (ch = std::fgetc(Kit.CaptureFile)) != EOF;) captured += static_cast<char>(ch);
  EXPECT_EQ(captured, kOpening + kSysopColour + "hi\b \bo\r\nexit\r\n" + kExitEnd);
  EXPECT_EQ(Line.wire, "");
}

}  // namespace

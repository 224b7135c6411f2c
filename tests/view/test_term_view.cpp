/*
 * Checks how PC screen cells become terminal output and how terminal input becomes PC key codes.
 * The attribute and colour mappings are tested as plain functions, and pipes stand for output that
 * is no terminal. For the rest, a pseudo-terminal plays the user's side: a thread collects what
 * the view writes to the slave, and the tests type into the master. Drawing happens when a test
 * calls RefreshTermView, and keys arrive only while the idle wait runs, so tests have to pump it
 * before reading. The output is collected on another thread, so tests wait for expected text
 * instead of looking once.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "host/idle.h"
#include "os/program_end.h"
#include "pc/console.h"
#include "pc/video_memory.h"
#include "support/fresh_program.h"
#include "view/term_view.h"

using namespace upleech;

namespace {

// --- How attributes are drawn. -------------------------------------------

// curses colour numbers: 0 black, 1 red, 2 green, 3 yellow, 4 blue,
// 5 magenta, 6 cyan, 7 white; +8 bright.
struct StyleCase {
  // The low four bits are the foreground, the next three the background and the top bit blinks. In
  // monochrome the same byte selects normal, bright, underlined or reverse instead.
  uint8_t attribute;
  bool monochrome;
  // Without sixteen colours a bright foreground is drawn as its dark colour in bold: 0x0E is
  // colour 11 with them, and 3 with bold without.
  bool sixteen_colours;
  TermCellStyle style;  // foreground, background, bold, blink, underline
};

// 0xCF shows the steps together: the top bit makes it blink, background 4 is PC red and so curses
// 1, and foreground 15 becomes 7 with bold as only eight colours are at hand. In mode 7 the
// background bits of 0x1E are ignored, leaving plain bright text.
const StyleCase kStyleCases[] = {
    {0x07, false, true, {7, 0, false, false, false}},
    {0x07, false, false, {7, 0, false, false, false}},
    {0x01, false, true, {4, 0, false, false, false}},   // blue
    {0x02, false, true, {2, 0, false, false, false}},   // green
    {0x03, false, true, {6, 0, false, false, false}},   // cyan
    {0x04, false, true, {1, 0, false, false, false}},   // red
    {0x05, false, true, {5, 0, false, false, false}},   // magenta
    {0x06, false, true, {3, 0, false, false, false}},   // brown
    {0x08, false, true, {8, 0, false, false, false}},   // dark grey
    {0x08, false, false, {0, 0, true, false, false}},   // dark grey as bold black
    {0x0E, false, true, {11, 0, false, false, false}},  // yellow
    {0x0E, false, false, {3, 0, true, false, false}},
    {0x0F, false, true, {15, 0, false, false, false}},
    {0x1F, false, true, {15, 4, false, false, false}},  // white on blue
    {0x4F, false, true, {15, 1, false, false, false}},  // white on red
    {0x70, false, true, {0, 7, false, false, false}},
    {0x8E, false, true, {11, 0, false, true, false}},   // blinking yellow
    {0xCF, false, false, {7, 1, true, true, false}},    // blinking white on red
    {0xF0, false, true, {0, 7, false, true, false}},
    // Mode 7: normal, bright, underline, reverse, not shown.
    {0x07, true, true, {7, 0, false, false, false}},
    {0x0F, true, true, {15, 0, false, false, false}},
    {0x0F, true, false, {7, 0, true, false, false}},
    {0x01, true, true, {7, 0, false, false, true}},
    {0x09, true, true, {15, 0, false, false, true}},
    {0x70, true, true, {0, 7, false, false, false}},
    {0x00, true, true, {0, 0, false, false, false}},
    {0x87, true, true, {7, 0, false, true, false}},
    {0x1E, true, true, {15, 0, false, false, false}},
};

TEST(TermViewStyle, AttributesAsCursesColours) {
  for (const StyleCase& c : kStyleCases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.attribute) << " mono " << c.monochrome
                                    << " sixteen " << c.sixteen_colours);
    EXPECT_EQ(StyleOfAttribute(c.attribute, c.monochrome, c.sixteen_colours), c.style);
  }
}

// PC colours have blue in bit 0 and red in bit 2, and curses has them the other way round. So 1
// becomes 4 and 3 becomes 6, while 0, 2, 5 and 7 stay as they are.
TEST(TermViewStyle, PcColoursInCursesOrder) {
  const short expected[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  for (int pc = 0; pc < 8; ++pc) EXPECT_EQ(CursesColourOfPc(pc), expected[pc]) << pc;
}

// --- Without a terminal. --------------------------------------------------

class TermViewTest : public ::testing::Test {
 protected:
  void SetUp() override { FreshProgram(); }
  void TearDown() override { FreshProgram(); }
};

TEST_F(TermViewTest, NotAllowedMeansNoView) {
  EXPECT_FALSE(StartTermView(false));
  EXPECT_FALSE(TermViewActive());
}

TEST_F(TermViewTest, PipeIsNoTerminal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_FALSE(StartTermViewOn(fds[0], fds[1]));
  EXPECT_FALSE(TermViewActive());
  close(fds[0]);
  close(fds[1]);
}

// These calls can come on paths where no view was ever started, so each must cope without one, and
// a stop must cope with another stop before it.
TEST_F(TermViewTest, StopAndRefreshWithoutAViewDoNothing) {
  StopTermView();
  StopTermView();
  RefreshTermView();
  SuspendTermView();
  ResumeTermView();
  EXPECT_FALSE(TermViewActive());
}

// --- On a pseudo-terminal. ------------------------------------------------

// A pseudo-terminal of 25 x 80 whose output a thread collects.
class PseudoTerminal {
 public:
  // The slave can be opened only after grantpt and unlockpt. On a failure slave_ stays -1, which
  // ok() reports. The size is set here so that a view started later finds 25 x 80.
  PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    ioctl(master_, TIOCSWINSZ, &size);
    reader_ = std::thread([this] { Collect(); });
  }
  // The thread uses master_, so it has to be joined before the descriptors are closed. Its poll
  // lasts at most 20 ms, so the join is short.
  ~PseudoTerminal() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  int slave() const { return slave_; }
  // The slave was opened with O_NOCTTY and is not made the controlling terminal, so this raises no
  // SIGWINCH in the test. The view has to notice the new size on its next refresh.
  void Resize(int rows, int columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(master_, TIOCSWINSZ, &size);
  }
  bool ok() const { return slave_ >= 0; }
  void Type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Returns a copy made under the lock, so the caller can search it while the thread goes on
  // appending.
  std::string Output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
  }
  void ClearOutput() {
    std::lock_guard<std::mutex> lock(mutex_);
    output_.clear();
  }
  // Searches everything collected since the last ClearOutput, so text split over two reads is
  // found. Text from before an action matches as well, which is why tests clear the output first
  // when they look for a repeat.
  bool WaitForOutput(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (Output().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  void Collect() {
    char buffer[4096];
    while (!stop_) {
      pollfd ready{master_, POLLIN, 0};
      // The short timeout is what lets the loop notice stop_ when the terminal is quiet.
      if (poll(&ready, 1, 20) <= 0) continue;
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) continue;
      // Locked only for the append. Holding the lock during the poll would keep the tests from
      // reading the output.
      std::lock_guard<std::mutex> lock(mutex_);
      output_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  int master_ = -1;
  int slave_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string output_;
};

// Runs the idle wait until a key is waiting (the view's input source
// delivers it), at most ten seconds.
bool WaitForKey() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    WaitForActivity(20);
    if (KeyPressed()) return true;
  }
  return false;
}

class TermViewPtyTest : public TermViewTest {
 protected:
  // TERM is fixed so that the escape sequences expected below do not depend on where the tests
  // run. The settings are saved before any view starts, as the later comparisons need the
  // untouched state.
  void SetUp() override {
    TermViewTest::SetUp();
    const char* term = std::getenv("TERM");
    saved_term_ = term != nullptr ? term : "";
    // An empty TERM and an unset one are different states, and the saved string alone cannot tell
    // them apart.
    had_term_ = term != nullptr;
    setenv("TERM", "xterm-256color", 1);
    ASSERT_TRUE(pty_.ok());
    ASSERT_EQ(tcgetattr(pty_.slave(), &original_), 0);
  }
  void TearDown() override {
    // Runs first, while the pseudo-terminal is still open, since pty_ is destroyed only after
    // TearDown.
    TermViewTest::TearDown();
    if (had_term_) {
      setenv("TERM", saved_term_.c_str(), 1);
    } else {
      unsetenv("TERM");
    }
  }
  bool Start() { return StartTermViewOn(pty_.slave(), pty_.slave()); }

  PseudoTerminal pty_;
  termios original_{};
  std::string saved_term_;
  bool had_term_ = false;
};

TEST_F(TermViewPtyTest, StartsOnATerminalAndTakesItOver) {
  ASSERT_TRUE(Start());
  EXPECT_TRUE(TermViewActive());
  EXPECT_TRUE(pty_.WaitForOutput("\x1b[?1049h"));  // the alternate screen
  termios now{};
  ASSERT_EQ(tcgetattr(pty_.slave(), &now), 0);
  EXPECT_EQ(now.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_TRUE(Start());  // a second start changes nothing
}

// A terminal the view cannot use: no view, and the reason, for the program
// to tell.
TEST_F(TermViewPtyTest, UnusableTerminalTypeMeansNoViewAndItsReason) {
  struct {
    const char* term;  // nullptr: unset
    const char* why;
  } cases[] = {
      {"no-such-terminal-type", "TERM=no-such-terminal-type is no terminal type this system knows"},
      {"dumb", "TERM=dumb cannot place the cursor"},
      {"", "TERM is empty"},
      {nullptr, "TERM is not set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    if (c.term != nullptr) {
      setenv("TERM", c.term, 1);
    } else {
      unsetenv("TERM");
    }
    ::testing::internal::CaptureStderr();
    // Each refusal must leave things so that another start can be tried, as all four cases and the
    // good start at the end run in one program.
    EXPECT_FALSE(Start());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "curses itself says nothing";
    EXPECT_FALSE(TermViewActive());
    EXPECT_EQ(TermViewRefusal(), c.why);
  }
  setenv("TERM", "xterm-256color", 1);
  ASSERT_TRUE(Start());
  // A successful start clears the reason left by the refusals before it.
  EXPECT_EQ(TermViewRefusal(), "");
}

TEST_F(TermViewTest, NoTerminalOnTheOutputIsNoRefusal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_FALSE(StartTermViewOn(fds[0], fds[1]));
  EXPECT_EQ(TermViewRefusal(), "") << "no terminal is no refusal";
  close(fds[0]);
  close(fds[1]);
}

// The mode flags are compared with those saved before the start, and the sequence ending in 'l'
// leaves the alternate screen, which brings back what the user had there.
TEST_F(TermViewPtyTest, StopGivesTheTerminalBackAsItWasFound) {
  ASSERT_TRUE(Start());
  StopTermView();
  EXPECT_FALSE(TermViewActive());
  termios now{};
  ASSERT_EQ(tcgetattr(pty_.slave(), &now), 0);
  EXPECT_EQ(now.c_lflag, original_.c_lflag);
  EXPECT_EQ(now.c_iflag, original_.c_iflag);
  EXPECT_EQ(now.c_oflag, original_.c_oflag);
  EXPECT_TRUE(pty_.WaitForOutput("\x1b[?1049l"));
  StopTermView();  // twice is harmless
}

// The routine ends the program without stopping the view itself. The terminal must still be
// restored by the time RunProgram returns with the code 5.
TEST_F(TermViewPtyTest, ExitRoutineStopsTheView) {
  int code = RunProgram([&] {
    ASSERT_TRUE(Start());
    EndProgram(5);
  });
  EXPECT_EQ(code, 5);
  EXPECT_FALSE(TermViewActive());
  termios now{};
  ASSERT_EQ(tcgetattr(pty_.slave(), &now), 0);
  EXPECT_EQ(now.c_lflag, original_.c_lflag);
}

TEST_F(TermViewPtyTest, CellsShowAsGlyphsNeverAsControlBytes) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(pty_.WaitForOutput("\x1b[?1049h"));
  // The start's own sequences are dropped, so the byte check at the end covers only what drawing
  // the cells produced.
  pty_.ClearOutput();
  const uint8_t bytes[] = {0x01, 0x07, 0x08, 0x0A, 0x0D, 0x1B, 0x7F, 0xFE, 0xB0, 0xC9};
  for (int i = 0; i < 10; ++i) {
    // Ten neighbouring cells in one row with one attribute, so their glyphs can be expected as one
    // unbroken run of output.
    uint8_t* cell = ScreenCell(11 + i, 5);
    cell[0] = bytes[i];
    cell[1] = 0x1E;
  }
  ++Video.change_count;
  RefreshTermView();
  // ☺ • ◘ ◙ ♪ ← ⌂ ■ ░ ╔ in UTF-8.
  ASSERT_TRUE(pty_.WaitForOutput("\xe2\x98\xba\xe2\x80\xa2\xe2\x97\x98\xe2\x97\x99\xe2\x99\xaa"
                                 "\xe2\x86\x90\xe2\x8c\x82\xe2\x96\xa0\xe2\x96\x91\xe2\x95\x94"));
  for (char ch : pty_.Output()) {
    auto byte = static_cast<uint8_t>(ch);
    // Curses itself moves the cursor with these four, so they cannot be told from a cell's byte
    // and are let through. A raw 0x01 or 0x07 would still fail.
    bool cursor_motion = byte == 0x08 || byte == 0x0A || byte == 0x0D || byte == 0x1B;
    EXPECT_TRUE(byte >= 0x20 || cursor_motion) << "raw byte " << int(byte);
  }
}

TEST_F(TermViewPtyTest, DrawsOnlyWhatChanged) {
  ASSERT_TRUE(Start());
  RefreshTermView();
  ASSERT_TRUE(pty_.WaitForOutput("\x1b[?1049h"));
  // There is no text to wait for when nothing should come, so a pause lets the thread collect what
  // is still on its way before the output is cleared. The pause after the refresh gives unwanted
  // output time to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  pty_.ClearOutput();
  RefreshTermView();  // nothing changed: nothing is written
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(pty_.Output(), "");
  *ScreenCell(40, 12) = 'Q';
  RefreshTermView();  // a cell changed without the change count: still drawn
  EXPECT_TRUE(pty_.WaitForOutput("Q"));
}

TEST_F(TermViewPtyTest, NewWindowSizeRedrawsTheWholeScreen) {
  *ScreenCell(3, 3) = 'W';
  ASSERT_TRUE(Start());
  ASSERT_TRUE(pty_.WaitForOutput("W"));
  pty_.ClearOutput();
  // The cell with 'W' has not changed, so its second appearance can only come from drawing the
  // whole screen again.
  pty_.Resize(30, 100);
  RefreshTermView();
  EXPECT_TRUE(pty_.WaitForOutput("W"));
}

// The cursor must be shown again on stopping, or the user's shell would be left without one.
TEST_F(TermViewPtyTest, HiddenCursorIsHidden) {
  ASSERT_TRUE(Start());
  BiosSetCursorShape(0x20, 0x00);
  RefreshTermView();
  EXPECT_TRUE(pty_.WaitForOutput("\x1b[?25l"));
  StopTermView();
  EXPECT_TRUE(pty_.WaitForOutput("\x1b[?25h"));  // shown again when given back
}

TEST_F(TermViewPtyTest, BellRingsTheTerminal) {
  ASSERT_TRUE(Start());
  RefreshTermView();
  pty_.ClearOutput();
  // The bell has no cell to show it. It has to be kept until the refresh and then sent as a byte
  // of its own.
  ConsoleWrite('\a');
  RefreshTermView();
  EXPECT_TRUE(pty_.WaitForOutput("\a"));
}

// A PC program reads an extended key as two codes, a 0 and then the key's number, so F1 is 0
// followed by 0x3B. A plain key has only the first.
struct TypedKey {
  const char* name;
  std::string bytes;
  uint8_t first;
  int second;  // -1: a plain key
};

// The number after the semicolon is the modifier: in "\x1b[1;2P" the 2 means Shift, and in
// "\x1b[21;5~" the 5 means Ctrl. The two UTF-8 bytes of é must arrive as one code page 437 byte,
// 0x82.
const TypedKey kTypedKeys[] = {
    {"letter", "k", 'k', -1},
    {"enter", "\r", 13, -1},
    {"backspace", "\x7f", 8, -1},
    {"F1", "\x1bOP", 0, 0x3B},
    {"Shift-F1", "\x1b[1;2P", 0, 0x54},
    {"Ctrl-F10", "\x1b[21;5~", 0, 0x67},
    {"Alt-X", "\x1b" "x", 0, 0x2D},
    {"PgUp", "\x1b[5~", 0, 0x49},
    {"e acute", "\xc3\xa9", 0x82, -1},
};

TEST_F(TermViewPtyTest, TypedKeysArriveAsPcCodes) {
  ASSERT_TRUE(Start());
  for (const TypedKey& key : kTypedKeys) {
    SCOPED_TRACE(key.name);
    pty_.Type(key.bytes);
    ASSERT_TRUE(WaitForKey());
    EXPECT_EQ(ReadKey(), key.first);
    if (key.second >= 0) {
      EXPECT_EQ(ReadKey(), key.second);
    }
    // Nothing may be left over. A sequence recognised only in part would leave its remaining bytes
    // here as keys of their own.
    EXPECT_FALSE(KeyPressed());
  }
}

// The keys of the terminal's own description: the Linux console sends
// Shift-F1..F10 as its F11..F20.
TEST_F(TermViewPtyTest, KeysComeAsTheTerminalsDescriptionNamesThem) {
  // Set before the start, as the view takes the key sequences from the description of the terminal
  // it is started on. "\x1b[25~" is F13 there and so has to arrive as Shift-F3.
  setenv("TERM", "linux", 1);
  if (!Start()) GTEST_SKIP() << "no terminfo entry for the Linux console here";
  const TypedKey console_keys[] = {
      {"F1", "\x1b[[A", 0, 0x3B},
      {"Shift-F1", "\x1b[23~", 0, 0x54},
      {"Shift-F3", "\x1b[25~", 0, 0x56},
      {"Shift-F10", "\x1b[34~", 0, 0x5D},
  };
  for (const TypedKey& key : console_keys) {
    SCOPED_TRACE(key.name);
    pty_.Type(key.bytes);
    ASSERT_TRUE(WaitForKey());
    EXPECT_EQ(ReadKey(), key.first);
    EXPECT_EQ(ReadKey(), key.second);
    EXPECT_FALSE(KeyPressed());
  }
}

// An escape byte may also begin a longer sequence, so the view can report it only once nothing has
// followed for a while. WaitForKey keeps the idle wait going until then.
TEST_F(TermViewPtyTest, LoneEscapeArrivesAsEscape) {
  ASSERT_TRUE(Start());
  pty_.Type("\x1b");
  ASSERT_TRUE(WaitForKey());
  EXPECT_EQ(ReadKey(), 27);
  pty_.Type("a");  // after the delay: a key of its own, not Alt-A
  ASSERT_TRUE(WaitForKey());
  EXPECT_EQ(ReadKey(), 'a');
  EXPECT_FALSE(KeyPressed());
}

// The keys go out in one write, so the view has to find where each ends: 'x', then ESC O Q as F2
// with its codes 0 and 0x3C, then 'y', all in the order typed.
TEST_F(TermViewPtyTest, SeveralKeysInOneRead) {
  ASSERT_TRUE(Start());
  pty_.Type("x\x1bOQy");
  ASSERT_TRUE(WaitForKey());
  while (KeyPressed() == false) WaitForActivity(20);
  EXPECT_EQ(ReadKey(), 'x');
  EXPECT_EQ(ReadKey(), 0);
  EXPECT_EQ(ReadKey(), 0x3C);
  EXPECT_EQ(ReadKey(), 'y');
}

TEST_F(TermViewPtyTest, NoKeysWhileSuspended) {
  ASSERT_TRUE(Start());
  SuspendTermView();
  termios now{};
  ASSERT_EQ(tcgetattr(pty_.slave(), &now), 0);
  EXPECT_EQ(now.c_lflag, original_.c_lflag);
  // Clears the first start's switch to the alternate screen, so the one awaited after the resume
  // has to be new.
  pty_.ClearOutput();
  ResumeTermView();
  EXPECT_TRUE(pty_.WaitForOutput("\x1b[?1049h"));
  pty_.Type("m");
  ASSERT_TRUE(WaitForKey());
  EXPECT_EQ(ReadKey(), 'm');
}

}  // namespace

// GetKey and the call monitor: keys from the caller's port and the sysop's
// keyboard, the sysop commands, the clock's limits and the time sums.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <limits>
#include <string>

#include "door/adjust_time.h"
#include "door/input.h"
#include "door/output.h"
#include "door/prompts.h"
#include "door/time_left.h"
#include "door/window.h"
#include "kit_fixture.h"

using namespace upleech;

namespace kit_test {
namespace {

constexpr char kEsc = 27;

// The fixture starts with 3600 seconds left and the start, last-key and refresh stamps all at
// kStartTick. The tests read these stamps back, so a changed starting value breaks sums such as
// 3600 + 300 = 3900.
class Input : public KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    KitRunning();
  }

  // GetKey as a program: its exit code, or -1 when it returned (its key in
  // *key).
  static int GetKeyRun(char* key) {
    // The key is stored only when GetKey returns. When the door ends inside the call, *key keeps
    // the value the test gave it, and the exit code alone tells what happened.
    return RunBody([key] { *key = GetKey(); });
  }

  // The test clock moves one tick at every idle wait, so the bounded waits
  // run out.
  static void ClockMovesWhileWaiting() {
    // One tick for each idle wait brings a loop bounded in ticks to its end after a fixed number
    // of waits, whatever the speed of the machine.
    AddIdlePoller([] { AdvanceTestTicks(1); });
  }
};

// ---- the caller's cursor keys ----

struct PairCase {
  const char* name;
  std::string bytes;  // after the ESC
  // A null pointer means that no flag may be set.
  bool KitState::*flag;
};

class CallerPairs : public Input, public ::testing::WithParamInterface<PairCase> {};

// The whole sequence is waiting before the call, so one GetKey must take the ESC and the two
// characters after it. The returned key is ESC in every row, and only the flag tells a cursor key
// from other input.
TEST_P(CallerPairs, EscapeStaysEscapeAndThePairSetsItsFlag) {
  const PairCase& c = GetParam();
  CallerTypes(std::string(1, kEsc) + c.bytes);
  // Moving the clock first makes the new LastKeyTick differ from the stamp the fixture set, so the
  // check below proves that the key counted as activity.
  AdvanceTestTicks(5);
  EXPECT_EQ(GetKey(), kEsc);
  const bool KitState::*flags[] = {&KitState::ArrowUp,    &KitState::ArrowDown,
                                   &KitState::ArrowLeft,  &KitState::ArrowRight,
                                   &KitState::KeyHome,    &KitState::KeyEnd};
  // All six flags are looked at, not just the expected one. In the rows with a null pointer no
  // comparison matches, so each flag must be false.
  for (auto flag : flags) EXPECT_EQ(Kit.*flag, flag == c.flag);
  EXPECT_TRUE(FakeLine.incoming.empty());  // both characters consumed
  EXPECT_FALSE(Kit.KeyFromLocal);
  EXPECT_EQ(Kit.LastKeyTick, kStartTick + 5);
}

// The last three rows show that two characters right behind an ESC are consumed even when they
// form no known pair: with "xy" the caller's x and y are gone, and the door sees ESC alone.
INSTANTIATE_TEST_SUITE_P(
    Table, CallerPairs,
    ::testing::Values(PairCase{"Up", "[A", &KitState::ArrowUp},
                      PairCase{"Down", "[B", &KitState::ArrowDown},
                      PairCase{"Left", "[D", &KitState::ArrowLeft},
                      PairCase{"Right", "[C", &KitState::ArrowRight},
                      PairCase{"Home", "[H", &KitState::KeyHome},
                      PairCase{"End", "[K", &KitState::KeyEnd},
                      PairCase{"OtherFinal", "[Z", nullptr},
                      PairCase{"NoBracket", "OA", nullptr},
                      PairCase{"Letters", "xy", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// With nothing behind the ESC, GetKey waits at least 10 ticks, about 0.55 seconds, before it gives
// up on a pair. The moving clock is needed here, since the bound is counted in ticks.
TEST_F(Input, ALoneCallerEscapeIsReturnedAfterTheBoundedWait) {
  ClockMovesWhileWaiting();
  CallerTypes("\x1b");
  EXPECT_EQ(GetKey(), kEsc);
  EXPECT_FALSE(Kit.ArrowUp);
  EXPECT_GE(BiosTicks(), kStartTick + 10);
}

// The bracket is taken from the input although its final character never comes, so it does not
// turn up as a key in a later call.
TEST_F(Input, EscapeAndBracketAloneSetNoFlag) {
  ClockMovesWhileWaiting();
  CallerTypes("\x1b[");
  EXPECT_EQ(GetKey(), kEsc);
  EXPECT_FALSE(Kit.ArrowUp);
  EXPECT_TRUE(FakeLine.incoming.empty());
}

// The pair comes at the third wait, well within the ten ticks that a lone ESC is held. This poller
// moves the clock itself; adding ClockMovesWhileWaiting as well would count two ticks for each
// wait.
TEST_F(Input, APairArrivingDuringTheWaitIsRecognised) {
  int waits = 0;
  AddIdlePoller([&waits] {
    AdvanceTestTicks(1);
    if (++waits == 3) CallerTypes("[B");
  });
  CallerTypes("\x1b");
  EXPECT_EQ(GetKey(), kEsc);
  EXPECT_TRUE(Kit.ArrowDown);
}

// The carrier is still up when GetKey begins and drops at the first idle wait, so it is the wait
// for the pair that must notice the loss.
TEST_F(Input, CarrierLostWhileWaitingForThePairEnds) {
  AddIdlePoller([] {
    AdvanceTestTicks(1);
    FakeLine.carrier = false;
    FakePortRecord.ModemStatus = 0x30;
  });
  CallerTypes("\x1b");
  char key = 1;
  EXPECT_EQ(GetKeyRun(&key), 0);
  EXPECT_TRUE(Kit.Door.CarrierLost);
}

// ---- the sysop's keyboard ----

struct LocalFlagCase {
  const char* name;
  uint8_t scan;
  bool KitState::*flag;
};

class LocalCursorKeys : public Input, public ::testing::WithParamInterface<LocalFlagCase> {};

// A sysop's cursor key is pushed as character 0 with a scan code and comes back as 0, where the
// caller's comes back as ESC. The caller of GetKey has to look at the flags to tell it from no key
// at all.
TEST_P(LocalCursorKeys, GiveZeroWithTheFlagAndAreNoActivity) {
  const LocalFlagCase& c = GetParam();
  AdvanceTestTicks(5);
  PushKey(0, c.scan);
  EXPECT_EQ(GetKey(), 0);
  EXPECT_TRUE(Kit.*c.flag);
  EXPECT_TRUE(Kit.KeyFromLocal);
  // The clock has moved 5 ticks, yet the stamp stays: these keys do not renew the idle time. An
  // ordinary character typed by the sysop does, as AKeyRenewsTheIdleTime shows.
  EXPECT_EQ(Kit.LastKeyTick, kStartTick);
}

INSTANTIATE_TEST_SUITE_P(Table, LocalCursorKeys,
                         ::testing::Values(LocalFlagCase{"Up", 0x48, &KitState::ArrowUp},
                                           LocalFlagCase{"Down", 0x50, &KitState::ArrowDown},
                                           LocalFlagCase{"Left", 0x4B, &KitState::ArrowLeft},
                                           LocalFlagCase{"Right", 0x4D, &KitState::ArrowRight},
                                           LocalFlagCase{"Home", 0x47, &KitState::KeyHome},
                                           LocalFlagCase{"End", 0x4F, &KitState::KeyEnd}),
                         [](const auto& info) { return std::string(info.param.name); });

// The second call finds no key and still clears the flag, so a door must read the cursor flags
// before it calls GetKey again.
TEST_F(Input, FlagsLastOneCallOnly) {
  PushKey(0, 0x48);
  GetKey();
  ASSERT_TRUE(Kit.ArrowUp);
  GetKey();
  EXPECT_FALSE(Kit.ArrowUp);
}

// Both sources are read in the same call and only one key can be returned, so a door cannot count
// on getting the caller's key afterwards.
TEST_F(Input, TheLocalKeyWinsOverTheCallersInOneCall) {
  CallerTypes("x");
  PushKeys("y");
  EXPECT_EQ(GetKey(), 'y');
  EXPECT_TRUE(Kit.KeyFromLocal);
  EXPECT_TRUE(FakeLine.incoming.empty());  // the caller's key is lost
}

TEST_F(Input, ACallerKeyIsReturnedAndCountsAsActivity) {
  AdvanceTestTicks(7);
  CallerTypes("q");
  EXPECT_EQ(GetKey(), 'q');
  EXPECT_FALSE(Kit.KeyFromLocal);
  EXPECT_EQ(Kit.LastKeyTick, kStartTick + 7);
}

// Unlike the cursor flags, KeyFromLocal is left as it was when no key comes. It speaks of the last
// key read, not of the last call.
TEST_F(Input, NoKeyGivesZeroAndLeavesTheFlags) {
  Kit.KeyFromLocal = true;
  EXPECT_EQ(GetKey(), 0);
  EXPECT_TRUE(Kit.KeyFromLocal);
  EXPECT_EQ(Kit.LastKeyTick, kStartTick);
}

struct MacroCase {
  const char* name;
  uint8_t scan;
  // Index into Config.SysopMacros, counted from 0.
  int index;
};

class SysopMacros : public Input, public ::testing::WithParamInterface<MacroCase> {};

// The slots follow the scan codes without a gap: 0x54 is slot 0, 0x5D is 9, 0x5E is 10 and 0x67 is
// 19. Each slot holds a different text, so a wrong slot shows on the wire. GetKey returns 0 as if
// nothing was typed, and Interrupted is what tells the difference.
TEST_P(SysopMacros, AreDisplayedToTheCallerAndInterrupt) {
  for (int i = 0; i < 20; ++i) Kit.Config.SysopMacros[i] = 'M' + std::to_string(i) + ' ';
  PushKey(0, GetParam().scan);
  EXPECT_EQ(GetKey(), 0);
  EXPECT_EQ(FakeLine.wire, "M" + std::to_string(GetParam().index) + " ");
  EXPECT_TRUE(Kit.Interrupted);
}

INSTANTIATE_TEST_SUITE_P(Table, SysopMacros,
                         ::testing::Values(MacroCase{"ShiftF1", 0x54, 0}, MacroCase{"ShiftF10", 0x5D, 9},
                                           MacroCase{"CtrlF1", 0x5E, 10},
                                           MacroCase{"CtrlF10", 0x67, 19}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Input, InterruptedLastsOneCall) {
  PushKey(0, 0x54);
  GetKey();
  ASSERT_TRUE(Kit.Interrupted);
  GetKey();
  EXPECT_FALSE(Kit.Interrupted);
}

// RowText takes row, column and length, while CellChar takes column and row. Eight characters from
// column 61 end at column 68, so both checks look at the same letter: small for ASC, capital for
// ANS.
TEST_F(Input, AltAFlipsTheEmulationAndTheBarLetter) {
  Kit.Door.StatusBarOn = true;
  PushKey(0, 0x1E);
  EXPECT_EQ(GetKey(), 0);
  EXPECT_EQ(Kit.Emulation, "ASC");
  EXPECT_EQ(RowText(1, 61, 8), "Flags:[a");
  PushKey(0, 0x1E);
  GetKey();
  EXPECT_EQ(Kit.Emulation, "ANS");
  EXPECT_EQ(CellChar(68, 1), 'A');
}

struct ToggleCase {
  const char* name;
  uint8_t scan;
  bool DoorRecord::*flag;
  // Column of the flag's letter in row 1 of the screen.
  int bar_column;
  char upper;
};

class FlagToggles : public Input, public ::testing::WithParamInterface<ToggleCase> {};

// The flag starts false, so the first press turns it on and the second off. The bar shows the
// state by case alone: a capital for on, the small letter for off.
TEST_P(FlagToggles, FlipTheRecordFlagAndRedrawTheBar) {
  const ToggleCase& c = GetParam();
  Kit.Door.StatusBarOn = true;
  PushKey(0, c.scan);
  EXPECT_EQ(GetKey(), 0);
  EXPECT_TRUE(Kit.Door.*c.flag);
  EXPECT_EQ(CellChar(c.bar_column, 1), c.upper);
  PushKey(0, c.scan);
  GetKey();
  EXPECT_FALSE(Kit.Door.*c.flag);
  EXPECT_EQ(CellChar(c.bar_column, 1), c.upper + ('a' - 'A'));
}

INSTANTIATE_TEST_SUITE_P(Table, FlagToggles,
                         ::testing::Values(ToggleCase{"AltS", 0x1F, &DoorRecord::FlagS, 69, 'S'},
                                           ToggleCase{"AltC", 0x2E, &DoorRecord::FlagC, 70, 'C'},
                                           ToggleCase{"AltF", 0x21, &DoorRecord::FlagF, 72, 'F'}),
                         [](const auto& info) { return std::string(info.param.name); });

// The toggle acts on the record whether or not the bar is shown, and must not draw into row 1 when
// the bar is off.
TEST_F(Input, FlagsChangeWithoutTheBarToo) {
  PushKey(0, 0x1F);
  GetKey();
  EXPECT_TRUE(Kit.Door.FlagS);
  EXPECT_EQ(RowTrimmed(1), "");  // no bar drawn
}

// Three texts mark the three stages: OLD was in the file before, NEW is sent while the capture is
// open and LOST after it was closed. "OLDNEW" at the end shows that opening appends and that
// closing stops the copy.
TEST_F(Input, AltQOpensAppendsAndCloses) {
  Kit.Config.CaptureDir = (root_ / "BBS" / "CAP").string();
  WriteBytes(CapturePath(), {'O', 'L', 'D'});
  Kit.Door.StatusBarOn = true;
  PushKey(0, 0x10);
  EXPECT_EQ(GetKey(), 0);
  EXPECT_TRUE(Kit.Door.CaptureOn);
  EXPECT_EQ(CellChar(71, 1), 'Q');
  SendRemote("NEW");
  PushKey(0, 0x10);
  GetKey();
  EXPECT_FALSE(Kit.Door.CaptureOn);
  // The handle is cleared as well as the flag, so code that tests either one sees a closed
  // capture.
  EXPECT_EQ(Kit.CaptureFile, nullptr);
  EXPECT_EQ(CellChar(71, 1), 'q');
  SendRemote("LOST");
  EXPECT_EQ(ReadText(CapturePath()), "OLDNEW");
}

TEST_F(Input, AltQCreatesAMissingCaptureFile) {
  Kit.Config.CaptureDir = (root_ / "BBS" / "CAP").string();
  PushKey(0, 0x10);
  GetKey();
  EXPECT_TRUE(fs::exists(CapturePath()));
}

struct TimeKeyCase {
  const char* name;
  uint8_t scan;
  int32_t time_left;
};

class TimeKeys : public Input, public ::testing::WithParamInterface<TimeKeyCase> {};

// Starting from 3600 seconds, PgUp gives 3900 and PgDn 3300. The bar is redrawn in the same call
// and shows whole minutes, here 65 or 55.
TEST_P(TimeKeys, AddOrTakeFiveMinutes) {
  Kit.Door.StatusBarOn = true;
  Kit.Door.UserName = "X";
  PushKey(0, GetParam().scan);
  EXPECT_EQ(GetKey(), 0);
  EXPECT_EQ(Kit.Door.TimeLeft, GetParam().time_left);
  EXPECT_EQ(RowText(1, 43, 8), "Left: " + std::to_string(GetParam().time_left / 60).substr(0, 2));
}

INSTANTIATE_TEST_SUITE_P(Table, TimeKeys,
                         ::testing::Values(TimeKeyCase{"PgUp", 0x49, 3900},
                                           TimeKeyCase{"PgDn", 0x51, 3300}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Input, OtherExtendedKeysDoNothing) {
  PushKey(0, 0x3C);  // F2
  EXPECT_EQ(GetKey(), 0);
  EXPECT_EQ(FakeLine.wire, "");
  EXPECT_FALSE(Kit.Interrupted);
}

struct EndKeyCase {
  const char* name;
  uint8_t scan;
};

class EndKeys : public Input, public ::testing::WithParamInterface<EndKeyCase> {};

// The exit code is 0 here as it is after a lost carrier; CarrierLost in the record is what keeps
// the two endings apart.
TEST_P(EndKeys, EndTheDoorWithZero) {
  PushKey(0, GetParam().scan);
  char key = 1;
  EXPECT_EQ(GetKeyRun(&key), 0);
  EXPECT_FALSE(Kit.Door.CarrierLost);
}

INSTANTIATE_TEST_SUITE_P(Table, EndKeys,
                         ::testing::Values(EndKeyCase{"AltH", 0x23}, EndKeyCase{"AltX", 0x2D}),
                         [](const auto& info) { return std::string(info.param.name); });

// The ESC does two things in one call: it closes the chat and is still returned as a key. The ASC
// emulation keeps colour sequences off the wire, so the message can be compared whole.
TEST_F(Input, EscapeDuringChatEndsIt) {
  Kit.ChatActive = true;
  Kit.Emulation = "ASC";
  PushKeys("\x1b");
  EXPECT_EQ(GetKey(), kEsc);
  EXPECT_FALSE(Kit.ChatActive);
  EXPECT_TRUE(Kit.Interrupted);
  EXPECT_EQ(FakeLine.wire, "\r\n\nEnding Chat.\r\n");
}

TEST_F(Input, EscapeOutsideChatIsAKey) {
  PushKeys("\x1b");
  EXPECT_EQ(GetKey(), kEsc);
  EXPECT_FALSE(Kit.Interrupted);
  EXPECT_EQ(FakeLine.wire, "");
}

// ---- F10 ----

TEST_F(Input, F10TwiceKeepsTheCursorCellAndRedrawsTheBar) {
  // The switch keeps the cursor's place on the screen, not its place in the window. Row 8 of a
  // window that begins at row 3 is screen row 3 + 8 - 1 = 10, and it stays 10 while the window's
  // top goes to 1 and back to 3.
  Kit.Door.StatusBarOn = true;
  Kit.Door.UserName = "JOHN";
  Kit.Config.BarForeground = 14;
  Kit.Config.BarBackground = 1;
  SetWindow(1, 3, 80, 25);
  GotoXY(5, 8);  // screen row 10
  PushKey(0, 0x44);
  EXPECT_EQ(GetKey(), 0);
  EXPECT_FALSE(Kit.Door.StatusBarOn);
  EXPECT_EQ(Console.top, 1);
  EXPECT_EQ(CursorScreenColumn(), 5);
  EXPECT_EQ(CursorScreenRow(), 10);
  EXPECT_EQ(CellAttribute(1, 1), 0x00);  // blanked in black
  EXPECT_EQ(CellChar(1, 1), ' ');
  PushKey(0, 0x44);
  GetKey();
  EXPECT_TRUE(Kit.Door.StatusBarOn);
  EXPECT_EQ(Console.top, 3);
  EXPECT_EQ(CursorScreenColumn(), 5);
  EXPECT_EQ(CursorScreenRow(), 10);
  EXPECT_EQ(RowText(1, 1, 4), "JOHN");
  // Background 1 in the high four bits and foreground 14 in the low four: 1 * 16 + 14 = 0x1E.
  EXPECT_EQ(CellAttribute(80, 2), 0x1E);
  EXPECT_EQ(Kit.CursorX, 1);  // the tracked position is not changed
  EXPECT_EQ(Kit.CursorY, 1);
}

// Screen row 2 lies under the bar, so it cannot be kept. The cursor stays at row 2 of the new
// window instead, which is screen row 3 + 2 - 1 = 4.
TEST_F(Input, F10OnWithTheCursorUnderTheBarLeavesItWhereTheWindowPutIt) {
  GotoXY(5, 2);
  PushKey(0, 0x44);
  GetKey();
  EXPECT_TRUE(Kit.Door.StatusBarOn);
  EXPECT_EQ(CursorScreenColumn(), 5);
  EXPECT_EQ(CursorScreenRow(), 4);
}

// ApplyWindow by itself keeps the cell within the window, so the cursor moves on the screen when
// the top moves. Keeping the screen cell, as F10 does, takes more than this call.
TEST_F(Input, ApplyWindowKeepsTheWindowRelativeCell) {
  GotoXY(7, 6);
  Kit.Door.StatusBarOn = true;
  ApplyWindow();
  EXPECT_EQ(Console.top, 3);
  EXPECT_EQ(Console.bottom, 25);
  EXPECT_EQ(WhereX(), 7);
  EXPECT_EQ(WhereY(), 6);
  // Row 23 is the last row of the window from 3 to 25, so this tries the lower edge.
  GotoXY(1, 23);
  Kit.Door.StatusBarOn = false;
  ApplyWindow();
  EXPECT_EQ(WhereY(), 23);
}

// ---- carrier ----

TEST_F(Input, LostCarrierEndsAndMarksTheRecord) {
  FakeLine.carrier = false;
  FakePortRecord.ModemStatus = 0x30;
  char key = 1;
  EXPECT_EQ(GetKeyRun(&key), 0);
  EXPECT_TRUE(Kit.Door.CarrierLost);
}

// The carrier is down and a byte is waiting, and neither has an effect: a local door does not end
// and does not read the line.
TEST_F(Input, LocalModeDoesNotLookAtTheCarrier) {
  FakeLine.carrier = false;
  FakePortRecord.ModemStatus = 0x30;
  Kit.Door.LocalMode = true;
  CallerTypes("x");
  EXPECT_EQ(GetKey(), 0);  // nor at the caller's input
  EXPECT_FALSE(Kit.Door.CarrierLost);
}

// ---- time ----

TEST_F(Input, TheWarningShowsOnceAtTwoMinutesAndPgUpReArmsIt) {
  const std::string warning = "\r\nWarning only 2 minutes left!!!\r\n\n";
  Kit.Emulation = "ASC";
  Kit.Door.TimeLeft = 121;
  GetKey();
  EXPECT_EQ(FakeLine.wire, "");
  AdvanceTestTicks(19);  // one second: 120 left
  GetKey();
  EXPECT_TRUE(Kit.TimeWarned);
  EXPECT_EQ(FakeLine.wire, warning);
  GetKey();
  EXPECT_EQ(FakeLine.wire, warning);
  PushKey(0, 0x49);  // PgUp: 420 left
  GetKey();
  EXPECT_FALSE(Kit.TimeWarned);
  AdvanceTestTicks(5460);  // 301 seconds in all: 120 left
  // More than 300 seconds have passed since a key was stamped, yet the door goes on, so GetKey
  // must take a waiting key into account before it judges the idle time.
  PushKeys("k");           // a key, so that the caller is not idle
  EXPECT_EQ(GetKey(), 'k');
  EXPECT_EQ(FakeLine.wire, warning + warning);
}

TEST_F(Input, NoTimeLeftEndsWithoutAMessage) {
  Kit.Door.TimeLeft = 0;
  char key = 1;
  EXPECT_EQ(GetKeyRun(&key), 0);
  EXPECT_EQ(FakeLine.wire, "");
}

// The first call returns its key with 10 seconds left. After 182 ticks, exactly 10 seconds,
// nothing is left and the next call ends the door.
TEST_F(Input, TimeRunningOutEndsAtTheNextCall) {
  Kit.Door.TimeLeft = 10;
  PushKeys("a");
  EXPECT_EQ(GetKey(), 'a');
  AdvanceTestTicks(182);  // 10 seconds
  char key = 1;
  EXPECT_EQ(GetKeyRun(&key), 0);
}

// Idle time counts in whole seconds: 5459 ticks give 299 and 5460 give 300, where the door ends.
// The GetKey between them reads no key and so does not renew the time.
TEST_F(Input, ThreeHundredIdleSecondsEnd) {
  AdvanceTestTicks(5459);  // 299.97 seconds
  GetKey();
  AdvanceTestTicks(1);  // 300
  char key = 1;
  EXPECT_EQ(GetKeyRun(&key), 0);
  EXPECT_EQ(FakeLine.wire, "");
}

// ---- waiting: GetKey never does, WaitForKey and the kit's loops do ----

// Counts the host waits that would sleep (a wait of more than 0 ms).
struct SleepingWaits {
  int count = 0;
  int hook = AddBeforeSleepHook([this] { ++count; });
  ~SleepingWaits() { RemoveBeforeSleepHook(hook); }
};

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// On the real clock: five calls with nothing to read never sleep in the
// host wait (the time is only a generous bound, against a second each
// before).
TEST_F(Input, GetKeyWithoutInputReturnsAtOnce) {
  UseRealClock();
  // The stamps were taken on the test clock and mean nothing on the real one. Without setting all
  // three anew, the elapsed times would be arbitrary and GetKey could end the door.
  Kit.DoorStartTick = Kit.LastKeyTick = Kit.StatusRefreshTick = BiosTicks();
  SleepingWaits sleeps;
  auto start = std::chrono::steady_clock::now();
  for (int call = 0; call < 5; ++call) EXPECT_EQ(GetKey(), 0);
  EXPECT_LT(MsSince(start), 1000.0);
  EXPECT_EQ(sleeps.count, 0);
}

// On the real clock, a wait with nothing coming wakes for the call
// monitor's second only: at most twice a second.
TEST_F(Input, WaitForKeyWithoutInputWakesAtMostTwiceASecond) {
  UseRealClock();
  Kit.DoorStartTick = Kit.LastKeyTick = Kit.StatusRefreshTick = BiosTicks();
  SleepingWaits sleeps;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(WaitForKey(1000));
  double waited_ms = MsSince(start);
  EXPECT_GE(waited_ms, 990.0);
  // The bound allows two sleeps for each second begun: a wait of 1003 ms gives 2 * 2 = 4.
  EXPECT_LE(sleeps.count, 2 * static_cast<int>(waited_ms / 1000.0 + 1));
}

// WaitForKey only reports that something is there and leaves it to be read. GetKey then takes it,
// which also empties the input for the next round.
TEST_F(Input, WaitForKeyEndsAtOnceWhenAKeyOrAByteWaits) {
  for (const char* whose : {"sysop", "caller"}) {
    SleepingWaits sleeps;
    if (std::string(whose) == "sysop") {
      PushKeys("s");
    } else {
      CallerTypes("c");
    }
    EXPECT_TRUE(WaitForKey(-1)) << whose;
    EXPECT_EQ(sleeps.count, 0) << whose;
    // The first letter of each name is the key typed for it: s for the sysop, c for the caller.
    EXPECT_EQ(GetKey(), *whose) << whose;
  }
}

// The call monitor keeps watching while the door sleeps: the caller's time
// runs out inside the wait (the test clock moves by the wait's time).
TEST_F(Input, TimeRunningOutEndsTheDoorInsideWaitForKey) {
  // Three seconds of time against a wait of ten. The lower bound of 54 ticks shows that the door
  // did not end early, and the upper bound of 180 that it did not sit out the whole wait.
  Kit.Door.TimeLeft = 3;
  EXPECT_EQ(RunBody([] { WaitForKey(10000); }), 0);
  EXPECT_GE(BiosTicks() - kStartTick, 3u * 18u);
  EXPECT_LT(BiosTicks() - kStartTick, 10u * 18u);
}

TEST_F(Input, ATimedWaitLetsItsTimePassOnTheTestClock) {
  EXPECT_FALSE(WaitForKey(550));
  EXPECT_EQ(BiosTicks(), kStartTick + 10);  // 550 ms: ten whole ticks
}

// The pause prompt sleeps while nothing comes: here one host wait, in
// which the sysop presses Space.
TEST_F(Input, ThePausePromptSleepsUntilAKeyComes) {
  SleepingWaits sleeps;
  // The key is pushed from inside the sleep, so the prompt has surely found nothing before it. The
  // result -1 means that the prompt returned and did not end the door.
  int hook = AddBeforeSleepHook([] { PushKeys(" "); });
  EXPECT_EQ(RunBody([] { PausePrompt(); }), -1);
  RemoveBeforeSleepHook(hook);
  EXPECT_EQ(sleeps.count, 1);
}

// Each step is 5000 ticks, 274 whole seconds. Both together would pass the limit of 300, so the
// second GetKey returns only because the key between them renewed the time; 300 - 274 leaves 26.
TEST_F(Input, AKeyRenewsTheIdleTime) {
  AdvanceTestTicks(5000);
  PushKeys("a");
  GetKey();
  EXPECT_EQ(IdleSecondsLeft(), 300);
  AdvanceTestTicks(5000);
  GetKey();  // 274 seconds since the key
  EXPECT_EQ(IdleSecondsLeft(), 26);
}

TEST_F(Input, TheBarIsRefreshedOnceASecond) {
  Kit.Door.StatusBarOn = true;
  Kit.Door.UserName = "X";
  AdvanceTestTicks(18);  // 0.99 seconds
  GetKey();
  EXPECT_EQ(Kit.StatusRefreshTick, kStartTick);
  // Setting StatusBarOn by hand draws nothing. The row stays empty until the refresh, which comes
  // at 19 ticks, the first count that makes a whole second.
  EXPECT_EQ(RowTrimmed(1), "");
  AdvanceTestTicks(1);
  GetKey();
  EXPECT_EQ(Kit.StatusRefreshTick, kStartTick + 19);
  EXPECT_EQ(RowText(1, 43, 8), "Left: 59");
}

TEST_F(Input, TheRefreshTickMovesWithTheBarOffToo) {
  AdvanceTestTicks(19);
  GetKey();
  EXPECT_EQ(Kit.StatusRefreshTick, kStartTick + 19);
  EXPECT_EQ(RowTrimmed(1), "");
}

struct ElapsedCase {
  const char* name;
  uint32_t start;
  uint32_t now;
  int32_t seconds;
};

class Elapsed : public KitTest, public ::testing::WithParamInterface<ElapsedCase> {};

// Seconds are ticks * 5 / 91 with the fraction dropped: 18 ticks give 0, 19 give 1 and 182 give
// 10. When the clock is below the start, midnight has passed and a day's ticks are added: 91
// before and 91 after make 182, again 10 seconds.
TEST_P(Elapsed, CountsWholeSecondsAcrossMidnight) {
  SetTestTicks(GetParam().now);
  EXPECT_EQ(ElapsedSeconds(GetParam().start), GetParam().seconds);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Elapsed,
    ::testing::Values(ElapsedCase{"Nothing", 1000, 1000, 0},
                      ElapsedCase{"UnderASecond", 1000, 1018, 0},
                      ElapsedCase{"OneSecond", 1000, 1019, 1},
                      ElapsedCase{"ExactMultiple", 1000, 1182, 10},
                      ElapsedCase{"Ticks3650", 0, 3650, 200},
                      ElapsedCase{"Ticks65530", 100, 65630, 3600},
                      ElapsedCase{"Ticks1580000", 0, 1580000, 86813},
                      ElapsedCase{"AcrossMidnight", kTicksPerDay - 91, 91, 10},
                      ElapsedCase{"JustAfterMidnight", kTicksPerDay - 1, 0, 0},
                      ElapsedCase{"HourAcrossMidnight", kTicksPerDay - 30000, 35530, 3600}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Input, ADoorRunningAcrossMidnightKeepsItsTime) {
  SetTestTicks(kTicksPerDay - 182);
  // The stamps must be taken before the jump, so that all three lie on the far side of midnight.
  // The 364 ticks between are 20 seconds, taken from 3600 and from 300.
  Kit.DoorStartTick = Kit.LastKeyTick = Kit.StatusRefreshTick = BiosTicks();
  SetTestTicks(182);  // 20 seconds later, after midnight
  EXPECT_EQ(SecondsLeft(), 3580);
  EXPECT_EQ(IdleSecondsLeft(), 280);
  EXPECT_EQ(GetKey(), 0);  // neither ended nor warned
  EXPECT_EQ(FakeLine.wire, "");
}

// The clock stands still here, so SecondsLeft equals the record. The second step takes the sum
// past 32767, to 36067, which the field must hold without wrapping.
TEST_F(Input, AdjustTimeChangesTheRecordOnly) {
  AdjustTime(-300);
  EXPECT_EQ(Kit.Door.TimeLeft, 3300);
  EXPECT_EQ(SecondsLeft(), 3300);
  AdjustTime(32767);
  EXPECT_EQ(Kit.Door.TimeLeft, 36067);
}

// ---- forced ends write the record back ----

class ForcedEnds : public KitTest {};

TEST_F(ForcedEnds, AltXWritesTheRecordWithTheTimeLeft) {
  StartKit();
  AdvanceTestTicks(182);
  PushKey(0, 0x2D);
  EXPECT_EQ(RunBody([] { GetKey(); }), 0);
  // The whole record is compared, not just the time: 3600 - 10 seconds used is the one change
  // allowed, and any other byte that moved fails the test.
  std::vector<uint8_t> expected = door_;
  PutLong(expected, kTimeLeftAt, 3590);
  EXPECT_EQ(ReadBytes(DoorPath()), expected);
}

TEST_F(ForcedEnds, InactivityWritesTheRecord) {
  StartKit();
  AdvanceTestTicks(5460);
  EXPECT_EQ(RunBody([] { GetKey(); }), 0);
  EXPECT_EQ(GetLong(ReadBytes(DoorPath()), kTimeLeftAt), 3300);
}

// ---- the time sums at the ends of the 32-bit range ----

constexpr int32_t kLongMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kLongMax = std::numeric_limits<int32_t>::max();

struct TimeEdgeCase {
  const char* name;
  int32_t time_left;      // in QVDOOR as the host wrote it
  uint32_t late_ticks;    // before the first key is read
  std::string sysop_keys; // before Alt-X
  int32_t written_back;
};

// GoogleTest finds this by the argument's type and prints the case's name in a failure instead of
// the raw bytes of the struct.
void PrintTo(const TimeEdgeCase& c, std::ostream* os) { *os << c.name; }

class TimeEdges : public KitTest, public ::testing::WithParamInterface<TimeEdgeCase> {};

// The host reads TimeLeft back as a 32-bit signed number: it is held at
// the ends of that range, never wrapped to the other sign.
TEST_P(TimeEdges, WrittenBackWithinTheRange) {
  const TimeEdgeCase& c = GetParam();
  // The time has to be in the record before StartKit, which is where the kit takes it in.
  PutLong(door_, kTimeLeftAt, c.time_left);
  StartKit();
  AdvanceTestTicks(c.late_ticks);
  // The keys are built from character lists because a string made from a plain literal would stop
  // at the leading zero byte.
  SysopTypes(c.sysop_keys + std::string{'\0', '\x2D'});
  EXPECT_EQ(RunBody([] {
              // GetKey handles the pushed keys over several calls, and the loop has no exit of its
              // own: only the end of the door leaves it.
              for (;;) GetKey();
            }),
            0);
  EXPECT_EQ(GetLong(ReadBytes(DoorPath()), kTimeLeftAt), c.written_back);
}

const std::string kPgUp{'\0', '\x49'};
const std::string kPgDn{'\0', '\x51'};

// The limit is applied at each step, not just at the end. In MaxPgUpLate the 300 seconds are held
// at the maximum first and the 10 used seconds come off afterwards, giving the maximum less 10. In
// NearMaxPgUpTwice the first PgUp reaches the maximum less 100 and the second is held.
INSTANTIATE_TEST_SUITE_P(
    Table, TimeEdges,
    ::testing::Values(TimeEdgeCase{"Ordinary", 3600, 182, "", 3590},
                      TimeEdgeCase{"OrdinaryPgUp", 3600, 182, kPgUp, 3890},
                      TimeEdgeCase{"OrdinaryPgDn", 3600, 182, kPgDn, 3290},
                      TimeEdgeCase{"MinWithLateConnect", kLongMin, 182, "", kLongMin},
                      TimeEdgeCase{"NearMinWithLateConnect", kLongMin + 5, 182, "", kLongMin},
                      TimeEdgeCase{"MinLateAcrossADay", kLongMin, 1573000, "", kLongMin},
                      TimeEdgeCase{"MaxNoTimePassed", kLongMax, 0, "", kLongMax},
                      TimeEdgeCase{"MaxPgUp", kLongMax, 0, kPgUp, kLongMax},
                      TimeEdgeCase{"MaxPgUpLate", kLongMax, 182, kPgUp, kLongMax - 10},
                      TimeEdgeCase{"NearMaxPgUpTwice", kLongMax - 400, 0, kPgUp + kPgUp,
                                   kLongMax},
                      TimeEdgeCase{"MinPgDn", kLongMin, 0, kPgDn, kLongMin},
                      TimeEdgeCase{"NearMinPgDn", kLongMin + 100, 182, kPgDn, kLongMin}),
    [](const auto& info) { return std::string(info.param.name); });

struct SaturationCase {
  const char* name;
  int64_t value;
  int32_t held;
};

class Saturation : public ::testing::TestWithParam<SaturationCase> {};

TEST_P(Saturation, HeldToTheLongintRange) {
  EXPECT_EQ(SaturatedLongint(GetParam().value), GetParam().held);
}

// The braces widen the limit to 64 bits before the sum. In 32 bits kLongMin - 1 would overflow
// before SaturatedLongint saw it.
INSTANTIATE_TEST_SUITE_P(
    Table, Saturation,
    ::testing::Values(SaturationCase{"Zero", 0, 0},
                      SaturationCase{"Min", kLongMin, kLongMin},
                      SaturationCase{"BelowMin", int64_t{kLongMin} - 1, kLongMin},
                      SaturationCase{"FarBelow", int64_t{kLongMin} * 4, kLongMin},
                      SaturationCase{"Max", kLongMax, kLongMax},
                      SaturationCase{"AboveMax", int64_t{kLongMax} + 1, kLongMax},
                      SaturationCase{"FarAbove", int64_t{kLongMax} * 4, kLongMax}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kit_test

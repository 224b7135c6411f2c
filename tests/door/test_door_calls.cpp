// The door author's plain calls: a key with a time-out that tells the
// sysop's interruption from a time-out, paged output and its More answers,
// the seconds used, the kit's settable texts and limit.
#include <gtest/gtest.h>

#include <string>

#include "door/door_calls.h"
#include "door/input.h"
#include "door/kit_settings.h"
#include "door/output.h"
#include "door/time_left.h"
#include "kit_fixture.h"

using namespace upleech;

namespace kit_test {
namespace {

class DoorCalls : public KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    KitRunning("ASC");
    // The test clock moves one tick at every idle wait, so waits run out.
    AddIdlePoller([] { AdvanceTestTicks(1); });
  }

  // A call as a program: its exit code, or -1 when it returned.
  static int Run(const std::function<void()>& body) { return RunBody(body); }
};

// ---- a key with a time-out ----

struct WaitCase {
  const char* name;
  std::function<void()> before;  // keys typed before the wait
  int32_t seconds;
  char key;
  KeyWaitEnd end;
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class KeyWaits : public DoorCalls, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(KeyWaits, EndAsTheyShould) {
  const WaitCase& c = GetParam();
  for (int i = 0; i < 20; ++i) {
    std::string macro = "M";
    macro += std::to_string(i);  // not "M" + ...: GCC 12 warns falsely of an overlap there
    Kit.Config.SysopMacros[i] = macro;
  }
  c.before();
  const uint32_t start = BiosTicks();
  TimedKey waited = GetKeyWithin(c.seconds);
  EXPECT_EQ(waited.key, c.key);
  EXPECT_EQ(waited.end, c.end);
  if (c.end == KeyWaitEnd::kTimeOut) {
    // Whole seconds of the kit's clock: 19 ticks for 1 s, 55 for 3.
    const uint32_t ticks = (static_cast<uint32_t>(c.seconds) * 91 + 4) / 5;
    // Each idle wait moves the clock a tick, GetKey's own included: a few
    // ticks over, never under.
    EXPECT_GE(TicksSince(start), ticks);
    EXPECT_LE(TicksSince(start), ticks + 4);
    EXPECT_EQ(ElapsedSeconds(start), c.seconds);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeyWaits,
    ::testing::Values(
        WaitCase{"CallerKey", [] { CallerTypes("x"); }, 5, 'x', KeyWaitEnd::kKey},
        WaitCase{"SysopKey", [] { PushKeys("y"); }, 5, 'y', KeyWaitEnd::kKey},
        WaitCase{"NothingForOneSecond", [] {}, 1, 0, KeyWaitEnd::kTimeOut},
        WaitCase{"NothingForThreeSeconds", [] {}, 3, 0, KeyWaitEnd::kTimeOut},
        WaitCase{"NoSecondsLooksOnce", [] {}, 0, 0, KeyWaitEnd::kTimeOut},
        // Shift-F1: a sysop macro on the screen interrupts the wait, which
        // a hot-key loop must not read as a time-out.
        WaitCase{"SysopMacro", [] { PushKey(0, 0x54); }, 5, 0, KeyWaitEnd::kSysop},
        // Alt-A is a sysop command: the wait goes on to its end.
        WaitCase{"SysopCommand", [] { PushKey(0, 0x1E); }, 1, 0, KeyWaitEnd::kTimeOut},
        // The sysop's Up key reads as 0 with the cursor flag: it ends the wait.
        WaitCase{"SysopCursorKey", [] { PushKey(0, 0x48); }, 5, 0, KeyWaitEnd::kKey}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return info.param.name; });

TEST_F(DoorCalls, AKeyAfterSomeTimeEndsTheWaitThen) {
  int polls = 0;
  AddIdlePoller([&polls] {
    if (++polls == 10) CallerTypes("k");
  });
  const uint32_t start = BiosTicks();
  TimedKey waited = GetKeyWithin(5);
  EXPECT_EQ(waited.key, 'k');
  EXPECT_EQ(waited.end, KeyWaitEnd::kKey);
  EXPECT_LT(TicksSince(start), 91u);
  EXPECT_EQ(IdleSecondsLeft(), 300);  // the key renewed the idle time
}

TEST_F(DoorCalls, TheCursorKeySaysWhichAndWhose) {
  CallerTypes("\x1b[B");
  TimedKey waited = GetKeyWithin(5);
  EXPECT_EQ(waited.key, '\x1b');
  EXPECT_EQ(LastCursorKey(), CursorKey::kDown);
  EXPECT_FALSE(KeyWasLocal());
  PushKey(0, 0x47);  // Home on the sysop's keyboard
  GetKeyWithin(5);
  EXPECT_EQ(LastCursorKey(), CursorKey::kHome);
  EXPECT_TRUE(KeyWasLocal());
}

TEST_F(DoorCalls, TheCallMonitorStillEndsTheDoorInTheWait) {
  Kit.Door.TimeLeft = 2;
  EXPECT_EQ(Run([] { GetKeyWithin(10); }), 0);
  FakeLine.carrier = false;
  Kit.Door.TimeLeft = 3600;
  EXPECT_EQ(Run([] { GetKeyWithin(10); }), 0);
  EXPECT_TRUE(Kit.Door.CarrierLost);
}

// ---- paged output ----

struct PageCase {
  const char* name;
  std::string answer;  // typed at the More prompt
  PageAnswer first;    // at the full page
  PageAnswer next;     // the line after it
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

class Pages : public DoorCalls, public ::testing::WithParamInterface<PageCase> {};

const char kMoreVisible[] = "(Pause)...More(Y/n/ns)? ";

TEST_P(Pages, TheFullPageAsksAndTheAnswerComesBack) {
  const PageCase& c = GetParam();
  Kit.Door.PageLength = 3;
  StartPage();
  EXPECT_EQ(PagedLine("one"), PageAnswer::kGoOn);
  EXPECT_EQ(PagedLine("two"), PageAnswer::kGoOn);
  EXPECT_EQ(LinesShown(), 2);
  EXPECT_EQ(FakeLine.wire.find("More"), std::string::npos);
  CallerTypes(c.answer);
  EXPECT_EQ(PagedLine("three"), c.first);
  EXPECT_NE(FakeLine.wire.find(std::string("three\r\n") + kMoreVisible), std::string::npos);
  EXPECT_EQ(LinesShown(), 0);
  const std::size_t asked = FakeLine.wire.size();
  EXPECT_EQ(PagedLine("four"), c.next);
  EXPECT_EQ(FakeLine.wire.find("More", asked), std::string::npos);
  // After N nothing more is shown.
  EXPECT_EQ(FakeLine.wire.find("four", asked) == std::string::npos, c.next == PageAnswer::kStop);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Pages,
    ::testing::Values(PageCase{"Enter", "\r", PageAnswer::kGoOn, PageAnswer::kGoOn},
                      PageCase{"Yes", "y\r", PageAnswer::kGoOn, PageAnswer::kGoOn},
                      PageCase{"No", "n\r", PageAnswer::kStop, PageAnswer::kStop},
                      PageCase{"NoAfterASpace", " N\r", PageAnswer::kStop, PageAnswer::kStop},
                      PageCase{"NonStop", "ns\r", PageAnswer::kNonStop, PageAnswer::kNonStop}),
    [](const ::testing::TestParamInfo<PageCase>& info) { return info.param.name; });

TEST_F(DoorCalls, NonStopHoldsUntilTheNextPageStarts) {
  Kit.Door.PageLength = 2;
  StartPage();
  PagedLine("a");
  CallerTypes("ns\r");
  EXPECT_EQ(PagedLine("b"), PageAnswer::kNonStop);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(PagedLine("more"), PageAnswer::kNonStop);
  StartPage();
  EXPECT_EQ(PagedLine("c"), PageAnswer::kGoOn);
  CallerTypes("\r");
  EXPECT_EQ(PagedLine("d"), PageAnswer::kGoOn);
  EXPECT_NE(FakeLine.wire.rfind("More"), std::string::npos);
}

TEST_F(DoorCalls, APageLengthOfZeroNeverAsks) {
  Kit.Door.PageLength = 0;
  StartPage();
  for (int i = 0; i < 300; ++i) ASSERT_EQ(PagedLine("line"), PageAnswer::kGoOn);
  EXPECT_EQ(FakeLine.wire.find("More"), std::string::npos);
  EXPECT_EQ(LinesShown(), 255);  // the count stops at its top
}

TEST_F(DoorCalls, AClearedScreenStartsTheCountAgain) {
  Kit.Door.PageLength = 3;
  StartPage();
  PagedLine("one");
  PagedLine("two");
  DisplayLn("@CLS@");
  EXPECT_EQ(LinesShown(), 0);
  EXPECT_EQ(PagedLine("three"), PageAnswer::kGoOn);
  EXPECT_EQ(FakeLine.wire.find("More"), std::string::npos);
}

// ---- time, the caller and the line ----

TEST_F(DoorCalls, SecondsUsedAndLeft) {
  EXPECT_EQ(SecondsUsed(), 0);
  AdvanceTestTicks(182);  // 10 seconds
  EXPECT_EQ(SecondsUsed(), 10);
  EXPECT_EQ(SecondsLeft(), 3590);
}

TEST_F(DoorCalls, TheRecordsAndTheLineAsTheKitHasThem) {
  Kit.Door.UserName = "JOHN DOE";
  Kit.Config.BoardName = "THE BOARD";
  EXPECT_EQ(CallerRecord().UserName, "JOHN DOE");
  EXPECT_EQ(NodeRecord().BoardName, "THE BOARD");
  EXPECT_EQ(NodeNumber(), 1);
  EXPECT_FALSE(CallerHasAnsi());
  EXPECT_FALSE(LocalCall());
  EXPECT_TRUE(CallerOnLine());
  FakeLine.carrier = false;
  EXPECT_FALSE(CallerOnLine());
  Kit.Door.LocalMode = true;
  EXPECT_TRUE(LocalCall());
  EXPECT_TRUE(CallerOnLine());
  EXPECT_EQ(CallerOutputRoomBytes(), 0);
}

// ---- the kit's texts and limit ----

TEST_F(DoorCalls, TheTimeWarningIsTheDoorsOwnOrNone) {
  Kit.Door.TimeLeft = 120;
  SetTimeWarningText("@X0CHurry!");
  GetKey();
  EXPECT_EQ(FakeLine.wire, "Hurry!");  // a plain-text caller: no colour
  ResetKitSettings();
  Kit.TimeWarned = false;
  FakeLine.wire.clear();
  GetKey();
  EXPECT_EQ(FakeLine.wire, "\r\nWarning only 2 minutes left!!!\r\n\n");
  SetTimeWarningText("");
  Kit.TimeWarned = false;
  FakeLine.wire.clear();
  GetKey();
  EXPECT_EQ(FakeLine.wire, "");
  EXPECT_TRUE(Kit.TimeWarned);
}

TEST_F(DoorCalls, TheInactivityLimitIsTheDoorsOwn) {
  SetInactivityLimit(60);
  EXPECT_EQ(InactivityLimitSeconds(), 60);
  EXPECT_EQ(IdleSecondsLeft(), 60);
  EXPECT_EQ(GetKeyWithin(30).end, KeyWaitEnd::kTimeOut);
  EXPECT_EQ(Run([] { GetKeyWithin(40); }), 0);  // 60 s without a key end the door
  EXPECT_GE(ElapsedSeconds(kStartTick), 60);
  EXPECT_LT(ElapsedSeconds(kStartTick), 62);
  SetInactivityLimit(0);
  EXPECT_EQ(InactivityLimitSeconds(), 300);
}

TEST_F(KitTest, TheUsageLineNamesTheDoor) {
  SetUsageProgramName("MENU_DOOR");
  EXPECT_EQ(RunStartup({"menu_door"}), 0);
  EXPECT_EQ(RowTrimmed(3), "Usage  : MENU_DOOR <Node Number>");
  SetUsageProgramName("");
  EXPECT_EQ(UsageMessage(), "Usage  : DOORNAME <Node Number>");
}

}  // namespace
}  // namespace kit_test

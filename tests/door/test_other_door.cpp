// The kit's door record copy after another door program ran: what that
// program changed in the file is kept (and written back at the end), the
// kit's own changes it did not touch stay, and the caller's time is counted
// once.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "door/kit_state.h"
#include "door/other_door.h"
#include "door/time_left.h"
#include "hostfiles/records.h"
#include "pc/tick_clock.h"
#include "support/fresh_program.h"

using namespace upleech;

namespace {

constexpr uint32_t kStartTick = 300000;
constexpr uint32_t kTenSecondsOfTicks = 182;
constexpr int32_t kHostTimeLeft = 3600;
constexpr int32_t kSysopAddedSeconds = 60;

// A record as the file holds it: every field's bytes, decoded again.
DoorRecord AsOnDisk(const DoorRecord& record) {
  uint8_t bytes[kDoorRecordSize] = {};
  EncodeDoorRecordAllFields(record, bytes);
  return DecodeDoorRecord(bytes);
}

class OtherDoor : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshProgram();
    UseTestClock(kStartTick);
    DoorRecord host;
    host.UserName = "TEST CALLER";
    host.SecurityLevel = 20;
    host.ConfAccess = "ABC";
    host.TimeLeft = kHostTimeLeft;
    host.ConnectBaud = 38400;
    before = AsOnDisk(host);
    Kit.Door = before;
    Kit.RecordsLoaded = true;
    Kit.DoorStartTick = Kit.LastKeyTick = kStartTick;
    // The sysop's changes before the run: more time, a flag.
    Kit.Door.TimeLeft += kSysopAddedSeconds;
    Kit.Door.FlagS = true;
    Kit.Door.CaptureOn = true;
  }

  // The record the kit would write back now.
  DoorRecord WrittenBack() {
    uint8_t bytes[kDoorRecordSize] = {};
    EncodeDoorRecord(Kit.Door, bytes);
    return DecodeDoorRecord(bytes);
  }

  DoorRecord before;
};

TEST_F(OtherDoor, ItsFieldsAreWrittenBackAndTheKitsOwnStay) {
  DoorRecord changed = before;
  changed.SecurityLevel = 99;
  changed.ConfAccess = "XYZ";
  changed.FlagC = true;
  changed.CaptureOn = true;  // its own capture file; the kit's says what the kit does
  changed.LocalMode = true;
  AdvanceTestTicks(kTenSecondsOfTicks);
  KeepOtherDoorsChanges(before, AsOnDisk(changed), kTenSecondsOfTicks);
  DoorRecord written = WrittenBack();
  EXPECT_EQ(written.SecurityLevel, 99);
  EXPECT_EQ(written.ConfAccess, "XYZ");
  EXPECT_EQ(written.UserName, "TEST CALLER");
  EXPECT_TRUE(written.FlagC);
  EXPECT_TRUE(written.FlagS);
  EXPECT_TRUE(Kit.Door.CaptureOn);
  EXPECT_FALSE(Kit.Door.LocalMode);  // the line the door opened is the line it has
  EXPECT_EQ(Kit.Door.ConnectBaud, 38400);
  EXPECT_EQ(Kit.LastKeyTick, kStartTick + kTenSecondsOfTicks);
}

struct TimeCase {
  const char* name;
  int32_t other_change_seconds;  // what the other program did to TimeLeft
  int32_t kit_change_seconds;    // what the kit's figure changes by
};

class OtherDoorTime : public OtherDoor, public ::testing::WithParamInterface<TimeCase> {};

// The run took ten seconds, which the kit's clock counts. The seconds left
// afterwards are the kit's reckoning with the other program's grants and
// takings beyond its own run's time.
TEST_P(OtherDoorTime, TheCallersTimeIsCountedOnce) {
  const TimeCase& c = GetParam();
  DoorRecord changed = before;
  changed.TimeLeft += c.other_change_seconds;
  AdvanceTestTicks(kTenSecondsOfTicks);
  int32_t left_before = SecondsLeft();
  KeepOtherDoorsChanges(before, AsOnDisk(changed), kTenSecondsOfTicks);
  EXPECT_EQ(Kit.Door.TimeLeft, kHostTimeLeft + kSysopAddedSeconds + c.kit_change_seconds);
  EXPECT_EQ(SecondsLeft(), left_before + c.kit_change_seconds);
  EXPECT_EQ(WrittenBack().TimeLeft, Kit.Door.TimeLeft);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OtherDoorTime,
    ::testing::Values(TimeCase{"LeftAlone", 0, 0},
                      TimeCase{"CountedItsOwnRun", -10, 0},
                      TimeCase{"GaveFiveMinutesAndCountedItsRun", 290, 300},
                      TimeCase{"TookAMinuteAndCountedItsRun", -70, -60}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OtherDoor, BeforeTheKitHasItsRecordsNothingChanges) {
  Kit.RecordsLoaded = false;
  DoorRecord changed = before;
  changed.SecurityLevel = 99;
  KeepOtherDoorsChanges(before, AsOnDisk(changed), 0);
  EXPECT_EQ(Kit.Door.SecurityLevel, 20);
}

}  // namespace

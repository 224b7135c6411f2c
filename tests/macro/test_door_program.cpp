// RunDoorProgram, a door's whole main: the start-up, the body, the door's
// end, and whatever goes wrong on the way, on a BBS in a temporary directory
// with a local-mode caller.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "door/kit_state.h"
#include "hostfiles/records.h"
#include "macro/door_program.h"
#include "macro/macro_state.h"
#include "macro_test_support.h"
#include "os/program_end.h"
#include "door/output.h"
#include "pc/video_memory.h"
#include "support/fresh_program.h"

using namespace upleech;

namespace {

using macro_test::NodeThreeBbs;
using macro_test::ReadFile;
using macro_test::TempDir;
using macro_test::WriteDoorRecordBytes;

// The node argument comes second and matches the record the tests look at, Node3/QVDOOR.3. The
// body is expected to get this same list, program name included.
const std::vector<std::string> kArgs = {"hello", "3"};

// The door record of a local-mode caller with 20 minutes left.
DoorRecord LocalCaller() {
  DoorRecord door;
  door.UserName = "JOHN DOE";
  door.LocalMode = true;
  // Seconds, 20 times 60. The exception test relies on 1200 being the starting value when it
  // checks that another time was written back.
  door.TimeLeft = 1200;
  return door;
}

class DoorMain : public ::testing::Test {
 protected:
  void SetUp() override {
    // Kit and Macro are global, so their state is renewed before the BBS is built and again after
    // it is gone. Otherwise one test's door would show through in the next.
    FreshProgram();
    bbs.emplace(dir, NodeConfig{}, LocalCaller());
  }
  void TearDown() override {
    bbs.reset();
    FreshProgram();
  }
  // The door's run, its standard error kept.
  int RunDoor(const DoorBody& body, const std::vector<std::string>& args = kArgs) {
    ::testing::internal::CaptureStderr();
    // GoogleTest allows one capture of standard error at a time, so each run must reach the call
    // that ends it. RunDoorProgram is therefore expected to return a code even when the body
    // throws.
    int code = RunDoorProgram(args, body);
    err = ::testing::internal::GetCapturedStderr();
    return code;
  }
  TempDir dir;
  // Optional, so that the BBS is built in SetUp after FreshProgram and not together with the
  // fixture.
  std::optional<NodeThreeBbs> bbs;
  std::string err;
};

TEST_F(DoorMain, StartsEveryModuleRunsTheBodyAndEndsTheDoor) {
  std::string user_seen;
  bool macros_on = false;
  EXPECT_EQ(RunDoor([&](const std::vector<std::string>& args) {
              EXPECT_EQ(args, kArgs);
              // Copied while the body runs, because the checks below come only after the door's
              // end.
              user_seen = Kit.Door.UserName;
              macros_on = Macro.MacrosEnabled;
            }),
            0);
  EXPECT_EQ(user_seen, "JOHN DOE");
  EXPECT_TRUE(macros_on);
  EXPECT_TRUE(Kit.ShutdownDone);
  EXPECT_FALSE(ProgramRunning());
}

TEST_F(DoorMain, AStartUpFailureIsTheBannerAndTheBodyNeverRuns) {
  // No node argument, node zero and a node that is no number. Each must show the banner and still
  // return 0.
  const std::vector<std::vector<std::string>> command_lines = {{"hello"}, {"hello", "0"}, {"hello", "x"}};
  for (const auto& args : command_lines) {
    FreshProgram();
    bool ran = false;
    EXPECT_EQ(RunDoor([&](const std::vector<std::string>&) { ran = true; }, args), 0);
    EXPECT_FALSE(ran);
    EXPECT_NE(err.find("Quill/V DoorKit (Uart) v1.0 BETA"), std::string::npos) << err;
  }
}

TEST_F(DoorMain, AMissingHostRecordIsTheBannerToo) {
  // SetUp wrote this record, so the command line is good and only the record is lacking.
  // ShutdownDone stays false at the end, as the door never started.
  std::filesystem::remove(dir / "Node3/QVDOOR.3");
  bool ran = false;
  EXPECT_EQ(RunDoor([&](const std::vector<std::string>&) { ran = true; }), 0);
  EXPECT_FALSE(ran);
  EXPECT_NE(err.find("Quill/V DoorKit (Uart) v1.0 BETA"), std::string::npos) << err;
  EXPECT_FALSE(Kit.ShutdownDone);
}

TEST_F(DoorMain, TheBodysExitCodeIsTheProgramsAfterTheExitRoutines) {
  // EndProgram leaves the body early, yet RunDoorProgram still returns here, with the 7 as its
  // result.
  EXPECT_EQ(RunDoor([](const std::vector<std::string>&) { EndProgram(7); }), 7);
  EXPECT_FALSE(ProgramRunning());
}

TEST_F(DoorMain, AnExceptionFromTheBodyEndsTheDoorWithTheBannerAndCode1) {
  struct Case {
    DoorBody body;
    std::string message;
  };
  // The thrown int carries no text, so a general message stands in for it. Of the 400 characters a
  // run of 253 is looked for, so a shortened message passes.
  const std::vector<Case> cases = {
      {[](const std::vector<std::string>&) { throw std::runtime_error("No answers file"); },
       "No answers file"},
      {[](const std::vector<std::string>&) { throw 42; }, "Unexpected error"},
      {[](const std::vector<std::string>&) { throw std::runtime_error(std::string(400, 'x')); },
       std::string(253, 'x')},
  };
  for (const auto& c : cases) {
    FreshProgram();
    EXPECT_EQ(RunDoor([&](const std::vector<std::string>&) {
                // Differs from the 1200 on disk, so a record written back can be told from an
                // untouched one.
                Kit.Door.TimeLeft = 600;
                c.body({});
              }),
              kDoorFailedExitCode);
    EXPECT_NE(err.find("Quill/V DoorKit (Uart) v1.0 BETA"), std::string::npos) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_TRUE(Kit.ShutdownDone);
    // The caller's time went back to the host before the end.
    std::string written = ReadFile(dir / "Node3/QVDOOR.3");
    // Must stop the test on a wrong size, since the decoding below reads the buffer as a whole
    // record.
    ASSERT_EQ(written.size(), static_cast<size_t>(kDoorRecordSize));
    int32_t time_left = DecodeDoorRecord(reinterpret_cast<const uint8_t*>(written.data())).TimeLeft;
    // Compared with the value in memory, not with 600, so the check holds whatever the door's end
    // does to the time.
    EXPECT_EQ(time_left, Kit.Door.TimeLeft);
    EXPECT_NE(time_left, 1200);
  }
}

}  // namespace

namespace {

std::string ScreenRowText(int row) {
  std::string text;
  // Columns and rows count from 1, so the loop includes kScreenColumns and the text has the full
  // width of the row.
  for (int column = 1; column <= kScreenColumns; ++column) text += static_cast<char>(*ScreenCell(column, row));
  return text;
}

TEST_F(DoorMain, TheFirstLineGoesUnderTheStatusBar) {
  DoorRecord door = LocalCaller();
  door.StatusBarOn = true;
  // Replaces the record from SetUp. This has to come before RunDoor, whose start-up reads it.
  WriteDoorRecordBytes(dir / "Node3/QVDOOR.3", door);
  std::string bar_before, bar_after, first_text_row;
  EXPECT_EQ(RunDoor([&](const std::vector<std::string>&) {
              bar_before = ScreenRowText(1) + ScreenRowText(2);
              DisplayLn("First line of the door");
              bar_after = ScreenRowText(1) + ScreenRowText(2);
              first_text_row = ScreenRowText(3);
            }),
            0);
  // Without this check two empty bars would also pass the comparison that follows.
  EXPECT_EQ(bar_before.substr(0, 8), "JOHN DOE");
  EXPECT_EQ(bar_after, bar_before);
  EXPECT_EQ(first_text_row.substr(0, 22), "First line of the door");
}

}  // namespace

// The macro module's start-up: its own record copies from the SYSTEM
// directory and the door file directory, named with the node argument as
// typed, and the switches it turns on.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "hostfiles/records.h"
#include "macro/macro_state.h"
#include "macro_test_support.h"

using namespace upleech;

namespace {

using macro_test::MacroTest;
using macro_test::NodeThreeBbs;
using macro_test::WriteFile;

// Runs MacroStartup against a scratch board for node 3 and checks the records it loads into Macro,
// the switches it sets and the exit code that Run hands back. Macro is reset before each test, so
// what is found there afterwards comes from the start-up. The board is built in dir, so the base
// fixture is set up before it and torn down after it.
class MacroStart : public MacroTest {
 protected:
  void SetUp() override {
    MacroTest::SetUp();
    ResetMacro();
    NodeConfig config;
    config.BoardName = "Quill Board";
    DoorRecord door;
    door.UserName = "JOHN DOE";
    door.SecurityLevel = 20;
    bbs.emplace(dir, config, door);
  }
  void TearDown() override {
    bbs.reset();
    MacroTest::TearDown();
  }
  std::optional<NodeThreeBbs> bbs;
};

TEST_F(MacroStart, ReadsItsOwnCopiesAndSwitchesOn) {
  // A depth left over from earlier shows that the start-up puts it back to 0.
  Macro.DisplayDepth = 4;
  EXPECT_EQ(Run([] { MacroStartup({"qvtype", "3"}); }), 0);
  EXPECT_EQ(Macro.Config.BoardName, "Quill Board");
  EXPECT_EQ(Macro.Door.UserName, "JOHN DOE");
  EXPECT_EQ(Macro.Door.SecurityLevel, 20);
  EXPECT_EQ(Macro.ConfigName, dir.path.string() + "\\config.3");
  EXPECT_EQ(Macro.DoorName, dir / "Node3" + "\\qvdoor.3");
  EXPECT_EQ(Macro.NodeArgument, "3");
  EXPECT_TRUE(Macro.MacrosEnabled);
  EXPECT_TRUE(Macro.PauseEnabled);
  EXPECT_EQ(Macro.DisplayDepth, 0);
}

TEST_F(MacroStart, NodeArgumentIsUsedAsTyped) {
  // "03" is not reduced to 3: the start-up looks for CONFIG.03, which is not there until the next
  // lines copy it.
  EXPECT_EQ(Run([] { MacroStartup({"qvtype", "03"}); }), 2);
  WriteFile(dir / "CONFIG.03", macro_test::ReadFile(dir / "CONFIG.3"));
  WriteFile(dir / "Node3/QVDOOR.03", macro_test::ReadFile(dir / "Node3/QVDOOR.3"));
  EXPECT_EQ(Run([] { MacroStartup({"qvtype", "03"}); }), 0);
  EXPECT_EQ(Macro.NodeArgument, "03");
}

TEST_F(MacroStart, MissingDoorRecordEndsWithFileNotFound) {
  std::filesystem::remove(dir / "Node3/QVDOOR.3");
  EXPECT_EQ(Run([] { MacroStartup({"qvtype", "3"}); }), 2);
  // A failed load must leave the macros off.
  EXPECT_FALSE(Macro.MacrosEnabled);
}

TEST_F(MacroStart, ShortConfigurationEndsWithReadPastEnd) {
  // 9999 bytes are less than one configuration record.
  WriteFile(dir / "CONFIG.3", std::string(9999, '\0'));
  EXPECT_EQ(Run([] { MacroStartup({"qvtype", "3"}); }), 100);
}

TEST_F(MacroStart, SystemNameIsCaseBlind) {
  // The upper-case name has to go, or an exact match would hide the mixed-case one.
  unsetenv("SYSTEM");
  setenv("System", dir.path.c_str(), 1);
  EXPECT_EQ(Run([] { MacroStartup({"qvtype", "3"}); }), 0);
  unsetenv("System");
  EXPECT_EQ(Macro.Door.UserName, "JOHN DOE");
}

}  // namespace

// The kit's start-up from another board's drop file: the node and records
// from the file, the door's arguments in the node form, the text directory,
// the caller's line, and nothing written back at the shut-down.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/drop_start.h"
#include "door/kit_state.h"
#include "door/shutdown.h"
#include "door/startup.h"
#include "kit_fixture.h"
#include "support/scratch_dir.h"

using namespace upleech;

namespace kit_test {
namespace {

const std::string kLocalDoor32 =
    "0\r\n0\r\n0\r\nHarbour Lights\r\n1\r\nJohn Doe\r\nJd\r\n30\r\n45\r\n1\r\n3\r\n";

class DropStart : public KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    SetSystem(std::nullopt);  // a board that writes drop files sets no SYSTEM
    com1_.emplace("QV_COM1", std::nullopt);
    com2_.emplace("QV_COM2", std::nullopt);
  }

  void TearDown() override {
    com1_.reset();
    com2_.reset();
    KitTest::TearDown();
  }

  // The drop file's directory becomes the text directory, which has room
  // for 200 characters: at a short path, as TMPDIR may be long.
  std::string Write(const std::string& name, const std::string& text) {
    fs::path path = fs::path(drop_dir_.path) / name;
    WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
    return path.string();
  }

  ScratchDir drop_dir_{ScratchDir::AtShortPath{}};
  std::optional<ScopedEnv> com1_, com2_;
};

TEST(DropArguments, FirstDoorArgument) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(FirstDoorArgument(Args{"d", "1", "x"}), 2u);
  EXPECT_EQ(FirstDoorArgument(Args{"d", "--dropfile", "P", "x"}), 3u);
  EXPECT_EQ(FirstDoorArgument(Args{"d", "--dropfile", "P", "--text-dir", "D", "x"}), 5u);
  EXPECT_EQ(FirstDoorArgument(Args{"d", "--dropfile"}), 3u);
  EXPECT_FALSE(DropFileArguments(Args{"d", "1"}));
  EXPECT_FALSE(DropFileArguments(Args{"d", "--DROPFILE", "P"}));
}

TEST_F(DropStart, LocalDoor32StartsWithoutTheHostsFiles) {
  const std::string path = Write("DOOR32.SYS", kLocalDoor32);
  ASSERT_EQ(RunStartup({"mydoor", "--dropfile", path, "own", "args"}), -1);
  EXPECT_TRUE(Kit.FromDropFile);
  EXPECT_EQ(Kit.NodeNumber, 3);
  EXPECT_EQ(ProgramArguments(), (std::vector<std::string>{"mydoor", "3", "own", "args"}));
  EXPECT_EQ(Kit.DropDir, drop_dir_.path);
  EXPECT_EQ(Kit.DropFileName, "DOOR32.SYS");
  EXPECT_TRUE(Kit.Door.LocalMode);
  EXPECT_EQ(Kit.Door.UserName, "Jd");
  EXPECT_EQ(Kit.Door.TimeLeft, 45 * 60);
  EXPECT_EQ(Kit.Emulation, "ANS");
  DoorShutdown();
  // Nothing written back: the drop file as it was, and no record beside it.
  EXPECT_EQ(ReadBytes(path), std::vector<uint8_t>(kLocalDoor32.begin(), kLocalDoor32.end()));
  for (const auto& entry : fs::directory_iterator(drop_dir_.path)) {
    EXPECT_EQ(entry.path().filename().string().find("QVDOOR"), std::string::npos) << entry.path();
  }
}

TEST_F(DropStart, TextDirChoosesTheDirectory) {
  const std::string path = Write("door32.sys", kLocalDoor32);
  ASSERT_EQ(RunStartup({"qvtype", "--dropfile", path, "--text-dir", "/srv/display/", "NEWS"}), -1);
  EXPECT_EQ(Kit.DropDir, "/srv/display");
  EXPECT_EQ(ProgramArguments(), (std::vector<std::string>{"qvtype", "3", "NEWS"}));
}

TEST_F(DropStart, ComPortWithoutItsVariableStopsWithAHint) {
  std::string dorinfo =
      "B\r\nS\r\nT\r\nCOM2\r\n38400 BAUD,N,8,1\r\n0\r\nAL\r\nA\r\nX\r\n1\r\n5\r\n9\r\n";
  const std::string path = Write("DORINFO4.DEF", dorinfo);
  ::testing::internal::CaptureStderr();
  int code = RunStartup({"mydoor", "--dropfile", path});
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 0);
  EXPECT_NE(err.find("DORINFOn.DEF names COM2, and QV_COM2 is not set"), std::string::npos) << err;
  EXPECT_NE(err.find("hint: set QV_COM2 to the caller's line"), std::string::npos) << err;
  EXPECT_FALSE(Kit.RecordsLoaded);
}

TEST_F(DropStart, MissingPathShowsTheUsage) {
  ::testing::internal::CaptureStderr();
  int code = RunStartup({"mydoor", "--dropfile"});
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 0);
  EXPECT_NE(err.find(kDropUsageMessage), std::string::npos) << err;
}

TEST_F(DropStart, TextDirTooLongIsRefused) {
  const std::string path = Write("DOOR32.SYS", kLocalDoor32);
  ::testing::internal::CaptureStderr();
  int code = RunStartup({"mydoor", "--dropfile", path, "--text-dir", "/" + std::string(250, 'd')});
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 0);
  EXPECT_NE(err.find("The text directory is longer than 200 characters"), std::string::npos) << err;
}

}  // namespace
}  // namespace kit_test

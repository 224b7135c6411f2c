// Door kit start-up and shut-down: the checks and their banner, the host
// records read from a BBS in a temporary directory, the caller's port set-up
// as a sequence of port operations, the local window and cursor, and the
// door exchange record written back byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/capture.h"
#include "door/input.h"
#include "door/output.h"
#include "door/shutdown.h"
#include "door/startup.h"
#include "kit_fixture.h"
#include "support/scratch_dir.h"

using namespace upleech;

namespace kit_test {
namespace {

const std::string kTitle = "Quill/V DoorKit (Uart) v1.0 BETA";
const std::string kRule(75, '-');
const std::string kSquareUtf8 = "\xE2\x96\xA0";  // the code page 437 FEh as stderr shows it

enum class Files { kNone, kConfigOnly, kBoth, kShortConfig, kShortDoor };

struct StartupErrorCase {
  const char* name;
  std::vector<std::string> args;
  std::optional<std::string> system;
  std::string door_dir;  // written into CONFIG
  Files files;
  int exit_code;
  std::vector<std::string> screen_rows;  // rows 3.. after the banner's two; empty: no banner
  std::string stderr_text;               // exactly, or (for I/O errors) a part of it
  std::string hint = "";                 // a part of the hint line after the banner; none if empty
};

std::string StderrBanner(const std::string& message_utf8) {
  return kTitle + "\n" + kRule + "\n" + message_utf8 + "\n";
}

class StartupErrors : public KitTest, public ::testing::WithParamInterface<StartupErrorCase> {};

TEST_P(StartupErrors, EndWithTheBannerOrTheIoError) {
  const StartupErrorCase& c = GetParam();
  SetSystem(c.system);
  config_ = ConfigBytes(c.door_dir, "C:\\BBS\\CAP");
  if (c.files == Files::kShortConfig) config_.resize(100);
  if (c.files == Files::kShortDoor) door_.resize(1452);
  if (c.files != Files::kNone) WriteBytes(ConfigPath(), config_);
  if (c.files == Files::kBoth || c.files == Files::kShortDoor || c.files == Files::kShortConfig) {
    WriteBytes(DoorPath(), door_);
  }
  auto door_before = ReadBytes(DoorPath());

  ::testing::internal::CaptureStderr();
  int code = RunStartup(c.args);
  std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(code, c.exit_code);
  if (!c.screen_rows.empty()) {
    EXPECT_EQ(RowTrimmed(1), kTitle);
    EXPECT_EQ(RowTrimmed(2), kRule);
    for (std::size_t i = 0; i < c.screen_rows.size(); ++i) {
      EXPECT_EQ(RowTrimmed(3 + static_cast<int>(i)), c.screen_rows[i]) << "row " << 3 + i;
    }
    EXPECT_EQ(err.substr(0, c.stderr_text.size()), c.stderr_text);
    std::string after_banner = err.substr(std::min(err.size(), c.stderr_text.size()));
    if (c.hint.empty()) {
      EXPECT_EQ(after_banner, "");
    } else {
      EXPECT_EQ(after_banner.rfind("hint: ", 0), 0u) << after_banner;
      EXPECT_NE(after_banner.find(c.hint), std::string::npos) << after_banner;
      EXPECT_EQ(after_banner.find('\n'), after_banner.size() - 1) << "one line: " << after_banner;
    }
  } else {
    EXPECT_NE(err.find(c.stderr_text), std::string::npos) << err;
  }
  EXPECT_EQ(ReadBytes(DoorPath()), door_before);  // a failed start-up writes nothing back
  EXPECT_EQ(Kit.CallerPort, nullptr);
}

const std::string kNoSystemLine1 =
    "\xFE You Must have enviroment SYSTEM set to point to your bbs path!";
const std::string kNoSystemLine2 = "\xFE Example: SET SYSTEM=C:\\BBS\\";
const std::string kNoSystemStderr =
    StderrBanner(kSquareUtf8 + " You Must have enviroment SYSTEM set to point to your bbs path!\n" +
                 kSquareUtf8 + " Example: SET SYSTEM=C:\\BBS\\");
const std::string kInvalid = "\xFE Invalid Node Number!";
const std::string kInvalidStderr = StderrBanner(kSquareUtf8 + " Invalid Node Number!");

INSTANTIATE_TEST_SUITE_P(
    Table, StartupErrors,
    ::testing::Values(
        StartupErrorCase{"NoArgument", {"upleech"}, "C:\\BBS", "C:\\BBS\\NODE1", Files::kBoth, 0,
                         {"Usage  : DOORNAME <Node Number>"},
                         StderrBanner("Usage  : DOORNAME <Node Number>")},
        StartupErrorCase{"NodeZero", {"upleech", "0"}, "C:\\BBS", "C:\\BBS\\NODE1", Files::kBoth, 0,
                         {kInvalid}, kInvalidStderr},
        StartupErrorCase{"Node256", {"upleech", "256"}, "C:\\BBS", "C:\\BBS\\NODE1", Files::kBoth,
                         0, {kInvalid}, kInvalidStderr},
        StartupErrorCase{"NodeOneX", {"upleech", "1x"}, "C:\\BBS", "C:\\BBS\\NODE1", Files::kBoth,
                         0, {kInvalid}, kInvalidStderr},
        StartupErrorCase{"NodeNegative", {"upleech", "-1"}, "C:\\BBS", "C:\\BBS\\NODE1",
                         Files::kBoth, 0, {kInvalid}, kInvalidStderr},
        StartupErrorCase{"NodeEmpty", {"upleech", ""}, "C:\\BBS", "C:\\BBS\\NODE1", Files::kBoth, 0,
                         {kInvalid}, kInvalidStderr},
        StartupErrorCase{"SystemUnset", {"upleech", "1"}, std::nullopt, "C:\\BBS\\NODE1",
                         Files::kBoth, 0, {kNoSystemLine1, kNoSystemLine2}, kNoSystemStderr},
        StartupErrorCase{"SystemEmpty", {"upleech", "1"}, "", "C:\\BBS\\NODE1", Files::kBoth, 0,
                         {kNoSystemLine1, kNoSystemLine2}, kNoSystemStderr},
        StartupErrorCase{"ConfigMissing", {"upleech", "1"}, "c:\\bbs", "C:\\BBS\\NODE1",
                         Files::kNone, 0, {"\xFE File Not Found: C:\\BBS\\\\CONFIG.1"},
                         StderrBanner(kSquareUtf8 + " File Not Found: C:\\BBS\\\\CONFIG.1"),
                         "/BBS/CONFIG.1, which is not there (the message shows the directory upper-cased)"},
        StartupErrorCase{"ConfigMissingSystemWithBackslash", {"upleech", "1"}, "c:\\bbs\\",
                         "C:\\BBS\\NODE1", Files::kNone, 0,
                         {"\xFE File Not Found: C:\\BBS\\\\CONFIG.1"},
                         StderrBanner(kSquareUtf8 + " File Not Found: C:\\BBS\\\\CONFIG.1"),
                         "/BBS/CONFIG.1, which is not there"},
        StartupErrorCase{"DoorRecordMissing", {"upleech", "1"}, "C:\\BBS", "c:\\bbs\\node1",
                         Files::kConfigOnly, 0, {"\xFE File Not Found: C:\\BBS\\NODE1\\QVDOOR.1"},
                         StderrBanner(kSquareUtf8 + " File Not Found: C:\\BBS\\NODE1\\QVDOOR.1"),
                         "/BBS/node1/QVDOOR.1: there is no directory "},
        StartupErrorCase{"DoorDirOnUnmappedDrive", {"upleech", "1"}, "C:\\BBS", "q:\\node1",
                         Files::kConfigOnly, 0, {"\xFE File Not Found: Q:\\NODE1\\QVDOOR.1"},
                         StderrBanner(kSquareUtf8 + " File Not Found: Q:\\NODE1\\QVDOOR.1"),
                         "drive Q: stands for no directory: QV_DRIVE_Q is not set; set QV_DRIVE_Q to the Linux "
                         "directory of Q:\\"},
        StartupErrorCase{"ConfigShort", {"upleech", "1"}, "C:\\BBS", "C:\\BBS\\NODE1",
                         Files::kShortConfig, 100, {}, "Runtime error 100"},
        StartupErrorCase{"DoorRecordShort", {"upleech", "1"}, "C:\\BBS", "C:\\BBS\\NODE1",
                         Files::kShortDoor, 100, {}, "Runtime error 100"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- successful start-ups ----

struct NodeCase {
  const char* name;
  std::string argument;
  std::string node_text;
  uint8_t node;
};

class StartupNodes : public KitTest, public ::testing::WithParamInterface<NodeCase> {};

TEST_P(StartupNodes, AcceptTheNodeAndNameItsFilesInDecimal) {
  const NodeCase& c = GetParam();
  WriteHostFiles(c.node_text);
  EXPECT_EQ(RunStartup({"upleech", c.argument}), -1);
  EXPECT_EQ(Kit.NodeNumber, c.node);
  EXPECT_EQ(Kit.NodeText, c.node_text);
  EXPECT_TRUE(Kit.RecordsLoaded);
  EXPECT_EQ(Kit.Door.UserName, "JOHN DOE");
}

INSTANTIATE_TEST_SUITE_P(Table, StartupNodes,
                         ::testing::Values(NodeCase{"Plain", "1", "1", 1},
                                           NodeCase{"LeadingSpaces", "  3", "3", 3},
                                           NodeCase{"Highest", "255", "255", 255},
                                           NodeCase{"Hexadecimal", "$0A", "10", 10}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SystemCase {
  const char* name;
  std::string system;
};

class StartupSystemDir : public KitTest, public ::testing::WithParamInterface<SystemCase> {};

TEST_P(StartupSystemDir, EndsWithOneBackslash) {
  SetSystem(GetParam().system);
  StartKit();
  EXPECT_EQ(Kit.SystemDir, "C:\\BBS\\");
}

INSTANTIATE_TEST_SUITE_P(Table, StartupSystemDir,
                         ::testing::Values(SystemCase{"WithoutBackslash", "C:\\BBS"},
                                           SystemCase{"WithBackslash", "C:\\BBS\\"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KitTest, StartupTakesTheStartTickAndTheTimers) {
  StartKit();
  EXPECT_EQ(Kit.DoorStartTick, kStartTick);
  EXPECT_EQ(Kit.LastKeyTick, kStartTick);
  EXPECT_EQ(Kit.StatusRefreshTick, kStartTick);
  EXPECT_FALSE(Kit.TimeWarned);
  EXPECT_EQ(Kit.ScreenRows, 25);
  EXPECT_EQ(Kit.Door.TimeLeft, 3600);
  EXPECT_EQ(Kit.CallerPort, nullptr);  // local mode
}

struct EmulationCase {
  const char* name;
  std::string graphics;
  std::string emulation;
};

class StartupEmulation : public KitTest, public ::testing::WithParamInterface<EmulationCase> {};

TEST_P(StartupEmulation, OnlyTheExactAnsSelectsAnsi) {
  PutText(door_, kGraphicsAt, GetParam().graphics);
  StartKit();
  EXPECT_EQ(Kit.Emulation, GetParam().emulation);
}

INSTANTIATE_TEST_SUITE_P(Table, StartupEmulation,
                         ::testing::Values(EmulationCase{"Ans", "ANS", "ANS"},
                                           EmulationCase{"LowerCase", "ans", "ASC"},
                                           EmulationCase{"Shorter", "AN", "ASC"},
                                           // the length byte says 4 or 5: not the exact three
                                           EmulationCase{"LengthFour", "ANSI", "ASC"},
                                           EmulationCase{"LengthFive", "ANS!!", "ASC"},
                                           EmulationCase{"Empty", "", "ASC"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- window and cursor ----

struct CursorCase {
  const char* name;
  bool bar_on;
  int column_before, row_before;
  int window_top;
  int column_after, row_after;  // screen cell
  int kit_column, kit_row;      // the tracked cursor (CursorX, CursorY)
};

class StartupCursor : public KitTest, public ::testing::WithParamInterface<CursorCase> {};

TEST_P(StartupCursor, KeepsItsCellUnderTheBar) {
  const CursorCase& c = GetParam();
  door_[kStatusBarOnAt] = c.bar_on ? 1 : 0;
  BiosSetCursorPosition(static_cast<uint8_t>(c.row_before - 1),
                        static_cast<uint8_t>(c.column_before - 1));
  StartKit();
  EXPECT_EQ(Console.top, c.window_top);
  EXPECT_EQ(Console.bottom, 25);
  EXPECT_EQ(Kit.CursorX, c.kit_column);
  EXPECT_EQ(Kit.CursorY, c.kit_row);
  EXPECT_EQ(CursorScreenColumn(), c.column_after);
  EXPECT_EQ(CursorScreenRow(), c.row_after);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartupCursor,
    ::testing::Values(CursorCase{"BarOnRow10", true, 5, 10, 3, 5, 10, 5, 10},
                      // A cursor on the bar's rows moves below it, the
                      // tracked one too: the first line keeps off the bar.
                      CursorCase{"BarOnRow2Refused", true, 5, 2, 3, 1, 3, 1, 3},
                      CursorCase{"BarOnRow1", true, 1, 1, 3, 1, 3, 1, 3},
                      CursorCase{"BarOffLineEnd", false, 5, 10, 1, 1, 10, 5, 10},
                      CursorCase{"BarOffTopRowRefused", false, 5, 1, 1, 1, 2, 5, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KitTest, StartupDrawsTheBarInItsColours) {
  door_[kStatusBarOnAt] = 1;
  door_[760] = 0;  // no page from the caller: the name in the bar colours too
  StartKit();
  EXPECT_EQ(RowText(1, 1, 8), "JOHN DOE");
  EXPECT_EQ(CellAttribute(1, 1), 0x1E);
  EXPECT_EQ(CellAttribute(80, 2), 0x1E);
}

// ---- capture file ----

TEST_F(KitTest, StartupCreatesAMissingCaptureFile) {
  door_[kCaptureOnAt] = 1;
  StartKit();
  ASSERT_NE(Kit.CaptureFile, nullptr);
  EXPECT_TRUE(fs::exists(CapturePath()));
  SendRemote("NEW");
  EXPECT_EQ(ReadText(CapturePath()), "NEW");
}

TEST_F(KitTest, StartupAppendsToAnExistingCaptureFile) {
  door_[kCaptureOnAt] = 1;
  WriteBytes(CapturePath(), {'O', 'L', 'D'});
  StartKit();
  SendRemote("NEW");
  EXPECT_EQ(ReadText(CapturePath()), "OLDNEW");
}

TEST_F(KitTest, StartupEndsWithTheIoErrorWhenTheCaptureDirIsMissing) {
  door_[kCaptureOnAt] = 1;
  config_ = ConfigBytes("C:\\BBS\\NODE1", "C:\\BBS\\NOWHERE");
  WriteHostFiles();
  ::testing::internal::CaptureStderr();
  int code = RunStartup();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 3);
  EXPECT_NE(err.find("Runtime error 3"), std::string::npos) << err;
}

// ---- the caller's port ----

class StartupPort : public KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    UseFakePort();
    door_[kLocalModeAt] = 0;
    PutLong(door_, kConnectBaudAt, 19200);
    config_[kComPortAt] = 2;
    PutText(config_, kComBaseAt, "$2F8");
    config_[kComIrqAt] = 3;
    PutText(config_, kComVectorAt, "11");
  }
};

TEST_F(StartupPort, OpensTwiceAndLeavesTheLineUp) {
  StartKit();
  const std::vector<std::string> expected = {
      "SetComResources(1,760,3,11)", "OpenPort(1,2148,4096)", "SetModemLines(1,0)",
      "SetModemLines(1,1)",          "ClosePort",             "OpenPort(1,1000,1000)",
      "SetLineParams(19200,0,8,1)",  "SetModemLines(1,0)",    "SetModemLines(1,1)",
  };
  EXPECT_EQ(FakeLine.calls, expected);
  EXPECT_EQ(Kit.CallerPort, &FakePortRecord);
  EXPECT_EQ(FakePortRecord.Options, 0x0047);  // restore and drop-on-close cleared
}

struct PortFailCase {
  const char* name;
  int failing_open;
  uint16_t status;
  std::string line;
  const char* lower_case_variable;  // qv_com2 set to this, or nullptr
  std::string hint;                 // the whole hint line after it; none if empty
};

class StartupPortFails : public StartupPort, public ::testing::WithParamInterface<PortFailCase> {};

TEST_P(StartupPortFails, ShowsTheStatusWithoutBanner) {
  const PortFailCase& c = GetParam();
  FakeLine.failing_open = c.failing_open;
  FakeLine.failing_status = c.status;
  ConsoleWrite("KEEP ME");
  WriteHostFiles();
  EnvironmentSetting unset("QV_COM2", nullptr);
  EnvironmentSetting lower("qv_com2", c.lower_case_variable);
  ::testing::internal::CaptureStderr();
  int code = RunStartup();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(RowTrimmed(1), "KEEP ME" + c.line);  // the screen is not cleared
  EXPECT_EQ(err, kSquareUtf8 + c.line.substr(1) + "\n" + (c.hint.empty() ? "" : "hint: " + c.hint + "\n"));
  EXPECT_EQ(ReadBytes(DoorPath()), door_);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartupPortFails,
    ::testing::Values(
        PortFailCase{"FirstOpen", 1, 8906, "\xFE Failed to open port: 8906", nullptr,
                     "QV_COM2 is not set: nothing is attached to COM2, the node's ComPort; set it, for "
                     "example QV_COM2=telnet-fd:3"},
        PortFailCase{"FirstOpenVariableInLowerCase", 1, 8906, "\xFE Failed to open port: 8906", "fd:0",
                     "QV_COM2 is not set (qv_com2 is, but the name must be written QV_COM2): nothing is "
                     "attached to COM2, the node's ComPort; set it, for example QV_COM2=telnet-fd:3"},
        PortFailCase{"SecondOpen", 2, 2900, "\xFE Failed to open port: 2900", nullptr, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartupPort, ShutdownDrainsAndClosesThePort) {
  StartKit();
  FakeLine.calls.clear();
  DoorShutdown();
  EXPECT_EQ(FakeLine.calls, std::vector<std::string>{"ClosePort"});
  EXPECT_EQ(Kit.CallerPort, nullptr);
}

TEST_F(KitTest, LocalModeCallsNoPortOperation) {
  UseFakePort();
  StartKit();
  DoorShutdown();
  EXPECT_TRUE(FakeLine.calls.empty());
}

// ---- shut-down ----

std::vector<uint8_t> WithTimeLeft(std::vector<uint8_t> bytes, int32_t seconds) {
  PutLong(bytes, kTimeLeftAt, seconds);
  return bytes;
}

TEST_F(KitTest, ShutdownWritesTheRecordBackChangedOnlyInTimeLeft) {
  StartKit();
  AdvanceTestTicks(182);  // 10 seconds
  DoorShutdown();
  EXPECT_EQ(ReadBytes(DoorPath()), WithTimeLeft(door_, 3590));
}

TEST_F(KitTest, ShutdownKeepsTheSysopsChanges) {
  StartKit();
  PushKey(0, 0x1F);  // Alt-S
  PushKey(0, 0x49);  // PgUp
  EXPECT_EQ(GetKey(), 0);
  EXPECT_EQ(GetKey(), 0);
  DoorShutdown();
  std::vector<uint8_t> expected = WithTimeLeft(door_, 3900);
  expected[kFlagSAt] = door_[kFlagSAt] != 0 ? 0 : 1;
  EXPECT_EQ(ReadBytes(DoorPath()), expected);
}

TEST_F(KitTest, ShutdownRunsOnce) {
  StartKit();
  DoorShutdown();
  WriteBytes(DoorPath(), {1, 2, 3});
  DoorShutdown();
  EXPECT_EQ(ReadBytes(DoorPath()), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(KitTest, ShutdownBeforeTheRecordsAreReadWritesNothing) {
  WriteHostFiles();
  DoorShutdown();
  EXPECT_EQ(ReadBytes(DoorPath()), door_);
  EXPECT_FALSE(Kit.ShutdownDone);
}

TEST_F(KitTest, ShutdownClosesTheCaptureFile) {
  door_[kCaptureOnAt] = 1;
  StartKit();
  DoorShutdown();
  EXPECT_EQ(Kit.CaptureFile, nullptr);
  EXPECT_TRUE(fs::exists(CapturePath()));
}

TEST_F(KitTest, ForcedEndShutsDownAndEndsWithZero) {
  StartKit();
  AdvanceTestTicks(182);
  EXPECT_EQ(RunBody([] { ForcedEnd(); }), 0);
  EXPECT_EQ(ReadBytes(DoorPath()), WithTimeLeft(door_, 3590));
}

TEST_F(KitTest, ProgramArgumentsAreKeptAsGiven) {
  SetProgramArguments({"upleech", "1", "Y"});
  EXPECT_EQ(ProgramArgument(2), "Y");
  EXPECT_EQ(ProgramArgument(3), "");
  EXPECT_EQ(ProgramArgument(-1), "");
  EXPECT_EQ(ProgramArguments().size(), 3u);
}

TEST_F(KitTest, TheBannerIsNotCopiedToStderrWhenTheScreenIsShown) {
  Kit.LocalScreenShown = true;
  ::testing::internal::CaptureStderr();
  int code = RunStartup({"upleech"});
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(RowTrimmed(3), "Usage  : DOORNAME <Node Number>");
}

}  // namespace
}  // namespace kit_test

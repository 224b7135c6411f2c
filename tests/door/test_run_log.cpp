// The run log: one line for each run, naming the node, the caller, how the
// run ended and the seconds left, written where QV_LOG says and nowhere
// when it says nothing.
#include <gtest/gtest.h>
#include <syslog.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "door/door_calls.h"
#include "door/input.h"
#include "door/run_log.h"
#include "door/signals.h"
#include "kit_fixture.h"
#include "os/dos_error.h"

using namespace upleech;

namespace kit_test {
namespace {

constexpr uint8_t kScanAltH = 0x23;
constexpr uint8_t kScanAltX = 0x2D;

struct Written {
  std::string target;  // "stderr" or "syslog"
  std::string program;
  int priority;
  std::string line;
};

std::vector<Written> Lines;

void KeepStderrLine(const std::string& line) { Lines.push_back({"stderr", "", 0, line}); }

void KeepSyslogLine(const std::string& program, int priority, const std::string& line) {
  Lines.push_back({"syslog", program, priority, line});
}

class RunLog : public KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    ResetRunLog();
    Lines.clear();
    RunLogOutput = {KeepStderrLine, KeepSyslogLine};
    log_.emplace("QV_LOG", "stderr");
    // As a door program's start-up sets it: the report line also reaches
    // the run log.
    SetRunTimeErrorHook([](const std::string& line) { NoteRunTimeErrorLine(line); });
  }

  void TearDown() override {
    SetRunTimeErrorHook(nullptr);
    RemoveSignalHandlers();
    log_.reset();
    ResetRunLog();
    KitTest::TearDown();
  }

  // A door program's run as far as the kit goes: the run log started, the
  // kit started for the arguments, then what follows. The exit code.
  static int RunDoor(const std::function<void()>& after_startup,
                     const std::vector<std::string>& args = {"upleech", "1"}) {
    SetProgramArguments(args);
    return RunProgram([&] {
      RunLogStartup();
      DoorKitStartup();
      after_startup();
    });
  }

  // The one line the run wrote to the test's standard-error writer.
  static std::string OnlyLine() {
    EXPECT_EQ(Lines.size(), 1u);
    return Lines.empty() ? "" : Lines[0].line;
  }

  std::optional<ScopedEnv> log_;
};

// ---- how the run ended ----

struct EndCase {
  const char* name;
  std::function<void()> before;  // after the host files are written, before the run
  std::function<void()> run;     // after the kit's start-up
  std::string line;
};

class RunEnds : public RunLog, public ::testing::WithParamInterface<EndCase> {};

TEST_P(RunEnds, OneLineNamesTheEnd) {
  const EndCase& c = GetParam();
  UseFakePort();
  door_[kLocalModeAt] = 0;
  WriteHostFiles();
  if (c.before) c.before();
  ::testing::internal::CaptureStderr();  // a failed open's line
  RunDoor(c.run);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(OnlyLine(), "upleech: " + c.line);
}

void TenSecondsThenGetKey() {
  AdvanceTestTicks(182);
  GetKey();
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunEnds,
    ::testing::Values(
        EndCase{"Normal", nullptr,
                [] {
                  AdvanceTestTicks(182);
                  DoorShutdown();
                },
                "node=1 user=\"JOHN DOE\" end=normal seconds_left=3590"},
        EndCase{"ProgramEndWithoutShutdown", nullptr, [] {},
                "node=1 user=\"JOHN DOE\" end=normal seconds_left=3600"},
        EndCase{"AltX", nullptr,
                [] {
                  PushKey(0, kScanAltX);
                  TenSecondsThenGetKey();
                },
                "node=1 user=\"JOHN DOE\" end=sysop-end seconds_left=3590"},
        EndCase{"AltH", nullptr,
                [] {
                  PushKey(0, kScanAltH);
                  TenSecondsThenGetKey();
                },
                "node=1 user=\"JOHN DOE\" end=sysop-end seconds_left=3590"},
        EndCase{"CarrierLost", nullptr,
                [] {
                  FakeLine.carrier = false;
                  TenSecondsThenGetKey();
                },
                "node=1 user=\"JOHN DOE\" end=carrier-lost seconds_left=3590"},
        EndCase{"TimeUsedUp", nullptr,
                [] {
                  AdvanceTestTicks(65536);
                  GetKey();
                },
                "node=1 user=\"JOHN DOE\" end=time-used-up seconds_left=0"},
        EndCase{"Inactivity", nullptr,
                [] {
                  AdvanceTestTicks(5460);
                  GetKey();
                },
                "node=1 user=\"JOHN DOE\" end=inactivity seconds_left=3300"},
        EndCase{"Hangup", nullptr,
                [] {
                  NoteEndSignal(SIGHUP);
                  TenSecondsThenGetKey();
                },
                "node=1 user=\"JOHN DOE\" end=signal signal=SIGHUP seconds_left=3590"},
        EndCase{"Terminate", nullptr,
                [] {
                  NoteEndSignal(SIGTERM);
                  TenSecondsThenGetKey();
                },
                "node=1 user=\"JOHN DOE\" end=signal signal=SIGTERM seconds_left=3590"},
        EndCase{"PortOpenFailed",
                [] {
                  FakeLine.failing_open = 1;
                  FakeLine.failing_status = 8906;
                },
                [] {},
                "node=1 user=\"JOHN DOE\" end=start-up-error "
                "message=\"Failed to open port: 8906\" seconds_left=3600"},
        EndCase{"PortWaitStoppedBySignal",
                [] {
                  FakeLine.failing_open = 1;
                  FakeLine.failing_status = 8906;
                  NoteEndSignal(SIGTERM);
                },
                [] {}, "node=1 user=\"JOHN DOE\" end=signal seconds_left=3600"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- start-up checks: the banner's message, nothing of the caller yet ----

struct StartupCase {
  const char* name;
  std::vector<std::string> args;
  bool system_set;
  bool door_file;
  std::string line;
};

class StartupEnds : public RunLog, public ::testing::WithParamInterface<StartupCase> {};

TEST_P(StartupEnds, TheMessageIsLogged) {
  const StartupCase& c = GetParam();
  WriteBytes(ConfigPath(), config_);
  if (c.door_file) WriteBytes(DoorPath(), door_);
  if (!c.system_set) SetSystem(std::nullopt);
  ::testing::internal::CaptureStderr();  // the banner's copy
  EXPECT_EQ(RunDoor([] {}, c.args), 0);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(OnlyLine(), "upleech: " + c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartupEnds,
    ::testing::Values(
        StartupCase{"NoArgument",
                    {"upleech"},
                    true,
                    true,
                    "node=- user=\"-\" end=start-up-error "
                    "message=\"Usage  : DOORNAME <Node Number>\" seconds_left=-"},
        StartupCase{"InvalidNode",
                    {"upleech", "256"},
                    true,
                    true,
                    "node=- user=\"-\" end=start-up-error message=\"Invalid Node Number!\" "
                    "seconds_left=-"},
        StartupCase{"NoSystem",
                    {"upleech", "1"},
                    false,
                    true,
                    "node=1 user=\"-\" end=start-up-error message=\"You Must have enviroment "
                    "SYSTEM set to point to your bbs path!\" seconds_left=-"},
        StartupCase{"NoDoorRecord",
                    {"upleech", "1"},
                    true,
                    false,
                    "node=1 user=\"-\" end=start-up-error "
                    "message=\"File Not Found: C:\\\\BBS\\\\NODE1\\\\QVDOOR.1\" seconds_left=-"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- run-time I/O errors ----

TEST_F(RunLog, ARunTimeIoErrorGivesItsNumber) {
  door_[kCaptureOnAt] = 1;
  config_ = ConfigBytes("C:\\BBS\\NODE1", "C:\\BBS\\NOWHERE");
  WriteHostFiles();
  ::testing::internal::CaptureStderr();  // the report line
  EXPECT_EQ(RunDoor([] {}), 3);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(OnlyLine(), "upleech: node=1 user=\"JOHN DOE\" end=io-error error=3 seconds_left=3600");
}

TEST_F(RunLog, AnIoErrorReplacesTheCauseBeforeIt) {
  NoteRunEnd(RunEnd::kCarrierLost);
  NoteRunTimeErrorLine(RunTimeErrorText(101, "/srv/bbs/NODE1/QVDOOR.1"));
  EXPECT_EQ(RunLogLine(), "node=- user=\"-\" end=io-error error=101 seconds_left=-");
}

TEST_F(RunLog, TheFirstCauseWins) {
  NoteRunEnd(RunEnd::kInactivity);
  NoteRunEnd(RunEnd::kSysopEnd);
  NoteRunSignal(SIGTERM);
  NoteRunStartupError("\xFE Failed to open port: 8906");
  EXPECT_EQ(RunLogLine(), "node=- user=\"-\" end=inactivity seconds_left=-");
}

TEST_F(RunLog, ASignalBeforeTheRecordsEndsWithoutAUser) {
  SetProgramArguments({"upleech", "1"});
  EXPECT_EQ(RunProgram([] {
              RunLogStartup();
              NoteEndSignal(SIGTERM);
              ActOnEndSignal();
            }),
            0);
  EXPECT_EQ(OnlyLine(), "upleech: node=- user=\"-\" end=signal signal=SIGTERM seconds_left=-");
}

// ---- the caller's name as the log shows it ----

TEST_F(RunLog, TheNameIsUtf8WithQuotesBackslashesAndControlsEscaped) {
  PutText(door_, kUserNameAt, "Ann \"Ace\" \\ \x8E\x1B[2J\x7F");
  WriteHostFiles();
  RunDoor([] { DoorShutdown(); });
  EXPECT_EQ(OnlyLine(),
            "upleech: node=1 user=\"Ann \\\"Ace\\\" \\\\ \xC3\x84\\x1B[2J\\x7F\" end=normal "
            "seconds_left=3600");
}

TEST_F(RunLog, TheDoorsOwnLineIsQuotedAndComesBeforeTheRunsLine) {
  WriteHostFiles();
  RunDoor([] {
    WriteDoorLog("menu: \"L\" \x8E");
    DoorShutdown();
  });
  ASSERT_EQ(Lines.size(), 2u);
  EXPECT_EQ(Lines[0].line, "upleech: node=1 note=\"menu: \\\"L\\\" \xC3\x84\"");
  EXPECT_NE(Lines[1].line.find(" end=normal "), std::string::npos);
}

// ---- where the line goes ----

struct TargetCase {
  const char* name;
  std::optional<std::string> value;
  RunLogTarget target;
  std::vector<std::string> written;  // target names, in order
};

class Targets : public RunLog, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(Targets, QvLogChoosesWhereTheLineGoes) {
  const TargetCase& c = GetParam();
  log_.reset();
  log_.emplace("QV_LOG", c.value);
  WriteHostFiles();
  RunDoor([] { DoorShutdown(); });
  EXPECT_EQ(RunLogDestination(), c.target);
  std::vector<std::string> written;
  for (const Written& w : Lines) written.push_back(w.target);
  EXPECT_EQ(written, c.written);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Targets,
    ::testing::Values(TargetCase{"Unset", std::nullopt, RunLogTarget::kOff, {}},
                      TargetCase{"Empty", "", RunLogTarget::kOff, {}},
                      TargetCase{"Off", "off", RunLogTarget::kOff, {}},
                      TargetCase{"OffInCapitals", "OFF", RunLogTarget::kOff, {}},
                      TargetCase{"Stderr", "stderr", RunLogTarget::kStderr, {"stderr"}},
                      TargetCase{"StderrMixedCase", "StdErr", RunLogTarget::kStderr, {"stderr"}},
                      TargetCase{"Syslog", "syslog", RunLogTarget::kSyslog, {"syslog"}},
                      // told once, on standard error; no run log line follows
                      TargetCase{"Unknown", "file", RunLogTarget::kOff, {"stderr"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunLog, AnUnknownValueIsToldAndNothingElse) {
  log_.reset();
  log_.emplace("QV_LOG", "/var/log/door.log");
  WriteHostFiles();
  RunDoor([] { DoorShutdown(); });
  EXPECT_EQ(OnlyLine(), "QV_LOG=/var/log/door.log: not stderr, syslog or off; no run log");
}

TEST_F(RunLog, TheVariableNameIsCaseBlind) {
  log_.reset();
  ScopedEnv lower("qv_log", std::string("stderr"));
  WriteHostFiles();
  RunDoor([] { DoorShutdown(); });
  EXPECT_EQ(RunLogDestination(), RunLogTarget::kStderr);
  EXPECT_EQ(Lines.size(), 1u);
}

TEST_F(RunLog, SyslogTagsTheLineWithTheProgramAndItsPriority) {
  log_.reset();
  log_.emplace("QV_LOG", "syslog");
  WriteHostFiles();
  RunDoor([] { DoorShutdown(); }, {"/usr/local/bin/qvtype", "1", "NEWS"});
  ASSERT_EQ(Lines.size(), 1u);
  EXPECT_EQ(Lines[0].program, "qvtype");
  EXPECT_EQ(Lines[0].priority, LOG_INFO);
  EXPECT_EQ(Lines[0].line, "node=1 user=\"JOHN DOE\" end=normal seconds_left=3600");

  Lines.clear();
  SetSystem(std::nullopt);
  ::testing::internal::CaptureStderr();
  RunDoor([] {});
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(Lines.size(), 1u);
  EXPECT_EQ(Lines[0].priority, LOG_ERR);
}

TEST_F(RunLog, TheProgramNameIsTheCommandsLastComponent) {
  WriteHostFiles();
  RunDoor([] { DoorShutdown(); }, {"/opt/bbs/doors/upleech", "1"});
  EXPECT_EQ(OnlyLine(), "upleech: node=1 user=\"JOHN DOE\" end=normal seconds_left=3600");
}

TEST_F(RunLog, TheStandardWriterPutsOneLineOnStderr) {
  ResetRunLog();  // the system's own writers
  WriteHostFiles();
  ::testing::internal::CaptureStderr();
  RunDoor([] { DoorShutdown(); });
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "upleech: node=1 user=\"JOHN DOE\" end=normal seconds_left=3600\n");
}

TEST_F(RunLog, AKitStartedWithoutTheRunLogWritesNothing) {
  WriteHostFiles();
  SetProgramArguments({"upleech", "1"});
  RunProgram([] {
    DoorKitStartup();
    DoorShutdown();
  });
  EXPECT_TRUE(Lines.empty());
}

}  // namespace
}  // namespace kit_test

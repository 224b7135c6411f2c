// The kit on a real caller's line: QV_COM1 names one end of a socket pair,
// the emulated 16550A and the UART driver carry the bytes, and the test
// plays the caller on the other end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "door/input.h"
#include "door/output.h"
#include "serial/uart_driver.h"
#include "kit_fixture.h"

using namespace upleech;

namespace kit_test {
namespace {

constexpr int kMaxRounds = 500;

class CallerLine : public KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    int fds[2] = {-1, -1};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    door_fd_ = fds[0];
    far_fd_ = fds[1];
    fcntl(far_fd_, F_SETFL, fcntl(far_fd_, F_GETFL) | O_NONBLOCK);
    com1_.emplace("QV_COM1", "fd:" + std::to_string(door_fd_));
    door_[kLocalModeAt] = 0;
    door_[kCarrierLostAt] = 0;
    PutLong(door_, kConnectBaudAt, 38400);
    config_[kComPortAt] = 1;
    SerialLayerStartup();
    WriteHostFiles();
    SetProgramArguments({"upleech", "1"});
    AddIdlePoller([] { AdvanceTestTicks(1); });  // bounded waits run out
  }

  void TearDown() override {
    if (far_fd_ >= 0) close(far_fd_);
    com1_.reset();
    KitTest::TearDown();
  }

  // What the caller has received once count bytes came (or the bound ran out).
  std::string CallerReceives(std::size_t count) {
    std::string got;
    for (int round = 0; round < kMaxRounds && got.size() < count; ++round) {
      WaitForActivity(20);
      char buffer[256];
      ssize_t n = read(far_fd_, buffer, sizeof buffer);
      if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

  void CallerSends(const std::string& bytes) {
    ASSERT_EQ(write(far_fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // GetKey until it gives a key (or the bound runs out).
  static char NextKey() {
    for (int round = 0; round < kMaxRounds; ++round) {
      char key = GetKey();
      if (key != 0) return key;
    }
    return 0;
  }

  int door_fd_ = -1;
  int far_fd_ = -1;
  std::optional<ScopedEnv> com1_;
};

TEST_F(CallerLine, OutputReachesTheCallerWithBackspaceWidened) {
  int code = RunBody([this] {
    DoorKitStartup();
    ASSERT_NE(Kit.CallerPort, nullptr);
    Display("@X07Hi\b");
    EXPECT_EQ(CallerReceives(14), "\x1b[0m\x1b[37mHi\b \b");
  });
  EXPECT_EQ(code, -1);
}

TEST_F(CallerLine, TheCallersCursorKeyArrives) {
  RunBody([this] {
    DoorKitStartup();
    CallerSends("\x1b[Ax");
    EXPECT_EQ(NextKey(), '\x1b');
    EXPECT_TRUE(Kit.ArrowUp);
    EXPECT_FALSE(Kit.KeyFromLocal);
    EXPECT_EQ(NextKey(), 'x');
  });
}

TEST_F(CallerLine, HangingUpEndsTheDoorAndMarksTheRecord) {
  int code = RunBody([this] {
    DoorKitStartup();
    close(far_fd_);
    far_fd_ = -1;
    NextKey();
    ADD_FAILURE() << "the door went on without its caller";
  });
  EXPECT_EQ(code, 0);
  std::vector<uint8_t> written = ReadBytes(DoorPath());
  ASSERT_EQ(written.size(), door_.size());
  EXPECT_EQ(written[kCarrierLostAt], 1);
  EXPECT_EQ(Kit.CallerPort, nullptr);  // drained and closed
}

// The chip suffix of QV_COM1 decides which UART the caller's port sits on:
// the driver's identification finds that chip, marks an 8250 as having no
// scratch register, and the line carries bytes whichever it is.
struct ChipSuffixCase {
  const char* suffix;
  uint8_t type;
  bool no_scratch;
};

class CallerLineChip : public CallerLine, public ::testing::WithParamInterface<ChipSuffixCase> {};

TEST_P(CallerLineChip, TheDriverFindsTheChipTheSuffixNames) {
  const ChipSuffixCase& c = GetParam();
  com1_.reset();
  com1_.emplace("QV_COM1", "fd:" + std::to_string(door_fd_) + c.suffix);
  int code = RunBody([this, &c] {
    DoorKitStartup();
    ASSERT_NE(Kit.CallerPort, nullptr);
    EXPECT_EQ(UartType(Kit.CallerPort->Base, true), c.type) << UartTypeName(c.type);
    EXPECT_EQ(Kit.CallerPort->NoScratchUart, c.no_scratch);
    Display("ok");
    EXPECT_EQ(CallerReceives(2), "ok");
  });
  EXPECT_EQ(code, -1);
}

INSTANTIATE_TEST_SUITE_P(Suffixes, CallerLineChip,
                         ::testing::Values(ChipSuffixCase{"", kUart16550A, false},
                                           ChipSuffixCase{",16550a", kUart16550A, false},
                                           ChipSuffixCase{",16450", kUart16450, false},
                                           ChipSuffixCase{",8250", kUart8250B, true},
                                           ChipSuffixCase{",8250,utf8", kUart8250B, true}));

TEST_F(CallerLine, AnUnusableSettingIsReportedAndTheOpenFails) {
  com1_.reset();
  com1_.emplace("QV_COM1", "no-such-kind:1");
  ::testing::internal::CaptureStderr();
  int code = RunBody([] { DoorKitStartup(); });
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 0);
  EXPECT_NE(err.find("QV_COM1"), std::string::npos) << err;
  EXPECT_NE(err.find("\xE2\x96\xA0 Failed to open port: 8906\n"), std::string::npos) << err;
  EXPECT_EQ(ReadBytes(DoorPath()), door_);
}

// NodeConfig.ComIrq is a raw byte: a line above 15 fails the open at once,
// the way a port without a UART does, and the record stays as it was.
class CallerLineIrq : public CallerLine, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(CallerLineIrq, AboveFifteenFailsTheOpen) {
  config_[kComIrqAt] = GetParam();
  WriteHostFiles();
  ::testing::internal::CaptureStderr();
  int code = RunBody([] { DoorKitStartup(); });
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 0);
  EXPECT_NE(err.find("\xE2\x96\xA0 Failed to open port: 8901\n"), std::string::npos) << err;
  EXPECT_EQ(ReadBytes(DoorPath()), door_);
  EXPECT_EQ(Kit.CallerPort, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, CallerLineIrq, ::testing::Values(16, 17, 192, 255));

}  // namespace
}  // namespace kit_test

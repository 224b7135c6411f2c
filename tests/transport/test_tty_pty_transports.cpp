// tty:DEVICE on the slave of a pty the test holds, and pty:PATH with the
// test dialling in through PATH.
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>

#include <cstdlib>
#include <filesystem>

#include "transport/tty_exact_speed.h"
#include "transport/tty_settings.h"
#include "support/scratch_dir.h"
#include "transport_fixture.h"

using namespace upleech;

namespace {

// ---- tty:DEVICE ----

class TtyTransportTest : public TransportTest {
 protected:
  // The base SetUp runs first, so the program state is fresh before any descriptor is opened. The
  // test keeps the master as the far end, and Keep has it closed in TearDown.
  void SetUp() override {
    TransportTest::SetUp();
    int slave = -1;
    char name[256];
    ASSERT_EQ(openpty(&master_, &slave, name, nullptr, nullptr), 0);
    Keep(master_);
    close(slave);  // the transport opens the device by name
    device_ = name;
  }

  termios DeviceSettings() {
    termios settings = {};
    tcgetattr(master_, &settings);  // a pty master reads its slave's settings
    return settings;
  }

  int master_ = -1;
  std::string device_;
};

// The bytes are ones a cooked terminal would alter: 0x03 would raise an interrupt under ISIG, '\r'
// could turn into '\n' on input, and OPOST could send '\n' as "\r\n". Their arrival unchanged
// confirms what the flags say.
TEST_F(TtyTransportTest, CarriesBytesBothWaysInRawMode) {
  SerialLine line = Open("tty:" + device_);
  termios settings = DeviceSettings();
  EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(settings.c_oflag & OPOST, 0u);
  // CLOCAL keeps the device usable whatever its carrier line does, and HUPCL off means that
  // closing it does not drop the modem lines.
  EXPECT_NE(settings.c_cflag & CLOCAL, 0u);
  EXPECT_EQ(settings.c_cflag & HUPCL, 0u);
  PeerWrite(master_, {'a', '\r', 0x03, 0xFF, 0x00});
  EXPECT_EQ(ReceiveCount(line, 5), (Bytes{'a', '\r', 0x03, 0xFF, 0x00}));
  SendBytes(line, {'\n', 'b', 0xFF});
  EXPECT_EQ(PeerRead(master_, 3), (Bytes{'\n', 'b', 0xFF}));
}

// A pty has no modem lines to read, so the transport has to make up its inputs: CTS, DSR and DCD
// all count as on while the device is open.
TEST_F(TtyTransportTest, DeviceWithoutModemLinesHasCarrierWhileOpen) {
  SerialLine line = Open("tty:" + device_);
  EXPECT_FALSE(transport_->tty.has_modem_lines);
  EXPECT_EQ(line.modem_inputs(line.context), kMsrCts | kMsrDsr | kMsrDcd);
  line.modem_control(line.context, 0x03);  // nothing to set on a pty: no harm
  line.modem_control(line.context, 0x00);
  EXPECT_TRUE(Carrier(line));
}

// Closing the only master hangs up the slave. The 100,000 bytes sent afterwards must not leave the
// line unready, or a program waiting to transmit would stall on a dead device.
TEST_F(TtyTransportTest, HangUpOfTheDeviceDropsCarrier) {
  SerialLine line = Open("tty:" + device_);
  ClosePeer(master_);
  EXPECT_TRUE(PumpUntil([&] { return !Carrier(line); }));
  SendBytes(line, Bytes(100000, 'v'));  // into the void
  EXPECT_TRUE(line.ready_to_transmit(line.context));
}

// One row gives a UART divisor and line control byte with the termios values expected from them.
// The baud is 115200 / divisor without its fraction: 48 gives 2400 and 7 gives 16457.
struct LineSettingsCase {
  const char* name;
  uint16_t divisor;
  uint8_t lcr;
  long baud;
  speed_t speed;  // B0: termios has no constant, the speed is set exactly
  speed_t nearest;
  tcflag_t size;
  bool two_stop_bits;
  bool parity;
  bool odd;
  bool stick;
};

// In lcr the low two bits give the size from 5 to 8, 0x04 a second stop bit, 0x08 parity, 0x10
// even and 0x20 stick. So 0x1A is 7 bits with even parity, and 0x29 is 6 bits with odd and stick,
// which termios takes as mark. 14400 is 4800 away from both 9600 and 19200, and the upper one is
// expected. Divisor 1047 gives 110.03 and still counts as exactly B110.
const LineSettingsCase kLineSettingsCases[] = {
    {"2400 8N1", 48, 0x03, 2400, B2400, B2400, CS8, false, false, false, false},
    {"19200 7E1", 6, 0x1A, 19200, B19200, B19200, CS7, false, true, false, false},
    {"115200 8N2", 1, 0x07, 115200, B115200, B115200, CS8, true, false, false, false},
    {"110 5O1", 1047, 0x08, 110, B110, B110, CS5, false, true, true, false},
    {"14400 exact", 8, 0x03, 14400, B0, B19200, CS8, false, false, false, false},
    {"28800 exact", 4, 0x03, 28800, B0, B38400, CS8, false, false, false, false},
    {"divisor 7 exact", 7, 0x03, 16457, B0, B19200, CS8, false, false, false, false},
    {"38400 6 mark", 3, 0x29, 38400, B38400, B38400, CS6, false, true, true, true},
    {"57600 7 space", 2, 0x3A, 57600, B57600, B57600, CS7, false, true, false, true},
    {"divisor 0 as 115200", 0, 0x03, 115200, B115200, B115200, CS8, false, false, false, false},
    {"300", 384, 0x03, 300, B300, B300, CS8, false, false, false, false},
};

TEST(TtySettings, SpeedAndFramingFromTheUartsSettings) {
  for (const LineSettingsCase& c : kLineSettingsCases) {
    EXPECT_EQ(UartBaud(c.divisor), c.baud) << c.name;
    speed_t speed = B0;
    EXPECT_EQ(ExactTermiosSpeed(c.divisor, &speed), c.speed != B0) << c.name;
    // Without a constant there is no speed to compare. Only the false result is checked then.
    if (c.speed != B0) {
      EXPECT_EQ(speed, c.speed) << c.name;
    }
    EXPECT_EQ(NearestTermiosSpeed(c.divisor), c.nearest) << c.name;
    tcflag_t framing = TermiosFraming(c.lcr);
    EXPECT_EQ(framing & CSIZE, c.size) << c.name;
    EXPECT_EQ((framing & CSTOPB) != 0, c.two_stop_bits) << c.name;
    EXPECT_EQ((framing & PARENB) != 0, c.parity) << c.name;
    EXPECT_EQ((framing & PARODD) != 0, c.odd) << c.name;
    EXPECT_EQ((framing & CMSPAR) != 0, c.stick) << c.name;
  }
}

// A pty keeps its framing at 8 bits without parity whatever it is told, so
// on the device only the speed can be seen to follow: the kernel's own
// figure, read back through termios2, is the UART's speed to the bit per
// second, also for the speeds termios has no constant for, and a constant
// speed after an exact one replaces it.
TEST_F(TtyTransportTest, TheDeviceSpeedFollowsTheUartExactly) {
  // The line stays open for the whole table, so each row is set on top of the one before. That is
  // how 38400 comes to follow the exact 16457.
  SerialLine line = Open("tty:" + device_);
  for (const LineSettingsCase& c : kLineSettingsCases) {
    line.line_settings(line.context, c.divisor, c.lcr);
    unsigned long in_baud = 0, out_baud = 0;
    ASSERT_TRUE(ReadExactSpeed(master_, &in_baud, &out_baud)) << c.name;
    EXPECT_EQ(out_baud, static_cast<unsigned long>(c.baud)) << c.name;
    EXPECT_EQ(in_baud, static_cast<unsigned long>(c.baud)) << c.name;
    // The cfget calls can be compared only with a speed constant, so the exact rows end with the
    // figures read above.
    if (c.speed == B0) continue;
    termios settings = DeviceSettings();
    EXPECT_EQ(cfgetospeed(&settings), c.speed) << c.name;
    EXPECT_EQ(cfgetispeed(&settings), c.speed) << c.name;
  }
}

TEST_F(TtyTransportTest, BreakDoesNoHarm) {
  SerialLine line = Open("tty:" + device_);
  line.set_break(line.context, true);
  line.set_break(line.context, false);
  EXPECT_TRUE(Carrier(line));
}

// HUPCL is switched on beforehand so that the two effects can be told apart: all the other flags
// must return as they were, while this one must stay off so that the close does not hang up.
TEST_F(TtyTransportTest, ClosingPutsTheSettingsBackWithoutHangUp) {
  termios before = DeviceSettings();
  before.c_cflag |= HUPCL;
  tcsetattr(master_, TCSANOW, &before);
  Open("tty:" + device_);
  CloseTransport(transport_, 0);
  // Tells TearDown that the transport is gone, otherwise it would close it a second time.
  transport_ = nullptr;
  termios after = DeviceSettings();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag & ~HUPCL);
}

// The first open is held throughout, as that is what makes the second one on the same device fail
// as in use. The messages are searched for as parts of the error, so text around them may vary.
TEST_F(TtyTransportTest, DevicesThatCannotBeUsedGiveClearMessages) {
  SerialLine line = Open("tty:" + device_);
  ScratchDir scratch{ScratchDir::AtShortPath{}};
  std::string plain_file = scratch.path + "/plain";
  close(open(plain_file.c_str(), O_CREAT | O_WRONLY, 0600));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"tty:" + device_, "the device is in use by another program"},
      {"tty:/dev/null", "/dev/null is not a terminal device"},
      {"tty:" + plain_file, "is not a terminal device"},
      {"tty:/no/such/device", "cannot open /no/such/device: No such file or directory"},
      {"tty:", "\"tty\" needs an address (expected tty:DEVICE)"},
  };
  for (const auto& [value, message] : cases) {
    std::string error;
    // OpenValue is used instead of Open, which would fail the test on a refusal and overwrite
    // transport_, losing the first transport.
    EXPECT_EQ(OpenValue(value, &error), nullptr) << value;
    EXPECT_NE(error.find(message), std::string::npos) << value << " gave: " << error;
  }
  EXPECT_TRUE(Carrier(line));  // the refused second open left the first alone
}

// ---- pty:PATH ----

class PtyTransportTest : public TransportTest {
 protected:
  // The caller hangs up before the base class closes the transport. ClosePeer also takes the
  // descriptor off the list, so the base class does not close it again.
  void TearDown() override {
    if (caller_ >= 0) ClosePeer(caller_);
    TransportTest::TearDown();
  }

  SerialLine OpenPty() { return Open("pty:" + link_); }

  // A program dials in: opens the link as a serial port.
  int DialIn() {
    // O_NOCTTY keeps the slave from becoming the test's controlling terminal, and O_NONBLOCK keeps
    // a read by the test from hanging when nothing has come.
    caller_ = Keep(open(link_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    return caller_;
  }
  void HangUp() {
    ClosePeer(caller_);
    // The number may be reused by a later open, so forgetting it stops TearDown from closing some
    // other descriptor.
    caller_ = -1;
  }

  ScratchDir scratch_{ScratchDir::AtShortPath{}};
  // Built from scratch_, so it has to be declared after it: members are initialised in the order
  // of declaration.
  std::string link_ = scratch_.path + "/com1";
  int caller_ = -1;
};

TEST_F(PtyTransportTest, PathLinksToTheSlaveAndNobodyIsOnLineYet) {
  SerialLine line = OpenPty();
  char target[256] = {};
  // readlink adds no terminating zero. The zeroed buffer and the one byte held back supply it.
  ASSERT_GT(readlink(link_.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), transport_->pty.slave_path);
  EXPECT_EQ(std::string(target).rfind("/dev/pts/", 0), 0u);
  // One pass of the idle wait without sleeping lets the transport look at its descriptors before
  // the carrier is checked.
  WaitForActivity(0);
  EXPECT_FALSE(Carrier(line));
  EXPECT_EQ(line.modem_inputs(line.context), kMsrCts | kMsrDsr);
  SendBytes(line, AsBytes("nobody there"));  // the void
  // With nobody on line the bytes are dropped, not queued, so a later caller is not greeted with
  // old output.
  EXPECT_TRUE(QueueEmpty(transport_->output));
}

// The raw settings are read on the caller's side before the caller has changed any, so they are
// the transport's work. A program that dials in without setting up its port still gets every byte
// unchanged.
TEST_F(PtyTransportTest, CarrierWhileAProgramHoldsTheSlaveOpen) {
  SerialLine line = OpenPty();
  ASSERT_GE(DialIn(), 0);
  EXPECT_TRUE(PumpUntil([&] { return Carrier(line); }));
  termios settings = {};
  tcgetattr(caller_, &settings);
  EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG), 0u);  // raw
  EXPECT_EQ(settings.c_oflag & OPOST, 0u);
  PeerWrite(caller_, {'k', '\r', 0x1B, 0xFF, 0x00});
  EXPECT_EQ(ReceiveCount(line, 5), (Bytes{'k', '\r', 0x1B, 0xFF, 0x00}));
  SendBytes(line, {'\n', 0xFE, 0xFF});
  EXPECT_EQ(PeerRead(caller_, 3), (Bytes{'\n', 0xFE, 0xFF}));
  HangUp();
  EXPECT_TRUE(PumpUntil([&] { return !Carrier(line); }));
  SendBytes(line, Bytes(100000, 'q'));  // into the void
  EXPECT_TRUE(line.ready_to_transmit(line.context));
  WaitForActivity(0);  // nothing polled that keeps reporting the hang-up
  EXPECT_EQ(transport_->read_source, 0);
}

// The wait for the carrier to drop comes before the first receive, so the test shows that losing
// the carrier does not discard input that has already come.
TEST_F(PtyTransportTest, WhatWasTypedBeforeHangingUpStaysReadable) {
  SerialLine line = OpenPty();
  DialIn();
  ASSERT_TRUE(PumpUntil([&] { return Carrier(line); }));
  PeerWrite(caller_, AsBytes("last"));
  HangUp();
  ASSERT_TRUE(PumpUntil([&] { return !Carrier(line); }));
  EXPECT_EQ(ReceiveAll(line), AsBytes("last"));
}

TEST_F(PtyTransportTest, AProgramMayDialInAgainAfterAHangUp) {
  SerialLine line = OpenPty();
  DialIn();
  ASSERT_TRUE(PumpUntil([&] { return Carrier(line); }));
  HangUp();
  // The drop has to be seen before dialling again. Otherwise the next wait could be satisfied by
  // the first call's carrier.
  ASSERT_TRUE(PumpUntil([&] { return !Carrier(line); }));
  DialIn();
  EXPECT_TRUE(PumpUntil([&] { return Carrier(line); }));
  SendBytes(line, AsBytes("again"));
  EXPECT_EQ(PeerRead(caller_, 5), AsBytes("again"));
}

// A pty master sees a hang-up only when the last descriptor on the slave is closed, so closing the
// first of two must not count as one.
TEST_F(PtyTransportTest, CarrierStaysWhileASecondProgramHoldsTheSlave) {
  SerialLine line = OpenPty();
  int first = DialIn();
  int second = Keep(open(link_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(PumpUntil([&] { return Carrier(line); }));
  ClosePeer(first);
  // From here on TearDown has the second program to close, as the first is closed already.
  caller_ = second;
  PeerWrite(second, AsBytes("x"));
  // The byte's arrival shows that the transport has run since the close, so the carrier check
  // after it is not merely early.
  EXPECT_EQ(ReceiveCount(line, 1), AsBytes("x"));
  EXPECT_TRUE(Carrier(line));
}

// Sending 0xFE comes out as the three bytes E2 96 A0. The other way, C3 A9 is written in two
// halves, and the wait for missing_bytes == 1 makes sure that the first half was read on its own
// before the second is sent.
TEST_F(PtyTransportTest, Utf8BothWays) {
  SerialLine line = Open("pty:" + link_ + ",utf8");
  DialIn();
  ASSERT_TRUE(PumpUntil([&] { return Carrier(line); }));
  SendBytes(line, {0xFE});
  EXPECT_EQ(PeerRead(caller_, 3), AsBytes("\u25A0"));
  PeerWrite(caller_, {0xC3});
  ASSERT_TRUE(PumpUntil([&] { return transport_->decoder.missing_bytes == 1; }));
  PeerWrite(caller_, {0xA9});
  EXPECT_EQ(ReceiveCount(line, 1), (Bytes{0x82}));  // é
}

// The old link points at a terminal that need not exist, so the transport has to deal with the
// link itself and not with its target.
TEST_F(PtyTransportTest, ALinkLeftByAnEarlierRunIsReplacedAndRemovedAtTheEnd) {
  ASSERT_EQ(symlink("/dev/pts/stale", link_.c_str()), 0);
  OpenPty();
  char target[256] = {};
  ASSERT_GT(readlink(link_.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), transport_->pty.slave_path);
  CloseTransport(transport_, 0);
  transport_ = nullptr;
  struct stat found;
  // lstat looks at the link itself. stat would follow it, and would also fail for a link that is
  // still there but points nowhere.
  EXPECT_NE(lstat(link_.c_str(), &found), 0);
}

// Here another program has taken over the path while the transport was open. The new link has a
// different target, and closing must not remove it.
TEST_F(PtyTransportTest, ALinkThatIsNoLongerOursIsLeftAlone) {
  OpenPty();
  ASSERT_EQ(unlink(link_.c_str()), 0);
  ASSERT_EQ(symlink("/dev/pts/someone-else", link_.c_str()), 0);
  CloseTransport(transport_, 0);
  transport_ = nullptr;
  struct stat found;
  EXPECT_EQ(lstat(link_.c_str(), &found), 0);
}

TEST_F(PtyTransportTest, PathsThatCannotBeUsedGiveClearMessages) {
  std::string plain_file = scratch_.path + "/plain";
  close(open(plain_file.c_str(), O_CREAT | O_WRONLY, 0600));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"pty:" + plain_file, "it exists and is not a symlink"},
      {"pty:" + scratch_.path, "it exists and is not a symlink"},
      {"pty:" + scratch_.path + "/no/such/dir/com1", "No such file or directory"},
      {"pty:", "\"pty\" needs an address (expected pty:PATH)"},
  };
  for (const auto& [value, message] : cases) {
    std::string error;
    EXPECT_EQ(OpenValue(value, &error), nullptr) << value;
    EXPECT_NE(error.find(message), std::string::npos) << value << " gave: " << error;
  }
  // The refused ones left nothing behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch_.path),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace

// QV_COM1..QV_COM8: what gets installed where, what cannot be, and the
// whole path from the UART's registers on the I/O bus to a real socket.
#include <pty.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>

#include "os/program_end.h"
#include "pc/io_bus.h"
#include "pc/uart16550.h"
#include "transport/com_ports.h"
#include "transport/listen.h"
#include "transport_fixture.h"

using namespace upleech;

namespace {

// Register offsets from the UART's base. Offset 0 is the transmit register when written and the
// receive register when read, so the tests use kThr in both directions.
constexpr uint16_t kThr = 0, kLsr = 5, kMsr = 6;
constexpr uint8_t kLsrDataReady = 0x01;
// Set when carrier has changed since the modem status register was last read through its port.
constexpr uint8_t kMsrDeltaDcd = 0x08;

// The environment belongs to the whole process, so the variables are cleared before and after each
// test; a value left over would install a port in the next one.
class ComPortsTest : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    ClearVariables();
  }
  void TearDown() override {
    ClearVariables();
    TransportTest::TearDown();
  }
  static void ClearVariables() {
    // Variable names count ports from 1, while StandardComPlace and ComPortTransport take an index
    // from 0: QV_COM1 is index 0.
    for (int n = 1; n <= kComPortCount; ++n) unsetenv(("QV_COM" + std::to_string(n)).c_str());
  }
  static void Set(int n, const std::string& value) {
    setenv(("QV_COM" + std::to_string(n)).c_str(), value.c_str(), 1);
  }

  // "fd:N" for the door's end of a new socketpair; *peer is the other end.
  std::string SocketValue(int* peer) {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    *peer = Keep(pair[1]);
    // Only the descriptor's number travels in the variable. This end is not given to Keep as the
    // peer is; the tests below see it closed along with its port.
    return "fd:" + std::to_string(pair[0]);
  }

  bool Install(std::string* error = nullptr) {
    std::string message;
    bool ok = InstallComPortsFromEnvironment(&message);
    if (error != nullptr) *error = message;
    return ok;
  }

  // Looks at the register without going over the bus. A port read of the modem status clears its
  // delta bits, so polling with InPort would lose the change that a test wants to see afterwards.
  static uint8_t Msr(uint16_t base) {
    UartSnapshot snapshot = {};
    InspectUart(base, snapshot);
    return snapshot.msr;
  }
};

TEST_F(ComPortsTest, NoVariablesInstallNothing) {
  std::string error = "untouched";
  EXPECT_TRUE(Install(&error));
  EXPECT_EQ(error, "");
  for (int index = 0; index < kComPortCount; ++index) {
    EXPECT_FALSE(UartAttached(StandardComPlace(index).base));
    EXPECT_EQ(ComPortTransport(index), nullptr);
  }
}

TEST_F(ComPortsTest, EachPortGetsItsStandardPlace) {
  // The eight ports share two interrupts, 4 for COM1 and COM3 and 3 for the others, so a shared
  // IRQ must not count as a conflict; only the I/O addresses have to be distinct.
  const ComPlace kExpected[kComPortCount] = {
      {0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3},
      {0x4220, 3}, {0x4228, 3}, {0x5220, 3}, {0x5228, 3},
  };
  int peer = -1;
  for (int n = 1; n <= kComPortCount; ++n) Set(n, SocketValue(&peer));
  std::string error;
  ASSERT_TRUE(Install(&error)) << error;
  for (int index = 0; index < kComPortCount; ++index) {
    EXPECT_EQ(StandardComPlace(index).base, kExpected[index].base);
    EXPECT_EQ(StandardComPlace(index).irq, kExpected[index].irq);
    UartSnapshot snapshot = {};
    ASSERT_TRUE(InspectUart(kExpected[index].base, snapshot)) << "COM" << index + 1;
    EXPECT_EQ(snapshot.irq, kExpected[index].irq) << "COM" << index + 1;
    EXPECT_NE(ComPortTransport(index), nullptr);
  }
}

// The suffix is put after "fd:N"; the other members say where the UART must then be found and
// whether its transport translates UTF-8.
struct PlacementCase {
  std::string suffix;
  uint16_t base;
  uint8_t irq;
  bool utf8;
};

TEST_F(ComPortsTest, ASuffixPlacesTheUartElsewhere) {
  // 744 is 0x2E8 in decimal. The prefix may be 0x or 0X, and the UTF-8 suffix may stand on either
  // side of the placement.
  const std::vector<PlacementCase> cases = {
      {"@0x2E8:5", 0x2E8, 5, false},
      {"@744:5", 0x2E8, 5, false},
      {"@0X3e8:10", 0x3E8, 10, false},
      {",utf8@0x2E8:5", 0x2E8, 5, true},
      {"@0x2E8:5,utf8", 0x2E8, 5, true},
  };
  for (const PlacementCase& c : cases) {
    int peer = -1;
    Set(1, SocketValue(&peer) + c.suffix);
    std::string error;
    ASSERT_TRUE(Install(&error)) << c.suffix << ": " << error;
    UartSnapshot snapshot = {};
    EXPECT_TRUE(InspectUart(c.base, snapshot)) << c.suffix;
    EXPECT_EQ(snapshot.irq, c.irq) << c.suffix;
    // The UART has to move, not appear twice: COM1's usual address stays empty.
    EXPECT_FALSE(UartAttached(0x3F8)) << c.suffix;
    ASSERT_NE(ComPortTransport(0), nullptr);
    EXPECT_EQ(ComPortTransport(0)->utf8, c.utf8) << c.suffix;
    // Frees the place before the next round, since several cases use 0x2E8, and lets the test
    // check that closing takes the UART off the bus.
    CloseComPorts();
    EXPECT_FALSE(UartAttached(c.base)) << c.suffix;
  }
}

TEST_F(ComPortsTest, BytesAndCarrierThroughTheUartRegisters) {
  int peer = -1;
  Set(1, SocketValue(&peer));
  ASSERT_TRUE(Install());
  // Gives the transport a turn without waiting, so that the open connection shows as carrier.
  WaitForActivity(0);
  EXPECT_NE(InPort(0x3F8 + kMsr) & kMsrDcd, 0);
  for (uint8_t byte : AsBytes("hello")) OutPort(0x3F8 + kThr, byte);
  EXPECT_EQ(PeerRead(peer, 5), AsBytes("hello"));
  PeerWrite(peer, AsBytes("k"));
  // A byte from the peer gets into the receive register only while the transport is being pumped,
  // so the test pumps until data ready is set.
  ASSERT_TRUE(PumpUntil([] { return (InPort(0x3F8 + kLsr) & kLsrDataReady) != 0; }));
  EXPECT_EQ(InPort(0x3F8 + kThr), 'k');
  ClosePeer(peer);
  ASSERT_TRUE(PumpUntil([] { return (Msr(0x3F8) & kMsrDcd) == 0; }));
  // The polling above left the delta bit standing, so the fall of carrier can still be seen.
  EXPECT_NE(Msr(0x3F8) & kMsrDeltaDcd, 0);
  // With the peer gone, none of these writes may block or end the process, although far more is
  // sent than a socket would buffer.
  for (int i = 0; i < 100000; ++i) OutPort(0x3F8 + kThr, 'v');  // into the void
  WaitForActivity(0);
}

TEST_F(ComPortsTest, UnusableValuesLeaveTheirPortsEmptyAndTheOthersWorking) {
  int peer = -1;
  Set(1, SocketValue(&peer));
  Set(2, "bogus:1");
  Set(3, "fd:987");
  Set(4, "fd:3@0x2E8");
  Set(5, "");  // empty: as if unset
  std::string error;
  EXPECT_FALSE(Install(&error));
  // The whole text is compared: one line for each port that failed, in port order, with no newline
  // at the end and nothing about the empty QV_COM5.
  EXPECT_EQ(error,
            "QV_COM2=bogus:1: unknown transport \"bogus\" (known: telnet-listen, tcp-listen, "
            "telnet-fd, fd, tty, pty, stdio)\n"
            "QV_COM3=fd:987: descriptor 987 is not open\n"
            "QV_COM4=fd:3@0x2E8: bad UART placement \"@0x2E8\" (expected @BASE:IRQ, BASE "
            "0x1..0xFFF8 in hex with 0x or decimal, IRQ 0..15)");
  EXPECT_TRUE(UartAttached(0x3F8));
  for (uint16_t base : {0x2F8, 0x3E8, 0x2E8, 0x4220}) {
    EXPECT_FALSE(UartAttached(base));
    EXPECT_EQ(InPort(base + kLsr), 0xFF);  // an empty bus: the driver's open finds no UART
  }
}

// An end signal handled before the waits for a caller began still ends
// them: a listening line and a dial-in pseudo-terminal give up at once.
TEST_F(ComPortsTest, AnEndAskedForBeforeTheWaitForACallerEndsIt) {
  // An array and not a pointer to a literal, because mkdtemp writes the name it chose over the
  // X's.
  char pattern[] = "/tmp/upleech-dialin-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string link = std::string(pattern) + "/ttyDOOR";
  // The hook says stop from the first time it is asked. It outlives this test unless it is set
  // back to null, which is done right after the install.
  SetCallerWaitAbort([] { return true; });
  Set(1, "pty:" + link);
  // Port 0 lets the system pick a free one, so the test cannot collide with a port in use.
  Set(2, "tcp-listen:127.0.0.1:0");
  std::string error;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(Install(&error));
  // Ends the capture begun above; the text itself is not checked.
  testing::internal::GetCapturedStderr();
  SetCallerWaitAbort(nullptr);
  EXPECT_NE(error.find("QV_COM1=pty:" + link + ": stopped waiting for a caller"),
            std::string::npos)
      << error;
  EXPECT_NE(error.find("QV_COM2=tcp-listen:127.0.0.1:0: stopped waiting for a caller"),
            std::string::npos)
      << error;
  EXPECT_FALSE(UartAttached(0x3F8));
  EXPECT_FALSE(UartAttached(0x2F8));
  // The link has to go first: rmdir removes only an empty directory.
  unlink(link.c_str());
  rmdir(pattern);
}

TEST_F(ComPortsTest, OverlappingPlacesAreRefused) {
  int peer = -1;
  // COM1 takes COM2's usual address. A UART covers eight ports, here 0x2F8 to 0x2FF, so COM2 at
  // its default and COM3 at 0x2FC both run into it. The port placed first keeps its place.
  Set(1, SocketValue(&peer) + "@0x2F8:3");
  Set(2, SocketValue(&peer));
  Set(3, SocketValue(&peer) + "@0x2FC:5");
  std::string error;
  EXPECT_FALSE(Install(&error));
  EXPECT_NE(error.find("QV_COM2=fd:"), std::string::npos) << error;
  EXPECT_NE(error.find("a UART at 0x2F8 would overlap the one QV_COM1 placed at 0x2F8"),
            std::string::npos)
      << error;
  EXPECT_NE(error.find("a UART at 0x2FC would overlap"), std::string::npos) << error;
  EXPECT_EQ(ComPortTransport(1), nullptr);
  EXPECT_EQ(ComPortTransport(2), nullptr);
  EXPECT_NE(ComPortTransport(0), nullptr);
}

TEST_F(ComPortsTest, TheProgramsEndClosesThePortsAfterTheLastOutputLeft) {
  int peer = -1;
  Set(1, SocketValue(&peer));
  // EndProgram leaves the lambda's program with code 3, which RunProgram returns. Nothing in the
  // lambda closes the port, so the closing checked below comes from the program's end.
  int code = RunProgram([] {
    ASSERT_TRUE(InstallComPortsFromEnvironment(nullptr));
    SerialLine line = TransportSerialLine(ComPortTransport(0));
    SendBytes(line, AsBytes("goodbye"));
    EndProgram(3);
  });
  EXPECT_EQ(code, 3);
  EXPECT_EQ(ComPortTransport(0), nullptr);
  EXPECT_FALSE(UartAttached(0x3F8));
  Bytes got(16);
  // The buffer has room for 16, so a result of 7 means "goodbye" and nothing more. The next read
  // gives 0, end of file, only because the door's end is closed and all its data has been taken.
  EXPECT_EQ(read(peer, got.data(), got.size()), 7);
  EXPECT_EQ(read(peer, got.data(), got.size()), 0);  // closed
}

TEST_F(ComPortsTest, InstallingAgainReplacesThePorts) {
  int first_peer = -1;
  int second_peer = -1;
  Set(1, SocketValue(&first_peer));
  ASSERT_TRUE(Install());
  Set(1, SocketValue(&second_peer));
  ASSERT_TRUE(Install());
  uint8_t byte = 0;
  // Reading 0 bytes is end of file. Had the first transport stayed open, this read would not
  // report it.
  EXPECT_EQ(read(first_peer, &byte, 1), 0);  // the first transport was closed
  OutPort(0x3F8 + kThr, 'n');
  EXPECT_EQ(PeerRead(second_peer, 1), AsBytes("n"));
}

// The door's own standard input and output as the caller's line.
class StdioTest : public ComPortsTest {
 protected:
  void SetUp() override {
    ComPortsTest::SetUp();
    // Duplicates keep the real files reachable after dup2 has put the caller's line over
    // descriptors 0 and 1.
    saved_in_ = dup(STDIN_FILENO);
    saved_out_ = dup(STDOUT_FILENO);
    // Text still buffered in stdout would otherwise come out after the switch and reach the
    // caller.
    std::fflush(stdout);
  }
  void TearDown() override {
    // Closes the port while 0 and 1 are still the caller's line, so that whatever the transport
    // gives back goes to that line and not to the test runner's own terminal.
    CloseComPorts();
    RestoreStdio();
    ComPortsTest::TearDown();
  }
  // From here until RestoreStdio, gtest's output would go to the caller:
  // the checks come after.
  void UseAsStdio(int in_fd, int out_fd) {
    dup2(in_fd, STDIN_FILENO);
    dup2(out_fd, STDOUT_FILENO);
  }
  void RestoreStdio() {
    // The tests restore early in order to report, and TearDown calls this again; the -1 makes the
    // second call do nothing.
    if (saved_in_ < 0) return;
    dup2(saved_in_, STDIN_FILENO);
    dup2(saved_out_, STDOUT_FILENO);
    close(saved_in_);
    close(saved_out_);
    saved_in_ = saved_out_ = -1;
  }
  int saved_in_ = -1;
  int saved_out_ = -1;
};

TEST_F(StdioTest, TheCallerOnStandardInputAndOutput) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  int peer = Keep(pair[1]);
  Keep(pair[0]);
  Set(1, "stdio,utf8");
  UseAsStdio(pair[0], pair[0]);
  bool installed = Install();
  bool uses_stdio = ComPortUsesStdio();
  // 0xFE is a black square in code page 437, U+25A0, which is the three bytes E2 96 A0 in UTF-8.
  // With the '!' the peer therefore reads 4 bytes for the 2 sent.
  OutPort(0x3F8 + kThr, 0xFE);
  OutPort(0x3F8 + kThr, '!');
  Bytes out = PeerRead(peer, 4);
  // The way back: 4 bytes in UTF-8 must arrive at the UART as the two bytes 0xFE and 'q'.
  [[maybe_unused]] ssize_t written = write(peer, "\xE2\x96\xA0q", 4);
  Bytes in;
  PumpUntil([&] {
    while ((InPort(0x3F8 + kLsr) & kLsrDataReady) != 0) in.push_back(InPort(0x3F8 + kThr));
    return in.size() >= 2;
  });
  // Closes only the sending half. End of input alone has to drop carrier.
  shutdown(peer, SHUT_WR);
  bool dropped = PumpUntil([] { return (Msr(0x3F8) & kMsrDcd) == 0; });
  CloseComPorts();
  bool after_close = ComPortUsesStdio();
  // fcntl fails on a closed descriptor, so this shows that closing the port left standard input
  // open.
  bool stdin_still_open = fcntl(STDIN_FILENO, F_GETFL) >= 0;
  RestoreStdio();

  EXPECT_TRUE(installed);
  EXPECT_TRUE(uses_stdio);
  EXPECT_EQ(out, AsBytes("\u25A0!"));
  EXPECT_EQ(in, (Bytes{0xFE, 'q'}));
  EXPECT_TRUE(dropped);
  EXPECT_FALSE(after_close);
  EXPECT_TRUE(stdin_still_open);
}

TEST_F(StdioTest, ATerminalOnStandardInputIsRawWhileInUseAndGivenBackAfter) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  Keep(master);
  Keep(slave);
  termios before = {};
  tcgetattr(slave, &before);
  Set(1, "stdio");
  UseAsStdio(slave, slave);
  bool installed = Install();
  termios during = {};
  // Terminal modes belong to the terminal and O_NONBLOCK to the open file that dup2 shares, so
  // what the transport does to descriptors 0 and 1 can be read through slave.
  tcgetattr(slave, &during);
  int flags_during = fcntl(slave, F_GETFL);
  CloseComPorts();
  termios after = {};
  tcgetattr(slave, &after);
  int flags_after = fcntl(slave, F_GETFL);
  RestoreStdio();

  EXPECT_TRUE(installed);
  // No line buffering, no echo, and no signals from keys: a Ctrl-C typed by the caller is a byte
  // for the door and does not interrupt it.
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_NE(flags_during & O_NONBLOCK, 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(flags_after & O_NONBLOCK, 0);  // 0 and 1 share the file: both given back
}

TEST_F(ComPortsTest, OtherTransportsDoNotUseStdio) {
  int peer = -1;
  Set(2, SocketValue(&peer));
  ASSERT_TRUE(Install());
  EXPECT_FALSE(ComPortUsesStdio());
}

}  // namespace

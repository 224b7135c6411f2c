// The driver on a paced line: its interrupt routine keeps the line busy at
// the programmed speed, takes every byte of a fast burst, and a driver
// that leaves interrupts off too long loses bytes to an overrun it is told
// of. On the test clock, which the machine's delays move.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/serial_fixture.h"
#include "serial/uart_driver.h"

using namespace upleech;

namespace {

constexpr uint64_t kCharacterNanos2400 = 4166666;  // 10 bits at 2400 bps

class PacedLine : public SerialTest {
 protected:
  PortRecord* OpenPaced(UartChip chip, int32_t baud, uint8_t fifo_level_bytes) {
    UseTestClock(0);
    EXPECT_TRUE(AttachUart(kCom1, 4, line.Line(), UartKind{chip, true}));
    PortRecord* port = Open(4000, 4000);
    SetLineParams(port, baud, 'N', 8, 1);
    if (fifo_level_bytes > 0) SetFifo(kCom1, true, fifo_level_bytes);
    return port;
  }

  // The machine runs 1 ms at a time (as in a delay); the ms at which each
  // byte reached the line, until count have or limit_ms passed.
  std::vector<uint64_t> SentAt(size_t count, int limit_ms) {
    std::vector<uint64_t> at;
    size_t seen = line.sent.size();
    for (int ms = 1; ms <= limit_ms && at.size() < count; ++ms) {
      PassMachineTime(1);
      for (; seen < line.sent.size(); ++seen) at.push_back(static_cast<uint64_t>(ms));
    }
    return at;
  }

  std::string Received(PortRecord* port, uint16_t* first_status) {
    std::string got;
    uint8_t byte = 0;
    *first_status = 0;
    while (port->InCount > 0 && GetChar(port, byte)) {
      if (got.empty()) *first_status = PortStatus;
      got.push_back(static_cast<char>(byte));
    }
    return got;
  }
};

// 40 bytes through the output ring at 2400 bps: byte k is on the line when
// its character ends, (k + 1) x 4.17 ms, with a FIFO and without one: the
// transmitter interrupt refills THR while the shift register sends.
TEST_F(PacedLine, OutputRunsAtTheProgrammedSpeedWithoutGaps) {
  struct Case {
    UartChip chip;
    uint8_t fifo_level_bytes;
  };
  for (const Case& c : {Case{UartChip::k16550A, 14}, Case{UartChip::k16450, 0}}) {
    line = ScriptedLine{};
    PortRecord* port = OpenPaced(c.chip, 2400, c.fifo_level_bytes);
    for (int i = 0; i < 40; ++i) PutChar(port, static_cast<uint8_t>('A' + i % 26));
    std::vector<uint64_t> at = SentAt(40, 400);
    ASSERT_EQ(at.size(), 40u) << static_cast<int>(c.chip);
    for (size_t k = 0; k < at.size(); ++k) {
      uint64_t due_ms = ((k + 1) * kCharacterNanos2400 + 999999) / 1000000;
      EXPECT_EQ(at[k], due_ms) << "byte " << k << " chip " << static_cast<int>(c.chip);
    }
    ClosePort(port);
  }
}

// A burst at 115200 bps caught up at once after 50 ms: the routine empties
// the FIFO as it fills, so all of it reaches the ring with no line error.
TEST_F(PacedLine, AFastBurstCaughtUpAtOnceLosesNothing) {
  PortRecord* port = OpenPaced(UartChip::k16550A, 115200, 14);
  std::string burst;
  for (int i = 0; i < 500; ++i) burst.push_back(static_cast<char>('a' + i % 26));
  line.Queue(std::vector<uint8_t>(burst.begin(), burst.end()));
  PassMachineTime(50);  // 576 characters' time
  Service(3);
  uint16_t first_status = 0;
  EXPECT_EQ(Received(port, &first_status), burst);
  EXPECT_EQ(first_status, 0);
}

// Interrupts left off for 20 character times at 9600 bps: the FIFO keeps
// its 16 bytes, the rest are lost, and the first GetChar reports the
// overrun (12901).
TEST_F(PacedLine, InterruptsLeftOffTooLongLoseBytesToAnOverrun) {
  PortRecord* port = OpenPaced(UartChip::k16550A, 9600, 14);
  line.Queue(std::vector<uint8_t>(30, 'x'));
  bool was = DisableInterrupts();
  PassMachineTime(25);
  RestoreInterrupts(was);
  Service();
  uint16_t first_status = 0;
  std::string got = Received(port, &first_status);
  EXPECT_EQ(got.size(), 16u);
  EXPECT_EQ(first_status, 12901);
}

// A break lasts one character time at the line's speed: the driver waits
// for the 0 byte to leave the shift register, which on a paced line takes
// its time, before it ends the break.
TEST_F(PacedLine, ABreakLastsACharacterTime) {
  PortRecord* port = OpenPaced(UartChip::k16550A, 2400, 14);
  SendBreak(port);
  ASSERT_EQ(line.breaks, (std::vector<bool>{true, false}));
  uint64_t lasted_us = line.break_micros[1] - line.break_micros[0];
  EXPECT_GE(lasted_us, kCharacterNanos2400 / 1000);
  EXPECT_LE(lasted_us, kCharacterNanos2400 / 1000 + 1000);
  EXPECT_EQ(line.sent, (std::vector<uint8_t>{0}));
}

// Reading the speed back from the UART waits for its transmitter to empty
// (the divisor latch is not touched mid-character), also at a slow speed:
// with interrupts off meanwhile, the two characters THR and the shift
// register hold go out, the ring's wait.
TEST_F(PacedLine, ReadingTheSpeedBackWaitsForTheLastCharacter) {
  PortRecord* port = OpenPaced(UartChip::k16550A, 300, 14);
  for (int i = 0; i < 16; ++i) PutChar(port, static_cast<uint8_t>('a' + i));
  Service();
  size_t held = line.sent.size() + 2;
  int32_t baud = 0;
  uint8_t parity = 0, data_bits = 0, stop_bits = 0;
  GetLineParams(port, baud, parity, data_bits, stop_bits, true);
  EXPECT_EQ(baud, 300);
  EXPECT_EQ(line.sent.size(), held);
  EXPECT_GE(MachineMicros(), held * 33333u) << "two characters of 33.3 ms passed";
}

}  // namespace

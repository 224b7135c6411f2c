// A paced UART: characters take their time at the programmed speed, the
// receiver overruns when nobody empties it, the FIFO time-out counts
// character times. Driven over the I/O bus on the test clock.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "host/idle.h"
#include "pc/interrupts.h"
#include "pc/io_bus.h"
#include "pc/tick_clock.h"
#include "pc/uart16550.h"
#include "serial/scripted_line.h"
#include "support/fresh_program.h"

using namespace upleech;

namespace {

constexpr uint16_t kBase = 0x3F8;
constexpr uint16_t RBR = kBase + 0, THR = kBase + 0, IER = kBase + 1, IIR = kBase + 2,
                   FCR = kBase + 2, LCR = kBase + 3, LSR = kBase + 5;
constexpr uint16_t kDivisor2400 = 48;

// Character times worked out by hand: bits per frame x divisor / 115200 s.
struct FrameCase {
  uint16_t divisor;
  uint8_t lcr;
  uint64_t nanos;
};

TEST(UartCharacterTime, FollowsDivisorAndFrame) {
  const FrameCase kCases[] = {
      {48, 0x03, 4166666},      // 2400 bps, 8N1: 10 bits
      {12, 0x03, 1041666},      // 9600 bps, 8N1
      {1, 0x03, 86805},         // 115200 bps, 8N1
      {48, 0x0F, 5000000},      // 8 data, parity, 2 stop: 12 bits
      {48, 0x1A, 4166666},      // 7 data, even parity, 1 stop: 10 bits
      {96, 0x00, 5833333},      // 5 data, 1 stop: 7 bits at 1200 bps
      {96, 0x04, 6250000},      // 5 data, 1.5 stop: 7.5 bits
      {96, 0x06, 8333333},      // 7 data, 2 stop: 10 bits at 1200 bps
      {0, 0x03, 5688888888},    // divisor 0 counts as 65536
  };
  for (const FrameCase& c : kCases) {
    EXPECT_EQ(UartCharacterNanos(c.divisor, c.lcr), c.nanos)
        << "divisor " << c.divisor << " LCR " << std::hex << int{c.lcr};
  }
}

class PacedUart : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshProgram();
    UseTestClock(0);
    DisableInterrupts();  // these tests look at the chip, not at delivery
  }
  void TearDown() override { FreshProgram(); }

  void Attach(UartChip chip, uint8_t fcr, uint16_t divisor = kDivisor2400) {
    ASSERT_TRUE(AttachUart(kBase, 4, line.Line(), UartKind{chip, true}));
    OutPort(LCR, 0x83);
    OutPort(THR, static_cast<uint8_t>(divisor & 0xFF));
    OutPort(IER, static_cast<uint8_t>(divisor >> 8));
    OutPort(LCR, 0x03);
    OutPort(FCR, fcr);
  }

  // Moves the clock 1 ms at a time for ms, pumping after each step.
  void RunFor(int ms) {
    for (int i = 0; i < ms; ++i) {
      AdvanceTestMs(1);
      PumpUarts();
    }
  }

  // The millisecond (from now) at which each of the first count bytes
  // reaches the line.
  std::vector<int> SentAt(size_t count, int limit_ms) {
    std::vector<int> at;
    size_t seen = line.sent.size();
    for (int ms = 1; ms <= limit_ms && at.size() < count; ++ms) {
      AdvanceTestMs(1);
      PumpUarts();
      for (; seen < line.sent.size(); ++seen) at.push_back(ms);
    }
    return at;
  }

  UartSnapshot Snapshot() {
    UartSnapshot snapshot{};
    EXPECT_TRUE(InspectUart(kBase, snapshot));
    return snapshot;
  }

  ScriptedLine line;
};

// Without carrier nobody takes the bytes: what the transmitter holds goes
// at once, the rest of a write too, and with carrier back the pace holds.
TEST_F(PacedUart, TransmitterWithoutCarrierHandsOnWhatItHoldsAtOnce) {
  Attach(UartChip::k16550A, 0x07);
  for (int i = 0; i < 16; ++i) OutPort(THR, static_cast<uint8_t>('a' + i));
  RunFor(5);
  EXPECT_EQ(line.sent.size(), 1u) << "one character time: one byte";
  line.modem = 0x30;  // DCD off: the caller hung up
  PumpUarts();
  EXPECT_EQ(line.sent.size(), 16u);
  EXPECT_EQ(InPort(LSR) & 0x60, 0x60) << "THR and the transmitter empty";
  for (int i = 0; i < 16; ++i) OutPort(THR, static_cast<uint8_t>('A' + i));
  EXPECT_EQ(line.sent.size(), 32u) << "written without carrier: gone at the write";
  line.modem = 0xB0;
  OutPort(THR, 'x');
  OutPort(THR, 'y');
  std::vector<int> at = SentAt(2, 100);
  ASSERT_EQ(at.size(), 2u);
  EXPECT_EQ(at[0], 5) << "paced again from the write";
  EXPECT_EQ(at[1], 9);
}

// Each byte leaves when its tenth bit is out: byte k at (k + 1) x 4.17 ms,
// whether the FIFO holds them all or THR and the shift register take two.
TEST_F(PacedUart, TransmitterSendsOneCharacterTimeApart) {
  struct Case {
    UartChip chip;
    uint8_t fcr;
    int writes;
  };
  const Case kCases[] = {{UartChip::k16550A, 0x07, 10}, {UartChip::k16450, 0x00, 2},
                         {UartChip::k8250, 0x00, 2}};
  for (const Case& c : kCases) {
    line = ScriptedLine{};
    Attach(c.chip, c.fcr);
    for (int i = 0; i < c.writes; ++i) OutPort(THR, static_cast<uint8_t>('0' + i));
    EXPECT_TRUE(line.sent.empty()) << "nothing is out at once";
    EXPECT_EQ(InPort(LSR) & 0x60, 0x00);
    std::vector<int> at = SentAt(static_cast<size_t>(c.writes), 100);
    ASSERT_EQ(at.size(), static_cast<size_t>(c.writes));
    for (int k = 0; k < c.writes; ++k) {
      int due_ms = static_cast<int>(((k + 1) * 4166666 + 999999) / 1000000);
      EXPECT_EQ(at[k], due_ms) << "byte " << k << " chip " << static_cast<int>(c.chip);
    }
    EXPECT_EQ(InPort(LSR) & 0x60, 0x60);
  }
}

// THRE comes as soon as the last byte moves into the shift register; TEMT
// only when that byte is out, one character time later.
TEST_F(PacedUart, ThreAndTemtAreACharacterApart) {
  Attach(UartChip::k16450, 0x00);
  OutPort(THR, 'a');
  EXPECT_EQ(InPort(LSR) & 0x60, 0x20);
  OutPort(THR, 'b');
  EXPECT_EQ(InPort(LSR) & 0x60, 0x00);
  RunFor(5);  // 'a' out, 'b' in the shift register
  EXPECT_EQ(line.sent, (std::vector<uint8_t>{'a'}));
  EXPECT_EQ(InPort(LSR) & 0x60, 0x20);
  RunFor(4);
  EXPECT_EQ(line.sent, (std::vector<uint8_t>{'a', 'b'}));
  EXPECT_EQ(InPort(LSR) & 0x60, 0x60);
}

// A byte written while the line has been idle starts then, not at the
// end of the last character long ago; one written while another is out
// waits for it.
TEST_F(PacedUart, ACharacterStartsWhenWrittenOrWhenTheLineFrees) {
  Attach(UartChip::k16550A, 0x07);
  OutPort(THR, 'a');
  RunFor(50);
  ASSERT_EQ(line.sent.size(), 1u);
  OutPort(THR, 'b');
  OutPort(THR, 'c');
  EXPECT_EQ(SentAt(2, 20), (std::vector<int>{5, 9}));
}

// What the FIFO holds when the program lets go of the port still goes out,
// at the line's speed, within the time allowed.
TEST_F(PacedUart, TheTransmitterFinishesWhatItHoldsAfterThePortIsLetGo) {
  struct Case {
    int max_ms;
    size_t sent;
  };
  for (const Case& c : {Case{1000, 10}, Case{20, 4}, Case{0, 0}}) {
    line = ScriptedLine{};
    UseTestClock(0);
    Attach(UartChip::k16550A, 0x07);
    for (uint8_t i = 0; i < 10; ++i) OutPort(THR, i);
    FinishPacedTransmission(kBase, c.max_ms);
    EXPECT_EQ(line.sent.size(), c.sent) << c.max_ms << " ms";
    EXPECT_LE(MachineMicros(), static_cast<uint64_t>(c.max_ms) * 1000 + 1000);
  }
}

// In loopback a paced character comes back once its time is out, and then
// nothing is left due (a due time in the past would keep the host's wait
// from sleeping).
TEST_F(PacedUart, LoopbackTakesACharacterTimeAndLeavesNothingDue) {
  Attach(UartChip::k16550A, 0x07);
  OutPort(kBase + 4, 0x10);
  OutPort(THR, 'L');
  RunFor(3);
  EXPECT_EQ(Snapshot().rx_waiting_bytes, 0);
  RunFor(2);
  EXPECT_EQ(Snapshot().rx_waiting_bytes, 1);
  EXPECT_FALSE(Snapshot().tx_shift_full);
  EXPECT_EQ(InPort(RBR), 'L');
  EXPECT_TRUE(line.sent.empty());
}

// The line speed follows a divisor change: 9600 bps gives four characters
// in the time of one at 2400.
TEST_F(PacedUart, ADivisorChangeChangesTheSpeed) {
  Attach(UartChip::k16550A, 0x07, 12);
  for (uint8_t i = 0; i < 4; ++i) OutPort(THR, i);
  RunFor(4);
  EXPECT_EQ(line.sent.size(), 3u) << "3 x 1.04 ms are out in 4 ms, the 4th at 4.17 ms";
  RunFor(1);
  EXPECT_EQ(line.sent.size(), 4u);
}

// Received bytes come one character time apart, whatever waits on the line.
TEST_F(PacedUart, ReceiverTakesOneCharacterTimeAByte) {
  Attach(UartChip::k16550A, 0xC7);  // FIFO, trigger 14
  line.Queue({1, 2, 3, 4, 5, 6, 7, 8});
  PumpUarts();
  EXPECT_EQ(Snapshot().rx_waiting_bytes, 0);
  EXPECT_TRUE(Snapshot().rx_shift_full);
  RunFor(5);
  EXPECT_EQ(Snapshot().rx_waiting_bytes, 1);
  RunFor(20);  // 25 ms: 6 characters of 4.17 ms
  EXPECT_EQ(Snapshot().rx_waiting_bytes, 6);
  RunFor(20);
  EXPECT_EQ(Snapshot().rx_waiting_bytes, 8);
  EXPECT_EQ(InPort(LSR) & 0x02, 0) << "no overrun below the FIFO's size";
}

// Bytes left unread past the FIFO (or RBR) are lost: LSR's overrun bit,
// the FIFO keeps the first 16; without FIFO RBR has the newest.
TEST_F(PacedUart, UnreadBytesPastTheFifoOverrun) {
  struct Case {
    UartChip chip;
    uint8_t fcr;
    int queued;
    uint8_t waiting;
    uint8_t first_read;
  };
  const Case kCases[] = {{UartChip::k16550A, 0xC7, 20, 16, 0},
                         {UartChip::k16550A, 0xC7, 16, 16, 0},
                         {UartChip::k16450, 0x00, 3, 1, 2},
                         {UartChip::k8250, 0x00, 1, 1, 0}};
  for (const Case& c : kCases) {
    line = ScriptedLine{};
    Attach(c.chip, c.fcr);
    for (int i = 0; i < c.queued; ++i) line.Queue({static_cast<uint8_t>(i)});
    RunFor(200);
    bool overrun_expected = c.queued > (c.fcr ? 16 : 1);
    EXPECT_EQ(Snapshot().rx_waiting_bytes, c.waiting) << static_cast<int>(c.chip);
    EXPECT_EQ((InPort(LSR) & 0x02) != 0, overrun_expected) << static_cast<int>(c.chip);
    EXPECT_EQ(InPort(RBR), c.first_read) << static_cast<int>(c.chip);
    EXPECT_TRUE(line.incoming.empty()) << "the line's bytes are taken whether or not there is room";
  }
}

// A reader that empties the FIFO whenever a round stops at a full FIFO
// (as the interrupt routine does between rounds) loses nothing, even when
// a long stretch of time is caught up at once.
TEST_F(PacedUart, CatchingUpTimeLosesNothingWhenTheFifoIsEmptiedBetweenRounds) {
  Attach(UartChip::k16550A, 0xC7, 1);  // 115200 bps
  std::vector<uint8_t> sent(500);
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i * 7);
  line.Queue(sent);
  PumpUarts();
  AdvanceTestMs(100);  // 1152 characters' time at once
  std::vector<uint8_t> got;
  for (int round = 0; round < 200 && got.size() < sent.size(); ++round) {
    PumpUarts();
    while (InPort(LSR) & 0x01) got.push_back(InPort(RBR));
  }
  EXPECT_EQ(got, sent);
  EXPECT_EQ(InPort(LSR) & 0x02, 0);
}

// The time-out: bytes below the trigger level raise IIR 0Ch four character
// times after the last arrived or was read, not before.
TEST_F(PacedUart, FifoTimeOutAfterFourCharacterTimes) {
  Attach(UartChip::k16550A, 0xC7);
  OutPort(IER, 0x01);
  line.Queue({'a', 'b'});
  PumpUarts();
  RunFor(9);  // both in at 8.3 ms
  ASSERT_EQ(Snapshot().rx_waiting_bytes, 2);
  RunFor(15);  // 24 ms: 15.7 ms after the last arrived
  EXPECT_EQ(InPort(IIR) & 0x0F, 0x01);
  RunFor(2);  // 26 ms
  EXPECT_EQ(InPort(IIR) & 0x0F, 0x0C);
  EXPECT_EQ(InPort(RBR), 'a');
  EXPECT_EQ(InPort(IIR) & 0x0F, 0x01) << "a read restarts the count";
  RunFor(16);
  EXPECT_EQ(InPort(IIR) & 0x0F, 0x01);
  RunFor(1);
  EXPECT_EQ(InPort(IIR) & 0x0F, 0x0C);
}

// On the real clock a host wait wakes when a paced character is due, not
// at the end of its own time: the byte is on the line after one wait.
TEST(PacedUartRealClock, AHostWaitWakesWhenACharacterIsDue) {
  FreshProgram();
  DisableInterrupts();
  ScriptedLine line;
  ASSERT_TRUE(AttachUart(kBase, 4, line.Line(), UartKind{UartChip::k16550A, true}));
  OutPort(THR, 'a');  // 9600 bps as the BIOS leaves it: out after 1.04 ms
  auto start = std::chrono::steady_clock::now();
  for (int wait = 0; wait < 3 && line.sent.empty(); ++wait) WaitForActivity(20000);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(line.sent, (std::vector<uint8_t>{'a'}));
  EXPECT_LT(waited, std::chrono::seconds(10)) << "the wait slept its whole time";
  FreshProgram();
}

// On the real clock what the transmitter holds when the port is let go
// leaves through the host wait (its pollers run), woken as each character
// is out rather than at the end of the time allowed.
TEST(PacedUartRealClock, TheTransmitterFinishesInTheHostWait) {
  FreshProgram();
  DisableInterrupts();
  ScriptedLine line;
  ASSERT_TRUE(AttachUart(kBase, 4, line.Line(), UartKind{UartChip::k16550A, true}));
  OutPort(FCR, 0x01);
  for (uint8_t i = 0; i < 10; ++i) OutPort(THR, i);  // 9600 bps: 10.4 ms on the line
  int polls = 0;
  AddIdlePoller([&polls] { ++polls; });
  auto start = std::chrono::steady_clock::now();
  FinishPacedTransmission(kBase, 20000);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(line.sent.size(), 10u);
  EXPECT_GT(polls, 0) << "the transmitter finished without the host wait";
  EXPECT_LT(waited, std::chrono::seconds(10)) << "the wait slept its whole time";
  FreshProgram();
}

}  // namespace

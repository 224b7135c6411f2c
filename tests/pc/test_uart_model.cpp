// The 16550A model register by register, driven over the I/O bus.
#include <gtest/gtest.h>

#include "pc/interrupts.h"
#include "pc/io_bus.h"
#include "pc/uart16550.h"
#include "serial/scripted_line.h"
#include "support/fresh_program.h"

using namespace upleech;

namespace {

// The tests stand on both sides of the chip: port reads and writes play the program, and a
// ScriptedLine plays the far end, with bytes to receive, modem inputs, readiness and a record of
// what was sent. Register writes act at once, while input from the line and held output move when
// PumpUarts runs. Reading IIR, LSR, MSR or RBR can itself change the chip's state, so the order of
// the checks is part of each test.
constexpr uint16_t kBase = 0x3F8;
// Names that share an offset are told apart by direction: a read of offset 0 is RBR and a write
// THR, a read of offset 2 is IIR and a write FCR. While LCR bit 7 is set, offsets 0 and 1 are the
// divisor latch instead.
constexpr uint16_t RBR = kBase + 0, THR = kBase + 0, IER = kBase + 1, IIR = kBase + 2,
                   FCR = kBase + 2, LCR = kBase + 3, MCR = kBase + 4, LSR = kBase + 5,
                   MSR = kBase + 6, SCR = kBase + 7;

class UartModel : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshProgram();
    DisableInterrupts();  // these tests look at the chip, not at delivery
    ASSERT_TRUE(AttachUart(kBase, 4, line.Line()));
  }
  void TearDown() override { FreshProgram(); }

  // A base without a UART is reported as a failure, and the caller gets a zeroed snapshot, not
  // stray values.
  UartSnapshot Snapshot() {
    UartSnapshot snapshot{};
    EXPECT_TRUE(InspectUart(kBase, snapshot));
    return snapshot;
  }

  // TearDown resets the program before this member is destroyed, so the attached chip does not
  // outlive its line.
  ScriptedLine line;
};

TEST_F(UartModel, ResetStateAsTheBiosLeavesIt) {
  EXPECT_EQ(InPort(IER), 0x00);
  // Bit 0 of IIR works in reverse: 01h means that nothing is pending.
  EXPECT_EQ(InPort(IIR), 0x01);
  // 03h is eight data bits, no parity and one stop bit. The divisor 12 checked below makes 9600
  // baud, 115200 / 12.
  EXPECT_EQ(InPort(LCR), 0x03);
  EXPECT_EQ(InPort(MCR), 0x00);
  EXPECT_EQ(InPort(LSR), 0x60);
  EXPECT_EQ(Snapshot().divisor, 12);
}

TEST_F(UartModel, EmptyBusAnswersFfAndTakesWrites) {
  DetachUart(kBase);
  for (uint16_t reg = 0; reg < 8; ++reg) EXPECT_EQ(InPort(kBase + reg), 0xFF) << reg;
  // The write is accepted and lost, so the next read gives FFh and not 12h.
  OutPort(SCR, 0x12);
  EXPECT_EQ(InPort(SCR), 0xFF);
  EXPECT_EQ(InPort(0x2F8), 0xFF);
}

// A UART's eight registers never take over the interrupt controllers'
// ports; a place just clear of them is fine.
TEST_F(UartModel, TheBusRefusesAUartOverTheInterruptControllers) {
  struct Case {
    uint16_t base;
    bool taken;
  };
  // A base is refused when its eight ports touch 20h-21h or A0h-A1h. 18h ends at 1Fh and is taken,
  // while 1Ah reaches 21h and is refused; likewise 98h ends at 9Fh, but 99h reaches A0h.
  const Case cases[] = {{0x18, true}, {0x1A, false}, {0x20, false}, {0x21, false},
                        {0x99, false}, {0xA0, false}, {0x22, true},  {0x98, true},
                        {0xA2, true},  {0x10, true}};
  ScriptedLine other;
  for (const Case& c : cases) {
    EXPECT_EQ(AttachUart(c.base, 5, other.Line()), c.taken) << std::hex << c.base;
    // Removed so that a later row is judged by the controllers alone; 1Ah would otherwise also
    // overlap the UART left at 18h.
    if (c.taken) DetachUart(c.base);
    EXPECT_EQ(InPort(0x21), 0xB8) << "the master's mask still answers, " << std::hex << c.base;
    EXPECT_EQ(InPort(0xA1), 0xFF) << "the secondary's mask still answers";
  }
  // These two ports are exactly the master's, and the call must leave them in place.
  DetachIoDevice(0x20, 2);
  EXPECT_EQ(InPort(0x21), 0xB8) << "detaching leaves the motherboard's ports";
}

// Pending conditions against what IIR shows, highest priority first.
struct IirCase {
  // Bit 0 enables received data, bit 1 THRE, bit 2 line status and bit 3 modem status. The
  // conditions arise whether enabled or not; this register decides which of them IIR may show.
  uint8_t ier;
  bool line_error, received, transmit_empty, modem_delta;
  uint8_t expected_iir;
};

TEST_F(UartModel, IirShowsTheHighestPriorityPendingCondition) {
  const IirCase cases[] = {
      {0x0F, true, true, true, true, 0x06},     {0x0B, true, true, true, true, 0x04},
      {0x0A, true, true, true, true, 0x02},     {0x08, true, true, true, true, 0x00},
      {0x00, true, true, true, true, 0x01},     {0x0F, false, true, true, true, 0x04},
      {0x0F, false, false, true, true, 0x02},   {0x0F, false, false, false, true, 0x00},
      {0x0F, false, false, false, false, 0x01}, {0x04, true, false, false, false, 0x06},
      {0x01, false, true, false, false, 0x04},  {0x02, false, false, true, false, 0x02},
      {0x08, false, false, false, true, 0x00},  {0x07, false, false, false, true, 0x01},
  };
  // In falling priority IIR shows 06h for a line error, 04h for received data, 02h for THRE and
  // 00h for a modem change. With IER 0Bh the line error is present but not enabled, so received
  // data wins and 04h is expected.
  for (const IirCase& c : cases) {
    // Conditions stay latched in the chip, so each row needs a new one.
    FreshProgram();
    DisableInterrupts();
    ScriptedLine fresh;
    ASSERT_TRUE(AttachUart(kBase, 4, fresh.Line()));
    if (!c.transmit_empty) {  // a byte held in THR behind the shift register's: no THRE
      fresh.ready = false;
      OutPort(THR, 'h');
      OutPort(THR, 'i');
    }
    if (c.received) UartReceiveByte(kBase, 0x41);
    if (c.line_error) UartRaiseLineErrors(kBase, 0x04);
    if (c.modem_delta) {
      fresh.modem = 0x30;  // DCD drops
      // The modem inputs are sampled by the pump; without it the change would leave no delta bit.
      PumpUarts();
    }
    OutPort(IER, c.ier);  // turning THRE on while THR is empty raises it
    EXPECT_EQ(InPort(IIR), c.expected_iir)
        << "ier " << int(c.ier) << " err " << c.line_error << " rx " << c.received << " thre "
        << c.transmit_empty << " msr " << c.modem_delta;
  }
}

TEST_F(UartModel, ReadingIirWhileItShowsThreClearsIt) {
  OutPort(IER, 0x02);
  EXPECT_EQ(InPort(IIR), 0x02);
  // The read before this one acknowledged THRE, and nothing has passed through THR since to raise
  // it again.
  EXPECT_EQ(InPort(IIR), 0x01);
}

TEST_F(UartModel, EnablingThreWhileEmptyRaisesItAndWritingThrClearsAndReraises) {
  OutPort(IER, 0x02);
  OutPort(THR, 'x');  // goes to the line at once, THR empty again
  EXPECT_EQ(line.sent, std::vector<uint8_t>{'x'});
  EXPECT_EQ(InPort(IIR), 0x02);
  EXPECT_EQ(InPort(LSR) & 0x60, 0x60);
}

// A line that is not ready: the first byte waits in the shift register
// (THR empty again, THRE raised, TEMT not), the second in THR.
TEST_F(UartModel, ThrAndTheShiftRegisterHoldTheBytesWhileTheLineIsNotReady) {
  line.ready = false;
  OutPort(IER, 0x02);
  // Clears the THRE that the enabling raised, so that the 02h seen below can only come from 'a'
  // moving on to the shift register.
  InPort(IIR);
  OutPort(THR, 'a');
  EXPECT_TRUE(line.sent.empty());
  EXPECT_EQ(InPort(LSR) & 0x60, 0x20) << "THR empty, shift register full";
  EXPECT_EQ(InPort(IIR), 0x02);
  // With the shift register full, 'b' stays in THR. The write clears THRE, and no emptying follows
  // to raise it again.
  OutPort(THR, 'b');
  EXPECT_EQ(InPort(LSR) & 0x60, 0x00);
  EXPECT_EQ(InPort(IIR), 0x01);
  line.ready = true;
  // One pump sends both bytes: 'a' leaves the shift register, 'b' follows through it, and the
  // emptied THR raises THRE once more.
  PumpUarts();
  EXPECT_EQ(line.sent, (std::vector<uint8_t>{'a', 'b'}));
  EXPECT_EQ(InPort(LSR) & 0x60, 0x60);
  EXPECT_EQ(InPort(IIR), 0x02);
}

// Ten back-to-back THR writes towards a line that is not ready, on each
// chip and FIFO setting: what reaches the line once it is, and LSR's THRE
// and TEMT before and after.
struct BurstCase {
  UartChip chip;
  uint8_t fcr;
  std::vector<uint8_t> reaches_line;
  uint8_t lsr_while_held;
};

TEST_F(UartModel, BackToBackWritesKeepWhatThrShiftRegisterAndFifoHold) {
  // Without a FIFO, byte 0 moves to the shift register, byte 1 fills THR and each later write
  // replaces it, so 0 and 9 survive. FCR 07h turns the FIFO on and clears it: byte 0 is in the
  // shift register and the other nine fit into sixteen places.
  const BurstCase kCases[] = {
      {UartChip::k8250, 0x00, {0, 9}, 0x00},
      {UartChip::k16450, 0x00, {0, 9}, 0x00},
      {UartChip::k16550A, 0x00, {0, 9}, 0x00},
      {UartChip::k16550A, 0x07, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0x00},
  };
  for (const BurstCase& c : kCases) {
    ScriptedLine fresh;
    fresh.ready = false;
    // Takes over the base from the fixture's UART, so the same ports now reach the chip type of
    // this row and its own line.
    ASSERT_TRUE(AttachUart(kBase, 4, fresh.Line(), c.chip));
    OutPort(FCR, c.fcr);
    for (uint8_t i = 0; i < 10; ++i) OutPort(THR, i);
    EXPECT_TRUE(fresh.sent.empty());
    EXPECT_EQ(InPort(LSR) & 0x60, c.lsr_while_held) << static_cast<int>(c.chip);
    fresh.ready = true;
    PumpUarts();
    EXPECT_EQ(fresh.sent, c.reaches_line) << static_cast<int>(c.chip) << " FCR " << int{c.fcr};
    EXPECT_EQ(InPort(LSR) & 0x60, 0x60);
  }
}

// TEMT follows the shift register: set only once the last byte has left.
TEST_F(UartModel, TemtWaitsForTheShiftRegisterThreOnlyForThr) {
  struct Step {
    bool ready;
    int writes;
    uint8_t lsr;
  };
  const Step kSteps[] = {
      {false, 0, 0x60}, {false, 1, 0x20}, {false, 1, 0x00}, {true, 0, 0x60}, {true, 1, 0x60},
  };
  // The steps run on one chip and build on each other: the first byte fills the shift register
  // (20h), the second THR (00h), a ready line then takes both (60h), and a byte written to a ready
  // line passes straight through (60h).
  for (const Step& step : kSteps) {
    line.ready = step.ready;
    for (int i = 0; i < step.writes; ++i) OutPort(THR, 'x');
    PumpUarts();
    EXPECT_EQ(InPort(LSR) & 0x60, step.lsr);
  }
}

TEST_F(UartModel, TransmitFifoKeepsSixteenBytesForASlowLine) {
  OutPort(FCR, 0x07);
  line.ready = false;
  // Byte 0 goes to the shift register, bytes 1 to 16 fill the FIFO and 17 to 19 are dropped. A
  // full FIFO loses the newest byte, unlike THR alone, which loses the older one.
  for (int i = 0; i < 20; ++i) OutPort(THR, static_cast<uint8_t>(i));
  EXPECT_EQ(Snapshot().tx_waiting_bytes, 16) << "byte 0 is in the shift register";
  line.ready = true;
  PumpUarts();
  ASSERT_EQ(line.sent.size(), 17u);
  EXPECT_EQ(line.sent.front(), 0);
  EXPECT_EQ(line.sent.back(), 16);
}

// The interrupt line reaches the controller only through OUT2, not in loopback.
struct GateCase {
  uint8_t mcr;
  bool line_high;
};

TEST_F(UartModel, InterruptLineIsGatedByOut2) {
  const GateCase cases[] = {
      {0x00, false}, {0x08, true}, {0x0B, true}, {0x03, false}, {0x04, false}, {0x18, false},
  };
  OutPort(IER, 0x01);
  // A received-data interrupt is now pending for the whole loop, so the line's level depends on
  // MCR alone.
  UartReceiveByte(kBase, 'k');
  // 08h is OUT2. 03h sets only DTR and RTS, and 04h only OUT1, so the line stays low; 18h has OUT2
  // but also loopback, which cuts the line off.
  for (const GateCase& c : cases) {
    OutPort(MCR, c.mcr);
    EXPECT_EQ(Snapshot().irq_line, c.line_high) << int(c.mcr);
  }
}

TEST_F(UartModel, NoInterruptPendingKeepsTheLineLowEvenWithOut2) {
  OutPort(MCR, 0x08);
  // 0Dh leaves out THRE, which would be pending at once because THR is empty.
  OutPort(IER, 0x0D);
  EXPECT_FALSE(Snapshot().irq_line);
}

// Modem inputs from the line and the delta bits they leave.
struct MsrCase {
  // The line's inputs lie in the upper four bits as in MSR: 10h CTS, 20h DSR, 40h RI and 80h DCD.
  // Their delta bits are the lower four, in the same order.
  uint8_t from, to;
  uint8_t expected_msr;
};

TEST_F(UartModel, ModemInputChangesSetDeltaBitsThatAReadClears) {
  const MsrCase cases[] = {
      {0x00, 0x10, 0x11}, {0x10, 0x00, 0x01}, {0x00, 0x20, 0x22},
      {0x00, 0x80, 0x88}, {0x80, 0x00, 0x08}, {0x40, 0x00, 0x04},
      {0x00, 0x40, 0x40}, {0xB0, 0xB0, 0xB0}, {0x00, 0xB0, 0xBB},
  };
  // CTS, DSR and DCD leave a delta bit on a change either way, but RI only when it falls: 00h to
  // 40h gives plain 40h, while 40h to 00h gives 04h. In the last row three inputs rise, so B0h
  // gains 0Bh and reads BBh.
  for (const MsrCase& c : cases) {
    line.modem = c.from;
    PumpUarts();
    // Discards the deltas left by the move to the starting value, which would otherwise mix with
    // those under test.
    InPort(MSR);
    line.modem = c.to;
    PumpUarts();
    EXPECT_EQ(InPort(MSR), c.expected_msr) << int(c.from) << "->" << int(c.to);
    EXPECT_EQ(InPort(MSR), c.to) << "deltas cleared by the read";
  }
}

TEST_F(UartModel, ModemStatusChangeRaisesAnInterrupt) {
  OutPort(IER, 0x08);
  line.modem = 0x30;
  PumpUarts();
  // 00h is the code of the modem status interrupt, not an idle chip, which would show 01h.
  EXPECT_EQ(InPort(IIR), 0x00);
  InPort(MSR);
  EXPECT_EQ(InPort(IIR), 0x01);
}

// FIFO trigger levels and the character time-out.
struct TriggerCase {
  uint8_t fcr;
  int bytes;
  uint8_t iir_after_first_pump;
  uint8_t iir_after_second_pump;
};

TEST_F(UartModel, FifoRaisesReceivedDataAtItsTriggerAndTimesOutBelowIt) {
  const TriggerCase cases[] = {
      {0x01, 1, 0xC4, 0xC4}, {0x41, 3, 0xC1, 0xCC},  {0x41, 4, 0xC4, 0xC4},  {0x81, 7, 0xC1, 0xCC},
      {0x81, 8, 0xC4, 0xC4}, {0xC1, 13, 0xC1, 0xCC}, {0xC1, 14, 0xC4, 0xC4}, {0xC1, 20, 0xC4, 0xC4},
  };
  // The top two bits of FCR choose the trigger: 01h means 1 byte, 41h 4, 81h 8 and C1h 14. With
  // 41h and three bytes the first pump brings data but stays below the trigger (C1h); the second
  // brings nothing new, so the time-out is reported (CCh). At four bytes C4h appears at once.
  for (const TriggerCase& c : cases) {
    FreshProgram();
    DisableInterrupts();
    ScriptedLine fresh;
    ASSERT_TRUE(AttachUart(kBase, 4, fresh.Line()));
    OutPort(FCR, c.fcr);
    OutPort(IER, 0x01);
    for (int i = 0; i < c.bytes; ++i) fresh.Queue({static_cast<uint8_t>('a' + i)});
    PumpUarts();
    EXPECT_EQ(InPort(IIR), c.iir_after_first_pump) << int(c.fcr) << " " << c.bytes;
    PumpUarts();
    EXPECT_EQ(InPort(IIR), c.iir_after_second_pump) << int(c.fcr) << " " << c.bytes;
    UartSnapshot snapshot{};
    InspectUart(kBase, snapshot);
    // Of the 20 bytes in the last row the FIFO holds 16.
    EXPECT_EQ(snapshot.rx_waiting_bytes, std::min(c.bytes, 16));
  }
}

TEST_F(UartModel, ReadingRbrClearsTheTimeOutUntilTheNextQuietPump) {
  OutPort(FCR, 0xC1);
  OutPort(IER, 0x01);
  line.Queue({'a', 'b', 'c'});
  PumpUarts();
  // The first pump delivered the three bytes; only this second, quiet one counts as the time-out.
  PumpUarts();
  EXPECT_EQ(InPort(IIR), 0xCC);
  EXPECT_EQ(InPort(RBR), 'a');
  // Two bytes are still waiting, but the read ended the time-out and another quiet pump is needed
  // to raise it again.
  EXPECT_EQ(InPort(IIR), 0xC1);
  PumpUarts();
  EXPECT_EQ(InPort(IIR), 0xCC);
  EXPECT_EQ(InPort(RBR), 'b');
  EXPECT_EQ(InPort(RBR), 'c');
  EXPECT_EQ(InPort(LSR) & 0x01, 0);
  PumpUarts();
  // An empty FIFO does not time out, however quiet the line is.
  EXPECT_EQ(InPort(IIR), 0xC1);
}

TEST_F(UartModel, WithoutFifoTheModelPullsOneByteAtATime) {
  line.Queue({'x', 'y', 'z'});
  PumpUarts();
  // Only one byte is taken while RBR is the sole place for it; the other two wait in the line and
  // cause no overrun. The next pump fetches 'y' once 'x' has been read.
  EXPECT_EQ(line.incoming.size(), 2u);
  EXPECT_EQ(InPort(LSR) & 0x01, 0x01);
  EXPECT_EQ(InPort(RBR), 'x');
  PumpUarts();
  EXPECT_EQ(InPort(RBR), 'y');
}

TEST_F(UartModel, FifoControlClearsAndReportsFifoMode) {
  EXPECT_EQ(InPort(IIR) & 0xC0, 0x00);
  OutPort(FCR, 0x81);
  EXPECT_EQ(InPort(IIR) & 0xC0, 0xC0);
  // The trigger bits of 81h stand for 8 bytes.
  EXPECT_EQ(Snapshot().rx_trigger_bytes, 8);
  line.Queue({'1', '2'});
  PumpUarts();
  // Bit 1 empties the receive FIFO while the enable and trigger bits keep their values, so '1' and
  // '2' vanish unread and data ready drops.
  OutPort(FCR, 0x83);  // clear the receive FIFO
  EXPECT_EQ(InPort(LSR) & 0x01, 0);
  OutPort(FCR, 0x00);
  EXPECT_EQ(InPort(IIR) & 0xC0, 0x00);
}

TEST_F(UartModel, DivisorLatchSharesRbrAndIer) {
  OutPort(IER, 0x05);
  // Bit 7 of 83h opens the divisor latch, so the next two writes neither send a byte nor overwrite
  // the 05h in IER.
  OutPort(LCR, 0x83);
  OutPort(kBase + 0, 0x06);
  OutPort(kBase + 1, 0x00);
  EXPECT_EQ(InPort(kBase + 0), 0x06);
  EXPECT_EQ(InPort(kBase + 1), 0x00);
  EXPECT_TRUE(line.settings.empty()) << "nothing reported while the latch is open";
  // Bit 7 is clear in 1Ah, which closes the latch. The line is now told once, with the finished
  // divisor 6 (19200 baud) and the new LCR together, and never sees a half-written divisor.
  OutPort(LCR, 0x1A);
  EXPECT_EQ(InPort(IER), 0x05);
  EXPECT_EQ(Snapshot().divisor, 6);
  ASSERT_EQ(line.settings.size(), 1u);
  EXPECT_EQ(line.settings[0], (std::pair<uint16_t, uint8_t>{6, 0x1A}));
}

TEST_F(UartModel, ScratchRegisterKeepsAnyValue) {
  for (int value : {0x00, 0x5A, 0xF0, 0xFF}) {
    OutPort(SCR, static_cast<uint8_t>(value));
    EXPECT_EQ(InPort(SCR), value);
  }
}

TEST_F(UartModel, OverrunWithoutFifoKeepsTheNewByte) {
  UartReceiveByte(kBase, 'a');
  UartReceiveByte(kBase, 'b');
  // 63h is the idle 60h plus data ready (01h) and overrun (02h). 'b' has replaced the unread 'a'.
  EXPECT_EQ(InPort(LSR), 0x63);
  EXPECT_EQ(InPort(LSR), 0x61) << "the error bits are cleared by the read";
  EXPECT_EQ(InPort(RBR), 'b');
}

TEST_F(UartModel, OverrunWithFifoKeepsWhatTheFifoHolds) {
  OutPort(FCR, 0xC1);
  // The seventeenth byte, value 16, finds the FIFO full and is lost, so 0 to 15 are read back in
  // order. This is the reverse of the case without a FIFO, where the new byte wins.
  for (int i = 0; i < 17; ++i) UartReceiveByte(kBase, static_cast<uint8_t>(i));
  EXPECT_EQ(InPort(LSR) & 0x03, 0x03);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(InPort(RBR), i);
  EXPECT_EQ(InPort(LSR) & 0x01, 0);
}

TEST_F(UartModel, LineErrorsRaiseTheLineStatusInterruptUntilLsrIsRead) {
  OutPort(IER, 0x04);
  // 0Ch is a parity error (04h) and a framing error (08h) together.
  UartRaiseLineErrors(kBase, 0x0C);
  EXPECT_EQ(InPort(IIR), 0x06);
  EXPECT_EQ(InPort(LSR) & 0x0C, 0x0C);
  // The LSR read removed the cause, which is what ends this interrupt; the IIR read before it did
  // not.
  EXPECT_EQ(InPort(IIR), 0x01);
}

// Emptying the transmitter by FCR (a transmit FIFO reset, the FIFO turned
// on or off) raises THRE as the line's taking the bytes would; a receive
// reset alone does not. The shift register keeps its byte.
TEST_F(UartModel, AnFcrThatEmptiesTheTransmitterRaisesThre) {
  struct Case {
    uint8_t fifo_before;
    uint8_t fcr;
    uint8_t iir_after;
  };
  const Case cases[] = {
      {0x01, 0x05, 0xC2}, {0x01, 0x00, 0x02}, {0x00, 0x01, 0xC2}, {0x01, 0x03, 0xC1}};
  for (const Case& c : cases) {
    FreshProgram();
    DisableInterrupts();
    ScriptedLine fresh;
    ASSERT_TRUE(AttachUart(kBase, 4, fresh.Line()));
    OutPort(FCR, c.fifo_before);
    fresh.ready = false;
    OutPort(THR, 'a');  // into the shift register
    OutPort(THR, 'b');  // waits in THR
    OutPort(IER, 0x02);
    ASSERT_EQ(InPort(IIR) & 0x0F, 0x01) << "THR holds a byte: no THRE";
    OutPort(FCR, c.fcr);
    EXPECT_EQ(InPort(IIR), c.iir_after) << "fcr " << int(c.fcr);
    EXPECT_EQ(Snapshot().tx_shift_full, true);
  }
}

// The character time-out indication ends only when RBR is read: a byte
// arriving below the trigger level meanwhile leaves it standing.
TEST_F(UartModel, TheTimeOutIndicationEndsOnlyWhenRbrIsRead) {
  OutPort(FCR, 0xC1);  // trigger 14
  OutPort(IER, 0x01);
  UartReceiveByte(kBase, 'a');
  PumpUarts();  // a round that pulled nothing: the time-out
  ASSERT_EQ(InPort(IIR), 0xCC);
  UartReceiveByte(kBase, 'b');
  EXPECT_EQ(InPort(IIR), 0xCC) << "a byte in does not end it";
  EXPECT_EQ(InPort(LSR) & 0x01, 0x01);
  EXPECT_EQ(InPort(IIR), 0xCC) << "nor does an LSR read";
  EXPECT_EQ(InPort(RBR), 'a');
  EXPECT_EQ(InPort(IIR), 0xC1);
}

// In FIFO mode a byte's parity, framing and break bits travel with it: LSR
// shows them (and raises the line status interrupt) once the byte is next
// to be read, and bit 7 stays set until the last errored byte is read.
// Without the FIFO they show at once.
TEST_F(UartModel, FifoModeErrorsBelongToTheirBytes) {
  OutPort(FCR, 0xC1);
  OutPort(IER, 0x04);
  UartReceiveByte(kBase, 'a');
  UartReceiveByte(kBase, 'b', 0x04);
  UartReceiveByte(kBase, 'c');
  UartReceiveByte(kBase, 'd', 0x08);
  struct Step {
    uint8_t iir, lsr, lsr_again, rbr;
  };
  const Step steps[] = {
      {0xC1, 0xE1, 0xE1, 'a'},  // errored bytes wait: bit 7 only
      {0xC6, 0xE5, 0xE1, 'b'},  // b next: its parity error
      {0xC1, 0xE1, 0xE1, 'c'},  // d still waits
      {0xC6, 0xE9, 0xE1, 'd'},  // d next: its framing error
      {0xC1, 0x60, 0x60, 0},    // nothing waits
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.rbr);
    EXPECT_EQ(InPort(IIR), step.iir);
    EXPECT_EQ(InPort(LSR), step.lsr);
    EXPECT_EQ(InPort(LSR), step.lsr_again);
    if (step.rbr != 0) {
      EXPECT_EQ(InPort(RBR), step.rbr);
    }
  }
  OutPort(FCR, 0x00);
  UartReceiveByte(kBase, 'x', 0x10);
  EXPECT_EQ(InPort(LSR), 0x71) << "without the FIFO: at once, no bit 7";
  EXPECT_EQ(InPort(LSR), 0x61);
}

TEST_F(UartModel, ModemControlAndBreakAreReportedToTheLine) {
  OutPort(MCR, 0x0B);
  // 43h is the usual 03h with the break bit 40h added, and the next write removes it. The line
  // hears of both changes, true and then false.
  OutPort(LCR, 0x43);
  OutPort(LCR, 0x03);
  EXPECT_EQ(line.modem_controls, std::vector<uint8_t>{0x0B});
  EXPECT_EQ(line.breaks, (std::vector<bool>{true, false}));
}

TEST_F(UartModel, LoopbackFeedsTheReceiverAndTheModemInputs) {
  OutPort(MCR, 0x10 | 0x03);
  OutPort(THR, 'L');
  EXPECT_TRUE(line.sent.empty());
  // In loopback the byte reaches the chip's own receiver during the write, without a pump, and the
  // line sees nothing of it.
  EXPECT_EQ(InPort(RBR), 'L');
  // The modem inputs now come from the chip's own outputs: RTS appears as CTS (10h) and DTR as DSR
  // (20h), which makes 30h whatever the line supplies.
  EXPECT_EQ(InPort(MSR) & 0xF0, 0x30);
}
}  // namespace

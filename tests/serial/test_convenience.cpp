// The timer and the one-line port helpers.
#include <gtest/gtest.h>

#include "host/idle.h"
#include "pc/tick_clock.h"
#include "serial/serial_fixture.h"

using namespace upleech;

namespace {

class Convenience : public SerialTest {
 protected:
  void SetUp() override {
    SerialTest::SetUp();
    UseTestClock(1000);
  }
};

// A day has 1573040 ticks, after which the clock starts again at 0. The expiry is kept unwrapped
// at 1573100, so a reading below the start tick counts as the next day: 60 stands for 1573100, not
// yet past the expiry, and 61 for 1573101, which is.
TEST_F(Convenience, TimerExpiryAcrossMidnight) {
  SetTestTicks(1573000);
  EventTimer timer{};
  StartTimer(timer, 100);
  EXPECT_EQ(timer.StartTick, 1573000);
  EXPECT_EQ(timer.ExpiryTick, 1573100);
  struct Case {
    uint32_t now;
    bool expired;
  };
  const Case cases[] = {{1573000, false}, {1573039, false}, {0, false},  {40, false},
                        {60, false},      {61, true},       {1000, true}};
  for (const Case& c : cases) {
    SetTestTicks(c.now);
    EXPECT_EQ(TimerExpired(timer), c.expired) << c.now;
  }
}

TEST_F(Convenience, TimerExpiryWithinOneDay) {
  EventTimer timer{};
  StartTimer(timer, 10);
  struct Case {
    uint32_t now;
    bool expired;
  };
  // The timer has expired only once the clock is past the expiry tick: at 1010 it still runs, at
  // 1011 it is over.
  const Case cases[] = {{1000, false}, {1010, false}, {1011, true}};
  for (const Case& c : cases) {
    SetTestTicks(c.now);
    EXPECT_EQ(TimerExpired(timer), c.expired) << c.now;
  }
}

TEST_F(Convenience, AZeroTickTimerExpiresAtTheNextTick) {
  EventTimer timer{};
  StartTimer(timer, 0);
  EXPECT_FALSE(TimerExpired(timer));
  AdvanceTestTicks(1);
  EXPECT_TRUE(TimerExpired(timer));
}

// A longer wait is cut to one day's ticks, and exactly one day passes unchanged. With the clock
// wrapping daily, a longer one could not be told from a shorter.
TEST_F(Convenience, StartTimerCutsAtOneDay) {
  EventTimer timer{};
  StartTimer(timer, 2000000);
  EXPECT_EQ(timer.ExpiryTick - timer.StartTick, 1573040);
  StartTimer(timer, 1573040);
  EXPECT_EQ(timer.ExpiryTick - timer.StartTick, 1573040);
}

TEST_F(Convenience, DrainOutputOnAnEmptyRingReturnsAtOnce) {
  PortRecord* port = Open();
  // A leftover value, so that the 0 below proves DrainOutput sets the status even when there is
  // nothing to wait for.
  PortStatus = 77;
  DrainOutput(port, 100);
  EXPECT_EQ(PortStatus, 0);
}

TEST_F(Convenience, DrainOutputWaitsUntilTheLineHasTakenEverything) {
  PortRecord* port = Open();
  line.ready = false;
  // Two bytes go to the shift register and THR, so 18 are left in the ring for DrainOutput to wait
  // on.
  for (int i = 0; i < 20; ++i) PutChar(port, 'd');
  int waits = 0;
  AddIdlePoller([&] {
    if (++waits == 3) line.ready = true;  // the line frees up while the door waits
  });
  DrainOutput(port, 100);
  EXPECT_EQ(PortStatus, 0);
  EXPECT_EQ(port->OutCount, 0);
  EXPECT_EQ(line.sent.size(), 20u);
}

uint16_t HandlerCode = 0;
// Records the code and leaves it as it is, though it comes by reference, so PortStatus and
// HandlerCode can be compared with the same number.
void KeepCode(void*, uint16_t& code) { HandlerCode = code; }

TEST_F(Convenience, DrainOutputTimesOutWith12923AndKeepsTheBytes) {
  PortRecord* port = Open();
  port->ErrorHandler = KeepCode;
  HandlerCode = 0;
  line.ready = false;
  for (int i = 0; i < 5; ++i) PutChar(port, 't');
  AddIdlePoller([] { AdvanceTestTicks(1); });  // a tick passes in every wait
  DrainOutput(port, 10);
  EXPECT_EQ(PortStatus, 12923);
  EXPECT_EQ(HandlerCode, 12923);
  EXPECT_EQ(port->OutCount, 3) << "still queued behind the bytes in THR and the shift register";
  EXPECT_GE(BiosTicks(), 1011u);
}

// An abort check that says yes at once; the clock is not advanced by the test, so the status tells
// an abort (12926) from a timeout (12923).
bool AlwaysAbort(PortRecord*) { return true; }

TEST_F(Convenience, DrainOutputStopsWith12926WhenAskedTo) {
  PortRecord* port = Open();
  port->AbortCheck = AlwaysAbort;
  line.ready = false;
  for (char ch : std::string("abc")) PutChar(port, static_cast<uint8_t>(ch));
  DrainOutput(port, 100);
  EXPECT_EQ(PortStatus, 12926);
}

// This helper sets the plain codes 2926 and 2923, where DrainOutput ends with the same numbers
// plus 10000. While neither condition holds, the status stays as it was.
TEST_F(Convenience, TimeoutOrAbort) {
  PortRecord* port = Open();
  EventTimer timer{};
  StartTimer(timer, 5);
  PortStatus = 0;
  EXPECT_FALSE(TimeoutOrAbort(port, timer));
  EXPECT_EQ(PortStatus, 0);
  port->AbortCheck = AlwaysAbort;
  EXPECT_TRUE(TimeoutOrAbort(port, timer));
  EXPECT_EQ(PortStatus, 2926);
  // The clock is now at 1006, past the expiry at 1005. The abort check still says yes, yet the
  // status is 2923: an expired timer takes precedence.
  AdvanceTestTicks(6);
  EXPECT_TRUE(TimeoutOrAbort(port, timer));
  EXPECT_EQ(PortStatus, 2923);
}

TEST_F(Convenience, ClearPortOptionsNeverClears0x1000) {
  PortRecord* port = Open();
  struct Case {
    uint16_t options, mask, expected;
  };
  // Bits in the mask are cleared, except 0x1000, which survives even when named: 0x0077 without
  // 0x0030 leaves 0x0047, while 0x1077 with mask 0x1000 stays whole.
  const Case cases[] = {
      {0x0077, 0xFFFF, 0x0000}, {0x1077, 0xFFFF, 0x1000}, {0x0077, 0x0030, 0x0047},
      {0x1077, 0x1000, 0x1077}, {0x0077, 0x0000, 0x0077},
  };
  for (const Case& c : cases) {
    port->Options = c.options;
    ClearPortOptions(port, c.mask);
    EXPECT_EQ(port->Options, c.expected) << std::hex << c.options << " " << c.mask;
  }
}

TEST_F(Convenience, SetDtrAndSetRtsChangeOneLine) {
  PortRecord* port = Open();
  SetModemLines(port, false, false);
  SetDtr(port, true);
  // DTR is bit 0x01 and RTS bit 0x02. The 0x08 present throughout is OUT2, which on a PC lets the
  // UART's interrupt through, so changing one line must not drop it.
  EXPECT_EQ(Uart().mcr, 0x09);
  SetRts(port, true);
  EXPECT_EQ(Uart().mcr, 0x0B);
  SetDtr(port, false);
  EXPECT_EQ(Uart().mcr, 0x0A);
  SetRts(port, false);
  EXPECT_EQ(Uart().mcr, 0x08);
}

TEST_F(Convenience, ReadModemStatusConsumesTheBitsOutsideTheMask) {
  PortRecord* port = Open();
  line.modem = 0x30;  // DCD drops
  Service();
  // The result is the whole status, not cut to the mask: 0x30 for the levels plus 0x08 for the DCD
  // change. The mask names the bits that stay in the port's copy, so 0xF0 keeps the levels and
  // clears the change bits.
  EXPECT_EQ(ReadModemStatus(port, 0xF0), 0x38);
  EXPECT_EQ(ReadModemStatus(port, 0xFF), 0x30) << "the change bit was consumed";
  EXPECT_FALSE(CarrierDetect(port));
  line.modem = 0xB0;
  Service();
  EXPECT_TRUE(CarrierDetect(port));
}

TEST_F(Convenience, OutBufferFreeFollowsTheRing) {
  PortRecord* port = Open(50, 50);
  EXPECT_EQ(OutBufferFree(port), 50);
  line.ready = false;
  for (int i = 0; i < 5; ++i) PutChar(port, 'o');  // two leave for the shift register and THR
  EXPECT_EQ(OutBufferFree(port), 47);
}
}  // namespace

namespace {

// The port's interrupts reach the routine only through the vector its IRQ
// raises: with another vector set, the output ring never moves.
TEST_F(Convenience, TransmitInterruptsMissingOnlyWhereTheVectorIsNotTheIrqs) {
  // IRQ 4 raises vector 0Ch and IRQ 3 vector 0Bh. The third case also leaves bytes in the ring,
  // but there the line is what holds them up, and that must not be taken for a wrong vector.
  const struct {
    const char* label;
    uint8_t vector;
    bool line_ready;
    bool missing;
  } cases[] = {
      {"the IRQ's own vector", 0x0C, true, false},
      {"IRQ 3's vector", 0x0B, true, true},
      {"own vector, the line not taking bytes", 0x0C, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Set before the port is opened, so that this case's vector is the one in use.
    SetComResources(0, kCom1, 4, c.vector);
    PortRecord* port = Open();
    line.ready = c.line_ready;
    for (int i = 0; i < 40; ++i) PutChar(port, 'm');
    Service(3);
    EXPECT_EQ(TransmitInterruptsMissing(port), c.missing);
    if (c.missing) {
      EXPECT_EQ(port->OutCount, 39) << "one byte went straight to THR, the rest wait";
    }
    line.ready = true;
    ClosePort(port);
    // Clears the record in place. The UART's callbacks hold the address of this member, so it must
    // be reassigned, not replaced by another object.
    line = ScriptedLine{};
  }
}

}  // namespace

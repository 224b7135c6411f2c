// The machine's time: devices run and only drive lines; the processor
// takes the interrupts at its boundaries; Delay lets the machine run.
#include <gtest/gtest.h>

#include "host/idle.h"
#include "pc/console.h"
#include "pc/interrupts.h"
#include "pc/io_bus.h"
#include "pc/machine.h"
#include "pc/pic8259.h"
#include "pc/tick_clock.h"
#include "support/fresh_program.h"

using namespace upleech;

namespace {

// A device that raises IRQ 4 at every round it is told to, and says it
// has more input for as many rounds as the test sets.
struct FakeDevice {
  int rounds = 0;
  int raise_at_round = -1;  // -1: never
  int more_rounds = 0;
};
FakeDevice Device;
int HandlerCalls = 0;

bool FakeRound() {
  ++Device.rounds;
  if (Device.rounds == Device.raise_at_round) SetIrqLevel(4, true);
  // The count is compared before it is lowered: with 3, rounds one to three ask for another and
  // the fourth does not, so a run takes four rounds. Below zero it simply keeps answering false.
  return Device.more_rounds-- > 0;
}

void CountingHandler() {
  ++HandlerCalls;
  // The line is lowered so that the device's next raise is a new edge; a line left high would
  // latch nothing.
  SetIrqLevel(4, false);
  OutPort(0x20, 0x20);
}

// The tests measure two things: how many rounds the one fake device ran, and how often the IRQ 4
// handler was called. The exact counts need a single registered device, so the program is reset
// before FakeRound is added.
class Machine : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshProgram();
    Device = FakeDevice{};
    HandlerCalls = 0;
    SetInterruptVector(0x0C, CountingHandler);
    OutPort(0x21, 0xA8);  // IRQ 4 unmasked
    AddMachineDevice(FakeRound);
  }
  void TearDown() override { FreshProgram(); }
};

TEST_F(Machine, ARunDeliversWhatTheDevicesRaisedWhileTheFlagIsSet) {
  Device.raise_at_round = 1;
  bool was = DisableInterrupts();
  RunMachine();
  EXPECT_EQ(HandlerCalls, 0) << "the flag is clear: the device only drove its line";
  // The request waited in the controller, so it is delivered here without another device round.
  RestoreInterrupts(was);
  EXPECT_EQ(HandlerCalls, 1);
  // The first run took one round, so round 2 is the first round of the next run.
  Device.raise_at_round = 2;
  RunMachine();
  EXPECT_EQ(HandlerCalls, 2);
}

TEST_F(Machine, RoundsRepeatWhileADeviceTakesInputUpToTheLimit) {
  Device.more_rounds = 3;
  RunMachine();
  EXPECT_EQ(Device.rounds, 4);
  Device = FakeDevice{};
  Device.more_rounds = 1000;
  RunMachine();
  EXPECT_EQ(Device.rounds, kMachineRoundsPerRun);
}

TEST_F(Machine, EveryHostWaitRunsTheMachine) {
  WaitForActivity(0);
  EXPECT_EQ(Device.rounds, 1);
}

TEST_F(Machine, DelayUnderTheTestClockMovesTheClockAndRunsTheMachineEachMillisecond) {
  UseTestClock(1000);
  uint64_t micros_before = MachineMicros();
  Delay(1000);
  EXPECT_EQ(BiosTicks(), 1018u) << "1 s is 18.2 ticks";
  EXPECT_EQ(MachineMicros() - micros_before, 1000000u);
  EXPECT_EQ(Device.rounds, 1000);
  // Each of these delays is shorter than a tick of about 55 ms, yet together they add exactly
  // 20000 microseconds, so fractions of a tick are kept.
  Delay(10);
  Delay(10);
  EXPECT_EQ(MachineMicros() - micros_before, 1020000u);
}

TEST_F(Machine, DelayOnTheRealClockRunsTheMachineWhileItWaits) {
  Device.raise_at_round = 1;
  Delay(20);
  // On the real clock the number of rounds depends on the host, so only a lower limit is checked.
  // The line is raised in round 1 alone, which makes the handler count exact.
  EXPECT_GE(Device.rounds, 1);
  EXPECT_EQ(HandlerCalls, 1) << "the interrupt service runs during a delay";
}

TEST_F(Machine, CatchingUpRunsTheDevicesButNotFromInsideAHostWait) {
  CatchUpMachine();
  EXPECT_EQ(Device.rounds, 1);
  // Starting at -1 makes the test fail as well if the poller is never called.
  int from_inside = -1;
  AddIdlePoller([&] {
    int before = Device.rounds;
    CatchUpMachine();
    from_inside = Device.rounds - before;
  });
  WaitForActivity(0);
  EXPECT_EQ(from_inside, 0);
}

TEST_F(Machine, SettingTheTestClockBackMovesTheMachineTimeWithIt) {
  UseTestClock(500);
  AdvanceTestMs(30);
  uint64_t at_500 = MachineMicros();
  // The 30 ms before this do not fill a tick, and moving to tick 600 must still put the machine
  // time beyond them.
  SetTestTicks(600);
  EXPECT_GT(MachineMicros(), at_500);
  AdvanceTestTicks(1);
  EXPECT_EQ(BiosTicks(), 601u);
}

}  // namespace

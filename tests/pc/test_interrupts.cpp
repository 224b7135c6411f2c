// The vector table, the interrupt flag and the points where interrupts
// are delivered.
#include <gtest/gtest.h>

#include <vector>

#include "pc/interrupts.h"
#include "pc/io_bus.h"
#include "pc/pic8259.h"
#include "support/fresh_program.h"

using namespace upleech;

namespace {

// The tests raise IRQ 4 by hand and count handler calls to fix when the processor takes an
// interrupt: after an IN or OUT, on an explicit delivery call, or when the flag is set again, but
// not while it is clear. The handler writes to one shared log, which SetUp renews. Delivery also
// needs the vector, an open mask bit and no earlier IRQ 4 still in service, so SetUp and the
// handler's EOI matter to the counts.
struct HandlerLog {
  int calls = 0;
  std::vector<bool> flag_inside;
  bool send_eoi = true;
};
// Global because a handler is a plain function without arguments and has no other way to reach the
// test.
HandlerLog Log;

void LoggingHandler() {
  ++Log.calls;
  Log.flag_inside.push_back(InterruptsEnabled());
  // Without this EOI, IRQ 4 stays in service and blocks its own next request. The flag is clear
  // inside the handler, so this OUT delivers nothing.
  if (Log.send_eoi) OutPort(0x20, 0x20);
}

class Interrupts : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshProgram();
    Log = HandlerLog{};
    // IRQ 4 arrives at vector 0Ch, the master's base 08h plus 4.
    SetInterruptVector(0x0C, LoggingHandler);
    OutPort(0x21, 0xA8);  // IRQ 4 unmasked
  }
  void TearDown() override { FreshProgram(); }
};

TEST_F(Interrupts, VectorsStartWithTheBiosHandlersAndCanBeSet) {
  // SetUp has replaced vector 0Ch, so the table is reset before its starting contents are checked.
  // Vector 72h is 70h plus 2, the secondary's third input, hence IRQ 10.
  ResetInterrupts();
  EXPECT_EQ(GetInterruptVector(0x0C), BiosDefaultIrqHandler(4));
  EXPECT_EQ(GetInterruptVector(0x72), BiosDefaultIrqHandler(10));
  EXPECT_NE(BiosDefaultIrqHandler(3), BiosDefaultIrqHandler(4));
  EXPECT_EQ(GetInterruptVector(0x21), nullptr);
  SetInterruptVector(0x0B, LoggingHandler);
  EXPECT_EQ(GetInterruptVector(0x0B), LoggingHandler);
}

TEST_F(Interrupts, DisableReturnsThePreviousFlag) {
  EXPECT_TRUE(InterruptsEnabled());
  EXPECT_TRUE(DisableInterrupts());
  EXPECT_FALSE(DisableInterrupts());
  RestoreInterrupts(false);
  EXPECT_FALSE(InterruptsEnabled());
  RestoreInterrupts(true);
  EXPECT_TRUE(InterruptsEnabled());
}

TEST_F(Interrupts, NothingIsDeliveredWhileTheFlagIsClear) {
  bool was = DisableInterrupts();
  SetIrqLevel(4, true);
  OutPort(0x3FF, 0);
  DeliverPendingInterrupts();
  EXPECT_EQ(Log.calls, 0);
  // The saved flag was set, so restoring it is itself a delivery point and the waiting request is
  // taken here.
  RestoreInterrupts(was);
  EXPECT_EQ(Log.calls, 1);
  EXPECT_EQ(Log.flag_inside, std::vector<bool>{false}) << "handlers run with the flag clear";
  EXPECT_TRUE(InterruptsEnabled()) << "and IRET sets it again";
}

TEST_F(Interrupts, NestedDisableSectionsDeliverOnlyWhenTheOuterOneEnds) {
  bool outer = DisableInterrupts();
  SetIrqLevel(4, true);
  { InterruptsDisabled inner; }
  // The inner guard found the flag clear and put it back clear, so the end of its scope delivered
  // nothing.
  EXPECT_EQ(Log.calls, 0);
  RestoreInterrupts(outer);
  EXPECT_EQ(Log.calls, 1);
}

TEST_F(Interrupts, DeliveredAfterAnOutWhileTheFlagIsSet) {
  DisableInterrupts();
  SetIrqLevel(4, true);
  Log.calls = 0;
  EnableInterrupts();
  EXPECT_EQ(Log.calls, 1);
  // The line has to fall first: a line that stays high makes no new edge and so no second request.
  SetIrqLevel(4, false);
  SetIrqLevel(4, true);  // a new edge while the flag is set: waits for the next point
  EXPECT_EQ(Log.calls, 1);
  OutPort(0x3FF, 0);
  EXPECT_EQ(Log.calls, 2);
}

TEST_F(Interrupts, DeliveredAfterAnInWhileTheFlagIsSet) {
  SetIrqLevel(4, true);
  EXPECT_EQ(Log.calls, 0) << "a device raising its line delivers nothing by itself";
  InPort(0x3FF);
  EXPECT_EQ(Log.calls, 1);
}

// A handler that acknowledges and yet leaves a new request behind each
// time (a device that keeps asking): one boundary takes a bounded number.
void RequestingAgainHandler() {
  ++Log.calls;
  SetIrqLevel(4, false);
  SetIrqLevel(4, true);
  Log.send_eoi = false;
  OutPort(0x20, 0x20);  // delivers nothing: the flag is clear in here
}

TEST_F(Interrupts, ARequestThatNeverEndsIsTakenABoundedNumberOfTimesPerBoundary) {
  SetInterruptVector(0x0C, RequestingAgainHandler);
  DisableInterrupts();
  SetIrqLevel(4, true);
  EnableInterrupts();
  // Without the limit, EnableInterrupts would never return. The request left over stays latched,
  // and the next boundary takes another full batch.
  EXPECT_EQ(Log.calls, kDeliveriesPerBoundary);
  DeliverPendingInterrupts();
  EXPECT_EQ(Log.calls, 2 * kDeliveriesPerBoundary);
}

TEST_F(Interrupts, WithoutEoiTheSameIrqIsNotDeliveredAgain) {
  Log.send_eoi = false;
  SetIrqLevel(4, true);
  DeliverPendingInterrupts();
  SetIrqLevel(4, false);
  SetIrqLevel(4, true);
  DeliverPendingInterrupts();
  // The second edge is latched, but the first interrupt is still in service.
  EXPECT_EQ(Log.calls, 1);
  OutPort(0x20, 0x20);  // the EOI lets the latched request in (after this OUT)
  EXPECT_EQ(Log.calls, 2);
}

TEST_F(Interrupts, TheBiosDefaultHandlerAcknowledgesTheController) {
  SetInterruptVector(0x0C, BiosDefaultIrqHandler(4));
  SetIrqLevel(4, true);
  DeliverPendingInterrupts();
  EXPECT_EQ(InspectPic(false).isr, 0x00);
  EXPECT_EQ(DeliveredInterruptCount(), 1u);
}
}  // namespace

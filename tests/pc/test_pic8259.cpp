// The two 8259A controllers: masks, priorities, EOI and the cascade.
#include <gtest/gtest.h>

#include "pc/interrupts.h"
#include "pc/io_bus.h"
#include "pc/pic8259.h"
#include "support/fresh_program.h"

using namespace upleech;

namespace {

// The tests play the processor. The interrupt flag stays clear, so port accesses deliver nothing,
// and AcknowledgeInterrupt is called by hand to get the next vector, or -1 if none may be taken.
// Requests come from SetIrqLevel, masks and EOIs go through the ports, and InspectPic shows the
// registers, with false for the master and true for the secondary. Controller state is shared by
// the process, so it is reset before and after each test.
class Pic : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshProgram();
    DisableInterrupts();  // acknowledge by hand
  }
  void TearDown() override { FreshProgram(); }
};

TEST_F(Pic, StartsAsTheBiosLeavesIt) {
  // B8h leaves IRQ 0, 1, 2 and 6 open and masks the rest of the master; FFh masks the whole
  // secondary.
  EXPECT_EQ(InPort(0x21), 0xB8);
  EXPECT_EQ(InPort(0xA1), 0xFF);
  EXPECT_EQ(IrqVector(0), 0x08);
  EXPECT_EQ(IrqVector(4), 0x0C);
  EXPECT_EQ(IrqVector(8), 0x70);
  // The secondary counts its own levels from 0: 70h plus (15 - 8) gives 77h.
  EXPECT_EQ(IrqVector(15), 0x77);
}

TEST_F(Pic, MaskRegistersReadBackWhatWasWritten) {
  for (int value : {0x00, 0xEF, 0xFF, 0x5A}) {
    OutPort(0x21, static_cast<uint8_t>(value));
    // The complement goes to the other controller, so a write that landed in the wrong mask
    // register would show.
    OutPort(0xA1, static_cast<uint8_t>(~value));
    EXPECT_EQ(InPort(0x21), value);
    EXPECT_EQ(InPort(0xA1), static_cast<uint8_t>(~value));
  }
}

// A request on one IRQ with the masks given: the vector acknowledged.
struct RequestCase {
  uint8_t irq;
  uint8_t master_mask, secondary_mask;
  int expected_vector;  // -1: nothing delivered
};

TEST_F(Pic, MaskedRequestsWaitAndUnmaskedOnesGiveTheirVector) {
  const RequestCase cases[] = {
      {4, 0xB8, 0xFF, -1},   {4, 0xA8, 0xFF, 0x0C},  {3, 0xB0, 0xFF, 0x0B},
      {7, 0x7F, 0xFF, 0x0F}, {10, 0xB8, 0xFB, 0x72}, {10, 0xBC, 0xFB, -1},
      {10, 0xB8, 0xFF, -1},  {15, 0x00, 0x7F, 0x77}, {2, 0xB8, 0xFD, 0x71},
  };
  // IRQ 10 needs two open bits: with BCh the master's cascade bit 2 is masked, so nothing comes
  // although the secondary would let it through. A request on IRQ 2 arrives as the secondary's
  // level 1, hence vector 71h.
  for (const RequestCase& c : cases) {
    // No EOI is sent in this loop, so the reset is what clears the level left in service by the
    // previous row.
    ResetPic();
    OutPort(0x21, c.master_mask);
    OutPort(0xA1, c.secondary_mask);
    SetIrqLevel(c.irq, true);
    EXPECT_EQ(AcknowledgeInterrupt(), c.expected_vector) << int(c.irq);
    // Two rows in succession may use the same IRQ, and each needs a line that starts low to make
    // an edge.
    SetIrqLevel(c.irq, false);
  }
}

TEST_F(Pic, LowerIrqHasPriorityAndInServiceBlocksUntilEoi) {
  OutPort(0x21, 0x00);
  SetIrqLevel(4, true);
  SetIrqLevel(3, true);
  // IRQ 4 was raised first, but the lower number wins, not the earlier request.
  EXPECT_EQ(AcknowledgeInterrupt(), 0x0B);
  EXPECT_EQ(InspectPic(false).isr, 0x08);
  EXPECT_EQ(AcknowledgeInterrupt(), -1) << "IRQ 4 waits behind IRQ 3 in service";
  OutPort(0x20, 0x20);
  EXPECT_EQ(AcknowledgeInterrupt(), 0x0C);
  SetIrqLevel(4, false);
  SetIrqLevel(4, true);
  EXPECT_EQ(AcknowledgeInterrupt(), -1) << "no nesting with itself before EOI";
  OutPort(0x20, 0x20);
  EXPECT_EQ(AcknowledgeInterrupt(), 0x0C);
}

TEST_F(Pic, HigherPriorityMayNestOverALowerOneInService) {
  OutPort(0x21, 0x00);
  SetIrqLevel(4, true);
  EXPECT_EQ(AcknowledgeInterrupt(), 0x0C);
  SetIrqLevel(3, true);
  EXPECT_EQ(AcknowledgeInterrupt(), 0x0B);
  OutPort(0x20, 0x20);  // non-specific: the highest in service (IRQ 3)
  EXPECT_EQ(InspectPic(false).isr, 0x10);
  // 64h is the specific EOI command 60h plus level 4.
  OutPort(0x20, 0x64);  // specific EOI for level 4
  EXPECT_EQ(InspectPic(false).isr, 0x00);
}

TEST_F(Pic, RequestsAreLatchedOnTheRisingEdgeAndWithdrawnWhenTheLineFalls) {
  OutPort(0x21, 0x00);
  SetIrqLevel(4, true);
  // The line is already high, so this is no second edge; the request bit stays a single 10h.
  SetIrqLevel(4, true);
  EXPECT_EQ(InspectPic(false).irr, 0x10);
  SetIrqLevel(4, false);
  EXPECT_EQ(InspectPic(false).irr, 0x00);
  EXPECT_EQ(AcknowledgeInterrupt(), -1);
}

TEST_F(Pic, CascadeMarksBothControllersInService) {
  OutPort(0x21, 0xB8);
  OutPort(0xA1, 0xFB);
  SetIrqLevel(10, true);
  EXPECT_EQ(AcknowledgeInterrupt(), 0x72);
  // Both registers show 04h for different reasons: in the master bit 2 is the cascade input, in
  // the secondary it is IRQ 10, its level 2.
  EXPECT_EQ(InspectPic(false).isr, 0x04);
  EXPECT_EQ(InspectPic(true).isr, 0x04);
  // Each controller needs its own EOI. Without the master's, the cascade would stay in service and
  // hold back further requests of lower priority.
  OutPort(0xA0, 0x20);
  OutPort(0x20, 0x20);
  EXPECT_EQ(InspectPic(false).isr, 0x00);
  EXPECT_EQ(InspectPic(true).isr, 0x00);
}

TEST_F(Pic, Ocw3SelectsWhatTheCommandPortReads) {
  OutPort(0x21, 0x00);
  SetIrqLevel(5, true);
  SetIrqLevel(6, true);
  EXPECT_EQ(InPort(0x20), 0x60) << "IRR by default";
  // The acknowledge moves IRQ 5 from the request register to the in-service register, which splits
  // the earlier 60h into 20h in service and 40h still requested.
  AcknowledgeInterrupt();
  OutPort(0x20, 0x0B);
  EXPECT_EQ(InPort(0x20), 0x20) << "ISR";
  OutPort(0x20, 0x0A);
  EXPECT_EQ(InPort(0x20), 0x40) << "IRR again";
}

TEST_F(Pic, InitialisationSetsTheVectorBase) {
  // After ICW1 the next three writes to port 21h are taken as ICW2 to ICW4 in this order. Only
  // then does that port mean the mask again, as the later write of F7h needs.
  OutPort(0x20, 0x11);  // ICW1: cascade, ICW4 follows
  OutPort(0x21, 0x50);  // ICW2
  OutPort(0x21, 0x04);  // ICW3
  OutPort(0x21, 0x01);  // ICW4
  EXPECT_EQ(InPort(0x21), 0x00) << "ICW1 clears the mask";
  // The new base 50h plus level 3.
  EXPECT_EQ(IrqVector(3), 0x53);
  OutPort(0x21, 0xF7);
  SetIrqLevel(3, true);
  EXPECT_EQ(AcknowledgeInterrupt(), 0x53);
}
}  // namespace

/*
 * Drives the emulated video interrupt through its registers and checks what comes back. Call loads
 * the registers, runs the interrupt and returns them as it left them; the answers depend on the
 * adapter in VideoBios and the mode in Video, and the cursor calls also change Video. A call that
 * is not answered leaves its registers as loaded, so the tests load values that no answer would
 * give.
 */
#include <gtest/gtest.h>

#include "pc/video_bios.h"
#include "pc/video_memory.h"
#include "support/fresh_program.h"

using namespace upleech;

namespace {

class VideoBiosTest : public ::testing::Test {
 protected:
  void SetUp() override { FreshProgram(); }
};

VideoRegisters Call(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
  VideoRegisters regs;
  regs.ax = ax;
  regs.bx = bx;
  regs.cx = cx;
  regs.dx = dx;
  VideoBiosInterrupt(regs);
  return regs;
}

TEST_F(VideoBiosTest, ZeroedStateIsAVga) {
  VideoBios = VideoBiosState{};
  EXPECT_EQ(VideoBios.adapter, EmulatedAdapter::kVga);
  EXPECT_EQ(Call(0x1C00, 0, 0xFFFF).al(), 0x1C);
}

TEST_F(VideoBiosTest, ReportsTheVideoModeWithEightyColumnsOnPageZero) {
  // BH goes in as 12h, so the 0 read back is an answer and not a leftover.
  VideoRegisters regs = Call(0x0F00, 0x1234);
  EXPECT_EQ(regs.al(), 3);
  EXPECT_EQ(regs.ah(), 80);
  EXPECT_EQ(regs.bh(), 0);
  Video.mode = 7;
  EXPECT_EQ(Call(0x0F00).al(), 7);
}

// What each adapter answers to the three identification calls, in modes 3 and 7.
struct IdentifyCase {
  EmulatedAdapter adapter;
  uint8_t mode;
  bool state_call;       // 1Ch answers with AL = 1Ch
  bool addressing_call;  // 12h/BL=32h answers with AL = 12h
  bool ega_call;         // 12h/BL=10h changes CX
  uint8_t ega_bh;        // BH it gives when it answers
};

// VGA answers all three calls, MCGA only the addressing call, EGA only its own; CGA and MDA answer
// none. An ega_bh of FFh means the loaded BH was left alone, while an answer gives 1 in mode 7 and
// 0 in mode 3.
const IdentifyCase kIdentifyCases[] = {
    {EmulatedAdapter::kVga, 3, true, true, true, 0},
    {EmulatedAdapter::kVga, 7, true, true, true, 1},
    {EmulatedAdapter::kMcga, 3, false, true, false, 0xFF},
    {EmulatedAdapter::kEga, 3, false, false, true, 0},
    {EmulatedAdapter::kEga, 7, false, false, true, 1},
    {EmulatedAdapter::kCga, 3, false, false, false, 0xFF},
    {EmulatedAdapter::kMda, 7, false, false, false, 0xFF},
};

TEST_F(VideoBiosTest, IdentificationCallsAnswerAsTheFittedAdapter) {
  for (const IdentifyCase& c : kIdentifyCases) {
    FreshProgram();
    FitVideoAdapter(c.adapter);
    Video.mode = c.mode;
    SCOPED_TRACE(static_cast<int>(c.adapter) * 100 + c.mode);
    EXPECT_EQ(Call(0x1C00, 0, 0xFFFF).al() == 0x1C, c.state_call);
    EXPECT_EQ(Call(0x1200, 0x0032).al() == 0x12, c.addressing_call);
    // BL = 10h selects the call; FFh in BH and FFFFh in CX make any answer visible.
    VideoRegisters ega = Call(0x1200, 0xFF10, 0xFFFF);
    EXPECT_EQ(ega.cx != 0xFFFF, c.ega_call);
    EXPECT_EQ(ega.bh(), c.ega_bh);
  }
}

TEST_F(VideoBiosTest, StateBufferSizeOnlyForFunctionZero) {
  VideoRegisters regs = Call(0x1C01, 0, 0xFFFF);
  // AL keeps the subfunction number 01h it was loaded with; an answer would have put 1Ch there.
  EXPECT_EQ(regs.al(), 0x01);
}

TEST_F(VideoBiosTest, UnknownFunctionLeavesRegistersAlone) {
  VideoRegisters regs = Call(0x4711, 0x2222, 0x3333, 0x4444);
  EXPECT_EQ(regs.ax, 0x4711);
  EXPECT_EQ(regs.bx, 0x2222);
  EXPECT_EQ(regs.cx, 0x3333);
  EXPECT_EQ(regs.dx, 0x4444);
}

TEST_F(VideoBiosTest, CursorCallsReachTheVideoState) {
  // DH holds the row and DL the column, both from 0, so 0A05h is row 10, column 5. The read at the
  // end returns the same packing.
  Call(0x0200, 0, 0, 0x0A05);
  EXPECT_EQ(Video.cursor_row, 10);
  EXPECT_EQ(Video.cursor_column, 5);
  Call(0x0100, 0, 0x2000);
  EXPECT_TRUE(CursorHidden());
  VideoRegisters regs = Call(0x0300);
  EXPECT_EQ(regs.dx, 0x0A05);
  EXPECT_EQ(regs.cx, 0x2000);
}

TEST_F(VideoBiosTest, StatusRegisterCyclesThroughBothRetraces) {
  // Every read moves the cycle on one step, and it repeats after four: 00h, 01h, 00h, 09h. Bit 0
  // is set in both retraces, bit 3 only in the vertical one.
  const uint8_t expected[] = {0x00, 0x01, 0x00, 0x09, 0x00, 0x01};
  for (uint8_t status : expected) EXPECT_EQ(ReadDisplayStatus(), status);
  EXPECT_EQ(VideoBios.status_reads, 6u);
}

}  // namespace

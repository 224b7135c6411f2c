/*
 * Identifies the video adapter by making BIOS calls that only newer adapters answer and checking
 * the registers that come back. The calls run from newest to oldest and the first answer decides;
 * when none answers, the current video mode separates the two oldest types.
 */
#include "screen/adapter_detect.h"

#include "pc/video_bios.h"

namespace upleech {

namespace {

constexpr uint8_t kMonochromeMode = 7;

uint8_t CurrentVideoMode() {
  VideoRegisters regs;
  regs.set_ah(0x0F);
  VideoBiosInterrupt(regs);
  return regs.al();
}

bool VideoStateCallAnswers() {
  VideoRegisters regs;
  regs.ax = 0x1C00;
  regs.cx = 0xFFFF;
  VideoBiosInterrupt(regs);
  return regs.al() == 0x1C;
}

bool AddressingCallAnswers() {
  VideoRegisters regs;
  regs.ax = 0x1200;
  regs.set_bl(0x32);
  VideoBiosInterrupt(regs);
  return regs.al() == 0x12;
}

bool EgaActive(uint8_t mode) {
  VideoRegisters regs;
  regs.set_ah(0x12);
  // BH and CX are preset to values that are not valid answers: CX still at FFFFh means that
  // nothing replied, and BH must come back as 0 or 1 to count.
  regs.bx = 0xFF10;
  regs.cx = 0xFFFF;
  VideoBiosInterrupt(regs);
  if (regs.cx == 0xFFFF) return false;
  if (regs.bh() == 1) return mode == kMonochromeMode;
  if (regs.bh() == 0) return mode != kMonochromeMode;
  return false;
}

}  // namespace

AdapterType DetectAdapter() {
  uint8_t mode = CurrentVideoMode();
  if (VideoStateCallAnswers()) return AdapterType::kVga;
  if (AddressingCallAnswers()) return AdapterType::kMcga;
  if (EgaActive(mode)) return AdapterType::kEga;
  return mode == kMonochromeMode ? AdapterType::kMda : AdapterType::kCga;
}

}  // namespace upleech

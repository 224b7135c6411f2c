/*
 * Serves INT 10h by dispatching on AH over the caller's register block, and plays back a retrace
 * status one step a read. Cursor and mode calls go through to the state kept with video memory,
 * while the adapter queries first check which adapter VideoBios holds. A query that adapter does
 * not know returns with the registers untouched, which is how a program detects its absence.
 */
#include "pc/video_bios.h"

#include "common/module_reset.h"
#include "pc/video_memory.h"

namespace upleech {

VideoBiosState VideoBios;

namespace {

constexpr uint8_t kMonochromeMode = 7;
constexpr uint8_t kTextColumns = 80;
constexpr uint8_t kEgaMemory256k = 3;
constexpr uint16_t kSwitchesColourDisplay = 0x0009;
constexpr uint16_t kSwitchesMonochromeDisplay = 0x000B;
constexpr uint16_t kStateBufferBlocks = 0x000D;  // 64-byte blocks for every state

// One step a read: active display, horizontal retrace, active, vertical retrace.
constexpr uint8_t kStatusCycle[] = {
    0x00, kStatusDisplayDisabled, 0x00, kStatusDisplayDisabled | kStatusVerticalRetrace};

bool HasEgaBios() {
  return VideoBios.adapter == EmulatedAdapter::kEga || VideoBios.adapter == EmulatedAdapter::kVga;
}

bool HasAddressingControl() {
  return VideoBios.adapter == EmulatedAdapter::kMcga || VideoBios.adapter == EmulatedAdapter::kVga;
}

bool HasStateSave() { return VideoBios.adapter == EmulatedAdapter::kVga; }

void ReadCursor(VideoRegisters& regs) {
  regs.cx = static_cast<uint16_t>((Video.cursor_start_line << 8) | Video.cursor_end_line);
  regs.dx = static_cast<uint16_t>((Video.cursor_row << 8) | Video.cursor_column);
}

void ReadVideoMode(VideoRegisters& regs) {
  regs.set_al(BiosVideoMode());
  regs.set_ah(kTextColumns);
  regs.set_bh(0);
}

void EgaInformation(VideoRegisters& regs) {
  bool monochrome = BiosVideoMode() == kMonochromeMode;
  regs.set_bh(monochrome ? 1 : 0);
  regs.set_bl(kEgaMemory256k);
  regs.cx = monochrome ? kSwitchesMonochromeDisplay : kSwitchesColourDisplay;
}

// EgaInformation overwrites BL with 3, so the second test cannot match after the first has been
// served.
void AlternateSelect(VideoRegisters& regs) {
  if (regs.bl() == 0x10 && HasEgaBios()) EgaInformation(regs);
  if (regs.bl() == 0x32 && HasAddressingControl()) regs.set_al(0x12);
}

// Only a request with AL = 0 is answered; the 13 blocks come to 832 bytes.
void StateBufferSize(VideoRegisters& regs) {
  if (!HasStateSave() || regs.al() != 0) return;
  regs.set_al(0x1C);
  regs.bx = kStateBufferBlocks;
}

}  // namespace

void ResetVideoBios() { VideoBios = VideoBiosState{EmulatedAdapter::kVga, 0, 0}; }

// Leaves the status cycle and read count running; ResetVideoBios puts the VGA back.
void FitVideoAdapter(EmulatedAdapter adapter) { VideoBios.adapter = adapter; }

void VideoBiosInterrupt(VideoRegisters& regs) {
  switch (regs.ah()) {
    case 0x01: BiosSetCursorShape(regs.ch(), regs.cl()); break;
    case 0x02: BiosSetCursorPosition(regs.dh(), regs.dl()); break;
    case 0x03: ReadCursor(regs); break;
    case 0x0F: ReadVideoMode(regs); break;
    case 0x12: AlternateSelect(regs); break;
    case 0x1C: StateBufferSize(regs); break;
    default: break;
  }
}

namespace {
[[maybe_unused]] const bool kResetRegistered =
    RegisterModuleReset(ResetPhase::kState, "video bios", ResetVideoBios);
}  // namespace

uint8_t ReadDisplayStatus() {
  uint8_t status = kStatusCycle[VideoBios.status_step];
  // The table's entries are single bytes, so sizeof is its length: step 3 wraps to 0 and the index
  // stays in range.
  VideoBios.status_step = static_cast<uint8_t>((VideoBios.status_step + 1) % sizeof kStatusCycle);
  ++VideoBios.status_reads;
  return status;
}

}  // namespace upleech

/*
 * Models the two cascaded interrupt controllers: requests wait in irr, imr masks them, and isr
 * holds the levels being served. AcknowledgeLatchedRequest moves the winning level from irr to isr
 * and returns its vector. The level then blocks itself and lower priorities until an EOI written
 * to the command port clears it. The secondary's requests are not copied into the master's irr;
 * MasterRequests works them out when asked.
 */
#include "pc/pic8259.h"

#include "common/module_reset.h"

#include <bit>

namespace upleech {

namespace {

constexpr int kNoLevel = -1;

constexpr PicState BiosPicState() {
  PicState state{};
  // B8h leaves levels 0, 1, 2 and 6 open; the secondary starts with all its levels masked.
  state.master.imr = 0xB8;
  state.master.vector_base = 0x08;
  state.secondary.imr = 0xFF;
  state.secondary.vector_base = 0x70;
  return state;
}

// The level a controller would deliver next, given its effective requests;
// an in-service level blocks itself and every lower priority.
int ResolveLevel(const PicController& pic, uint8_t requests) {
  unsigned allowed = requests & ~pic.imr & 0xFFu;
  unsigned in_service = pic.isr;
  // The lowest set bit is the highest priority in service; subtracting one keeps just the bits
  // below it. With isr 10h the mask is 0Fh, so level 3 can interrupt level 4 but level 5 cannot.
  if (in_service)
    allowed &= (in_service & (~in_service + 1u)) - 1u;  // above the highest in service
  return allowed ? std::countr_zero(allowed) : kNoLevel;
}

bool SecondaryRequesting() { return ResolveLevel(Pics.secondary, Pics.secondary.irr) != kNoLevel; }

uint8_t MasterRequests() {
  if (Pics.secondary.irr == 0) return Pics.master.irr;  // nothing can come through the cascade
  return static_cast<uint8_t>(Pics.master.irr | (SecondaryRequesting() ? 1u << kCascadeLevel : 0u));
}

void EndOfInterrupt(PicController& pic, uint8_t command) {
  uint8_t kind = command >> 5;
  if (kind == 0b001 || kind == 0b101) {  // non-specific EOI (and its rotating form)
    // Clears the lowest set bit: isr 14h becomes 10h, ending level 2 while level 4 stays in
    // service. An isr of zero stays zero.
    pic.isr = static_cast<uint8_t>(pic.isr & (pic.isr - 1u));  // the highest priority in service ends
  } else if (kind == 0b011 || kind == 0b111) {  // specific EOI
    pic.isr = static_cast<uint8_t>(pic.isr & ~(1u << (command & 7)));
  }
}

void WriteCommand(PicController& pic, uint8_t value) {
  if (value & 0x10) {  // ICW1
    // Starting initialization also clears the mask, so it has to be written again once the
    // sequence is over.
    pic.irr = pic.isr = pic.imr = 0;
    pic.read_isr = false;
    pic.init_step = 2;
    pic.icw4_expected = value & 0x01;
    pic.single = value & 0x02;
  } else if ((value & 0x18) == 0x08) {  // OCW3
    // Without bit 1 the earlier choice stands. 0Bh makes later command port reads return isr, 0Ah
    // irr.
    if (value & 0x02) pic.read_isr = value & 0x01;
  } else {  // OCW2
    EndOfInterrupt(pic, value);
  }
}

void WriteData(PicController& pic, uint8_t value) {
  // Data port writes are taken by init_step until it is back at 0, and only then set the mask.
  // After ICW1 11h the steps are 2, 3, 4, so the fourth write is the mask; a single controller
  // skips step 3.
  switch (pic.init_step) {
    case 2:
      pic.vector_base = value & 0xF8;
      pic.init_step = pic.single ? (pic.icw4_expected ? 4 : 0) : 3;
      return;
    case 3:
      pic.init_step = pic.icw4_expected ? 4 : 0;
      return;
    case 4:
      pic.init_step = 0;
      return;
    default:
      pic.imr = value;
  }
}

PicController& ControllerAt(uint16_t port) { return (port & 0x80) ? Pics.secondary : Pics.master; }

}  // namespace

PicState Pics = BiosPicState();

bool InterruptRequestPending() {
  if ((Pics.master.irr | Pics.secondary.irr) == 0) return false;
  return ResolveLevel(Pics.master, MasterRequests()) != kNoLevel;
}

int AcknowledgeLatchedRequest() {
  int level = ResolveLevel(Pics.master, MasterRequests());
  if (level == kNoLevel) return -1;
  uint8_t bit = static_cast<uint8_t>(1u << level);
  Pics.master.isr |= bit;
  if (level != kCascadeLevel) {
    Pics.master.irr = static_cast<uint8_t>(Pics.master.irr & ~bit);
    return Pics.master.vector_base + level;
  }
  int secondary_level = ResolveLevel(Pics.secondary, Pics.secondary.irr);
  uint8_t secondary_bit = static_cast<uint8_t>(1u << secondary_level);
  // Both controllers now have a level in service, so the handler must send an EOI to each. Level 3
  // with base 70h gives vector 73h.
  Pics.secondary.isr |= secondary_bit;
  Pics.secondary.irr = static_cast<uint8_t>(Pics.secondary.irr & ~secondary_bit);
  return Pics.secondary.vector_base + secondary_level;
}

uint8_t IrqVector(uint8_t irq) {
  const PicController& pic = irq < 8 ? Pics.master : Pics.secondary;
  return static_cast<uint8_t>(pic.vector_base + (irq & 7));
}

PicSnapshot InspectPic(bool secondary) {
  const PicController& pic = secondary ? Pics.secondary : Pics.master;
  return PicSnapshot{pic.irr, pic.isr, pic.imr, pic.vector_base};
}

uint8_t PicReadPort(void*, uint16_t port) {
  PicController& pic = ControllerAt(port);
  if (port & 1) return pic.imr;
  return pic.read_isr ? pic.isr : pic.irr;
}

void PicWritePort(void*, uint16_t port, uint8_t value) {
  PicController& pic = ControllerAt(port);
  if (port & 1) {
    WriteData(pic, value);
  } else {
    WriteCommand(pic, value);
  }
}

void ResetPic() { Pics = BiosPicState(); }

namespace {
[[maybe_unused]] const bool kResetRegistered =
    RegisterModuleReset(ResetPhase::kMachine, "pic", ResetPic);
}  // namespace

}  // namespace upleech

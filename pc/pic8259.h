#pragma once
// The AT's two 8259A programmable interrupt controllers.
//
// The master answers at ports 20h (command) and 21h (mask), the secondary
// at A0h and A1h; the secondary's output is wired to the master's IRQ 2.
// They start as the BIOS leaves them: vectors 08h-0Fh for IRQ 0-7 and
// 70h-77h for IRQ 8-15, fully nested priorities (IRQ 0 highest, the
// secondary's IRQ 8-15 in IRQ 2's place), edge-triggered requests, master
// mask B8h (IRQ 3, 4, 5 and 7 masked) and secondary mask FFh.
//
// Supported commands: the mask registers (OCW1), non-specific EOI (20h) and
// specific EOI (60h + level) (OCW2), reading IRR or ISR at the command port
// (OCW3 0Ah / 0Bh), and the initialisation sequence ICW1-ICW4 (only the
// vector base of ICW2 is kept; edge mode and normal EOI are assumed).
#include <cstdint>

namespace upleech {

struct PicController {
  uint8_t irr;          // latched requests
  uint8_t isr;          // in service
  uint8_t imr;          // masked
  uint8_t line_level;   // the request lines as they stand
  uint8_t vector_base;  // ICW2
  bool read_isr;        // OCW3: the command port reads ISR instead of IRR
  uint8_t init_step;    // 0 operating; 2, 3, 4: the ICW expected next
  bool icw4_expected;
  bool single;
};

// The controllers' state, in the header only so that a request line's
// change (twice for every byte a UART sends) and the processor's look for a
// request at every instruction boundary are inline; change it through the
// functions here.
struct PicState {
  PicController master;
  PicController secondary;
};

extern PicState Pics;

inline constexpr uint8_t kCascadeLevel = 2;

// The level of an interrupt request line. A rising edge latches a request;
// a line that falls before the request is acknowledged withdraws it.
inline void SetIrqLevel(uint8_t irq, bool high) {
  if (irq == kCascadeLevel) irq = 9;  // the bus's IRQ 2 pin is wired to IRQ 9 on an AT
  PicController& pic = irq < 8 ? Pics.master : Pics.secondary;
  uint8_t bit = static_cast<uint8_t>(1u << (irq & 7));
  bool was_high = pic.line_level & bit;
  if (high && !was_high) {
    pic.line_level |= bit;
    pic.irr |= bit;
  } else if (!high && was_high) {
    pic.line_level = static_cast<uint8_t>(pic.line_level & ~bit);
    pic.irr = static_cast<uint8_t>(pic.irr & ~bit);
  }
}

// True when an unmasked request could be acknowledged now (not blocked by
// an in-service level of equal or higher priority).
bool InterruptRequestPending();

// AcknowledgeInterrupt once a request is latched.
int AcknowledgeLatchedRequest();

// The processor's interrupt acknowledge: takes the highest-priority request,
// marks it in service and returns its vector; -1 when nothing is pending.
inline int AcknowledgeInterrupt() {
  if ((Pics.master.irr | Pics.secondary.irr) == 0) return -1;  // the usual answer, inline
  return AcknowledgeLatchedRequest();
}

// The interrupt vector an IRQ is delivered through, as programmed now.
uint8_t IrqVector(uint8_t irq);

struct PicSnapshot {
  uint8_t irr;          // requests latched, not yet acknowledged
  uint8_t isr;          // levels in service (waiting for EOI)
  uint8_t imr;          // mask register
  uint8_t vector_base;  // ICW2
};
PicSnapshot InspectPic(bool secondary);

// The controllers' bus registers (pc/io_bus installs them).
uint8_t PicReadPort(void* context, uint16_t port);
void PicWritePort(void* context, uint16_t port, uint8_t value);

// Back to the state the BIOS leaves (above), no requests, nothing in service.
void ResetPic();

}  // namespace upleech

#pragma once
// The processor side of hardware interrupts: the vector table, the
// interrupt flag and delivery.
//
// The vector table holds 256 entries; an entry is a plain routine. The
// operating system's get and set vector services (INT 21h AH=35h and 25h)
// read and write it. The IRQ vectors start with the BIOS's default
// handlers, which only acknowledge the controller (EOI).
//
// There are no threads. Devices only drive their IRQ lines into the
// interrupt controllers; the processor takes a request at an instruction
// boundary while the interrupt flag is set, always in one routine,
// DeliverPendingInterrupts. The boundaries the emulation has are:
//   - the flag becoming set (EnableInterrupts, or RestoreInterrupts turning
//     it back on),
//   - the end of an IN or OUT instruction (InPort, OutPort),
//   - the machine's runs, after its devices moved (pc/machine.h).
// Delivery is INT/IRET: the controller acknowledges the request, the flag
// is cleared, the handler in the vector runs, and the flag is set again
// afterwards. A handler never runs while the foreground has interrupts
// disabled, and the controller's in-service bit keeps one IRQ from nesting
// with itself until its handler sends EOI.
#include <array>
#include <cstdint>

namespace upleech {

using InterruptHandler = void (*)();

// The processor's state, in the header only so that the flag is read and
// set inline on every IN and OUT and around every ring update; change it
// through the functions below.
struct InterruptState {
  std::array<InterruptHandler, 256> vectors;
  bool interrupt_flag;
  bool in_handler;  // a handler taken by delivery is running
  // What lets the devices' time move at each IN and OUT a handler makes
  // (the UART board sets it when a UART is attached); none: time stands
  // still.
  void (*handler_time_step)();
  uint64_t delivered;
};

extern InterruptState Cpu;

InterruptHandler GetInterruptVector(uint8_t vector);
void SetInterruptVector(uint8_t vector, InterruptHandler handler);

// The BIOS's default handler for an IRQ (what a fresh machine's vector holds).
InterruptHandler BiosDefaultIrqHandler(uint8_t irq);

// The instruction boundary: while the flag is set, delivers pending,
// unmasked requests one after another, at most kDeliveriesPerBoundary of
// them, so a request line that never falls (a device that keeps asking)
// holds up the foreground only that long before the next boundary.
inline constexpr int kDeliveriesPerBoundary = 64;
void DeliverPendingInterrupts();

// CLI: clears the interrupt flag and returns what it was.
inline bool DisableInterrupts() {
  bool was = Cpu.interrupt_flag;
  Cpu.interrupt_flag = false;
  return was;
}

// Sets the flag back to a value DisableInterrupts returned; turning it on
// delivers what is pending.
inline void RestoreInterrupts(bool enabled) {
  bool was = Cpu.interrupt_flag;
  Cpu.interrupt_flag = enabled;
  if (enabled && !was) DeliverPendingInterrupts();
}

// STI, then delivery of what is pending.
void EnableInterrupts();

inline bool InterruptsEnabled() { return Cpu.interrupt_flag; }

// The devices go on while a handler runs, as they do at the foreground's
// instruction gaps: at each of its IN and OUT instructions step runs (the
// devices move and drive their lines; nothing is delivered, as the flag is
// clear), so a condition can arise between the handler's last look at a
// device and its end of interrupt.
void SetHandlerTimeStep(void (*step)());

inline void HandlerInstructionEnds() {
  if (Cpu.in_handler && Cpu.handler_time_step) Cpu.handler_time_step();
}

// Handlers called since the last reset (for tests).
uint64_t DeliveredInterruptCount();

// Interrupts off for the life of the guard; the flag is restored, not forced on.
struct InterruptsDisabled {
  bool was_enabled;
  InterruptsDisabled() : was_enabled(DisableInterrupts()) {}
  ~InterruptsDisabled() { RestoreInterrupts(was_enabled); }
  InterruptsDisabled(const InterruptsDisabled&) = delete;
  InterruptsDisabled& operator=(const InterruptsDisabled&) = delete;
};

// Flag set, every vector as the BIOS leaves it, nothing delivered yet.
void ResetInterrupts();

}  // namespace upleech

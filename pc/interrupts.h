#pragma once
// The processor side of hardware interrupts: the vector table, the
// interrupt flag and delivery.
//
// The vector table holds 256 entries; an entry is a plain routine. The
// operating system's get and set vector services (INT 21h AH=35h and 25h)
// read and write it. The IRQ vectors start with the BIOS's default
// handlers, which only acknowledge the controller (EOI).
//
// There are no threads: an interrupt is delivered only at well-defined
// points, and only while the interrupt flag is set:
//   - when the flag becomes set (EnableInterrupts, or RestoreInterrupts
//     turning it back on),
//   - after an OUT instruction (OutPort) while the flag is set,
//   - from the idle wait (the UART models' poller),
//   - whenever DeliverPendingInterrupts is called.
// Delivery is INT/IRET: the controller acknowledges the request, the flag
// is cleared, the handler in the vector runs, and the flag is set again
// afterwards. A handler never runs while the foreground has interrupts
// disabled, and the controller's in-service bit keeps one IRQ from nesting
// with itself until its handler sends EOI.
#include <cstdint>

using InterruptHandler = void (*)();

InterruptHandler GetInterruptVector(uint8_t vector);
void SetInterruptVector(uint8_t vector, InterruptHandler handler);

// The BIOS's default handler for an IRQ (what a fresh machine's vector holds).
InterruptHandler BiosDefaultIrqHandler(uint8_t irq);

// CLI: clears the interrupt flag and returns what it was.
bool DisableInterrupts();
// Sets the flag back to a value DisableInterrupts returned; turning it on
// delivers what is pending.
void RestoreInterrupts(bool enabled);
// STI, then delivery of what is pending.
void EnableInterrupts();
bool InterruptsEnabled();

// Delivers every pending, unmasked request while the flag is set.
void DeliverPendingInterrupts();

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

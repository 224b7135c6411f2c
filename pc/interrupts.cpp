#include "pc/interrupts.h"

#include <array>
#include <utility>

#include "common/module_reset.h"
#include "pc/pic8259.h"
#include "pc/trace.h"

namespace upleech {

namespace {

// The BIOS's handler for a hardware interrupt nobody claimed: EOI to the
// controllers the IRQ went through, nothing else. It runs with the
// interrupt flag clear, so its OUTs are no boundary that could deliver:
// it writes the controllers' command ports directly (they never leave the
// bus), which keeps the processor below the bus that calls into it.
template <uint8_t Irq>
void BiosIrqHandler() {
  if (Irq >= 8) PicWritePort(nullptr, 0xA0, 0x20);
  PicWritePort(nullptr, 0x20, 0x20);
}

template <std::size_t... Irq>
constexpr std::array<InterruptHandler, 16> MakeBiosIrqHandlers(std::index_sequence<Irq...>) {
  return {&BiosIrqHandler<Irq>...};
}

constexpr std::array<InterruptHandler, 16> kBiosIrqHandlers =
    MakeBiosIrqHandlers(std::make_index_sequence<16>{});

constexpr uint8_t BiosIrqVector(uint8_t irq) {
  return static_cast<uint8_t>(irq < 8 ? 0x08 + irq : 0x70 + (irq - 8));
}

constexpr InterruptState BiosInterruptState() {
  InterruptState state{};
  for (uint8_t irq = 0; irq < 16; ++irq) state.vectors[BiosIrqVector(irq)] = kBiosIrqHandlers[irq];
  state.interrupt_flag = true;
  return state;
}

// IRET: the flag comes back as it was when the interrupt was taken, even
// when the handler leaves by an exception.
struct FlagRestoredOnReturn {
  bool was_in_handler = Cpu.in_handler;
  ~FlagRestoredOnReturn() {
    Cpu.interrupt_flag = true;
    Cpu.in_handler = was_in_handler;
  }
};

// Who took the interrupt: the BIOS's own handler (nobody hooked the
// vector: an IRQ on a vector the driver did not take shows here) or a
// hooked one.
void TraceDelivery(int vector, InterruptHandler handler) {
  bool bios_own = false;
  for (InterruptHandler bios : kBiosIrqHandlers) bios_own = bios_own || handler == bios;
  const char* taker = handler == nullptr ? "no handler" : bios_own ? "the BIOS's default handler" : "a hooked handler";
  TraceLine(kTraceIrq, "vector %02Xh delivered to %s", vector, taker);
}

void RunHandler(int vector) {
  ++Cpu.delivered;
  Cpu.interrupt_flag = false;
  FlagRestoredOnReturn iret;
  Cpu.in_handler = true;
  InterruptHandler handler = Cpu.vectors[static_cast<uint8_t>(vector)];
  if (TraceOn(kTraceIrq)) TraceDelivery(vector, handler);
  if (handler) handler();
}

}  // namespace

InterruptState Cpu = BiosInterruptState();

InterruptHandler GetInterruptVector(uint8_t vector) { return Cpu.vectors[vector]; }

void SetInterruptVector(uint8_t vector, InterruptHandler handler) { Cpu.vectors[vector] = handler; }

InterruptHandler BiosDefaultIrqHandler(uint8_t irq) { return kBiosIrqHandlers[irq & 15]; }

void SetHandlerTimeStep(void (*step)()) { Cpu.handler_time_step = step; }

void EnableInterrupts() {
  Cpu.interrupt_flag = true;
  DeliverPendingInterrupts();
}

void DeliverPendingInterrupts() {
  for (int taken = 0; taken < kDeliveriesPerBoundary && Cpu.interrupt_flag; ++taken) {
    int vector = AcknowledgeInterrupt();
    if (vector < 0) return;
    RunHandler(vector);
  }
}

uint64_t DeliveredInterruptCount() { return Cpu.delivered; }

void ResetInterrupts() { Cpu = BiosInterruptState(); }

namespace {
[[maybe_unused]] const bool kResetRegistered =
    RegisterModuleReset(ResetPhase::kMachine, "interrupts", ResetInterrupts);
}  // namespace

}  // namespace upleech

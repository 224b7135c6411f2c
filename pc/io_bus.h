#pragma once
// The emulated PC's I/O port bus: the IN and OUT instructions.
//
// A device claims a range of port addresses with a read and a write
// operation. An address nobody claims reads 0xFF, as an empty ISA bus does,
// and a write to it goes nowhere. The two interrupt controllers sit on the
// bus from the start (ports 20h-21h and A0h-A1h), as on the motherboard.
//
// IN and OUT are instructions: when one ends, the processor is at an
// instruction boundary and takes a pending hardware interrupt while its
// interrupt flag is set (pc/interrupts.h); inside an interrupt handler the
// devices' time moves there instead.
#include <array>
#include <cstdint>

#include "pc/interrupts.h"

namespace upleech {

struct IoDevice {
  void* context = nullptr;
  // Reads the register at port (the absolute address).
  uint8_t (*read)(void* context, uint16_t port) = nullptr;
  // Writes value to the register at port.
  void (*write)(void* context, uint16_t port, uint8_t value) = nullptr;
};

// Claims port_count addresses from first_port for the device, taking them
// from whatever claimed them before. False when the device table is full or
// the range covers a motherboard port (20h-21h, A0h-A1h), which stays put.
bool AttachIoDevice(uint16_t first_port, uint16_t port_count, const IoDevice& device);

// Gives the addresses back to the empty bus (motherboard ports stay).
void DetachIoDevice(uint16_t first_port, uint16_t port_count);

inline constexpr int kMaxIoDevices = 32;

// The bus's state, in the header only so that IN and OUT, which the driver
// runs for every byte, are inline; change it through the functions here.
struct IoBusState {
  std::array<IoDevice, kMaxIoDevices + 1> devices;  // [0] unused: the empty bus
  std::array<uint16_t, kMaxIoDevices + 1> ports_claimed;
  std::array<uint8_t, 0x10000> owner;  // device index per port address
  uint64_t reads;
  uint64_t writes;
};

extern IoBusState Bus;

inline uint8_t InPort(uint16_t port) {
  ++Bus.reads;
  const IoDevice& device = Bus.devices[Bus.owner[port]];
  uint8_t value = device.read ? device.read(device.context, port) : 0xFF;
  if (InterruptsEnabled()) {
    DeliverPendingInterrupts();
  } else {
    HandlerInstructionEnds();
  }
  return value;
}

inline void OutPort(uint16_t port, uint8_t value) {
  ++Bus.writes;
  const IoDevice& device = Bus.devices[Bus.owner[port]];
  if (device.write) device.write(device.context, port, value);
  if (InterruptsEnabled()) {
    DeliverPendingInterrupts();
  } else {
    HandlerInstructionEnds();
  }
}

// Counts of bus cycles since the last reset (for benchmarks and tests).
inline uint64_t IoReadCount() { return Bus.reads; }
inline uint64_t IoWriteCount() { return Bus.writes; }

// Only the motherboard devices (the interrupt controllers) remain.
void ResetIoBus();

}  // namespace upleech

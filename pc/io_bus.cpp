/*
 * Keeps the map from each port address to the device that answers it. An owner entry is an index
 * into devices, and ports_claimed counts the addresses that device still holds; a count of zero
 * marks the slot as free. AttachIoDevice checks for motherboard ports first, then Claim takes the
 * range from its earlier owners.
 */
#include "pc/io_bus.h"

#include <array>

#include "common/module_reset.h"
#include "pc/interrupts.h"
#include "pc/pic8259.h"

namespace upleech {

namespace {

constexpr uint8_t kNoDevice = 0;
constexpr uint8_t kMotherboardDevice = 1;  // the interrupt controllers

// The bus as the motherboard comes: only the two interrupt controllers.
constexpr IoBusState MotherboardBus() {
  IoBusState bus{};
  bus.devices[kMotherboardDevice] = IoDevice{nullptr, PicReadPort, PicWritePort};
  for (uint16_t port : {0x20, 0x21, 0xA0, 0xA1}) bus.owner[port] = kMotherboardDevice;
  bus.ports_claimed[kMotherboardDevice] = 4;
  return bus;
}

// The motherboard's own ports (the interrupt controllers) are never handed
// to a card: a device placed over them would cut the controllers off.
bool CoversMotherboardPorts(uint16_t first_port, uint16_t port_count) {
  for (uint32_t i = 0; i < port_count; ++i) {
    // Addresses wrap at 16 bits: four ports from FFFEh are FFFEh, FFFFh, 0 and 1.
    if (Bus.owner[static_cast<uint16_t>(first_port + i)] == kMotherboardDevice) return true;
  }
  return false;
}

void Unclaim(uint16_t port) {
  uint8_t index = Bus.owner[port];
  if (index == kNoDevice) return;
  Bus.owner[port] = kNoDevice;
  // A device that lost part of its range goes on answering at the rest; its slot is cleared with
  // its last port.
  if (--Bus.ports_claimed[index] == 0) Bus.devices[index] = IoDevice{};
}

bool Claim(uint16_t first_port, uint16_t port_count, const IoDevice& device) {
  int index = 1;
  while (index <= kMaxIoDevices && Bus.ports_claimed[index] != 0) ++index;
  // Checked before the first Unclaim, so a full table leaves the bus unchanged, even if the new
  // range would have freed a slot.
  if (index > kMaxIoDevices) return false;
  for (uint32_t i = 0; i < port_count; ++i) Unclaim(static_cast<uint16_t>(first_port + i));
  Bus.devices[index] = device;
  for (uint32_t i = 0; i < port_count; ++i) {
    Bus.owner[static_cast<uint16_t>(first_port + i)] = static_cast<uint8_t>(index);
  }
  Bus.ports_claimed[index] = port_count;
  return true;
}

}  // namespace

IoBusState Bus = MotherboardBus();

bool AttachIoDevice(uint16_t first_port, uint16_t port_count, const IoDevice& device) {
  if (port_count == 0) return true;
  if (CoversMotherboardPorts(first_port, port_count)) return false;
  return Claim(first_port, port_count, device);
}

void DetachIoDevice(uint16_t first_port, uint16_t port_count) {
  for (uint32_t i = 0; i < port_count; ++i) {
    auto port = static_cast<uint16_t>(first_port + i);
    if (Bus.owner[port] != kMotherboardDevice) Unclaim(port);
  }
}

void ResetIoBus() { Bus = MotherboardBus(); }

namespace {
[[maybe_unused]] const bool kResetRegistered =
    RegisterModuleReset(ResetPhase::kMachine, "io bus", ResetIoBus);
}  // namespace

}  // namespace upleech

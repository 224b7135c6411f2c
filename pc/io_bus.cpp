#include "pc/io_bus.h"

#include <array>

#include "pc/interrupts.h"
#include "pc/pic8259.h"

namespace {

constexpr int kMaxIoDevices = 32;
constexpr uint8_t kNoDevice = 0;

struct IoBusState {
  bool motherboard_installed = false;
  std::array<IoDevice, kMaxIoDevices + 1> devices{};  // [0] unused: the empty bus
  std::array<uint16_t, kMaxIoDevices + 1> ports_claimed{};
  std::array<uint8_t, 0x10000> owner{};  // device index per port address
  uint64_t reads = 0;
  uint64_t writes = 0;
};

IoBusState Bus;

void Unclaim(uint16_t port) {
  uint8_t index = Bus.owner[port];
  if (index == kNoDevice) return;
  Bus.owner[port] = kNoDevice;
  if (--Bus.ports_claimed[index] == 0) Bus.devices[index] = IoDevice{};
}

bool Claim(uint16_t first_port, uint16_t port_count, const IoDevice& device) {
  int index = 1;
  while (index <= kMaxIoDevices && Bus.ports_claimed[index] != 0) ++index;
  if (index > kMaxIoDevices) return false;
  for (uint32_t i = 0; i < port_count; ++i) Unclaim(static_cast<uint16_t>(first_port + i));
  Bus.devices[index] = device;
  for (uint32_t i = 0; i < port_count; ++i) {
    Bus.owner[static_cast<uint16_t>(first_port + i)] = static_cast<uint8_t>(index);
  }
  Bus.ports_claimed[index] = port_count;
  return true;
}

void InstallMotherboard() {
  if (Bus.motherboard_installed) return;
  Bus.motherboard_installed = true;
  IoDevice pic{nullptr, PicReadPort, PicWritePort};
  Claim(0x20, 2, pic);
  Claim(0xA0, 2, pic);
}

}  // namespace

bool AttachIoDevice(uint16_t first_port, uint16_t port_count, const IoDevice& device) {
  InstallMotherboard();
  if (port_count == 0) return true;
  return Claim(first_port, port_count, device);
}

void DetachIoDevice(uint16_t first_port, uint16_t port_count) {
  InstallMotherboard();
  for (uint32_t i = 0; i < port_count; ++i) Unclaim(static_cast<uint16_t>(first_port + i));
}

uint8_t InPort(uint16_t port) {
  InstallMotherboard();
  ++Bus.reads;
  const IoDevice& device = Bus.devices[Bus.owner[port]];
  return device.read ? device.read(device.context, port) : 0xFF;
}

void OutPort(uint16_t port, uint8_t value) {
  InstallMotherboard();
  ++Bus.writes;
  const IoDevice& device = Bus.devices[Bus.owner[port]];
  if (device.write) device.write(device.context, port, value);
  if (InterruptsEnabled()) DeliverPendingInterrupts();
}

uint64_t IoReadCount() { return Bus.reads; }
uint64_t IoWriteCount() { return Bus.writes; }

void ResetIoBus() {
  Bus.devices.fill(IoDevice{});
  Bus.ports_claimed.fill(0);
  Bus.owner.fill(kNoDevice);
  Bus.reads = Bus.writes = 0;
  Bus.motherboard_installed = false;
  InstallMotherboard();
}

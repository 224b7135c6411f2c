/*
 * Connects the caller's lines to the emulated PC by pairing a transport with a UART for each
 * QV_COM variable that is set. InstallPort does this for one variable, and the pair is kept in the
 * shared ComPorts table, which the overlap check, the queries and the closing code all read. A
 * slot counts as in use only while its transport is not null. Closing goes through ClosePort,
 * whether asked for directly, by the exit chain, by a new installation or by a reset.
 */
#include "transport/com_ports.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/module_reset.h"
#include "os/program_end.h"
#include "pc/uart16550.h"
#include "transport/kinds.h"
#include "transport/listen.h"
#include "transport/transport.h"

namespace upleech {

namespace {

constexpr int kUartRegisterCount = 8;

constexpr ComPlace kStandardPlaces[kComPortCount] = {
    {0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3},
    {0x4220, 3}, {0x4228, 3}, {0x5220, 3}, {0x5228, 3},
};

struct InstalledPort {
  Transport* transport = nullptr;
  uint16_t base = 0;
};

struct ComPortsState {
  InstalledPort ports[kComPortCount];
  bool exit_routine_linked = false;
};

ComPortsState ComPorts;

std::string VariableName(int com_index) { return "QV_COM" + std::to_string(com_index + 1); }

std::string HexText(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

// Two blocks of eight registers collide when their bases are less than 8 apart: 0x4220 and 0x4228
// fit side by side, 0x4220 and 0x4227 do not.
bool Overlaps(uint16_t base, uint16_t other) {
  int distance = static_cast<int>(base) - static_cast<int>(other);
  return distance > -kUartRegisterCount && distance < kUartRegisterCount;
}

// Only ports already installed count, and they are installed in COM order: if QV_COM1 is placed at
// 0x2F8, a QV_COM2 without a placement is the one refused.
bool PlaceIsFree(uint16_t base, std::string* error) {
  for (int index = 0; index < kComPortCount; ++index) {
    const InstalledPort& port = ComPorts.ports[index];
    if (port.transport != nullptr && Overlaps(base, port.base)) {
      *error = "a UART at " + HexText(base) + " would overlap the one " + VariableName(index) +
               " placed at " + HexText(port.base);
      return false;
    }
  }
  return true;
}

void CloseComPortsAtExit() {
  // Cleared first, so that a port installed after this has run links the routine again.
  ComPorts.exit_routine_linked = false;
  CloseComPorts();
}

void LinkCloseAtExit() {
  if (ComPorts.exit_routine_linked) return;
  LinkExitRoutine(CloseComPortsAtExit);
  ComPorts.exit_routine_linked = true;
}

bool InstallPort(int com_index, const std::string& value, std::string* error) {
  ComSetting setting;
  if (!ParseComSetting(value, &setting, error)) return false;
  ComPlace place = setting.placed ? ComPlace{setting.base, setting.irq}
                                  : kStandardPlaces[com_index];
  // Tested before the transport is opened, since opening may wait for a caller who would then be
  // dropped.
  if (!PlaceIsFree(place.base, error)) return false;
  Transport* transport = OpenTransport(setting, VariableName(com_index), error);
  if (transport == nullptr) return false;
  if (transport->kind == &kPtyKind && !AwaitPtyDialIn(transport, error)) {
    CloseTransport(transport, 0);
    return false;
  }
  // From here on a failure must close the transport, because the table does not hold it yet and
  // CloseComPorts would not find it.
  if (!AttachUart(place.base, place.irq, TransportSerialLine(transport),
                  UartKind{setting.chip, setting.paced})) {
    CloseTransport(transport, 0);
    *error = "no room for another UART";
    return false;
  }
  ComPorts.ports[com_index] = InstalledPort{transport, place.base};
  return true;
}

void ClosePort(InstalledPort* port, int flush_ms) {
  if (port->transport == nullptr) return;
  // The order matters: paced bytes need both the UART and the transport to get out, and the UART
  // must be gone before the serial line it was attached to is closed.
  FinishPacedTransmission(port->base, flush_ms);
  DetachUart(port->base);
  CloseTransport(port->transport, flush_ms);
  *port = InstalledPort{};
}

}  // namespace

// The mask keeps the index inside the table: 8 wraps round to COM1's place.
ComPlace StandardComPlace(int com_index) { return kStandardPlaces[com_index & 7]; }

bool InstallComPortsFromEnvironment(std::string* error) {
  // Ports of an earlier call would otherwise still occupy their bases and make the new ones
  // overlap.
  CloseComPorts();
  std::string problems;
  for (int com_index = 0; com_index < kComPortCount; ++com_index) {
    const char* value = std::getenv(VariableName(com_index).c_str());
    if (value == nullptr || *value == '\0') continue;
    std::string why;
    if (!InstallPort(com_index, value, &why)) {
      if (!problems.empty()) problems += '\n';
      problems += VariableName(com_index) + "=" + value + ": " + why;
    }
  }
  for (const InstalledPort& port : ComPorts.ports) {
    if (port.transport != nullptr) LinkCloseAtExit();
  }
  if (error != nullptr) *error = problems;
  return problems.empty();
}

void CloseComPorts() {
  for (InstalledPort& port : ComPorts.ports) ClosePort(&port, kCloseFlushMs);
}

bool ComPortUsesStdio() {
  for (const InstalledPort& port : ComPorts.ports) {
    if (port.transport != nullptr && std::string(port.transport->kind->name) == "stdio") {
      return true;
    }
  }
  return false;
}

Transport* ComPortTransport(int com_index) {
  if (com_index < 0 || com_index >= kComPortCount) return nullptr;
  return ComPorts.ports[com_index].transport;
}

void ResetComPorts() {
  for (InstalledPort& port : ComPorts.ports) ClosePort(&port, 0);
  // The fresh state also drops the exit link flag, so the next installation links the routine
  // anew.
  ComPorts = ComPortsState{};
  ResetListen();
}

namespace {
// Never read; its initialization is what registers the reset.
[[maybe_unused]] const bool kResetRegistered =
    RegisterModuleReset(ResetPhase::kUsersOfOthers, "com ports", ResetComPorts);
}  // namespace

}  // namespace upleech

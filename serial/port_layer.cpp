/*
 * Holds the operation table through which port calls are made, the registry of open ports, and the
 * allocation and error helpers that port modules share. The table starts with entries that only
 * report "not supported", and a driver replaces them after PortLayerStartup. Start-up also links
 * an exit routine that closes ports still in the registry at program end. ResetPortLayer instead
 * frees the records without closing the ports.
 */
#include "serial/port_layer.h"

#include <new>

#include "common/module_reset.h"
#include "os/program_end.h"

namespace upleech {

namespace {

// ---- default entries: status 8905, False or 0, nothing else ----

void NoOpenAndConfigure(PortRecord*&, uint8_t, int32_t, uint8_t, uint8_t, uint8_t, uint16_t,
                        uint16_t, uint16_t) {
  PortStatus = psNotSupported;
}
void NoOpenPort(PortRecord*&, uint8_t, uint16_t, uint16_t) { PortStatus = psNotSupported; }
void NoClosePort(PortRecord*&) { PortStatus = psNotSupported; }
void NoSetLineParams(PortRecord*, int32_t, uint8_t, uint8_t, uint8_t) {
  PortStatus = psNotSupported;
}
// The output parameters stay untouched, so a caller must initialise them or check PortStatus
// before using them.
void NoGetLineParams(PortRecord*, int32_t&, uint8_t&, uint8_t&, uint8_t&, bool) {
  PortStatus = psNotSupported;
}
void NoSetModemLines(PortRecord*, bool, bool) { PortStatus = psNotSupported; }
void NoGetModemLines(PortRecord*, bool&, bool&) { PortStatus = psNotSupported; }
bool NoGetChar(PortRecord*, uint8_t&) {
  PortStatus = psNotSupported;
  return false;
}
bool NoPeekChar(PortRecord*, uint8_t&, uint16_t) {
  PortStatus = psNotSupported;
  return false;
}
void NoPutChar(PortRecord*, uint8_t) { PortStatus = psNotSupported; }
void NoPrimeTransmitter(PortRecord*) { PortStatus = psNotSupported; }
bool NoInputWaiting(PortRecord*) {
  PortStatus = psNotSupported;
  return false;
}
bool NoOutputRoom(PortRecord*) {
  PortStatus = psNotSupported;
  return false;
}
void NoSendBreak(PortRecord*) { PortStatus = psNotSupported; }
void NoArmInterrupts(PortRecord*, bool) { PortStatus = psNotSupported; }
void NoDisarmInterrupts(PortRecord*, bool) { PortStatus = psNotSupported; }
void NoSaveUartState(PortRecord*, UartState&) { PortStatus = psNotSupported; }
void NoRestoreUartState(PortRecord*, const UartState&) { PortStatus = psNotSupported; }
uint8_t NoReadLineStatus(PortRecord*) {
  PortStatus = psNotSupported;
  return 0;
}
uint8_t NoGetModemStatus(PortRecord*) {
  PortStatus = psNotSupported;
  return 0;
}
void NoSetHardwareFlow(PortRecord*, bool, uint16_t, uint16_t, uint8_t) {
  PortStatus = psNotSupported;
}
uint8_t NoHardwareFlowState(PortRecord*) {
  PortStatus = psNotSupported;
  return 0;
}
void NoSetSoftwareFlow(PortRecord*, bool, uint16_t, uint16_t, uint8_t) {
  PortStatus = psNotSupported;
}
uint8_t NoSoftwareFlowState(PortRecord*) {
  PortStatus = psNotSupported;
  return 0;
}
void NoSetFlowChars(PortRecord*, uint8_t, uint8_t, bool) { PortStatus = psNotSupported; }
void NoBufferCounts(PortRecord*, uint16_t&, uint16_t&, uint16_t&, uint16_t&) {
  PortStatus = psNotSupported;
}
void NoFlushBuffers(PortRecord*, bool, bool) { PortStatus = psNotSupported; }
void NoSetComResources(uint8_t, uint16_t, uint8_t, uint8_t) { PortStatus = psNotSupported; }

// The entries are matched to the table's fields by position. Several share a signature,
// NoInputWaiting and NoOutputRoom for example, so the compiler would not notice if they were
// swapped.
constexpr PortOpsTable kDefaultPortOps = {
    NoOpenAndConfigure,
    NoOpenPort,
    NoClosePort,
    NoSetLineParams,
    NoGetLineParams,
    NoSetModemLines,
    NoGetModemLines,
    NoGetChar,
    NoPeekChar,
    NoPutChar,
    NoPrimeTransmitter,
    NoInputWaiting,
    NoOutputRoom,
    NoSendBreak,
    NoArmInterrupts,
    NoDisarmInterrupts,
    NoSaveUartState,
    NoRestoreUartState,
    nullptr,  // slot 19, ReportPortError: every port module fills it
    NoReadLineStatus,
    NoGetModemStatus,
    NoSetHardwareFlow,
    NoHardwareFlowState,
    NoSetSoftwareFlow,
    NoSoftwareFlowState,
    NoSetFlowChars,
    NoBufferCounts,
    NoFlushBuffers,
    NoSetComResources,
};

// Runs once at program end: closes every port still open, slot 1 to 36,
// each through its own close operation with the registry slot as the port
// variable, so the slot is emptied as the port is closed.
void CloseOpenPorts() {
  // Cleared so that a later PortLayerStartup links the routine again.
  PortLayer.exit_linked = false;
  for (int slot = 1; slot <= kRegistrySlots; ++slot) {
    PortRecord*& port = PortRegistry[slot];
    if (port && port->CloseProc) port->CloseProc(port);
  }
}

// Buffers and records draw on the same count: with a limit of 2, the third request of either kind
// fails. A unit is spent even when the allocation after it fails.
bool TakeAllocation() {
  if (!PortLayer.allocations_limited) return true;
  if (PortLayer.allocations_left <= 0) return false;
  --PortLayer.allocations_left;
  return true;
}

// Frees a record and its rings without touching the hardware.
void DiscardRecord(PortRecord*& port) {
  // The rings go first, since the record holds the only pointers used here to free them.
  ReleaseBuffer(port->InStorage, port->InSize);
  ReleaseBuffer(port->OutStorage, port->OutSize);
  ReleasePortRecord(port);
}

}  // namespace

PortLayerState PortLayer = {psOk, kDefaultPortOps};

void PortLayerStartup() {
  PortOps = kDefaultPortOps;
  // The slots are emptied without freeing what they point to, so records from an earlier run must
  // go through ResetPortLayer first.
  for (PortRecord*& slot : PortRegistry) slot = nullptr;
  // The flag keeps a repeated start-up from linking the exit routine twice.
  if (!PortLayer.exit_linked) {
    LinkExitRoutine(CloseOpenPorts);
    PortLayer.exit_linked = true;
  }
}

// Accepts a null port, for which only the status is set. The status is stored before the handler
// runs, so the handler can already read it in PortStatus.
void ReportPortError(PortRecord* port, uint16_t code) {
  PortStatus = code;
  if (port && port->ErrorHandler && port->ErrorHandler != IgnorePortError) {
    // The handler takes its code by reference and gets this copy, so changing it does not alter
    // the caller's code or PortStatus.
    uint16_t handler_code = code;
    port->ErrorHandler(port->ErrorContext, handler_code);
  }
  // Applied after the handler, to whatever PortStatus then holds: 12923 becomes 2923 for a port
  // with ErrorsModulo on.
  if (port && port->ErrorsModulo) PortStatus = PortStatus % psReported;
}

// ReportPortError recognises this handler by its address and skips the call.
void IgnorePortError(void*, uint16_t&) {}

bool NeverAbort(PortRecord*) { return false; }

// The old pointer is overwritten, not freed, so a buffer must be released before it is allocated
// again. On failure the pointer is null and the result false; nothing is thrown.
bool AllocBuffer(uint8_t*& buffer, uint16_t size_bytes) {
  buffer = TakeAllocation() ? new (std::nothrow) uint8_t[size_bytes] : nullptr;
  return buffer != nullptr;
}

// Nulling the pointer lets a second release return at once.
void ReleaseBuffer(uint8_t*& buffer, uint16_t) {
  if (!buffer) return;
  delete[] buffer;
  buffer = nullptr;
}

bool AllocPortRecord(PortRecord*& port) {
  port = TakeAllocation() ? new (std::nothrow) PortRecord{} : nullptr;
  return port != nullptr;
}

// Frees the record alone; its rings must be released before, as DiscardRecord does.
void ReleasePortRecord(PortRecord*& port) {
  delete port;
  port = nullptr;
}

// Both ends belong to the range; with low above high no value fits.
bool InRange(uint16_t value, uint16_t low, uint16_t high) { return low <= value && value <= high; }

// A negative count lifts the limit, 0 makes the next allocation fail, and 2 lets two more succeed.
void LimitPortAllocations(int count) {
  PortLayer.allocations_limited = count >= 0;
  PortLayer.allocations_left = count;
}

void ResetPortLayer() {
  for (PortRecord*& slot : PortRegistry) {
    if (slot) DiscardRecord(slot);
  }
  // The same initialiser as in the definition of PortLayer, so an allocation limit set earlier
  // does not survive the reset.
  PortLayer = PortLayerState{psOk, kDefaultPortOps};
}

namespace {
[[maybe_unused]] const bool kResetRegistered =
    RegisterModuleReset(ResetPhase::kState, "port layer", ResetPortLayer);
}  // namespace

}  // namespace upleech

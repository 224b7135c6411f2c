// The set-up half of the UART driver: COM table, identification, register
// save and restore, open and close, line settings, modem lines, break.
#include "os/program_end.h"
#include "common/module_reset.h"
#include "pc/bios_machine.h"
#include "pc/interrupts.h"
#include "pc/machine.h"
#include "serial/uart_driver.h"
#include "serial/uart_registers.h"

namespace upleech {

using namespace uart_reg;

namespace {

// Each row holds base port, IRQ and vector. IRQs 0 to 7 arrive at vectors 8 to 15, so IRQ 4 goes
// with 0x0C and IRQ 3 with 0x0B.
constexpr ComHardwareEntry kInitialComTable[kComPorts] = {
    {0x3F8, 4, 0x0C},  {0x2F8, 3, 0x0B},  {0x3E8, 4, 0x0C},  {0x2E8, 3, 0x0B},
    {0x4220, 3, 0x0B}, {0x4228, 3, 0x0B}, {0x5220, 3, 0x0B}, {0x5228, 3, 0x0B},
};
constexpr ComHardwareEntry kPs2Com34[2] = {{0x3220, 3, 0x0B}, {0x3228, 3, 0x0B}};
constexpr ComHardwareEntry kStandardCom34[2] = {{0x3E8, 4, 0x0C}, {0x2E8, 3, 0x0B}};

// Serves both the global's initial value and ResetUartDriver, so a reset returns to the same table
// and option as a fresh start.
constexpr UartDriverState InitialDriverState() {
  UartDriverState state{};
  for (int i = 0; i < kComPorts; ++i) state.com_table[i] = kInitialComTable[i];
  state.machine_type_option = kMachineDetect;
  return state;
}

// Two controllers of eight lines each: IRQs 0 to 15.
constexpr uint8_t kHighestIrq = 15;
constexpr int32_t kClockBaud = kClockHz;
constexpr int32_t kLowestBaud = 110;

// The module's exit routine: the chain itself is restored by the program
// end, so nothing is left to do here.
void UartDriverExit() {}

// COM3 and COM4 come from the PS/2 or the standard set at every open.
void ReloadCom34(uint8_t com_index) {
  // The index counts from zero, so 2 is COM3 and 3 is COM4; other ports keep their rows.
  if (com_index != 2 && com_index != 3) return;
  bool ps2 = false;
  switch (MachineTypeOption) {
    case kMachinePs2:
      ps2 = true;
      break;
    case kMachineStandard:
      ps2 = false;
      break;
    case kMachineDetect:
      ps2 = IsPs2Machine();
      break;
    default:
      // With any other option value the row stays as it is, so values given to SetComResources for
      // COM3 or COM4 survive an open; the three options above overwrite them.
      return;
  }
  ComHardwareTable[com_index] = (ps2 ? kPs2Com34 : kStandardCom34)[com_index - 2];
}

// Expects InSize and OutSize to be set already, since the buffers are released by size. It does
// not touch the registry slot or the interrupt entry; a caller that has claimed them clears them
// first.
void ReleaseOpenAttempt(PortRecord*& record) {
  ReleaseBuffer(record->InStorage, record->InSize);
  ReleaseBuffer(record->OutStorage, record->OutSize);
  ReleasePortRecord(record);
}

// Registry slot and interrupt entry; 0 when none is free.
uint8_t LowestEmptySlot() {
  // Slot 0 is never handed out, which leaves 0 free to mean that none was found.
  for (int slot = 1; slot <= kRegistrySlots; ++slot) {
    if (!PortRegistry[slot]) return static_cast<uint8_t>(slot);
  }
  return 0;
}

// Picks the lowest free number, as the registry search does; the interrupt routine uses the entry
// number as its index into PortRegistry.
uint8_t LowestFreeEntry() {
  for (int entry = 1; entry <= kInterruptEntries; ++entry) {
    if (!UartDriver.entry_taken[entry]) return static_cast<uint8_t>(entry);
  }
  return 0;
}

// Sets the working state only. Base, Vector, ComIndex and Saved are filled in by OpenPort
// beforehand and are left alone here.
void InitialiseRecord(PortRecord* port, uint16_t in_size, uint16_t out_size) {
  port->Options = kDefaultPortOptions;
  port->InSize = in_size;
  port->OutSize = out_size;
  port->InCount = port->OutCount = port->LostCount = 0;
  port->InHead = port->InTail = port->OutHead = port->OutTail = 0;
  port->SwFlowOptions = port->HwTxMask = port->HwRxMask = 0;
  port->XoffReceived = port->XoffSent = port->HwRxHeld = false;
  port->TxHeldBy = 0;
  // The usual ASCII pair, Ctrl-Q and Ctrl-S; SetFlowChars can replace it.
  port->XonChar = 0x11;
  port->XoffChar = 0x13;
  // PrimeTransmitter starts sending only when this is true, so the first byte queued after an open
  // depends on it.
  port->TxIdle = true;
  port->Buffered = true;
  port->TxInterruptOn = false;
  port->CloseProc = ClosePort;
  port->ErrorHandler = IgnorePortError;
  port->ErrorContext = nullptr;
  port->AbortCheck = NeverAbort;
  port->ErrorsModulo = false;
}

// Mask register and bit of the port's IRQ.
struct IrqMask {
  uint16_t mask_port;
  uint8_t bit;
};

// An IRQ above 15 has no line on the two controllers: no bit (an open
// refuses such a port, so only a table changed while a port is open gets
// here).
IrqMask MaskFor(uint8_t irq) {
  // With bit 0, arming (AND with the inverted bit) and disarming (OR with the bit) both write the
  // mask register back unchanged.
  if (irq > kHighestIrq) return {kPicSecondaryMask, 0};
  // IRQ 4 gives port 0x21 with bit 0x10; IRQ 10 gives port 0xA1 with bit 0x04.
  if (irq < 8) return {kPicMasterMask, static_cast<uint8_t>(1u << irq)};
  return {kPicSecondaryMask, static_cast<uint8_t>(1u << (irq - 8))};
}

// The inverse of the parity table in LineControlBits; both use the codes 0 to 4 that ParityName
// lists.
uint8_t ParityFromLcr(uint8_t lcr) {
  switch (lcr & kLcrParityBits) {
    case kLcrParity:
      return 1;
    case kLcrParity | kLcrEvenParity:
      return 2;
    case kLcrParity | kLcrStickParity:
      return 3;
    case kLcrParity | kLcrEvenParity | kLcrStickParity:
      return 4;
    // Even or stick bits without the parity enable bit also end here and count as no parity.
    default:  // parity off
      return 0;
  }
}

}  // namespace

UartDriverState UartDriver = InitialDriverState();

bool uart_reg::WaitForLineStatus(uint16_t base, uint8_t bits) {
  for (int poll = 0; poll < kLsrPollLimit; ++poll) {
    if (Read(base, kLsr) & bits) return true;
    RunMachine();
  }
  return false;
}

bool uart_reg::WaitForLineStatusInTime(uint16_t base, uint8_t bits, int32_t baud) {
  // The quick polls come first, so a line that is already free costs no machine time.
  if (WaitForLineStatus(base, bits)) return true;
  constexpr int32_t kSlowestBaud = 110;
  constexpr int kCharactersHeld = 18;
  constexpr int kBitsPerCharacter = 12;  // the longest frame: start, 8 data, parity, 2 stop
  // Any rate below 110, zero included, counts as 110, which rules out a division by zero and
  // bounds the wait.
  int32_t bits_per_second = baud < kSlowestBaud ? kSlowestBaud : baud;
  // 18 characters of 12 bits are 216 bits: at 9600 baud 22 ms after truncation, plus 1 is 23; at
  // 110 baud it comes to 1964 ms. The extra millisecond makes up for the truncation.
  int limit_ms = static_cast<int>(kCharactersHeld * kBitsPerCharacter * 1000 / bits_per_second) + 1;
  for (int ms = 0; ms < limit_ms; ++ms) {
    PassMachineTime(1);
    if (Read(base, kLsr) & bits) return true;
  }
  return false;
}

const char* UartTypeName(uint8_t type) {
  // Indexed by the type value, so the order must follow the kUart constants, with kUart16550A
  // last.
  static const char* const kNames[] = {"No UART", "8250B", "8250A/16450", "16550", "16550A"};
  return type <= kUart16550A ? kNames[type] : "";
}

const char* ParityName(uint8_t parity) {
  static const char* const kNames[] = {"None", "Odd", "Even", "Mark", "Space"};
  return parity <= 4 ? kNames[parity] : "";
}

// Out-of-range arguments are not refused: an unknown parity means none, data bits outside 5 to 8
// leave the length bits at 0 (5 bits), and any stop count but 2 means one. Even parity with 8 data
// bits and 1 stop bit gives 0x1B.
uint8_t LineControlBits(uint8_t parity, uint8_t data_bits, uint8_t stop_bits) {
  static const uint8_t kParityBits[] = {0, kLcrParity, kLcrParity | kLcrEvenParity,
                                        kLcrParity | kLcrStickParity, kLcrParityBits};
  uint8_t bits = parity <= 4 ? kParityBits[parity] : 0;
  if (data_bits >= 5 && data_bits <= 8) bits |= static_cast<uint8_t>(data_bits - 5);
  if (stop_bits == 2) bits |= kLcrTwoStopBits;
  return bits;
}

// ---- identification ----

bool IsPs2Machine() {
  // Model bytes 0xFD to 0xFF are ruled out here, before the BIOS is asked for its configuration
  // table.
  if (BiosModelByte() > 0xFC) return false;
  const uint8_t* table = nullptr;  // ES:BX = 0:0
  bool carry = BiosSystemConfiguration(table);
  if (carry || !table) return false;
  // The table starts with a two-byte length, so the model is at offset 2 and the submodel at 3.
  uint8_t model = table[2];
  uint8_t submodel = table[3];
  if (submodel & 0x80) return false;
  // Model 0xF8 passes with any submodel that got this far; model 0xFC passes with submodel 4 but
  // not with 3.
  return model < 0xFC || (model == 0xFC && submodel > 3);
}

// Tests bits that a UART holds at zero. An address where nothing answers usually reads 0xFF and
// fails at IER. It only reads, so callers run it ahead of IerWritable, which writes.
bool UartPresent(uint16_t base) {
  return (Read(base, kIer) & ~kIerBits) == 0 && (Read(base, kIir) & kIirUnusedBits) == 0 &&
         (Read(base, kMcr) & ~kMcrBits) == 0;
}

bool IerWritable(uint16_t base) {
  uint8_t remembered = Read(base, kIer);
  Write(base, kIer, 0);
  uint8_t read_back = Read(base, kIer);
  // Puts the enables back before the result is judged, so a UART already in use keeps its
  // interrupts.
  Write(base, kIer, remembered);
  return read_back == 0;
}

uint8_t UartType(uint16_t base, bool check) {
  if (check && (!UartPresent(base) || !IerWritable(base))) return kUartNone;
  uint8_t scratch = Read(base, kScr);
  Write(base, kScr, 0xF0);
  // Without a scratch register there is nothing to put back, and the return comes before FCR is
  // written.
  if (Read(base, kScr) != 0xF0) return kUart8250B;
  Write(base, kScr, scratch);
  // Taken before the FIFO is switched on, to tell afterwards whether it was already on.
  uint8_t before = Read(base, kIir);
  Write(base, kFcr, kFcrEnable | kFcrTrigger14);
  uint8_t after = Read(base, kIir);
  // A FIFO that was off is turned off again. One that was on stays on, with the 14-byte trigger
  // just written.
  if ((before & kIirFifoBits) != kIirFifoBits) {
    Write(base, kFcr, kFcrEnable);
    Write(base, kFcr, 0);
  }
  // An IIR of 0xC1 shifts down to 11, a working FIFO; 0x01 shifts to 00, a chip that has none.
  switch (after >> kFcrTriggerShift) {  // IIR's FIFO bits stand where FCR's trigger does
    case 0b00:
      return kUart16450;
    case 0b11:
      return kUart16550A;
    default:  // 10, and the unassigned 01: a FIFO that is not to be trusted
      return kUart16550;
  }
}

void SetFifo(uint16_t base, bool enable, uint8_t level_bytes) {
  // The UART accepts the other FCR bits only while the enable bit is set, so enabling comes first.
  Write(base, kFcr, kFcrEnable);
  if (!enable) {
    Write(base, kFcr, 0);
    return;
  }
  // Rounds down to a level the chip offers: 10 bytes gives a trigger of 8, 3 gives 1, and 14 or
  // more gives 14.
  uint8_t trigger = level_bytes < 4    ? kFcrTrigger1
                    : level_bytes < 8  ? kFcrTrigger4
                    : level_bytes < 14 ? kFcrTrigger8
                                       : kFcrTrigger14;
  Write(base, kFcr, kFcrEnable | trigger);
}

// ---- register-level save and restore ----

void SaveUartRegisters(uint16_t base, UartState& state) {
  state.Ier = Read(base, kIer);
  state.Mcr = Read(base, kMcr);
  state.Lcr = Read(base, kLcr);
  {
    // While DLAB is set, the divisor latches replace RBR, THR and IER at their addresses. An
    // interrupt taken then would read the divisor as received data, so interrupts stay off until
    // LCR is back.
    InterruptsDisabled off;
    Write(base, kLcr, state.Lcr | kLcrDlab);
    state.Dll = Read(base, kDll);
    state.Dlm = Read(base, kDlm);
    Write(base, kLcr, state.Lcr);
  }
  // For other types Iir is left unwritten; the restore repeats the type test before it uses the
  // value.
  if (UartType(base, false) == kUart16550A) state.Iir = Read(base, kIir);
  for (const ComHardwareEntry& entry : ComHardwareTable) {
    if (entry.Base == base) {
      // The vector is found through the table row with this base; a base that is not in the table
      // leaves OldVector untouched.
      state.OldVector = GetInterruptVector(entry.Vector);
      break;
    }
  }
}

void RestoreUartRegisters(uint16_t base, const UartState& state) {
  // IER shares its address with the high divisor latch, so it is written before DLAB goes on.
  Write(base, kIer, state.Ier);
  Write(base, kMcr, state.Mcr);
  {
    InterruptsDisabled off;
    Write(base, kLcr, state.Lcr | kLcrDlab);
    Write(base, kDll, state.Dll);
    Write(base, kDlm, state.Dlm);
    Write(base, kLcr, state.Lcr);
  }
  if (UartType(base, false) == kUart16550A) {
    bool fifo_was_on = (state.Iir & kIirFifoBits) == kIirFifoBits;
    // IIR shows whether the FIFO was on but not its trigger level, so a fixed level of 8 is used.
    SetFifo(base, fifo_was_on, 8);
  }
  for (const ComHardwareEntry& entry : ComHardwareTable) {
    if (entry.Base == base) SetInterruptVector(entry.Vector, state.OldVector);
  }
}

void SaveUartState(PortRecord* port, UartState& state) { SaveUartRegisters(port->Base, state); }

void RestoreUartState(PortRecord* port, const UartState& state) {
  RestoreUartRegisters(port->Base, state);
  port->LineStatus = Read(port->Base, kLsr);
  port->ModemStatus = Read(port->Base, kMsr);
  // Reading RBR and IIR, like LSR and MSR above, clears conditions still pending from before the
  // restore.
  Read(port->Base, kRbr);
  Read(port->Base, kIir);
}

// ---- open and close ----

void SetComResources(uint8_t com_index, uint16_t base, uint8_t irq, uint8_t vector) {
  PortStatus = psOk;
  // The mask wraps the index into the table, so kComPorts must be a power of two: with eight rows,
  // index 9 picks row 1.
  ComHardwareEntry& entry = ComHardwareTable[com_index & (kComPorts - 1)];
  // Zero means keep the current value, for all three settings.
  if (base != 0) entry.Base = base;
  if (irq != 0) entry.Irq = irq;
  if (vector != 0) entry.Vector = vector;
}

// Reports failure through PortStatus alone, with port left null; port is set only when the record
// is complete. Slot and entry are claimed after the last check that can fail, so every earlier
// failure needs only ReleaseOpenAttempt.
void OpenPort(PortRecord*& port, uint8_t com_index, uint16_t in_size, uint16_t out_size) {
  PortStatus = psOk;
  port = nullptr;
  if (!InRange(in_size, kMinRingBytes, kMaxRingBytes) ||
      !InRange(out_size, kMinRingBytes, kMaxRingBytes)) {
    PortStatus = psOutOfRange;
    return;
  }
  PortRecord* record = nullptr;
  if (!AllocPortRecord(record)) {
    PortStatus = psNoMemory;
    return;
  }
  // If the input ring cannot be allocated, the || below skips the output ring, yet
  // ReleaseOpenAttempt still passes OutStorage on; it must not be an unset pointer.
  record->OutStorage = nullptr;
  record->InSize = in_size;
  record->OutSize = out_size;
  if (!AllocBuffer(record->InStorage, in_size) || !AllocBuffer(record->OutStorage, out_size)) {
    PortStatus = psNoMemory;
    ReleaseOpenAttempt(record);
    return;
  }
  com_index &= kComPorts - 1;
  ReloadCom34(com_index);
  const ComHardwareEntry& entry = ComHardwareTable[com_index];
  // The IRQ comes from the host's configuration unchecked: one that no
  // interrupt controller has would never deliver the port's interrupts.
  if (entry.Irq > kHighestIrq) {
    PortStatus = psOutOfRange;
    ReleaseOpenAttempt(record);
    return;
  }
  record->Base = entry.Base;
  record->Vector = entry.Vector;
  record->ComIndex = com_index;
  if (!UartPresent(record->Base) || !IerWritable(record->Base)) {
    PortStatus = psNoUart;
    ReleaseOpenAttempt(record);
    return;
  }
  // Has to come before the port's interrupts are set up, or Saved would hold the driver's own
  // vector and register values.
  SaveUartRegisters(record->Base, record->Saved);
  uint8_t slot = LowestEmptySlot();
  uint8_t interrupt_entry = slot ? LowestFreeEntry() : 0;
  if (!slot || !interrupt_entry) {
    PortStatus = psNoFreeSlot;
    ReleaseOpenAttempt(record);
    return;
  }
  UartDriver.entry_taken[interrupt_entry] = true;
  record->InterruptSlot = interrupt_entry;
  record->RegistrySlot = slot;
  PortRegistry[slot] = record;

  InitialiseRecord(record, in_size, out_size);
  record->NoScratchUart = UartType(record->Base, false) == kUart8250B;
  GetLineParams(record, record->Baud, record->Parity, record->DataBits, record->StopBits, true);
  // SetLineParams writes this value to LCR to end divisor access, then computes the real one.
  record->LineControl = 0;
  bool dtr = false, rts = false;
  // Called for its side effect of loading ModemControl from MCR; the two flags are not used.
  GetModemLines(record, dtr, rts);
  // DisarmInterrupts picks the controller mask from this field, so it is set before that call.
  record->Irq = entry.Irq;
  port = record;
  // Silences the UART and masks its line first, with the vector left alone; ArmInterrupts then
  // points the vector at the port's entry.
  DisarmInterrupts(port, false);
  ArmInterrupts(port, true);
  PortStatus = psOk;
}

void OpenAndConfigure(PortRecord*& port, uint8_t com_index, int32_t baud, uint8_t parity,
                      uint8_t data_bits, uint8_t stop_bits, uint16_t in_size, uint16_t out_size,
                      uint16_t options) {
  OpenPort(port, com_index, in_size, out_size);
  if (PortStatus != psOk) return;
  SetLineParams(port, baud, parity, data_bits, stop_bits);
  if (PortStatus != psOk) {
    // Interrupts go off and the old vector comes back before the slot is cleared and the record
    // released, so the interrupt routine cannot be entered with a record that is gone.
    DisarmInterrupts(port, true);
    PortRegistry[port->RegistrySlot] = nullptr;
    UartDriver.entry_taken[port->InterruptSlot] = false;
    ReleaseOpenAttempt(port);
    return;
  }
  // The caller's options replace the defaults, but the second-controller bit comes from the IRQ in
  // ArmInterrupts; without it EndOfInterrupt would not acknowledge that controller.
  port->Options = static_cast<uint16_t>(options | (port->Options & kOptSecondaryPic));
  bool raise = port->Options & kOptRaiseDtrRts;
  SetModemLines(port, raise, raise);
}

void ClosePort(PortRecord*& port) {
  PortStatus = psOk;
  // Closing a null port does nothing and counts as success.
  if (!port) return;
  PortRecord* record = port;
  uint16_t base = record->Base;
  DisarmInterrupts(record, false);
  if (record->Options & kOptRestoreOnClose) {
    RestoreUartRegisters(base, record->Saved);
  } else {
    SetInterruptVector(record->Vector, record->Saved.OldVector);
    record->ModemControl &= static_cast<uint8_t>(~kMcrOut2);
    Write(base, kMcr, record->ModemControl);
  }
  // Comes after the restore, so with both options set MCR ends at 0 and not at its saved value.
  if (record->Options & kOptDropMcrOnClose) Write(base, kMcr, 0);
  Read(base, kLsr);
  Read(base, kMsr);
  Read(base, kRbr);
  Read(base, kIir);
  // Copied now because the record no longer exists when the slot is cleared.
  uint8_t slot = record->RegistrySlot;
  ReleaseBuffer(record->InStorage, record->InSize);
  ReleaseBuffer(record->OutStorage, record->OutSize);
  UartDriver.entry_taken[record->InterruptSlot] = false;
  ReleasePortRecord(record);
  port = nullptr;  // may be the registry slot itself (the exit routine)
  PortRegistry[slot] = nullptr;
}

// ---- interrupts on and off ----

void ArmInterrupts(PortRecord* port, bool set_vector) {
  InterruptsDisabled off;
  uint16_t base = port->Base;
  port->IerValue = kIerArmed;
  Write(base, kIer, 0);
  Write(base, kIer, kIerArmed);
  // These four reads clear what was pending before the port was armed; the first two also give the
  // status fields their starting values.
  port->LineStatus = Read(base, kLsr);
  port->ModemStatus = Read(base, kMsr);
  Read(base, kRbr);
  Read(base, kIir);
  // Read from the table anew, so re-arming picks up an IRQ changed through SetComResources; Base
  // and Vector stay as they were at the open.
  port->Irq = ComHardwareTable[port->ComIndex].Irq;
  IrqMask mask = MaskFor(port->Irq);
  if (port->Irq < 8) {
    port->Options &= static_cast<uint16_t>(~kOptSecondaryPic);
  } else {
    port->Options |= kOptSecondaryPic;
  }
  if (port->InterruptSlot >= 1 && port->InterruptSlot <= kInterruptEntries) {
    // Kept outside the record so that a stray interrupt can still be acknowledged on the right
    // controller after the port is closed.
    UartDriver.entry_on_secondary[port->InterruptSlot] = port->Irq >= 8;
  }
  // The vector is in place before the line is unmasked below.
  if (set_vector) SetInterruptVector(port->Vector, InterruptEntryRoutine(port->InterruptSlot));
  // A cleared mask bit lets the line through.
  OutPort(mask.mask_port, static_cast<uint8_t>(InPort(mask.mask_port) & ~mask.bit));
  if (port->Irq >= 8) {
    // The second controller reaches the processor through IRQ 2 of the first, so that line must be
    // open as well.
    OutPort(kPicMasterMask, static_cast<uint8_t>(InPort(kPicMasterMask) & ~kCascadeBit));
  }
  // On a PC, OUT2 gates the UART's interrupt output, so it is turned on after vector and masks are
  // ready.
  port->ModemControl = Read(base, kMcr) | kMcrOut2;
  Write(base, kMcr, port->ModemControl);
  port->TxIdle = true;
  port->TxInterruptOn = false;
}

void DisarmInterrupts(PortRecord* port, bool restore_vector) {
  InterruptsDisabled off;
  uint16_t base = port->Base;
  port->ModemControl &= static_cast<uint8_t>(~kMcrOut2);
  Write(base, kMcr, port->ModemControl);
  Write(base, kIer, 0);
  Read(base, kLsr);
  Read(base, kMsr);
  Read(base, kRbr);
  Read(base, kIir);
  IrqMask mask = MaskFor(port->Irq);
  // Masks only the port's own line. The cascade stays open, since other devices on the second
  // controller depend on it.
  OutPort(mask.mask_port, InPort(mask.mask_port) | mask.bit);
  if (restore_vector) SetInterruptVector(port->Vector, port->Saved.OldVector);
}

// ---- speed and framing ----

void SetLineParams(PortRecord* port, int32_t baud, uint8_t parity, uint8_t data_bits,
                   uint8_t stop_bits) {
  PortStatus = psOk;
  uint16_t base = port->Base;
  // A baud of 0 keeps the current speed and changes only the framing.
  if (baud != 0) {
    // Refused before any register is written, so speed and framing both stay as they were. The
    // upper limit keeps the divisor at 1 or more.
    if (baud < kLowestBaud || baud > kClockBaud) {
      ReportPortError(port, psBadBaud + psReported);
      return;
    }
    // With a clock of 115200, 9600 gives 12, and 110 gives 1047, sent as low byte 23 and high byte
    // 4.
    auto divisor = static_cast<uint16_t>(kClockBaud / baud);
    {
      InterruptsDisabled off;
      Write(base, kLcr, kLcrDlab);
      Write(base, kDll, static_cast<uint8_t>(divisor & 0xFF));
      Write(base, kDlm, static_cast<uint8_t>(divisor >> 8));
      // Writing the previous framing clears DLAB, which brings RBR, THR and IER back before
      // interrupts are allowed again.
      Write(base, kLcr, port->LineControl);
    }
    // Keeps the rate asked for, not the one reached: with a clock of 115200, 100000 gives divisor
    // 1, and a later read from the hardware reports 115200.
    port->Baud = baud;
  }
  port->LineControl = LineControlBits(parity, data_bits, stop_bits);
  Write(base, kLcr, port->LineControl);
  port->Parity = parity;
  port->DataBits = data_bits;
  port->StopBits = stop_bits;
  if (baud != 0) {
    port->LineStatus = Read(base, kLsr);
    port->ModemStatus = Read(base, kMsr);
    Read(base, kRbr);
    Read(base, kIir);
  }
}

void GetLineParams(PortRecord* port, int32_t& baud, uint8_t& parity, uint8_t& data_bits,
                   uint8_t& stop_bits, bool from_hardware) {
  PortStatus = psOk;
  // The record's copy is returned without touching the UART; reading the hardware may wait for the
  // transmitter and also updates the record.
  if (!from_hardware) {
    baud = port->Baud;
    parity = port->Parity;
    data_bits = port->DataBits;
    stop_bits = port->StopBits;
    return;
  }
  uint16_t base = port->Base;
  uint8_t lcr = 0, dll = 0, dlm = 0;
  {
    InterruptsDisabled off;
    // The DLAB write below drops the framing bits for a moment, so the last character must be out
    // first. Interrupts are off, so the interrupt routine cannot load another one meanwhile.
    WaitForLineStatusInTime(base, kLsrTemt, port->Baud);
    lcr = Read(base, kLcr);
    Write(base, kLcr, kLcrDlab);
    dll = Read(base, kDll);
    dlm = Read(base, kDlm);
    Write(base, kLcr, lcr);
  }
  int32_t divisor = dlm * 256 + dll;
  // A divisor of 0 cannot be divided by and is reported as the full clock rate.
  baud = divisor == 0 ? kClockBaud : kClockBaud / divisor;
  // An LCR of 0x1B reads as 8 data bits, 1 stop bit and parity 2, even.
  data_bits = static_cast<uint8_t>((lcr & kLcrWordLength) + 5);
  stop_bits = (lcr & kLcrTwoStopBits) ? 2 : 1;
  parity = ParityFromLcr(lcr);
  port->Baud = baud;
  port->Parity = parity;
  port->DataBits = data_bits;
  port->StopBits = stop_bits;
}

// ---- modem control and break ----

void SetModemLines(PortRecord* port, bool dtr, bool rts) {
  PortStatus = psOk;
  // OUT2 is set whatever the arguments, since the port's interrupts depend on it; MCR bits other
  // than these three are written as 0.
  port->ModemControl = static_cast<uint8_t>(kMcrOut2 | (dtr ? kMcrDtr : 0) | (rts ? kMcrRts : 0));
  Write(port->Base, kMcr, port->ModemControl);
}

void GetModemLines(PortRecord* port, bool& dtr, bool& rts) {
  PortStatus = psOk;
  uint8_t mcr = Read(port->Base, kMcr);
  dtr = mcr & kMcrDtr;
  rts = mcr & kMcrRts;
  port->ModemControl = mcr;
}

void SendBreak(PortRecord* port) {
  PortStatus = psOk;
  uint16_t base = port->Base;
  uint8_t lcr = Read(base, kLcr);
  // Keeps the interrupt routine from sending queued data between the steps of the break.
  InterruptsDisabled off;
  WaitForLineStatusInTime(base, kLsrThre, port->Baud);
  // The zero byte times the break: when THR is free again the byte is in the shift register and
  // the break goes on; when TEMT is set the byte has gone out and LCR is put back.
  Write(base, kThr, 0);
  WaitForLineStatusInTime(base, kLsrThre, port->Baud);
  Write(base, kLcr, lcr | kLcrBreak);
  WaitForLineStatusInTime(base, kLsrTemt, port->Baud);
  Write(base, kLcr, lcr);
}

// ---- start-up ----

void UartDriverStartup() {
  // Filled by position, so the order here must match the members of PortOpsTable.
  PortOps = PortOpsTable{
      OpenAndConfigure, OpenPort,        ClosePort,         SetLineParams,   GetLineParams,
      SetModemLines,    GetModemLines,   GetChar,           PeekChar,        PutChar,
      PrimeTransmitter, InputWaiting,    OutputRoom,        SendBreak,       ArmInterrupts,
      DisarmInterrupts, SaveUartState,   RestoreUartState,  ReportPortError, ReadLineStatus,
      GetModemStatus,   SetHardwareFlow, HardwareFlowState, SetSoftwareFlow, SoftwareFlowState,
      SetFlowChars,     BufferCounts,    FlushBuffers,      SetComResources,
  };
  // A repeated start-up must not link the exit routine a second time.
  if (!UartDriver.started) LinkExitRoutine(UartDriverExit);
  for (bool& taken : UartDriver.entry_taken) taken = false;
  UartDriver.started = true;
}

void ResetUartDriver() { UartDriver = InitialDriverState(); }

namespace {
// Exists only for its initialiser, which registers the reset when the program loads.
[[maybe_unused]] const bool kResetRegistered =
    RegisterModuleReset(ResetPhase::kState, "uart driver", ResetUartDriver);
}  // namespace

}  // namespace upleech

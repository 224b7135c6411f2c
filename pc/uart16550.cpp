#include "pc/uart16550.h"

#include "common/module_reset.h"
#include "host/idle.h"
#include "pc/interrupts.h"
#include "pc/io_bus.h"
#include "pc/machine.h"
#include "pc/pic8259.h"
#include "pc/serial_line.h"
#include "pc/trace.h"

namespace upleech {

namespace {

// Register offsets.
constexpr uint16_t kRbrThr = 0, kIer = 1, kIirFcr = 2, kLcr = 3, kMcr = 4, kLsr = 5, kMsr = 6,
                   kScr = 7;
constexpr uint16_t kRegisterCount = 8;

constexpr uint8_t kLcrDlab = 0x80, kLcrBreak = 0x40;
constexpr uint8_t kMcrDtr = 0x01, kMcrRts = 0x02, kMcrOut1 = 0x04, kMcrOut2 = 0x08, kMcrLoop = 0x10;
constexpr uint8_t kLsrDataReady = 0x01, kLsrErrorBits = 0x1E, kLsrThre = 0x20, kLsrTemt = 0x40,
                  kLsrFifoError = 0x80;
constexpr uint8_t kIerReceive = 0x01, kIerTransmit = 0x02, kIerLineStatus = 0x04, kIerModem = 0x08;
constexpr uint8_t kIirNone = 0x01, kIirLineStatus = 0x06, kIirReceive = 0x04, kIirTimeout = 0x0C,
                  kIirTransmit = 0x02, kIirModem = 0x00, kIirFifoOn = 0xC0;
constexpr uint8_t kLineWithoutModemInputs = kMsrCts | kMsrDsr | kMsrDcd;

constexpr uint16_t kBiosDivisor = 12;  // 9600 bps
constexpr uint8_t kBiosLcr = 0x03;     // 8 data bits, no parity, 1 stop bit
constexpr uint8_t kTriggerBytes[4] = {1, 4, 8, 14};

struct ByteFifo {
  uint8_t bytes[kUartFifoBytes];
  uint8_t head;  // oldest
  uint8_t count;

  void Push(uint8_t byte) {
    bytes[(head + count) % kUartFifoBytes] = byte;
    ++count;
  }
  uint8_t Pop() {
    uint8_t byte = bytes[head];
    head = static_cast<uint8_t>((head + 1) % kUartFifoBytes);
    --count;
    return byte;
  }
  uint8_t& Newest() { return bytes[(head + count - 1) % kUartFifoBytes]; }
  void Clear() { head = count = 0; }
};

struct Uart {
  bool attached;
  uint16_t base;
  uint8_t irq;
  UartChip chip;
  SerialLine line;

  uint8_t ier, lcr, mcr, scr, dll, dlm;
  bool fifo_enabled;
  uint8_t trigger_code;  // FCR bits 7..6
  ByteFifo rx, tx;       // tx: the holding register (or the FIFO) the driver writes
  bool shift_full;       // the transmitter shift register holds a byte for the line
  uint8_t shift_byte;
  uint8_t last_rbr;      // what RBR reads when nothing is waiting
  uint8_t line_errors;   // LSR bits 1..4, cleared by reading LSR
  uint8_t modem_inputs;  // MSR bits 4..7
  uint8_t modem_deltas;  // MSR bits 0..3, cleared by reading MSR
  bool timeout_pending;  // FIFO character time-out indication
  bool thre_latched;     // THR emptied since the last THR write / IIR read showing it
  bool irq_out;          // the level driven towards the controller

  uint16_t reported_divisor;  // last line settings the line was told
  uint8_t reported_framing;
  uint8_t reported_mcr;
  bool reported_break;
};

struct UartBoardState {
  Uart uarts[kMaxUarts];
  uint8_t high_on_irq[16];  // UARTs driving each IRQ line high (the lines are wired-OR)
  int device_id;            // 0: not registered with the machine
};

UartBoardState Board;

uint8_t FifoCapacity(const Uart& u) { return u.fifo_enabled ? kUartFifoBytes : 1; }
uint8_t TriggerBytes(const Uart& u) { return u.fifo_enabled ? kTriggerBytes[u.trigger_code] : 1; }
uint16_t Divisor(const Uart& u) { return static_cast<uint16_t>(u.dlm << 8 | u.dll); }
bool Loopback(const Uart& u) { return u.mcr & kMcrLoop; }

inline uint8_t InterruptIdentification(const Uart& u) {
  uint8_t id = kIirNone;
  if ((u.ier & kIerLineStatus) && (u.line_errors & kLsrErrorBits)) {
    id = kIirLineStatus;
  } else if ((u.ier & kIerReceive) && u.rx.count >= TriggerBytes(u) && u.rx.count > 0) {
    id = kIirReceive;
  } else if ((u.ier & kIerReceive) && u.fifo_enabled && u.timeout_pending && u.rx.count > 0) {
    id = kIirTimeout;
  } else if ((u.ier & kIerTransmit) && u.thre_latched) {
    id = kIirTransmit;
  } else if ((u.ier & kIerModem) && u.modem_deltas) {
    id = kIirModem;
  }
  return static_cast<uint8_t>(id | (u.fifo_enabled ? kIirFifoOn : 0));
}

uint8_t LineStatus(const Uart& u) {
  uint8_t lsr = u.line_errors;
  if (u.rx.count > 0) lsr |= kLsrDataReady;
  if (u.tx.count == 0) lsr |= kLsrThre;
  if (u.tx.count == 0 && !u.shift_full) lsr |= kLsrTemt;
  if (u.fifo_enabled && (u.line_errors & 0x1C)) lsr |= kLsrFifoError;
  return lsr;
}

void SetOutput(Uart& u, bool level) {
  if (level == u.irq_out) return;
  u.irq_out = level;
  if (TraceOn(kTraceUart)) TraceLine(kTraceUart, "%03X IRQ%u line %s", u.base, u.irq, level ? "high" : "low");
  uint8_t& high = Board.high_on_irq[u.irq & 15];
  high = static_cast<uint8_t>(level ? high + 1 : high - 1);
  SetIrqLevel(u.irq, high > 0);
}

void DriveIrqLine(Uart& u) {
  bool gate_open = (u.mcr & (kMcrOut2 | kMcrLoop)) == kMcrOut2;
  SetOutput(u, gate_open && !(InterruptIdentification(u) & kIirNone));
}

uint8_t ModemInputsNow(const Uart& u) {
  if (Loopback(u)) {
    uint8_t inputs = 0;
    if (u.mcr & kMcrRts) inputs |= kMsrCts;
    if (u.mcr & kMcrDtr) inputs |= kMsrDsr;
    if (u.mcr & kMcrOut1) inputs |= kMsrRi;
    if (u.mcr & kMcrOut2) inputs |= kMsrDcd;
    return inputs;
  }
  if (!u.line.modem_inputs) return kLineWithoutModemInputs;
  return u.line.modem_inputs(u.line.context) & 0xF0;
}

void RefreshModemInputs(Uart& u) {
  uint8_t now = ModemInputsNow(u);
  uint8_t changed = now ^ u.modem_inputs;
  if (changed & kMsrCts) u.modem_deltas |= 0x01;
  if (changed & kMsrDsr) u.modem_deltas |= 0x02;
  if ((changed & kMsrRi) && !(now & kMsrRi)) u.modem_deltas |= 0x04;  // trailing edge
  if (changed & kMsrDcd) u.modem_deltas |= 0x08;
  u.modem_inputs = now;
}

void Arrive(Uart& u, uint8_t byte) {
  u.timeout_pending = false;
  if (u.rx.count < FifoCapacity(u)) {
    u.rx.Push(byte);
    return;
  }
  u.line_errors |= 0x02;                      // overrun
  if (!u.fifo_enabled) u.rx.Newest() = byte;  // the RBR takes the new byte
}

bool LineReady(const Uart& u) {
  return !u.line.ready_to_transmit || u.line.ready_to_transmit(u.line.context);
}

// The shift register hands its byte to a ready line (or, in loopback, to
// the receiver) and then takes the next one from the holding register or
// FIFO. THR empties as soon as its last byte moves into the shift
// register, so a line that is not ready holds one byte more than THR.
void Transmit(Uart& u) {
  bool moved = false;
  for (;;) {
    if (u.shift_full && (Loopback(u) || LineReady(u))) {
      u.shift_full = false;
      if (Loopback(u)) {
        Arrive(u, u.shift_byte);
      } else if (u.line.transmit) {
        u.line.transmit(u.line.context, u.shift_byte);
      }
    }
    if (u.shift_full || u.tx.count == 0) break;
    u.shift_byte = u.tx.Pop();
    u.shift_full = true;
    moved = true;
  }
  if (moved && u.tx.count == 0) u.thre_latched = true;
}

void ReportLineSettings(Uart& u) {
  if (u.lcr & kLcrDlab) return;
  uint8_t framing = u.lcr & 0x3F;
  if (Divisor(u) == u.reported_divisor && framing == u.reported_framing) return;
  u.reported_divisor = Divisor(u);
  u.reported_framing = framing;
  if (u.line.line_settings) u.line.line_settings(u.line.context, u.reported_divisor, framing);
}

void ReportBreak(Uart& u) {
  bool on = u.lcr & kLcrBreak;
  if (on == u.reported_break) return;
  u.reported_break = on;
  if (u.line.set_break && !Loopback(u)) u.line.set_break(u.line.context, on);
}

void ReportModemControl(Uart& u) {
  // In loopback the outputs are held inactive towards the line.
  uint8_t outputs = Loopback(u) ? static_cast<uint8_t>(u.mcr & ~(kMcrDtr | kMcrRts)) : u.mcr;
  if (outputs == u.reported_mcr) return;
  u.reported_mcr = outputs;
  if (u.line.modem_control) u.line.modem_control(u.line.context, outputs);
}

void WriteFifoControl(Uart& u, uint8_t value) {
  if (u.chip != UartChip::k16550A) return;  // no FIFO: FCR is not there
  bool enable = value & 0x01;
  if (enable != u.fifo_enabled) {
    u.rx.Clear();
    u.tx.Clear();
    u.timeout_pending = false;
    u.fifo_enabled = enable;
  }
  if (!enable) return;
  if (value & 0x02) {
    u.rx.Clear();
    u.timeout_pending = false;
  }
  if (value & 0x04) u.tx.Clear();
  u.trigger_code = value >> 6;
}

uint8_t ReadReceiver(Uart& u) {
  if (u.rx.count > 0) u.last_rbr = u.rx.Pop();
  u.timeout_pending = false;
  return u.last_rbr;
}

void WriteTransmitter(Uart& u, uint8_t value) {
  u.thre_latched = false;
  if (u.tx.count < FifoCapacity(u)) {
    u.tx.Push(value);
  } else if (!u.fifo_enabled) {
    u.tx.Newest() = value;  // THR overwritten
  }
  Transmit(u);
}

void WriteInterruptEnable(Uart& u, uint8_t value) {
  uint8_t was = u.ier;
  u.ier = value & 0x0F;
  if (!(was & kIerTransmit) && (u.ier & kIerTransmit) && u.tx.count == 0) u.thre_latched = true;
}

void WriteModemControl(Uart& u, uint8_t value) {
  u.mcr = value & 0x1F;
  RefreshModemInputs(u);
  if (!Loopback(u)) Transmit(u);
  ReportModemControl(u);
}

uint8_t ReadRegisterValue(void* context, uint16_t port) {
  Uart& u = *static_cast<Uart*>(context);
  uint8_t value = 0xFF;
  switch (port - u.base) {
    case kRbrThr:
      if (u.lcr & kLcrDlab) return u.dll;
      value = ReadReceiver(u);
      break;
    case kIer:
      return (u.lcr & kLcrDlab) ? u.dlm : u.ier;
    case kIirFcr:
      value = InterruptIdentification(u);
      if ((value & 0x0F) == kIirTransmit) u.thre_latched = false;
      break;
    case kLcr:
      return u.lcr;
    case kMcr:
      return u.mcr;
    case kLsr:
      value = LineStatus(u);
      u.line_errors = 0;
      break;
    case kMsr:
      RefreshModemInputs(u);
      value = u.modem_inputs | u.modem_deltas;
      u.modem_deltas = 0;
      break;
    case kScr:
      return u.chip == UartChip::k8250 ? 0xFF : u.scr;
  }
  DriveIrqLine(u);  // the reads above may end an interrupt condition
  return value;
}

void WriteRegisterValue(void* context, uint16_t port, uint8_t value) {
  Uart& u = *static_cast<Uart*>(context);
  switch (port - u.base) {
    case kRbrThr:
      if (u.lcr & kLcrDlab) {
        u.dll = value;
      } else {
        WriteTransmitter(u, value);
      }
      break;
    case kIer:
      if (u.lcr & kLcrDlab) {
        u.dlm = value;
      } else {
        WriteInterruptEnable(u, value);
      }
      break;
    case kIirFcr:
      WriteFifoControl(u, value);
      break;
    case kLcr:
      u.lcr = value;
      ReportLineSettings(u);
      ReportBreak(u);
      break;
    case kMcr:
      WriteModemControl(u, value);
      break;
    case kLsr:
    case kMsr:
      break;  // read-only (factory test use not modelled)
    case kScr:
      u.scr = value;
      break;
  }
  DriveIrqLine(u);
}

// Register names by offset, as the driver sees them (DLAB set: DLL, DLM).
const char* const kReadNames[kRegisterCount] = {"RBR", "IER", "IIR", "LCR", "MCR", "LSR", "MSR", "SCR"};
const char* const kWriteNames[kRegisterCount] = {"THR", "IER", "FCR", "LCR", "MCR", "LSR", "MSR", "SCR"};

const char* RegisterName(const Uart& u, uint16_t port, const char* const* names) {
  uint16_t offset = static_cast<uint16_t>(port - u.base);
  if ((u.lcr & kLcrDlab) && offset <= kIer) return offset == kRbrThr ? "DLL" : "DLM";
  return names[offset];
}

uint8_t ReadRegister(void* context, uint16_t port) {
  uint8_t value = ReadRegisterValue(context, port);
  if (TraceOn(kTraceUart)) {
    const Uart& u = *static_cast<Uart*>(context);
    TraceLine(kTraceUart, "%03X read %s %02X", u.base, RegisterName(u, port, kReadNames), value);
  }
  return value;
}

void WriteRegister(void* context, uint16_t port, uint8_t value) {
  if (TraceOn(kTraceUart)) {
    const Uart& u = *static_cast<Uart*>(context);
    TraceLine(kTraceUart, "%03X write %s %02X", u.base, RegisterName(u, port, kWriteNames), value);
  }
  WriteRegisterValue(context, port, value);
}

Uart* FindUart(uint16_t base) {
  for (Uart& u : Board.uarts) {
    if (u.attached && u.base == base) return &u;
  }
  return nullptr;
}

void ResetChip(Uart& u) {
  u.ier = u.mcr = u.scr = 0;
  u.lcr = kBiosLcr;
  u.dll = kBiosDivisor & 0xFF;
  u.dlm = kBiosDivisor >> 8;
  u.fifo_enabled = false;
  u.trigger_code = 0;
  u.rx.Clear();
  u.tx.Clear();
  u.shift_full = false;
  u.last_rbr = 0;
  u.line_errors = 0;
  u.modem_deltas = 0;
  u.timeout_pending = false;
  u.thre_latched = false;
  u.irq_out = false;
  u.modem_inputs = ModemInputsNow(u);
  u.reported_divisor = kBiosDivisor;
  u.reported_framing = kBiosLcr;
  u.reported_mcr = 0;
  u.reported_break = false;
}

// One round for one UART; answers the number of bytes pulled from the line.
int PumpOne(Uart& u) {
  if (!Loopback(u)) Transmit(u);
  int pulled = 0;
  uint8_t byte = 0;
  while (!Loopback(u) && u.line.receive && u.rx.count < FifoCapacity(u) &&
         u.line.receive(u.line.context, &byte)) {
    Arrive(u, byte);
    ++pulled;
  }
  RefreshModemInputs(u);
  if (pulled == 0 && u.rx.count > 0 && u.fifo_enabled) u.timeout_pending = true;
  DriveIrqLine(u);
  return pulled;
}

int PumpRound() {
  int pulled = 0;
  for (Uart& u : Board.uarts) {
    if (u.attached) pulled += PumpOne(u);
  }
  return pulled;
}

// The board as a machine device: a round that took input may go on.
bool BoardRound() { return PumpRound() > 0; }

void LowerLine(Uart& u) { SetOutput(u, false); }

}  // namespace

bool AttachUart(uint16_t base, uint8_t irq, const SerialLine& line) {
  return AttachUart(base, irq, line, UartChip::k16550A);
}

bool AttachUart(uint16_t base, uint8_t irq, const SerialLine& line, UartChip chip) {
  if (irq > 15) return false;
  Uart* u = FindUart(base);
  if (u) {
    LowerLine(*u);
  } else {
    for (Uart& candidate : Board.uarts) {
      if (!candidate.attached) {
        u = &candidate;
        break;
      }
    }
  }
  if (!u) return false;
  *u = Uart{};
  u->base = base;
  u->irq = irq;
  u->chip = chip;
  u->line = line;
  ResetChip(*u);
  if (!AttachIoDevice(base, kRegisterCount, IoDevice{u, ReadRegister, WriteRegister})) return false;
  u->attached = true;
  if (Board.device_id == 0) Board.device_id = AddMachineDevice(BoardRound);
  return true;
}

void DetachUart(uint16_t base) {
  Uart* u = FindUart(base);
  if (!u) return;
  LowerLine(*u);
  DetachIoDevice(base, kRegisterCount);
  *u = Uart{};
}

void PumpUarts() { PumpRound(); }

bool InspectUart(uint16_t base, UartSnapshot& snapshot) {
  const Uart* u = FindUart(base);
  if (!u) return false;
  snapshot.ier = u->ier;
  snapshot.iir = InterruptIdentification(*u);
  snapshot.fcr = static_cast<uint8_t>((u->fifo_enabled ? 0x01 : 0) | u->trigger_code << 6);
  snapshot.lcr = u->lcr;
  snapshot.mcr = u->mcr;
  snapshot.lsr = LineStatus(*u);
  snapshot.msr = u->modem_inputs | u->modem_deltas;
  snapshot.scr = u->scr;
  snapshot.divisor = Divisor(*u);
  snapshot.rx_trigger_bytes = TriggerBytes(*u);
  snapshot.rx_waiting_bytes = u->rx.count;
  snapshot.tx_waiting_bytes = u->tx.count;
  snapshot.tx_shift_full = u->shift_full;
  snapshot.fifo_enabled = u->fifo_enabled;
  snapshot.irq_line = u->irq_out;
  snapshot.irq = u->irq;
  return true;
}

bool UartAttached(uint16_t base) { return FindUart(base) != nullptr; }

void UartReceiveByte(uint16_t base, uint8_t byte) {
  Uart* u = FindUart(base);
  if (!u) return;
  Arrive(*u, byte);
  DriveIrqLine(*u);
}

void UartRaiseLineErrors(uint16_t base, uint8_t lsr_bits) {
  Uart* u = FindUart(base);
  if (!u) return;
  u->line_errors |= lsr_bits & kLsrErrorBits;
  DriveIrqLine(*u);
}

void ResetUarts() {
  for (Uart& u : Board.uarts) {
    if (u.attached) DetachUart(u.base);
  }
  if (Board.device_id != 0) RemoveMachineDevice(Board.device_id);
  Board = UartBoardState{};
}

namespace {
[[maybe_unused]] const bool kResetRegistered =
    RegisterModuleReset(ResetPhase::kDevices, "uarts", ResetUarts);
}  // namespace

}  // namespace upleech

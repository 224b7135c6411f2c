#include "pc/uart16550.h"

#include "common/module_reset.h"
#include "host/idle.h"
#include "pc/interrupts.h"
#include "pc/io_bus.h"
#include "pc/machine.h"
#include "pc/pic8259.h"
#include "pc/serial_line.h"
#include "pc/tick_clock.h"
#include "pc/trace.h"
#include "pc/uart_registers.h"

namespace upleech {

namespace {

using namespace uart_reg;

constexpr uint8_t kLineWithoutModemInputs = kMsrCts | kMsrDsr | kMsrDcd;

constexpr uint16_t kBiosDivisor = 12;           // 9600 bps
constexpr uint8_t kBiosLcr = kLcrWordLength;    // 8 data bits, no parity, 1 stop bit
constexpr uint8_t kTriggerBytes[4] = {1, 4, 8, 14};
constexpr uint64_t kTimeoutCharacters = 4;      // silence before the FIFO time-out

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

// The paced line's timeline, in nanoseconds of machine time.
struct Pacing {
  bool on;
  uint64_t written_ns[kUartFifoBytes];  // when each transmit FIFO slot was written
  uint64_t tx_line_free_ns;             // the line finished the last character sent
  uint64_t tx_shift_end_ns;             // the character in the shift register is out
  bool tx_line_was_busy;                // the line refused a byte: it frees when it takes one
  bool rx_shift_full;                   // a byte is on its way in
  uint8_t rx_shift_byte;
  uint64_t rx_shift_end_ns;             // it is in
  bool rx_line_was_quiet;               // the last look found nothing waiting on the line
  bool rx_waited_for_service;           // a byte found the FIFO full once: next time it overruns
  uint64_t rx_last_activity_ns;         // a byte arrived or RBR was read
};

struct Uart {
  bool attached;
  uint16_t base;
  uint8_t irq;
  UartChip chip;
  SerialLine line;
  Pacing pacing;

  uint8_t ier, lcr, mcr, scr, dll, dlm;
  bool fifo_enabled;
  uint8_t trigger_code;  // FCR bits 7..6
  ByteFifo rx, tx;       // tx: the holding register (or the FIFO) the driver writes
  bool shift_full;       // the transmitter shift register holds a byte for the line
  uint8_t shift_byte;
  uint8_t last_rbr;      // what RBR reads when nothing is waiting
  uint8_t line_errors;   // LSR bits 1..4, cleared by reading LSR
  // FIFO mode: each waiting byte's own parity, framing and break bits,
  // alongside rx.bytes; they show in LSR once the byte is next to be read.
  uint8_t rx_errors[kUartFifoBytes];
  uint8_t modem_inputs;  // MSR bits 4..7
  uint8_t modem_deltas;  // MSR bits 0..3, cleared by reading MSR
  bool timeout_pending;  // FIFO character time-out indication
  bool thre_latched;     // THR emptied since the last THR write / IIR read showing it
  bool irq_out;          // the level driven towards the controller
  // Unpaced: the last pull stopped at a full FIFO, not at an empty line, so
  // the line may hold more. The line fills only in the host's waits, each
  // followed by a machine round that pulls, so without this flag a
  // handler's access would find the line empty.
  bool line_may_hold_more;

  uint16_t reported_divisor;  // last line settings the line was told
  uint8_t reported_framing;
  uint8_t reported_mcr;
  bool reported_break;
};

struct UartBoardState {
  Uart uarts[kMaxUarts];
  Uart* handler_stepped[kMaxUarts];  // unpaced UARTs whose line can bring bytes
  int handler_stepped_count;
  uint8_t high_on_irq[16];  // UARTs driving each IRQ line high (the lines are wired-OR)
  int device_id;            // 0: not registered with the machine
};

UartBoardState Board;

uint64_t NowNanos() { return MachineMicros() * 1000; }

uint8_t FifoCapacity(const Uart& u) { return u.fifo_enabled ? kUartFifoBytes : 1; }
uint8_t TriggerBytes(const Uart& u) { return u.fifo_enabled ? kTriggerBytes[u.trigger_code] : 1; }
uint16_t Divisor(const Uart& u) { return static_cast<uint16_t>(u.dlm << 8 | u.dll); }
bool Loopback(const Uart& u) { return u.mcr & kMcrLoop; }
uint64_t CharacterNanos(const Uart& u) { return UartCharacterNanos(Divisor(u), u.lcr); }

// The interrupt conditions, each as IER enables it. A time-out stands only
// while data below the trigger level would not already raise one.
inline bool LineStatusPending(const Uart& u) {
  return (u.ier & kIerLineStatus) && (u.line_errors & kLsrErrorBits);
}
inline bool ReceivedDataPending(const Uart& u) {
  return (u.ier & kIerReceivedData) && u.rx.count > 0 && u.rx.count >= TriggerBytes(u);
}
inline bool TimeoutPending(const Uart& u) {
  return (u.ier & kIerReceivedData) && u.rx.count > 0 && u.fifo_enabled && u.timeout_pending;
}
inline bool TransmitEmptyPending(const Uart& u) { return (u.ier & kIerTransmitEmpty) && u.thre_latched; }
inline bool ModemStatusPending(const Uart& u) { return (u.ier & kIerModemStatus) && u.modem_deltas; }

// The pending condition of highest priority, as IIR bits 3-0
// (kIirNoInterrupt when none): the one place the priority is worked out.
inline uint8_t PendingInterrupt(const Uart& u) {
  if (LineStatusPending(u)) return kIirLineStatus;
  if (ReceivedDataPending(u)) return kIirReceivedData;
  if (TimeoutPending(u)) return kIirTimeout;
  if (TransmitEmptyPending(u)) return kIirTransmitEmpty;
  if (ModemStatusPending(u)) return kIirModemStatus;
  return kIirNoInterrupt;
}

// Whether any condition stands (PendingInterrupt would not say none), in
// no order of priority but cheapest first: this runs after every register
// access, and the line needs no more than yes or no.
inline bool AnyInterruptPending(const Uart& u) {
  return TransmitEmptyPending(u) || LineStatusPending(u) || ModemStatusPending(u) ||
         ReceivedDataPending(u) || TimeoutPending(u);
}

inline uint8_t InterruptIdentification(const Uart& u) {
  return static_cast<uint8_t>(PendingInterrupt(u) | (u.fifo_enabled ? kIirFifoBits : 0));
}

// FIFO mode: whether a byte still waiting came with a parity or framing
// error or a break.
bool ErroredByteWaits(const Uart& u) {
  for (uint8_t i = 0; i < u.rx.count; ++i) {
    if (u.rx_errors[(u.rx.head + i) % kUartFifoBytes] & kLsrByteErrorBits) return true;
  }
  return false;
}

// LSR bit 7 (FIFO mode) stays set while an errored byte waits, through
// reads of LSR, until the last such byte has been read from RBR.
inline uint8_t LineStatus(const Uart& u) {
  uint8_t lsr = u.line_errors;
  if (u.rx.count > 0) lsr |= kLsrDataReady;
  if (u.tx.count == 0) lsr |= kLsrThre;
  if (u.tx.count == 0 && !u.shift_full) lsr |= kLsrTemt;
  if (u.fifo_enabled && ((u.line_errors & kLsrByteErrorBits) || ErroredByteWaits(u))) {
    lsr |= kLsrFifoError;
  }
  return lsr;
}

// Out of line: the level changes far less often than it is asked for.
[[gnu::noinline]] void ChangeOutput(Uart& u, bool level) {
  u.irq_out = level;
  if (TraceOn(kTraceUart)) TraceLine(kTraceUart, "%03X IRQ%u line %s", u.base, u.irq, level ? "high" : "low");
  uint8_t& high = Board.high_on_irq[u.irq & 15];
  high = static_cast<uint8_t>(level ? high + 1 : high - 1);
  SetIrqLevel(u.irq, high > 0);
}

inline void SetOutput(Uart& u, bool level) {
  if (level != u.irq_out) ChangeOutput(u, level);
}

inline void DriveIrqLine(Uart& u) {
  bool gate_open = (u.mcr & (kMcrOut2 | kMcrLoop)) == kMcrOut2;
  SetOutput(u, gate_open && AnyInterruptPending(u));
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
  return u.line.modem_inputs(u.line.context) & kMsrInputBits;
}

void RefreshModemInputs(Uart& u) {
  uint8_t now = ModemInputsNow(u);
  uint8_t changed = now ^ u.modem_inputs;
  if (changed & kMsrCts) u.modem_deltas |= kMsrDeltaCts;
  if (changed & kMsrDsr) u.modem_deltas |= kMsrDeltaDsr;
  if ((changed & kMsrRi) && !(now & kMsrRi)) u.modem_deltas |= kMsrTrailingRi;
  if (changed & kMsrDcd) u.modem_deltas |= kMsrDeltaDcd;
  u.modem_inputs = now;
}

// A byte in, with its own error bits (parity, framing, break). Without the
// FIFO they show in LSR at once; in the FIFO they wait with the byte and
// show once it is the next to be read. A time-out indication stands: only
// reading RBR ends it.
void Arrive(Uart& u, uint8_t byte, uint8_t errors = 0) {
  errors &= kLsrByteErrorBits;
  if (u.rx.count < FifoCapacity(u)) {
    u.rx_errors[(u.rx.head + u.rx.count) % kUartFifoBytes] = errors;
    u.rx.Push(byte);
    if (!u.fifo_enabled || u.rx.count == 1) u.line_errors |= errors;
    return;
  }
  u.line_errors |= kLsrOverrun;
  if (!u.fifo_enabled) {  // the RBR takes the new byte
    u.rx.Newest() = byte;
    u.line_errors |= errors;
  }
}

bool LineReady(const Uart& u) {
  return !u.line.ready_to_transmit || u.line.ready_to_transmit(u.line.context);
}

// A paced line keeps its speed only while a caller is on it: without
// carrier (DCD off on the line, loopback aside) nobody takes the bytes, so
// the transmitter hands on what it holds at once and the driver's ring
// empties into the void instead of at the line's speed.
bool PacingHolds(const Uart& u) {
  if (!u.pacing.on) return false;
  if (Loopback(u) || !u.line.modem_inputs) return true;
  return (u.line.modem_inputs(u.line.context) & kMsrDcd) != 0;
}

// Whether the character in the shift register may leave now. Paced, its
// last bit must be out; the line must take it either way.
bool ShiftMayEmpty(Uart& u, uint64_t now_ns) {
  if (PacingHolds(u) && now_ns < u.pacing.tx_shift_end_ns) return false;
  if (Loopback(u) || LineReady(u)) return true;
  u.pacing.tx_line_was_busy = true;
  return false;
}

void EmptyShift(Uart& u, uint64_t now_ns) {
  u.shift_full = false;
  Pacing& p = u.pacing;
  if (p.on) p.tx_line_free_ns = p.tx_line_was_busy || now_ns < p.tx_shift_end_ns ? now_ns : p.tx_shift_end_ns;
  p.tx_line_was_busy = false;
  if (Loopback(u)) {
    Arrive(u, u.shift_byte);
  } else if (u.line.transmit) {
    u.line.transmit(u.line.context, u.shift_byte);
  }
}

// The next byte into the shift register. Paced, its character starts when
// the line is free and the byte had been written, whichever is later.
void FillShift(Uart& u) {
  Pacing& p = u.pacing;
  uint64_t written_ns = p.written_ns[u.tx.head];
  u.shift_byte = u.tx.Pop();
  u.shift_full = true;
  if (!p.on) return;
  uint64_t start_ns = written_ns > p.tx_line_free_ns ? written_ns : p.tx_line_free_ns;
  p.tx_shift_end_ns = start_ns + CharacterNanos(u);
}

// The shift register hands its byte to a ready line (or, in loopback, to
// the receiver) and then takes the next one from the holding register or
// FIFO. THR empties as soon as its last byte moves into the shift
// register, so a line that is not ready holds one byte more than THR. On a
// paced line every character that is out by now goes, one after another.
void Transmit(Uart& u) {
  uint64_t now_ns = u.pacing.on ? NowNanos() : 0;
  bool moved = false;
  for (;;) {
    if (u.shift_full && ShiftMayEmpty(u, now_ns)) EmptyShift(u, now_ns);
    if (u.shift_full || u.tx.count == 0) break;
    FillShift(u);
    moved = true;
  }
  if (moved && u.tx.count == 0) u.thre_latched = true;
}

void ReportLineSettings(Uart& u) {
  if (u.lcr & kLcrDlab) return;
  uint8_t framing = u.lcr & kLcrFramingBits;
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

// A transmitter emptied by a reset or a change of FIFO mode raises THRE
// as its emptying by the line would (the shift register keeps its byte).
void ClearTransmitter(Uart& u) {
  if (u.tx.count > 0) u.thre_latched = true;
  u.tx.Clear();
}

void WriteFifoControl(Uart& u, uint8_t value) {
  if (u.chip != UartChip::k16550A) return;  // no FIFO: FCR is not there
  bool enable = value & kFcrEnable;
  if (enable != u.fifo_enabled) {
    u.rx.Clear();
    ClearTransmitter(u);
    u.timeout_pending = false;
    u.fifo_enabled = enable;
  }
  if (!enable) return;
  if (value & kFcrClearReceive) {
    u.rx.Clear();
    u.timeout_pending = false;
  }
  if (value & kFcrClearTransmit) ClearTransmitter(u);
  u.trigger_code = value >> kFcrTriggerShift;
}

uint8_t ReadReceiver(Uart& u) {
  if (u.rx.count > 0) u.last_rbr = u.rx.Pop();
  if (u.fifo_enabled && u.rx.count > 0) u.line_errors |= u.rx_errors[u.rx.head];
  u.timeout_pending = false;
  if (u.pacing.on) u.pacing.rx_last_activity_ns = NowNanos();
  return u.last_rbr;
}

void WriteTransmitter(Uart& u, uint8_t value) {
  u.thre_latched = false;
  if (u.tx.count < FifoCapacity(u)) {
    if (u.pacing.on) u.pacing.written_ns[(u.tx.head + u.tx.count) % kUartFifoBytes] = NowNanos();
    u.tx.Push(value);
  } else if (!u.fifo_enabled) {
    u.tx.Newest() = value;  // THR overwritten
  }
  Transmit(u);
}

void WriteInterruptEnable(Uart& u, uint8_t value) {
  uint8_t was = u.ier;
  u.ier = value & kIerBits;
  if (!(was & kIerTransmitEmpty) && (u.ier & kIerTransmitEmpty) && u.tx.count == 0) u.thre_latched = true;
}

void WriteModemControl(Uart& u, uint8_t value) {
  u.mcr = value & kMcrBits;
  RefreshModemInputs(u);
  if (!Loopback(u)) Transmit(u);
  ReportModemControl(u);
}

// IIR read: identifies the condition and ends it when it is THRE.
inline uint8_t ReadInterruptIdentification(Uart& u) {
  uint8_t value = InterruptIdentification(u);
  if ((value & kIirIdBits) != kIirTransmitEmpty) return value;  // this read ends nothing
  u.thre_latched = false;
  DriveIrqLine(u);
  return value;
}

// LSR read: clears the error bits it reports.
inline uint8_t ReadLineStatus(Uart& u) {
  uint8_t value = LineStatus(u);
  if (u.line_errors == 0) return value;  // no error bits to clear: nothing ends
  u.line_errors = 0;
  DriveIrqLine(u);
  return value;
}

// The registers the driver reads for every byte are tested for first, with
// plain branches: the jump through the table below, whose target changes
// from one access to the next, costs more than the whole register access.
uint8_t ReadRegisterValue(void* context, uint16_t port) {
  Uart& u = *static_cast<Uart*>(context);
  uint16_t offset = static_cast<uint16_t>(port - u.base);
  if (offset == kLsr) return ReadLineStatus(u);
  if (offset == kIir) return ReadInterruptIdentification(u);
  uint8_t value = 0xFF;
  switch (offset) {
    case kRbr:
      if (u.lcr & kLcrDlab) return u.dll;
      value = ReadReceiver(u);
      break;
    case kIer:
      return (u.lcr & kLcrDlab) ? u.dlm : u.ier;
    case kLcr:
      return u.lcr;
    case kMcr:
      return u.mcr;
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
  uint16_t offset = static_cast<uint16_t>(port - u.base);
  if (offset == kIer && !(u.lcr & kLcrDlab)) {  // the most frequent write: a plain branch
    WriteInterruptEnable(u, value);
    DriveIrqLine(u);
    return;
  }
  switch (offset) {
    case kThr:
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
    case kFcr:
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
  if ((u.lcr & kLcrDlab) && offset <= kIer) return offset == kDll ? "DLL" : "DLM";
  return names[offset];
}

// A traced access is written out of line, so that the untraced ones (every
// byte the driver moves) keep a short path.
[[gnu::noinline]] uint8_t TracedRead(void* context, uint16_t port) {
  uint8_t value = ReadRegisterValue(context, port);
  const Uart& u = *static_cast<Uart*>(context);
  TraceLine(kTraceUart, "%03X read %s %02X", u.base, RegisterName(u, port, kReadNames), value);
  return value;
}

[[gnu::noinline]] void TraceWrite(const Uart& u, uint16_t port, uint8_t value) {
  TraceLine(kTraceUart, "%03X write %s %02X", u.base, RegisterName(u, port, kWriteNames), value);
}

uint8_t ReadRegister(void* context, uint16_t port) {
  if (TraceOn(kTraceUart)) [[unlikely]] return TracedRead(context, port);
  return ReadRegisterValue(context, port);
}

void WriteRegister(void* context, uint16_t port, uint8_t value) {
  if (TraceOn(kTraceUart)) [[unlikely]] TraceWrite(*static_cast<Uart*>(context), port, value);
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
  bool paced = u.pacing.on;
  u.pacing = Pacing{};
  u.pacing.on = paced;
  u.pacing.rx_line_was_quiet = true;
}

bool TakeFromLine(Uart& u, uint8_t* byte) {
  return !Loopback(u) && u.line.receive && u.line.receive(u.line.context, byte);
}

// Unpaced: pulls while there is room, then the deterministic time-out
// rule. True when it took a byte (more may be waiting).
void ArmHandlerStep();

bool PullUnpaced(Uart& u) {
  bool pulled = false;
  bool had_more = u.line_may_hold_more;
  uint8_t byte = 0;
  for (;;) {
    u.line_may_hold_more = u.rx.count >= FifoCapacity(u);
    if (u.line_may_hold_more || !TakeFromLine(u, &byte)) break;
    Arrive(u, byte);
    pulled = true;
  }
  if (u.line_may_hold_more != had_more) ArmHandlerStep();
  return pulled;
}

bool ReceiveUnpaced(Uart& u) {
  bool pulled = PullUnpaced(u);
  if (!pulled && u.rx.count > 0 && u.fifo_enabled) u.timeout_pending = true;
  return pulled;
}

// At each IN and OUT of an interrupt handler: an unpaced receiver takes
// what its line holds now, as the host has it (no time-out rule: that
// comes at the machine's rounds). A paced line's next character is due a
// character time on, far beyond a handler's instruction.
void HandlerStep() {
  for (int i = 0; i < Board.handler_stepped_count; ++i) {
    Uart& u = *Board.handler_stepped[i];
    if (u.line_may_hold_more && PullUnpaced(u)) DriveIrqLine(u);
  }
}

// The step is set only while a line may hold more, so that a handler's IN
// and OUT cost nothing more otherwise (a door's output path).
void ArmHandlerStep() {
  bool any = false;
  for (int i = 0; i < Board.handler_stepped_count; ++i) any = any || Board.handler_stepped[i]->line_may_hold_more;
  SetHandlerTimeStep(any ? HandlerStep : nullptr);
}

// The UARTs HandlerStep moves: unpaced ones whose line can bring bytes.
void ListHandlerSteppedUarts() {
  Board.handler_stepped_count = 0;
  for (Uart& u : Board.uarts) {
    if (u.attached && !u.pacing.on && u.line.receive) Board.handler_stepped[Board.handler_stepped_count++] = &u;
  }
  ArmHandlerStep();
}

// The received character is in: into the FIFO, unless the FIFO is full.
// A full FIFO first gets one round of interrupt delivery to be emptied
// (the routine would have run as it filled); still full, the byte is lost
// to an overrun. False when it waits for that round.
bool CompleteReceive(Uart& u) {
  Pacing& p = u.pacing;
  if (u.rx.count >= FifoCapacity(u) && !p.rx_waited_for_service) {
    p.rx_waited_for_service = true;
    return false;
  }
  p.rx_waited_for_service = false;
  p.rx_shift_full = false;
  p.rx_last_activity_ns = p.rx_shift_end_ns;
  Arrive(u, p.rx_shift_byte);
  return true;
}

// Paced: the line's bytes come in one character time apart.
// True when the round stopped early (a full FIFO waiting for service, or
// more characters due than one round takes).
bool ReceivePaced(Uart& u) {
  Pacing& p = u.pacing;
  uint64_t now_ns = NowNanos();
  for (int step = 0; step <= kUartFifoBytes; ++step) {
    if (p.rx_shift_full) {
      if (now_ns < p.rx_shift_end_ns) return false;
      if (!CompleteReceive(u)) return true;
    }
    uint8_t byte = 0;
    if (!TakeFromLine(u, &byte)) {
      p.rx_line_was_quiet = true;
      return false;
    }
    // A byte that came after a quiet look came since (the host wait wakes
    // when bytes come, so "now" is close); one that waited behind another
    // starts when that one is in.
    uint64_t start_ns = p.rx_shift_end_ns;
    if (p.rx_line_was_quiet && now_ns > start_ns) start_ns = now_ns;
    p.rx_line_was_quiet = false;
    p.rx_shift_end_ns = start_ns + CharacterNanos(u);
    p.rx_shift_byte = byte;
    p.rx_shift_full = true;
  }
  return true;
}

// The FIFO time-out on a paced line: bytes wait below the trigger level
// and four character times passed with none in and none read.
uint64_t TimeoutDueNanos(const Uart& u) {
  return u.pacing.rx_last_activity_ns + kTimeoutCharacters * CharacterNanos(u);
}

bool TimeoutMayCome(const Uart& u) { return u.fifo_enabled && u.rx.count > 0 && !u.timeout_pending; }

void ApplyPacedTimeout(Uart& u) {
  if (TimeoutMayCome(u) && NowNanos() >= TimeoutDueNanos(u)) u.timeout_pending = true;
}

// One round for one UART; true when it took input another round may continue.
// The transmitter runs in loopback too: a paced character written there
// reaches the receiver only once its time is out, at a pump.
bool PumpOne(Uart& u) {
  Transmit(u);
  bool more = u.pacing.on ? ReceivePaced(u) : ReceiveUnpaced(u);
  if (u.pacing.on) ApplyPacedTimeout(u);
  RefreshModemInputs(u);
  DriveIrqLine(u);
  return more;
}

bool PumpRound() {
  bool more = false;
  for (Uart& u : Board.uarts) {
    if (u.attached) more = PumpOne(u) || more;
  }
  return more;
}

void KeepEarliest(uint64_t due_ns, uint64_t& earliest_ns) {
  if (due_ns < earliest_ns) earliest_ns = due_ns;
}

// When a paced UART next has work: a character out or in, the time-out.
// A transmitter the line refused waits for the line, not for a time.
uint64_t PacedDueNanos(const Uart& u) {
  const Pacing& p = u.pacing;
  uint64_t earliest_ns = UINT64_MAX;
  if (u.shift_full && !p.tx_line_was_busy) KeepEarliest(p.tx_shift_end_ns, earliest_ns);
  if (p.rx_shift_full) KeepEarliest(p.rx_shift_end_ns, earliest_ns);
  if (TimeoutMayCome(u)) KeepEarliest(TimeoutDueNanos(u), earliest_ns);
  return earliest_ns;
}

// The board as a machine device: a round that took input may go on.
bool BoardRound() { return PumpRound(); }

int64_t BoardDueMicros() {
  uint64_t earliest_ns = UINT64_MAX;
  for (const Uart& u : Board.uarts) {
    if (u.attached && u.pacing.on) KeepEarliest(PacedDueNanos(u), earliest_ns);
  }
  if (earliest_ns == UINT64_MAX) return -1;
  return static_cast<int64_t>((earliest_ns + 999) / 1000);
}

void LowerLine(Uart& u) { SetOutput(u, false); }

}  // namespace

bool AttachUart(uint16_t base, uint8_t irq, const SerialLine& line) {
  return AttachUart(base, irq, line, UartChip::k16550A);
}

bool AttachUart(uint16_t base, uint8_t irq, const SerialLine& line, UartChip chip) {
  return AttachUart(base, irq, line, UartKind{chip, false});
}

uint64_t UartCharacterNanos(uint16_t divisor, uint8_t lcr) {
  uint64_t data_bits = 5 + (lcr & kLcrWordLength);
  uint64_t half_bits = 2 * (1 + data_bits + ((lcr & kLcrParity) ? 1 : 0));  // start, data, parity
  if (lcr & kLcrTwoStopBits) {
    half_bits += data_bits == 5 ? 3 : 4;  // 1.5 or 2 stop bits
  } else {
    half_bits += 2;
  }
  uint64_t clocks = divisor == 0 ? 65536 : divisor;
  return half_bits * clocks * 1000000000ULL / (2 * kClockHz);
}

bool AttachUart(uint16_t base, uint8_t irq, const SerialLine& line, UartKind kind) {
  UartChip chip = kind.chip;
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
  u->pacing.on = kind.paced;
  ResetChip(*u);
  if (!AttachIoDevice(base, kRegisterCount, IoDevice{u, ReadRegister, WriteRegister})) {
    ListHandlerSteppedUarts();
    return false;
  }
  u->attached = true;
  if (Board.device_id == 0) Board.device_id = AddMachineDevice(BoardRound, BoardDueMicros);
  ListHandlerSteppedUarts();
  return true;
}

void DetachUart(uint16_t base) {
  Uart* u = FindUart(base);
  if (!u) return;
  LowerLine(*u);
  DetachIoDevice(base, kRegisterCount);
  *u = Uart{};
  ListHandlerSteppedUarts();
}

bool PumpUarts() { return PumpRound(); }

void FinishPacedTransmission(uint16_t base, int max_ms) {
  Uart* u = FindUart(base);
  if (!u || !u->pacing.on || Loopback(*u)) return;
  uint64_t deadline_us = MachineMicros() + static_cast<uint64_t>(max_ms < 0 ? 0 : max_ms) * 1000;
  for (;;) {
    Transmit(*u);
    uint64_t now_us = MachineMicros();
    if (!u->shift_full || now_us >= deadline_us) return;
    if (TestClockInUse()) {
      AdvanceTestMs(1);
      continue;
    }
    // The host wait sleeps until the character in the shift register is
    // out (the board's due time bounds it, and its pump hands the byte on)
    // or the time allowed is up; a line that refused a byte has no due
    // time and is asked again each millisecond.
    uint64_t left_ms = (deadline_us - now_us + 999) / 1000;
    WaitForActivity(u->pacing.tx_line_was_busy ? 1 : static_cast<int>(left_ms));
  }
}

bool InspectUart(uint16_t base, UartSnapshot& snapshot) {
  const Uart* u = FindUart(base);
  if (!u) return false;
  snapshot.ier = u->ier;
  snapshot.iir = InterruptIdentification(*u);
  snapshot.fcr = static_cast<uint8_t>((u->fifo_enabled ? kFcrEnable : 0) | u->trigger_code << kFcrTriggerShift);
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
  snapshot.rx_shift_full = u->pacing.rx_shift_full;
  snapshot.fifo_enabled = u->fifo_enabled;
  snapshot.irq_line = u->irq_out;
  snapshot.irq = u->irq;
  return true;
}

bool UartAttached(uint16_t base) { return FindUart(base) != nullptr; }

void UartReceiveByte(uint16_t base, uint8_t byte, uint8_t error_bits) {
  Uart* u = FindUart(base);
  if (!u) return;
  Arrive(*u, byte, error_bits);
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

// The data half of the UART driver: the interrupt routine and its four
// entries, the rings, flow control.
//
// The interrupt routine runs from the vector the port's IRQ goes through
// (ArmInterrupts points it at the port's entry) with interrupts disabled,
// and loops on IIR until the UART has nothing pending, so one interrupt
// serves every condition; with a line that takes bytes as fast as they
// come, one interrupt can send a whole output ring. The loop stops after
// kIirPassLimit passes, so a UART whose IIR never clears (a broken or
// vanished card) cannot hold the machine in its interrupt routine; the end
// of interrupt then raises the line anew for what is still pending.
//
// The foreground's status questions first let the machine catch up
// (pc/machine.h), so they answer for what has arrived by the time they
// are asked, as the interrupt service would have taken it meanwhile.
#include "pc/interrupts.h"
#include "pc/machine.h"
#include "pc/trace.h"
#include "serial/uart_driver.h"
#include "serial/uart_registers.h"

namespace upleech {

using namespace uart_reg;

namespace {

// CTS, DSR and DCD changes accumulate until the program reads them.
constexpr uint8_t kModemChangeBitsKept = kMsrDeltaCts | kMsrDeltaDsr | kMsrDeltaDcd;
constexpr uint8_t kTxHeldByLines = 1, kTxHeldByXoff = 2;

uint16_t Advance(uint16_t position, uint16_t size) {
  return static_cast<uint16_t>(position + 1 == size ? 0 : position + 1);
}

// The foreground's change to a ring count the interrupt routine also
// changes: a read and a write, with an instruction boundary between them,
// so it must run with interrupts off (an interrupt taken between them
// would have its own change overwritten).
void AddToSharedCount(uint16_t& count, int delta) {
  uint16_t was = count;
  InstructionGap();
  count = static_cast<uint16_t>(was + delta);
}

// What one received byte does; false when it was dropped (ring full).
bool TakeReceivedByte(PortRecord* port, uint8_t byte) {
  if (port->SwFlowOptions & kSwFlowTransmit) {
    if (byte == port->XoffChar) {
      port->XoffReceived = true;
      return true;
    }
    if (byte == port->XonChar) {
      port->XoffReceived = false;
      if (port->OutCount > 0) TransmitNext(port);
      return true;
    }
  }
  if ((port->SwFlowOptions & kSwFlowReceive) && port->InCount >= port->XoffAt && !port->XoffSent) {
    port->XoffSent = true;
    SendImmediate(port, port->XoffChar);
  }
  if (port->HwRxMask != 0 && port->InCount >= port->HwStopAt && !port->HwRxHeld) {
    port->ModemControl ^= port->HwRxMask;
    port->HwRxHeld = true;
    Write(port->Base, kMcr, port->ModemControl);
  }
  if (TraceOn(kTraceSerial)) {
    TraceLine(kTraceSerial, "%03X ring in %02X%s", port->Base, byte,
              port->InCount < port->InSize ? "" : " (ring full: dropped)");
  }
  if (port->InCount < port->InSize) {
    port->InStorage[port->InHead] = byte;
    ++port->InCount;
    port->InHead = Advance(port->InHead, port->InSize);
    return true;
  }
  ++port->LostCount;
  return false;
}

// Received data: one byte, or in FIFO mode every byte the FIFO holds.
void ServiceReceived(PortRecord* port, uint8_t iir) {
  for (;;) {
    port->LastReceived = Read(port->Base, kRbr);
    if (!TakeReceivedByte(port, port->LastReceived)) return;
    if (!(iir & kIirFifoBits)) return;
    uint8_t lsr = Read(port->Base, kLsr);
    port->LineStatus |= lsr;
    if (!(lsr & kLsrDataReady)) return;
  }
}

// An XON or XOFF that could not go out when it was due goes ahead of the
// queue as soon as THR is free; the data byte follows at the next THRE.
bool SendPendingFlowChar(PortRecord* port) {
  if (!port->FlowCharPending || !(Read(port->Base, kLsr) & kLsrThre)) return false;
  Write(port->Base, kThr, port->PendingFlowChar);
  port->FlowCharPending = false;
  port->TxIdle = false;
  return true;
}

void ServiceTransmitEmpty(PortRecord* port) {
  port->TxIdle = true;
  port->LineStatus |= Read(port->Base, kLsr);
  if (SendPendingFlowChar(port)) return;
  if (port->OutCount > 0 && port->TxHeldBy == 0) {
    TransmitNext(port);
  } else {
    Write(port->Base, kIer, kIerArmed);
    port->TxInterruptOn = false;
  }
}

void ServiceModemStatus(PortRecord* port) {
  port->ModemStatus =
      static_cast<uint8_t>(Read(port->Base, kMsr) | (port->ModemStatus & kModemChangeBitsKept));
  if (port->OutCount > 0) TransmitNext(port);
}

void EndOfInterrupt(PortRecord* port) {
  if (port->Options & kOptSecondaryPic) OutPort(kPicSecondaryCommand, kPicEoi);
  OutPort(kPicMasterCommand, kPicEoi);
  if (port->NoScratchUart) return;
  // Turning IER off and on again makes the UART raise its line anew for any
  // condition still pending, so the edge-triggered controller sees it.
  uint8_t ier = Read(port->Base, kIer);
  Write(port->Base, kIer, 0);
  Write(port->Base, kIer, ier);
}

template <uint8_t Entry>
void InterruptEntry() {
  ServiceUartInterrupt(Entry);
}

constexpr InterruptHandler kEntryRoutines[kInterruptEntries + 1] = {
    nullptr, InterruptEntry<1>, InterruptEntry<2>, InterruptEntry<3>, InterruptEntry<4>};

}  // namespace

// ---- interrupt service ----

void ServiceUartInterrupt(uint8_t entry) {
  PortRecord* port = entry >= 1 && entry <= kInterruptEntries ? PortRegistry[entry] : nullptr;
  if (TraceOn(kTraceSerial)) {
    if (port != nullptr) {
      TraceLine(kTraceSerial, "interrupt routine, entry %u, port %03X", entry, port->Base);
    } else {
      TraceLine(kTraceSerial, "interrupt routine, entry %u, no port: stray", entry);
    }
  }
  if (!port) {
    // A stray interrupt through an entry whose port is gone: acknowledge it
    // on the controller(s) it came through, so its level is not left in
    // service.
    if (entry >= 1 && entry <= kInterruptEntries && UartDriver.entry_on_secondary[entry]) {
      OutPort(kPicSecondaryCommand, kPicEoi);
    }
    OutPort(kPicMasterCommand, kPicEoi);
    return;
  }
  uint8_t iir = Read(port->Base, kIir);
  for (int pass = 0; pass < kIirPassLimit && !(iir & kIirNoInterrupt); ++pass) {
    switch (iir & kIirKindBits) {
      case kIirLineStatus:
        port->LineStatus |= Read(port->Base, kLsr);
        break;
      case kIirReceivedData:
        ServiceReceived(port, iir);
        break;
      case kIirTransmitEmpty:
        ServiceTransmitEmpty(port);
        break;
      case kIirModemStatus:
        ServiceModemStatus(port);
        break;
    }
    iir = Read(port->Base, kIir);
  }
  EndOfInterrupt(port);
}

InterruptHandler InterruptEntryRoutine(uint8_t entry) {
  return entry >= 1 && entry <= kInterruptEntries ? kEntryRoutines[entry] : nullptr;
}

void TransmitNext(PortRecord* port) {
  if (port->OutCount == 0) return;  // nothing queued: nothing to start
  if ((port->ModemStatus ^ port->HwTxLevels) & port->HwTxMask) {
    port->TxHeldBy = kTxHeldByLines;
    return;
  }
  if (port->SwFlowOptions & kSwFlowTransmit) {
    port->TxHeldBy = kTxHeldByXoff;
    if (port->XoffReceived) return;
  }
  Write(port->Base, kIer, kIerWithTransmit);
  port->TxInterruptOn = true;
  port->TxIdle = false;
  port->TxHeldBy = 0;
  // A slow line may still hold the last byte in THR (a modem-status
  // interrupt or a received XON can get here meanwhile). The byte stays
  // queued; the transmitter-empty interrupt, now on, sends it when THR is
  // free, so nothing waits and nothing is overwritten.
  if (!(Read(port->Base, kLsr) & kLsrThre)) return;
  if (SendPendingFlowChar(port)) return;
  Write(port->Base, kThr, port->OutStorage[port->OutTail]);
  --port->OutCount;
  port->OutTail = Advance(port->OutTail, port->OutSize);
}

// XON and XOFF go out ahead of the queue. The wait for THR is bounded: a
// line that stays blocked for the whole wait keeps the byte pending (a newer
// one replaces it: only the latest state matters to the remote) and turns
// the transmitter-empty interrupt on, which sends it once THR is free,
// rather than have it overwrite the data byte THR holds or be lost.
void SendImmediate(PortRecord* port, uint8_t byte) {
  if (port->TxInterruptOn) port->TxIdle = false;
  if (WaitForLineStatus(port->Base, kLsrThre)) {
    Write(port->Base, kThr, byte);
    port->FlowCharPending = false;
    return;
  }
  port->PendingFlowChar = byte;
  port->FlowCharPending = true;
  Write(port->Base, kIer, kIerWithTransmit);
  port->TxInterruptOn = true;
  port->TxIdle = false;
}

void PrimeTransmitter(PortRecord* port) {
  if (port->TxIdle) TransmitNext(port);
}

// ---- foreground data transfer ----

void PutChar(PortRecord* port, uint8_t byte) {
  PortStatus = psOk;
  if (TraceOn(kTraceSerial)) TraceLine(kTraceSerial, "%03X PutChar %02X", port->Base, byte);
  if (!port->Buffered) {
    if (Read(port->Base, kLsr) & kLsrThre) {
      Write(port->Base, kThr, byte);
    } else {
      ReportPortError(port, psBufferFull + psReported);
    }
    return;
  }
  if (port->OutCount >= port->OutSize) {
    ReportPortError(port, psBufferFull + psReported);
    return;
  }
  InterruptsDisabled off;
  port->OutStorage[port->OutHead] = byte;
  AddToSharedCount(port->OutCount, 1);
  port->OutHead = Advance(port->OutHead, port->OutSize);
  PrimeTransmitter(port);
}

namespace {

uint16_t TakeLineErrorCode(PortRecord* port) {
  InterruptsDisabled off;  // clearing the reported bits is one step for the interrupt routine
  uint16_t code = 0;
  if (port->LineStatus & kLsrOverrun) {
    code = psOverrunError;
  } else if (port->LineStatus & kLsrParity) {
    code = psParityError;
  } else if (port->LineStatus & kLsrFraming) {
    code = psFramingError;
  }
  if (code) port->LineStatus &= static_cast<uint8_t>(~(kLsrOverrun | kLsrParity | kLsrFraming));
  return code;
}

void ResumeReception(PortRecord* port) {
  if (port->HwRxMask != 0 && port->HwRxHeld && port->InCount < port->HwResumeAt) {
    port->ModemControl ^= port->HwRxMask;
    Write(port->Base, kMcr, port->ModemControl);
    port->HwRxHeld = false;
  }
  if (port->SwFlowOptions != 0 && port->XoffSent && port->InCount < port->XonAt) {
    port->XoffSent = false;
    SendImmediate(port, port->XonChar);
  }
}

void ReportTooFewBytes(PortRecord* port, uint8_t& byte) {
  byte = 0xFF;
  ReportPortError(port, psBufferEmpty + psReported);
  PortStatus = psBufferEmpty;
}

}  // namespace

bool GetChar(PortRecord* port, uint8_t& byte) {
  PortStatus = psOk;
  if (port->InCount == 0) {
    ReportTooFewBytes(port, byte);
    return false;
  }
  byte = port->InStorage[port->InTail];
  port->InTail = Advance(port->InTail, port->InSize);
  if (TraceOn(kTraceSerial)) TraceLine(kTraceSerial, "%03X GetChar %02X", port->Base, byte);
  {
    InterruptsDisabled off;
    AddToSharedCount(port->InCount, -1);
  }
  uint16_t code = TakeLineErrorCode(port);
  if (code == 0 && port->LostCount > 0) {
    code = psBufferFull;
    port->LostCount = 0;
  }
  if (code != 0) ReportPortError(port, static_cast<uint16_t>(code + psReported));
  ResumeReception(port);
  return true;
}

bool PeekChar(PortRecord* port, uint8_t& byte, uint16_t position) {
  PortStatus = psOk;
  if (position == 0) {  // there is no byte before the oldest
    byte = 0xFF;
    ReportPortError(port, psOutOfRange + psReported);
    return false;
  }
  if (port->InCount < position) {
    ReportTooFewBytes(port, byte);
    return false;
  }
  uint32_t index = (static_cast<uint32_t>(port->InTail) + position - 1) % port->InSize;
  byte = port->InStorage[index];
  return true;
}

bool InputWaiting(PortRecord* port) {
  CatchUpMachine();
  return port->InCount > 0;
}

bool OutputRoom(PortRecord* port) {
  CatchUpMachine();
  if (port->Buffered) return port->OutCount < port->OutSize;
  return Read(port->Base, kLsr) & kLsrThre;
}

uint8_t ReadLineStatus(PortRecord* port) {
  port->LineStatus = Read(port->Base, kLsr);
  return port->LineStatus;
}

uint8_t GetModemStatus(PortRecord* port) {
  CatchUpMachine();
  return port->ModemStatus;
}

void BufferCounts(PortRecord* port, uint16_t& in_free, uint16_t& out_free, uint16_t& in_used,
                  uint16_t& out_used) {
  CatchUpMachine();
  uint16_t in_count = port->InCount;  // read once, before the outputs are written
  uint16_t out_count = port->OutCount;
  in_used = in_count;
  out_used = out_count;
  in_free = static_cast<uint16_t>(port->InSize - in_count);
  out_free = static_cast<uint16_t>(port->OutSize - out_count);
}

void FlushBuffers(PortRecord* port, bool flush_input, bool flush_output) {
  if (flush_input) {
    {
      InterruptsDisabled off;
      port->InTail = port->InHead;
      port->InCount = 0;
    }
    if (port->HwRxHeld) {
      port->HwRxHeld = false;
      if (port->HwRxMask & kMcrDtr) {
        SetModemLines(port, port->HwRxLevels & kMcrDtr, port->ModemControl & kMcrRts);
      }
      if (port->HwRxMask & kMcrRts) {
        SetModemLines(port, port->ModemControl & kMcrDtr, port->HwRxLevels & kMcrRts);
      }
    }
    if (port->SwFlowOptions != 0 && port->XoffSent) {
      port->XoffSent = false;
      PutChar(port, port->XonChar);
    }
  }
  if (flush_output) {
    InterruptsDisabled off;
    port->OutTail = port->OutHead;
    port->OutCount = 0;
  }
}

// ---- flow control ----

void SetSoftwareFlow(PortRecord* port, bool enable, uint16_t xoff_at, uint16_t xon_at,
                     uint8_t options) {
  PortStatus = psOk;
  if (!enable) {
    port->SwFlowOptions = 0;
    return;
  }
  if ((options & kSwFlowReceive) && (!InRange(xoff_at, kMinRingBytes, port->InSize) ||
                                     !InRange(xon_at, kMinRingBytes, xoff_at))) {
    ReportPortError(port, psOutOfRange + psReported);
    return;
  }
  port->SwFlowOptions = options;
  port->XoffAt = xoff_at;
  port->XonAt = xon_at;
  port->XoffReceived = false;
  port->XoffSent = false;
}

void SetHardwareFlow(PortRecord* port, bool enable, uint16_t stop_at, uint16_t resume_at,
                     uint8_t options) {
  PortStatus = psOk;
  if (!enable) {
    port->HwRxMask = 0;
    port->HwTxMask = 0;
    return;
  }
  if (options == 0) {
    ReportPortError(port, psBadArgument + psReported);
    return;
  }
  if (!InRange(stop_at, kMinRingBytes, port->InSize) ||
      !InRange(resume_at, kMinRingBytes, stop_at)) {
    ReportPortError(port, psOutOfRange + psReported);
    return;
  }
  struct FlowLine {
    uint8_t use, active_low;
    bool transmit_side;
    uint8_t line_bit;
  };
  static constexpr FlowLine kLines[] = {
      {kHwFlowDtr, kHwFlowDtrLow, false, kMcrDtr},
      {kHwFlowRts, kHwFlowRtsLow, false, kMcrRts},
      {kHwFlowDsr, kHwFlowDsrLow, true, kMsrDsr},
      {kHwFlowCts, kHwFlowCtsLow, true, kMsrCts},
  };
  port->HwTxMask = port->HwTxLevels = port->HwRxMask = port->HwRxLevels = 0;
  for (const FlowLine& line : kLines) {
    if (!(options & line.use)) continue;
    uint8_t& mask = line.transmit_side ? port->HwTxMask : port->HwRxMask;
    uint8_t& levels = line.transmit_side ? port->HwTxLevels : port->HwRxLevels;
    mask |= line.line_bit;
    if (!(options & line.active_low)) levels |= line.line_bit;
  }
  port->HwStopAt = stop_at;
  port->HwResumeAt = resume_at;
}

uint8_t HardwareFlowState(PortRecord* port) {
  if (port->HwRxMask == 0 && port->HwTxMask == 0) return 0;
  bool tx_held = port->TxHeldBy == kTxHeldByLines;
  if (port->HwRxHeld && tx_held) return 4;
  if (tx_held) return 2;
  if (port->HwRxHeld) return 3;
  return 1;
}

uint8_t SoftwareFlowState(PortRecord* port) {
  if (port->SwFlowOptions == 0) return 0;
  if (port->XoffSent && port->XoffReceived) return 4;
  if (port->XoffSent) return 3;
  if (port->XoffReceived) return 2;
  return 1;
}

void SetFlowChars(PortRecord* port, uint8_t xon, uint8_t xoff, bool resume) {
  if (resume && port->XoffReceived) {
    port->XoffReceived = false;
    if (port->OutCount > 0) {
      InterruptsDisabled off;  // the transmitter is only ever started with interrupts off
      PrimeTransmitter(port);
    }
  }
  if (xon != xoff) {
    port->XonChar = xon;
    port->XoffChar = xoff;
  }
}

}  // namespace upleech

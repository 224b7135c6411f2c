#pragma once
// The port layer: the table of port operations, the per-port record, the
// registry of open ports, the status word and its codes.
//
// All serial work goes through PortOps, a table of 29 operations that a
// port module (here the UART driver, serial/uart_driver.h) fills at its
// start-up. Until then every slot but ReportPortError answers with status
// psNotSupported (8905) and a False or 0 result, and does nothing else.
//
// Errors are reported through PortStatus (0 = success), not through
// results. A code passed through ReportPortError is the base code plus
// psReported (10000); a code stored directly is the base code alone.
#include <cstdint>

#include "pc/interrupts.h"

namespace upleech {

// Status codes.
inline constexpr uint16_t psOk = 0;
inline constexpr uint16_t psNoMemory = 8;
inline constexpr uint16_t psNoFreeSlot = 2900;
inline constexpr uint16_t psOverrunError = 2901;
inline constexpr uint16_t psParityError = 2902;
inline constexpr uint16_t psFramingError = 2903;
inline constexpr uint16_t psBufferFull = 2921;
inline constexpr uint16_t psBufferEmpty = 2922;
inline constexpr uint16_t psTimeout = 2923;
inline constexpr uint16_t psUserAbort = 2926;
inline constexpr uint16_t psOutOfRange = 8901;
inline constexpr uint16_t psBadBaud = 8903;
inline constexpr uint16_t psBadArgument = 8904;
inline constexpr uint16_t psNotSupported = 8905;
inline constexpr uint16_t psNoUart = 8906;
inline constexpr uint16_t psReported = 10000;

// Option bits of PortRecord::Options.
inline constexpr uint16_t kOptRestoreOnClose = 0x0010;  // restore the saved UART state
inline constexpr uint16_t kOptDropMcrOnClose = 0x0020;  // MCR := 0 on close
inline constexpr uint16_t kOptRaiseDtrRts = 0x0040;     // OpenAndConfigure raises DTR and RTS
inline constexpr uint16_t kOptSecondaryPic = 0x1000;    // IRQ on the secondary controller
inline constexpr uint16_t kDefaultPortOptions = 0x0077;

inline constexpr uint16_t kMinRingBytes = 10;
inline constexpr uint16_t kMaxRingBytes = 65521;
inline constexpr int kRegistrySlots = 36;

// A UART's registers and the old interrupt vector as found at open.
struct UartState {
  uint8_t Ier, Mcr, Lcr, Dll, Dlm;
  uint8_t Iir;                 // as read; bits 7..6 show the FIFO was on (kept for UartType 4)
  InterruptHandler OldVector;  // what the port's interrupt vector held
};

struct PortRecord;

using PortCloseProc = void (*)(PortRecord*& port);
using PortErrorHandler = void (*)(void* context, uint16_t& code);
using PortAbortCheck = bool (*)(PortRecord* port);

// The state of one open port, allocated by OpenPort, released by ClosePort.
// Ring positions are indexes into their storage.
struct PortRecord {
  uint16_t Base;        // I/O base address of the UART
  uint16_t Options;     // kOpt... bits, 0x0077 at open
  uint16_t InSize;      // input ring capacity, 10..65521
  uint16_t InCount;     // bytes waiting in the input ring
  uint16_t OutSize;     // output ring capacity, 10..65521
  uint16_t OutCount;    // bytes waiting in the output ring
  uint16_t LostCount;   // received bytes dropped (input ring full) since the last report
  uint16_t XoffAt;      // software flow: send XOFF when InCount reaches this
  uint16_t XonAt;       // software flow: send XON when InCount falls below this
  uint16_t HwStopAt;    // hardware flow: drop the receive lines when InCount reaches this
  uint16_t HwResumeAt;  // hardware flow: raise them when InCount falls below this
  int32_t Baud;         // current baud rate

  uint8_t* InStorage;   // InSize bytes
  uint16_t InHead;      // next free byte (advanced by the interrupt routine)
  uint16_t InTail;      // oldest byte
  uint8_t* OutStorage;  // OutSize bytes
  uint16_t OutHead;     // next free byte (advanced by PutChar)
  uint16_t OutTail;     // oldest byte (advanced by the transmitter)

  uint8_t ComIndex;       // COM number minus 1
  uint8_t Vector;         // interrupt vector of the port's IRQ
  uint8_t Irq;            // 0..15
  uint8_t IerValue;       // what ArmInterrupts writes to IER (0x0D)
  uint8_t RegistrySlot;   // 1..36
  uint8_t InterruptSlot;  // interrupt entry 1..4
  uint8_t ModemStatus;    // MSR copy: bits 7..4 current, change bits 0, 1, 3 accumulate
  uint8_t ModemControl;   // last value written to MCR
  uint8_t LineStatus;     // LSR bits accumulated by the interrupt routine
  uint8_t LineControl;    // LCR copy
  uint8_t SwFlowOptions;  // 1 receive side (send XOFF/XON), 2 transmit side (obey them)
  bool XoffReceived;      // the remote sent XOFF: transmission held
  bool XoffSent;          // XOFF was sent to the remote
  uint8_t XonChar;        // 0x11
  uint8_t XoffChar;       // 0x13
  bool TxIdle;            // no transmitter-empty interrupt outstanding
  bool Buffered;          // output goes through the output ring
  bool TxInterruptOn;     // the transmitter-empty interrupt is enabled
  bool NoScratchUart;     // UartType 1
  uint8_t Parity;         // 0 none, 1 odd, 2 even, 3 mark, 4 space
  uint8_t DataBits;       // 5..8
  uint8_t StopBits;       // 1 or 2
  uint8_t LastReceived;   // byte most recently read from the receiver
  uint8_t TxHeldBy;       // 0 not held, 1 hardware lines, 2 received XOFF
  uint8_t HwTxLevels;     // MSR levels (CTS 0x10, DSR 0x20) that allow sending
  uint8_t HwTxMask;       // MSR bits watched for transmit flow control
  uint8_t HwRxLevels;     // MCR levels (DTR 0x01, RTS 0x02) that allow receiving
  uint8_t HwRxMask;       // MCR bits used for receive flow control
  bool HwRxHeld;          // the receive lines are dropped
  bool FlowCharPending;   // an XON/XOFF found THR full: it goes out at the next THRE
  uint8_t PendingFlowChar;
  bool ErrorsModulo;      // after a report keep only the code mod 10000

  PortCloseProc CloseProc;        // closes this port (used by the exit routine)
  PortErrorHandler ErrorHandler;  // called on every reported error
  void* ErrorContext;             // passed to ErrorHandler
  PortAbortCheck AbortCheck;      // asked by waits whether to stop
  UartState Saved;                // the UART as found at open
};

// The 29 operations, in slot order.
struct PortOpsTable {
  void (*OpenAndConfigure)(PortRecord*& port, uint8_t com_index, int32_t baud, uint8_t parity,
                           uint8_t data_bits, uint8_t stop_bits, uint16_t in_size,
                           uint16_t out_size, uint16_t options);  // 1
  void (*OpenPort)(PortRecord*& port, uint8_t com_index, uint16_t in_size,
                   uint16_t out_size);   // 2
  void (*ClosePort)(PortRecord*& port);  // 3
  void (*SetLineParams)(PortRecord* port, int32_t baud, uint8_t parity, uint8_t data_bits,
                        uint8_t stop_bits);  // 4
  void (*GetLineParams)(PortRecord* port, int32_t& baud, uint8_t& parity, uint8_t& data_bits,
                        uint8_t& stop_bits, bool from_hardware);         // 5
  void (*SetModemLines)(PortRecord* port, bool dtr, bool rts);           // 6
  void (*GetModemLines)(PortRecord* port, bool& dtr, bool& rts);         // 7
  bool (*GetChar)(PortRecord* port, uint8_t& byte);                      // 8
  bool (*PeekChar)(PortRecord* port, uint8_t& byte, uint16_t position);  // 9
  void (*PutChar)(PortRecord* port, uint8_t byte);                       // 10
  void (*PrimeTransmitter)(PortRecord* port);                            // 11
  bool (*InputWaiting)(PortRecord* port);                                // 12
  bool (*OutputRoom)(PortRecord* port);                                  // 13
  void (*SendBreak)(PortRecord* port);                                   // 14
  void (*ArmInterrupts)(PortRecord* port, bool set_vector);              // 15
  void (*DisarmInterrupts)(PortRecord* port, bool restore_vector);       // 16
  void (*SaveUartState)(PortRecord* port, UartState& state);             // 17
  void (*RestoreUartState)(PortRecord* port, const UartState& state);    // 18
  void (*ReportPortError)(PortRecord* port, uint16_t code);              // 19
  uint8_t (*ReadLineStatus)(PortRecord* port);                           // 20
  uint8_t (*GetModemStatus)(PortRecord* port);                           // 21
  void (*SetHardwareFlow)(PortRecord* port, bool enable, uint16_t stop_at, uint16_t resume_at,
                          uint8_t options);        // 22
  uint8_t (*HardwareFlowState)(PortRecord* port);  // 23
  void (*SetSoftwareFlow)(PortRecord* port, bool enable, uint16_t xoff_at, uint16_t xon_at,
                          uint8_t options);                                        // 24
  uint8_t (*SoftwareFlowState)(PortRecord* port);                                  // 25
  void (*SetFlowChars)(PortRecord* port, uint8_t xon, uint8_t xoff, bool resume);  // 26
  void (*BufferCounts)(PortRecord* port, uint16_t& in_free, uint16_t& out_free, uint16_t& in_used,
                       uint16_t& out_used);                                     // 27
  void (*FlushBuffers)(PortRecord* port, bool flush_input, bool flush_output);  // 28
  void (*SetComResources)(uint8_t com_index, uint16_t base, uint8_t irq,
                          uint8_t vector);  // 29
};

// The port layer's module state.
struct PortLayerState {
  uint16_t status;                           // PortStatus
  PortOpsTable ops;                          // PortOps
  PortRecord* registry[kRegistrySlots + 1];  // PortRegistry: slots 1..36, [0] unused
  bool exit_linked;                          // the exit routine is in the chain
  bool allocations_limited;                  // test limit on allocations is on
  int allocations_left;                      // allocations that may still succeed
};

extern PortLayerState PortLayer;

// The names the rest of the system uses.
inline uint16_t& PortStatus = PortLayer.status;
inline PortOpsTable& PortOps = PortLayer.ops;
inline PortRecord* (&PortRegistry)[kRegistrySlots + 1] = PortLayer.registry;

// Module start-up: every slot but 19 gets its default entry, the registry is
// emptied and the exit routine (which closes every port still open, slot 1
// to 36) is linked into the program's chain.
void PortLayerStartup();

// Slot 19 as every port module fills it: PortStatus := code, the port's
// ErrorHandler (when not the do-nothing one) sees the code, then with
// ErrorsModulo only code mod 10000 stays.
void ReportPortError(PortRecord* port, uint16_t code);

// The do-nothing error handler and the always-False abort check that a
// port starts with.
void IgnorePortError(void* context, uint16_t& code);
bool NeverAbort(PortRecord* port);

// Heap storage for the record and its rings.
bool AllocBuffer(uint8_t*& buffer, uint16_t size_bytes);
void ReleaseBuffer(uint8_t*& buffer, uint16_t size_bytes);
bool AllocPortRecord(PortRecord*& port);
void ReleasePortRecord(PortRecord*& port);

// low <= value <= high, as unsigned words.
bool InRange(uint16_t value, uint16_t low, uint16_t high);

// Test hook: only the next count allocations (rings and records) succeed;
// a count below 0 lifts the limit.
void LimitPortAllocations(int count);

// Fresh-program state: status 0, every slot at its default entry, registry
// empty (records still in it are released without touching the hardware),
// exit routine not linked.
void ResetPortLayer();

}  // namespace upleech

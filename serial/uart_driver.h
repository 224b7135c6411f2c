#pragma once
// The UART driver: the port module for 8250-family UARTs (8250, 16450,
// 16550, 16550A) behind the port layer (serial/port_layer.h).
//
// Set-up half (uart_setup.cpp): the COM hardware table, finding and
// identifying a UART, saving and restoring its registers, open and close,
// speed and framing, modem control lines, line break.
// Data half (uart_service.cpp): the interrupt routine with its four
// entries, the two rings, flow control both ways.
//
// Every operation here is also reachable through PortOps once
// UartDriverStartup has run; the door calls some directly and some through
// the table, and both reach the same code.
#include <cstdint>

#include "serial/port_layer.h"

namespace upleech {

// ---- COM hardware table ----

struct ComHardwareEntry {
  uint16_t Base;
  uint8_t Irq;
  uint8_t Vector;
};

inline constexpr int kComPorts = 8;
inline constexpr int kInterruptEntries = 4;

// COM3/COM4 sets chosen at every open of COM3 or COM4 by MachineTypeOption:
// 0 always the PS/2 set, 1 always the standard set, 2 (default) the PS/2 set
// when IsPs2Machine, any other value leaves the entries as they are.
inline constexpr uint8_t kMachinePs2 = 0;
inline constexpr uint8_t kMachineStandard = 1;
inline constexpr uint8_t kMachineDetect = 2;

// UartType codes.
inline constexpr uint8_t kUartNone = 0;
inline constexpr uint8_t kUart8250B = 1;   // no scratch register
inline constexpr uint8_t kUart16450 = 2;   // 8250A/16450: no FIFO
inline constexpr uint8_t kUart16550 = 3;   // FIFO present but not usable
inline constexpr uint8_t kUart16550A = 4;  // working FIFO
const char* UartTypeName(uint8_t type);    // "No UART", "8250B", "8250A/16450", ...
const char* ParityName(uint8_t parity);    // "None", "Odd", "Even", "Mark", "Space"

struct UartDriverState {
  ComHardwareEntry com_table[kComPorts];    // ComHardwareTable
  uint8_t machine_type_option;              // MachineTypeOption
  bool entry_taken[kInterruptEntries + 1];  // interrupt entries 1..4
  // The controller each entry's IRQ was last armed on: an interrupt that
  // arrives through an entry after its port has gone still gets its EOI
  // from both controllers when it came through the secondary.
  bool entry_on_secondary[kInterruptEntries + 1];
  bool started;
};

extern UartDriverState UartDriver;

inline ComHardwareEntry (&ComHardwareTable)[kComPorts] = UartDriver.com_table;
inline uint8_t& MachineTypeOption = UartDriver.machine_type_option;

// Module start-up: fills all 29 PortOps slots with the operations below,
// links an exit routine that only restores the chain, and binds interrupt
// entries 1..4, all free.
void UartDriverStartup();

// ---- set-up half ----

// Slot 29: stores each non-zero argument into the COM index's entry.
void SetComResources(uint8_t com_index, uint16_t base, uint8_t irq, uint8_t vector);

// Slot 2. Status 8901 (a size outside 10..65521), 8 (no memory), 8906 (no
// UART at the base), 2900 (no registry slot or interrupt entry); after any
// of them port is nullptr and nothing stays allocated.
void OpenPort(PortRecord*& port, uint8_t com_index, uint16_t in_size, uint16_t out_size);

// Slot 1: OpenPort, SetLineParams, options, then DTR and RTS raised (0x0040)
// or dropped.
void OpenAndConfigure(PortRecord*& port, uint8_t com_index, int32_t baud, uint8_t parity,
                      uint8_t data_bits, uint8_t stop_bits, uint16_t in_size, uint16_t out_size,
                      uint16_t options);

// Slot 3: nothing (status 0) for a nullptr port; else disarms, restores
// (0x0010) or gives the old vector back and turns OUT2 off, drops MCR
// (0x0020), releases everything and sets port to nullptr.
void ClosePort(PortRecord*& port);

// Slots 15 and 16.
void ArmInterrupts(PortRecord* port, bool set_vector);
void DisarmInterrupts(PortRecord* port, bool restore_vector);

// Slot 4: baud 110..115200 or 0 (framing only); else 18903 and nothing written.
void SetLineParams(PortRecord* port, int32_t baud, uint8_t parity, uint8_t data_bits,
                   uint8_t stop_bits);
// Slot 5.
void GetLineParams(PortRecord* port, int32_t& baud, uint8_t& parity, uint8_t& data_bits,
                   uint8_t& stop_bits, bool from_hardware);

// Slots 6 and 7. SetModemLines always leaves OUT2 on.
void SetModemLines(PortRecord* port, bool dtr, bool rts);
void GetModemLines(PortRecord* port, bool& dtr, bool& rts);

// Slot 14: one character time of break.
void SendBreak(PortRecord* port);

// Slots 17 and 18.
void SaveUartState(PortRecord* port, UartState& state);
void RestoreUartState(PortRecord* port, const UartState& state);

// Register level.
bool UartPresent(uint16_t base);
bool IerWritable(uint16_t base);
uint8_t UartType(uint16_t base, bool check);
void SetFifo(uint16_t base, bool enable, uint8_t level_bytes);
void SaveUartRegisters(uint16_t base, UartState& state);
void RestoreUartRegisters(uint16_t base, const UartState& state);
bool IsPs2Machine();

// LCR encoding of the line arguments.
uint8_t LineControlBits(uint8_t parity, uint8_t data_bits, uint8_t stop_bits);

// ---- data half ----

// Slots 8, 9, 10, 11, 12, 13. GetChar and PeekChar answer true when a byte
// was there (it is delivered even when PortStatus reports a line error).
// PeekChar position 1 is the oldest byte; position 0 is refused with 18901.
bool GetChar(PortRecord* port, uint8_t& byte);
bool PeekChar(PortRecord* port, uint8_t& byte, uint16_t position);
void PutChar(PortRecord* port, uint8_t byte);
void PrimeTransmitter(PortRecord* port);
bool InputWaiting(PortRecord* port);
bool OutputRoom(PortRecord* port);

// Slots 20 and 21.
uint8_t ReadLineStatus(PortRecord* port);
uint8_t GetModemStatus(PortRecord* port);

// Slots 22..26. Option bits below.
inline constexpr uint8_t kSwFlowReceive = 0x01;   // send XOFF/XON as the input ring fills/drains
inline constexpr uint8_t kSwFlowTransmit = 0x02;  // obey received XOFF/XON
inline constexpr uint8_t kHwFlowDtr = 0x01, kHwFlowRts = 0x02;  // receive side
inline constexpr uint8_t kHwFlowDsr = 0x04, kHwFlowCts = 0x08;  // transmit side
inline constexpr uint8_t kHwFlowDtrLow = 0x10, kHwFlowRtsLow = 0x20;
inline constexpr uint8_t kHwFlowDsrLow = 0x40, kHwFlowCtsLow = 0x80;
void SetHardwareFlow(PortRecord* port, bool enable, uint16_t stop_at, uint16_t resume_at,
                     uint8_t options);
uint8_t HardwareFlowState(PortRecord* port);
void SetSoftwareFlow(PortRecord* port, bool enable, uint16_t xoff_at, uint16_t xon_at,
                     uint8_t options);
uint8_t SoftwareFlowState(PortRecord* port);
void SetFlowChars(PortRecord* port, uint8_t xon, uint8_t xoff, bool resume);

// Slots 27 and 28.
void BufferCounts(PortRecord* port, uint16_t& in_free, uint16_t& out_free, uint16_t& in_used,
                  uint16_t& out_used);
void FlushBuffers(PortRecord* port, bool flush_input, bool flush_output);

// Internal, open for tests: the interrupt routine for entry 1..4, the
// routine installed in the vector for that entry, sending one queued byte,
// and writing one byte to THR ahead of the queue. The interrupt routine
// reads IIR at most kIirPassLimit + 1 times before its end of interrupt.
inline constexpr int kIirPassLimit = 512;
void ServiceUartInterrupt(uint8_t entry);
InterruptHandler InterruptEntryRoutine(uint8_t entry);
void TransmitNext(PortRecord* port);
void SendImmediate(PortRecord* port, uint8_t byte);

// Longest busy wait on an LSR bit, in polls (each poll pumps the UART
// models so the line can drain). Where the hardware would wait forever the
// driver stops after this many polls and goes on: GetLineParams reads the
// settings anyway, SendBreak ends the break, SendImmediate keeps its byte
// pending for the next transmitter-empty interrupt.
// TransmitNext never waits: while THR is still full it leaves the byte
// queued for the transmitter-empty interrupt.
inline constexpr int kLsrPollLimit = 30000;

// Fresh-program state: the initial COM table, MachineTypeOption 2, every
// interrupt entry free, not started.
void ResetUartDriver();

}  // namespace upleech

#pragma once
// The 16550A UART model, as the chip behaves on the I/O bus.
//
// Registers by offset from the base: 0 RBR/THR (DLL while LCR bit 7 is set),
// 1 IER (DLM while LCR bit 7), 2 IIR on read / FCR on write, 3 LCR, 4 MCR,
// 5 LSR, 6 MSR, 7 SCR.
//
// Interrupts, highest priority first: receiver line status (an overrun,
// parity, framing or break bit in LSR; cleared by reading LSR); received
// data at the FIFO trigger level (the RBR full without FIFO) or the FIFO
// character time-out; transmitter holding register empty (cleared by
// writing THR or by reading IIR while it shows this one; raised when THR
// empties and when IER's bit 1 is turned on while THR is empty); modem
// status (a delta bit in MSR; cleared by reading MSR). The interrupt line
// reaches the interrupt controller only while MCR OUT2 (08h) is set and
// loopback is off.
//
// The far side is a SerialLine (pc/serial_line.h). A UART is unpaced or
// paced.
//
// Unpaced (the default): the model does not keep the baud rate. At every
// pump it pulls received bytes while its FIFO (or the RBR without FIFO) has
// room, and a byte written to THR goes to the line at once when the line is
// ready, so THR and the transmitter are empty again right after the write;
// while the line is not ready the byte waits in the transmit FIFO (16
// bytes; 1 without FIFO) and the shift register until a pump finds the
// line ready. The character time-out, as a deterministic rule: at the end
// of a pump that pulled no byte, any bytes waiting below the trigger level
// raise the time-out indication (IIR 0Ch); only reading RBR clears it (a
// byte arriving meanwhile does not), until the next such pump. At each IN
// and OUT of an interrupt handler the receiver also takes what the line
// holds (pc/interrupts.h). A reset of the transmit FIFO or a change of
// FIFO mode that empties THR raises THRE. Bytes arrive with the FIFO full
// only through loopback and UartReceiveByte, since pumps pull only while
// there is room.
//
// Paced: each character takes its time on the line at the programmed
// speed, 115200 / divisor bits a second (a divisor of 0 counts as 65536),
// for the frame LCR gives (a start bit, 5 to 8 data bits, a parity bit if
// enabled, 1 or 2 stop bits; 1.5 with 5 data bits), on the machine clock
// (MachineMicros). The transmitter shift register hands its byte to the
// line when the character's last bit is out and takes the next from THR
// or the FIFO, which starts when both the line is free and the byte was
// written. The receiver takes the line's bytes one character time apart,
// into its own shift register and then into the FIFO (or RBR), whether or
// not there is room: a byte that finds the FIFO full after the interrupt
// routine had its chance to empty it is an overrun. The FIFO character
// time-out is raised when bytes wait below the trigger level and for four
// character times none has arrived and none was read. The machine is told
// when the next of these is due, so a host wait wakes for it. The pace
// holds only while the line reports carrier (MSR's DCD from modem_inputs):
// once the caller is gone the transmitter hands on what it holds at once,
// as the unpaced model does, so nothing waits to be paced for nobody.
//
// A byte that arrives with the FIFO (or RBR) full sets the overrun bit;
// the FIFO keeps what it holds and the new byte is lost (without FIFO the
// RBR takes the new byte). MSR bits 4-7 follow the line's modem_inputs
// (read at every pump and at every MSR read); a line without modem_inputs
// reads as CTS, DSR and DCD on. Parity and framing errors cannot happen on
// a byte stream; their LSR bits exist and UartRaiseLineErrors sets them.
//
// Loopback (MCR 10h): THR feeds the receiver, the modem inputs read as
// CTS = RTS, DSR = DTR, RI = OUT1, DCD = OUT2, and nothing reaches the line.
#include <cstdint>

#include "pc/serial_line.h"

namespace upleech {

inline constexpr int kMaxUarts = 8;
inline constexpr int kUartFifoBytes = 16;

// Installs a UART at base..base+7 on the bus, wired to IRQ irq, with line on
// its far side, in its reset state (divisor 12, LCR 03h, as the BIOS leaves
// a port; IER, MCR, FCR 0). A UART already at base is replaced. The first
// attach registers the UARTs as one device of the machine (pc/machine.h),
// whose runs pump them. False when all kMaxUarts are in use or irq is not
// 0..15.
bool AttachUart(uint16_t base, uint8_t irq, const SerialLine& line);

// The chip a UART is: the 16550A (the default), the 16450 (no FIFO: FCR
// writes go nowhere and IIR bits 7-6 read 0) or the 8250 (no FIFO and no
// scratch register: offset 7 reads FFh whatever was written). Each answers
// a driver's identification as that chip would.
enum class UartChip : uint8_t { k16550A, k16450, k8250 };
bool AttachUart(uint16_t base, uint8_t irq, const SerialLine& line, UartChip chip);

// The chip, and whether the line keeps the programmed speed (above).
struct UartKind {
  UartChip chip = UartChip::k16550A;
  bool paced = false;
};
bool AttachUart(uint16_t base, uint8_t irq, const SerialLine& line, UartKind kind);

// A paced UART's character time for its divisor and LCR, in nanoseconds.
uint64_t UartCharacterNanos(uint16_t divisor, uint8_t lcr);

// Removes the UART: its addresses read 0xFF again and its IRQ line falls.
void DetachUart(uint16_t base);

// A paced UART's transmitter goes on after the program lets go of the
// port, as the chip does: what its FIFO and shift register hold reaches
// the line at the line's speed, for at most max_ms of machine time (the
// test clock moves). Meanwhile the program is in the host wait
// (host/idle.h), which the board's due time wakes when each character is
// out, and the machine runs as in any wait. Nothing to do for an unpaced
// UART, whose bytes left when written.
void FinishPacedTransmission(uint16_t base, int max_ms);

// One round for every UART: hands waiting transmit bytes to ready lines,
// takes received bytes (unpaced: while there is room; paced: those whose
// time has come), reads the modem inputs, applies the character time-out
// rule and updates the interrupt lines. True when a paced receiver stopped
// at a full FIFO to let the interrupt routine empty it first (another
// round after interrupt delivery goes on).
bool PumpUarts();

// Inspection for tests: the registers as they stand, without the side
// effects a bus read would have.
struct UartSnapshot {
  uint8_t ier, iir, fcr, lcr, mcr, lsr, msr, scr;
  uint16_t divisor;
  uint8_t rx_trigger_bytes;  // 1, 4, 8 or 14
  uint8_t rx_waiting_bytes;  // in the receive FIFO (or RBR)
  uint8_t tx_waiting_bytes;  // in the transmit FIFO (or THR)
  bool tx_shift_full;        // the transmitter shift register holds a byte
  bool rx_shift_full;        // a paced receiver is taking a byte off the line
  bool fifo_enabled;
  bool irq_line;  // the level reaching the interrupt controller
  uint8_t irq;
};
bool InspectUart(uint16_t base, UartSnapshot& snapshot);
bool UartAttached(uint16_t base);

// A byte arrives now, whether or not there is room (overrun when full),
// with its own error bits (04h parity, 08h framing, 10h break): without the
// FIFO they show in LSR at once; in FIFO mode once the byte is the next to
// be read, and LSR bit 7 stays set until the last errored byte is read.
void UartReceiveByte(uint16_t base, uint8_t byte, uint8_t error_bits = 0);
// Line errors show in LSR now, as if they came with the byte last
// received: bits 02h overrun, 04h parity, 08h framing, 10h break.
void UartRaiseLineErrors(uint16_t base, uint8_t lsr_bits);

// Removes every UART (from the bus too) and leaves the machine.
void ResetUarts();

}  // namespace upleech

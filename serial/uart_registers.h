#pragma once
// Register access for the UART driver (internal to serial/); the
// register map itself is pc/uart_registers.h.
#include <cstdint>

#include "pc/io_bus.h"
#include "pc/uart_registers.h"

namespace upleech {

namespace uart_reg {

// The interrupts the driver arms: received data, line status and modem
// status; with the transmitter's while bytes wait to go out.
inline constexpr uint8_t kIerArmed = kIerReceivedData | kIerLineStatus | kIerModemStatus;
inline constexpr uint8_t kIerWithTransmit = kIerArmed | kIerTransmitEmpty;

// The 8259A registers the driver uses.
inline constexpr uint16_t kPicMasterCommand = 0x20, kPicMasterMask = 0x21;
inline constexpr uint16_t kPicSecondaryCommand = 0xA0, kPicSecondaryMask = 0xA1;
inline constexpr uint8_t kPicEoi = 0x20, kCascadeBit = 0x04;

inline uint8_t Read(uint16_t base, uint16_t reg) {
  return InPort(static_cast<uint16_t>(base + reg));
}
inline void Write(uint16_t base, uint16_t reg, uint8_t value) {
  OutPort(static_cast<uint16_t>(base + reg), value);
}

// Polls LSR until one of bits is set, pumping the UART models between polls
// so the line can drain; gives up after kLsrPollLimit polls. True when seen.
bool WaitForLineStatus(uint16_t base, uint8_t bits);

// The same, and then, for the foreground only (it lets the machine's time
// pass, which an interrupt routine must not), up to the time the
// transmitter needs to empty at baud (a FIFO, THR and the shift register
// of characters, 18 in all) in steps of a millisecond: a line that keeps
// its speed sets TEMT only when its last character is out.
bool WaitForLineStatusInTime(uint16_t base, uint8_t bits, int32_t baud);

}  // namespace uart_reg

}  // namespace upleech

#pragma once
// Register access for the UART driver (internal to serial/).
#include <cstdint>

#include "pc/io_bus.h"
#include "pc/serial_line.h"

namespace upleech {

namespace uart_reg {

// Offsets from the base address.
inline constexpr uint16_t kRbr = 0, kThr = 0, kDll = 0, kIer = 1, kDlm = 1, kIir = 2, kFcr = 2,
                          kLcr = 3, kMcr = 4, kLsr = 5, kMsr = 6, kScr = 7;

inline constexpr uint8_t kLcrDlab = 0x80, kLcrBreak = 0x40;
inline constexpr uint8_t kMcrDtr = 0x01, kMcrRts = 0x02, kMcrOut2 = 0x08;
inline constexpr uint8_t kLsrDataReady = 0x01, kLsrOverrun = 0x02, kLsrParity = 0x04,
                         kLsrFraming = 0x08, kLsrThre = 0x20, kLsrTemt = 0x40;
using upleech::kMsrDcd;  // pc/serial_line.h
inline constexpr uint8_t kIirNoInterrupt = 0x01, kIirFifoBits = 0xC0;
inline constexpr uint8_t kIerArmed = 0x0D;         // received data, line status, modem status
inline constexpr uint8_t kIerWithTransmit = 0x0F;  // the same plus transmitter empty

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

#pragma once
// How the UART's line settings become a serial device's termios settings.
#include <termios.h>

#include <cstdint>

namespace upleech {

// The speed a divisor of the UART's 115200 clock gives: 115200 / divisor
// (truncated; divisor 0 counts as 1).
long UartBaud(uint16_t divisor);

// The termios constant for exactly that speed; false when termios has none
// (14400, 28800, 16457 for divisor 7, ...): the device is then set through
// transport/tty_exact_speed.h.
bool ExactTermiosSpeed(uint16_t divisor, speed_t* speed);

// The termios speed nearest that speed (the faster on a tie), for a device
// that refuses an exact one.
speed_t NearestTermiosSpeed(uint16_t divisor);

// c_cflag bits for LCR's data bits, stop bits and parity: CS5..CS8, CSTOPB,
// PARENB with PARODD for odd, and CMSPAR for stick parity (mark is stick
// odd, space is stick even).
tcflag_t TermiosFraming(uint8_t lcr);

}  // namespace upleech

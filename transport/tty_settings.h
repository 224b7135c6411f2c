#pragma once
// How the UART's line settings become a serial device's termios settings.
#include <termios.h>

#include <cstdint>

// The speed for a divisor of the UART's 115200 clock: the termios speed
// nearest 115200 / divisor (the faster on a tie; divisor 0 counts as 1).
speed_t TermiosSpeed(uint16_t divisor);

// c_cflag bits for LCR's data bits, stop bits and parity: CS5..CS8, CSTOPB,
// PARENB with PARODD for odd, and CMSPAR for stick parity (mark is stick
// odd, space is stick even).
tcflag_t TermiosFraming(uint8_t lcr);

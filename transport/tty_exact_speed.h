#pragma once

namespace upleech {
// Speeds termios has no constant for (14400, 28800, ...), set and read
// exactly through the kernel's termios2 interface with BOTHER. Kept apart
// from <termios.h>, whose struct termios clashes with the kernel's.

// Sets both of the device's speeds to baud. False when the kernel refuses.
bool SetExactSpeed(int fd, unsigned long baud);

// The device's input and output speeds in bits per second as the kernel
// holds them (for a Bnnn setting as well). False when they cannot be read.
bool ReadExactSpeed(int fd, unsigned long* in_baud, unsigned long* out_baud);

}  // namespace upleech

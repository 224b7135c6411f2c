/*
 * Setting a speed reads the device's termios2, changes only the speed bits and fields, and writes
 * it back, so framing stays.
 */
#include "transport/tty_exact_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace upleech {

bool SetExactSpeed(int fd, unsigned long baud) {
  termios2 settings = {};
  if (ioctl(fd, TCGETS2, &settings) != 0) return false;
  // Speed bits left over here would merge with BOTHER into another code.
  settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  settings.c_ispeed = static_cast<speed_t>(baud);
  settings.c_ospeed = static_cast<speed_t>(baud);
  return ioctl(fd, TCSETS2, &settings) == 0;
}

bool ReadExactSpeed(int fd, unsigned long* in_baud, unsigned long* out_baud) {
  termios2 settings = {};
  // On failure neither output is written.
  if (ioctl(fd, TCGETS2, &settings) != 0) return false;
  *in_baud = settings.c_ispeed;
  *out_baud = settings.c_ospeed;
  return true;
}

}  // namespace upleech

#pragma once
// The value of a QV_COMn variable, taken apart:
//
//   KIND[:ADDRESS][,utf8][,paced][,CHIP][@BASE:IRQ]
//
// The suffixes may come in any order (",utf8@0x2E8:5" or "@0x2E8:5,utf8"),
// each at most once. ",paced" makes the line keep the speed the driver
// programs (pc/uart16550.h); without it bytes go as fast as the transport
// takes them. CHIP is the UART the port is modelled on: 16550a (the
// default), 16450 or 8250, in any case. BASE is hexadecimal with 0x or
// decimal; IRQ is decimal. A BASE whose eight registers would cover the
// interrupt controllers' ports (20h-21h, A0h-A1h) is refused. What ADDRESS means is the kind's business
// (transport/transport.h). An "@" that is not followed by a digit or ':',
// or that has a '/' after it, is part of the address (a device path).
#include <cstdint>
#include <string>

#include "pc/uart16550.h"

namespace upleech {

struct ComSetting {
  std::string kind;       // "telnet-listen", "fd", "stdio", ...
  std::string address;    // what follows "KIND:", empty when no ':' follows the kind
  bool has_address = false;
  bool utf8 = false;      // ",utf8": the caller's terminal speaks UTF-8
  bool paced = false;     // ",paced": the line keeps the programmed speed
  bool chip_given = false;  // ",16550a", ",16450" or ",8250" given
  UartChip chip = UartChip::k16550A;
  bool placed = false;    // "@BASE:IRQ" given: the UART sits there
  uint16_t base = 0;
  uint8_t irq = 0;
};

// False with a message naming what is wrong when the value cannot be read.
bool ParseComSetting(const std::string& value, ComSetting* setting, std::string* error);

// A decimal number of at most max (no sign, no spaces); false otherwise.
bool ParseDecimal(const std::string& text, unsigned long max, unsigned long* number);

}  // namespace upleech

#pragma once
// The far side of an emulated UART: the line a transport provides.
//
// The UART model (pc/uart16550) knows nothing of sockets or ttys; the
// transports (transport/) know nothing of registers. They meet here. The
// model pulls received bytes only while its receive FIFO has room, so the
// transport keeps what the door has not yet taken (in its own buffer and
// in the kernel's) instead of losing it, as a modem with flow control would.
#include <cstdint>

#include "pc/uart_registers.h"

namespace upleech {

// The modem-status inputs as MSR bits 4-7 (pc/uart_registers.h), which the
// transports report a line's state in.
using uart_reg::kMsrCts;
using uart_reg::kMsrDcd;
using uart_reg::kMsrDsr;
using uart_reg::kMsrRi;

struct SerialLine {
  void* context = nullptr;
  // The UART's transmitter hands one byte to the line. A line that is gone
  // discards it, as real hardware transmits into the void.
  void (*transmit)(void* context, uint8_t byte) = nullptr;
  // True while the line can take another byte; while false the UART keeps
  // the byte in its transmit holding register (nullptr: always ready).
  bool (*ready_to_transmit)(void* context) = nullptr;
  // Takes the next received byte; false when none is waiting.
  bool (*receive)(void* context, uint8_t* byte) = nullptr;
  // Modem-status inputs as MSR bits 4-7 (kMsrCts, kMsrDsr, kMsrRi, kMsrDcd).
  uint8_t (*modem_inputs)(void* context) = nullptr;
  // The UART's speed (divisor of 115200) and framing (LCR) changed.
  void (*line_settings)(void* context, uint16_t divisor, uint8_t lcr) = nullptr;
  // The UART's modem control outputs (MCR: DTR 0x01, RTS 0x02) changed.
  void (*modem_control)(void* context, uint8_t mcr) = nullptr;
  // A break condition (LCR bit 0x40) started or ended.
  void (*set_break)(void* context, bool on) = nullptr;
};

}  // namespace upleech

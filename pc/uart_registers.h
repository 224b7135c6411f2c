#pragma once
// The 8250/16450/16550A register map: offsets from the base address and
// every register's bits, the one definition the UART model (pc/uart16550),
// its driver (serial/) and the tty transport (transport/) share.
#include <cstdint>

namespace upleech::uart_reg {

// Offsets from the base. A read and a write at one offset may reach
// different registers; with LCR's DLAB set, 0 and 1 are the divisor latch.
inline constexpr uint16_t kRbr = 0, kThr = 0, kDll = 0, kIer = 1, kDlm = 1, kIir = 2, kFcr = 2,
                          kLcr = 3, kMcr = 4, kLsr = 5, kMsr = 6, kScr = 7;
inline constexpr uint16_t kRegisterCount = 8;

// The clock the divisor divides: bits a second at divisor 1.
inline constexpr int32_t kClockHz = 115200;

// IER: the interrupts enabled. Bits 7-4 read 0.
inline constexpr uint8_t kIerReceivedData = 0x01, kIerTransmitEmpty = 0x02,
                         kIerLineStatus = 0x04, kIerModemStatus = 0x08;
inline constexpr uint8_t kIerBits = 0x0F;

// IIR: the pending interrupt of highest priority (bits 3-0) and, on a
// 16550, the FIFO's state (bits 7-6; both set while the FIFO is on).
// Bits 5-4 read 0.
inline constexpr uint8_t kIirNoInterrupt = 0x01;
inline constexpr uint8_t kIirLineStatus = 0x06, kIirReceivedData = 0x04, kIirTimeout = 0x0C,
                         kIirTransmitEmpty = 0x02, kIirModemStatus = 0x00;
inline constexpr uint8_t kIirIdBits = 0x0F;    // the interrupt's identification
inline constexpr uint8_t kIirKindBits = 0x06;  // the same, the time-out counted as received data
inline constexpr uint8_t kIirUnusedBits = 0x30;
inline constexpr uint8_t kIirFifoBits = 0xC0;

// FCR: the FIFO's control (16550 only).
inline constexpr uint8_t kFcrEnable = 0x01, kFcrClearReceive = 0x02, kFcrClearTransmit = 0x04;
inline constexpr int kFcrTriggerShift = 6;  // bits 7-6: the receive trigger level's code
inline constexpr uint8_t kFcrTrigger1 = 0x00, kFcrTrigger4 = 0x40, kFcrTrigger8 = 0x80,
                         kFcrTrigger14 = 0xC0;

// LCR: the frame, break and the divisor latch's access.
inline constexpr uint8_t kLcrWordLength = 0x03;  // data bits - 5
inline constexpr uint8_t kLcrTwoStopBits = 0x04;  // 1.5 with 5 data bits
inline constexpr uint8_t kLcrParity = 0x08, kLcrEvenParity = 0x10, kLcrStickParity = 0x20;
inline constexpr uint8_t kLcrParityBits = kLcrParity | kLcrEvenParity | kLcrStickParity;
inline constexpr uint8_t kLcrFramingBits = kLcrWordLength | kLcrTwoStopBits | kLcrParityBits;
inline constexpr uint8_t kLcrBreak = 0x40, kLcrDlab = 0x80;

// MCR: the modem control outputs and loopback. Bits 7-5 read 0.
inline constexpr uint8_t kMcrDtr = 0x01, kMcrRts = 0x02, kMcrOut1 = 0x04, kMcrOut2 = 0x08,
                         kMcrLoop = 0x10;
inline constexpr uint8_t kMcrBits = 0x1F;

// LSR: the line's status.
inline constexpr uint8_t kLsrDataReady = 0x01, kLsrOverrun = 0x02, kLsrParity = 0x04,
                         kLsrFraming = 0x08, kLsrBreak = 0x10, kLsrThre = 0x20, kLsrTemt = 0x40,
                         kLsrFifoError = 0x80;
inline constexpr uint8_t kLsrErrorBits = kLsrOverrun | kLsrParity | kLsrFraming | kLsrBreak;
// The errors a received byte brings with it (an overrun is the FIFO's).
inline constexpr uint8_t kLsrByteErrorBits = kLsrParity | kLsrFraming | kLsrBreak;

// MSR: the modem inputs (bits 7-4) and their changes since the last read
// (bits 3-0; RI's on its trailing edge only).
inline constexpr uint8_t kMsrDeltaCts = 0x01, kMsrDeltaDsr = 0x02, kMsrTrailingRi = 0x04,
                         kMsrDeltaDcd = 0x08;
inline constexpr uint8_t kMsrDeltaBits = 0x0F;
inline constexpr uint8_t kMsrCts = 0x10, kMsrDsr = 0x20, kMsrRi = 0x40, kMsrDcd = 0x80;
inline constexpr uint8_t kMsrInputBits = 0xF0;

}  // namespace upleech::uart_reg

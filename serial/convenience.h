#pragma once
// The port convenience layer: a tick-based event timer, a bounded wait
// for the output ring to empty, and one-line helpers for output space,
// single modem-control lines, the modem status byte, carrier and the
// port's option bits. It goes through PortOps or reads the PortRecord;
// it never touches the UART itself.
#include <cstdint>

#include "serial/port_layer.h"

namespace upleech {

// BIOS ticks from midnight to midnight: the longest timer, and what is
// added when a wait crosses midnight.
inline constexpr int32_t TicksPerDay = 1573040;

struct EventTimer {
  int32_t StartTick;
  int32_t ExpiryTick;
};

// Takes its tick source (the BIOS tick count).
void TimerLayerStartup();

// ticks above TicksPerDay are cut to TicksPerDay.
void StartTimer(EventTimer& timer, int32_t ticks);
// A timer started with 0 ticks expires at the next tick.
bool TimerExpired(const EventTimer& timer);
// True with PortStatus 2923 when the timer has expired; else true with 2926
// when the port's AbortCheck says stop; else false, status untouched.
bool TimeoutOrAbort(PortRecord* port, const EventTimer& timer);

// Waits (sleeping in the idle wait, a tick at a time) until the output ring
// is empty, at most ticks ticks. A time-out ends with PortStatus 12923, an
// abort with 12926, both through ReportPortError; bytes left stay queued.
void DrainOutput(PortRecord* port, uint16_t ticks);

uint16_t OutBufferFree(PortRecord* port);
void SetDtr(PortRecord* port, bool on);
void SetRts(PortRecord* port, bool on);
// True when bytes wait in the output ring, nothing holds the transmitter
// (flow control), its interrupt is on and THR stands empty through a
// catch-up of the machine (when a pending interrupt would have been taken)
// with the ring unchanged: the port's interrupts do not reach the
// interrupt routine (its vector or IRQ set otherwise than the UART's), so
// no wait will see the ring move.
bool TransmitInterruptsMissing(PortRecord* port);

// Returns ModemStatus and keeps only the keep_mask bits of it.
uint8_t ReadModemStatus(PortRecord* port, uint8_t keep_mask);
// DCD as of the last modem-status interrupt or port activation.
bool CarrierDetect(PortRecord* port);
// Options := Options AND NOT mask; 0x1000 is never cleared this way.
void ClearPortOptions(PortRecord* port, uint16_t mask);

void ResetTimerLayer();

}  // namespace upleech

/*
 * Bounds waits on a serial port by BIOS ticks and wraps single port operations. A wait starts an
 * EventTimer and asks TimeoutOrAbort on each pass; the reason for stopping travels in PortStatus,
 * which DrainOutput clears first and reports at the end. The hardware is reached through PortOps,
 * so the port module must have filled that table.
 */
#include "serial/convenience.h"

#include "common/module_reset.h"
#include "host/idle.h"
#include "pc/interrupts.h"
#include "pc/machine.h"
#include "pc/tick_clock.h"
#include "serial/uart_registers.h"

namespace upleech {

namespace {

struct TimerLayerState {
  uint32_t (*tick_source)();  // the BIOS tick count
};

constexpr TimerLayerState kInitialTimerLayer = {BiosTicks};

TimerLayerState TimerLayer = kInitialTimerLayer;

int32_t TicksNow() { return static_cast<int32_t>(TimerLayer.tick_source()); }

void Report(PortRecord* port, uint16_t code) {
  // This slot gets no default entry at start-up, so it can still be null; the code is then stored
  // directly.
  if (PortOps.ReportPortError) {
    PortOps.ReportPortError(port, code);
  } else {
    PortStatus = code;
  }
}

}  // namespace

void TimerLayerStartup() { TimerLayer.tick_source = BiosTicks; }

void StartTimer(EventTimer& timer, int32_t ticks) {
  if (ticks > TicksPerDay) ticks = TicksPerDay;
  timer.StartTick = TicksNow();
  timer.ExpiryTick = timer.StartTick + ticks;
}

bool TimerExpired(const EventTimer& timer) {
  int32_t now = TicksNow();
  if (now > timer.ExpiryTick) return true;
  // The tick count restarts at midnight while ExpiryTick may lie beyond it: start 1573000 plus 100
  // ticks gives 1573100, so a count of 60 is still in time and 61 has expired.
  if (now < timer.StartTick) return now + TicksPerDay > timer.ExpiryTick;  // past midnight
  return false;
}

bool TimeoutOrAbort(PortRecord* port, const EventTimer& timer) {
  if (TimerExpired(timer)) {
    PortStatus = psTimeout;
    return true;
  }
  if (port->AbortCheck && port->AbortCheck(port)) {
    PortStatus = psUserAbort;
    return true;
  }
  return false;
}

void DrainOutput(PortRecord* port, uint16_t ticks) {
  PortStatus = psOk;
  EventTimer timer{};
  StartTimer(timer, ticks);
  // The interrupt routine empties the ring meanwhile; the wait sleeps until
  // the line or the clock has news, so nothing spins.
  while (PortStatus == psOk && port->OutCount != 0 && !TimeoutOrAbort(port, timer)) {
    WaitForActivity(MsUntilNextTick());
  }
  // The modulo gives the base code whether or not psReported was already added, so 2923 is
  // reported as 12923 and never as 22923.
  uint16_t code = PortStatus % psReported;
  if (code == psTimeout || code == psUserAbort)
    Report(port, static_cast<uint16_t>(code + psReported));
}

bool TransmitInterruptsMissing(PortRecord* port) {
  if (!port->Buffered || !port->TxInterruptOn || port->TxHeldBy != 0 || port->OutCount == 0) return false;
  CatchUpMachine();
  // Counted after the first catch-up, so an interrupt already pending then is not mistaken for a
  // missing one.
  const uint16_t count = port->OutCount;
  if ((PortOps.ReadLineStatus(port) & uart_reg::kLsrThre) == 0) return false;
  CatchUpMachine();
  return port->OutCount == count && (PortOps.ReadLineStatus(port) & uart_reg::kLsrThre) != 0;
}

uint16_t OutBufferFree(PortRecord* port) {
  uint16_t in_free = 0, out_free = 0, in_used = 0, out_used = 0;
  PortOps.BufferCounts(port, in_free, out_free, in_used, out_used);
  return out_free;
}

void SetDtr(PortRecord* port, bool on) {
  // SetModemLines sets both lines at once, so RTS is passed on from the last MCR value.
  PortOps.SetModemLines(port, on, port->ModemControl & uart_reg::kMcrRts);
}

void SetRts(PortRecord* port, bool on) {
  PortOps.SetModemLines(port, port->ModemControl & uart_reg::kMcrDtr, on);
}

uint8_t ReadModemStatus(PortRecord* port, uint8_t keep_mask) {
  bool was = DisableInterrupts();
  port->ModemStatus = PortOps.GetModemStatus(port);
  RestoreInterrupts(was);
  uint8_t status = port->ModemStatus;
  // The interrupt routine also updates this byte; an interrupt between the read and the write
  // would lose its change bits.
  was = DisableInterrupts();
  port->ModemStatus &= keep_mask;
  RestoreInterrupts(was);
  return status;
}

bool CarrierDetect(PortRecord* port) { return ReadModemStatus(port, 0xFF) & uart_reg::kMsrDcd; }

void ClearPortOptions(PortRecord* port, uint16_t mask) {
  port->Options &= static_cast<uint16_t>(~(mask & ~kOptSecondaryPic));
}

void ResetTimerLayer() { TimerLayer = kInitialTimerLayer; }

namespace {
[[maybe_unused]] const bool kResetRegistered =
    RegisterModuleReset(ResetPhase::kState, "serial timer", ResetTimerLayer);
}  // namespace

}  // namespace upleech

// The 16550A model under arbitrary register traffic.
//
// One UART at 3F8h on IRQ 4 with a scripted line. The input is a list of
// operations, two bytes each: a bus read or write of one of the eight
// registers, or something from the far side (a byte arrives on the line,
// the line stops or starts taking bytes, the modem inputs change, a pump, a
// service round with interrupt delivery, line errors, a byte forced in,
// time passing). An odd first byte makes the UART paced: its characters
// then take their time on the test clock, which only that operation moves.
// After every operation the registers are looked at without side effects,
// and always true:
//  - the receive and transmit FIFOs hold at most 16 bytes (1 without FIFO);
//  - IIR bits 7-6 are set exactly when the FIFO is on; IIR bit 0 is clear
//    exactly when an enabled condition is pending, and the condition it
//    names is pending and enabled (line status: an error bit in LSR; data:
//    the trigger level reached, or a time-out with bytes waiting; THR empty:
//    nothing waits to go out; modem status: a delta bit in MSR), with the
//    higher-priority ones absent;
//  - LSR data ready exactly when bytes wait, THR empty and transmitter
//    empty exactly when nothing waits to go out;
//  - the interrupt line is high exactly when OUT2 is set, loopback is off
//    and IIR shows an interrupt pending: the line's level and IIR's
//    identification come from the same conditions, so this holds only if
//    every change of state drives the line again (the level is kept
//    between changes);
//  - reading LSR clears its error bits, reading MSR its delta bits, reading
//    IIR while it shows THR empty clears that; SCR keeps what was written;
//    the divisor latch reads back what was written;
//  - while nothing but the line brings bytes in, what RBR gives while data
//    is ready is the line's bytes in their order, some perhaps lost to a
//    full FIFO but none made up; the line receives only bytes written to
//    THR, in order.
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "pc/interrupts.h"
#include "pc/io_bus.h"
#include "pc/machine.h"
#include "pc/tick_clock.h"
#include "pc/uart16550.h"
#include "pc/uart_registers.h"
#include "serial/scripted_line.h"
#include "support/fresh_program.h"

using namespace upleech;

namespace {

constexpr uint16_t kBase = 0x3F8;
constexpr uint8_t kIrq = 4;

UartSnapshot Look() {
  UartSnapshot snapshot{};
  FUZZ_CHECK(InspectUart(kBase, snapshot));
  return snapshot;
}

void CheckRegisters(const UartSnapshot& s, bool paced) {
  using namespace uart_reg;
  uint8_t capacity = s.fifo_enabled ? 16 : 1;
  FUZZ_CHECK(s.rx_waiting_bytes <= capacity);
  FUZZ_CHECK(paced || !s.rx_shift_full);
  FUZZ_CHECK(s.tx_waiting_bytes <= capacity);
  FUZZ_CHECK(((s.iir & kIirFifoBits) == kIirFifoBits) == s.fifo_enabled);
  FUZZ_CHECK((s.iir & kIirUnusedBits) == 0);
  FUZZ_CHECK(((s.lsr & kLsrDataReady) != 0) == (s.rx_waiting_bytes > 0));
  FUZZ_CHECK(((s.lsr & kLsrThre) != 0) == (s.tx_waiting_bytes == 0));
  FUZZ_CHECK(((s.lsr & kLsrTemt) != 0) == (s.tx_waiting_bytes == 0 && !s.tx_shift_full));
  uint8_t trigger = s.fifo_enabled ? s.rx_trigger_bytes : 1;

  bool line_status = (s.ier & kIerLineStatus) && (s.lsr & kLsrErrorBits);
  bool data = (s.ier & kIerReceivedData) && s.rx_waiting_bytes >= trigger && s.rx_waiting_bytes > 0;
  bool modem = (s.ier & kIerModemStatus) && (s.msr & kMsrDeltaBits);
  switch (s.iir & kIirIdBits) {
    case kIirNoInterrupt:
      FUZZ_CHECK(!line_status && !data && !modem);
      break;
    case kIirLineStatus: FUZZ_CHECK(line_status); break;
    case kIirReceivedData: FUZZ_CHECK(!line_status && data); break;
    case kIirTimeout:
      FUZZ_CHECK(!line_status && !data);
      FUZZ_CHECK(s.fifo_enabled && (s.ier & kIerReceivedData) && s.rx_waiting_bytes > 0);
      break;
    case kIirTransmitEmpty:
      FUZZ_CHECK(!line_status && !data);
      FUZZ_CHECK((s.ier & kIerTransmitEmpty) && s.tx_waiting_bytes == 0);
      break;
    case kIirModemStatus:
      FUZZ_CHECK(!line_status && !data && modem);
      break;
    default: FUZZ_CHECK(false);  // no other identification exists
  }
  bool gate_open = (s.mcr & (kMcrOut2 | kMcrLoop)) == kMcrOut2;
  FUZZ_CHECK(s.irq_line == (gate_open && !(s.iir & kIirNoInterrupt)));
  FUZZ_CHECK(s.irq == kIrq);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FreshProgram();
  UseTestClock(0);
  ScriptedLine line;
  bool paced = size > 0 && (data[0] & 0x01) != 0;
  FUZZ_CHECK(AttachUart(kBase, kIrq, line.Line(), UartKind{UartChip::k16550A, paced}));
  if (size > 0) ++data, --size;

  std::vector<uint8_t> queued;       // every byte the line was given to bring in
  std::size_t next_expected = 0;     // where RBR's bytes must continue in queued
  bool only_line = true;             // nothing but the line has brought bytes in
  std::vector<uint8_t> written;      // bytes written to THR outside loopback
  bool written_in_order = true;      // no THR write in loopback or to a full FIFO, no FIFO reset
  std::size_t thr_writes = 0;        // every THR write, loopback or not

  for (std::size_t i = 0; i + 1 < size; i += 2) {
    uint8_t op = data[i];
    uint8_t value = data[i + 1];
    uint8_t reg = op & 0x07;
    UartSnapshot before = Look();
    bool dlab = (before.lcr & 0x80) != 0;
    switch (op >> 3 & 0x0F) {
      case 0:
      case 1: {  // bus read
        uint8_t got = InPort(static_cast<uint16_t>(kBase + reg));
        UartSnapshot after = Look();
        if (reg == 0 && !dlab && (before.lsr & 0x01) && only_line) {
          while (next_expected < queued.size() && queued[next_expected] != got) ++next_expected;
          FUZZ_CHECK(next_expected < queued.size());
          ++next_expected;
        }
        if (reg == 0 && dlab) FUZZ_CHECK(got == (before.divisor & 0xFF));
        if (reg == 1 && dlab) FUZZ_CHECK(got == before.divisor >> 8);
        if (reg == 1 && !dlab) FUZZ_CHECK(got == before.ier);
        if (reg == 3) FUZZ_CHECK(got == before.lcr);
        if (reg == 4) FUZZ_CHECK(got == before.mcr);
        if (reg == 5) FUZZ_CHECK((after.lsr & 0x1E) == 0);
        if (reg == 6) FUZZ_CHECK((after.msr & 0x0F) == 0 && (got & 0xF0) == (after.msr & 0xF0));
        if (reg == 7) FUZZ_CHECK(got == before.scr);
        if (reg == 2 && (got & 0x0F) == 0x02) FUZZ_CHECK((after.iir & 0x0F) != 0x02);
        if (reg == 2) FUZZ_CHECK(got == before.iir);
        break;
      }
      case 2:
      case 3: {  // bus write
        bool loopback = (before.mcr & 0x10) != 0;
        if (reg == 0 && !dlab) {
          uint8_t capacity = before.fifo_enabled ? 16 : 1;
          if (before.tx_waiting_bytes >= capacity) written_in_order = false;  // dropped or overwritten
          ++thr_writes;
          if (loopback) {
            only_line = false;  // the byte comes back in
            written_in_order = false;
          } else {
            written.push_back(value);
          }
        }
        if (reg == 2 && (value & 0x05) != 0) written_in_order = false;  // a FIFO reset drops bytes
        if (reg == 2 && ((value & 0x01) != 0) != before.fifo_enabled) written_in_order = false;
        if (reg == 4 && (value & 0x10) != (before.mcr & 0x10)) {
          // What the transmitter holds goes the new way: a byte written in
          // loopback may reach the line, one written outside it come back.
          written_in_order = false;
          if (before.tx_waiting_bytes > 0 || before.tx_shift_full) only_line = false;
        }
        OutPort(static_cast<uint16_t>(kBase + reg), value);
        UartSnapshot after = Look();
        if (reg == 7) FUZZ_CHECK(after.scr == value);
        if (reg == 0 && dlab) FUZZ_CHECK((after.divisor & 0xFF) == value);
        if (reg == 1 && dlab) FUZZ_CHECK(after.divisor >> 8 == value);
        if (reg == 3) FUZZ_CHECK(after.lcr == value);
        break;
      }
      case 4: line.incoming.push_back(value); queued.push_back(value); break;
      case 5: line.ready = (value & 0x01) != 0; break;
      case 6: line.modem = value & 0xF0; break;
      case 7: PumpUarts(); break;
      case 8: RunMachine(); break;
      case 9: UartRaiseLineErrors(kBase, value & 0x1E); break;
      case 10:
        UartReceiveByte(kBase, value);
        only_line = false;
        break;
      case 11: DeliverPendingInterrupts(); break;
      case 12:
        AdvanceTestMs(value);
        PumpUarts();
        break;
      default: {  // several bytes on the line and a service round
        for (int k = 0; k <= (value & 0x1F); ++k) {
          uint8_t byte = static_cast<uint8_t>(value + k);
          line.incoming.push_back(byte);
          queued.push_back(byte);
        }
        RunMachine();
        break;
      }
    }
    CheckRegisters(Look(), paced);
  }
  // The line got what was written to THR, in order, unless loopback or a
  // FIFO reset took some of it; it never gets more.
  if (written_in_order) {
    std::size_t sent = line.sent.size();
    UartSnapshot now = Look();
    FUZZ_CHECK(sent + now.tx_waiting_bytes <= written.size());
    for (std::size_t k = 0; k < sent; ++k) FUZZ_CHECK(line.sent[k] == written[k]);
  } else {
    FUZZ_CHECK(line.sent.size() <= thr_writes);
  }
  DetachUart(kBase);
  return 0;
}

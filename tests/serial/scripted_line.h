#pragma once
// A SerialLine that a test scripts: bytes waiting to be received, what the
// UART sent, the modem inputs, whether the line takes bytes, and a record
// of every setting the UART reported.
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "pc/serial_line.h"
#include "pc/tick_clock.h"

using namespace upleech;

struct ScriptedLine {
  std::deque<uint8_t> incoming;
  std::vector<uint8_t> sent;
  bool ready = true;
  uint8_t modem = 0xB0;                                // CTS, DSR, DCD on
  std::vector<std::pair<uint16_t, uint8_t>> settings;  // (divisor, LCR)
  std::vector<uint8_t> modem_controls;
  std::vector<bool> breaks;
  std::vector<uint64_t> break_micros;  // machine time of each break change

  void Queue(std::initializer_list<uint8_t> bytes) { incoming.insert(incoming.end(), bytes); }
  void Queue(const std::vector<uint8_t>& bytes) {
    incoming.insert(incoming.end(), bytes.begin(), bytes.end());
  }

  SerialLine Line() {
    SerialLine line;
    line.context = this;
    line.transmit = [](void* c, uint8_t byte) { Self(c).sent.push_back(byte); };
    line.ready_to_transmit = [](void* c) { return Self(c).ready; };
    line.receive = [](void* c, uint8_t* byte) {
      auto& self = Self(c);
      if (self.incoming.empty()) return false;
      *byte = self.incoming.front();
      self.incoming.pop_front();
      return true;
    };
    line.modem_inputs = [](void* c) { return Self(c).modem; };
    line.line_settings = [](void* c, uint16_t divisor, uint8_t lcr) {
      Self(c).settings.emplace_back(divisor, lcr);
    };
    line.modem_control = [](void* c, uint8_t mcr) { Self(c).modem_controls.push_back(mcr); };
    line.set_break = [](void* c, bool on) {
      Self(c).breaks.push_back(on);
      Self(c).break_micros.push_back(MachineMicros());
    };
    return line;
  }

 private:
  static ScriptedLine& Self(void* context) { return *static_cast<ScriptedLine*>(context); }
};

// The caller's bytes from a telnet connection to the door's keys: the
// telnet layer, then the emulated 16550A and the UART driver, then GetKey.
//
// Byte 0 holds the size of the pieces the wire bytes arrive in (bits 0-3)
// and whether the caller sends as a burst (bit 7; otherwise one byte a
// wait, a speed the door keeps up with); the rest is what the caller
// sends. Always true:
//  - what the telnet layer passes on is exactly the data of the stream as a
//    plain reading of the protocol gives it (telnet_reference.h), whatever
//    its subnegotiations: so no negotiation ever reaches the door, and a
//    COMPRESS2 one starts no inflating;
//  - the pieces the bytes arrive in change nothing;
//  - fed through a UART port, GetKey gives back those bytes in order: a
//    NUL as no key, a caller's ESC as ESC with the two bytes after it taken
//    (and a cursor flag set for "[A", "[B", "[C", "[D", "[H" and "[K"); an
//    ESC near the end, with nothing more to come, still returns within the
//    bounded wait. Every key arrives within a bounded number of calls (no
//    hang), and the door never ends (carrier on, time enough). A burst
//    larger than the driver's 1000-byte input ring may lose its newest
//    bytes there, as the driver reports (12921); then only the count of
//    keys is bounded, and the stream must still drain within the bound.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <vector>

#include "door/input.h"
#include "door/kit_state.h"
#include "fuzz_support.h"
#include "host/idle.h"
#include "pc/tick_clock.h"
#include "pc/uart16550.h"
#include "serial/port.h"
#include "serial/scripted_line.h"
#include "support/fresh_program.h"
#include "telnet_reference.h"
#include "transport/telnet_layer.h"

using namespace upleech;

namespace {

constexpr uint16_t kCom1 = 0x3F8;

int AlwaysReadyFd = -1;  // a pipe's read end that always has a byte
bool WaitWouldSleep = false;
int RingOverflows = 0;  // reports of bytes the full input ring dropped

void IgnoreReplies(void*, const uint8_t*, std::size_t) {}

std::vector<uint8_t> ThroughTelnet(const std::vector<uint8_t>& wire, std::size_t piece) {
  TelnetLayer layer;
  FUZZ_CHECK(TelnetStart(&layer, IgnoreReplies, nullptr));
  std::vector<uint8_t> data;
  for (std::size_t at = 0; at < wire.size(); at += piece) {
    std::size_t size = wire.size() - at < piece ? wire.size() - at : piece;
    TelnetReceive(&layer, wire.data() + at, size, &data);
  }
  TelnetStop(&layer);
  return data;
}

struct ExpectedKey {
  char key;
  bool KitState::*flag;  // nullptr: no cursor flag
};

std::vector<ExpectedKey> ExpectedKeys(const std::vector<uint8_t>& data) {
  std::vector<ExpectedKey> keys;
  for (std::size_t i = 0; i < data.size(); ++i) {
    char key = static_cast<char>(data[i]);
    if (key == 0) continue;
    bool KitState::*flag = nullptr;
    if (key == 27) {
      if (i + 2 < data.size() && data[i + 1] == '[') {
        switch (data[i + 2]) {
          case 'A': flag = &KitState::ArrowUp; break;
          case 'B': flag = &KitState::ArrowDown; break;
          case 'C': flag = &KitState::ArrowRight; break;
          case 'D': flag = &KitState::ArrowLeft; break;
          case 'H': flag = &KitState::KeyHome; break;
          case 'K': flag = &KitState::KeyEnd; break;
          default: break;
        }
      }
      i += 2;
    }
    keys.push_back({key, flag});
  }
  return keys;
}

void CheckFlags(bool KitState::*expected) {
  bool KitState::*const flags[] = {&KitState::ArrowUp,    &KitState::ArrowDown,
                                   &KitState::ArrowRight, &KitState::ArrowLeft,
                                   &KitState::KeyHome,    &KitState::KeyEnd};
  for (bool KitState::*flag : flags) FUZZ_CHECK(Kit.*flag == (flag == expected));
}

// The line hands the UART at most one byte a wait, as a caller typing at a
// speed the door keeps up with; in a burst, everything as fast as the UART
// takes it.
ScriptedLine* PacedLine = nullptr;
int PaceBudget = 0;

bool PacedReceive(void*, uint8_t* byte) {
  if (PaceBudget <= 0 || PacedLine->incoming.empty()) return false;
  --PaceBudget;
  *byte = PacedLine->incoming.front();
  PacedLine->incoming.pop_front();
  return true;
}

void KeysThroughUart(const std::vector<uint8_t>& data, bool burst) {
  ScriptedLine line;
  line.Queue(data);
  SerialLine wire = line.Line();
  PacedLine = &line;
  PaceBudget = 1;
  if (!burst) wire.receive = PacedReceive;
  SerialLayerStartup();
  FUZZ_CHECK(AttachUart(kCom1, 4, wire));
  PortRecord* port = nullptr;
  OpenPort(port, 0, 1000, 1000);
  FUZZ_CHECK(PortStatus == 0 && port != nullptr);
  Kit.CallerPort = port;
  RingOverflows = 0;
  port->ErrorHandler = [](void*, uint16_t& code) {
    if (code == psReported + psBufferFull) ++RingOverflows;
  };
  Kit.Door.LocalMode = false;
  Kit.Door.TimeLeft = 3600;
  Kit.RecordsLoaded = false;
  Kit.ScreenRows = 25;
  UseTestClock(300000);
  Kit.DoorStartTick = Kit.LastKeyTick = Kit.StatusRefreshTick = 300000;
  // The clock moves a tick at each wait that would sleep (the wait for the
  // bytes after an ESC; GetKey itself does not sleep),
  // not at the quick looks, so a long stream takes no more time than a
  // caller typing it would: NUL bytes are no keys, and many of them must
  // not run into the inactivity limit.
  AddBeforeSleepHook([] { WaitWouldSleep = true; });
  AddIdlePoller([] {
    if (WaitWouldSleep) AdvanceTestTicks(1);
    WaitWouldSleep = false;
    PaceBudget = 1;  // after the UARTs' pump, which runs first
  });
  // Waits must not sleep: a source that is always ready.
  AddIdleSource(AlwaysReadyFd, POLLIN, [](short) {});

  std::vector<ExpectedKey> expected = ExpectedKeys(data);
  std::size_t got = 0;
  // Each key needs a call, and a byte or an ESC's wait at most a few more.
  const std::size_t bound = 4 * data.size() + 64;
  int code = RunAsProgram([&] {
    auto more = [&] {
      return (got < expected.size() && RingOverflows == 0) || !line.incoming.empty() ||
             PortOps.InputWaiting(port);
    };
    for (std::size_t call = 0; call < bound && more(); ++call) {
      char key = GetKey();
      if (key == 0) continue;
      FUZZ_CHECK(!Kit.KeyFromLocal);
      if (RingOverflows == 0 && got < expected.size()) {
        FUZZ_CHECK(key == expected[got].key);
        CheckFlags(expected[got].flag);
      }
      ++got;
    }
  });
  FUZZ_CHECK(code == -1);
  FUZZ_CHECK(!burst ? RingOverflows == 0 : true);  // paced, the ring never fills
  if (RingOverflows == 0) {
    FUZZ_CHECK(got == expected.size());  // every key came, within the bound
  } else {
    // A burst larger than the input ring holds: the newest bytes were
    // dropped and reported, the rest came through.
    FUZZ_CHECK(got <= expected.size());
  }
  FUZZ_CHECK(line.incoming.empty());
  // The serial layer's exit routine, run at the program's end, has closed
  // the port.
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  int fds[2];
  FUZZ_CHECK(pipe(fds) == 0);
  FUZZ_CHECK(write(fds[1], "x", 1) == 1);
  AlwaysReadyFd = fds[0];
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  FreshProgram();
  std::size_t piece = 1 + (data[0] & 0x0F);
  bool burst = (data[0] & 0x80) != 0;
  std::vector<uint8_t> wire(data + 1, data + size);

  std::vector<uint8_t> whole = ThroughTelnet(wire, wire.size() + 1);
  std::vector<uint8_t> in_pieces = ThroughTelnet(wire, piece);
  FUZZ_CHECK(whole == in_pieces);
  std::vector<uint8_t> reference = TelnetReferenceData(wire);
  if (whole != reference) {
    std::fprintf(stderr, "telnet layer:");
    for (uint8_t byte : whole) std::fprintf(stderr, " %02x", byte);
    std::fprintf(stderr, "\nby the rules:");
    for (uint8_t byte : reference) std::fprintf(stderr, " %02x", byte);
    std::fprintf(stderr, "\n");
  }
  FUZZ_CHECK(whole == reference);

  KeysThroughUart(whole, burst);
  return 0;
}

// A caller's bytes over a real socket into a telnet-fd transport: the
// transport's reading, the telnet layer's guard, the packaged libtelnet as
// the door links it, the UTF-8 layer, the input queue and the back-pressure.
//
// Byte 0: bits 0-3 pick the size of the pieces the caller writes
// (kPieceSizes); bit 4 adds ",utf8"; bit 5: the caller reads the door's
// replies only once the door stops reading it; bit 6: what follows is sent
// as a compressing caller would, IAC SB COMPRESS2 IAC SE and then a zlib
// stream of it. Byte 1: the rest is sent 1 + (byte & 63) times (a storm out
// of a few bytes; compressed, a bomb). The rest is the caller's stream.
// Always true:
//  - the door receives exactly the data of the bytes on the wire as a plain
//    reading of the protocol gives it (telnet_reference.h): compression is
//    never agreed, so a zlib stream is only bytes;
//  - at every step the input queue holds at most kInputLimitBytes and the
//    output queue at most kOutputLimitBytes (plus a negotiation's 3 bytes);
//    while the caller neither reads nor can write, the door has stopped
//    reading it, and every byte sent gets through once the caller reads;
//  - everything the door sends is negotiation: IAC, WILL/WONT/DO/DONT, an
//    option;
//  - the caller's close drops carrier at the next look.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "host/idle.h"
#include "support/fresh_program.h"
#include "telnet_reference.h"
#include "transport/com_setting.h"
#include "transport/transport.h"
#include "transport/utf8_layer.h"

using namespace upleech;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr std::size_t kPieceSizes[16] = {1,   2,   3,    5,    7,    11,   16,    64,
                                         100, 512, 1000, 4096, 8192, 20000, 65536, 262144};
constexpr uint8_t kIac = 255, kWill = 251, kDont = 254, kSb = 250, kSe = 240;
constexpr uint8_t kCompress2 = 86;
// Rounds with nothing moving before the caller counts as stuck.
constexpr int kStuckRounds = 8;

Bytes Compressed(const Bytes& plain) {
  uLongf size = compressBound(plain.size());
  Bytes out(size);
  FUZZ_CHECK(compress(out.data(), &size, plain.data(), plain.size()) == Z_OK);
  out.resize(size);
  Bytes wire = {kIac, kSb, kCompress2, kIac, kSe};
  wire.insert(wire.end(), out.begin(), out.end());
  return wire;
}

Bytes Expected(const Bytes& wire, bool utf8) {
  Bytes data = TelnetReferenceData(wire);
  if (!utf8) return data;
  Utf8Decoder decoder;
  Bytes decoded;
  for (uint8_t byte : data) Utf8DecodeByte(&decoder, byte, &decoded);
  return decoded;
}

// What the caller reads is checked as it comes: 3-byte negotiations only.
struct Replies {
  Bytes pending;  // a negotiation cut by a read
  void Take(const uint8_t* bytes, std::size_t size) {
    pending.insert(pending.end(), bytes, bytes + size);
    std::size_t whole = pending.size() - pending.size() % 3;
    for (std::size_t i = 0; i < whole; i += 3) {
      FUZZ_CHECK(pending[i] == kIac);
      FUZZ_CHECK(pending[i + 1] >= kWill && pending[i + 1] <= kDont);
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<long>(whole));
  }
};

// Reads what the door sent; true when anything came.
bool CallerReads(int peer, Replies* replies) {
  uint8_t chunk[65536];
  bool any = false;
  while (true) {
    ssize_t got = read(peer, chunk, sizeof chunk);
    if (got <= 0) return any;
    replies->Take(chunk, static_cast<std::size_t>(got));
    any = true;
  }
}

// The door takes what the transport has for the UART, a little each round,
// as the UART would.
bool DoorTakes(const SerialLine& line, Bytes* data) {
  uint8_t byte = 0;
  bool any = false;
  for (int i = 0; i < 4096 && line.receive(line.context, &byte); ++i) {
    data->push_back(byte);
    any = true;
  }
  return any;
}

void CheckBounds(const Transport* transport) {
  FUZZ_CHECK(QueuedBytes(transport->input) <= kInputLimitBytes);
  FUZZ_CHECK(QueuedBytes(transport->output) <= kOutputLimitBytes + 3);
}

std::size_t UnreadByDoor(const Transport* transport) {
  int waiting = 0;
  FUZZ_CHECK(ioctl(transport->read_fd, FIONREAD, &waiting) == 0);
  return static_cast<std::size_t>(waiting);
}

void RunCaller(const Bytes& wire, std::size_t piece, bool utf8, bool reads_late) {
  int pair[2];
  FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) == 0);
  int peer = pair[1];
  ComSetting setting;
  std::string error;
  FUZZ_CHECK(ParseComSetting("telnet-fd:" + std::to_string(pair[0]) + (utf8 ? ",utf8" : ""),
                             &setting, &error));
  Transport* transport = OpenTransport(setting, "QV_COM1", &error);
  FUZZ_CHECK(transport != nullptr);
  SerialLine line = TransportSerialLine(transport);

  Replies replies;
  Bytes data;
  std::size_t at = 0;
  bool reading = !reads_late;
  int still_rounds = 0;
  while (still_rounds < kStuckRounds) {
    bool moved = false;
    if (at < wire.size()) {
      std::size_t size = std::min(piece, wire.size() - at);
      ssize_t sent = write(peer, wire.data() + at, size);
      FUZZ_CHECK(sent > 0 || errno == EAGAIN);
      if (sent > 0) at += static_cast<std::size_t>(sent);
      moved = sent > 0;
    }
    WaitForActivity(0);
    CheckBounds(transport);
    moved = DoorTakes(line, &data) || moved;
    if (reading) moved = CallerReads(peer, &replies) || moved;
    WaitForActivity(0);
    CheckBounds(transport);
    if (moved) {
      still_rounds = 0;
      continue;
    }
    ++still_rounds;
    if (!reading && still_rounds == kStuckRounds) {
      // Neither side moves with bytes still to send or unread: the door
      // has stopped reading a caller who does not read its replies.
      if (at < wire.size() || UnreadByDoor(transport) > 0) FUZZ_CHECK(transport->reading_paused);
      reading = true;
      still_rounds = 0;
    }
  }
  FUZZ_CHECK(at == wire.size());
  FUZZ_CHECK(UnreadByDoor(transport) == 0);
  FUZZ_CHECK((line.modem_inputs(line.context) & kMsrDcd) != 0);
  Bytes expected = Expected(wire, utf8);
  FUZZ_CHECK(data == expected);

  close(peer);
  WaitForActivity(0);
  FUZZ_CHECK((line.modem_inputs(line.context) & kMsrDcd) == 0);
  CloseTransport(transport, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  FreshProgram();
  std::size_t piece = kPieceSizes[data[0] & 0x0F];
  bool utf8 = (data[0] & 0x10) != 0;
  bool reads_late = (data[0] & 0x20) != 0;
  bool compressed = (data[0] & 0x40) != 0;
  int repeats = 1 + (data[1] & 63);
  Bytes plain;
  for (int i = 0; i < repeats; ++i) plain.insert(plain.end(), data + 2, data + size);
  Bytes wire = compressed ? Compressed(plain) : plain;
  RunCaller(wire, piece, utf8, reads_late);
  FreshProgram();
  return 0;
}

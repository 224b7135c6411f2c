#include "transport/transport.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include "common/cp437.h"
#include "host/idle.h"
#include "host/monotonic_ms.h"
#include "pc/tick_clock.h"
#include "pc/trace.h"
#include "transport/descriptors.h"

namespace upleech {

namespace {

// One trace line per byte on the wire, with the descriptor's direction.
void TraceBytes(const char* direction, const uint8_t* bytes, ssize_t size) {
  for (ssize_t i = 0; i < size; ++i) TraceLine(kTraceTransport, "%s %02X", direction, bytes[i]);
}

constexpr std::size_t kReadChunkBytes = 4096;
// At most this much is read at one wake, so a caller who sends without end
// (and reads the replies) cannot keep the door from its other work.
constexpr std::size_t kReadPerWakeBytes = 64 * 1024;
constexpr std::size_t kWriteChunkBytes = 64 * 1024;
// Output is written at once, not only at the next wait, once this much waits.
constexpr std::size_t kEagerWriteBytes = 4096;
// Less than a block waits this long at most while the door only looks.
constexpr int64_t kOutputHoldMs = 50;
// POLLRDHUP: a socket's peer has closed (or shut down its sending side);
// asked for always, so a hang-up is seen while reading is paused.
constexpr short kTroubleEvents = POLLHUP | POLLERR | POLLNVAL | POLLRDHUP;

bool SharedDescriptor(const Transport* transport) {
  return transport->read_fd == transport->write_fd;
}

short ReadEvents(const Transport* transport) {
  return static_cast<short>(POLLRDHUP | (transport->reading_paused ? 0 : POLLIN));
}

// One read of the caller adds at most its own size to each queue: decoded
// data is never longer than the wire bytes it came in, and libtelnet answers
// each 3-byte negotiation with at most one 3-byte reply. So the caller is
// read only while both have room for a whole read, and neither grows past
// its limit, however the caller behaves.
bool InputRoomToRead(const Transport* transport) {
  return QueuedBytes(transport->input) + kReadChunkBytes < kInputLimitBytes;
}

bool RoomToRead(const Transport* transport) {
  return (transport->dropping_input || InputRoomToRead(transport)) &&
         QueuedBytes(transport->output) + kReadChunkBytes < kOutputLimitBytes;
}

// A look that is no wait leaves less than a block queued, so a display
// going out between looks reaches the caller in blocks, not a write per
// look; a paced line is written at every look, at its speed.
bool HoldOutputAtLook(const Transport* transport) {
  return !transport->paced && !IdleWaitMaySleep() && !TestClockInUse() &&
         QueuedBytes(transport->output) < kEagerWriteBytes &&
         MonotonicMs() - transport->output_since_ms < kOutputHoldMs;
}

// Reading pauses (or stays paused) when a queue has no room for a read;
// a pause for the input queue is timed from its start.
void PauseReadingIfFull(Transport* transport) {
  transport->reading_paused = transport->connected && !RoomToRead(transport);
  if (transport->reading_paused && !InputRoomToRead(transport) &&
      transport->input_full_since_ms < 0) {
    transport->input_full_since_ms = MonotonicMs();
  }
}

// Input that waited kInputStallMs for room: read on, dropped where it finds
// none, so what comes behind it (a hang-up) is seen.
bool InputStalled(const Transport* transport) {
  return transport->input_full_since_ms >= 0 &&
         MonotonicMs() - transport->input_full_since_ms >= kInputStallMs;
}

short WriteEvents(const Transport* transport) {
  return QueueEmpty(transport->output) ? 0 : POLLOUT;
}

void UpdateInterest(Transport* transport) {
  if (!transport->connected) return;
  if (SharedDescriptor(transport)) {
    ChangeIdleEvents(transport->read_source, ReadEvents(transport) | WriteEvents(transport));
    return;
  }
  ChangeIdleEvents(transport->read_source, ReadEvents(transport));
  ChangeIdleEvents(transport->write_source, WriteEvents(transport));
}

void RemoveSources(Transport* transport) {
  if (transport->read_source != 0) RemoveIdleSource(transport->read_source);
  if (transport->write_source != 0) RemoveIdleSource(transport->write_source);
  transport->read_source = 0;
  transport->write_source = 0;
}

// Wire bytes for the descriptor (data already encoded, protocol replies).
void AppendWire(Transport* transport, const uint8_t* bytes, std::size_t size) {
  if (!transport->connected || size == 0) return;
  bool was_empty = QueueEmpty(transport->output);
  QueueAppend(&transport->output, bytes, size);
  if (!was_empty) return;
  transport->output_since_ms = MonotonicMs();
  UpdateInterest(transport);
}

void OnTelnetOutput(void* context, const uint8_t* bytes, std::size_t size) {
  AppendWire(static_cast<Transport*>(context), bytes, size);
}

void SendData(Transport* transport, const uint8_t* bytes, std::size_t size) {
  if (transport->telnet) {
    TelnetSend(&transport->telnet_layer, bytes, size);
  } else {
    AppendWire(transport, bytes, size);
  }
}

// Into the input queue; while input is being dropped, only what fits.
void AppendInput(Transport* transport, const std::vector<uint8_t>& bytes) {
  std::size_t size = bytes.size();
  if (transport->dropping_input) {
    std::size_t queued = QueuedBytes(transport->input);
    size = queued >= kInputLimitBytes ? 0 : std::min(size, kInputLimitBytes - queued);
  }
  QueueAppend(&transport->input, bytes.data(), size);
}

void QueueDecoded(Transport* transport, const std::vector<uint8_t>& plain) {
  if (!transport->utf8) {
    AppendInput(transport, plain);
    return;
  }
  std::vector<uint8_t> decoded;
  for (uint8_t byte : plain) Utf8DecodeByte(&transport->decoder, byte, &decoded);
  AppendInput(transport, decoded);
}

void TakeWireBytes(Transport* transport, const uint8_t* bytes, std::size_t size) {
  std::vector<uint8_t> plain;
  if (transport->telnet) {
    TelnetReceive(&transport->telnet_layer, bytes, size, &plain);
  } else {
    plain.assign(bytes, bytes + size);
  }
  QueueDecoded(transport, plain);
}

void WriteOutput(Transport* transport) {
  while (transport->connected && !QueueEmpty(transport->output)) {
    std::size_t size = std::min(QueuedBytes(transport->output), kWriteChunkBytes);
    ssize_t written = WriteWithoutSignal(transport->write_fd, transport->write_is_socket,
                                         QueueFront(transport->output), size);
    if (written == 0) break;
    if (written < 0) {
      DropConnection(transport);  // EPIPE, ECONNRESET, EIO: the far end is gone
      return;
    }
    if (TraceOn(kTraceTransport)) TraceBytes("out", QueueFront(transport->output), written);
    QueueConsume(&transport->output, static_cast<std::size_t>(written));
  }
  PauseReadingIfFull(transport);
  UpdateInterest(transport);
}

// Reads while the queues have room, up to kReadPerWakeBytes; replies go out
// as they pile up. After a hang-up what is still there is read while the
// queues have room (the rest is never read), then the connection is
// dropped.
void ReadInput(Transport* transport, bool hung_up) {
  uint8_t chunk[kReadChunkBytes];
  std::size_t taken_bytes = 0;
  while (transport->connected && RoomToRead(transport) &&
         (hung_up || taken_bytes < kReadPerWakeBytes)) {
    ssize_t got = ReadAvailable(transport->read_fd, chunk, sizeof chunk);
    if (got > 0) {
      if (TraceOn(kTraceTransport)) TraceBytes("in", chunk, got);
      TakeWireBytes(transport, chunk, static_cast<std::size_t>(got));
      taken_bytes += static_cast<std::size_t>(got);
      if (!hung_up && QueuedBytes(transport->output) >= kEagerWriteBytes) WriteOutput(transport);
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !hung_up) break;
    DropConnection(transport);  // end of file, reset, EIO, hang-up
    return;
  }
  if (hung_up) {
    DropConnection(transport);
    return;
  }
  PauseReadingIfFull(transport);
  UpdateInterest(transport);
}

void OnReadSource(Transport* transport, short revents) {
  if (SharedDescriptor(transport) && (revents & POLLOUT) != 0 && !HoldOutputAtLook(transport)) {
    WriteOutput(transport);
  }
  if ((revents & (POLLIN | kTroubleEvents)) == 0) return;
  ReadInput(transport, (revents & kTroubleEvents) != 0);
  // Replies to the caller's negotiation go out without waiting for a wait.
  if (transport->connected && !QueueEmpty(transport->output)) WriteOutput(transport);
}

void OnWriteSource(Transport* transport, short revents) {
  if ((revents & POLLOUT) != 0 && !HoldOutputAtLook(transport)) WriteOutput(transport);
  if (transport->connected && (revents & kTroubleEvents) != 0) DropConnection(transport);
}

int MsUntil(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

void FlushOutput(Transport* transport, int flush_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(flush_ms);
  while (true) {
    WriteOutput(transport);
    if (!transport->connected || QueueEmpty(transport->output)) return;
    int left_ms = MsUntil(deadline);
    if (left_ms == 0) return;
    pollfd writable = {transport->write_fd, POLLOUT, 0};
    if (poll(&writable, 1, left_ms) < 0 && errno != EINTR) return;
    if ((writable.revents & kTroubleEvents) != 0 && (writable.revents & POLLOUT) == 0) return;
  }
}

void ReleaseDescriptors(Transport* transport) {
  bool shared = SharedDescriptor(transport);
  // In the reverse order of saving: two descriptors may share one open file
  // (a terminal on 0 and 1), and the flags saved first are the ones found.
  if (transport->write_fd >= 0 && !shared) {
    RestoreStatusFlags(transport->write_fd, transport->write_flags_found);
  }
  if (transport->read_fd >= 0) RestoreStatusFlags(transport->read_fd, transport->read_flags_found);
  if (transport->owns_descriptors) {
    if (transport->read_fd >= 0) close(transport->read_fd);
    if (transport->write_fd >= 0 && !shared) close(transport->write_fd);
  }
  transport->read_fd = transport->write_fd = -1;
}

// SerialLine, as the UART sees it.

Transport* From(void* context) { return static_cast<Transport*>(context); }

void LineTransmit(void* context, uint8_t byte) {
  Transport* transport = From(context);
  if (!transport->connected) return;  // into the void
  if (transport->utf8) {
    std::string text = Cp437ByteToUtf8(byte);
    SendData(transport, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  } else {
    SendData(transport, &byte, 1);
  }
  if (QueuedBytes(transport->output) >= kEagerWriteBytes) WriteOutput(transport);
}

bool LineReadyToTransmit(void* context) {
  Transport* transport = From(context);
  if (transport->connected && QueuedBytes(transport->output) >= kOutputLimitBytes) {
    WriteOutput(transport);
  }
  return !transport->connected || QueuedBytes(transport->output) < kOutputLimitBytes;
}

bool LineReceive(void* context, uint8_t* byte) {
  Transport* transport = From(context);
  if (!QueuePop(&transport->input, byte)) return false;
  bool half_empty = QueuedBytes(transport->input) < kInputLimitBytes / 2;
  if (half_empty) {
    transport->input_full_since_ms = -1;
    transport->dropping_input = false;
  }
  if (!transport->reading_paused) return true;
  if (!half_empty && !transport->dropping_input && InputStalled(transport)) {
    transport->dropping_input = true;
  }
  if (half_empty || transport->dropping_input) {
    PauseReadingIfFull(transport);
    if (!transport->reading_paused) UpdateInterest(transport);
  }
  return true;
}

uint8_t LineModemInputs(void* context) {
  Transport* transport = From(context);
  if (transport->kind->modem_inputs != nullptr) return transport->kind->modem_inputs(transport);
  return kMsrCts | kMsrDsr | (transport->connected ? kMsrDcd : 0);
}

void LineSettings(void* context, uint16_t divisor, uint8_t lcr) {
  Transport* transport = From(context);
  if (transport->kind->line_settings != nullptr) {
    transport->kind->line_settings(transport, divisor, lcr);
  }
}

void LineModemControl(void* context, uint8_t mcr) {
  Transport* transport = From(context);
  if (transport->kind->modem_control != nullptr) transport->kind->modem_control(transport, mcr);
}

void LineBreak(void* context, bool on) {
  Transport* transport = From(context);
  if (transport->kind->set_break != nullptr) transport->kind->set_break(transport, on);
}

std::string KindForm(const TransportKind* kind) {
  std::string form = kind->name;
  if (kind->address_form[0] != '\0') form += std::string(":") + kind->address_form;
  return form;
}

bool CheckAddressGiven(const ComSetting& setting, const TransportKind* kind, std::string* error) {
  bool wants_address = kind->address_form[0] != '\0';
  if (wants_address == setting.has_address && (!wants_address || !setting.address.empty())) {
    return true;
  }
  *error = std::string("\"") + kind->name + "\" " +
           (wants_address ? "needs an address" : "takes no address") + " (expected " +
           KindForm(kind) + ")";
  return false;
}

}  // namespace

Transport* OpenTransport(const ComSetting& setting, const std::string& label, std::string* error) {
  const TransportKind* kind = FindTransportKind(setting.kind);
  if (kind == nullptr) {
    *error = "unknown transport \"" + setting.kind + "\" (known: " + TransportKindNames() + ")";
    return nullptr;
  }
  if (!CheckAddressGiven(setting, kind, error)) return nullptr;
  auto* transport = new Transport;
  transport->kind = kind;
  transport->label = label;
  transport->telnet = kind->speaks_telnet;
  transport->utf8 = setting.utf8;
  transport->paced = setting.paced;
  if (!kind->open(transport, setting.address, error)) {
    CloseTransport(transport, 0);
    return nullptr;
  }
  return transport;
}

void CloseTransport(Transport* transport, int flush_ms) {
  if (transport == nullptr) return;
  FlushOutput(transport, flush_ms);
  DropConnection(transport);
  if (transport->kind->close != nullptr) transport->kind->close(transport);
  ReleaseDescriptors(transport);
  TelnetStop(&transport->telnet_layer);
  delete transport;
}

SerialLine TransportSerialLine(Transport* transport) {
  SerialLine line;
  line.context = transport;
  line.transmit = LineTransmit;
  line.ready_to_transmit = LineReadyToTransmit;
  line.receive = LineReceive;
  line.modem_inputs = LineModemInputs;
  line.line_settings = LineSettings;
  line.modem_control = LineModemControl;
  line.set_break = LineBreak;
  return line;
}

void UseDescriptors(Transport* transport, int read_fd, int write_fd, bool owned) {
  transport->read_fd = read_fd;
  transport->write_fd = write_fd;
  transport->owns_descriptors = owned;
  transport->read_flags_found = MakeNonblocking(read_fd);
  transport->write_flags_found = read_fd == write_fd ? transport->read_flags_found
                                                     : MakeNonblocking(write_fd);
  transport->write_is_socket = IsSocket(write_fd);
}

void StartConnection(Transport* transport) {
  if (transport->connected) return;
  transport->connected = true;
  transport->reading_paused = false;
  transport->input_full_since_ms = -1;
  transport->dropping_input = false;
  transport->decoder = Utf8Decoder{};
  transport->read_source = AddIdleSource(transport->read_fd, POLLIN, [transport](short revents) {
    OnReadSource(transport, revents);
  });
  if (!SharedDescriptor(transport)) {
    transport->write_source = AddIdleSource(transport->write_fd, 0, [transport](short revents) {
      OnWriteSource(transport, revents);
    });
  }
  if (transport->telnet) TelnetStart(&transport->telnet_layer, OnTelnetOutput, transport);
  UpdateInterest(transport);
}

void DropConnection(Transport* transport) {
  if (!transport->connected) return;
  transport->connected = false;
  transport->reading_paused = false;
  RemoveSources(transport);
  QueueClear(&transport->output);
}

}  // namespace upleech

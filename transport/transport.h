#pragma once
// A transport: what sits on the far side of one emulated UART.
//
// Every kind moves bytes over one or two descriptors (a socket, a pipe
// pair, a tty, a pty's master), so the moving is done once, here, and a
// kind adds only what is its own through its table of operations: how it
// opens, and for ttys and ptys how the modem lines and line settings reach
// the device. Between the UART and the descriptor sit two optional layers:
// UTF-8 for the caller's terminal, then the telnet protocol.
//
// Output is kept in user space and written without blocking whenever the
// descriptor takes it; while more than kOutputLimitBytes wait, the line is
// not ready to transmit and the door's own output ring backs up. Telnet
// replies share that queue, in wire order with the data. Input is read when
// the descriptor is readable, and only while both the input queue (bytes
// for the UART, at most kInputLimitBytes) and the output queue have room
// for what one read can add; otherwise the kernel keeps it (and a socket's
// window closes), as a serial line under flow control would. So a caller
// who sends without reading what the door answers is no longer read once
// the answers back up, and neither queue grows past its limit. Input that
// has waited kInputStallMs for room comes from a caller who sends faster
// than the line takes (a paced line takes a byte a character time): from
// then on it is read and what finds no room is dropped, until the queue
// is half empty again. A TCP peer's hang-up arrives behind every byte it
// sent, so only reading on sees it; kept in the kernel, a flood followed
// by a hang-up would hold the door for as long as the line takes to
// carry it all.
// The descriptors are registered as idle sources (host/idle.h) so the door
// sleeps in poll() until one is ready; write readiness is asked for only
// while output waits. Output leaves in blocks: once 4 KB wait,
// whenever the door waits (a host wait that may sleep), and at a mere look
// (the machine's catch-up, a display's per-line break test) only once it
// has waited kOutputHoldMs; a paced line's bytes leave at every look, at
// the line's speed, and under the test clock nothing is held.
//
// Carrier follows the connection. End of file, a reset, EIO, a hang-up or a
// write to a vanished far end drops it, seen at once even while reading is
// paused; what the kernel still holds then is read as far as the queues
// have room, the rest never. From then on output is discarded (the UART
// transmits into the void), what was received before stays readable, and
// the descriptors are no longer polled.
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "pc/serial_line.h"
#include "transport/byte_queue.h"
#include "transport/com_setting.h"
#include "transport/telnet_layer.h"
#include "transport/utf8_layer.h"

namespace upleech {

inline constexpr std::size_t kOutputLimitBytes = 64 * 1024;
inline constexpr std::size_t kInputLimitBytes = 64 * 1024;
inline constexpr int64_t kInputStallMs = 2000;  // input waiting this long for room is dropped
inline constexpr int kCloseFlushMs = 2000;  // how long closing waits for output to leave

struct Transport;

// The operations of one kind of transport. A null slot means the kind
// needs nothing beyond the common handling.
struct TransportKind {
  const char* name;          // as written before the ':' in QV_COMn
  const char* address_form;  // what follows the ':', for messages ("" when nothing does)
  bool speaks_telnet;
  // Opens the kind's descriptors and, when a caller is there already,
  // starts the connection (StartConnection).
  bool (*open)(Transport* transport, const std::string& address, std::string* error);
  // Without it: CTS and DSR on while open, DCD on while connected.
  uint8_t (*modem_inputs)(const Transport* transport);
  void (*line_settings)(Transport* transport, uint16_t divisor, uint8_t lcr);
  void (*modem_control)(Transport* transport, uint8_t mcr);
  void (*set_break)(Transport* transport, bool on);
  // Undoes what open did beyond the common descriptors (runs before they
  // are closed).
  void (*close)(Transport* transport);
};

// What a pty transport keeps of its own.
struct PtyState {
  std::string link_path;   // the symlink we made
  std::string slave_path;  // /dev/pts/N
  int watch_fd = -1;       // inotify: a program opens the slave
  int watch_source = 0;
};

// What a tty transport keeps of its own.
struct TtyState {
  bool has_modem_lines = false;  // TIOCMGET works (a pty has none)
  bool saved_valid = false;
  termios saved = {};            // the device's settings as found (stdio: stdin's)
};

struct Transport {
  const TransportKind* kind = nullptr;
  std::string label;  // "QV_COM1", for messages
  int read_fd = -1;
  int write_fd = -1;
  bool owns_descriptors = true;  // closed at the end (stdio's are not)
  int read_flags_found = -1;     // status flags put back at the end
  int write_flags_found = -1;
  bool write_is_socket = false;
  bool connected = false;        // carrier
  bool reading_paused = false;   // no room in the input or output queue for a read
  int64_t input_full_since_ms = -1;  // reading paused for the input queue since (MonotonicMs)
  bool dropping_input = false;   // input read on, what finds no room dropped (a flood)
  bool telnet = false;
  bool utf8 = false;
  bool paced = false;                // ",paced": output is never held at a look
  int64_t output_since_ms = -1;      // when the output queue last stopped being empty (MonotonicMs)
  TelnetLayer telnet_layer;
  Utf8Decoder decoder;
  ByteQueue input;   // bytes for the UART, decoded
  ByteQueue output;  // wire bytes waiting for the descriptor
  int read_source = 0;  // idle source ids; 0: not registered
  int write_source = 0;
  PtyState pty;
  TtyState tty;
};

// Opens the transport the setting names; label names the variable in
// messages. nullptr with a message in *error when it cannot be opened.
Transport* OpenTransport(const ComSetting& setting, const std::string& label, std::string* error);

// Flushes waiting output for up to flush_ms, undoes what open did and frees
// the transport.
void CloseTransport(Transport* transport, int flush_ms);

// The transport as a UART's far side; context is the transport.
SerialLine TransportSerialLine(Transport* transport);

// The kind registered under name, or nullptr.
const TransportKind* FindTransportKind(const std::string& name);

// The names of every kind, comma-separated, for an error message.
std::string TransportKindNames();

// For the kinds: the descriptors to move bytes over (the same one twice for
// a socket or tty). O_NONBLOCK is set; the flags found are put back at the
// end.
void UseDescriptors(Transport* transport, int read_fd, int write_fd, bool owned);
// A caller is there: carrier on, descriptors polled, telnet started.
void StartConnection(Transport* transport);
// The caller is gone: carrier off, output discarded, descriptors no longer
// polled.
void DropConnection(Transport* transport);

}  // namespace upleech

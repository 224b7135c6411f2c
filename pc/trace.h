#pragma once
// The byte-path trace: one line per event, from the socket to GetKey and
// back, for a sysop looking for where a caller's bytes stop.
//
// QV_TRACE names the layers to trace, separated by commas:
//   transport  bytes read from and written to the caller's descriptor
//   telnet     telnet commands and option negotiation from the caller
//   uart       the emulated UART's register reads and writes, its IRQ line
//   irq        interrupts delivered by the emulated CPU, and to whom
//   serial     the serial driver's interrupt routine and its rings
//   keys       keys returned by GetKey, the caller's and the sysop's
//   all        every layer
// Lines go to QV_TRACE_FILE ("-" for standard error), by default to a new
// file qvtrace.<pid>.log in TMPDIR (or /tmp), never to the caller's line.
// Each line is the BIOS tick, the layer and the event:
//        1234 uart      3F8 read RBR 41
// The file stops growing at kTraceCapBytes (a last line says so), so a
// caller cannot fill the disk through it; a file appended to counts what
// it held. QV_TRACE_FILE must name a regular file (or one to create): a
// FIFO or device is refused with a line on standard error, as the door
// would wait on its reader. Off by default; when off every
// trace point is one flag test inline.
#include <cstdint>

namespace upleech {

enum TraceLayer : uint32_t {
  kTraceTransport = 1u << 0,
  kTraceTelnet = 1u << 1,
  kTraceUart = 1u << 2,
  kTraceIrq = 1u << 3,
  kTraceSerial = 1u << 4,
  kTraceKeys = 1u << 5,
};

inline constexpr uint64_t kTraceCapBytes = 16u * 1024 * 1024;

struct TraceState {
  uint32_t layers;           // the TraceLayer bits on; 0 when off
  int fd;                    // where lines go, -1 when none
  bool owns_fd;              // a file opened here (closed at reset)
  uint64_t bytes_written;
};

extern TraceState Trace;

inline bool TraceOn(TraceLayer layer) { return (Trace.layers & layer) != 0; }

// Reads QV_TRACE and QV_TRACE_FILE and opens the file. Nothing when
// QV_TRACE is unset or empty, or the file cannot be opened.
void StartTrace();

// Writes one line for layer (printf format); only call when TraceOn(layer).
void TraceLine(TraceLayer layer, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The layer bits of a QV_TRACE value; unknown names are left out.
uint32_t ParseTraceLayers(const char* value);

// Tracing off, the file closed.
void ResetTrace();

}  // namespace upleech

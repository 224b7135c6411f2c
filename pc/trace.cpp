#include "pc/trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/module_reset.h"
#include "pc/tick_clock.h"

namespace upleech {

TraceState Trace{0, -1, false, 0};

namespace {

struct LayerName {
  const char* name;
  uint32_t bits;
};

constexpr LayerName kLayerNames[] = {
    {"transport", kTraceTransport}, {"telnet", kTraceTelnet}, {"uart", kTraceUart},
    {"irq", kTraceIrq},             {"serial", kTraceSerial}, {"keys", kTraceKeys},
    {"all", kTraceTransport | kTraceTelnet | kTraceUart | kTraceIrq | kTraceSerial | kTraceKeys},
};

const char* NameOf(TraceLayer layer) {
  for (const LayerName& entry : kLayerNames) {
    // Compares the whole value, so a single layer bit finds its own row and not "all".
    if (entry.bits == layer) return entry.name;
  }
  return "?";
}

// A file of the sysop's naming is appended to; it is not followed through a
// symbolic link. The default name is new each run (O_EXCL), so nobody can
// have placed a link there for the door to write through. The open never
// waits (a FIFO without a reader would hold the start for good), and only
// a regular file is kept: a FIFO or device whose reader stops would hold
// the door at its next line. Tells why a named file is refused.
int OpenTraceFile() {
  const char* named = std::getenv("QV_TRACE_FILE");
  if (named != nullptr && std::strcmp(named, "-") == 0) return STDERR_FILENO;
  constexpr int kFlags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  std::string path;
  int fd;
  if (named != nullptr && named[0] != '\0') {
    path = named;
    fd = open(named, kFlags, 0600);
  } else {
    const char* dir = std::getenv("TMPDIR");
    path = (dir != nullptr && dir[0] != '\0') ? dir : "/tmp";
    path += "/qvtrace." + std::to_string(getpid()) + ".log";
    fd = open(path.c_str(), kFlags | O_EXCL, 0600);
  }
  if (fd < 0) {
    // ENXIO: a FIFO nobody reads, opened without waiting.
    std::fprintf(stderr, "%s: no trace: cannot open QV_TRACE_FILE %s: %s\n", program_invocation_short_name,
                 path.c_str(), errno == ENXIO ? "it is not a regular file" : std::strerror(errno));
    return -1;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    std::fprintf(stderr, "%s: no trace: QV_TRACE_FILE %s is not a regular file\n", program_invocation_short_name,
                 path.c_str());
    close(fd);
    return -1;
  }
  Trace.bytes_written = static_cast<uint64_t>(info.st_size);  // the cap holds for the file
  return fd;
}

void WriteAll(const char* text, std::size_t size) {
  while (size > 0) {
    // write may take only part of the text, so the loop goes on from the first byte not yet
    // written.
    ssize_t written = write(Trace.fd, text, size);
    if (written <= 0) {
      Trace.layers = 0;  // the file is unusable (full disk, closed): tracing stops
      return;
    }
    text += written;
    size -= static_cast<std::size_t>(written);
    Trace.bytes_written += static_cast<uint64_t>(written);
  }
}

// The line that says the trace stopped fits in the cap too.
constexpr uint64_t kStopLineBytes = 96;

void StopAtCap() {
  char last[kStopLineBytes];
  int size = std::snprintf(last, sizeof last, "trace stopped: %llu bytes written\n",
                           static_cast<unsigned long long>(Trace.bytes_written));
  WriteAll(last, static_cast<std::size_t>(size));
  Trace.layers = 0;
}

}  // namespace

uint32_t ParseTraceLayers(const char* value) {
  uint32_t bits = 0;
  std::string list = value == nullptr ? "" : value;
  std::size_t at = 0;
  // The last name ends at list.size(), which puts at one past it and ends the loop. "uart,irq"
  // gives 0x04 | 0x08 = 0x0C; an empty list makes one pass and matches nothing.
  while (at <= list.size()) {
    std::size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    std::string name = list.substr(at, comma - at);
    for (const LayerName& entry : kLayerNames) {
      if (name == entry.name) bits |= entry.bits;
    }
    at = comma + 1;
  }
  return bits;
}

void StartTrace() {
  ResetTrace();
  uint32_t layers = ParseTraceLayers(std::getenv("QV_TRACE"));
  if (layers == 0) return;
  int fd = OpenTraceFile();
  if (fd < 0) return;
  // A file already at its cap (earlier runs appended to it) takes nothing.
  if (fd != STDERR_FILENO && Trace.bytes_written + kStopLineBytes > kTraceCapBytes) {
    close(fd);
    Trace.bytes_written = 0;
    return;
  }
  Trace.fd = fd;
  Trace.owns_fd = fd != STDERR_FILENO;
  Trace.layers = layers;
}

void TraceLine(TraceLayer layer, const char* format, ...) {
  if (!TraceOn(layer) || Trace.fd < 0) return;
  char line[160];
  int head = std::snprintf(line, sizeof line, "%10u %-9s ", BiosTicks(), NameOf(layer));
  std::va_list args;
  va_start(args, format);
  int body = std::vsnprintf(line + head, sizeof line - static_cast<std::size_t>(head) - 1, format, args);
  va_end(args);
  std::size_t size = static_cast<std::size_t>(head) +
                     std::min<std::size_t>(static_cast<std::size_t>(body < 0 ? 0 : body),
                                           sizeof line - static_cast<std::size_t>(head) - 2);
  line[size++] = '\n';
  if (Trace.bytes_written + size + kStopLineBytes > kTraceCapBytes) return StopAtCap();
  WriteAll(line, size);
}

void ResetTrace() {
  if (Trace.owns_fd && Trace.fd >= 0) close(Trace.fd);
  Trace = TraceState{0, -1, false, 0};
}

namespace {
[[maybe_unused]] const bool kResetRegistered =
    RegisterModuleReset(ResetPhase::kState, "trace", ResetTrace);
}  // namespace

}  // namespace upleech

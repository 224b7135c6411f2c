// Output throughput of the serial path: PutChar into the output ring, the
// transmitter interrupt, the emulated 16550A, and a line that writes to a
// socket pair whose far end a reader thread empties (as a caller would).
// The door's own pattern is used: DrainOutput when the ring is full.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host/idle.h"
#include "os/program_end.h"
#include "pc/interrupts.h"
#include "pc/io_bus.h"
#include "pc/pic8259.h"
#include "pc/uart16550.h"
#include "serial/port.h"

using namespace upleech;

namespace {

constexpr size_t kPayloadBytes = 1 << 20;
constexpr size_t kLineBufferBytes = 64 * 1024;
constexpr size_t kWriteChunkBytes = 16 * 1024;

// A line on a non-blocking socket: bytes gather in a buffer that is written
// out in chunks; the idle wait finishes what the socket could not take.
struct SocketLine {
  int fd = -1;
  int idle_id = 0;
  std::vector<uint8_t> pending;

  void Flush() {
    size_t done = 0;
    while (done < pending.size()) {
      ssize_t n = write(fd, pending.data() + done, pending.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<long>(done));
    ChangeIdleEvents(idle_id, pending.empty() ? 0 : POLLOUT);
  }

  SerialLine Line() {
    SerialLine line;
    line.context = this;
    line.transmit = [](void* c, uint8_t byte) {
      auto& self = *static_cast<SocketLine*>(c);
      self.pending.push_back(byte);
      if (self.pending.size() >= kWriteChunkBytes) self.Flush();
    };
    line.ready_to_transmit = [](void* c) {
      return static_cast<SocketLine*>(c)->pending.size() < kLineBufferBytes;
    };
    return line;
  }
};

void ResetAll() {
  ResetSerialLayer();
  ResetUarts();
  ResetIoBus();
  ResetPic();
  ResetInterrupts();
  ResetIdle();
  ResetProgramEnd();
}

void BM_PutCharThroughUartToSocket(benchmark::State& state) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  std::atomic<size_t> received{0};
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    std::vector<uint8_t> buf(64 * 1024);
    while (!stop.load()) {
      ssize_t n = read(fds[1], buf.data(), buf.size());
      if (n <= 0) break;
      received += static_cast<size_t>(n);
    }
  });

  ResetAll();
  SocketLine socket_line;
  socket_line.fd = fds[0];
  socket_line.pending.reserve(kLineBufferBytes + kWriteChunkBytes);
  socket_line.idle_id = AddIdleSource(fds[0], 0, [&](short) { socket_line.Flush(); });
  SerialLayerStartup();
  AttachUart(0x3F8, 4, socket_line.Line());
  PortRecord* port = nullptr;
  OpenPort(port, 0, 1000, 1000);
  SetLineParams(port, 115200, 0, 8, 1);

  size_t total = 0;
  for (auto _ : state) {
    size_t target = received.load() + kPayloadBytes;
    for (size_t i = 0; i < kPayloadBytes; ++i) {
      if (OutBufferFree(port) == 0) DrainOutput(port, 100);
      PutChar(port, static_cast<uint8_t>(i));
    }
    DrainOutput(port, 100);
    while (!socket_line.pending.empty()) WaitForActivity(10);
    while (received.load() < target) std::this_thread::yield();
    total += kPayloadBytes;
  }
  state.SetBytesProcessed(static_cast<int64_t>(total));
  state.counters["ns_cpu_per_byte"] = benchmark::Counter(
      static_cast<double>(total), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);

  ClosePort(port);
  ResetAll();
  stop = true;
  shutdown(fds[0], SHUT_RDWR);
  reader.join();
  close(fds[0]);
  close(fds[1]);
}

BENCHMARK(BM_PutCharThroughUartToSocket)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();

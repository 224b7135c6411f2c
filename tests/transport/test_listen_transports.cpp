// tcp-listen and telnet-listen on real loopback sockets, with a caller
// connecting from a thread of the test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <future>
#include <thread>

#include "support/loopback.h"
#include "transport/listen.h"
#include "transport_fixture.h"

using namespace upleech;

namespace {

// Drives the listening side of the transport over real loopback TCP: a caller dials in from a
// second thread while the test thread opens the door and blocks until that caller is accepted. The
// caller's socket and the opened line are then the two ends of one connection, and bytes put in at
// one end are checked at the other, raw or with the telnet protocol and UTF-8 applied. Further
// tests cover hang-ups, resets, closing with output still queued, and addresses that cannot be
// used. The last group waits with no caller, or a late one, while signals or an abort callback act
// on the waiting thread.
constexpr uint8_t IAC = 255, WILL = 251, WONT = 252, DO = 253, DONT = 254;

// A port nobody listens on now (the kernel's pick for a socket just closed).
uint16_t FreePort() {
  // The port field stays zero in the bind, which asks the kernel to choose one; getsockname then
  // writes the choice back into the same struct in network byte order, hence the ntohs at the end.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

// On success the connected descriptor belongs to whoever called; on failure the socket is closed
// here and -1 comes back, so retrying in a loop leaks nothing.
int TryConnect(int family, const char* host, uint16_t port) {
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage address = {};
  socklen_t size = 0;
  if (family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    inet_pton(AF_INET, host, &v4->sin_addr);
    size = sizeof *v4;
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    inet_pton(AF_INET6, host, &v6->sin6_addr);
    size = sizeof *v6;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), size) == 0) return fd;
  close(fd);
  return -1;
}

// A caller who dials until the door listens (each try fails at once with
// "refused" until then).
std::future<int> CallerDialing(uint16_t port, int family = AF_INET,
                               const char* host = "127.0.0.1") {
  // Needs a thread of its own because opening the door blocks the test thread until someone
  // connects. The lambda copies its captures since it outlives this function. With 20000 tries and
  // a 1 ms sleep after each, it keeps dialling for at least 20 seconds before yielding -1.
  return std::async(std::launch::async, [=] {
    for (int attempt = 0; attempt < 20000; ++attempt) {
      int fd = TryConnect(family, host, port);
      if (fd >= 0) return fd;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
  });
}

class ListenTransportTest : public TransportTest {
 protected:
  // A skip raised here keeps the test body from running at all, so the tests themselves need no
  // check for loopback.
  void SetUp() override {
    TransportTest::SetUp();
    if (std::string why = LoopbackWhyNot(); !why.empty()) GTEST_SKIP() << why;
  }

  // Opens kind on 127.0.0.1 while a caller dials in; returns the caller's
  // socket.
  SerialLine OpenWithCaller(const std::string& kind, const std::string& suffix = "") {
    // The order matters: the dialling must start before Open, which returns only once a caller is
    // in, and the future is collected after Open. The line is the return value; the caller's
    // socket goes to caller_ and the text printed during the wait to announcement_.
    port_ = FreePort();
    std::future<int> caller = CallerDialing(port_);
    testing::internal::CaptureStderr();
    SerialLine line = Open(kind + ":127.0.0.1:" + std::to_string(port_) + suffix);
    announcement_ = testing::internal::GetCapturedStderr();
    caller_ = Keep(caller.get());
    EXPECT_GE(caller_, 0);
    return line;
  }

  uint16_t port_ = 0;
  int caller_ = -1;
  std::string announcement_;
};

TEST_F(ListenTransportTest, TcpListenWaitsForOneCallerAndCarriesRawBytes) {
  SerialLine line = OpenWithCaller("tcp-listen");
  EXPECT_EQ(announcement_,
            "QV_COM1: waiting for a TCP caller on 127.0.0.1:" + std::to_string(port_) + "\n");
  EXPECT_TRUE(Carrier(line));
  // These are sequences telnet would rewrite: a doubled IAC would shrink to one 0xFF and the NUL
  // after CR would vanish. Here all five bytes must come through as they are.
  PeerWrite(caller_, {'a', IAC, IAC, '\r', 0});
  EXPECT_EQ(ReceiveCount(line, 5), (Bytes{'a', IAC, IAC, '\r', 0}));
  SendBytes(line, {0xFF, 'z'});
  EXPECT_EQ(PeerRead(caller_, 2), (Bytes{0xFF, 'z'}));
}

TEST_F(ListenTransportTest, ASecondCallerIsRefused) {
  OpenWithCaller("tcp-listen");
  // The first caller is still connected, so a refusal shows that the listening socket was closed
  // once that caller had been accepted.
  EXPECT_LT(TryConnect(AF_INET, "127.0.0.1", port_), 0);
}

TEST_F(ListenTransportTest, TelnetListenNegotiatesAndStripsTheProtocol) {
  SerialLine line = OpenWithCaller("telnet-listen");
  EXPECT_NE(announcement_.find("waiting for a telnet caller on 127.0.0.1:"), std::string::npos);
  // Five commands of three bytes each make 15. Taking them off the stream first means the next
  // read from the caller's socket starts at the replies.
  EXPECT_EQ(PeerRead(caller_, 15),
            (Bytes{IAC, WILL, 1, IAC, WILL, 3, IAC, DO, 3, IAC, WILL, 0, IAC, DO, 0}));
  // A client's usual answers and requests, then typing.
  PeerWrite(caller_, {IAC, DO, 1, IAC, DO, 3, IAC, WILL, 3, IAC, DO, 0, IAC, WILL, 0, IAC, WILL,
                      31, IAC, DO, 24, 'h', 'i', '\r', 0, IAC, IAC, '\r', '\n'});
  // Only five bytes survive: h, i, CR NUL as CR, IAC IAC as a single 0xFF, and CR LF as CR.
  EXPECT_EQ(ReceiveCount(line, 5), (Bytes{'h', 'i', '\r', 0xFF, '\r'}));
  // Only options 31 and 24 are answered, both with a refusal. The other answers merely agree to
  // what the opening offered, and replying to those could set off an endless exchange.
  EXPECT_EQ(PeerRead(caller_, 6), (Bytes{IAC, DONT, 31, IAC, WONT, 24}));
  SendBytes(line, {'o', 0xFF, 'k'});
  EXPECT_EQ(PeerRead(caller_, 4), (Bytes{'o', IAC, IAC, 'k'}));
}

TEST_F(ListenTransportTest, TelnetListenWithUtf8) {
  SerialLine line = OpenWithCaller("telnet-listen", ",utf8");
  PeerRead(caller_, 15);
  // Each of these two code page 437 bytes becomes a three-byte UTF-8 sequence, which gives the six
  // bytes read next.
  SendBytes(line, {0xFE, 0xB0});
  EXPECT_EQ(PeerRead(caller_, 6), AsBytes("\u25A0\u2591"));
  // One character, E2 96 91, is split over two writes; it must come out as the single byte 0xB0,
  // followed by CR LF reduced to CR.
  PeerWrite(caller_, {0xE2, 0x96});
  PeerWrite(caller_, {0x91, '\r', '\n'});
  EXPECT_EQ(ReceiveCount(line, 2), (Bytes{0xB0, '\r'}));
}

TEST_F(ListenTransportTest, CallerHangingUpDropsCarrier) {
  SerialLine line = OpenWithCaller("tcp-listen");
  ClosePeer(caller_);
  EXPECT_TRUE(PumpUntil([&] { return !Carrier(line); }));
  SendBytes(line, Bytes(200000, 'x'));  // into the void
  EXPECT_TRUE(line.ready_to_transmit(line.context));
}

TEST_F(ListenTransportTest, ResetByTheCallerDropsCarrier) {
  SerialLine line = OpenWithCaller("telnet-listen");
  // Lingering switched on with a timeout of zero makes close abort the connection with a reset
  // instead of the usual orderly end.
  linger abort_on_close = {1, 0};
  setsockopt(caller_, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  ClosePeer(caller_);  // sends a reset
  EXPECT_TRUE(PumpUntil([&] { return !Carrier(line); }));
  SendBytes(line, AsBytes("nobody hears this"));
  WaitForActivity(0);
}

TEST_F(ListenTransportTest, ClosingSendsTheLastOutputThenAnOrderlyEnd) {
  SerialLine line = OpenWithCaller("tcp-listen");
  // The door never reads this input. On Linux, closing a TCP socket with unread data sends a
  // reset, which can cost the peer output it has not yet read, so the close has to deal with this
  // input to pass the checks below.
  PeerWrite(caller_, AsBytes("unread keys"));
  Bytes farewell(100000, 'g');
  SendBytes(line, farewell);
  CloseTransport(transport_, kCloseFlushMs);
  transport_ = nullptr;
  Bytes got;
  uint8_t chunk[8192];
  // The loop ends on end of file and on an error alike; n is 0 for the first and -1 for a reset,
  // which is why it is checked afterwards.
  ssize_t n;
  while ((n = read(caller_, chunk, sizeof chunk)) > 0) got.insert(got.end(), chunk, chunk + n);
  EXPECT_EQ(n, 0);  // end of file, not a reset
  EXPECT_EQ(got, farewell);
}

TEST_F(ListenTransportTest, Ipv6InBrackets) {
  // Creating the socket is not proof enough: a kernel may support IPv6 while the loopback address
  // is not configured, and only the bind shows that.
  int probe = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 any = {};
  any.sin6_family = AF_INET6;
  any.sin6_addr = in6addr_loopback;
  bool has_ipv6 = probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
  if (probe >= 0) close(probe);
  if (!has_ipv6) GTEST_SKIP() << "no IPv6 loopback here";
  uint16_t port = FreePort();
  std::future<int> caller = CallerDialing(port, AF_INET6, "::1");
  testing::internal::CaptureStderr();
  SerialLine line = Open("tcp-listen:[::1]:" + std::to_string(port));
  std::string announcement = testing::internal::GetCapturedStderr();
  int fd = Keep(caller.get());
  EXPECT_NE(announcement.find("[::1]:" + std::to_string(port)), std::string::npos);
  PeerWrite(fd, AsBytes("6"));
  EXPECT_EQ(ReceiveCount(line, 1), AsBytes("6"));
}

TEST_F(ListenTransportTest, AddressesThatCannotBeUsedGiveClearMessages) {
  std::string error;
  // Port 0 lets the kernel choose, and port_ receives the choice. The socket stays open for the
  // whole test so that the address remains in use for the first two cases.
  int busy = OpenListeningSocket("127.0.0.1", 0, &port_, &error);
  ASSERT_GE(busy, 0) << error;
  Keep(busy);
  std::string busy_address = "127.0.0.1:" + std::to_string(port_);
  // Port 65536 is one above the largest 16-bit port. The last case names an address from a range
  // reserved for documentation, which no local interface should hold, so it is well formed and
  // fails only at the bind.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"tcp-listen:" + busy_address, "cannot listen on " + busy_address + ": Address already in use"},
      {"telnet-listen:" + busy_address, "Address already in use"},
      {"tcp-listen:127.0.0.1", "bad address \"127.0.0.1\" (expected HOST:PORT"},
      {"tcp-listen:127.0.0.1:65536", "bad address"},
      {"tcp-listen:127.0.0.1:x", "bad address"},
      {"tcp-listen:", "\"tcp-listen\" needs an address"},
      {"telnet-listen", "\"telnet-listen\" needs an address (expected telnet-listen:HOST:PORT)"},
      {"tcp-listen:192.0.2.1:2323", "cannot listen on 192.0.2.1:2323: Cannot assign requested"},
  };
  for (const auto& [value, message] : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(OpenValue(value, &error), nullptr) << value;
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(error.find(message), std::string::npos) << value << " gave: " << error;
    EXPECT_EQ(said, "") << value;  // no waiting announced for a listener that never was
  }
}

// Signals during the wait for a caller.

std::atomic<bool> stop_signalling{false};
// Atomic because the handler increments it on the waiting thread while the signalling thread polls
// it.
std::atomic<int> signals_seen{0};
void NoteSignal(int) { ++signals_seen; }
bool AlwaysAbort() { return true; }

// Without a handler, SIGUSR1 would kill the test process; the destructor puts the previous action
// back. With SA_RESTART a blocked accept resumes after the handler, whereas poll still returns
// with EINTR.
struct SignalHandlerScope {
  struct sigaction previous = {};
  SignalHandlerScope() {
    struct sigaction action = {};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, &previous);
  }
  ~SignalHandlerScope() { sigaction(SIGUSR1, &previous, nullptr); }
};

TEST_F(ListenTransportTest, ASignalEndsTheWaitWhenTheDoorSaysSo) {
  SignalHandlerScope handler;
  SetCallerWaitAbort(AlwaysAbort);
  stop_signalling = false;
  // Taken on the test thread, outside the lambda, so that the signals reach the thread that waits
  // and not the one sending them.
  pthread_t door = pthread_self();
  std::thread signaller([door] {
    // Repeats because a single signal could land before the wait has begun.
    while (!stop_signalling) {
      pthread_kill(door, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::string error;
  testing::internal::CaptureStderr();
  Transport* transport = OpenValue("tcp-listen:127.0.0.1:" + std::to_string(FreePort()), &error);
  testing::internal::GetCapturedStderr();
  // The flag must be set before the join, or the loop would never end. The join in turn comes
  // before handler is destroyed, so no SIGUSR1 arrives once the old action is back.
  stop_signalling = true;
  signaller.join();
  EXPECT_EQ(transport, nullptr);
  EXPECT_NE(error.find("stopped waiting for a caller"), std::string::npos) << error;
}

// The end signal came (and was handled) before the wait began: no signal
// interrupts the wait, and it still ends, without a caller.
TEST_F(ListenTransportTest, AnEndAskedForBeforeTheWaitEndsIt) {
  // With no signal sent here, the wait can end only if the callback is consulted without an
  // interruption to prompt it.
  SetCallerWaitAbort(AlwaysAbort);
  std::string error;
  testing::internal::CaptureStderr();
  Transport* transport = OpenValue("tcp-listen:127.0.0.1:" + std::to_string(FreePort()), &error);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(transport, nullptr);
  EXPECT_NE(error.find("stopped waiting for a caller"), std::string::npos) << error;
}

TEST_F(ListenTransportTest, OtherSignalsDoNotEndTheWait) {
  SignalHandlerScope handler;
  // The sender compares this count with its loop index, so it has to start from zero whatever an
  // earlier test left in it.
  signals_seen = 0;
  std::string error;
  int listener = Keep(OpenListeningSocket("127.0.0.1", 0, &port_, &error));
  ASSERT_GE(listener, 0) << error;
  pthread_t door = pthread_self();
  uint16_t port = port_;
  // The door is waiting by the time the signals come; the call follows them.
  auto caller = std::async(std::launch::async, [door, port] {
    for (int i = 0; i < 10; ++i) {
      pthread_kill(door, SIGUSR1);
      // Two signals sent before the first is handled arrive as one: wait
      // for each to be seen (a bounded time) before sending the next.
      for (int wait_ms = 0; signals_seen <= i && wait_ms < 1000; ++wait_ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    // Dials only after the signalling loop, so a wait that gave up at one of the signals would
    // return without a caller.
    return TryConnect(AF_INET, "127.0.0.1", port);
  });
  int accepted = AwaitCaller(listener, nullptr, &error);
  caller_ = Keep(caller.get());
  EXPECT_GE(accepted, 0) << error;
  if (accepted >= 0) Keep(accepted);
  // The sender has finished by now, since its future was collected above, so the count is final.
  EXPECT_EQ(signals_seen, 10);
}

}  // namespace

// fd:N and telnet-fd:N on real socketpairs and pipes: bytes both ways,
// carrier with the connection, the void after a hang-up, back-pressure both
// ways, UTF-8, and the messages for descriptors that cannot be used.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>

#include "transport/descriptors.h"
#include "transport_fixture.h"

using namespace upleech;

namespace {

constexpr uint8_t IAC = 255, WILL = 251, DO = 253, SB = 250, SE = 240;

class DescriptorTransportTest : public TransportTest {
 protected:
  // A socketpair: the door's end as "fd:N" (owned by the transport), the
  // peer's end kept by the test.
  std::string SocketValue(const char* kind, const char* suffix = "") {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    peer_ = Keep(pair[1]);
    return std::string(kind) + ":" + std::to_string(pair[0]) + suffix;
  }

  // Two pipes: "fd:R,W" for the door; the test writes to caller_in_ and
  // reads from caller_out_.
  std::string PipeValue(const char* suffix = "") {
    int to_door[2];
    int from_door[2];
    EXPECT_EQ(pipe2(to_door, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(from_door, O_CLOEXEC), 0);
    caller_in_ = Keep(to_door[1]);
    caller_out_ = Keep(from_door[0]);
    return "fd:" + std::to_string(to_door[0]) + "," + std::to_string(from_door[1]) + suffix;
  }

  // A TCP connection over loopback: the door's end as "fd:N", the peer's
  // end kept by the test. Unlike a socketpair's, a TCP peer's close reaches
  // the door only behind every byte it sent before.
  std::string TcpValue() {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(listen(listener, 1), 0);
    EXPECT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    peer_ = Keep(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(connect(peer_, reinterpret_cast<sockaddr*>(&address), size), 0);
    int door_end = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    return "fd:" + std::to_string(door_end);
  }

  int peer_ = -1;
  int caller_in_ = -1;
  int caller_out_ = -1;
};

TEST_F(DescriptorTransportTest, SocketCarriesBytesBothWays) {
  SerialLine line = Open(SocketValue("fd"));
  EXPECT_TRUE(Carrier(line));
  PeerWrite(peer_, {'h', 'i', 0xFF, 0x00, '\r', '\n'});
  EXPECT_EQ(ReceiveCount(line, 6), (Bytes{'h', 'i', 0xFF, 0x00, '\r', '\n'}));
  SendBytes(line, {'o', 'k', 0xFF, 0x00});
  EXPECT_EQ(PeerRead(peer_, 4), (Bytes{'o', 'k', 0xFF, 0x00}));
}

TEST_F(DescriptorTransportTest, PipePairCarriesBytesBothWays) {
  SerialLine line = Open(PipeValue());
  EXPECT_TRUE(Carrier(line));
  PeerWrite(caller_in_, AsBytes("abc"));
  EXPECT_EQ(ReceiveCount(line, 3), AsBytes("abc"));
  SendBytes(line, AsBytes("xyz"));
  EXPECT_EQ(PeerRead(caller_out_, 3), AsBytes("xyz"));
}

TEST_F(DescriptorTransportTest, PeerClosingSocketDropsCarrier) {
  SerialLine line = Open(SocketValue("fd"));
  PeerWrite(peer_, AsBytes("bye"));
  ClosePeer(peer_);
  EXPECT_TRUE(PumpUntil([&] { return !Carrier(line); }));
  // What came before the end is still there to read.
  EXPECT_EQ(ReceiveAll(line), AsBytes("bye"));
  EXPECT_EQ(line.modem_inputs(line.context), kMsrCts | kMsrDsr);
}

TEST_F(DescriptorTransportTest, EndOfFileOnPipeDropsCarrier) {
  SerialLine line = Open(PipeValue());
  ClosePeer(caller_in_);
  EXPECT_TRUE(PumpUntil([&] { return !Carrier(line); }));
}

TEST_F(DescriptorTransportTest, ReaderOfOutputPipeGoneDropsCarrierWithoutSigpipe) {
  SerialLine line = Open(PipeValue());
  ClosePeer(caller_out_);
  SendBytes(line, AsBytes("into a broken pipe"));
  EXPECT_TRUE(PumpUntil([&] { return !Carrier(line); }));
  // The process is alive, and no SIGPIPE waits to hit it later.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST_F(DescriptorTransportTest, WriteToResetSocketDropsCarrierWithoutSigpipe) {
  SerialLine line = Open(SocketValue("fd"));
  ClosePeer(peer_);
  Bytes lots(100000, 'x');
  SendBytes(line, lots);  // written at once, into a socket whose peer is gone
  EXPECT_TRUE(PumpUntil([&] { return !Carrier(line); }));
}

TEST_F(DescriptorTransportTest, TransmitIntoTheVoidAfterHangUp) {
  SerialLine line = Open(SocketValue("fd"));
  ClosePeer(peer_);
  ASSERT_TRUE(PumpUntil([&] { return !Carrier(line); }));
  for (int i = 0; i < 1000000; ++i) {
    ASSERT_TRUE(line.ready_to_transmit(line.context));
    line.transmit(line.context, static_cast<uint8_t>(i));
  }
  EXPECT_TRUE(QueueEmpty(transport_->output));
  WaitForActivity(0);  // nothing left to poll
}

// Bytes the peer could read now, without taking them.
ssize_t PeerPending(int fd) {
  uint8_t chunk[8192];
  ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT | MSG_PEEK);
  return n < 0 ? 0 : n;
}

// Less than a block is held at a look (a wait that does not sleep) and
// leaves at the next wait that may sleep, or at a look once it has waited
// the hold time; a paced line's bytes leave at every look.
TEST_F(DescriptorTransportTest, OutputBelowABlockLeavesAtAWaitNotAtALook) {
  SerialLine line = Open(SocketValue("fd"));
  auto start = std::chrono::steady_clock::now();
  SendBytes(line, AsBytes("held"));
  WaitForActivity(0);
  // Only where the look came before the hold ran out (not on a machine so
  // loaded that the two calls lay 40 ms apart) must the bytes be held.
  if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(40)) {
    EXPECT_EQ(PeerPending(peer_), 0);
  }
  WaitForActivity(1);
  EXPECT_EQ(PeerPending(peer_), 4);
  EXPECT_EQ(PeerRead(peer_, 4), AsBytes("held"));

  SendBytes(line, AsBytes("old"));
  usleep(60 * 1000);
  WaitForActivity(0);
  EXPECT_EQ(PeerPending(peer_), 3);
  EXPECT_EQ(PeerRead(peer_, 3), AsBytes("old"));

  SendBytes(line, Bytes(4096, 'b'));  // a block leaves as it is complete
  EXPECT_EQ(PeerPending(peer_), 4096);
}

TEST_F(DescriptorTransportTest, APacedLinesOutputLeavesAtEveryLook) {
  SerialLine line = Open(SocketValue("fd", ",paced"));
  SendBytes(line, AsBytes("p"));
  WaitForActivity(0);
  EXPECT_EQ(PeerPending(peer_), 1);
}

TEST_F(DescriptorTransportTest, OutputBacksUpWhileThePeerDoesNotRead) {
  SerialLine line = Open(SocketValue("fd"));
  std::size_t sent = 0;
  while (line.ready_to_transmit(line.context) && sent < 64 * 1024 * 1024) {
    line.transmit(line.context, static_cast<uint8_t>(sent % 251));
    ++sent;
    if (sent % 4096 == 0) WaitForActivity(0);
  }
  EXPECT_FALSE(line.ready_to_transmit(line.context));
  EXPECT_LE(QueuedBytes(transport_->output), kOutputLimitBytes + 4096);
  // The peer reads everything; it arrives whole and in order, and the line
  // becomes ready again.
  Bytes got = PeerRead(peer_, sent);
  ASSERT_EQ(got.size(), sent);
  for (std::size_t i = 0; i < sent; ++i) ASSERT_EQ(got[i], i % 251) << "at byte " << i;
  EXPECT_TRUE(line.ready_to_transmit(line.context));
}

TEST_F(DescriptorTransportTest, InputBeyondTheLimitWaitsInTheKernel) {
  SerialLine line = Open(SocketValue("fd"));
  fcntl(peer_, F_SETFL, O_NONBLOCK);
  constexpr std::size_t kTotal = 400000;
  Bytes pattern(kTotal);
  for (std::size_t i = 0; i < kTotal; ++i) pattern[i] = static_cast<uint8_t>(i % 253);
  std::size_t written = 0;
  Bytes got;
  bool within_limit = true;
  PumpUntil(
      [&] {
        ssize_t n = write(peer_, pattern.data() + written, kTotal - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        within_limit = within_limit && QueuedBytes(transport_->input) <= kInputLimitBytes + 4096;
        // The door takes a little at a time, more slowly than the peer sends.
        uint8_t byte = 0;
        for (int i = 0; i < 16000 && line.receive(line.context, &byte); ++i) got.push_back(byte);
        return got.size() == kTotal;
      },
      5000);
  EXPECT_TRUE(within_limit);
  ASSERT_EQ(got.size(), kTotal);
  EXPECT_EQ(got, pattern);
}

TEST_F(DescriptorTransportTest, Utf8BothWaysWithSequencesSplitAcrossReads) {
  SerialLine line = Open(SocketValue("fd", ",utf8"));
  SendBytes(line, {0xFE, 'A', 0x0D, 0x0A, 0x1B, 0xC9, 0x01});
  EXPECT_EQ(PeerRead(peer_, 11), AsBytes("\u25A0A\r\n\x1B\u2554\x01"));  // control bytes as they are
  // "■" is E2 96 A0: two bytes in one read, the last in the next.
  PeerWrite(peer_, {0xE2, 0x96});
  ASSERT_TRUE(PumpUntil([&] { return transport_->decoder.missing_bytes == 1; }));
  EXPECT_EQ(ReceiveAll(line), Bytes{});  // half a character is not one yet
  PeerWrite(peer_, {0xA0, 'k', 0xE2});
  EXPECT_EQ(ReceiveCount(line, 2), (Bytes{0xFE, 'k'}));
  PeerWrite(peer_, {0x82, 0xAC});  // the euro sign: not in code page 437
  EXPECT_EQ(ReceiveCount(line, 1), (Bytes{'?'}));
}

TEST_F(DescriptorTransportTest, TelnetFdNegotiatesAndStripsTheProtocol) {
  SerialLine line = Open(SocketValue("telnet-fd"));
  Bytes opening = PeerRead(peer_, 15);
  EXPECT_EQ(opening, (Bytes{IAC, WILL, 1, IAC, WILL, 3, IAC, DO, 3, IAC, WILL, 0, IAC, DO, 0}));
  PeerWrite(peer_, {IAC, DO, 1, 'a', IAC, IAC, '\r', 0, IAC, SB, 31, 0, 80, IAC, IAC, IAC, SE,
                    'b', '\r', '\n', IAC, WILL, 24});
  EXPECT_EQ(ReceiveCount(line, 5), (Bytes{'a', 0xFF, '\r', 'b', '\r'}));
  EXPECT_EQ(PeerRead(peer_, 3), (Bytes{IAC, 254, 24}));  // DONT TTYPE
  SendBytes(line, {'x', 0xFF, 'y'});
  EXPECT_EQ(PeerRead(peer_, 4), (Bytes{'x', IAC, IAC, 'y'}));
}

TEST_F(DescriptorTransportTest, TelnetFdWithUtf8) {
  SerialLine line = Open(SocketValue("telnet-fd", ",utf8"));
  PeerRead(peer_, 15);
  SendBytes(line, {0xFE, 0xFF});  // ■ and the non-breaking space: no 0xFF byte in UTF-8
  EXPECT_EQ(PeerRead(peer_, 5), AsBytes("\u25A0\u00A0"));
  PeerWrite(peer_, {0xE2, 0x96, 0xA0, '\r', 0});
  EXPECT_EQ(ReceiveCount(line, 2), (Bytes{0xFE, '\r'}));
}

// A caller who sends until its socket takes no more: the door's side is
// pumped between writes. Returns what was written; *bounded says whether the
// door's queues stayed within their limits throughout.
std::size_t SendUntilBlocked(int peer, const Bytes& unit, bool* bounded, Transport* transport) {
  fcntl(peer, F_SETFL, O_NONBLOCK);
  Bytes block;
  while (block.size() < 4096) block.insert(block.end(), unit.begin(), unit.end());
  std::size_t written = 0;
  int idle_rounds = 0;
  *bounded = true;
  // Stops once the socket has taken nothing for a while with the door pumped.
  while (idle_rounds < 20 && written < 256u * 1024 * 1024) {
    ssize_t n = write(peer, block.data(), block.size());
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      idle_rounds = 0;
    } else {
      ++idle_rounds;
      WaitForActivity(5);
    }
    WaitForActivity(0);
    *bounded = *bounded && QueuedBytes(transport->input) <= kInputLimitBytes &&
               QueuedBytes(transport->output) <= kOutputLimitBytes;
  }
  return written;
}

TEST_F(DescriptorTransportTest, CallerNotReadingRepliesIsNoLongerRead) {
  SerialLine line = Open(SocketValue("telnet-fd"));
  PeerRead(peer_, 15);
  bool bounded = false;
  std::size_t written = SendUntilBlocked(peer_, {IAC, DO, 99}, &bounded, transport_);
  EXPECT_TRUE(bounded);
  EXPECT_LT(written, 256u * 1024 * 1024);  // the door stopped reading
  EXPECT_TRUE(transport_->reading_paused);
  EXPECT_TRUE(Carrier(line));
  // Once the caller reads, every DO gets its WONT, in order, and what the
  // caller sends after the storm arrives.
  fcntl(peer_, F_SETFL, 0);
  std::size_t storm_bytes = written - written % 3;
  Bytes replies = PeerRead(peer_, storm_bytes);
  ASSERT_EQ(replies.size(), storm_bytes);
  for (std::size_t i = 0; i < replies.size(); i += 3) {
    ASSERT_EQ(replies[i + 1], 252) << "reply " << i / 3;  // WONT
    ASSERT_EQ(replies[i + 2], 99) << "reply " << i / 3;
  }
  Bytes tail(3 - written % 3, 99);  // finishes a negotiation cut by the last write
  if (written % 3 == 0) tail.clear();
  tail.insert(tail.end(), {'o', 'k'});
  PeerWrite(peer_, tail);
  EXPECT_EQ(ReceiveCount(line, 2), AsBytes("ok"));
}

TEST_F(DescriptorTransportTest, HangUpSeenWhileReadingIsPaused) {
  struct PausedCase {
    const char* name;
    Bytes unit;
  };
  const PausedCase cases[] = {
      {"replies unread", {IAC, DO, 99}},
      {"input not taken", {'k'}},
  };
  for (const PausedCase& c : cases) {
    SerialLine line = Open(SocketValue("telnet-fd"));
    bool bounded = false;
    SendUntilBlocked(peer_, c.unit, &bounded, transport_);
    EXPECT_TRUE(bounded) << c.name;
    ASSERT_TRUE(transport_->reading_paused) << c.name;
    ClosePeer(peer_);
    EXPECT_TRUE(PumpUntil([&] { return !Carrier(line); }, 50)) << c.name;
    EXPECT_LE(QueuedBytes(transport_->input), kInputLimitBytes) << c.name;
    CloseTransport(transport_, 0);
    transport_ = nullptr;
  }
}

// A caller who sends far more than the line takes (a slow line takes a
// byte now and then) and then hangs up. Over TCP the end of the connection
// waits behind all it sent, megabytes in the kernel; the door must still
// see the hang-up and not hold the node while the line trickles through
// them. The input queue stays within its limit throughout.
TEST_F(DescriptorTransportTest, HangUpBehindAFloodOverTcpIsSeen) {
  SerialLine line = Open(TcpValue());
  fcntl(peer_, F_SETFL, O_NONBLOCK);
  const Bytes block(4096, 'k');
  std::size_t written = 0;
  bool bounded = true;
  uint8_t byte = 0;
  auto slow_line_takes_one = [&] {
    line.receive(line.context, &byte);
    bounded = bounded && QueuedBytes(transport_->input) <= kInputLimitBytes;
  };
  for (int refused = 0; refused < 20 && written < 64u * 1024 * 1024;) {
    ssize_t n = write(peer_, block.data(), block.size());
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      refused = 0;
    } else {
      ++refused;
    }
    WaitForActivity(n > 0 ? 0 : 5);
    slow_line_takes_one();
  }
  ASSERT_GT(written, 2 * kInputLimitBytes);
  ClosePeer(peer_);
  EXPECT_TRUE(PumpUntil([&] {
    slow_line_takes_one();
    return !Carrier(line);
  }));
  EXPECT_TRUE(bounded);
}

TEST_F(DescriptorTransportTest, ClosingPutsTheFlagsBackAndClosesTheDescriptor) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  Keep(pair[1]);
  int door_end = pair[0];
  SerialLine line = Open("fd:" + std::to_string(door_end));
  EXPECT_NE(fcntl(door_end, F_GETFL) & O_NONBLOCK, 0);
  SendBytes(line, AsBytes("last words"));
  CloseTransport(transport_, kCloseFlushMs);
  transport_ = nullptr;
  EXPECT_LT(fcntl(door_end, F_GETFL), 0);  // closed
  uint8_t got[32];
  EXPECT_EQ(read(pair[1], got, sizeof got), 10);  // flushed before closing
}

TEST_F(DescriptorTransportTest, StandardDescriptorsAreNotClosed) {
  int saved_in = dup(STDIN_FILENO);
  int flags_before = fcntl(STDIN_FILENO, F_GETFL);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  Keep(pair[1]);
  ASSERT_EQ(dup2(pair[0], STDIN_FILENO), 0);
  close(pair[0]);
  Open("fd:0");
  CloseTransport(transport_, 0);
  transport_ = nullptr;
  EXPECT_GE(fcntl(STDIN_FILENO, F_GETFL), 0);
  EXPECT_EQ(fcntl(STDIN_FILENO, F_GETFL) & O_NONBLOCK, 0);
  dup2(saved_in, STDIN_FILENO);
  close(saved_in);
  EXPECT_EQ(fcntl(STDIN_FILENO, F_GETFL), flags_before);
}

struct BadDescriptorCase {
  std::string value;
  std::string message;
};

TEST_F(DescriptorTransportTest, DescriptorsThatCannotBeUsedGiveClearMessages) {
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  Keep(pipe_fds[0]);
  Keep(pipe_fds[1]);
  std::string read_end = std::to_string(pipe_fds[0]);
  std::string write_end = std::to_string(pipe_fds[1]);
  const std::vector<BadDescriptorCase> cases = {
      {"fd:987", "descriptor 987 is not open"},
      {"telnet-fd:987", "descriptor 987 is not open"},
      {"fd:abc", "bad descriptor \"abc\""},
      {"fd:-1", "bad descriptor \"-1\""},
      {"fd:", "\"fd\" needs an address"},
      {"fd", "\"fd\" needs an address"},
      {"fd:3,", "bad descriptor \"\""},
      {"fd:" + write_end, "is not open for reading"},
      {"fd:" + read_end, "is not open for writing"},
      {"fd:" + write_end + "," + read_end, "is not open for reading"},
      {"fd:" + read_end + ",987", "descriptor 987 is not open"},
  };
  for (const BadDescriptorCase& c : cases) {
    std::string error;
    EXPECT_EQ(OpenValue(c.value, &error), nullptr) << c.value;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.value << " gave: " << error;
  }
  // Nothing was changed on the descriptors refused.
  EXPECT_EQ(fcntl(pipe_fds[0], F_GETFL) & O_NONBLOCK, 0);
}

}  // namespace

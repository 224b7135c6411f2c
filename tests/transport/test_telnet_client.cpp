// A real telnet client (Debian's telnet, under a pty of the test's own)
// against the telnet layer: character mode after our negotiation, Enter
// arriving as a lone CR, 0xFF through in both directions, and carrier lost
// when the client quits.
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>

#include "support/loopback.h"
#include "transport/listen.h"
#include "transport_fixture.h"

using namespace upleech;

namespace {

constexpr const char* kTelnetProgram = "/usr/bin/telnet";

class TelnetClientTest : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    if (std::string why = LoopbackWhyNot(); !why.empty()) GTEST_SKIP() << why;
  }

  void TearDown() override {
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    TransportTest::TearDown();
  }

  // Starts the client on a pty dialling port; false when it cannot run.
  bool StartClient(uint16_t port) {
    std::string port_text = std::to_string(port);
    child_ = forkpty(&terminal_, nullptr, nullptr, nullptr);
    if (child_ == 0) {
      execl(kTelnetProgram, "telnet", "127.0.0.1", port_text.c_str(), nullptr);
      _exit(127);
    }
    if (child_ < 0) return false;
    Keep(terminal_);
    fcntl(terminal_, F_SETFL, O_NONBLOCK);
    return true;
  }

  // What the client's terminal shows, read until it holds wanted.
  bool ScreenShows(const std::string& wanted) {
    return PumpUntil([&] {
      char chunk[1024];
      ssize_t n;
      while ((n = read(terminal_, chunk, sizeof chunk)) > 0) screen_.append(chunk, n);
      return screen_.find(wanted) != std::string::npos;
    });
  }

  void Type(const std::string& keys) {
    ASSERT_EQ(write(terminal_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  pid_t child_ = -1;
  int terminal_ = -1;
  std::string screen_;
};

TEST_F(TelnetClientTest, ARealClientTalksToTheDoor) {
  if (access(kTelnetProgram, X_OK) != 0) GTEST_SKIP() << "no " << kTelnetProgram << " here";
  std::string error;
  uint16_t port = 0;
  int listener = Keep(OpenListeningSocket("127.0.0.1", 0, &port, &error));
  ASSERT_GE(listener, 0) << error;
  ASSERT_TRUE(StartClient(port));
  int caller = AwaitCaller(listener, nullptr, &error);
  ASSERT_GE(caller, 0) << error;
  SerialLine line = Open("telnet-fd:" + std::to_string(caller));
  ASSERT_NE(transport_, nullptr);

  SendBytes(line, AsBytes("Welcome\r\n"));
  ASSERT_TRUE(ScreenShows("Welcome")) << screen_;

  // Character mode: keys come one by one, without local echo, and Enter is
  // a lone CR.
  Type("ab\r");
  EXPECT_EQ(ReceiveCount(line, 3), AsBytes("ab\r"));

  // 0xFF both ways (binary mode).
  SendBytes(line, {'<', 0xFF, 0xFE, '>'});
  EXPECT_TRUE(ScreenShows("<\xFF\xFE>")) << screen_;
  EXPECT_EQ(screen_.find("ab"), std::string::npos) << screen_;  // the client did not echo
  Type("\xFF" "c");
  EXPECT_EQ(ReceiveCount(line, 2), (Bytes{0xFF, 'c'}));
  EXPECT_EQ(ReceiveAll(line), Bytes{});

  // The client quits: the caller has hung up.
  Type("\x1D");
  ASSERT_TRUE(ScreenShows("telnet>")) << screen_;
  Type("quit\r");
  EXPECT_TRUE(PumpUntil([&] { return !Carrier(line); }));
  SendBytes(line, AsBytes("anyone there?"));  // the void
  int status = 0;
  EXPECT_EQ(waitpid(child_, &status, 0), child_);
  child_ = -1;
}

}  // namespace

// The door's side of the sysop console, in-process: a real socket in a
// directory of the test's own, a client speaking the wire format, and the
// idle wait driven by hand.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "console/console_dir.h"
#include "console/console_server.h"
#include "console/protocol.h"
#include "os/program_end.h"
#include "pc/console.h"
#include "host/idle.h"
#include "pc/video_memory.h"
#include "support/fresh_program.h"
#include "support/other_users.h"
#include "support/scratch_dir.h"

using namespace upleech;

namespace {

// Global because the hooks are plain functions with no object to write to; SetUp empties it before
// each test.
std::vector<std::string> Logged;

std::string Caller() { return "ALICE"; }
bool Seconds(int32_t* seconds) {
  *seconds = 1234;
  return true;
}
// The end test looks for this reason and these 99 seconds in the frame that the client receives.
EndInfo End() { return EndInfo{"sysop-end", 99, true}; }
void Log(const std::string& fields) { Logged.push_back(fields); }
const ConsoleDoorHooks kHooks = {Caller, Seconds, End, Log};

// A console client on the socket.
struct TestConsole {
  // Set to -1 once a test has closed the socket itself, so the destructor does not close that
  // number a second time.
  int fd = -1;
  // Bytes received but not yet taken as frames; an incomplete frame waits here for the next Read.
  std::string in;
  ScreenPicture picture;
  std::vector<FrameType> types;
  std::optional<HelloInfo> hello;
  std::optional<EndInfo> end;
  bool closed = false;

  // The receive buffer is set before connecting, so a small one already applies when the first
  // frames arrive. Failures use EXPECT because ASSERT returns from the function, which a
  // constructor does not allow.
  explicit TestConsole(const std::string& path, int receive_buffer = 0) {
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (receive_buffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies without a length check, so the path has to fit sun_path; the short root chosen in
    // SetUp sees to that.
    std::strcpy(address.sun_path, path.c_str());
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  ~TestConsole() {
    if (fd >= 0) close(fd);
  }
  // MSG_NOSIGNAL turns a write to a closed connection into a failed assertion instead of a signal
  // that ends the test program.
  void Send(const std::string& bytes) { ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), (ssize_t)bytes.size()); }
  void Attach() { Send(EncodeFrame(FrameType::kAttach, AttachPayload(AttachMode::kWatch))); }
  // Reads what is there now and takes every whole frame.
  void Read() {
    char buffer[65536];
    for (;;) {
      ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      // A server that closes with unread input can show up as a reset instead of an orderly end,
      // and both count as closed. Frames that arrived before the close are still taken below.
      if (n == 0 || (n < 0 && errno == ECONNRESET)) closed = true;
      if (n <= 0) break;
      in.append(buffer, n);
    }
    Frame frame;
    while (TakeFrame(in, true, &frame) == FrameRead::kFrame) {
      types.push_back(frame.type);
      if (frame.type == FrameType::kHello) hello = ParseHello(frame.payload);
      if (frame.type == FrameType::kEnd) end = ParseEnd(frame.payload);
      // Both kinds change the same picture: a screen frame sets it, and cell frames build on what
      // is there.
      if (frame.type == FrameType::kScreen || frame.type == FrameType::kCells) {
        EXPECT_TRUE(ApplyScreenPayload(frame.type, frame.payload, &picture));
      }
    }
  }
  // Each cell takes two bytes with the character first, so row 9 starts at byte 9 * 80 * 2 = 1440.
  // Rows count from 0 here, while GotoXY counts from 1.
  std::string Row(int row) {
    std::string text;
    for (int column = 0; column < 80; ++column) text += static_cast<char>(picture.cells[(row * 80 + column) * 2]);
    return text;
  }
  int Count(FrameType type) { return static_cast<int>(std::count(types.begin(), types.end(), type)); }
};

class ConsoleServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshProgram();
    Logged.clear();
    // A short root: the socket's path must fit a socket address.
    std::string pattern = (ShortTempRoot() / "ul-console-XXXXXX").string();
    // mkdtemp writes the final name into the pattern, which is why root_ is taken from it
    // afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // Only named here, not created: the server has to make the directory itself.
    dir_ = root_ + "/console";
    setenv("QV_CONSOLE_DIR", dir_.c_str(), 1);
    setenv("QV_CONSOLE", "on", 1);
  }
  void TearDown() override {
    // The console is stopped before its directory is removed, and the setting ends as off so that
    // later code in this process does not offer a console.
    ResetSysopConsole();
    FreshProgram();
    setenv("QV_CONSOLE", "off", 1);
    unsetenv("QV_CONSOLE_DIR");
    std::filesystem::remove_all(root_);
  }
  bool Start() {
    std::string why;
    bool started = StartSysopConsole("upleech", 4, kHooks, &why);
    // A successful start must come without a complaint; a failed one keeps its reason in why_ for
    // the test to examine.
    EXPECT_TRUE(why.empty() || !started) << why;
    why_ = why;
    return started;
  }
  // A few turns of the door's idle wait, then what reached the consoles.
  void Turn(std::vector<TestConsole*> consoles, int turns = 5) {
    // Server and client share one thread, so each turn serves the sockets, publishes the screen,
    // pauses briefly and then reads. Accepting, attaching and greeting may take more than one
    // turn, hence several by default.
    for (int i = 0; i < turns; ++i) {
      WaitForActivity(0);
      PublishConsoleScreen();
      usleep(2000);
      for (TestConsole* console : consoles) console->Read();
    }
  }
  std::string Path() { return dir_ + "/upleech.4"; }
  std::string root_, dir_, why_;
};

TEST_F(ConsoleServerTest, OffersASocketOnlyItsUserCanReach) {
  ASSERT_TRUE(Start());
  struct stat info {};
  ASSERT_EQ(lstat(dir_.c_str(), &info), 0);
  // The directory must have exactly the owner's bits. For the socket it is enough that group and
  // others have none.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(lstat(Path().c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 077, 0u);
  StopSysopConsole();
  EXPECT_NE(lstat(Path().c_str(), &info), 0) << "the socket outlived the console";
}

TEST_F(ConsoleServerTest, AConsoleGetsHelloTheScreenAndItsChanges) {
  // Written before the console starts, so the text can only reach the client through the first
  // whole screen.
  ConsoleWrite("first words");
  ASSERT_TRUE(Start());
  TestConsole console(Path());
  console.Attach();
  Turn({&console});
  ASSERT_TRUE(console.hello.has_value());
  EXPECT_EQ(console.hello->node, 4);
  EXPECT_EQ(console.hello->program, "upleech");
  EXPECT_EQ(console.hello->caller, "ALICE");
  EXPECT_EQ(console.hello->seconds_left, 1234);
  EXPECT_TRUE(console.hello->typing);
  EXPECT_EQ(console.Count(FrameType::kScreen), 1);
  EXPECT_EQ(console.Row(0).substr(0, 11), "first words");
  // Column 1 of row 10 is row 9, column 0 in the picture; the five letters leave the cursor in
  // column 5.
  GotoXY(1, 10);
  ConsoleWrite("later");
  Turn({&console});
  EXPECT_EQ(console.Row(9).substr(0, 5), "later");
  EXPECT_EQ(console.picture.cursor_row, 9);
  EXPECT_EQ(console.picture.cursor_column, 5);
  EXPECT_EQ(console.Count(FrameType::kScreen), 1) << "a change is sent as cells";
  ASSERT_EQ(Logged.size(), 1u);
  // rfind with position 0 matches only at the start, so the uid after the prefix may be any
  // number.
  EXPECT_EQ(Logged[0].rfind("console=attach uid=", 0), 0u);
  // Nothing changes: nothing is sent.
  std::size_t frames = console.types.size();
  Turn({&console});
  EXPECT_EQ(console.types.size(), frames);
}

TEST_F(ConsoleServerTest, TheTypingConsolesKeysReachTheKeyboard) {
  ASSERT_TRUE(Start());
  TestConsole typing(Path());
  // The first console to attach gets the keyboard, so the order of the two attachments matters.
  typing.Attach();
  Turn({&typing});
  TestConsole watching(Path());
  watching.Attach();
  Turn({&typing, &watching});
  ASSERT_TRUE(watching.hello.has_value());
  EXPECT_FALSE(watching.hello->typing);
  // Sent ahead of the typing console's keys, so a leaked 'w' would spoil the sequence read below.
  watching.Send(EncodeFrame(FrameType::kKeys, KeysPayload({{'w', 0}})));
  // A key without a character is read in two steps, first 0 and then its code, so these two keys
  // take three reads.
  typing.Send(EncodeFrame(FrameType::kKeys, KeysPayload({{0, 0x49}, {'x', 0}})));
  Turn({&typing, &watching});
  ASSERT_TRUE(KeyPressed());
  EXPECT_EQ(ReadKey(), 0);
  EXPECT_EQ(ReadKey(), 0x49);
  EXPECT_EQ(ReadKey(), 'x');
  EXPECT_FALSE(KeyPressed()) << "the watching console's key arrived";
  // The typing console leaves: the other one types from now on.
  close(typing.fd);
  typing.fd = -1;
  Turn({&watching});
  // The remaining console learns of its promotion by a role frame, not by a second greeting.
  EXPECT_EQ(watching.Count(FrameType::kRole), 1);
  watching.Send(EncodeFrame(FrameType::kKeys, KeysPayload({{'w', 0}})));
  Turn({&watching});
  ASSERT_TRUE(KeyPressed());
  EXPECT_EQ(ReadKey(), 'w');
  EXPECT_EQ(AttachedConsoleCount(), 1);
}

TEST_F(ConsoleServerTest, AConsoleThatBreaksTheRulesIsDroppedAlone) {
  ASSERT_TRUE(Start());
  TestConsole good(Path());
  good.Attach();
  // The raw openings give their length explicitly because they may hold zero bytes, which would
  // end an ordinary literal early. The last one attaches properly first, so dropping a console
  // already admitted is covered too.
  const std::string bad_openings[] = {
      EncodeFrame(FrameType::kKeys, KeysPayload({{'k', 0}})),  // keys before attaching
      std::string("\x82\xff\xff", 3),                           // a length past the limit
      std::string("\x10\x00\x00", 3),                           // an unknown type
      EncodeFrame(FrameType::kAttach, AttachPayload(AttachMode::kWatch)) +
          EncodeFrame(FrameType::kKeys, "odd"),                 // a malformed payload
  };
  for (const std::string& opening : bad_openings) {
    TestConsole bad(Path());
    bad.Send(opening);
    Turn({&good, &bad});
    EXPECT_TRUE(bad.closed);
  }
  // The good console stays attached through all the bad ones; the count of 1 and the empty
  // keyboard show that they left nothing behind.
  EXPECT_FALSE(good.closed);
  EXPECT_EQ(AttachedConsoleCount(), 1);
  EXPECT_FALSE(KeyPressed());
}

TEST_F(ConsoleServerTest, AConsoleThatStopsReadingIsSentTheWholeScreenLater) {
  ASSERT_TRUE(Start());
  // The small receive buffer lets the connection fill up soon, so the server has to cope with a
  // client that takes no more data.
  TestConsole slow(Path(), 4096);
  slow.Attach();
  Turn({&slow});
  ASSERT_EQ(slow.Count(FrameType::kScreen), 1);
  // Many whole-screen changes while the console reads nothing: each
  // publish returns at once.
  for (int round = 0; round < 400; ++round) {
    for (int row = 1; row <= 25; ++row) {
      GotoXY(1, row);
      // Writes 79 characters, not 80: filling the last column would wrap the cursor and, on row
      // 25, scroll the screen.
      ConsoleWrite(std::string(79, static_cast<char>('A' + round % 26)));
    }
    WaitForActivity(0);
    PublishConsoleScreen();
  }
  GotoXY(1, 1);
  ConsoleWrite("the end");
  // Now the client reads again, one turn at a time, and the loop stops as soon as the final text
  // has arrived.
  for (int i = 0; i < 200 && (slow.Row(0).substr(0, 7) != "the end"); ++i) Turn({&slow}, 1);
  EXPECT_EQ(slow.Row(0).substr(0, 7), "the end");
  // The last round is 399, and 399 % 26 is 9, so the bottom row holds the letter J.
  EXPECT_EQ(slow.Row(24).substr(0, 3), std::string(3, static_cast<char>('A' + 399 % 26)));
  // The first screen frame came on attaching; a second shows that the client was brought up to
  // date with a whole screen, not with every missed change.
  EXPECT_GE(slow.Count(FrameType::kScreen), 2) << "no update was dropped";
}

TEST_F(ConsoleServerTest, TheEndIsToldAndTheSocketRemoved) {
  ASSERT_TRUE(Start());
  TestConsole console(Path());
  console.Attach();
  Turn({&console});
  int code = RunProgram([] { EndProgram(0); });  // the exit routine stops the console
  EXPECT_EQ(code, 0);
  // No further turn is needed: what the server sent before closing still waits in the socket.
  console.Read();
  ASSERT_TRUE(console.end.has_value());
  EXPECT_EQ(console.end->how, "sysop-end");
  EXPECT_EQ(console.end->seconds_left, 99);
  EXPECT_TRUE(console.closed);
  EXPECT_FALSE(std::filesystem::exists(Path()));
  EXPECT_FALSE(SysopConsoleActive());
}

TEST_F(ConsoleServerTest, ADeadDoorsSocketIsReplacedALiveOneKept) {
  ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
  int stale = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, Path().c_str());
  // Binding creates the socket file, and closing the descriptor does not remove it. With nobody
  // listening a connection is refused, which is what tells a dead door from a live one.
  ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(stale);  // bound, never listening: what a killed door leaves
  ASSERT_TRUE(Start());
  // Removes the socket file as well, so the same address can be bound again below.
  StopSysopConsole();

  int live = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(bind(live, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Listening is enough to count as alive; the test never accepts a connection.
  ASSERT_EQ(listen(live, 1), 0);
  EXPECT_FALSE(Start());
  EXPECT_NE(why_.find("offered by another running door"), std::string::npos) << why_;
  EXPECT_TRUE(std::filesystem::exists(Path()));
  close(live);
}

TEST_F(ConsoleServerTest, OffSaysNothingAndOffersNothing) {
  // The capital letter shows that case does not matter. Being switched off is no error, so no
  // reason is given and the directory is not even created.
  setenv("QV_CONSOLE", "Off", 1);
  EXPECT_FALSE(Start());
  EXPECT_TRUE(why_.empty());
  EXPECT_FALSE(std::filesystem::exists(dir_));
}

// --- The directory. -----------------------------------------------------

TEST_F(ConsoleServerTest, TheDirectoryIsRefusedUnlessPrivate) {
  // An empty string means the directory is acceptable. This first call also creates it, which the
  // steps below rely on.
  EXPECT_EQ(PrepareConsoleDir(dir_), "");
  chmod(dir_.c_str(), 0750);
  EXPECT_NE(PrepareConsoleDir(dir_).find("group or others"), std::string::npos);
  chmod(dir_.c_str(), 0700);
  std::string link = root_ + "/link";
  // The link leads to a directory that would pass by itself, so the refusal is about the link.
  ASSERT_EQ(symlink(dir_.c_str(), link.c_str()), 0);
  EXPECT_NE(PrepareConsoleDir(link).find("not a directory"), std::string::npos);
  // Giving the directory to another uid needs privileges, so this part runs only where the helper
  // reports no obstacle.
  if (OtherUsersWhyNot().empty()) {
    ASSERT_EQ(chown(dir_.c_str(), 65534, 65534), 0);
    EXPECT_NE(PrepareConsoleDir(dir_).find("belongs to uid 65534"), std::string::npos);
    uid_t owner = 0;
    // Attaching is judged less strictly than offering: the directory just refused above passes
    // here, and its owner is handed back.
    EXPECT_EQ(CheckConsoleDirForAttach(dir_, &owner), "") << "root may watch any user's doors";
    EXPECT_EQ(owner, 65534u);
  }
}

TEST_F(ConsoleServerTest, WhereTheDirectoryIs) {
  EXPECT_EQ(ConsoleDirPath(), dir_);
  // Trailing slashes are dropped, so differently written settings lead to the same socket path.
  setenv("QV_CONSOLE_DIR", (dir_ + "//").c_str(), 1);
  EXPECT_EQ(ConsoleDirPath(), dir_);
  unsetenv("QV_CONSOLE_DIR");
  setenv("XDG_RUNTIME_DIR", "/run/user/77", 1);
  EXPECT_EQ(ConsoleDirPath(), "/run/user/77/upleech");
  // A relative runtime directory is ignored, as if it were unset, and the path falls back to one
  // under /tmp with the effective uid in its name.
  setenv("XDG_RUNTIME_DIR", "relative", 1);
  EXPECT_EQ(ConsoleDirPath(), "/tmp/upleech-" + std::to_string(geteuid()));
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(ConsoleDirPath(), "/tmp/upleech-" + std::to_string(geteuid()));
}

TEST(ConsoleNames, ProgramNamesAndSocketPaths) {
  EXPECT_EQ(ConsoleProgramName("/usr/local/bin/upleech"), "upleech");
  EXPECT_EQ(ConsoleProgramName("qvtype"), "qvtype");
  // Only the last path component counts, and the blank and the semicolon are removed from it. When
  // nothing usable remains, as in the next case, the name is "door".
  EXPECT_EQ(ConsoleProgramName("/x/we ird;name"), "weirdname");
  EXPECT_EQ(ConsoleProgramName("/x/../"), "door");
  EXPECT_EQ(ConsoleSocketPath("/run/u", "upleech", 12), "/run/u/upleech.12");
  // A path too long for a socket address gives an empty string instead of a shortened one, which
  // could name a different socket.
  EXPECT_EQ(ConsoleSocketPath(std::string(120, 'd'), "upleech", 1), "");
}

}  // namespace

/*
 * Shows a running door's screen on this terminal and sends keys back over its socket, or lists the
 * doors that answer. An attach tries candidate sockets, keeps the first whose peer and hello pass,
 * then loops on the idle wait: socket input becomes frames, frames change the shared state, and
 * its end value stops the loop and selects the closing message and exit code. Bytes read along
 * with the hello stay in the shared buffer, so they have to be framed before the first wait. The
 * listing uses a buffer per socket and leaves that shared state alone.
 */
#include "console/console_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "common/cp437.h"
#include "console/console_dir.h"
#include "console/protocol.h"
#include "host/idle.h"
#include "host/monotonic_ms.h"
#include "os/program_end.h"
#include "pc/console.h"
#include "pc/video_memory.h"
#include "view/term_view.h"

namespace upleech {

namespace {

constexpr int kAttachWaitMs = 60000;
// Bit 5 of the start line is how a BIOS cursor shape says no cursor; the picture's hidden flag is
// turned into it.
constexpr uint8_t kHiddenCursorStart = 0x20;
constexpr uint8_t kCursorStart = 6;
constexpr uint8_t kCursorEnd = 7;
constexpr std::size_t kReadChunk = 16384;

// kRunning alone keeps the frame and key loops going; setting another value stops them at their
// next check.
enum class AttachEnd { kRunning, kDetached, kDoorEnded, kLost, kGarbled };

struct AttachState {
  int fd = -1;
  std::string in;
  HelloInfo hello;
  ScreenPicture picture;
  AttachEnd end = AttachEnd::kRunning;
  EndInfo end_info;
};

// File-wide because the idle wait hands its callback only revents, so the callback has to find the
// socket and buffer here.
AttachState Attach;

void Complain(const std::string& text) {
  std::fprintf(stderr, "upleech: %s\n", text.c_str());
  std::fflush(stderr);
}

// A text from the door's socket as this terminal shows it: every byte as
// its code page 437 glyph in UTF-8, so that none reaches the terminal as a
// control byte (ESC shows as an arrow, BEL as a dot; NUL as a blank). The
// door on the far side may be another user's program.
std::string Utf8Of(const std::string& cp437) {
  std::string text;
  for (char c : cp437) {
    auto byte = static_cast<uint8_t>(c);
    text += byte == 0 ? std::string(1, ' ') : EncodeUtf8(Cp437Glyph(byte));
  }
  return text;
}

std::string TimeText(bool known, int32_t seconds) {
  if (!known) return "-";
  // Widened before the sign is dropped, since the lowest int32_t has no positive counterpart. The
  // sign is kept apart because -5 / 60 is 0 and would lose it: -5 gives "-0:05", -75 gives
  // "-1:15".
  int64_t value = seconds;
  std::string sign = value < 0 ? "-" : "";
  if (value < 0) value = -value;
  char text[32];
  std::snprintf(text, sizeof text, "%s%lld:%02lld", sign.c_str(), static_cast<long long>(value / 60),
                static_cast<long long>(value % 60));
  return text;
}

std::string NodeText(const HelloInfo& hello) {
  return "node " + std::to_string(hello.node) + " (" + Utf8Of(hello.program) + ")";
}

// The door on the far side runs as the directory's owner.
bool PeerIsOwner(int fd, uid_t owner) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == owner;
}

bool SendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a closed far end into a false return; without it SIGPIPE would by default
    // end the program. A short send is continued from where it stopped.
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads what is there into buffer (at most one largest frame's worth
// waiting); false at the end of the connection or on an error.
bool ReadSome(int fd, std::string& buffer) {
  std::size_t room = kFrameHeaderBytes + kMaxDoorToConsolePayload + kReadChunk;
  char chunk[kReadChunk];
  // The inner min keeps the subtraction from wrapping round once the buffer has reached room.
  ssize_t n = recv(fd, chunk, std::min(sizeof chunk, room - std::min(room, buffer.size())), MSG_DONTWAIT);
  if (n > 0) buffer.append(chunk, static_cast<std::size_t>(n));
  // Nothing to read yet and an interrupted call both count as a connection still open.
  return n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
}

enum class HelloRead { kWaiting, kGot, kFailed };

// The door's first whole frame, which must be kHello, when buffer holds it.
HelloRead TakeHello(std::string& buffer, HelloInfo* hello, std::string* why) {
  Frame frame;
  FrameRead read = TakeFrame(buffer, true, &frame);
  if (read == FrameRead::kNeedMore) return HelloRead::kWaiting;
  std::optional<HelloInfo> answer;
  // A whole frame of another type, or a hello that does not parse, leaves answer empty and fails
  // just as a bad frame does.
  if (read == FrameRead::kFrame && frame.type == FrameType::kHello) answer = ParseHello(frame.payload);
  if (!answer) {
    *why = "the far side does not speak the console protocol";
    return HelloRead::kFailed;
  }
  if (answer->version != kConsoleProtocolVersion) {
    *why = "the door speaks console protocol version " + std::to_string(answer->version) +
           ", this console version " + std::to_string(kConsoleProtocolVersion);
    return HelloRead::kFailed;
  }
  *hello = *answer;
  return HelloRead::kGot;
}

// Waits for the door's hello.
std::optional<HelloInfo> AwaitHello(int fd, std::string& buffer, std::string* why) {
  for (int waited_ms = 0; waited_ms < kConsoleReplyTimeoutMs;) {
    HelloInfo hello;
    HelloRead read = TakeHello(buffer, &hello, why);
    if (read == HelloRead::kFailed) return std::nullopt;
    if (read == HelloRead::kGot) return hello;
    pollfd waiting{fd, POLLIN, 0};
    constexpr int kStepMs = 100;
    poll(&waiting, 1, kStepMs);
    // A step is charged in full even when poll returns early, so a peer that trickles bytes cannot
    // stretch the wait.
    waited_ms += kStepMs;
    // A close with bytes still buffered is not reported here: the next round parses them first, so
    // a hello sent just before closing is still taken.
    if ((waiting.revents & (POLLIN | POLLHUP | POLLERR)) && !ReadSome(fd, buffer) && buffer.empty()) {
      *why = "the door closed the connection";
      return std::nullopt;
    }
  }
  *why = "the door did not answer";
  return std::nullopt;
}

// Connects and says hello; -1 after *why is set.
int OpenConsole(const std::string& path, uid_t owner, AttachMode mode, std::string& buffer, HelloInfo* hello,
                std::string* why) {
  int fd = ConnectConsoleSocket(path, kConsoleReplyTimeoutMs);
  if (fd < 0) {
    *why = "cannot connect to " + path + ": " + (errno == EAGAIN ? "the door does not answer" : std::strerror(errno));
    return -1;
  }
  // The peer's user is checked before a byte is sent to it. Each failing branch falls through to
  // the close below; on success the caller owns the descriptor.
  if (!PeerIsOwner(fd, owner)) {
    *why = path + " is not offered by the directory's owner";
  } else if (!SendAll(fd, EncodeFrame(FrameType::kAttach, AttachPayload(mode)))) {
    *why = "the door closed the connection";
  } else if (std::optional<HelloInfo> answer = AwaitHello(fd, buffer, why)) {
    *hello = *answer;
    return fd;
  }
  close(fd);
  return -1;
}

// --- Drawing what the door sends. ---------------------------------------

void ShowPicture() {
  const ScreenPicture& picture = Attach.picture;
  // The picture comes from the far side, so any mode but 7 is drawn as 3 and the cursor is held to
  // the last row and column.
  Video.mode = picture.mode == 7 ? 7 : 3;
  std::memcpy(ShownScreen(), picture.cells, sizeof picture.cells);
  Video.cursor_row = std::min<uint8_t>(picture.cursor_row, kScreenRows - 1);
  Video.cursor_column = std::min<uint8_t>(picture.cursor_column, kScreenColumns - 1);
  BiosSetCursorShape(picture.cursor_hidden ? kHiddenCursorStart : kCursorStart, kCursorEnd);
}

void TakeDoorFrame(const Frame& frame) {
  switch (frame.type) {
    case FrameType::kScreen:
    case FrameType::kCells:
      // The payload is applied to the kept picture, not to video memory, so the terminal is
      // redrawn only after it was accepted.
      if (!ApplyScreenPayload(frame.type, frame.payload, &Attach.picture)) {
        Attach.end = AttachEnd::kGarbled;
        return;
      }
      ShowPicture();
      return;
    case FrameType::kBell:
      ++Video.bell_count;
      return;
    case FrameType::kRole:
      // An empty payload counts as watching, the same as a zero first byte.
      Attach.hello.typing = !frame.payload.empty() && frame.payload[0] != 0;
      return;
    case FrameType::kEnd:
      // An end that does not parse still ends the attach as kDoorEnded; end_info then keeps its
      // defaults and the message has no details from it.
      if (std::optional<EndInfo> end = ParseEnd(frame.payload)) Attach.end_info = *end;
      Attach.end = AttachEnd::kDoorEnded;
      return;
    default:
      Attach.end = AttachEnd::kGarbled;
      return;
  }
}

void TakeDoorFrames() {
  Frame frame;
  // The frame just handled may have set end, so it is tested again before the next one is taken;
  // frames behind a kEnd stay unread.
  while (Attach.end == AttachEnd::kRunning) {
    FrameRead read = TakeFrame(Attach.in, true, &frame);
    if (read == FrameRead::kNeedMore) return;
    if (read == FrameRead::kBad) {
      Attach.end = AttachEnd::kGarbled;
      return;
    }
    TakeDoorFrame(frame);
  }
}

void OnDoorInput(short /*revents*/) {
  bool open = ReadSome(Attach.fd, Attach.in);
  // Frames come before the verdict on the connection: a kEnd that arrives together with the close
  // must count as the door ending, not as a lost connection.
  TakeDoorFrames();
  if (!open && Attach.end == AttachEnd::kRunning) Attach.end = AttachEnd::kLost;
}

// --- Keys typed here. ---------------------------------------------------

void ForwardKeys() {
  std::vector<ConsoleKey> keys;
  // One call gathers at most one frame's worth of keys; the caller's loop comes back for the rest.
  while (Attach.end == AttachEnd::kRunning && keys.size() < kMaxKeysPerFrame && KeyPressed()) {
    uint8_t ascii = ReadKey();
    uint8_t scan = 0;
    // A zero first byte announces an extended key, whose scan code is the next byte read. Both
    // travel as one ConsoleKey.
    if (ascii == 0 && KeyPressed()) scan = ReadKey();
    if (ascii == kDetachKey) {
      // The detach key itself is not sent, but keys typed ahead of it in this batch still go
      // through the code below.
      Attach.end = AttachEnd::kDetached;
      break;
    }
    keys.push_back({ascii, scan});
  }
  if (keys.empty()) return;
  if (!Attach.hello.typing) {
    // One bell for the whole batch, however many keys it held.
    ++Video.bell_count;  // another console types: this one's keys go nowhere, the bell says so
    return;
  }
  if (!SendAll(Attach.fd, EncodeFrame(FrameType::kKeys, KeysPayload(keys)))) Attach.end = AttachEnd::kLost;
}

void AttachLoop() {
  int source = AddIdleSource(Attach.fd, POLLIN, OnDoorInput);
  // These bytes have already left the socket, so poll would not report them and they could sit
  // unseen until the door sent more.
  TakeDoorFrames();  // what came with the hello
  while (Attach.end == AttachEnd::kRunning) {
    WaitForActivity(kAttachWaitMs);
    while (Attach.end == AttachEnd::kRunning && KeyPressed()) ForwardKeys();
  }
  RemoveIdleSource(source);
}

std::string EndMessage() {
  std::string node = NodeText(Attach.hello);
  switch (Attach.end) {
    case AttachEnd::kDetached:
      return "Detached from " + node + "; the door runs on." +
             (Attach.hello.typing ? "" : "\nThis console watched; another one typed.");
    case AttachEnd::kDoorEnded: {
      std::string text = "The door on " + node + " ended: " + Utf8Of(Attach.end_info.how);
      if (Attach.end_info.seconds_known) {
        text += ", " + TimeText(true, Attach.end_info.seconds_left) + " left";
      }
      return text + ".";
    }
    case AttachEnd::kGarbled:
      return "The door on " + node + " sent what this console does not understand; detached.";
    default:
      return "Lost the connection to " + node + ".";
  }
}

// The socket for a node number: the one changed last among the programs
// on that node that still answer; or the socket named by target itself.
std::vector<std::string> CandidatePaths(const std::string& dir, const std::string& target) {
  std::vector<std::string> paths;
  bool number = !target.empty() && std::all_of(target.begin(), target.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!number) {
    // A name with a slash gives no candidate, so a target stays directly inside the console
    // directory.
    if (target.find('/') == std::string::npos) paths.push_back(dir + "/" + target);
    return paths;
  }
  std::vector<ConsoleEntry> entries = ListConsoleSockets(dir);
  // Newest first, because the attach takes the first path that answers.
  std::sort(entries.begin(), entries.end(),
            [](const ConsoleEntry& a, const ConsoleEntry& b) { return a.modified_ns > b.modified_ns; });
  for (const ConsoleEntry& entry : entries) {
    // The length test comes first and keeps std::stoi within range: "007" matches node 7, while
    // "1000" matches nothing and no conversion is tried.
    if (target.size() <= 3 && entry.node == std::stoi(target)) paths.push_back(entry.path);
  }
  return paths;
}

// --- --nodes: every socket asked at once. ------------------------------

struct NodeQuery {
  // -1 when the socket could not be asked; such a query starts out done and is never polled.
  int fd = -1;
  std::string buffer;
  // Set once there is nothing more to wait for, whether or not a hello came; answered tells the
  // two apart and says that hello is filled.
  bool done = false;
  bool answered = false;
  HelloInfo hello;
};

// Connected without waiting (a door whose queue is full does not answer),
// offered by the directory's owner, and asked for its hello.
int AskForHello(const std::string& path, uid_t owner) {
  int fd = ConnectConsoleSocket(path, 0);
  if (fd < 0) return -1;
  if (!PeerIsOwner(fd, owner) || !SendAll(fd, EncodeFrame(FrameType::kAttach, AttachPayload(AttachMode::kList)))) {
    close(fd);
    return -1;
  }
  return fd;
}

void ReadAnswer(NodeQuery& query) {
  std::string ignored;
  bool open = ReadSome(query.fd, query.buffer);
  // Parsed even when the read found the connection closed, so a hello followed at once by a close
  // still counts as an answer.
  HelloRead read = TakeHello(query.buffer, &query.hello, &ignored);
  query.answered = read == HelloRead::kGot;
  query.done = read != HelloRead::kWaiting || !open;
}

// Every socket is asked first, then the answers are awaited together
// within one kConsoleListReplyMs: a socket that accepts and never answers
// costs the list that once, however many there are.
std::vector<NodeQuery> AskAllAtOnce(const std::vector<ConsoleEntry>& entries, uid_t owner) {
  std::vector<NodeQuery> queries(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    queries[i].fd = AskForHello(entries[i].path, owner);
    queries[i].done = queries[i].fd < 0;
  }
  const long long deadline_ms = MonotonicMs() + kConsoleListReplyMs;
  for (;;) {
    std::vector<pollfd> waiting;
    // Maps a poll slot back to its query, as finished ones are left out: with query 0 done and 1
    // and 2 waiting, slot 0 is query 1.
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < queries.size(); ++i) {
      if (queries[i].done) continue;
      waiting.push_back(pollfd{queries[i].fd, POLLIN, 0});
      which.push_back(i);
    }
    // Worked out afresh each round, so early answers or interruptions shorten the next poll
    // instead of restarting the full wait.
    const long long left_ms = deadline_ms - MonotonicMs();
    if (waiting.empty() || left_ms <= 0) break;
    int ready = poll(waiting.data(), waiting.size(), static_cast<int>(left_ms));
    if (ready < 0 && errno != EINTR) break;
    for (std::size_t k = 0; k < waiting.size(); ++k) {
      if (waiting[k].revents != 0) ReadAnswer(queries[which[k]]);
    }
  }
  // Sockets stay open until here whatever their outcome, so this one loop closes those that
  // answered, failed or ran out of time.
  for (NodeQuery& query : queries) {
    if (query.fd >= 0) close(query.fd);
  }
  return queries;
}

}  // namespace

int RunConsoleAttach(const std::string& target) {
  Attach = AttachState{};
  if (!isatty(STDOUT_FILENO) || !isatty(STDIN_FILENO)) {
    Complain("--attach draws the node's screen on a terminal: standard input and output must be one");
    return 1;
  }
  std::string dir = ConsoleDirPath();
  uid_t owner = 0;
  std::string why = CheckConsoleDirForAttach(dir, &owner);
  if (!why.empty()) {
    Complain(why);
    return 1;
  }
  std::vector<std::string> paths = CandidatePaths(dir, target);
  // From here why holds either this text or the reason the last candidate failed, and that is what
  // gets reported.
  if (paths.empty()) why = "no door runs on node " + target + " (no console in " + dir + ")";
  for (const std::string& path : paths) {
    // Leftover bytes of a failed candidate would otherwise be read as the start of the next one's
    // hello.
    Attach.in.clear();
    Attach.fd = OpenConsole(path, owner, AttachMode::kWatch, Attach.in, &Attach.hello, &why);
    if (Attach.fd >= 0) break;
  }
  if (Attach.fd < 0) {
    Complain(why);
    return 1;
  }
  int code = RunProgram([] {
    ResetVideo();
    if (!StartTermView()) {
      Complain("this terminal cannot show the node's screen (TERM)");
      EndProgram(1);
    }
    AttachLoop();
  });
  close(Attach.fd);
  // A nonzero code, such as the one for an unusable terminal, is passed on without a closing
  // message.
  if (code != 0) return code;
  std::printf("%s\n", EndMessage().c_str());
  std::fflush(stdout);
  // Detaching and the door's own end are normal outcomes; a lost or garbled connection gives 1.
  return Attach.end == AttachEnd::kDetached || Attach.end == AttachEnd::kDoorEnded ? 0 : 1;
}

int RunConsoleNodes() {
  std::string dir = ConsoleDirPath();
  uid_t owner = 0;
  std::string why = CheckConsoleDirForAttach(dir, &owner);
  // A directory that does not exist is no error here: the list stays empty, no socket is asked,
  // and the result is "No doors running" with code 0.
  if (!why.empty() && access(dir.c_str(), F_OK) == 0) {
    Complain(why);
    return 1;
  }
  std::vector<ConsoleEntry> entries;
  if (why.empty()) entries = ListConsoleSockets(dir);
  std::vector<std::string> lines;
  for (const NodeQuery& query : AskAllAtOnce(entries, owner)) {
    if (!query.answered) continue;  // a dead door's socket, one that does not answer, or not a door
    const HelloInfo& hello = query.hello;
    std::string caller = hello.caller.empty() ? "-" : Utf8Of(hello.caller);
    char line[1024];  // a caller name of 255 glyphs, three bytes each in UTF-8
    std::snprintf(line, sizeof line, "%4d  %-8s  %-30s  %s", hello.node, Utf8Of(hello.program).c_str(),
                  caller.c_str(), TimeText(hello.seconds_known, hello.seconds_left).c_str());
    lines.push_back(line);
  }
  if (lines.empty()) {
    std::printf("No doors running (console directory %s).\n", dir.c_str());
    return 0;
  }
  std::printf("NODE  PROGRAM   CALLER                          TIME LEFT\n");
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  return 0;
}

}  // namespace upleech

#include "console/console_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>

#include "common/module_reset.h"
#include "console/console_dir.h"
#include "host/idle.h"
#include "host/monotonic_ms.h"
#include "os/program_end.h"
#include "pc/console.h"
#include "pc/video_memory.h"

namespace upleech {

namespace {

constexpr int kListenBacklog = 8;
constexpr std::size_t kReadChunk = 256;
constexpr int kEndFlushMs = 250;  // how long the end waits for consoles to take the last frames
constexpr int kFatalSignals[] = {SIGINT, SIGQUIT, SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGSEGV};
// SIGINT and SIGQUIT only while nobody catches them: a program that does
// (the kit's start-up does) ends in order on them, and the socket goes at
// that end while consoles still get the last frames.
bool CaughtByProgram(int signal_number, const struct sigaction& old) {
  if (signal_number != SIGINT && signal_number != SIGQUIT) return false;
  return old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO) != 0;
}

struct Client {
  int fd = -1;
  int source = 0;
  uid_t uid = 0;
  pid_t pid = 0;
  long long connected_ms = 0;
  bool watching = false;    // attached to watch (and maybe type)
  bool close_when_sent = false;
  bool needs_full = false;  // updates were dropped: the whole screen is owed
  // Received bytes that do not yet make a whole frame; between events at most 66, one short of the
  // largest frame.
  std::string in;
  // Encoded frames not yet sent. After a partial send it may begin in the middle of a frame, so
  // frames may be appended but not removed or reordered.
  std::string out;
};

struct SysopConsoleState {
  bool active = false;
  int listen_fd = -1;
  int listen_source = 0;
  int before_sleep_hook = 0;
  int busy_poller = 0;
  int hello_due = 0;  // wakes the wait when a silent connection's time is up
  std::string path;
  // Device and inode of the socket file, noted after bind, so that the end can tell this file from
  // a later one at the same path.
  dev_t socket_dev = 0;
  ino_t socket_ino = 0;
  std::string program;
  int node = 0;
  ConsoleDoorHooks hooks{};
  // Starts at 1 because 0 in typist means nobody. Serials are not reused, so a late callback
  // cannot reach a newer console.
  uint64_t next_serial = 1;
  std::map<uint64_t, Client> clients;  // by serial: the order of connecting
  uint64_t typist = 0;
  // Updates are differences from this one picture, shared by the consoles. A console that misses
  // an update can no longer use the next one, hence needs_full.
  ScreenPicture sent;  // the picture every up-to-date console holds
  bool sent_valid = false;
  uint32_t sent_bells = 0;
  long long last_publish_ms = 0;
  bool process_hooks_set = false;
};

SysopConsoleState Server;

// For the signal handler: plain data only.
char SignalSocketPath[sizeof(sockaddr_un{}.sun_path)];
// Set after the path, pid and inode are filled in and cleared first when disarming, so the handler
// does not act on half-written data.
volatile sig_atomic_t SignalSocketArmed = 0;
pid_t SignalOwnerPid = 0;
ino_t SignalSocketIno = 0;
struct sigaction SavedActions[NSIG];
bool SignalInstalled[NSIG];

void LogEvent(const std::string& fields) {
  if (Server.hooks.log_event != nullptr) Server.hooks.log_event(fields);
}

std::string WhoText(const Client& client) {
  return "uid=" + std::to_string(client.uid) + " pid=" + std::to_string(client.pid);
}

// A console's first frame is its kAttach; until the door has taken it the
// connection is silent and holds a place for nothing.
bool SaidHello(const Client& client) { return client.watching || client.close_when_sent; }

// --- Removing the socket. ------------------------------------------------

// Removes the socket only while it is still the one this door made.
void RemoveOwnSocket() {
  if (Server.path.empty()) return;
  struct stat info {};
  if (lstat(Server.path.c_str(), &info) == 0 && info.st_dev == Server.socket_dev &&
      info.st_ino == Server.socket_ino) {
    unlink(Server.path.c_str());
  }
}

// Keeps to async-signal-safe calls and plain globals, because the signal may interrupt a change to
// the strings in Server. The pid check stops a forked child, which inherits this handler, from
// removing its parent's socket.
void OnFatalSignal(int signal_number) {
  int saved_errno = errno;
  struct stat info {};
  if (SignalSocketArmed && getpid() == SignalOwnerPid && lstat(SignalSocketPath, &info) == 0 &&
      info.st_ino == SignalSocketIno) {
    unlink(SignalSocketPath);
  }
  SignalSocketArmed = 0;
  // The signal does what it did before, once this handler returns.
  sigaction(signal_number, &SavedActions[signal_number], nullptr);
  // The signal is blocked while its own handler runs, so this one stays pending until the return
  // and then meets the restored action.
  raise(signal_number);
  errno = saved_errno;
}

void ArmSignalRemoval() {
  std::memcpy(SignalSocketPath, Server.path.c_str(), Server.path.size() + 1);
  SignalOwnerPid = getpid();
  SignalSocketIno = Server.socket_ino;
  SignalSocketArmed = 1;
  for (int signal_number : kFatalSignals) {
    struct sigaction old {};
    if (sigaction(signal_number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    if (CaughtByProgram(signal_number, old)) continue;
    struct sigaction action {};
    action.sa_handler = OnFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;  // a stack overflow's SIGSEGV runs on the alternate stack, if any
    if (sigaction(signal_number, &action, &SavedActions[signal_number]) == 0) {
      SignalInstalled[signal_number] = true;
    }
  }
}

void DisarmSignalRemoval() {
  SignalSocketArmed = 0;
  for (int signal_number : kFatalSignals) {
    if (!SignalInstalled[signal_number]) continue;
    SignalInstalled[signal_number] = false;
    struct sigaction current {};
    // Put back only what nobody has replaced since.
    if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == OnFatalSignal) {
      sigaction(signal_number, &SavedActions[signal_number], nullptr);
    }
  }
}

// --- Sending. ------------------------------------------------------------

void WatchWritable(Client& client) {
  // POLLOUT is asked for only while bytes wait. An idle socket is nearly always writable, so
  // asking all the time would keep the idle wait from sleeping.
  ChangeIdleEvents(client.source, client.out.empty() ? POLLIN : static_cast<short>(POLLIN | POLLOUT));
}

// Sends what the buffer holds without blocking; false when the console is gone.
bool Flush(Client& client) {
  while (!client.out.empty()) {
    ssize_t n = send(client.fd, client.out.data(), client.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      // A send may take only part of the buffer; the rest stays in order for the next pass or the
      // next POLLOUT.
      client.out.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    return false;
  }
  WatchWritable(client);
  return true;
}

// Queues a frame when it fits the console's buffer.
bool Queue(Client& client, FrameType type, const std::string& payload) {
  std::string frame = EncodeFrame(type, payload);
  // All or nothing: a refused frame leaves the buffer as it was, so the byte stream stays in step.
  // The limit of 65536 bytes holds 16 whole-screen frames of 4007 bytes.
  if (client.out.size() + frame.size() > kConsoleClientBufferBytes) return false;
  client.out += frame;
  return true;
}

ScreenPicture CurrentPicture() {
  ScreenPicture picture;
  picture.mode = Video.mode;
  picture.cursor_row = Video.cursor_row;
  picture.cursor_column = Video.cursor_column;
  picture.cursor_hidden = CursorHidden();
  // Copies all 4000 bytes, so ShownScreen must point to at least a full 80 x 25 screen of
  // character and attribute pairs.
  std::memcpy(picture.cells, ShownScreen(), sizeof picture.cells);
  return picture;
}

HelloInfo HelloFor(uint64_t serial) {
  HelloInfo hello;
  hello.node = static_cast<uint8_t>(Server.node);
  hello.typing = serial == Server.typist;
  hello.program = Server.program;
  if (Server.hooks.caller_name != nullptr) hello.caller = Server.hooks.caller_name();
  if (Server.hooks.seconds_left != nullptr) hello.seconds_known = Server.hooks.seconds_left(&hello.seconds_left);
  return hello;
}

// --- Consoles coming and going. -------------------------------------------

void CloseClient(uint64_t serial, bool log_detach);

// Gives the keyboard to the watching console with the lowest serial, if nobody has it. Does
// nothing once Server.active is false, so closing the consoles one by one at the end promotes none
// of them.
void ChooseTypist() {
  if (Server.typist != 0 || !Server.active) return;
  for (auto& [serial, client] : Server.clients) {
    if (!client.watching) continue;
    Server.typist = serial;
    Queue(client, FrameType::kRole, std::string(1, '\1'));
    // CloseClient clears typist and calls back here for the next candidate. The recursion ends
    // because each round erases one client. The map iterator is invalid afterwards, so the loop
    // must be left at once.
    if (!Flush(client)) CloseClient(serial, true);
    return;
  }
}

void CloseClient(uint64_t serial, bool log_detach) {
  auto it = Server.clients.find(serial);
  if (it == Server.clients.end()) return;
  // Moved out and erased first, so that ChooseTypist below cannot pick the leaving console. A
  // caller's Client reference is dead after this call. An unknown serial is ignored, so closing
  // twice does no harm.
  Client client = std::move(it->second);
  Server.clients.erase(it);
  RemoveIdleSource(client.source);
  close(client.fd);
  if (client.watching && log_detach) LogEvent("console=detach " + WhoText(client));
  if (Server.typist == serial) {
    Server.typist = 0;
    ChooseTypist();
  }
}

void TakeAttach(uint64_t serial, Client& client, const std::string& payload) {
  std::optional<AttachMode> mode = ParseAttach(payload);
  if (!mode) {
    // A console of another version still learns ours before the door hangs up.
    HelloInfo hello;
    Queue(client, FrameType::kHello, HelloPayload(hello));
    client.close_when_sent = true;
    return;
  }
  // A list request gets one hello and is closed. As watching stays false, it receives no screen,
  // never types and leaves no attach or detach event in the log.
  if (*mode == AttachMode::kList) {
    Queue(client, FrameType::kHello, HelloPayload(HelloFor(0)));
    client.close_when_sent = true;
    return;
  }
  client.watching = true;
  // Settled before the hello is built, because the hello tells the console whether it types.
  if (Server.typist == 0) Server.typist = serial;
  Queue(client, FrameType::kHello, HelloPayload(HelloFor(serial)));
  // The screen is not queued here; OnClientEvent publishes it once the hello has left the buffer.
  client.needs_full = true;
  LogEvent("console=attach " + WhoText(client) + (Server.typist == serial ? " typing" : " watching"));
}

void TakeKeys(uint64_t serial, const std::string& payload, bool* bad) {
  std::optional<std::vector<ConsoleKey>> keys = ParseKeys(payload);
  // The check comes before the typist test, so malformed keys end the connection of a merely
  // watching console too.
  if (!keys) {
    *bad = true;
    return;
  }
  if (serial != Server.typist) return;  // a watching console's keys go nowhere
  for (const ConsoleKey& key : *keys) PushKey(key.ascii, key.scan);
}

// Acts on every whole frame read; false when the console broke the rules.
bool TakeFrames(uint64_t serial, Client& client) {
  Frame frame;
  for (;;) {
    // One read can bring several frames, so they are taken until only an incomplete one is left.
    FrameRead read = TakeFrame(client.in, false, &frame);
    if (read == FrameRead::kNeedMore) return true;
    if (read == FrameRead::kBad) return false;
    bool bad = false;
    // Attach is accepted once per connection and keys only after it. Anything else counts as a
    // broken rule and closes the console.
    if (frame.type == FrameType::kAttach && !client.watching && !client.close_when_sent) {
      TakeAttach(serial, client, frame.payload);
    } else if (frame.type == FrameType::kKeys && client.watching) {
      TakeKeys(serial, frame.payload, &bad);
    } else {
      bad = true;
    }
    if (bad) return false;
  }
}

// Handles one wake-up: read, act on frames, send, then close or publish. Each CloseClient call
// returns at once because it destroys the entry that client refers to.
void OnClientEvent(uint64_t serial, short revents) {
  auto it = Server.clients.find(serial);
  if (it == Server.clients.end()) return;
  Client& client = it->second;
  if (revents & POLLIN) {
    char buffer[kReadChunk];
    // Leaves room for exactly one largest frame. With 10 bytes held, 67 - 10 = 57 more may be
    // read. TakeFrames leaves less than a whole frame behind, so room stays at least 1 and a
    // result of 0 does mean end of stream.
    std::size_t room = kFrameHeaderBytes + kMaxConsoleToDoorPayload - client.in.size();
    ssize_t n = recv(client.fd, buffer, std::min(room, sizeof buffer), MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return CloseClient(serial, true);
    if (n > 0) client.in.append(buffer, static_cast<std::size_t>(n));
    // Tested only without POLLIN, so data that arrived together with a hang-up is still read
    // first.
    if (!TakeFrames(serial, client)) return CloseClient(serial, true);
  } else if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
    return CloseClient(serial, true);
  }
  if (!Flush(client)) return CloseClient(serial, true);
  if (client.out.empty() && client.close_when_sent) return CloseClient(serial, false);
  // The buffer has drained, so the owed screen can go out now. This stays the last step, since
  // publishing may close this very client.
  if (client.out.empty() && client.needs_full) PublishConsoleScreen();
}

bool PeerAllowed(int fd, uid_t* uid, pid_t* pid) {
  // The kernel records these credentials when the peer connects. They are handed out before the
  // verdict so that a refusal can be logged with them.
  ucred peer{};
  socklen_t length = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
  *uid = peer.uid;
  *pid = peer.pid;
  return peer.uid == geteuid() || peer.uid == 0;
}

// Drops every connection that has not said hello within its time.
void DropSilentConsoles() {
  const long long now = MonotonicMs();
  std::vector<uint64_t> silent;
  for (const auto& [serial, client] : Server.clients) {
    if (!SaidHello(client) && now - client.connected_ms >= kConsoleHelloDeadlineMs) silent.push_back(serial);
  }
  for (uint64_t serial : silent) CloseClient(serial, false);
}

// Microseconds until the first silent connection's time is up, or -1.
int64_t HelloDueMicros() {
  long long first_due = -1;
  for (const auto& [serial, client] : Server.clients) {
    if (SaidHello(client)) continue;
    long long due = client.connected_ms + kConsoleHelloDeadlineMs;
    if (first_due < 0 || due < first_due) first_due = due;
  }
  if (first_due < 0) return -1;
  long long left_ms = first_due - MonotonicMs();
  return left_ms <= 0 ? 0 : static_cast<int64_t>(left_ms) * 1000;
}

int PlacesHeldByOthersThanRoot() {
  int count = 0;
  for (const auto& [serial, client] : Server.clients) count += client.uid != 0 ? 1 : 0;
  return count;
}

// Whether a connection of uid finds a place, freeing one where it must.
// Connections other than root's hold at most all places but
// kConsolePlacesKeptForRoot, so the sysop as root always gets in. When
// none is left, the newcomer takes the place of the oldest connection that
// has not said hello yet (never a root one for a newcomer that is not
// root), so silent connections by the door's own user cannot lock out
// that user's console either.
bool FindPlace(uid_t uid) {
  const bool others_full = uid != 0 && PlacesHeldByOthersThanRoot() >= kMaxConsoleClients - kConsolePlacesKeptForRoot;
  if (!others_full && static_cast<int>(Server.clients.size()) < kMaxConsoleClients) return true;
  for (const auto& [serial, client] : Server.clients) {  // oldest first
    if (SaidHello(client) || (uid != 0 && client.uid == 0)) continue;
    CloseClient(serial, false);
    return true;
  }
  return false;
}

void AcceptOne(int fd) {
  uid_t uid = 0;
  pid_t pid = 0;
  if (!PeerAllowed(fd, &uid, &pid)) {
    LogEvent("console=refused uid=" + std::to_string(uid) + " pid=" + std::to_string(pid));
    close(fd);
    return;
  }
  DropSilentConsoles();
  if (!FindPlace(uid)) {
    LogEvent("console=refused uid=" + std::to_string(uid) + " pid=" + std::to_string(pid) + " full");
    close(fd);
    return;
  }
  uint64_t serial = Server.next_serial++;
  Client client;
  client.fd = fd;
  client.uid = uid;
  client.pid = pid;
  client.connected_ms = MonotonicMs();
  client.source = AddIdleSource(fd, POLLIN, [serial](short revents) { OnClientEvent(serial, revents); });
  Server.clients.emplace(serial, std::move(client));
  // A console says hello as soon as it connects: most often its kAttach is
  // there already, and the connection is no silent one from the start.
  OnClientEvent(serial, POLLIN);
}

void OnListenReady(short /*revents*/) {
  // Accepts until the non-blocking socket has no more connections, so one wake-up serves all that
  // are waiting.
  for (;;) {
    int fd = accept4(Server.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    AcceptOne(fd);
  }
}

// --- Publishing the screen. ---------------------------------------------

// The cells that differ between two pictures: [first, last], or false.
bool ChangedRange(const ScreenPicture& old_picture, const ScreenPicture& picture, int* first, int* last) {
  // Finds one range spanning all changes, unchanged cells between them included. Changes in cells
  // 5 and 90 give first 5 and last 90, so 86 cells are sent. Equal pictures give -1 and -1.
  int low = -1;
  int high = -1;
  for (int cell = 0; cell < kConsoleCells; ++cell) {
    if (old_picture.cells[cell * 2] != picture.cells[cell * 2] ||
        old_picture.cells[cell * 2 + 1] != picture.cells[cell * 2 + 1]) {
      if (low < 0) low = cell;
      high = cell;
    }
  }
  *first = low;
  *last = high;
  return low >= 0;
}

bool SameCursor(const ScreenPicture& a, const ScreenPicture& b) {
  return a.mode == b.mode && a.cursor_row == b.cursor_row && a.cursor_column == b.cursor_column &&
         a.cursor_hidden == b.cursor_hidden;
}

void PublishWhenDue() {
  if (MonotonicMs() - Server.last_publish_ms >= kConsoleBusyPublishMs) PublishConsoleScreen();
}

bool OpenListeningSocket(std::string* why) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, Server.path.c_str(), Server.path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = std::string("no socket: ") + std::strerror(errno);
    return false;
  }
  // The mask belongs to the whole process, so it is put back right after bind, with bind's errno
  // saved first.
  mode_t old_mask = umask(077);  // the socket itself 0600
  int bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  int bind_errno = errno;
  umask(old_mask);
  if (bound != 0 || listen(fd, kListenBacklog) != 0) {
    *why = "cannot offer " + Server.path + ": " + std::strerror(bound != 0 ? bind_errno : errno);
    close(fd);
    return false;
  }
  struct stat info {};
  if (lstat(Server.path.c_str(), &info) == 0) {
    Server.socket_dev = info.st_dev;
    Server.socket_ino = info.st_ino;
  }
  Server.listen_fd = fd;
  return true;
}

// A socket already at the path: a live door keeps it; a dead door's goes.
bool ClearStaleSocket(std::string* why) {
  struct stat info {};
  if (lstat(Server.path.c_str(), &info) != 0) return true;
  if (!S_ISSOCK(info.st_mode)) {
    *why = Server.path + " exists and is not a socket";
    return false;
  }
  // A listener whose queue is full is alive too.
  int probe = ConnectConsoleSocket(Server.path, 0);
  if (probe >= 0 || errno == EAGAIN) {
    if (probe >= 0) close(probe);
    *why = Server.path + " is offered by another running door";
    return false;
  }
  unlink(Server.path.c_str());
  return true;
}

void StopAtProcessExit() { StopSysopConsole(); }

void SetProcessHooksOnce() {
  if (Server.process_hooks_set) return;
  Server.process_hooks_set = true;
  std::atexit(StopAtProcessExit);
}

// The last frames reach the consoles that read, within kEndFlushMs.
void FlushAllBeforeEnd() {
  long long deadline = MonotonicMs() + kEndFlushMs;
  for (;;) {
    std::vector<pollfd> waiting;
    for (auto& [serial, client] : Server.clients) {
      if (!client.out.empty() && Flush(client) && !client.out.empty()) {
        waiting.push_back(pollfd{client.fd, POLLOUT, 0});
      }
    }
    long long left = deadline - MonotonicMs();
    if (waiting.empty() || left <= 0) return;
    if (poll(waiting.data(), waiting.size(), static_cast<int>(left)) <= 0) return;
  }
}

}  // namespace

bool StartSysopConsole(const std::string& program, int node, const ConsoleDoorHooks& hooks,
                       std::string* why) {
  why->clear();
  if (Server.active) return true;
  if (!ConsoleEnabled()) return false;
  std::string dir = ConsoleDirPath();
  *why = PrepareConsoleDir(dir);
  if (!why->empty()) return false;
  Server.path = ConsoleSocketPath(dir, program, node);
  if (Server.path.empty()) {
    *why = "the console directory's path is too long for a socket: " + dir;
    return false;
  }
  if (!ClearStaleSocket(why) || !OpenListeningSocket(why)) {
    Server.path.clear();
    return false;
  }
  Server.active = true;
  Server.program = program;
  Server.node = node;
  Server.hooks = hooks;
  Server.sent_valid = false;
  Server.listen_source = AddIdleSource(Server.listen_fd, POLLIN, OnListenReady);
  Server.before_sleep_hook = AddBeforeSleepHook(PublishConsoleScreen);
  Server.busy_poller = AddIdlePoller([] {
    DropSilentConsoles();
    PublishWhenDue();
  });
  Server.hello_due = AddIdleDue(HelloDueMicros);
  ArmSignalRemoval();
  LinkExitRoutine(StopSysopConsole);
  SetProcessHooksOnce();
  return true;
}

void PublishConsoleScreen() {
  if (!Server.active) return;
  Server.last_publish_ms = MonotonicMs();
  ScreenPicture picture = CurrentPicture();
  int first = -1;
  int last = -1;
  bool cells_changed = !Server.sent_valid || ChangedRange(Server.sent, picture, &first, &last);
  bool changed = cells_changed || !SameCursor(Server.sent, picture);
  bool bell = Video.bell_count != Server.sent_bells;
  std::string update;
  if (Server.sent_valid && changed) {
    update = first >= 0 ? CellsPayload(picture, first, last - first + 1) : CellsPayload(picture, 0, 0);
  }
  Server.sent = picture;
  Server.sent_valid = true;
  Server.sent_bells = Video.bell_count;
  std::vector<uint64_t> gone;
  for (auto& [serial, client] : Server.clients) {
    if (!client.watching) continue;
    if (client.needs_full) {
      if (!client.out.empty()) continue;
      Queue(client, FrameType::kScreen, ScreenPayload(picture));
      client.needs_full = false;
    } else if (!update.empty() && !Queue(client, FrameType::kCells, update)) {
      client.needs_full = true;  // dropped: the whole screen once the buffer drains
    }
    if (bell && !client.needs_full) Queue(client, FrameType::kBell, "");
    if (!Flush(client)) gone.push_back(serial);
  }
  for (uint64_t serial : gone) CloseClient(serial, true);
}

void StopSysopConsole() {
  if (!Server.active) return;
  if (getpid() != SignalOwnerPid) return;  // a child between fork and exec owns nothing
  Server.active = false;
  EndInfo end;
  if (Server.hooks.end_info != nullptr) end = Server.hooks.end_info();
  for (auto& [serial, client] : Server.clients) {
    if (client.watching) Queue(client, FrameType::kEnd, EndPayload(end));
  }
  FlushAllBeforeEnd();
  while (!Server.clients.empty()) CloseClient(Server.clients.begin()->first, true);
  RemoveIdleSource(Server.listen_source);
  RemoveBeforeSleepHook(Server.before_sleep_hook);
  RemoveIdlePoller(Server.busy_poller);
  RemoveIdleDue(Server.hello_due);
  Server.hello_due = 0;
  DisarmSignalRemoval();
  RemoveOwnSocket();
  close(Server.listen_fd);
  Server.listen_fd = -1;
  Server.listen_source = Server.before_sleep_hook = Server.busy_poller = 0;
  Server.path.clear();
}

bool SysopConsoleActive() { return Server.active; }

std::string SysopConsolePath() { return Server.path; }

int AttachedConsoleCount() {
  int count = 0;
  for (const auto& [serial, client] : Server.clients) count += client.watching ? 1 : 0;
  return count;
}

void ResetSysopConsole() {
  StopSysopConsole();
  // Survives the reset because an atexit registration cannot be taken back; forgetting it would
  // register the routine again at the next start.
  bool process_hooks_set = Server.process_hooks_set;
  Server = SysopConsoleState{};
  Server.process_hooks_set = process_hooks_set;
}

namespace {
[[maybe_unused]] const bool kResetRegistered =
    RegisterModuleReset(ResetPhase::kUsersOfOthers, "sysop console", ResetSysopConsole);
}  // namespace

}  // namespace upleech

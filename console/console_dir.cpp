/*
 * Picks the console directory from the environment, vets it, and finds, names and connects the
 * sockets inside it. Doors and consoles share one check of type, owner and mode, and differ only
 * in which owners they accept. Refusals come back as text, with an empty string for success, while
 * connecting reports through errno. The naming and listing functions rely on the same character
 * rule, so a listed program name is one that ConsoleProgramName leaves unchanged.
 */
#include "console/console_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "os/environment.h"

namespace upleech {

namespace {

constexpr int kMaxNode = 255;

std::string OwnDefaultDir() {
  std::string runtime = GetEnvironment("XDG_RUNTIME_DIR");
  // A relative value is passed over, since it would name a different directory for each working
  // directory.
  if (!runtime.empty() && runtime[0] == '/') return runtime + "/upleech";
  return "/tmp/upleech-" + std::to_string(geteuid());
}

// The reasons a directory is refused; empty when it is fine.
std::string CheckDirStat(const std::string& dir, const struct stat& info, bool any_owner) {
  if (!S_ISDIR(info.st_mode)) return dir + " is not a directory";
  if (!any_owner && info.st_uid != geteuid()) {
    return dir + " belongs to uid " + std::to_string(info.st_uid) + ", not to uid " +
           std::to_string(geteuid());
  }
  // Any group or other bit refuses the directory: 0750 & 077 leaves 050.
  if ((info.st_mode & 077) != 0) return dir + " can be reached by its group or others (mode not 0700)";
  return "";
}

// The limit of three digits keeps std::stoi in ListConsoleSockets from overflowing and throwing.
bool AllDigits(const std::string& text) {
  return !text.empty() && text.size() <= 3 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool NameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

bool ConsoleEnabled() { return strcasecmp(GetEnvironment("QV_CONSOLE").c_str(), "off") != 0; }

// Trailing slashes are cut because lstat on "x/" would follow a symbolic link x, and the directory
// check would then see its target. A lone "/" stays.
std::string ConsoleDirPath() {
  std::string dir = GetEnvironment("QV_CONSOLE_DIR");
  if (dir.empty()) dir = OwnDefaultDir();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string PrepareConsoleDir(const std::string& dir) {
  // EEXIST is no failure here, but what exists may be anything, so the check below still decides.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return "cannot create " + dir + ": " + std::strerror(errno);
  }
  struct stat info {};
  if (lstat(dir.c_str(), &info) != 0) return "cannot look at " + dir + ": " + std::strerror(errno);
  return CheckDirStat(dir, info, false);
}

std::string CheckConsoleDirForAttach(const std::string& dir, uid_t* owner) {
  struct stat info {};
  if (lstat(dir.c_str(), &info) != 0) return "no console directory " + dir + ": " + std::strerror(errno);
  std::string why = CheckDirStat(dir, info, geteuid() == 0);
  // *owner is written only on success; after a refusal it keeps the caller's value.
  if (why.empty() && owner != nullptr) *owner = info.st_uid;
  return why;
}

std::string ConsoleSocketPath(const std::string& dir, const std::string& program, int node) {
  std::string path = dir + "/" + program + "." + std::to_string(node);
  // The >= keeps one byte for the terminating null.
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) return "";
  return path;
}

std::string ConsoleProgramName(const std::string& argv0) {
  std::size_t slash = argv0.find_last_of('/');
  std::string base = slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
  std::string name;
  for (char c : base) {
    // Dots are dropped too, so the last dot in a socket name always precedes the node:
    // "/opt/qv.type" gives "qvtype".
    if (NameCharacter(c)) name += c;
  }
  return name.empty() ? "door" : name;
}

std::vector<ConsoleEntry> ListConsoleSockets(const std::string& dir) {
  std::vector<ConsoleEntry> entries;
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return entries;
  while (dirent* entry = readdir(listing)) {
    std::string name = entry->d_name;
    std::size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0 || !AllDigits(name.substr(dot + 1))) continue;
    int node = std::stoi(name.substr(dot + 1));
    std::string program = name.substr(0, dot);
    // "a.b.3" is skipped here: its program "a.b" would be cleaned to "ab".
    if (node < 1 || node > kMaxNode || ConsoleProgramName(program) != program) continue;
    std::string path = dir + "/" + name;
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    long long modified = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    entries.push_back({path, program, node, modified});
  }
  closedir(listing);
  std::sort(entries.begin(), entries.end(), [](const ConsoleEntry& a, const ConsoleEntry& b) {
    return a.node != b.node ? a.node < b.node : a.program < b.program;
  });
  return entries;
}

int ConnectConsoleSocket(const std::string& path, int wait_ms) {
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (wait_ms == 0 ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return -1;
  // A Unix socket's connect waits for room in the listener's queue as long
  // as its send time-out says; the time-out is put back to none after.
  timeval wait{wait_ms / 1000, (wait_ms % 1000) * 1000};
  if (wait_ms > 0) setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // The errno is saved because close may change it. ClearStaleSocket reads EAGAIN as a live
    // listener and unlinks the path on other errors.
    int saved = errno == EINPROGRESS ? EAGAIN : errno;
    close(fd);
    errno = saved;
    return -1;
  }
  timeval none{0, 0};
  if (wait_ms > 0) setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
  return fd;
}

}  // namespace upleech

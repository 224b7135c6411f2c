#include "door/drop_start.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "door/kit_state.h"
#include "door/text_helpers.h"
#include "hostfiles/drop_file.h"
#include "os/hints.h"
#include "os/paths.h"

namespace upleech {

namespace {

const char* const kDropFileOption = "--dropfile";
const char* const kTextDirOption = "--text-dir";
const char* const kFileNotFound = "\xFE File Not Found: ";
// Room left in a 255-character name for a display file's own name.
constexpr std::size_t kDropDirMaxChars = 200;

// A failed step: *error holds the message (with its "\xFE ").
bool Failed(std::string* error, const std::string& message) {
  *error = "\xFE " + message;
  return false;
}

// The drop file's bytes, at most one more than any drop file may hold (the
// parser then says it is too large). Only a regular file is read, so a FIFO
// or a device named there cannot hold the start-up.
bool ReadDropBytes(const std::string& path, std::string* bytes, std::string* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
    *error = kFileNotFound + path;
    return false;
  }
  if (fd < 0) return Failed(error, "Cannot read drop file " + path + ": " + std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return Failed(error, "Not a regular file: " + path);
  }
  bytes->assign(kDropFileMaxBytes + 1, '\0');
  std::size_t got = 0;
  while (got < bytes->size()) {
    ssize_t n = ::read(fd, bytes->data() + got, bytes->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes->resize(got);
  return true;
}

bool ChooseDir(const std::vector<std::string>& args, std::string* dir, std::string* error) {
  *dir = args.size() > 4 && args[3] == kTextDirOption ? args[4] : LinuxDirectoryPart(args[2]);
  while (dir->size() > 1 && dir->back() == '/') dir->pop_back();
  if (dir->empty()) return Failed(error, "The text directory is empty");
  if (dir->size() > kDropDirMaxChars) {
    return Failed(error, "The text directory is longer than " + std::to_string(kDropDirMaxChars) +
                             " characters");
  }
  return true;
}

// A handle the board passed must be open in this process.
bool RequireOpenHandle(const DropFile& drop, std::string* error) {
  if (::fcntl(drop.handle, F_GETFD) != -1) return true;
  return Failed(error, std::string(DropFormatName(drop.format)) + " line 2 (line handle): " +
                           std::to_string(drop.handle) + " is not an open descriptor of this door");
}

// The caller's line: QV_COMn wins (the handle is then not used); a
// DOOR32.SYS handle, open in this process, fills in QV_COM1 when it is
// unset; a COM port named by number needs its QV_COMn.
bool TakeCallerLine(const DropFile& drop, std::string* error) {
  if (drop.line == DropLine::kLocal) return true;
  const std::string variable = "QV_COM" + std::to_string(drop.com_port);
  const char* value = std::getenv(variable.c_str());
  if (value != nullptr && *value != '\0') return true;
  if (drop.line == DropLine::kComPort) {
    Kit.StartupHint =
        "set " + variable + " to the caller's line, for example " + variable + "=telnet-fd:3";
    return Failed(error, std::string(DropFormatName(drop.format)) + " names COM" +
                             std::to_string(drop.com_port) + ", and " + variable + " is not set");
  }
  if (!RequireOpenHandle(drop, error)) return false;
  const std::string kind = drop.line == DropLine::kTelnetHandle ? "telnet-fd:" : "fd:";
  ::setenv(variable.c_str(), (kind + std::to_string(drop.handle)).c_str(), 1);
  return true;
}

// "DOORNAME <node> <own args>" from "DOORNAME --dropfile PATH [...] <own args>".
void UseNodeForm(const std::vector<std::string>& args) {
  std::vector<std::string> node_form{args[0], std::string(Kit.NodeText)};
  for (std::size_t i = FirstDoorArgument(args); i < args.size(); ++i) node_form.push_back(args[i]);
  Kit.ProgramArgs = node_form;
}

bool ReadDrop(const std::vector<std::string>& args, DropFile* drop, std::string* dir,
              std::string* error) {
  if (args.size() < 3 || args[2].empty() || args.size() < FirstDoorArgument(args)) {
    *error = kDropUsageMessage;
    return false;
  }
  uint8_t node = 1;
  DropFormat format = DropFormatFromName(args[2], &node);
  if (format == DropFormat::kUnknown) {
    return Failed(error,
                  "Not a drop file's name: " + args[2] + " (DOOR32.SYS, DOOR.SYS or DORINFOn.DEF)");
  }
  std::string bytes;
  if (!ChooseDir(args, dir, error) || !ReadDropBytes(args[2], &bytes, error)) return false;
  std::string why;
  if (!ParseDropFile(format, bytes, node, drop, &why)) return Failed(error, why);
  return true;
}

}  // namespace

bool DropFileArguments(const std::vector<std::string>& args) {
  return args.size() > 1 && args[1] == kDropFileOption;
}

std::size_t FirstDoorArgument(const std::vector<std::string>& args) {
  if (!DropFileArguments(args)) return 2;
  return args.size() > 3 && args[3] == kTextDirOption ? 5 : 3;
}

bool TakeDropFile(std::string* error) {
  const std::vector<std::string> args = Kit.ProgramArgs;
  DropFile drop;
  std::string dir;
  if (!ReadDrop(args, &drop, &dir, error)) return false;
  Kit.NodeNumber = drop.node;
  Kit.NodeText = LongToText(drop.node);
  SetNodeArgumentForHints(Kit.NodeText, Kit.NodeText);
  Kit.FromDropFile = true;
  Kit.DropFileName = CutShort(LinuxLastPart(args[2]));
  Kit.DropDir = dir;
  FillDropRecords(drop, Kit.DropDir, &Kit.Config, &Kit.Door);
  if (!TakeCallerLine(drop, error)) return false;
  UseNodeForm(args);
  return true;
}

}  // namespace upleech

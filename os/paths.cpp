#include "os/paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "os/dos_codes.h"
#include "os/environment.h"

namespace upleech {

namespace {

bool IsSeparator(char ch) { return ch == '\\' || ch == '/'; }

bool HasDrive(const std::string& name) {
  return name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
}

// The components of a name, split at "\" and "/"; empty ones (doubled
// separators, a leading or trailing one) are dropped.
std::vector<std::string> SplitComponents(const std::string& text) {
  std::vector<std::string> parts;
  std::string part;
  for (char ch : text) {
    if (IsSeparator(ch)) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += ch;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

std::string CurrentDirectory() {
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return "/";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

// A Linux directory given as text (a drive mapping), made absolute and
// without a trailing slash ("/" stays "/").
std::string AbsoluteBase(std::string directory) {
  if (directory.empty() || directory[0] != '/') directory = CurrentDirectory() + "/" + directory;
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  return directory;
}

std::string Join(const std::string& directory, const std::string& component) {
  return directory == "/" ? "/" + component : directory + "/" + component;
}

std::string ParentOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

bool SameIgnoringCase(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size(); ++i) {
    if (b[i] == '\0') return false;
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return b[i] == '\0';
}

// The name of the entry of directory that matches component without regard
// to case; of several, the smallest by bytes, so the choice does not depend
// on the order the directory lists them. Empty when none matches.
std::string CaseBlindEntry(const std::string& directory, const std::string& component) {
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) return "";
  std::string found;
  while (const dirent* entry = readdir(listing)) {
    if (!SameIgnoringCase(component, entry->d_name)) continue;
    if (found.empty() || std::string(entry->d_name) < found) found = entry->d_name;
  }
  closedir(listing);
  return found;
}

// The Linux directory drive letter maps to; nullptr when it has none.
const char* DriveMapping(char letter) {
  std::string variable = "QV_DRIVE_";
  variable += static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  const char* mapped = std::getenv(variable.c_str());
  return mapped == nullptr || *mapped == '\0' ? nullptr : mapped;
}

// A directory's own name with symbolic links resolved, to compare with
// getcwd's answer; the name as given when it cannot be resolved.
std::string Canonical(const std::string& directory) {
  char* real = realpath(directory.c_str(), nullptr);
  if (real == nullptr) return directory;
  std::string resolved = real;
  std::free(real);
  return resolved;
}

bool Within(const std::string& path, const std::string& directory) {
  if (directory == "/") return true;
  return path.compare(0, directory.size(), directory) == 0 &&
         (path.size() == directory.size() || path[directory.size()] == '/');
}

// The root of the mapped drive that holds linux_path (of several, the
// deepest mapping); empty when no drive holds it.
std::string DriveRootHolding(const std::string& linux_path) {
  std::string best_root;
  std::size_t best_depth = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const char* mapped = DriveMapping(letter);
    if (mapped == nullptr) continue;
    std::string root = AbsoluteBase(mapped);
    std::string canonical = Canonical(root);
    if (!Within(linux_path, canonical) || (!best_root.empty() && canonical.size() <= best_depth)) {
      continue;
    }
    best_root = root;
    best_depth = canonical.size();
  }
  return best_root;
}

// Where "\NAME" (rooted, no drive) starts: the root of the current drive,
// which is the mapped drive holding the current directory, or else the
// drive SYSTEM names (by its letter, or by lying on a mapped drive). With
// neither, the Linux root, where a POSIX path written with "\" belongs.
std::string CurrentDriveRoot() {
  std::string root = DriveRootHolding(CurrentDirectory());
  if (!root.empty()) return root;
  std::string system = GetEnvironment("SYSTEM");
  if (HasDrive(system)) {
    const char* mapped = DriveMapping(system[0]);
    return mapped == nullptr ? "/" : AbsoluteBase(mapped);
  }
  if (!system.empty() && system[0] == '/') root = DriveRootHolding(Canonical(AbsoluteBase(system)));
  return root.empty() ? "/" : root;
}

// The current directory of the drive whose root is drive_root: the
// process's current directory when it lies on that drive, else the root
// (the door keeps one current directory, on the drive that holds it).
std::string DriveCurrentDirectory(const std::string& drive_root) {
  std::string here = CurrentDirectory();
  return DriveRootHolding(here) == drive_root ? here : drive_root;
}

// Where the walk starts, and the root ".." never climbs above: the mapped
// drive ("C:\NAME" at its root, "C:NAME" and "C:" at its current
// directory), the current drive's root, the Linux root or the current
// directory. Returns 0 or 15.
int StartDirectory(const std::string& name, std::string* base, std::string* root,
                   std::string* rest) {
  if (HasDrive(name)) {
    const char* mapped = DriveMapping(name[0]);
    if (mapped == nullptr) return kDosInvalidDrive;
    *rest = name.substr(2);
    const std::string drive_root = AbsoluteBase(mapped);
    bool rooted = !rest->empty() && IsSeparator((*rest)[0]);
    *base = rooted ? drive_root : DriveCurrentDirectory(drive_root);
    // The current directory is getcwd's answer, links resolved: so is the
    // root it is compared with.
    *root = *base == drive_root ? drive_root : Canonical(drive_root);
    return kDosOk;
  }
  *rest = name;
  if (name[0] == '/') {
    *base = '/';  // a POSIX path (a character: GCC 12 misreports the literal, -Wrestrict)
  } else if (name[0] == '\\') {
    *base = CurrentDriveRoot();
  } else {
    *base = CurrentDirectory();
  }
  *root = *base;
  return kDosOk;
}

}  // namespace

int ResolvePath(const std::string& name, std::string* linux_path) {
  if (name.empty()) return kDosFileNotFound;
  std::string path, root, rest;
  int code = StartDirectory(name, &path, &root, &rest);
  if (code != kDosOk) return code;
  bool walking = true;  // false once a component does not exist
  for (const std::string& component : SplitComponents(rest)) {
    if (component == ".") continue;
    if (component == "..") {
      // Never above the root of the drive (or of the file system).
      if (path != root) path = ParentOf(path);
      walking = Exists(path);
      continue;
    }
    std::string next = Join(path, component);
    if (walking && !Exists(next)) {
      std::string entry = CaseBlindEntry(path, component);
      if (entry.empty()) {
        walking = false;
      } else {
        next = Join(path, entry);
      }
    }
    path = next;
  }
  *linux_path = path;
  return kDosOk;
}

std::string LinuxDirectoryPart(const std::string& linux_path) {
  std::size_t slash = linux_path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : linux_path.substr(0, slash);
}

std::string LinuxLastPart(const std::string& linux_path) {
  std::size_t slash = linux_path.find_last_of('/');
  return slash == std::string::npos ? linux_path : linux_path.substr(slash + 1);
}

}  // namespace upleech

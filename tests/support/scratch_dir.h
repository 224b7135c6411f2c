#pragma once
// A fresh directory on disk for one test, removed with everything in it at
// the end of the test; and small whole-file helpers.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// A short place for trees whose paths go into record fields and lists of
// fixed width: /tmp when it can be written, as TMPDIR may be long.
inline std::filesystem::path ShortTempRoot() {
  return access("/tmp", W_OK | X_OK) == 0 ? std::filesystem::path("/tmp")
                                           : std::filesystem::temp_directory_path();
}

// Whether every directory from / down to directory lets other users through.
inline bool OthersCanPass(std::filesystem::path directory) {
  std::error_code error;
  directory = std::filesystem::canonical(directory, error);
  if (error) return false;
  for (;; directory = directory.parent_path()) {
    auto perms = std::filesystem::status(directory, error).permissions();
    if (error || (perms & std::filesystem::perms::others_exec) == std::filesystem::perms::none) {
      return false;
    }
    if (directory == directory.root_path()) return true;
  }
}

// A place for trees another user must reach (a test acting as that user):
// TMPDIR when others can pass through it, else /tmp.
inline std::filesystem::path ReachableTempRoot() {
  std::filesystem::path temp = std::filesystem::temp_directory_path();
  return OthersCanPass(temp) ? temp : std::filesystem::path("/tmp");
}

struct ScratchDir {
  struct AtShortPath {};
  struct AtReachablePath {};
  std::string path;

  ScratchDir() : ScratchDir(std::filesystem::temp_directory_path(), "upleech-test-") {}
  explicit ScratchDir(AtShortPath) : ScratchDir(ShortTempRoot(), "ul-") {}
  explicit ScratchDir(AtReachablePath) : ScratchDir(ReachableTempRoot(), "upleech-test-") {}
  ScratchDir(const std::filesystem::path& root, const std::string& prefix) {
    std::string pattern = (root / (prefix + "XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    path = mkdtemp(name.data()) ? name.data() : "";
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  WriteWholeFile(path, std::string(bytes.begin(), bytes.end()));
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// How many entries a directory holds (a file left behind shows as one more).
inline int EntriesIn(const std::string& directory) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    (void)entry;
    ++count;
  }
  return count;
}

// Changes the current directory for the life of the value.
struct InDirectory {
  std::string saved;
  explicit InDirectory(const std::string& directory) : saved(std::filesystem::current_path()) {
    std::filesystem::current_path(directory);
  }
  ~InDirectory() { std::filesystem::current_path(saved); }
};

// Sets an environment variable (or unsets it, for nullptr) for the life of
// the value, and puts the old value back.
struct EnvironmentSetting {
  std::string name;
  bool had = false;
  std::string old;
  EnvironmentSetting(const std::string& variable, const char* value) : name(variable) {
    if (const char* current = std::getenv(name.c_str())) {
      had = true;
      old = current;
    }
    if (value) setenv(name.c_str(), value, 1);
    else unsetenv(name.c_str());
  }
  ~EnvironmentSetting() {
    if (had) setenv(name.c_str(), old.c_str(), 1);
    else unsetenv(name.c_str());
  }
};

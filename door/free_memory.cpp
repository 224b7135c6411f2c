#include "door/free_memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace upleech {

namespace {

constexpr uint64_t kBytesPerKib = 1024;
constexpr uint64_t kBytesPerUnit = 1000;
constexpr uint64_t kLargestShownCount = 999;  // three digits and two unit letters fill 5 columns

// The "<field>:   <n> kB" line of a /proc file, in bytes; false when absent.
bool ReadProcKibField(const char* path, const std::string& field, uint64_t* bytes) {
  std::ifstream file(path);
  std::string line;
  const std::string prefix = field + ":";
  while (std::getline(file, line)) {
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    std::istringstream numbers(line.substr(prefix.size()));
    uint64_t kib = 0;
    if (!(numbers >> kib)) return false;
    *bytes = kib * kBytesPerKib;
    return true;
  }
  return false;
}

uint64_t SystemAvailableBytes() {
  uint64_t bytes = 0;
  if (ReadProcKibField("/proc/meminfo", "MemAvailable", &bytes)) return bytes;
  // Without /proc: the free physical pages, which understates but never overstates.
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  const long page_bytes = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_bytes <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_bytes);
}

// What is left under a resource limit, given the status field that counts
// against it; no limit (or no reading) leaves the amount as it was.
uint64_t CapByLimit(uint64_t available, int resource, const std::string& used_field) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return available;
  uint64_t used = 0;
  if (!ReadProcKibField("/proc/self/status", used_field, &used)) return available;
  const uint64_t cap = limit.rlim_cur > used ? limit.rlim_cur - used : 0;
  return std::min(available, cap);
}

}  // namespace

uint64_t FreeMemoryBytes() {
  uint64_t bytes = SystemAvailableBytes();
  bytes = CapByLimit(bytes, RLIMIT_AS, "VmSize");
  bytes = CapByLimit(bytes, RLIMIT_DATA, "VmData");
  return bytes;
}

ShortString FreeMemoryText(uint64_t bytes) {
  static const char* const kUnits[] = {"kb", "mb", "gb", "tb", "pb", "eb"};
  uint64_t count = bytes / kBytesPerUnit;
  std::size_t unit = 0;
  while (count > kLargestShownCount && unit + 1 < std::size(kUnits)) {
    count /= kBytesPerUnit;
    ++unit;
  }
  return std::to_string(count) + kUnits[unit];
}

}  // namespace upleech

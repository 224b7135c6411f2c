#include "os/mapped_file.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

namespace upleech {

namespace {

// The one guarded scan under way: where its mapping lies, where to resume
// when it faults, and the SIGBUS action to give back afterwards. Only the
// scan's own duration uses it, so there is nothing to reset between runs.
struct ScanGuard {
  sigjmp_buf resume;
  uintptr_t begin = 0;
  uintptr_t end = 0;
  volatile sig_atomic_t armed = 0;
  struct sigaction previous {};
};

ScanGuard Guard;

void OnBusError(int, siginfo_t* info, void*) {
  auto at = reinterpret_cast<uintptr_t>(info->si_addr);
  if (Guard.armed && at >= Guard.begin && at < Guard.end) {
    Guard.armed = 0;
    siglongjmp(Guard.resume, 1);
  }
  // Not the mapping's fault: the access runs again on return and meets the
  // action there was before (by default, the end with a core).
  sigaction(SIGBUS, &Guard.previous, nullptr);
}

}  // namespace

int MapWholeFile(const DosFile& file, MappedFile* map) {
  struct stat info;
  if (fstat(file.fd, &info) != 0) {
    UnmapFile(map);
    return errno;
  }
  auto device = static_cast<uint64_t>(info.st_dev);
  auto inode = static_cast<uint64_t>(info.st_ino);
  bool same_file = map->data != nullptr && map->device == device && map->inode == inode &&
                   static_cast<int64_t>(map->size_bytes) == static_cast<int64_t>(info.st_size);
  if (same_file) return 0;
  UnmapFile(map);
  if (info.st_size == 0) return 0;
  if (static_cast<uint64_t>(info.st_size) > SIZE_MAX) return EFBIG;
  auto size = static_cast<std::size_t>(info.st_size);
  void* at = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd, 0);
  if (at == MAP_FAILED) return errno;
  madvise(at, size, MADV_SEQUENTIAL);  // advice only: a refusal changes nothing read
  *map = MappedFile{static_cast<const uint8_t*>(at), size, device, inode};
  return 0;
}

void UnmapFile(MappedFile* map) {
  if (map->data != nullptr) munmap(const_cast<uint8_t*>(map->data), map->size_bytes);
  *map = MappedFile{};
}

int64_t CurrentFileSize(const DosFile& file) {
  struct stat info;
  if (fstat(file.fd, &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

bool RunGuardedScan(const MappedFile& map, void (*scan)(void* context), void* context) {
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &Guard.previous);  // valid arguments: it cannot fail
  Guard.begin = reinterpret_cast<uintptr_t>(map.data);
  Guard.end = Guard.begin + map.size_bytes;
  // The signal mask is saved with the place, so the SIGBUS blocked while
  // its handler runs is unblocked again when the handler resumes here.
  if (sigsetjmp(Guard.resume, 1) != 0) {
    sigaction(SIGBUS, &Guard.previous, nullptr);
    return false;
  }
  Guard.armed = 1;
  scan(context);
  Guard.armed = 0;
  sigaction(SIGBUS, &Guard.previous, nullptr);
  return true;
}

}  // namespace upleech

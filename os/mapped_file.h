#pragma once
// A regular file's bytes mapped read-only, for a scan that looks at a few
// bytes of each record and would otherwise have the kernel copy all of
// them; and the guard that turns a fault on the mapping (the file cut
// under it by another program) into an error the scan can report.
#include <cstddef>
#include <cstdint>

#include "os/files.h"

namespace upleech {

struct MappedFile {
  const uint8_t* data = nullptr;
  std::size_t size_bytes = 0;
  uint64_t device = 0;  // which file it is: a rename over it gives another
  uint64_t inode = 0;
};

// Maps the open file's whole length as fstat() tells it now, read-only and
// private, and tells the kernel it is read front to back. Returns 0, or the
// errno of the call that refused (the caller then reads the file instead).
// An empty file maps to {nullptr, 0} without a mapping.
//
// A map that still holds a mapping of this same file (same device and
// inode) at its present length is kept as it is: a private mapping that was
// never written shows the file's present bytes, as a new one would, and
// its pages need not be set up again. Any other mapping it holds is
// unmapped first.
int MapWholeFile(const DosFile& file, MappedFile* map);
void UnmapFile(MappedFile* map);

// The file's length now, or -1.
int64_t CurrentFileSize(const DosFile& file);

// Runs scan(context), which reads map's bytes. A fault on the mapping
// while it runs (SIGBUS: the pages are past the file's end now, as after a
// truncation) stops the scan where it was and gives false; a fault
// anywhere else goes to whatever handled SIGBUS before. The scan is left
// at the faulting access without unwinding: between its first access to
// the mapping and its end it must hold nothing that needs destroying or
// freeing (plain values and copies into space it owned before), and only
// what it finished before the fault may be trusted. One guarded scan at a
// time (the program is single-threaded).
bool RunGuardedScan(const MappedFile& map, void (*scan)(void* context), void* context);

}  // namespace upleech

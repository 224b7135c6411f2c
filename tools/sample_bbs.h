#pragma once
// A complete sample BBS for one node, as the host would leave it before it
// starts the door: the node configuration, the door exchange record, the
// conference list, a users.cnf per conference, display-file, door, and
// capture directories.
#include <cstdint>
#include <string>

namespace upleech {

struct SampleBbsOptions {
  std::string directory;     // where the BBS goes (created if missing)
  int node = 1;              // 1 to 255
  uint32_t users = 60;       // users in each conference's users.cnf, the sysop not counted
  uint64_t seed = 1;
  bool remote = false;       // a caller on a serial port instead of local mode
  bool posix = false;        // POSIX paths in the records instead of drive C:
};

// The sysop of every sample BBS (and of a record in each users.cnf).
inline constexpr const char* kSampleSysopName = "Dana Ridley";

// Writes the BBS. On success *shell_lines holds the environment the door
// needs, as shell lines (export QV_DRIVE_C=..., export SYSTEM=...), and
// *notes what a sysop may want to know; on failure *error says why.
bool MakeSampleBbs(const SampleBbsOptions& options, std::string* shell_lines, std::string* notes,
                   std::string* error);

// Text in single quotes for a POSIX shell.
std::string ShellQuote(const std::string& text);

}  // namespace upleech

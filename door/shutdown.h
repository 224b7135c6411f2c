#pragma once

namespace upleech {
// The orderly end of a door run.

// The orderly end of a door run (capture closed, TimeLeft stored, QVDOOR
// written back, output drained, port closed). Runs at most once, and only
// after the start-up has read both host records: before that there is
// nothing to write back. Every forced end runs it; the report's normal end
// runs it too, so the sysop's changes and the time left reach the host.
void DoorShutdown();

// DoorShutdown, then the program ends with exit code 0.
[[noreturn]] void ForcedEnd();

}  // namespace upleech

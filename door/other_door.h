#pragma once
// The kit's copy of the door record after another door program has run for
// the caller (a display's "@DOOR:"): what that program changed in the
// record is kept, so the kit's write-back at its end does not undo it.
#include <cstdint>

#include "hostfiles/records.h"

namespace upleech {

// before and after: the door record file as it was before the other program
// ran and as it is now; run_ticks: the BIOS ticks the run took.
//
// Fields the kit does not write take after's values (bytes and fields), but
// for the line this door opened (LocalMode, ConnectBaud) and its own capture
// file and status bar (CaptureOn, StatusBarOn), which stay the kit's. A
// door-written flag the other program changed takes its value; one it left
// alone keeps the kit's (a sysop's toggle before the run stays).
//
// TimeLeft: the other program's change (after less before) is added to the
// kit's figure, and when it made one the run's whole seconds are added
// back: the other program counted its own run against the time it was
// given, and the kit's clock, which ran on meanwhile, counts it as well, so
// the caller's time is counted once. The inactivity count starts again:
// the caller was using the other program.
//
// Nothing happens before the kit has read its records.
void KeepOtherDoorsChanges(const DoorRecord& before, const DoorRecord& after, uint32_t run_ticks);

// The other program may have written QVDOOR.<node> anew (a new file put in
// its place, as a replace by rename does): the file the kit writes back to
// at its end becomes the one there now, noted as the start-up notes it
// (whether its name is a link, which file it is). A file that cannot be
// read ends the program with the run-time I/O error, as at the start.
// Nothing happens before the kit has read its records, or after a drop
// file's start.
void NoteDoorFileAfterOtherDoor();

}  // namespace upleech

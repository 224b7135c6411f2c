/*
 * Ends a door run by saving its state to the host first, then letting go of the caller's line.
 */
#include "door/shutdown.h"

#include "door/capture.h"
#include "door/kit_state.h"
#include "door/time_left.h"
#include "hostfiles/records.h"
#include "os/program_end.h"
#include "serial/convenience.h"
#include "serial/port_layer.h"

namespace upleech {

namespace {

constexpr uint16_t kShutdownDrainTicks = 100;  // about 5.5 s

// Node 3 with directory C:\BBS gives C:\BBS\QVDOOR.3, the name ReadDoorRecord builds.
ShortString DoorRecordName() { return CutShort(Kit.Config.DoorFileDir + "\\QVDOOR." + Kit.NodeText); }

}  // namespace

void DoorShutdown() {
  if (Kit.ShutdownDone || !Kit.RecordsLoaded) return;
  // Set before the work, so a nested call returns at once.
  Kit.ShutdownDone = true;
  if (Kit.Door.CaptureOn) CloseCaptureFile();
  Kit.Door.TimeLeft = SecondsLeft();
  // A board that wrote a drop file reads nothing back.
  if (!Kit.FromDropFile) WriteDoorRecordFile(DoorRecordName(), Kit.Door, &Kit.DoorFileRead);
  // The start-up sets RecordsLoaded before it opens the port, so CallerPort can still be null.
  if (!Kit.Door.LocalMode && Kit.CallerPort != nullptr) {
    DrainOutput(Kit.CallerPort, kShutdownDrainTicks);
    PortOps.ClosePort(Kit.CallerPort);
  }
}

void ForcedEnd() {
  DoorShutdown();
  EndProgram(0);
}

}  // namespace upleech

/*
 * Merges what another program changed in the door record into the kit's live copy, and takes the
 * QVDOOR file it left as the one to write back. Neither step acts before the records are loaded or
 * after shut-down.
 */
#include "door/other_door.h"

#include <array>

#include "door/kit_state.h"
#include "os/files.h"
#include "door/time_left.h"
#include "pc/tick_clock.h"

namespace upleech {

namespace {

// The door-written flag field, in the kit's copy, kept unless the other
// program changed it.
void KeepChangedFlag(bool DoorRecord::*field, const DoorRecord& before, const DoorRecord& after,
                     const DoorRecord& kit, DoorRecord* merged) {
  merged->*field = after.*field != before.*field ? after.*field : kit.*field;
}

}  // namespace

void KeepOtherDoorsChanges(const DoorRecord& before, const DoorRecord& after, uint32_t run_ticks) {
  if (!Kit.RecordsLoaded || Kit.ShutdownDone) return;
  const DoorRecord& kit = Kit.Door;
  DoorRecord merged = after;
  merged.LocalMode = kit.LocalMode;
  merged.ConnectBaud = kit.ConnectBaud;
  merged.CaptureOn = kit.CaptureOn;
  merged.StatusBarOn = kit.StatusBarOn;
  for (bool DoorRecord::*flag : {&DoorRecord::ChatHeld, &DoorRecord::CarrierLost, &DoorRecord::FlagS,
                                 &DoorRecord::FlagC, &DoorRecord::FlagF, &DoorRecord::ChatRequested}) {
    KeepChangedFlag(flag, before, after, kit, &merged);
  }
  int64_t change = int64_t{after.TimeLeft} - before.TimeLeft;
  // The run's seconds are added back, so a program that only deducted its running time nets to
  // zero: 1000 to 900 over 60 seconds gives -100 + 60 = -40. An untouched value must stay 0, not
  // gain 60.
  if (change != 0) change += WholeSecondsOf(run_ticks);
  merged.TimeLeft = SaturatedLongint(int64_t{kit.TimeLeft} + change);
  Kit.Door = merged;
  // Restarts the key timer, as a key does in GetKey.
  Kit.LastKeyTick = BiosTicks();
}

void NoteDoorFileAfterOtherDoor() {
  if (!Kit.RecordsLoaded || Kit.ShutdownDone || Kit.FromDropFile) return;
  std::array<uint8_t, kDoorRecordSize> bytes{};
  Kit.DoorFileRead = FileIdentity{};
  // The bytes are dropped; the read is for the identity in DoorFileRead.
  ReadRecordOrDie(CutShort(Kit.Config.DoorFileDir + "\\QVDOOR." + Kit.NodeText), kOpenReadWrite, bytes.data(),
                  bytes.size(), &Kit.DoorFileRead);
}

}  // namespace upleech

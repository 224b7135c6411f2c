#pragma once
// The kit's fixed texts and limits a door may set: the program's name in
// the usage line, the two-minute warning and the inactivity limit. Each
// stays as the kit has it until the door sets it; a door sets them in its
// main before RunDoorProgram (macro/door_program.h), since the usage line is
// shown by the start-up. Setting one returns nothing and ends nothing.
#include <cstdint>

#include "common/short_string.h"

namespace upleech {

// The name the usage line shows, "Usage  : DOORNAME <Node Number>" with
// DOORNAME replaced: the banner when the door is started without a node
// number. An empty name puts DOORNAME back.
void SetUsageProgramName(const ShortString& name);

// The text GetKey shows (through Display, so "@X" codes work) when the
// caller's time falls to 120 seconds. The kit's own is CR LF "Warning only 2
// minutes left!!!" CR LF LF; an empty text shows nothing (the warning is
// still counted as shown).
void SetTimeWarningText(const ShortString& text);

// Seconds without a key after which GetKey ends the door (DoorShutdown,
// exit code 0, end=inactivity in the run log). The kit's own is 300; a
// value below 1 puts 300 back.
void SetInactivityLimit(int32_t seconds);

// What the kit uses now (the kit's own texts while the door set none).
ShortString UsageMessage();
ShortString TimeWarningText();
int32_t InactivityLimitSeconds();

// The kit's own texts and limit, as a fresh program has them.
inline constexpr const char* kDefaultUsageProgramName = "DOORNAME";
inline constexpr const char* kDefaultTimeWarning = "\r\nWarning only 2 minutes left!!!\r\n\n";
inline constexpr int32_t kDefaultInactivitySeconds = 300;

// Back to the kit's own texts and limit (registered as a module reset).
void ResetKitSettings();

}  // namespace upleech

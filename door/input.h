#pragma once
// Key input and the call monitor.
#include <cstdint>

namespace upleech {

// The key of this call, or 0 (no key, or a key used up as a sysop command).
// The call monitor runs inside: carrier, the caller's keys (ESC [A and the
// other cursor pairs set the cursor-key flags, door/door_calls.h
// LastCursorKey), the sysop's keys and commands (chat, time, flags,
// capture, status bar), the time warning, and the status bar's refresh.
// Sets the cursor-key flags, the interruption (WaitInterrupted) and whose
// key it was (KeyWasLocal).
//
// Ends the door (DoorShutdown, then exit code 0) when the carrier is gone,
// when the caller's time is used up, after the inactivity limit without a
// key (door/kit_settings.h), and on the sysop's Alt-H or Alt-X.
//
// A call that reads no key sleeps until input arrives or the next clock
// tick before it returns 0, so loops on it never spin; GetKeyWithin
// (door/door_calls.h) waits for a key a number of seconds.
char GetKey();

}  // namespace upleech

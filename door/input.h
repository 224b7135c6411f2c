#pragma once
// Key input and the call monitor.
#include <cstdint>

namespace upleech {

// The key read in this call, or 0, at once: it does not wait for a key
// (no key, or a key used up as a sysop command). A door that polls it while
// it works (an animation, a countdown) is never held up; one that has
// nothing to do meanwhile sleeps in WaitForKey between calls, or waits for
// a key a number of seconds with GetKeyWithin (door/door_calls.h).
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
char GetKey();

// Sleeps until a key of the sysop or a byte of the caller waits, or max_ms
// have passed (a negative max_ms: no limit), and says whether one waits; at
// once when one already does. The call monitor keeps its second meanwhile
// (carrier, time left and its warning, inactivity, the status bar's time),
// so a forced end comes on time, and the door wakes about once a second
// while nothing happens. The key is read by the next GetKey. Under the
// test clock a timed wait moves the clock by its time, as Delay does.
bool WaitForKey(int max_ms);

// GetKey for the kit's waiting loops (the pause and More prompts, ReadLine,
// chat): a call that read nothing then sleeps until a key or a byte waits or
// the call monitor's next second is due, so such a loop never spins.
char GetKeyOrRest();

}  // namespace upleech

#pragma once
// The plain calls a door is written with, on top of the kit's own routines
// (which keep their behaviour): a key with a time-out in seconds that tells
// a time-out from the sysop's interruption, paged output with the More
// prompt, the door's own run-log line, the seconds used, the caller's line
// and the kit's state a door reads. None of them keeps state of its own.
//
// What ends the door: every call that waits (GetKeyWithin, and PagedLine
// and CountPagedLine at a full page) runs GetKey, the call monitor, which
// ends the door (DoorShutdown, exit code 0) on a lost carrier, the caller's
// time used up, the inactivity limit (door/kit_settings.h) or the sysop's
// Alt-H or Alt-X. Nothing else here ends it.
#include <cstdint>

#include "common/short_string.h"
#include "hostfiles/records.h"

namespace upleech {

// ---- keys ----

// How a wait for a key ended.
enum class KeyWaitEnd : uint8_t {
  kKey,      // a key came (key holds it; 0 for a cursor key of the sysop's keyboard)
  kTimeOut,  // the seconds went by without a key
  kSysop,    // the sysop interrupted the wait: a chat or a sysop macro put text on
             // the screen (redraw what the caller was looking at, then wait again)
};

struct TimedKey {
  char key;        // the key, or 0
  KeyWaitEnd end;  // why the wait ended
};

// Waits up to seconds (whole seconds of the kit's clock, 18.2 ticks each)
// for a key, looping on GetKey, sleeping in between until input comes. A
// key of the sysop's commands (Alt-A, PgUp, ...) does not end the wait; a
// cursor key ends it (LastCursorKey says which). seconds below 1 looks
// once. Returns the key and why the wait ended; sets what GetKey sets.
TimedKey GetKeyWithin(int32_t seconds);

enum class CursorKey : uint8_t { kNone, kUp, kDown, kLeft, kRight, kHome, kEnd };

// The cursor key of the latest GetKey call, from the caller (ESC [A ...) or
// the sysop's keyboard; kNone when it saw none.
CursorKey LastCursorKey();

// True when the latest GetKey call ran a sysop action that put text on the
// screen (chat, a sysop macro): the kit's prompts end their wait then.
bool WaitInterrupted();

// True when the latest key came from the sysop's keyboard, false when it
// came from the caller.
bool KeyWasLocal();

// ---- paged output ----

// The caller's answer at a full page.
enum class PageAnswer : uint8_t {
  kGoOn,     // Y, Enter, any other answer, or no prompt was due
  kNonStop,  // NS: no more prompts until StartPage
  kStop,     // N: the door should stop the list
};

// Starts a page: the line count at 0, the More answer of the last list forgotten.
void StartPage();

// DisplayLn of text, then CountPagedLine. Returns its answer. After an N
// it shows nothing more and returns kStop until StartPage.
PageAnswer PagedLine(const ShortString& text);

// Counts one line the door has written (with WriteCodedLine, say). When
// the count reaches the caller's page length (DoorRecord.PageLength; 0
// never pages) the More prompt asks, "(Pause)...More(Y/n/ns)? ", and the
// count starts again. Returns the answer, kNonStop for every line after an
// NS until StartPage, kGoOn while no prompt is due.
PageAnswer CountPagedLine();

// Lines shown since the last clear screen or prompt.
uint8_t LinesShown();

// ---- time ----

// Seconds the caller has spent in the door (from the call's start; the
// time a line waited for its caller is not counted). SecondsLeft and
// IdleSecondsLeft are in door/time_left.h.
int32_t SecondsUsed();

// ---- the run log ----

// The door's own line in the run log, where QV_LOG says (nowhere when it is
// off): upleech: node=1 note="text", the text quoted as the caller's name is.
void WriteDoorLog(const ShortString& text);

// ---- the caller and the line ----

// The kit's copy of the door exchange record QVDOOR.<node> (the one
// DoorShutdown writes back) and of the node's CONFIG.<node>.
const DoorRecord& CallerRecord();
const NodeConfig& NodeRecord();

// The node number (argument 1); 0 before the start-up.
uint8_t NodeNumber();

// True when the caller sees ANSI colours ("@X" codes become sequences);
// the sysop's Alt-A changes it.
bool CallerHasAnsi();

// True in local mode: no port is open, the sysop is the caller.
bool LocalCall();

// True while the caller's carrier is there (always in local mode).
bool CallerOnLine();

// Bytes free in the caller's output ring (0 in local mode).
int32_t CallerOutputRoomBytes();

// Waits up to seconds for the caller's output ring to empty, so the caller
// has seen the text; returns at once in local mode.
void WaitForCallerOutput(int32_t seconds);

}  // namespace upleech

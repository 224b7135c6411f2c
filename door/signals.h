#pragma once

namespace upleech {
// The host's signals to the door: SIGHUP is the line dropping (as on loss
// of carrier), SIGTERM is the host ending the door (as on the sysop's end
// key). Every other signal whose default action would end the program
// (SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF,
// SIGIO, SIGPWR, SIGSTKFLT, the real-time signals) ends it as SIGTERM does;
// SIGPIPE is ignored (the write that meets a closed pipe fails with EPIPE). The handler only notes the signal and wakes the idle wait; the door
// acts on it where it is safe to end: first thing in every GetKey, inside
// GetKey's wait for the rest of a cursor key, at the start of every
// SendRemote and before each of its waits for room in the caller's output
// buffer (so a stalled line delays the end by one such wait at most).
//
// A second end signal that arrives while the first is still waiting to be
// acted on (the door is stuck somewhere that never looks) ends the program
// at once with the signal's default action.

// Installs the handlers for the end signals, catches SIGXFSZ so that a
// write past the file-size limit fails as on a full disk (101), and
// ignores SIGPIPE.
void InstallSignalHandlers();

// Puts the end signals, SIGXFSZ and SIGPIPE back to their default actions.
void RemoveSignalHandlers();

// True while an end signal waits to be acted on.
bool EndSignalPending();

// The number of the end signal that waits, or 0.
int PendingEndSignal();

// Acts on a waiting end signal: SIGHUP sets DoorRecord.CarrierLost, then
// either way ForcedEnd. Before the host records are read there is nothing
// to write back, and the program just ends with exit code 0. Returns when
// no signal waits.
void ActOnEndSignal();

// Forgets a waiting signal (test start).
void ResetSignals();

// As the handler does for the signal (tests, and a signal seen elsewhere).
void NoteEndSignal(int signal_number);

}  // namespace upleech

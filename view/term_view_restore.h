#pragma once
// Giving the terminal back, whatever way the program ends.
//
// While the terminal view runs, this keeps, as plain data that a signal
// handler may use, what the terminal was like before: its termios settings
// and the bytes that take it out of the view (leave the alternate screen,
// show the cursor, plain attributes). A fatal signal (each signal whose
// default action ends the program, SIGPIPE and SIGXFSZ aside, while nobody
// else handles it) restores the terminal with async-signal-safe calls
// only, on a stack of its own, then dies of the signal as it would have.
//
// Standard error, when it is the same terminal, is held in a memory file
// while the view runs, so that a message written meanwhile (a run-time
// error, a sanitizer's report) is not lost on the view's screen: it is
// written to the terminal once the terminal has been given back.
#include <string>

struct termios;  // the C library's

namespace upleech {


// Records the terminal on output_fd as it was found; installs the fatal
// signal handlers where a signal has its default action. Called before the
// view takes the terminal, so that the handlers stand first.
void ArmTerminalRestore(int output_fd, const termios& original);

// The bytes that take the terminal out of the view, once they are known.
void SetLeaveViewText(const std::string& leave_view);

// Has every sanitizer runtime in the program call RestoreTerminalNow when
// it ends the program after its report (which it does without exit
// routines or signals). Nothing in a build without sanitizers.
void RestoreTerminalAtSanitizerDeath();

// Sanitizer builds only, for their end-to-end tests: when
// UPLEECH_TEST_SANITIZER_FAULT is "address" or "undefined", makes a fault of
// that kind here, which the sanitizer reports and ends the program on; with
// "leak", loses a block of memory, which the leak checker reports when the
// program ends. Nothing in any other build.
void ProvokeSanitizerFaultWhenAsked();

// Gives the terminal back (signal-safe): the leaving bytes, the termios
// settings, then what standard error held. Does nothing when not armed.
void RestoreTerminalNow();

// The view has given the terminal back itself: forgets the record and puts
// back the signal dispositions it changed.
void DisarmTerminalRestore();

// Standard error into the memory file while it is the view's terminal, and
// back (writing out what it held). Both are safe to call twice.
void HoldStandardError(int terminal_fd);
void ReleaseStandardError();

}  // namespace upleech

#pragma once
// The run log: one line for each run of a door program, saying which node
// it ran on, whose call it was, how the run ended and how many seconds the
// caller had left, for the sysop who wants a record of the door's runs.
//
// The variable QV_LOG (name and value matched without regard to case)
// chooses where the line goes:
//
//   QV_LOG=stderr   the door's standard error, after the local screen has
//                   been given back
//   QV_LOG=syslog   the system log (facility user; the program's name as
//                   its tag, with the process id)
//   QV_LOG=off      nowhere; also when QV_LOG is unset or empty
//
// Any other value is told once on standard error and the log stays off.
//
// Besides that line, the sysop console's attach and detach are written as
// lines of their own (WriteRunLogEvent), told from the run's line by having
// no end=.
//
// The line, on standard error (the system log carries it without the
// leading program name, which is its tag there):
//
//   upleech: node=1 user="Alice Archer" end=normal seconds_left=3542
//   upleech: node=2 user="-" end=start-up-error message="Failed to open port: 8906" seconds_left=-
//   upleech: node=1 user="Bob Barker" end=io-error error=5 seconds_left=3390
//   upleech: node=1 user="Bob Barker" end=signal signal=SIGHUP seconds_left=3001
//
// end= is one of normal, carrier-lost, time-used-up, inactivity,
// sysop-end, signal, start-up-error and io-error. user= is the caller's
// name from the door exchange record, "-" before that record is read;
// seconds_left= is "-" while it is not known. Texts are UTF-8 with
// quotes, backslashes and control characters escaped, so one run is always
// exactly one line. The log holds nothing the caller typed.
#include <cstdint>
#include <string>

#include "common/short_string.h"

namespace upleech {

enum class RunEnd : uint8_t {
  kNone,           // nothing noted yet
  kNormal,         // the program's own end
  kCarrierLost,    // the call monitor found carrier gone
  kTimeUsedUp,     // the caller's time ran out
  kInactivity,     // no key for the inactivity limit
  kSysopEnd,       // the sysop's end keys (Alt-H, Alt-X)
  kSignal,         // SIGHUP or SIGTERM from the host
  kStartupError,   // a start-up check failed (banner or port open)
  kRunTimeIoError  // a file operation failed; the error number is the exit code
};

enum class RunLogTarget : uint8_t { kOff, kStderr, kSyslog };

// Where the line goes; the syslog slot gets the priority and the line
// without the program name. Tests put their own functions here.
struct RunLogWriters {
  void (*to_stderr)(const std::string& line);
  void (*to_syslog)(const std::string& program, int priority, const std::string& line);
};

extern RunLogWriters RunLogOutput;

// Whether an end signal waits to be acted on. The signal module
// (door/signals) fills it when it is linked; empty, no signal waits.
extern bool (*RunLogSignalWaiting)();

// Reads QV_LOG and, when the log is on, links the exit routine that writes
// the line at the program's end. Called first thing in a door program's
// start-up, so that the routine runs after every other exit routine
// (the local screen is given back before the line is written).
void RunLogStartup();

// The causes of the end, noted where they happen. The first cause noted
// wins, except that a run-time I/O error replaces any cause before it.
void NoteRunEnd(RunEnd end);
void NoteRunSignal(int signal_number);                 // end=signal
void NoteRunStartupError(const ShortString& message);  // the banner's or port's message
// The run-time error report line ("Runtime error N: ..."): the number is
// taken from it.
void NoteRunTimeErrorLine(const std::string& line);

// The sysop console's comings and goings, each as a line of its own at the
// moment it happens, to the same place as the run's line:
//
//   upleech: node=1 console=attach uid=1000 pid=4242 typing
//   upleech: node=1 console=detach uid=1000 pid=4242
//   upleech: node=1 console=refused uid=65534 pid=4250
void WriteRunLogEvent(const std::string& fields);

// A door's own line, its text quoted as the caller's name is:
//
//   upleech: node=1 note="Menu: the caller chose the file list"
void WriteRunLogNote(const ShortString& text);

// How the run ended as it stands now: "normal", "sysop-end", "signal
// SIGTERM", "io-error 5", ... (what the attached consoles are told).
std::string RunEndSummary();

// The line as it stands now, without the program name (tests; the exit
// routine writes it).
std::string RunLogLine();

// The chosen target (tests).
RunLogTarget RunLogDestination();

// Back to the zeroed state; the writers go back to standard error and the
// system log.
void ResetRunLog();

}  // namespace upleech

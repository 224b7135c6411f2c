#include "door/signals.h"

#include <csignal>

#include "common/module_reset.h"
#include "door/kit_state.h"
#include "door/run_log.h"
#include "door/shutdown.h"
#include "host/idle.h"
#include "os/program_end.h"
#include "view/term_view_restore.h"

namespace upleech {

namespace {

// Written by the handler, so lone sig_atomic_t values: the number of the
// signal that waits, or 0, and how many more came while it waited.
volatile std::sig_atomic_t PendingSignal = 0;
volatile std::sig_atomic_t SignalsWhilePending = 0;
// A SIGHUP among them: the line dropped, whichever signal came first.
volatile std::sig_atomic_t HangupSeen = 0;

// A host may send SIGHUP and SIGTERM together when a call ends; the second
// waits with the first, so the record is still written back. Only a third
// end signal while the first still waits (the door stuck somewhere) ends
// the program at once by the default action, and that way out still gives
// the sysop's terminal back (signal-safe calls only).
constexpr std::sig_atomic_t kSignalsBeforeEndingAtOnce = 2;

void EndSignalHandler(int signal_number) {
  if (signal_number == SIGHUP) HangupSeen = 1;
  if (PendingSignal != 0) {
    SignalsWhilePending = SignalsWhilePending + 1;
    if (SignalsWhilePending < kSignalsBeforeEndingAtOnce) return;
    RestoreTerminalNow();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
    return;
  }
  PendingSignal = signal_number;
  WakeIdle();
}

// A write past the file-size limit (RLIMIT_FSIZE) raises SIGXFSZ, whose
// default action ends the program at once and leaves the terminal as the
// view set it. Caught, it lets the write fail with EFBIG, which the file
// layer reports as a disk write error (101). A caught signal is back at
// its default in a child program.
void FileSizeLimitHandler(int) {}

void Install(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal_number, &action, nullptr);
}

// Every signal whose default action ends the program and that says
// nothing about the program itself: each ends the door as SIGTERM does,
// the record written back and the terminal given back. The faults
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS) keep their
// default action, which the terminal view and the console precede with
// their restore; SIGKILL and SIGSTOP cannot be caught.
constexpr int kEndSignals[] = {SIGHUP,  SIGTERM,   SIGINT,  SIGQUIT, SIGUSR1,  SIGUSR2, SIGALRM,
                               SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,   SIGSTKFLT};

template <typename Action>
void ForEachEndSignal(Action action) {
  for (int signal_number : kEndSignals) action(signal_number);
  // The real-time signals end the program by default too.
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) action(signal_number);
}

}  // namespace

void InstallSignalHandlers() {
  ForEachEndSignal([](int signal_number) { Install(signal_number, EndSignalHandler); });
  Install(SIGXFSZ, FileSizeLimitHandler);
  // A write to a pipe or socket whose reader is gone fails with EPIPE
  // where it is made (a message on standard error, the caller's line);
  // nothing ends the door for it. A child program starts with SIGPIPE at
  // its default again (RunChildProgram).
  Install(SIGPIPE, SIG_IGN);
}

void RemoveSignalHandlers() {
  ForEachEndSignal([](int signal_number) { Install(signal_number, SIG_DFL); });
  Install(SIGXFSZ, SIG_DFL);
  Install(SIGPIPE, SIG_DFL);
}

bool EndSignalPending() { return PendingSignal != 0; }

int PendingEndSignal() { return PendingSignal; }

void NoteEndSignal(int signal_number) {
  if (PendingSignal == 0) PendingSignal = signal_number;
  WakeIdle();
}

void ActOnEndSignal() {
  int signal_number = PendingSignal;
  if (signal_number == 0) return;
  PendingSignal = 0;
  SignalsWhilePending = 0;
  NoteRunSignal(signal_number);
  if (!Kit.RecordsLoaded) EndProgram(0);
  if (signal_number == SIGHUP || HangupSeen != 0) Kit.Door.CarrierLost = true;
  ForcedEnd();
}

void ResetSignals() {
  PendingSignal = 0;
  SignalsWhilePending = 0;
  HangupSeen = 0;
}

namespace {
[[maybe_unused]] const bool kResetRegistered =
    RegisterModuleReset(ResetPhase::kState, "signals", ResetSignals);
}  // namespace

namespace {
// Linked with this file, the run log can tell a start-up stopped by a signal.
[[maybe_unused]] const bool kRunLogLinked = (RunLogSignalWaiting = EndSignalPending, true);
}  // namespace

}  // namespace upleech

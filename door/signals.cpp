#include "door/signals.h"

#include <csignal>

#include "door/kit_state.h"
#include "door/run_log.h"
#include "door/startup.h"
#include "os/program_end.h"
#include "pc/idle.h"
#include "pc/term_view_restore.h"

namespace {

// Written by the handler, so a lone sig_atomic_t: the number of the signal
// that waits, or 0.
volatile std::sig_atomic_t PendingSignal = 0;

// The second signal's way out still gives the sysop's terminal back
// (signal-safe calls only) before the default action ends the program.
void EndSignalHandler(int signal_number) {
  if (PendingSignal != 0) {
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

}  // namespace

void InstallSignalHandlers() {
  Install(SIGHUP, EndSignalHandler);
  Install(SIGTERM, EndSignalHandler);
  Install(SIGXFSZ, FileSizeLimitHandler);
}

void RemoveSignalHandlers() {
  Install(SIGHUP, SIG_DFL);
  Install(SIGTERM, SIG_DFL);
  Install(SIGXFSZ, SIG_DFL);
}

bool EndSignalPending() { return PendingSignal != 0; }

void NoteEndSignal(int signal_number) {
  if (PendingSignal == 0) PendingSignal = signal_number;
  WakeIdle();
}

void ActOnEndSignal() {
  int signal_number = PendingSignal;
  if (signal_number == 0) return;
  PendingSignal = 0;
  NoteRunSignal(signal_number);
  if (!Kit.RecordsLoaded) EndProgram(0);
  if (signal_number == SIGHUP) Kit.Door.CarrierLost = true;
  ForcedEnd();
}

void ResetSignals() { PendingSignal = 0; }

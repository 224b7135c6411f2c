#include "view/term_view_restore.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <cstring>

#if defined(UPLEECH_SANITIZER_BUILD) || defined(__SANITIZE_ADDRESS__)
#define UPLEECH_SANITIZER_RUNTIME 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define UPLEECH_SANITIZER_RUNTIME 1
#endif
#endif
#ifdef UPLEECH_SANITIZER_RUNTIME
#include <sanitizer/common_interface_defs.h>
#endif

namespace upleech {

namespace {

// Every signal whose default action ends the program, but SIGKILL (which
// nothing can catch), SIGPIPE (the transports take it where they write)
// and SIGXFSZ (the door catches it so the write fails instead). SIGXCPU
// comes from a CPU time limit a host may set on its doors.
constexpr int kFatalSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT,
                                 SIGBUS,  SIGFPE,  SIGSEGV, SIGTERM, SIGUSR1,   SIGUSR2,
                                 SIGALRM, SIGXCPU, SIGSYS,  SIGPROF, SIGVTALRM};
constexpr int kFatalSignalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];
constexpr std::size_t kLeaveViewMax = 256;
// The handlers run on a stack of their own, so that a program that died of
// using up its stack still gives the terminal back.
constexpr std::size_t kHandlerStackBytes = 64 * 1024;
alignas(16) char HandlerStack[kHandlerStackBytes];

// Read by signal handlers: plain data, written only with signals in mind.
struct TerminalRestoreState {
  volatile sig_atomic_t armed;
  int output_fd;
  termios original;
  char leave_view[kLeaveViewMax];
  std::size_t leave_view_length;
  bool handler_installed[kFatalSignalCount];
  int real_stderr;   // the terminal's standard error while it is held, else -1
  int held_stderr;   // the memory file holding it, else -1
};

TerminalRestoreState Restore = {0, -1, {}, {}, 0, {}, -1, -1};

void WriteAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
}

void CopyHeldText(int from_fd, int to_fd) {
  if (lseek(from_fd, 0, SEEK_SET) != 0) return;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(from_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    WriteAll(to_fd, buffer, static_cast<std::size_t>(n));
  }
}

void RestoreAndDie(int signal_number) {
  int saved_errno = errno;
  RestoreTerminalNow();
  errno = saved_errno;
  // The handler was installed to reset itself, so the signal, raised again,
  // takes its default action once this handler returns.
  raise(signal_number);
}

bool SameTerminal(int fd_a, int fd_b) {
  struct stat a {}, b {};
  if (fstat(fd_a, &a) != 0 || fstat(fd_b, &b) != 0) return false;
  return S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode) && a.st_rdev == b.st_rdev;
}

// Only where the thread has no alternate stack yet (a sanitizer's runtime
// may have set one up for its own handlers).
void UseHandlerStack() {
  stack_t current {};
  if (sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;
  stack_t ours {};
  ours.ss_sp = HandlerStack;
  ours.ss_size = sizeof HandlerStack;
  sigaltstack(&ours, nullptr);
}

void InstallHandlers() {
  UseHandlerStack();
  for (int i = 0; i < kFatalSignalCount; ++i) {
    struct sigaction current {};
    if (sigaction(kFatalSignals[i], nullptr, &current) != 0) continue;
    if (current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO)) continue;
    struct sigaction ours {};
    ours.sa_handler = RestoreAndDie;
    sigemptyset(&ours.sa_mask);
    ours.sa_flags = SA_RESETHAND | SA_ONSTACK;
    Restore.handler_installed[i] = sigaction(kFatalSignals[i], &ours, nullptr) == 0;
  }
}

// Puts SIG_DFL back where our handler still stands (someone may have
// installed their own since, which stays).
void RemoveHandlers() {
  for (int i = 0; i < kFatalSignalCount; ++i) {
    if (!Restore.handler_installed[i]) continue;
    Restore.handler_installed[i] = false;
    struct sigaction current {};
    if (sigaction(kFatalSignals[i], nullptr, &current) != 0) continue;
    if (current.sa_handler == RestoreAndDie && !(current.sa_flags & SA_SIGINFO)) {
      signal(kFatalSignals[i], SIG_DFL);
    }
  }
}

#ifdef UPLEECH_SANITIZER_RUNTIME
// GCC links the undefined-behaviour checker as a runtime of its own
// (libubsan) beside the address checker's, each with its own copy of the
// death callback; the program's __sanitizer_set_death_callback reaches only
// the first. The other is found by name in the library already loaded.
constexpr const char* kSeparateSanitizerRuntimes[] = {"libubsan.so.1"};

void SetDeathCallbackIn(const char* library, void (*callback)()) {
  void* handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return;
  using Setter = void (*)(void (*)());
  auto set = reinterpret_cast<Setter>(dlsym(handle, "__sanitizer_set_death_callback"));
  if (set != nullptr && set != &__sanitizer_set_death_callback) set(callback);
  dlclose(handle);  // still loaded: the program itself needs it
}
#endif

#ifdef UPLEECH_SANITIZER_BUILD
[[noreturn]] void ProvokeSignedOverflow() {
  volatile int32_t most = INT32_MAX;
  volatile int32_t past = most + 1;
  (void)past;
  std::abort();  // reached only when the checker lets the program go on
}

[[noreturn]] void ProvokeHeapOverflow() {
  auto* bytes = static_cast<volatile char*>(std::malloc(4));
  bytes[4] = 1;
  std::abort();
}

// Memory no pointer leads to any more: the leak checker reports it when
// the program ends, after the view has given the terminal back.
void* volatile LostMemory = nullptr;

void LoseMemory() {
  LostMemory = std::malloc(64);
  LostMemory = nullptr;
}
#endif

}  // namespace

void RestoreTerminalAtSanitizerDeath() {
#ifdef UPLEECH_SANITIZER_RUNTIME
  __sanitizer_set_death_callback(RestoreTerminalNow);
  for (const char* library : kSeparateSanitizerRuntimes) {
    SetDeathCallbackIn(library, RestoreTerminalNow);
  }
#endif
}

void ProvokeSanitizerFaultWhenAsked() {
#ifdef UPLEECH_SANITIZER_BUILD
  const char* kind = std::getenv("UPLEECH_TEST_SANITIZER_FAULT");
  if (kind == nullptr) return;
  if (std::strcmp(kind, "undefined") == 0) ProvokeSignedOverflow();
  if (std::strcmp(kind, "address") == 0) ProvokeHeapOverflow();
  if (std::strcmp(kind, "leak") == 0) LoseMemory();
#endif
}

void ArmTerminalRestore(int output_fd, const termios& original) {
  Restore.armed = 0;
  Restore.output_fd = output_fd;
  Restore.original = original;
  Restore.leave_view_length = 0;
  Restore.armed = 1;
  InstallHandlers();
}

void SetLeaveViewText(const std::string& leave_view) {
  sig_atomic_t armed = Restore.armed;
  Restore.armed = 0;
  std::size_t length = leave_view.size() < kLeaveViewMax ? leave_view.size() : kLeaveViewMax;
  std::memcpy(Restore.leave_view, leave_view.data(), length);
  Restore.leave_view_length = length;
  Restore.armed = armed;
}

void RestoreTerminalNow() {
  if (!Restore.armed) return;
  Restore.armed = 0;
  WriteAll(Restore.output_fd, Restore.leave_view, Restore.leave_view_length);
  tcsetattr(Restore.output_fd, TCSADRAIN, &Restore.original);
  ReleaseStandardError();
}

void DisarmTerminalRestore() {
  Restore.armed = 0;
  RemoveHandlers();
}

void HoldStandardError(int terminal_fd) {
  if (Restore.held_stderr >= 0 || !SameTerminal(STDERR_FILENO, terminal_fd)) return;
  int held = memfd_create("held-stderr", MFD_CLOEXEC);
  if (held < 0) return;
  int real = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (real < 0 || dup2(held, STDERR_FILENO) < 0) {
    if (real >= 0) close(real);
    close(held);
    return;
  }
  Restore.real_stderr = real;
  Restore.held_stderr = held;
}

// Signal-safe: dup2, lseek, read, write and close only.
void ReleaseStandardError() {
  int real = Restore.real_stderr;
  int held = Restore.held_stderr;
  if (real < 0 || held < 0) return;
  Restore.real_stderr = -1;
  Restore.held_stderr = -1;
  dup2(real, STDERR_FILENO);
  close(real);
  CopyHeldText(held, STDERR_FILENO);
  close(held);
}

}  // namespace upleech

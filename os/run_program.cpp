#include "os/run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace upleech {

namespace {

// The pointers borrow from program and arguments, which must outlive the vector; the closing null
// is what execvp stops at.
std::vector<char*> ArgumentVector(const std::string& program,
                                  const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// In the child: only async-signal-safe calls. A failed start is told to the
// parent through the close-on-exec pipe, which a successful exec closes.
[[noreturn]] void StartInChild(const std::vector<char*>& argv, const std::string& directory,
                               int report_fd) {
  // The program starts with no signal held, whatever the door held while
  // it forked.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // An ignored signal stays ignored across exec: the door ignores SIGPIPE,
  // the program it runs gets the usual action.
  signal(SIGPIPE, SIG_DFL);
  if (!directory.empty() && chdir(directory.c_str()) != 0) {
    int err = errno;
    (void)!write(report_fd, &err, sizeof err);
    _exit(127);
  }
  execvp(argv[0], argv.data());
  int err = errno;
  (void)!write(report_fd, &err, sizeof err);
  _exit(127);
}

int StartError(int report_fd) {
  int err = 0;
  ssize_t got;
  do {
    got = read(report_fd, &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  // End of file without data means the exec succeeded and closed the pipe, hence 0.
  return got == static_cast<ssize_t>(sizeof err) ? err : 0;
}

int WaitForChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Death by signal follows the shell convention: SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

ChildResult RunChildProgram(const std::string& program, const std::vector<std::string>& arguments,
                            const std::string& directory) {
  ChildResult result;
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    result.error = errno;
    return result;
  }
  // Built before the fork, since allocating memory in the child is not async-signal-safe.
  std::vector<char*> argv = ArgumentVector(program, arguments);
  pid_t pid = fork();
  if (pid < 0) {
    result.error = errno;
    close(report[0]);
    close(report[1]);
    return result;
  }
  if (pid == 0) StartInChild(argv, directory, report[1]);
  // The parent's copy of the write end must go first, or the read would never see end of file.
  close(report[1]);
  int err = StartError(report[0]);
  close(report[0]);
  // Waited for even after a failed start, so no zombie remains; its 127 is then dropped in favour
  // of err.
  int code = WaitForChild(pid);
  if (err != 0) {
    result.error = err;
    return result;
  }
  result.started = true;
  result.exit_code = code;
  return result;
}

}  // namespace upleech

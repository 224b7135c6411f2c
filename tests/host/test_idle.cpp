// The idle wait's wake-up: a WakeIdle that comes before the program's first
// wait (a signal at start-up) still ends that wait at once. The check runs
// in a fresh copy of this test program, where no wait has run before it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "host/idle.h"

using namespace upleech;

namespace {

constexpr const char* kChildVariable = "UPLEECH_IDLE_FIRST_WAIT_CHILD";
constexpr int kLongWaitMs = 20000;
// Far below the wait's length and far above any scheduling delay.
constexpr int64_t kWokenWithinMs = 5000;

int RunSelf(const std::string& filter) {
  pid_t child = fork();
  if (child == 0) {
    setenv(kChildVariable, "1", 1);
    std::string filter_argument = "--gtest_filter=" + filter;
    execl("/proc/self/exe", "test_host", filter_argument.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Runs only in the fresh copy: the wake comes before any wait of the process.
TEST(IdleFirstWaitChild, WakeBeforeTheFirstWaitEndsIt) {
  if (std::getenv(kChildVariable) == nullptr) GTEST_SKIP() << "runs in its own process";
  WakeIdle();
  auto start = std::chrono::steady_clock::now();
  WaitForActivity(kLongWaitMs);
  auto waited_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
          .count();
  EXPECT_LT(waited_ms, kWokenWithinMs);
}

TEST(IdleWake, AWakeBeforeTheFirstWaitIsNotLost) {
  if (std::getenv(kChildVariable) != nullptr) GTEST_SKIP() << "the copy runs only its own test";
  EXPECT_EQ(RunSelf("IdleFirstWaitChild.*"), 0);
}

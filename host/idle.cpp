#include "host/idle.h"

#include "common/module_reset.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <map>
#include <vector>

namespace upleech {

namespace {

struct Source {
  int fd;
  short events;
  IdleCallback callback;
};

struct IdleState {
  int next_id = 1;
  std::map<int, Source> sources;
  std::map<int, IdlePoller> pollers;
  std::map<int, IdlePoller> before_sleep;
  std::map<int, IdleDue> dues;
  int wake_pipe[2] = {-1, -1};
  int depth = 0;  // WaitForActivity calls running
  bool may_sleep = false;  // the innermost running wait was given a time to sleep
};

IdleState Idle;

// The wake-up pipe exists from the module's start-up on (see kWakePipeMade
// below), so a WakeIdle from a signal handler that comes before the first
// wait is kept for it; a wait makes it only if that failed.
void EnsureWakePipe() {
  if (Idle.wake_pipe[0] >= 0) return;
  if (pipe2(Idle.wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) Idle.wake_pipe[0] = Idle.wake_pipe[1] = -1;
}

void DrainWakePipe() {
  // The read end is non-blocking, so an empty pipe ends the loop instead of hanging it. Wakes that
  // piled up are all consumed together.
  char buf[64];
  while (Idle.wake_pipe[0] >= 0 && read(Idle.wake_pipe[0], buf, sizeof buf) > 0) {
  }
}

template <typename Map>
void RunAll(const Map& hooks) {
  // A hook may erase itself or another entry, which would break a walk over the live map. A hook
  // removed during the round still runs once from the copy.
  std::vector<IdlePoller> copy;
  for (const auto& [id, hook] : hooks) copy.push_back(hook);
  for (auto& hook : copy) hook();
}

// How long the wait may sleep: max_ms, or less when something is due sooner.
timespec SleepFor(int max_ms) {
  int64_t sleep_us = max_ms <= 0 ? 0 : static_cast<int64_t>(max_ms) * 1000;
  // With max_ms 2500 and a due of 700 the sleep becomes 700 microseconds, {0, 700000}; without a
  // due it is {2, 500000000}. This walks the live map, so a due must not remove itself.
  for (const auto& [id, due] : Idle.dues) {
    if (sleep_us == 0) break;
    int64_t due_us = due();
    if (due_us >= 0 && due_us < sleep_us) sleep_us = due_us;
  }
  return timespec{static_cast<time_t>(sleep_us / 1000000), static_cast<long>(sleep_us % 1000000) * 1000};
}

}  // namespace

int AddIdleSource(int fd, short events, IdleCallback callback) {
  int id = Idle.next_id++;
  Idle.sources[id] = Source{fd, events, std::move(callback)};
  return id;
}

void ChangeIdleEvents(int id, short events) {
  auto it = Idle.sources.find(id);
  if (it != Idle.sources.end()) it->second.events = events;
}

void RemoveIdleSource(int id) { Idle.sources.erase(id); }

int AddIdlePoller(IdlePoller poller) {
  int id = Idle.next_id++;
  Idle.pollers[id] = std::move(poller);
  return id;
}

void RemoveIdlePoller(int id) { Idle.pollers.erase(id); }

int AddBeforeSleepHook(IdlePoller hook) {
  int id = Idle.next_id++;
  Idle.before_sleep[id] = std::move(hook);
  return id;
}

void RemoveBeforeSleepHook(int id) { Idle.before_sleep.erase(id); }

int AddIdleDue(IdleDue due) {
  int id = Idle.next_id++;
  Idle.dues[id] = std::move(due);
  return id;
}

void RemoveIdleDue(int id) { Idle.dues.erase(id); }

// Counts a wait as running, also when a callback leaves it by an exception;
// whether it may sleep is put back as it was when it ends.
struct RunningWait {
  explicit RunningWait(bool may_sleep) : outer_may_sleep(Idle.may_sleep) {
    ++Idle.depth;
    Idle.may_sleep = may_sleep;
  }
  ~RunningWait() {
    --Idle.depth;
    Idle.may_sleep = outer_may_sleep;
  }
  bool outer_may_sleep;
};

void WaitForActivity(int max_ms) {
  RunningWait running(max_ms > 0);
  EnsureWakePipe();
  if (max_ms > 0) RunAll(Idle.before_sleep);
  std::vector<pollfd> fds;
  std::vector<int> ids;
  for (const auto& [id, source] : Idle.sources) {
    fds.push_back(pollfd{source.fd, source.events, 0});
    ids.push_back(id);
  }
  if (Idle.wake_pipe[0] >= 0) fds.push_back(pollfd{Idle.wake_pipe[0], POLLIN, 0});
  timespec sleep = SleepFor(max_ms);
  int ready = ppoll(fds.data(), fds.size(), &sleep, nullptr);
  if (ready > 0) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (fds[i].revents == 0) continue;
      auto it = Idle.sources.find(ids[i]);
      if (it != Idle.sources.end()) {
        IdleCallback callback = it->second.callback;
        callback(fds[i].revents);
      }
    }
  }
  DrainWakePipe();
  RunAll(Idle.pollers);
}

bool IdleWaitRunning() { return Idle.depth > 0; }

bool IdleWaitMaySleep() { return Idle.depth > 0 && Idle.may_sleep; }

void WakeIdle() {
  if (Idle.wake_pipe[1] >= 0) {
    char byte = 1;
    [[maybe_unused]] ssize_t n = write(Idle.wake_pipe[1], &byte, 1);
  }
}

void ResetIdle() {
  int wake0 = Idle.wake_pipe[0];
  int wake1 = Idle.wake_pipe[1];
  int depth = Idle.depth;
  bool may_sleep = Idle.may_sleep;
  Idle = IdleState{};
  Idle.depth = depth;
  Idle.may_sleep = may_sleep;
  Idle.wake_pipe[0] = wake0;
  Idle.wake_pipe[1] = wake1;
}

namespace {
[[maybe_unused]] const bool kResetRegistered =
    RegisterModuleReset(ResetPhase::kState, "idle wait", ResetIdle);
// Made after Idle (defined above in this file, so initialised first).
[[maybe_unused]] const bool kWakePipeMade = (EnsureWakePipe(), true);
}  // namespace

}  // namespace upleech

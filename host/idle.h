#pragma once
// The emulated PC's idle wait and event sources.
//
// The door is single-threaded. Everything outside it that can "happen" (a
// caller's bytes on a socket, a key on the sysop's terminal, a signal) is a
// file descriptor registered here. WaitForActivity sleeps in poll() until
// one of them is ready or the time runs out, runs their callbacks, then runs
// the pollers (which pump the UART models and deliver interrupts). So the
// door never burns a core while it waits, and a test can drive everything
// deterministically by calling WaitForActivity(0).
#include <cstdint>
#include <functional>

namespace upleech {

using IdleCallback = std::function<void(short revents)>;
using IdlePoller = std::function<void()>;

// Registers fd for poll() events; returns an id for the calls below.
int AddIdleSource(int fd, short events, IdleCallback callback);
void ChangeIdleEvents(int id, short events);
void RemoveIdleSource(int id);

// Pollers run after every wait, whether or not a source was ready.
int AddIdlePoller(IdlePoller poller);
void RemoveIdlePoller(int id);

// A due source answers how many microseconds remain until it next has
// work of its own (a character a paced UART is shifting ends), or a
// negative number while nothing is due; a wait sleeps no longer than the
// nearest, so a device that keeps time is looked at when it must be.
using IdleDue = std::function<int64_t()>;
int AddIdleDue(IdleDue due);
void RemoveIdleDue(int id);

// Hooks run just before the wait sleeps (the terminal view draws the screen).
int AddBeforeSleepHook(IdlePoller hook);
void RemoveBeforeSleepHook(int id);

// Sleeps at most max_ms (0: only looks), and no longer than the nearest
// due time, until a source is ready, then runs callbacks and pollers.
void WaitForActivity(int max_ms);

// True while a WaitForActivity runs its callbacks, pollers and hooks.
bool IdleWaitRunning();

// True while the innermost WaitForActivity running was given a time to
// sleep (max_ms > 0): the program waits. False in a look (max_ms 0, as the
// machine's catch-up makes) and outside any wait.
bool IdleWaitMaySleep();

// Wakes a WaitForActivity in progress or the next one (signal-safe); the
// wake-up pipe is made at program start, so a wake before the first wait
// is kept for it.
void WakeIdle();

// Forgets every source, poller and hook (test start).
void ResetIdle();

}  // namespace upleech

#pragma once
// The door's side of the sysop console: a Unix socket for the node in the
// console directory (console/console_dir.h) through which `upleech --attach`
// watches the local screen and types on the local keyboard.
//
// The socket is an event source of the idle wait: a console costs the door
// nothing while neither side has anything to say. The screen is sent as
// cells (console/protocol.h) from a hook that runs before the idle wait
// sleeps, and at most every kConsoleBusyPublishMs while the door works
// without sleeping; only what changed since the last picture is sent.
//
// Only the door's own user and root may connect (the peer's credentials are
// checked on accept, besides the directory's mode 0700). A connection that
// has not said hello within kConsoleHelloDeadlineMs is dropped, one place
// is kept for root, and when the places are taken a newcomer replaces the
// oldest connection still silent, so idle connections lock nobody out. Sends never block
// and never raise SIGPIPE: each console has a bounded buffer, and a console
// that does not read has its updates dropped and is sent the whole screen
// again once its buffer has drained. A console that goes away at any moment
// is forgotten; the door runs on.
//
// The first watching console types; the others watch. When the typing one
// leaves, the one attached longest of the rest types (it is told so).
//
// The socket is removed at every end: by StopSysopConsole, linked as an exit
// routine and registered with atexit, and by a handler of the fatal signals
// that removes it and then lets the signal do what it did before. A socket
// left by a door that died without any of these is found by its refused
// connection and replaced.
#include <cstdint>
#include <string>

#include "console/protocol.h"

namespace upleech {

inline constexpr int kConsoleBusyPublishMs = 10;
inline constexpr int kMaxConsoleClients = 16;
// A connection that has not said hello (kAttach) within this is dropped.
inline constexpr int kConsoleHelloDeadlineMs = 2000;
// Places only root's connections may take: the sysop attaching as root
// gets in whatever the door's own user holds.
inline constexpr int kConsolePlacesKeptForRoot = 1;
inline constexpr std::size_t kConsoleClientBufferBytes = 64 * 1024;

// What the door tells about itself.
struct ConsoleDoorHooks {
  std::string (*caller_name)();          // code page 437; "" when not known
  bool (*seconds_left)(int32_t* seconds);  // false when not known
  EndInfo (*end_info)();                  // how the door ended (at its end)
  void (*log_event)(const std::string& fields);  // "console=attach uid=0 pid=7"
};

// Offers the console of this door as <dir>/<program>.<node>. Returns false
// with *why set when it cannot (QV_CONSOLE=off leaves *why empty).
bool StartSysopConsole(const std::string& program, int node, const ConsoleDoorHooks& hooks,
                       std::string* why);

// Tells every console how the door ended, closes them and removes the
// socket. Safe to call at any time, and twice.
void StopSysopConsole();

bool SysopConsoleActive();
std::string SysopConsolePath();
int AttachedConsoleCount();

// Sends the screen's changes now (tests; the idle hooks call it).
void PublishConsoleScreen();

// Back to no console (stops a running one).
void ResetSysopConsole();

}  // namespace upleech

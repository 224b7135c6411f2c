#pragma once
// Where the running doors offer their sysop consoles: one directory per
// user, one Unix socket per running door in it, named for the program and
// its node ("upleech.3", "qvtype.3").
//
// The directory is QV_CONSOLE_DIR when set, else $XDG_RUNTIME_DIR/upleech,
// else /tmp/upleech-<uid>. The door creates it with mode 0700 and uses it
// only while it is a real directory (not a symbolic link) owned by the
// door's user with no group or other access; anything else is refused,
// since whoever controls the directory could stand in for the door.
// QV_CONSOLE=off (matched without regard to case) switches consoles off.
#include <sys/types.h>

#include <string>
#include <vector>

namespace upleech {

// False when QV_CONSOLE says off.
bool ConsoleEnabled();

// The directory's path as chosen from the environment.
std::string ConsoleDirPath();

// Creates the directory when missing (mode 0700, only its last component)
// and checks it; empty when all is well, else why it cannot be used.
std::string PrepareConsoleDir(const std::string& dir);

// Checks a directory a console is about to connect through: it must be a
// real directory with no group or other access, owned by the console's
// user, or by anyone when the console runs as root. *owner is its owner.
std::string CheckConsoleDirForAttach(const std::string& dir, uid_t* owner);

// "<dir>/<program>.<node>"; empty when the path does not fit a Unix socket.
std::string ConsoleSocketPath(const std::string& dir, const std::string& program, int node);

// A program name fit for a socket name: letters, digits, '-' and '_' of
// the base name of argv0; "door" when nothing is left.
std::string ConsoleProgramName(const std::string& argv0);

// The sockets in the directory that look like a door's: name "<program>.<node>"
// with node 1..255. Sorted by node, then name.
struct ConsoleEntry {
  std::string path;
  std::string program;
  int node;
  long long modified_ns;
};
std::vector<ConsoleEntry> ListConsoleSockets(const std::string& dir);

// Connects a stream socket to path (close-on-exec); -1 with errno set.
// A listener whose queue of connections is full is waited for at most
// wait_ms (0: not at all, and the socket is left non-blocking); then the
// connect fails with EAGAIN.
int ConnectConsoleSocket(const std::string& path, int wait_ms);

}  // namespace upleech

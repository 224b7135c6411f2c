#pragma once
// The sysop's side of the console: `upleech --attach N` and `upleech --nodes`.
//
// --attach connects to the node's socket in the console directory (the one
// changed most recently when two programs run on the node, as when a door
// runs another), draws the node's 80 x 25 screen on this terminal with the
// terminal view the door itself uses (view/term_view.h), and sends the keys
// typed here to the door's local keyboard, every sysop key included (while
// another console types, this one watches and rings the bell at a key). Ctrl-]
// detaches and leaves the door running. When the door ends, the console says
// how and exits.
//
// --nodes lists the running doors in the directory: node, program, caller
// and the caller's time left. It asks every socket at once and waits once
// for the answers; a socket that does not answer in time is left out.
#include <string>

namespace upleech {

inline constexpr unsigned char kDetachKey = 0x1D;  // Ctrl-]
inline constexpr int kConsoleReplyTimeoutMs = 3000;
// --nodes waits this long, once, for the answers of all the sockets.
inline constexpr int kConsoleListReplyMs = 1500;

// Both return the program's exit code: 0, or 1 after a message on
// standard error. target is a node number or a socket name ("qvtype.3").
int RunConsoleAttach(const std::string& target);
int RunConsoleNodes();

}  // namespace upleech

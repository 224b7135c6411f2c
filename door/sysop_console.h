#pragma once

namespace upleech {
// The door's sysop console (console/console_server.h) fed from the kit: the
// caller's name and time left for the node list, how the door ended for
// the attached consoles, and attach and detach in the run log.

// Offers the console of this door program for Kit.NodeNumber, named for the
// program (argument 0). A console that cannot be offered is told once on
// standard error; the door runs without it.
void StartDoorConsole();

}  // namespace upleech

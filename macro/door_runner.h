#pragma once
// The door runner: "@DOOR:" runs a batch file of the caller's door
// directory through the command interpreter, waits for it, and reads the
// macro module's record copies again, so later macros show what the other
// program changed.
#include <cstdint>

#include "common/short_string.h"

namespace upleech {

// Runs door directory + "\" + name + ".bat" when it exists; a name that
// holds "\" or "/" names no batch file there and runs nothing. The program
// named by COMSPEC gets "/c", the batch file's path and the node argument
// as separate arguments (no shell reads them); without COMSPEC /bin/sh runs
// the batch file with the node argument. The child runs in the door
// directory; the current directory is the old one again afterwards. The
// kit's own door record copy then takes what the other program changed in
// the file (door/other_door.h), so the write-back at the end keeps it.
void RunDoor(const ShortString& name);

// The door directory of directory set index, or empty beyond the table.
ShortString DoorDirOfSet(uint8_t index);

}  // namespace upleech

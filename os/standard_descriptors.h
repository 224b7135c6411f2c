#pragma once
// Descriptors 0, 1 and 2 as a program may rely on them. A program started
// with one of them closed would have its next open take that number: the
// capture file would become standard error, and every message after went
// into the caller's capture. A standard error whose reader has gone would
// end the program with SIGPIPE at its first message.

namespace upleech {

// Opens /dev/null on whichever of descriptors 0 to 2 is closed (for
// reading on 0, for writing on 1 and 2), and ignores SIGPIPE, so that a
// message nobody reads fails where it is written instead of ending the
// program. First thing in every program's main and in the kit's start-up.
void MakeStandardDescriptorsSafe();

}  // namespace upleech

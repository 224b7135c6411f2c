#pragma once
// Descriptor services every transport uses: non-blocking mode, put back at
// the end on descriptors the door shares with others, and writes that never
// raise SIGPIPE.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace upleech {

// Sets O_NONBLOCK and returns the status flags as they were, or -1 when the
// descriptor is not open.
int MakeNonblocking(int fd);

// Puts status flags saved by MakeNonblocking back (nothing for -1).
void RestoreStatusFlags(int fd, int flags);

void SetCloseOnExec(int fd);

bool IsSocket(int fd);

// Writes what the descriptor takes now. Returns the bytes written, 0 when
// it takes nothing now, -1 with errno set when the far end is gone or the
// write failed. A broken pipe gives EPIPE, never the signal.
ssize_t WriteWithoutSignal(int fd, bool is_socket, const uint8_t* bytes, std::size_t size);

// Reads what is there now, retrying an interrupted read. Returns what
// read(2) returns.
ssize_t ReadAvailable(int fd, uint8_t* bytes, std::size_t size);

// "strerror" text for errno, for messages.
std::string ErrorText(int error_number);

}  // namespace upleech

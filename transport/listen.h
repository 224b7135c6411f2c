#pragma once
// Listening for one caller: telnet-listen:HOST:PORT and tcp-listen:HOST:PORT.
//
// HOST is a name or a numeric address (an IPv6 address in brackets:
// [::1]:2323); an empty HOST listens on every address. The transport
// listens, says on standard error where it waits, waits for one caller
// before the door goes on, and then stops listening: a second caller is
// refused, as a busy line would be.
#include <cstdint>
#include <string>

namespace upleech {

// Splits "HOST:PORT" at its last colon, brackets taken off the host.
bool SplitHostPort(const std::string& address, std::string* host, uint16_t* port,
                   std::string* error);

// A listening socket (non-blocking, close-on-exec) on host:port, or -1 with
// a message. *bound_port is the port listened on (the kernel's choice when
// port is 0).
int OpenListeningSocket(const std::string& host, uint16_t port, uint16_t* bound_port,
                        std::string* error);

// Waits for the first caller and returns its socket (non-blocking,
// close-on-exec), or -1 with a message. A signal that arrives meanwhile ends
// the wait only when abort_wait (may be null) says so.
int AwaitCaller(int listener, bool (*abort_wait)(), std::string* error);

// What the door asks while it waits for a caller: true ends the wait (the
// host ended the door). Null: signals do not end it. It is asked before
// the wait, after a signal, and every kAbortLookMs as well, because a
// signal that came just before the wait began interrupts nothing.
inline constexpr int kAbortLookMs = 200;
void SetCallerWaitAbort(bool (*abort_wait)());

// True when the door asks a wait for a caller to stop (an end signal).
bool CallerWaitAborted();

// Forgets the abort check (test start).
void ResetListen();

}  // namespace upleech

#pragma once
// The operation tables of the transport kinds, one file each.
#include "transport/transport.h"

namespace upleech {

extern const TransportKind kTelnetListenKind;  // listen_kinds.cpp
extern const TransportKind kTcpListenKind;
extern const TransportKind kTelnetFdKind;      // descriptor_kinds.cpp
extern const TransportKind kFdKind;
extern const TransportKind kTtyKind;           // tty_kind.cpp
extern const TransportKind kPtyKind;           // pty_kind.cpp
extern const TransportKind kStdioKind;         // stdio_kind.cpp

// pty:PATH installed for a COM port: waits until a program dials in; false
// (with the reason) when an end signal stops the wait.
bool AwaitPtyDialIn(Transport* transport, std::string* error);

}  // namespace upleech

#pragma once
// The telnet protocol on a caller's connection, through libtelnet.
//
// We offer to echo, to suppress go-ahead and to send binary, and ask the
// caller to send binary; every other option is refused. What the caller
// sends is stripped of negotiation, commands and subnegotiation (0xFF
// escaped inside it included), and of the NUL or LF that follows a CR: CR NUL
// and CR LF both arrive as a lone CR, the Enter key of a PC terminal. Our
// data goes out with 0xFF doubled. The layer keeps its state between calls,
// so a sequence split anywhere across reads means the same as sent whole.
#include <cstddef>
#include <cstdint>
#include <vector>

struct telnet_t;

// Where the layer's wire bytes (data and protocol replies) go.
using TelnetOutput = void (*)(void* context, const uint8_t* bytes, std::size_t size);

struct TelnetLayer {
  telnet_t* telnet = nullptr;
  TelnetOutput output = nullptr;
  void* output_context = nullptr;
  std::vector<uint8_t>* received = nullptr;  // data sink while TelnetReceive runs
  bool after_cr = false;                     // the last data byte received was CR
};

// Starts the protocol and sends our opening negotiation to output. The
// layer must stay at its address until TelnetStop. False when libtelnet
// cannot start (out of memory).
bool TelnetStart(TelnetLayer* layer, TelnetOutput output, void* context);
void TelnetStop(TelnetLayer* layer);

// Wire bytes from the caller: data bytes are appended to *data, replies to
// the caller's negotiation go to output.
void TelnetReceive(TelnetLayer* layer, const uint8_t* bytes, std::size_t size,
                   std::vector<uint8_t>* data);

// Data for the caller, 0xFF doubled, to output.
void TelnetSend(TelnetLayer* layer, const uint8_t* bytes, std::size_t size);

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
//
// Subnegotiations never reach libtelnet. The options the door agrees to
// (echo, suppress go-ahead, binary) have none, and a subnegotiation of an
// option not agreed is to be ignored; libtelnet instead acts on some
// whatever was agreed: COMPRESS2 starts inflating the caller's input, and
// the ENVIRON, TTYPE, ZMP and MSSP parsers re-enter its receive loop (inside
// an inflating stream, after the stream was freed). So a guard in front of
// it drops every IAC SB ... IAC SE whole, IAC IAC inside it included, in
// constant memory whatever its length. An IAC and a byte other than SE or
// IAC inside one ends it, and the pair is read as a command outside it.
#include <cstddef>
#include <cstdint>
#include <vector>

struct telnet_t;  // the C library's

namespace upleech {


// Where the layer's wire bytes (data and protocol replies) go.
using TelnetOutput = void (*)(void* context, const uint8_t* bytes, std::size_t size);

// Where the guard stands in the caller's byte stream.
enum class TelnetGuardState : uint8_t {
  kData,          // plain data
  kIac,           // after IAC, held until the next byte says what it starts
  kOption,        // after IAC WILL/WONT/DO/DONT: the option byte
  kSubOption,     // after IAC SB: the option byte
  kSubData,       // inside a subnegotiation
  kSubIac,        // after IAC inside a subnegotiation
};

struct TelnetLayer {
  telnet_t* telnet = nullptr;
  TelnetGuardState guard = TelnetGuardState::kData;
  std::vector<uint8_t> passed;  // what the guard lets through, one receive's worth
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

}  // namespace upleech

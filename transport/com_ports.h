#pragma once
// The caller's lines: the QV_COM1 .. QV_COM8 variables.
//
// Each variable that is set installs an emulated 16550A UART
// (pc/uart16550.h) at its COM port's standard base and IRQ, or where an
// "@BASE:IRQ" suffix places it, with the transport the value names on its
// far side (transport/com_setting.h for the syntax). A variable whose
// transport cannot be opened gets no UART, so the driver finds an empty bus
// there and its open fails; the others are installed regardless.
//
// The ports are closed by CloseComPorts, which the first installation also
// links into the exit chain, so output still waiting in a transport
// reaches the caller whatever way the program ends.
#include <cstdint>
#include <string>

namespace upleech {

struct Transport;

inline constexpr int kComPortCount = 8;

struct ComPlace {
  uint16_t base;
  uint8_t irq;
};

// COM1 0x3F8/4, COM2 0x2F8/3, COM3 0x3E8/4, COM4 0x2E8/3, COM5 0x4220/3,
// COM6 0x4228/3, COM7 0x5220/3, COM8 0x5228/3 (com_index 0..7).
ComPlace StandardComPlace(int com_index);

// Reads QV_COM1..QV_COM8, opens each transport (a listening one waits here
// for its caller) and attaches its UART. False when some variable could not
// be used; *error then holds one line per such variable, naming it, its
// value and what is wrong.
bool InstallComPortsFromEnvironment(std::string* error);

// Detaches every UART and closes its transport, giving waiting output a
// moment to leave.
void CloseComPorts();

// True while a port's caller is on the door's own standard input and
// output (the local screen is then not drawn).
bool ComPortUsesStdio();

// The transport behind COM n (com_index 0..7), or nullptr.
Transport* ComPortTransport(int com_index);

// Closes everything without waiting and forgets it (test start).
void ResetComPorts();

}  // namespace upleech

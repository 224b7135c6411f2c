#pragma once
// The emulated machine's time: its devices run, then the processor takes
// the interrupts they raised.
//
// Devices (the UARTs) never deliver interrupts: they only drive their IRQ
// lines into the interrupt controllers. The processor (pc/interrupts.h)
// takes a raised, unmasked request at an instruction boundary while its
// interrupt flag is set, in one routine. Time passes for the devices at
// these points, each followed by such a boundary:
//   - every host wait (host/idle.h): the machine runs as an idle poller,
//     so the door's waits for keys and for output let it run;
//   - Delay: the door's code stands still for the time asked, the machine
//     runs all the while (its interrupt service too), as on a PC;
//   - CatchUpMachine: a driver's status question (bytes waiting, room for
//     output, the modem lines) is answered for what has arrived by now;
//   - every IN and OUT of an interrupt handler: the UART board's unpaced
//     receivers take what their lines hold (pc/uart16550.h; the flag is
//     clear there, so no delivery follows), so a byte can come while the
//     handler runs, between its last look and its end.
#include <cstdint>

#include "pc/interrupts.h"

namespace upleech {

// One round of a device: it moves what is due by now and drives its lines.
// True when it took input that another round right away may continue
// (a FIFO that filled while bytes are still waiting on the line).
using MachineDevice = bool (*)();

// When a device that keeps time (a paced line) next has work: machine time
// in microseconds (MachineMicros), or a negative number while it has none.
using MachineDue = int64_t (*)();

// Registers a device; the first one puts the machine into the host's idle
// wait as a poller. A device with a due time also bounds the host's sleep
// by it (on the real clock; under the test clock only the test moves
// time). Returns an id for RemoveMachineDevice.
int AddMachineDevice(MachineDevice device, MachineDue due = nullptr);
void RemoveMachineDevice(int id);

// Device rounds, each followed by interrupt delivery, repeated while a
// round took input, at most kMachineRoundsPerRun rounds: a burst of input
// is taken in one run even without FIFO, yet stays well below what a
// door's input ring holds. When the limit cuts a burst short the host
// wait is woken, so the next wait goes on at once.
inline constexpr int kMachineRoundsPerRun = 64;
void RunMachine();

// What the host has for the machine now (socket bytes, keys) comes in,
// without sleeping, then RunMachine. On the real clock this happens once
// the coarse monotonic clock (a few milliseconds' steps) has moved since
// the last look (a question asked again sooner gets the same answer), so a
// loop that asks for every byte stays cheap; under the test
// clock at every call. A call from inside a host wait (a source callback,
// a poller) does nothing.
void CatchUpMachine();

// Between two instructions of the foreground. A read-modify-write of
// memory that an interrupt routine also changes (a ring's count) takes
// more than one instruction; meanwhile the devices go on and, while the
// interrupt flag is set, their interrupts are taken between the read and
// the write, and what the routine wrote is lost to the write. A driver's
// such update passes through here (the machine catches up while the flag
// is set), so an update left without CLI around it shows.
inline void InstructionGap() {
  if (InterruptsEnabled()) CatchUpMachine();
}

// The machine runs for ms milliseconds while the calling code waits
// (Delay): host waits until the time is up. Under the test clock the
// clock moves forward one millisecond at a time, the machine running (a
// host wait that does not sleep) after each, as it would in real time.
void PassMachineTime(int ms);

// Forgets every device (ResetIdle forgets the poller itself).
void ResetMachine();

}  // namespace upleech

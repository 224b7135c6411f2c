#pragma once

namespace upleech {
// Every module's reset, registered by the module itself, so that a test can
// start from the state of a freshly started program without a hand-kept
// list. A module registers from the file that defines its state, through
// a namespace-scope object there: that file is linked whenever the state
// is used, so its reset cannot be left out.
//
// Resets run phase by phase; within a phase, in the order of registration.

enum class ResetPhase : unsigned char {
  kUsersOfOthers,  // modules that leave other modules' lists (the idle wait, the UARTs) first
  kState,          // plain module state, the serial layer's records among it
  kDevices,        // the emulated UARTs, which leave the I/O bus and the idle wait
  kMachine,        // the I/O bus, the interrupt controllers, the vector table, the BIOS
};

// Adds reset to the registry; returns true so that a namespace-scope
// constant can hold the call.
bool RegisterModuleReset(ResetPhase phase, const char* name, void (*reset)());

// Runs every registered reset.
void ResetEveryModule();

// The names of the registered resets in the order they run (tests, tracing).
int RegisteredResetCount();
const char* RegisteredResetName(int index);

}  // namespace upleech

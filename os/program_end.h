#pragma once
// The program's end: an exit code and the chain of exit routines.
//
// Ending the program throws ProgramExit, which unwinds to RunProgram. That
// runs every linked exit routine in the reverse order of linking and returns
// the exit code, so a test can run the door's code, watch it end and look at
// what the exit routines did without its own process ending.
#include <functional>

namespace upleech {

struct ProgramExit {
  int code;
};

using ExitRoutine = void (*)();

// Ends the program with the exit code (does not return).
[[noreturn]] void EndProgram(int code);

// Links an exit routine into the chain; the last linked runs first.
void LinkExitRoutine(ExitRoutine routine);

// Runs the linked exit routines, newest first, each once, and empties the
// chain. An exit routine that itself ends the program stops only itself.
void RunExitRoutines();

// Runs body as a whole program: returns its exit code (0 when body returns)
// after the exit routines have run.
int RunProgram(const std::function<void()>& body);

// True while RunProgram is running its body (nested programs are refused).
bool ProgramRunning();

// Empties the exit chain without running it (test start).
void ResetProgramEnd();

}  // namespace upleech

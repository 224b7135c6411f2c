/*
 * Turns the end of the program into an exception that RunProgram catches, so the stack unwinds
 * before the exit routines run. The chain and the running flag live in End.
 */
#include "os/program_end.h"

#include "common/module_reset.h"

#include <vector>

namespace upleech {

namespace {

struct ProgramEndState {
  std::vector<ExitRoutine> chain;
  bool running = false;
};

ProgramEndState End;

}  // namespace

void EndProgram(int code) { throw ProgramExit{code}; }

void LinkExitRoutine(ExitRoutine routine) { End.chain.push_back(routine); }

void RunExitRoutines() {
  while (!End.chain.empty()) {
    ExitRoutine routine = End.chain.back();
    // Unlinked before the call, so a routine that throws is not run twice; one it links itself
    // runs next.
    End.chain.pop_back();
    try {
      routine();
    } catch (const ProgramExit&) {
      // An exit routine that fails ends only itself; the rest still run.
    }
  }
}

int RunProgram(const std::function<void()>& body) {
  int code = 0;
  End.running = true;
  try {
    body();
  } catch (const ProgramExit& exit) {
    code = exit.code;
  }
  // ProgramRunning still answers true inside the exit routines.
  RunExitRoutines();
  End.running = false;
  return code;
}

bool ProgramRunning() { return End.running; }

void ResetProgramEnd() { End = ProgramEndState{}; }

namespace {
[[maybe_unused]] const bool kResetRegistered =
    RegisterModuleReset(ResetPhase::kState, "program end", ResetProgramEnd);
}  // namespace

}  // namespace upleech

#include "macro/door_program.h"

#include <exception>

#include "common/short_string.h"
#include "door/shutdown.h"
#include "door/startup.h"
#include "macro/expand.h"
#include "macro/macro_state.h"
#include "os/program_end.h"

namespace upleech {

namespace {

// "■ " and the exception's text, as the kit's own messages begin.
ShortString FailureMessage(const char* what) {
  return CutShort(ShortString("\xFE ") + (what != nullptr && *what != '\0' ? what : "Unexpected error"));
}

// Runs step; an exception other than the program's end comes back as its
// message (empty when step returned).
template <typename Step>
ShortString Guarded(const Step& step) {
  try {
    step();
  } catch (const ProgramExit&) {
    throw;
  } catch (const std::exception& failure) {
    return FailureMessage(failure.what());
  } catch (...) {
    return FailureMessage(nullptr);
  }
  return ShortString();
}

void RunDoorSteps(const std::vector<std::string>& args, const DoorBody& body) {
  ShortString failure = Guarded([&] {
    DoorProgramStartup(args);
    LinkMacroExpansion();
    MacroStartup(ProgramArguments());  // the node form, also after --dropfile
  });
  if (!failure.empty()) ShowErrorBanner(failure);
  failure = Guarded([&] { body(ProgramArguments()); });
  DoorShutdown();
  if (failure.empty()) return;
  WriteErrorBanner(failure);
  EndProgram(kDoorFailedExitCode);
}

}  // namespace

int RunDoorProgram(const std::vector<std::string>& args, const DoorBody& body) {
  return RunProgram([&] { RunDoorSteps(args, body); });
}

int RunDoorProgram(int argc, char** argv, const DoorBody& body) {
  std::vector<std::string> args(argv, argv + argc);
  return RunDoorProgram(args, body);
}

}  // namespace upleech

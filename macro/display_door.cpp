#include "macro/display_door.h"

#include <cstdio>

#include "door/prompts.h"
#include "door/text_helpers.h"
#include "macro/door_program.h"
#include "macro/file_display.h"
#include "os/program_end.h"

namespace upleech {

namespace {

// Told before anything starts, so no caller is waited for and no port is
// opened for a command line that cannot work.
[[noreturn]] void ShowUsage() {
  std::fprintf(stderr, "%s\n", kDisplayDoorUsage);
  std::fflush(stderr);
  EndProgram(0);
}

}  // namespace

int RunDisplayDoor(const std::vector<std::string>& args) {
  if (args.size() < 3 || args[2].empty()) return RunProgram(ShowUsage);
  // As the report's normal end: the door exchange record goes back to the
  // host with the time left and whatever the sysop changed meanwhile.
  return RunDoorProgram(args, [](const std::vector<std::string>& door_args) {
    TypeNamedFile(UpperCaseText(CutShort(door_args[2])));
    PausePrompt();
  });
}

}  // namespace upleech

#include "macro/display_door.h"

#include <cstdio>

#include "door/drop_start.h"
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

// The same for the drop-file form.
[[noreturn]] void ShowDropUsage() {
  std::fprintf(stderr, "%s\n", kDisplayDoorDropUsage);
  std::fflush(stderr);
  EndProgram(0);
}

}  // namespace

int RunDisplayDoor(const std::vector<std::string>& args) {
  const std::size_t name_index = FirstDoorArgument(args);  // after --dropfile PATH [--text-dir DIR]
  if (args.size() <= name_index || args[name_index].empty()) {
    return RunProgram(DropFileArguments(args) ? ShowDropUsage : ShowUsage);
  }
  // As the report's normal end: the door exchange record goes back to the
  // host with the time left and whatever the sysop changed meanwhile. The
  // body sees the node form, "qvtype <node> <name>", after --dropfile too.
  return RunDoorProgram(args, [](const std::vector<std::string>& door_args) {
    TypeNamedFile(UpperCaseText(CutShort(door_args[2])));
    PausePrompt();
  });
}

}  // namespace upleech

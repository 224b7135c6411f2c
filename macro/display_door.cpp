#include "macro/display_door.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "door/drop_start.h"
#include "door/prompts.h"
#include "door/startup.h"
#include "door/text_helpers.h"
#include "macro/door_program.h"
#include "macro/file_display.h"
#include "os/dos_codes.h"
#include "os/hints.h"
#include "os/paths.h"
#include "os/program_end.h"

namespace upleech {

namespace {

// Told before anything starts, so no caller is waited for and no port is
// opened for a command line that cannot work. An option among the
// arguments (qvtype --bogus) gets a hint naming --help.
[[noreturn]] void ShowUsage(const std::vector<std::string>& args) {
  std::fprintf(stderr, "%s\n", kDisplayDoorUsage);
  std::fflush(stderr);
  for (const std::string& arg : args) {
    if (arg.rfind("--", 0) == 0) {
      WriteHintLine(CommandLineHint(args));
      break;
    }
  }
  EndProgram(0);
}

// The same for the drop-file form.
[[noreturn]] void ShowDropUsage() {
  std::fprintf(stderr, "%s\n", kDisplayDoorDropUsage);
  std::fflush(stderr);
  EndProgram(0);
}

// The names looked for, as the sysop finds them: the DOS name and, where it
// differs, the Linux path.
std::string OnThisSystem(const ShortString& name) {
  std::string path;
  if (ResolvePath(name, &path) != kDosOk || path == name) return name;
  return name + " (" + path + ")";
}

// A display name that finds no file shows nothing but the pause prompt:
// standard error says which names were looked for.
void SayWhenNoDisplayFound(const ShortString& name) {
  if (ChooseNamedFile(name).kind != DisplayKind::kNone) return;
  ShortString path = NamedFilePath(name);
  std::string looked;
  bool ansi_only = false;
  if (NamedPathHasExtension(path)) {
    looked = OnThisSystem(path);
  } else {
    for (const char* extension : kDisplayExtensions) {
      if (!looked.empty()) looked += ", ";
      looked += OnThisSystem(CutShort(path + extension));
    }
    ansi_only = FileExists(CutShort(path + ".ANS"));
  }
  std::fprintf(stderr, "%s: no display file for %s: looked for %s%s\n", program_invocation_short_name,
               name.c_str(), looked.c_str(),
               ansi_only ? " (the .ANS file is for ANSI callers only, and there is no .ASC)" : "");
  std::fflush(stderr);
}

}  // namespace

int RunDisplayDoor(const std::vector<std::string>& args) {
  const std::size_t name_index = FirstDoorArgument(args);  // after --dropfile PATH [--text-dir DIR]
  const bool drop_form = DropFileArguments(args);
  if (args.size() <= name_index || args[name_index].empty()) {
    if (drop_form) return RunProgram(ShowDropUsage);
    return RunProgram([&] { ShowUsage(args); });
  }
  HintUnusedArguments(args, name_index, drop_form ? "--dropfile PATH [--text-dir DIR] NAME" : "NODE NAME");
  // As the report's normal end: the door exchange record goes back to the
  // host with the time left and whatever the sysop changed meanwhile. The
  // body sees the node form, "qvtype <node> <name>", after --dropfile too.
  return RunDoorProgram(args, [](const std::vector<std::string>& door_args) {
    ShortString name = UpperCaseText(CutShort(door_args[2]));
    SayWhenNoDisplayFound(name);
    TypeNamedFile(name);
    PausePrompt();
  });
}

}  // namespace upleech

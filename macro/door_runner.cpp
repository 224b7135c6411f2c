#include "macro/door_runner.h"

#include <string>
#include <vector>

#include "door/kit_state.h"
#include "door/other_door.h"
#include "door/time_left.h"
#include "door/text_helpers.h"
#include "host/idle.h"
#include "hostfiles/records.h"
#include "macro/macro_state.h"
#include "os/dos_error.h"
#include "os/environment.h"
#include "os/files.h"
#include "os/paths.h"
#include "os/run_program.h"
#include "pc/tick_clock.h"
#include "serial/convenience.h"
#include "view/term_view.h"

namespace upleech {

namespace {

constexpr const char* kFallbackShell = "/bin/sh";
constexpr uint16_t kDrainTicks = 100;
constexpr int kSettlePasses = 3;

bool IsSeparator(char ch) { return ch == '\\' || ch == '/'; }

// A name with a separator in it ("..\..\ETC", "SUB/GAME") is a path, not
// the name of a batch file of the door directory: it names none, and
// nothing runs, so display text cannot start a program elsewhere.
bool NamesABatchFileHere(const ShortString& name) {
  for (char ch : name) {
    if (IsSeparator(ch)) return false;
  }
  return true;
}

void ChangeDirectoryOrDie(const std::string& name) {
  int error = DosChangeDirectory(name);
  if (error != kDosOk) RunTimeIoError(error, name);
}

std::string LinuxPath(const std::string& name) {
  std::string path;
  return ResolvePath(name, &path) == kDosOk ? path : name;
}

// A COMSPEC that names a path goes through the resolver (it may be a DOS
// name); a bare program name is looked for along PATH.
std::string InterpreterPath(const std::string& comspec) {
  bool has_path = comspec.find_first_of("\\/:") != std::string::npos;
  return has_path ? LinuxPath(comspec) : comspec;
}

// The emulated UART sends only while the door waits in its idle loop, not
// while it waits for a child; so what the door has queued for the caller
// goes out first (the ring at most 100 ticks, then a few looks that hand
// the UART's last bytes to the line), as it would have gone out under the
// interrupt service while the other program ran.
void LetOutputDrain() {
  if (Kit.Door.LocalMode || Kit.CallerPort == nullptr) return;
  DrainOutput(Kit.CallerPort, kDrainTicks);
  for (int pass = 0; pass < kSettlePasses; ++pass) WaitForActivity(0);
}

// The batch file's program runs; neither a failed start nor its exit code
// is looked at.
void RunBatchFile(const std::string& batch_file) {
  LetOutputDrain();
  std::string batch_path = LinuxPath(batch_file);
  std::string comspec = GetEnvironment("COMSPEC");
  std::string directory;
  DosGetCurrentDirectory(&directory);
  // The other program has the sysop's terminal to itself while it runs;
  // the door's screen is drawn again afterwards.
  SuspendTermView();
  if (comspec.empty()) {
    RunChildProgram(kFallbackShell, {batch_path, Macro.NodeArgument}, directory);
  } else {
    RunChildProgram(InterpreterPath(comspec), {"/c", batch_path, Macro.NodeArgument}, directory);
  }
  ResumeTermView();
}

}  // namespace

ShortString DoorDirOfSet(uint8_t index) {
  if (Kit.FromDropFile) return Kit.DropDir;  // beside the display files
  return index < kDirectorySetCount ? DoorDir(Macro.Config, index) : ShortString();
}

void RunDoor(const ShortString& name) {
  std::string saved;
  int error = DosGetCurrentDirectory(&saved);
  if (error != kDosOk) RunTimeIoError(error, ".");
  Macro.SavedDir = CutShort(saved);
  Macro.DoorDirText = DoorDirOfSet(Macro.Door.DirSetIndex);
  if (!Macro.DoorDirText.empty() && IsSeparator(Macro.DoorDirText.back())) {
    Macro.DoorDirText.pop_back();
  }
  if (!Macro.DoorDirText.empty()) ChangeDirectoryOrDie(Macro.DoorDirText);
  ShortString batch_file = CutShort(Macro.DoorDirText + "\\" + name + ".bat");
  if (NamesABatchFileHere(name) && FileExists(batch_file)) {
    const DoorRecord before = Macro.Door;
    const uint32_t run_start_tick = BiosTicks();
    RunBatchFile(batch_file);
    const uint32_t run_ticks = TicksSince(run_start_tick);
    ReadMacroRecords();
    // The kit's copy, the one written back at the end, keeps what the
    // other program changed.
    KeepOtherDoorsChanges(before, Macro.Door, run_ticks);
    NoteDoorFileAfterOtherDoor();
  }
  ChangeDirectoryOrDie(saved);
}

}  // namespace upleech

/*
 * Keeps the macro module's single state object and fills its two record copies. They come from the
 * kit when a drop file started the door, otherwise from files named at start-up. Rereading uses
 * those stored names, so start-up has to run first.
 */
#include "macro/macro_state.h"

#include "common/module_reset.h"
#include "door/kit_state.h"
#include "os/environment.h"

namespace upleech {

MacroState Macro;

// Clears the fields without a default too, so macros and pauses stay off until the next start-up.
void ResetMacro() { Macro = MacroState{}; }

namespace {

// Started from a drop file, the kit's records are the only ones there are.
void UseKitRecords() {
  Macro.Config = Kit.Config;
  Macro.Door = Kit.Door;
}

}  // namespace

void ReadMacroRecords() {
  if (Kit.FromDropFile) return UseKitRecords();
  Macro.Config = ReadNodeConfigFile(Macro.ConfigName);
  Macro.Door = ReadDoorRecordFile(Macro.DoorName);
}

namespace {
[[maybe_unused]] const bool kResetRegistered =
    RegisterModuleReset(ResetPhase::kState, "macro", ResetMacro);
}  // namespace

void MacroStartup(const std::vector<std::string>& args) {
  Macro.DisplayDepth = 0;
  Macro.NodeArgument = args.size() > 1 ? CutShort(args[1]) : ShortString();
  if (Kit.FromDropFile) {
    UseKitRecords();
  } else {
    Macro.ConfigName = CutShort(GetEnvironment("SYSTEM") + "\\config." + Macro.NodeArgument);
    Macro.Config = ReadNodeConfigFile(Macro.ConfigName);
    // Needs the configuration just read: its DoorFileDir with node argument 1 gives a name ending
    // in \qvdoor.1.
    Macro.DoorName = CutShort(Macro.Config.DoorFileDir + "\\qvdoor." + Macro.NodeArgument);
    Macro.Door = ReadDoorRecordFile(Macro.DoorName);
  }
  Macro.MacrosEnabled = true;
  Macro.PauseEnabled = true;
}

}  // namespace upleech

/*
 * Holds the one MacroState the macro module shares and fills it at start-up. The steps of
 * MacroStartup depend on each other: the node argument forms the configuration's name, and the
 * configuration read from it gives the directory of the door record.
 */
#include "macro/macro_state.h"

#include "common/module_reset.h"
#include "os/environment.h"

namespace upleech {

MacroState Macro;

void ResetMacro() { Macro = MacroState{}; }

// DoorName is not formed again, so a DoorFileDir changed in the configuration since start-up does
// not move the door record.
void ReadMacroRecords() {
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
  Macro.ConfigName = CutShort(GetEnvironment("SYSTEM") + "\\config." + Macro.NodeArgument);
  Macro.Config = ReadNodeConfigFile(Macro.ConfigName);
  Macro.DoorName = CutShort(Macro.Config.DoorFileDir + "\\qvdoor." + Macro.NodeArgument);
  Macro.Door = ReadDoorRecordFile(Macro.DoorName);
  Macro.MacrosEnabled = true;
  Macro.PauseEnabled = true;
}

}  // namespace upleech

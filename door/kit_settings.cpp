// The door's own choice of the kit's fixed texts and limit, kept apart from
// the kit's state so that they may be set before the start-up.
#include "door/kit_settings.h"

#include "common/module_reset.h"

namespace upleech {

namespace {

// Zero means "as the kit has it": a fresh program uses the kit's own.
struct KitSettingsState {
  ShortString usage_program_name;
  bool time_warning_set;
  ShortString time_warning;
  int32_t inactivity_seconds;
};

KitSettingsState Settings;

}  // namespace

void SetUsageProgramName(const ShortString& name) { Settings.usage_program_name = name; }

void SetTimeWarningText(const ShortString& text) {
  Settings.time_warning = text;
  Settings.time_warning_set = true;
}

void SetInactivityLimit(int32_t seconds) { Settings.inactivity_seconds = seconds > 0 ? seconds : 0; }

ShortString UsageMessage() {
  const ShortString name =
      Settings.usage_program_name.empty() ? ShortString(kDefaultUsageProgramName) : Settings.usage_program_name;
  return CutShort("Usage  : " + name + " <Node Number>");
}

ShortString TimeWarningText() {
  return Settings.time_warning_set ? Settings.time_warning : ShortString(kDefaultTimeWarning);
}

int32_t InactivityLimitSeconds() {
  return Settings.inactivity_seconds > 0 ? Settings.inactivity_seconds : kDefaultInactivitySeconds;
}

void ResetKitSettings() { Settings = KitSettingsState{}; }

namespace {
[[maybe_unused]] const bool kResetRegistered =
    RegisterModuleReset(ResetPhase::kState, "kit settings", ResetKitSettings);
}  // namespace

}  // namespace upleech

#include "common/module_reset.h"

#include <algorithm>
#include <vector>

namespace upleech {

namespace {

struct ModuleReset {
  ResetPhase phase;
  const char* name;
  void (*reset)();
};

// Reached through a function so that registrations made during static
// initialisation of any file find it constructed.
std::vector<ModuleReset>& Registry() {
  static std::vector<ModuleReset> registry;
  return registry;
}

}  // namespace

bool RegisterModuleReset(ResetPhase phase, const char* name, void (*reset)()) {
  std::vector<ModuleReset>& registry = Registry();
  auto after_phase = std::upper_bound(
      registry.begin(), registry.end(), phase,
      [](ResetPhase value, const ModuleReset& entry) { return value < entry.phase; });
  registry.insert(after_phase, ModuleReset{phase, name, reset});
  return true;
}

void ResetEveryModule() {
  for (const ModuleReset& entry : Registry()) entry.reset();
}

int RegisteredResetCount() { return static_cast<int>(Registry().size()); }

const char* RegisteredResetName(int index) { return Registry()[static_cast<std::size_t>(index)].name; }

}  // namespace upleech

/*
 * Defines the kit's shared state and hook table, and registers the state's reset.
 */
#include "door/kit_state.h"

#include "common/module_reset.h"

namespace upleech {

KitState Kit;
KitHookTable KitHooks;

void ResetKit() {
  // Must run before the assignment below nulls the pointer.
  if (Kit.CaptureFile != nullptr) std::fclose(Kit.CaptureFile);
  Kit = KitState{};
}

namespace {
[[maybe_unused]] const bool kResetRegistered =
    RegisterModuleReset(ResetPhase::kState, "kit", ResetKit);
}  // namespace

}  // namespace upleech

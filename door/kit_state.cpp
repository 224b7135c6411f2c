#include "door/kit_state.h"

KitState Kit;

void ResetKit() {
  if (Kit.CaptureFile != nullptr) std::fclose(Kit.CaptureFile);
  Kit = KitState{};
}

#pragma once
// Puts every module back into the zeroed state of a freshly started program:
// each module registers its own reset (common/module_reset.h).
#include "common/module_reset.h"

using namespace upleech;

inline void FreshProgram() { ResetEveryModule(); }

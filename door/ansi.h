#pragma once
// The local ANSI emulator: the caller's ANSI stream shown on the console.
#include <cstdint>

#include "common/short_string.h"

namespace upleech {

struct AnsiEmulatorState {
  uint8_t AnsiState;       // 0 text, 1 ESC seen, 2 inside ESC [
  ShortString AnsiParams;  // at most 10 characters
  uint8_t SavedColumn, SavedRow;
};

extern AnsiEmulatorState Ansi;

void AnsiFeed(char ch);
void ResetAnsi();

}  // namespace upleech

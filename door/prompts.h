#pragma once
// Pause and More prompts, the line editor and the word splitter.
#include <cstdint>

#include "common/short_string.h"

namespace upleech {

void PausePrompt();

// Puts PausePrompt into the kit's hook table, for the output's pause code
// (also done when this file is linked).
void LinkPausePrompt();
void MorePrompt();
ShortString ReadLine(uint8_t max_length);
ShortString EditLineKey(const ShortString& line, char key, uint8_t max_length);
void ParseWords(const ShortString& line, bool upper_case);

}  // namespace upleech

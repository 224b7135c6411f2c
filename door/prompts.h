#pragma once
// Pause and More prompts, the line editor and the word splitter. Each waits
// through GetKey (door/input.h), so the call monitor runs while it waits and
// may end the door there (DoorShutdown, exit code 0: lost carrier, time used
// up, the inactivity limit, the sysop's Alt-H or Alt-X).
#include <cstdint>

#include "common/short_string.h"

namespace upleech {

// Shows "(Pause)...Space to Resume: " and waits for Space or Enter, or for
// the sysop's interruption (a chat or macro); then erases the prompt on
// both screens and sets the line count (LinesShown) to 0. Returns nothing.
void PausePrompt();

// Puts PausePrompt into the kit's hook table, for the output's pause code
// (also done when this file is linked).
void LinkPausePrompt();

// Shows "(Pause)...More(Y/n/ns)? " and reads a two-character answer with
// ReadLine; an answer of N sets the kit's stop flag, NS its non-stop flag
// (both cleared first); erases prompt and answer, sets the line count to 0.
// Returns nothing: CountPagedLine (door/door_calls.h) returns the answer.
void MorePrompt();

// Reads a line of at most max_length characters with the line editor
// (EditLineKey), echoed to both screens; ends on Enter or on the sysop's
// interruption (then with what was typed so far). Returns the line without
// the Enter.
ShortString ReadLine(uint8_t max_length);

// One key of the line editor applied to line, echoed: BS drops the last
// character, Ctrl-X erases the line, a character from 32 up is added while
// the line is shorter than max_length, other keys change nothing. Returns
// the new line.
ShortString EditLineKey(const ShortString& line, char key, uint8_t max_length);

// Splits line at spaces into the kit's command word and up to 20 more words
// (upper-cased when upper_case; each cut to 100 characters). Returns
// nothing; the words are for the kit's More prompt.
void ParseWords(const ShortString& line, bool upper_case);

}  // namespace upleech

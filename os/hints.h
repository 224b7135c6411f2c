#pragma once
// One line on standard error after a message whose cause is plain, leading
// the sysop to the fix: "hint: ..." (the message itself stays as it is).
#include <string>

// Writes "hint: <text>" on standard error; nothing for an empty text.
void WriteHintLine(const std::string& text);

// What a DOS name means on this system, for a file the door could not
// use: for an unmapped drive the variable to set; otherwise the Linux path
// the name stands for, when it differs from the name; else empty.
std::string PathHint(int code, const std::string& name);

// Why a variable the door reads by its exact name has no value: unset, or
// set only under another case; empty when it is set.
std::string UnsetVariableHint(const std::string& variable);

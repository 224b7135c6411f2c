#pragma once
// Macro expansion: the "@" words of display text that stand for values of
// the call, move the caller's cursor, switch the page pause, wait, show a
// file or run a door batch file.
#include "common/short_string.h"
#include "macro/line_writer.h"

namespace upleech {

// Called by the line writer at an "@" while macros are enabled. When the
// window begins with a macro name (tried in the table's order), writes what
// the macro stands for, sets Handled and moves Pos to the macro's last
// character; otherwise leaves the scan unchanged.
void ExpandMacro(LineScan& scan);

// Puts ExpandMacro into the line writer's hook (macro/line_writer.h). Done
// when this file is linked and again by the door's start-up.
void LinkMacroExpansion();

// The 23-character scientific form of an 8-byte total: sign (space or "-"),
// one digit, ".", 14 digits, "E", exponent sign and four exponent digits;
// 15 significant digits, halves rounded away from zero.
// 1536 gives " 1.53600000000000E+0003".
ShortString ScientificText(double value);

// Number of names in the macro table, and the name of entry index (0-based,
// in the order they are tried).
int MacroCount();
const char* MacroName(int index);

}  // namespace upleech

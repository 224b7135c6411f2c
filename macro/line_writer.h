#pragma once
// The macro module's colour-code line writer.
//
// It walks a text and sends it to the caller (SendRemote) and to the local
// console, acting on "@X" colour codes (one combined ANSI sequence each, for
// an ANSI caller by the module's DoorRecord.Graphics), "@CLS@", the pause
// mark Ctrl-A and the macros of macro/expand.h.
#include <array>
#include <cstdint>

#include "common/control_chars.h"
#include "common/short_string.h"

namespace upleech {

// Scan state of one text being written. Pos is 1-based, as the macro
// expander's arithmetic reads it: the character looked at is Text[Pos - 1].
struct LineScan {
  ShortString Text;  // the text, case unchanged
  int16_t Pos = 0;
  ShortString Window;  // upper-cased, up to 12 characters from Pos
  ShortString Rest;    // upper-cased, from Pos to the end
  bool Handled = false;
};

inline constexpr std::size_t kScanWindowLength = 12;

inline constexpr std::array<char, 16> HexDigits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                   '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
// ANSI foreground number of each PC colour 0..7 (background: plus 10).
inline constexpr std::array<int, 8> AnsiColour = {30, 34, 32, 36, 31, 35, 33, 37};

// Writes the text with its codes and macros acted on; no line end.
void WriteCodedText(const ShortString& text);
// WriteCodedText, then CR LF by WriteAnsiLn of the empty text.
void WriteCodedLine(const ShortString& text);

// Writes text exactly as stored: no code, macro or pause mark inside it is
// acted on, and a control byte shows as a visible stand-in, so the text
// takes one column per character on both screens.
void WriteCodedLiteral(const ShortString& text);

// The sequence an ANSI caller receives for "@X" background B, foreground F
// (0..15 each): ESC [0;1;37;40m for B 0, F 15.
ShortString ColourCodeSequence(int background, int foreground);

// Value of one hexadecimal digit of HexDigits (upper case), or -1.
int HexDigitValue(char digit);

// Fills the window and the rest from Pos (shared with the macro expander).
void LoadScanView(LineScan& scan);

// The line writer's call into macro expansion (macro/expand.h), which sits
// above it: an expansion writes through the line writer and shows files
// that do. LinkMacroExpansion fills the slot, and the door's start-up calls
// it; while the slot is empty an "@" is written as it stands. Not cleared by
// a module reset: it is the program's wiring, not its state.
struct LineWriterHookTable {
  void (*expand_macro)(LineScan& scan);
};

extern LineWriterHookTable LineWriterHooks;

}  // namespace upleech

#pragma once
// The output path: every character for the caller, the capture file and the
// local screen. None of these calls returns a result or reads a key; a full
// output ring is waited on (up to about 5.5 s at a time) before each byte.
// The only end of the door here is a failing write to the capture file
// (the run-time I/O error end, the DOS error number as exit code). Display
// sets the count of visible characters the prompts erase; "@CLS@" sets the
// line count (LinesShown) to 0.
#include <cstdint>

#include "common/short_string.h"

namespace upleech {


void SendRemote(const ShortString& text);   // caller and capture file only
void WritePlain(const ShortString& text);   // SendRemote, then direct placement locally
void WriteAnsi(const ShortString& text);    // SendRemote, then the local ANSI emulator
void WriteAnsiLn(const ShortString& text);  // WriteAnsi of text + CR LF
void Display(const ShortString& text);      // the "@X" colour-code translator
void DisplayLn(const ShortString& text);    // Display of text + CR LF (cut at 255)
void EraseChars(uint8_t count);             // erases count characters before the cursor, both sides
void PlaceCursor(uint8_t column, uint8_t row);  // local hardware cursor, 1-based screen cell

// What replaces a control byte (00h-1Fh, 7Fh) in VisibleText: one byte,
// so a row keeps its width. A control byte cannot be shown as its PC glyph,
// because the same byte reaches the caller and acts there (1Bh starts an
// escape sequence, 0Dh moves the cursor); Display would act on 01h too.
inline constexpr char kControlStandIn = '?';

// text with every control byte replaced by kControlStandIn: for names and
// other host-record texts shown in fixed-width rows.
ShortString VisibleText(const ShortString& text);

}  // namespace upleech

#pragma once
// The output path: every character for the caller, the capture file and the
// local screen.
#include <cstdint>

#include "common/short_string.h"

void SendRemote(const ShortString& text);   // caller and capture file only
void WritePlain(const ShortString& text);   // SendRemote, then direct placement locally
void WriteAnsi(const ShortString& text);    // SendRemote, then the local ANSI emulator
void WriteAnsiLn(const ShortString& text);  // WriteAnsi of text + CR LF
void Display(const ShortString& text);      // the "@X" colour-code translator
void DisplayLn(const ShortString& text);    // Display of text + CR LF (cut at 255)
void EraseChars(uint8_t count);             // erases count characters before the cursor, both sides
void PlaceCursor(uint8_t column, uint8_t row);  // local hardware cursor, 1-based screen cell

#pragma once
// Code page 437: the PC's character set, and its Unicode glyphs.
#include <cstdint>
#include <string>

namespace upleech {

// The glyph the PC screen shows for a byte (control bytes as their
// pictures; 00h as a blank).
char32_t Cp437Glyph(uint8_t byte);

// The code page 437 byte for a Unicode code point; false when it has none.
// ASCII maps to itself.
bool UnicodeToCp437(char32_t code_point, uint8_t* byte);

// UTF-8 text of one code point.
std::string EncodeUtf8(char32_t code_point);

// What a UTF-8 caller receives for one byte of the door's output: control
// bytes (00h-1Fh, 7Fh) unchanged, every other byte as the UTF-8 text of its
// code page 437 character.
std::string Cp437ByteToUtf8(uint8_t byte);

}  // namespace upleech

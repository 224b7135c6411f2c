#pragma once
// Host texts (code page 437 bytes) on a UTF-8 terminal and back.
#include <string>

namespace upleech {

// Each byte as the UTF-8 text of the glyph the PC shows for it (the control
// bytes as their pictures), so that a text shown can be typed back.
std::string Cp437ToUtf8(const std::string& bytes);

// UTF-8 text as code page 437 bytes; false (with the offending character in
// *error) when the text is not UTF-8 or names a character the code page
// does not have.
bool Utf8ToCp437(const std::string& text, std::string* bytes, std::string* error);

}  // namespace upleech

/*
 * Converts between code page 437 bytes and UTF-8 text, one character at a time. Going to UTF-8
 * each byte is simply replaced by its glyph; coming back, DecodeOne cuts out one sequence and the
 * code page lookup must then know the character, so either step can refuse the text.
 */
#include "tools/text_codec.h"

#include <cstdint>

#include "common/cp437.h"

namespace upleech {

namespace {

// The length of the UTF-8 sequence starting with lead, 0 when lead cannot
// start one.
int SequenceLength(uint8_t lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

bool DecodeOne(const std::string& text, std::size_t* at, char32_t* code_point) {
  uint8_t lead = static_cast<uint8_t>(text[*at]);
  int length = SequenceLength(lead);
  // Checked before the loop below, so that a sequence cut short at the end of the text is not read
  // past it.
  if (length == 0 || *at + static_cast<std::size_t>(length) > text.size()) return false;
  // The mask leaves the lead's payload bits: C3 A9 gives 0xC3 & 0x1F = 3, then 3 << 6 | 0x29 =
  // 0xE9.
  char32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    uint8_t next = static_cast<uint8_t>(text[*at + i]);
    if ((next & 0xC0) != 0x80) return false;
    value = value << 6 | (next & 0x3F);
  }
  *at += static_cast<std::size_t>(length);
  *code_point = value;
  return true;
}

}  // namespace

std::string Cp437ToUtf8(const std::string& bytes) {
  std::string text;
  for (char byte : bytes) text += EncodeUtf8(Cp437Glyph(static_cast<uint8_t>(byte)));
  return text;
}

bool Utf8ToCp437(const std::string& text, std::string* bytes, std::string* error) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    char32_t code_point = 0;
    std::size_t start = at;
    if (!DecodeOne(text, &at, &code_point)) {
      *error = "the text is not UTF-8 at byte " + std::to_string(start + 1);
      return false;
    }
    uint8_t byte = 0;
    if (!UnicodeToCp437(code_point, &byte)) {
      // Appended, not "literal" + std::string, which trips GCC 12's
      // -Wrestrict false positive (GCC bug 105329) at -O2.
      *error = '"';
      // DecodeOne has moved at past the character, so start to at spans exactly its bytes.
      error->append(text, start, at - start);
      *error += "\" is not in code page 437";
      return false;
    }
    out += static_cast<char>(byte);
  }
  *bytes = out;
  return true;
}

}  // namespace upleech

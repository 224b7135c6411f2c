// TextToLong over arbitrary text, against a parser of its rules written
// here on its own: leading spaces; an optional "+" or "-"; decimal digits
// within -2147483648..2147483647, or "$" and hexadecimal digits whose value
// fits 32 bits (eight digits F are -1; the sign negates the 32-bit pattern);
// nothing after the digits. Anything else is 0. The undefined-behaviour
// checker watches the arithmetic; LongToText of the result reads back.
#include <cstdint>
#include <string>

#include "door/text_helpers.h"
#include "fuzz_support.h"

using namespace upleech;

namespace {

int Digit(char ch, int base) {
  int value = -1;
  if (ch >= '0' && ch <= '9') value = ch - '0';
  else if (ch >= 'a' && ch <= 'f') value = ch - 'a' + 10;
  else if (ch >= 'A' && ch <= 'F') value = ch - 'A' + 10;
  return value < base ? value : -1;
}

int32_t Reference(const std::string& text) {
  std::size_t at = text.find_first_not_of(' ');
  if (at == std::string::npos) return 0;
  int sign = 1;
  if (text[at] == '+' || text[at] == '-') {
    if (text[at] == '-') sign = -1;
    ++at;
  }
  int base = 10;
  if (at < text.size() && text[at] == '$') {
    base = 16;
    ++at;
  }
  if (at >= text.size()) return 0;
  // Wide enough that no digit string can overflow before it is refused.
  __int128 value = 0;
  for (; at < text.size(); ++at) {
    int digit = Digit(text[at], base);
    if (digit < 0) return 0;
    value = value * base + digit;
    if (value > (static_cast<__int128>(1) << 40)) return 0;  // far past any accepted value
  }
  if (base == 16) {
    if (value > 0xFFFFFFFF) return 0;
    uint32_t bits = static_cast<uint32_t>(value);
    if (sign < 0) bits = ~bits + 1;
    return static_cast<int32_t>(bits);
  }
  __int128 signed_value = sign * value;
  if (signed_value < INT32_MIN || signed_value > INT32_MAX) return 0;
  return static_cast<int32_t>(signed_value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size > 255 ? 255 : size);
  int32_t value = TextToLong(text);
  FUZZ_CHECK(value == Reference(text));
  FUZZ_CHECK(TextToLong(LongToText(value)) == value);
  return 0;
}

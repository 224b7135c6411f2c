/*
 * Copies text byte by byte, handing control bytes to one shared hex writer.
 */
#include "common/shown_controls.h"

#include <cstdint>

namespace upleech {

void AppendByteEscape(std::string& out, unsigned char byte) {
  static const char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

std::string ControlsShown(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (char c : text) {
    // Unsigned, or where char is signed 80h-FFh would be negative and pass for control bytes.
    auto byte = static_cast<uint8_t>(c);
    if (byte < 0x20 || byte == 0x7F) {
      AppendByteEscape(shown, byte);
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace upleech

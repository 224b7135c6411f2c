#pragma once
// ShortString: a length-limited text of code page 437 bytes (at most 255).
// The door keeps texts in std::string and cuts them where a 255-byte limit
// applies, so that every text the host or the caller sees fits its field.
#include <cstddef>
#include <string>

namespace upleech {

using ShortString = std::string;

inline constexpr std::size_t kShortStringMax = 255;

// text cut to limit bytes (255 unless told).
inline ShortString CutShort(ShortString text, std::size_t limit = kShortStringMax) {
  if (text.size() > limit) text.resize(limit);
  return text;
}

}  // namespace upleech

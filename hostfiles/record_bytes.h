#pragma once
// The byte encodings of the host's records: little-endian integers, a
// Boolean byte (0 false, anything else true), 8-byte IEEE 754 doubles, and
// length-prefixed strings.
//
// A string field of size_bytes bytes holds a length byte and at most
// size_bytes - 1 characters (never more than 255). A length byte larger
// than that is read as the field's capacity: a longer text would reach into
// the neighbouring fields.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/short_string.h"

namespace upleech {

inline int32_t ReadLongInt(const uint8_t* at) {
  uint32_t value = static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
                   static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
  return static_cast<int32_t>(value);
}

inline void WriteLongInt(uint8_t* at, int32_t value) {
  uint32_t bits = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(bits >> (8 * i));
}

inline uint64_t ReadDoubleBits(const uint8_t* at) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = bits << 8 | at[i];
  return bits;
}

inline double ReadDouble(const uint8_t* at) {
  uint64_t bits = ReadDoubleBits(at);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

inline void WriteDouble(uint8_t* at, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(bits >> (8 * i));
}

// Characters a string field of size_bytes bytes can hold.
inline std::size_t StringCapacity(int size_bytes) {
  std::size_t room = size_bytes > 1 ? static_cast<std::size_t>(size_bytes - 1) : 0;
  return room < kShortStringMax ? room : kShortStringMax;
}

// The text of a string field, its length clamped to the field's capacity.
inline std::string_view ReadStringView(const uint8_t* at, int size_bytes) {
  std::size_t length = at[0];
  std::size_t capacity = StringCapacity(size_bytes);
  if (length > capacity) length = capacity;
  return std::string_view(reinterpret_cast<const char*>(at + 1), length);
}

inline ShortString ReadString(const uint8_t* at, int size_bytes) {
  return ShortString(ReadStringView(at, size_bytes));
}

// Writes the length byte and the characters (cut to the capacity); the
// bytes after the text keep what they held.
inline void WriteString(uint8_t* at, int size_bytes, std::string_view text) {
  std::size_t length = text.size();
  std::size_t capacity = StringCapacity(size_bytes);
  if (length > capacity) length = capacity;
  at[0] = static_cast<uint8_t>(length);
  if (length > 0) std::memcpy(at + 1, text.data(), length);
}

}  // namespace upleech

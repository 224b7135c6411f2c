/*
 * Turns single record fields into text and back, working on the raw record bytes at the offset,
 * type and size that a RecordField gives. Reading picks a formatter by type. Setting picks a
 * parser that checks the whole text before it touches the record, so a refused value leaves the
 * bytes as they were and fills the error message. The caller supplies a record buffer long enough
 * for the field's offset and size.
 */
#include "hostfiles/record_fields.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostfiles/record_bytes.h"

namespace upleech {

namespace {

std::string Lower(const std::string& text) {
  std::string lower = text;
  // The cast matters: std::tolower is undefined for a negative char, which bytes above 127 can be.
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return lower;
}

std::string DoubleText(double value) {
  char text[40];
  // Whole byte counts read best without an exponent.
  if (value == std::floor(value) && std::fabs(value) < 1e15) {
    // 1536.0 gives "1536", while 1e15 is past the limit and comes out of the loop below as
    // "1e+15".
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
  }
  // This 17-digit text is the fallback for a NaN, which compares unequal to itself and so passes
  // through the whole loop without a match.
  std::snprintf(text, sizeof text, "%.17g", value);
  // The shortest text that reads back as the same number.
  for (int digits = 1; digits <= 17; ++digits) {
    // 0.1 already matches with one digit; 17 significant digits are enough for any finite double.
    char shorter[40];
    std::snprintf(shorter, sizeof shorter, "%.*g", digits, value);
    if (std::strtod(shorter, nullptr) == value) return shorter;
  }
  return text;
}

// Case is ignored, and *value is left alone when the text is none of the listed words.
bool ParseBoolean(const std::string& text, bool* value) {
  std::string lower = Lower(text);
  if (lower == "true" || lower == "1" || lower == "yes" || lower == "on") {
    *value = true;
    return true;
  }
  if (lower == "false" || lower == "0" || lower == "no" || lower == "off") {
    *value = false;
    return true;
  }
  return false;
}

// A whole integer: optional sign, decimal digits or "$" and hex digits.
bool ParseInteger(const std::string& text, int64_t* value) {
  if (text.empty()) return false;
  std::size_t at = 0;
  bool negative = false;
  // The sign comes before the "$", so "-$10" is -16.
  if (text[at] == '+' || text[at] == '-') negative = text[at++] == '-';
  int base = 10;
  if (at < text.size() && text[at] == '$') {
    base = 16;
    ++at;
  }
  if (at >= text.size()) return false;
  uint64_t magnitude = 0;
  for (; at < text.size(); ++at) {
    int digit = std::isdigit(static_cast<unsigned char>(text[at]))
                    ? text[at] - '0'
                    : (std::isxdigit(static_cast<unsigned char>(text[at])) && base == 16
                           ? std::tolower(static_cast<unsigned char>(text[at])) - 'a' + 10
                           : -1);
    if (digit < 0) return false;
    magnitude = magnitude * base + static_cast<uint64_t>(digit);
    // Checking after each digit keeps magnitude within 32 bits before the next multiplication, so
    // the 64-bit sum cannot wrap however long the text is. The result may still lie outside a
    // LongInt; SetInteger checks the range.
    if (magnitude > 0xFFFFFFFFull) return false;
  }
  *value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

bool SetString(uint8_t* at, const RecordField& field, const std::string& text, std::string* error) {
  std::size_t capacity = StringCapacity(field.size_bytes);
  // A 31-byte field takes 30 characters. Longer text is refused here, since WriteString would
  // silently cut it.
  if (text.size() > capacity) {
    *error = field.name + " holds at most " + std::to_string(capacity) + " characters, not " +
             std::to_string(text.size());
    return false;
  }
  // The bytes after the text are cleared, as a host writing the field would.
  std::memset(at, 0, static_cast<std::size_t>(field.size_bytes));
  WriteString(at, field.size_bytes, text);
  return true;
}

bool SetInteger(uint8_t* at, const RecordField& field, const std::string& text, std::string* error) {
  int64_t value = 0;
  bool byte = field.type == FieldType::kByte;
  if (!ParseInteger(text, &value)) {
    *error = field.name + ": \"" + text + "\" is not a whole number";
    return false;
  }
  // "$" forms may give the 32-bit pattern of a negative LongInt.
  bool hex_pattern = !byte && text.find('$') != std::string::npos && value > INT32_MAX;
  int64_t low = byte ? 0 : INT32_MIN;
  int64_t high = byte ? 255 : INT32_MAX;
  // "$FFFFFFFF" passes as a pattern and is stored as -1, but the decimal 4294967295 is refused. A
  // Byte gets no such exception: "$1FF" is 511 and fails against 255.
  if (!hex_pattern && (value < low || value > high)) {
    *error = field.name + ": " + text + " is outside " + std::to_string(low) + " to " +
             std::to_string(high);
    return false;
  }
  if (byte) {
    at[0] = static_cast<uint8_t>(value);
  } else {
    WriteLongInt(at, static_cast<int32_t>(static_cast<uint32_t>(value)));
  }
  return true;
}

bool SetDouble(uint8_t* at, const RecordField& field, const std::string& text, std::string* error) {
  char* end = nullptr;
  // strtod sets errno on a range error but never clears it, so an old ERANGE would refuse a good
  // number.
  errno = 0;
  double value = std::strtod(text.c_str(), &end);
  // *end catches trailing characters, as in "12x"; ERANGE catches "1e999".
  if (text.empty() || *end != '\0' || errno == ERANGE) {
    *error = field.name + ": \"" + text + "\" is not a number";
    return false;
  }
  WriteDouble(at, value);
  return true;
}

}  // namespace

const char* FieldTypeName(const RecordField& field) {
  // The buffer is shared by calls on the same thread: the next call for a string field overwrites
  // the text returned before, so copy it if it must last.
  static thread_local char text[24];
  switch (field.type) {
    case FieldType::kStr:
      std::snprintf(text, sizeof text, "Str[%zu]", StringCapacity(field.size_bytes));
      return text;
    case FieldType::kByte: return "Byte";
    case FieldType::kBoolean: return "Boolean";
    case FieldType::kLongInt: return "LongInt";
    default: return "Double";
  }
}

std::string FieldValueText(const uint8_t* record, const RecordField& field) {
  const uint8_t* at = record + field.offset;
  switch (field.type) {
    case FieldType::kStr: return ReadString(at, field.size_bytes);
    case FieldType::kByte: return std::to_string(at[0]);
    case FieldType::kBoolean:
      if (at[0] == 0) return "false";
      // The stored byte is shown when it is not 1, because the encoders keep such a byte and it
      // would otherwise go unnoticed.
      return at[0] == 1 ? "true" : "true (" + std::to_string(at[0]) + ")";
    case FieldType::kLongInt: return std::to_string(ReadLongInt(at));
    default: return DoubleText(ReadDouble(at));
  }
}

bool SetFieldFromText(uint8_t* record, const RecordField& field, const std::string& text,
                      std::string* error) {
  // The offset is applied once here; the setters below get a pointer to the field itself.
  uint8_t* at = record + field.offset;
  switch (field.type) {
    case FieldType::kStr: return SetString(at, field, text, error);
    case FieldType::kByte:
    case FieldType::kLongInt: return SetInteger(at, field, text, error);
    case FieldType::kDouble: return SetDouble(at, field, text, error);
    default: {
      bool value = false;
      if (!ParseBoolean(text, &value)) {
        *error = field.name + ": \"" + text + "\" is not true or false";
        return false;
      }
      // A Boolean that keeps its truth keeps its byte.
      if ((at[0] != 0) != value) at[0] = value ? 1 : 0;
      return true;
    }
  }
}

}  // namespace upleech

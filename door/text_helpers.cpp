/*
 * Converts between numbers and text, formats the DOS clock's time and date, pads and upper-cases
 * strings, and wraps a few DOS and BIOS calls. Number parsing runs from TextToLong through
 * ParseMagnitude to HexDigitValue, with the sign and the range limit decided at the top. Bad input
 * gives a fallback value instead of an error. Nothing is kept between calls, so they can come in
 * any order.
 */
#include "door/text_helpers.h"

#include <cctype>
#include <string>

#include "os/date_time.h"
#include "os/files.h"
#include "pc/video_memory.h"

namespace upleech {

namespace {

constexpr int kPadWidthMax = 50;
constexpr uint16_t kAttrVolumeLabel = 0x08;

const char* const kDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                  "Thursday", "Friday", "Saturday"};
const char* const kMonthNames[12] = {"January", "February", "March",     "April",
                                     "May",     "June",     "July",      "August",
                                     "September", "October", "November", "December"};

int HexDigitValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

// Digits from at to the end of text, in base 10 or 16, as a magnitude;
// false when there are none, when another character follows them, or when
// the magnitude exceeds limit.
bool ParseMagnitude(const ShortString& text, std::size_t at, int base, uint64_t limit,
                    uint64_t* magnitude) {
  if (at >= text.size()) return false;
  uint64_t value = 0;
  for (; at < text.size(); ++at) {
    int digit = HexDigitValue(text[at]);
    // In base 10 this also rejects the letters A to F, which HexDigitValue accepts as 10 to 15.
    if (digit < 0 || digit >= base) return false;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    // Checking after every digit keeps value at or below limit, so with the 32-bit limits used
    // here the next multiplication cannot overflow 64 bits.
    if (value > limit) return false;
  }
  *magnitude = value;
  return true;
}

// A negative width must become 0 here, because the callers cast the result to an unsigned size.
int PadWidth(int width) {
  if (width < 0) return 0;
  return width > kPadWidthMax ? kPadWidthMax : width;
}

ShortString TwoDigitYear(uint16_t year) {
  // Drops the first two characters, so 2024 gives "24", while a year of one or two digits stays
  // whole.
  ShortString text = std::to_string(year);
  return text.size() > 2 ? text.substr(2) : text;
}

}  // namespace

ShortString LongToText(int32_t value) { return std::to_string(value); }

// Leading spaces and one sign are accepted, but a trailing space makes the whole text invalid. A
// result of 0 can therefore mean either zero or a failed parse.
int32_t TextToLong(const ShortString& text) {
  std::size_t at = 0;
  while (at < text.size() && text[at] == ' ') ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  uint64_t magnitude = 0;
  if (at < text.size() && text[at] == '$') {
    // Up to 32 bits of hexadecimal: eight digits F are the pattern of -1.
    if (!ParseMagnitude(text, at + 1, 16, 0xFFFFFFFFull, &magnitude)) return 0;
    uint32_t bits = static_cast<uint32_t>(magnitude);
    // Negation wraps in unsigned arithmetic, so "-$1" becomes FFFFFFFF and returns -1.
    return static_cast<int32_t>(negative ? 0u - bits : bits);
  }
  // The negative side reaches one further, so "-2147483648" parses while "2147483648" gives 0.
  uint64_t limit = negative ? 2147483648ull : 2147483647ull;
  if (!ParseMagnitude(text, at, 10, limit, &magnitude)) return 0;
  int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return static_cast<int32_t>(value);
}

ShortString TwoDigits(uint16_t value) {
  ShortString text = std::to_string(value);
  return text.size() == 1 ? "0" + text : text;
}

ShortString TimeText() {
  DosTime now = DosGetTime();
  return std::to_string(now.hour) + ":" + TwoDigits(now.minute) + ":" + TwoDigits(now.second);
}

void DateText(uint16_t style, ShortString& result) {
  DosDate today = DosGetDate();
  switch (style) {
    case 1:
      // Adding 11 modulo 12 turns month 1 into index 0 and month 12 into 11, and keeps even a
      // month of 0 inside the table.
      result = std::string(kDayNames[today.day_of_week % 7]) + " " + std::to_string(today.day) +
               " " + kMonthNames[(today.month + 11) % 12] + " " + std::to_string(today.year);
      break;
    case 2:
      result = TwoDigits(today.day) + "-" + TwoDigits(today.month) + "-" + TwoDigitYear(today.year);
      break;
    case 3:
      result = TwoDigits(today.month) + "-" + TwoDigits(today.day) + "-" + TwoDigitYear(today.year);
      break;
    default:
      break;  // another style leaves the caller's text as it was
  }
}

ShortString DateText(uint16_t style) {
  ShortString result;
  DateText(style, result);
  return result;
}

ShortString UpperCaseText(const ShortString& text) {
  ShortString upper = CutShort(text);
  // Only a to z change; accented and other high bytes pass through whatever the locale.
  for (char& ch : upper) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return upper;
}

ShortString PadLeft(const ShortString& text, int width) {
  std::size_t w = static_cast<std::size_t>(PadWidth(width));
  // Text that is too long keeps its left part even here: "12345" at width 3 gives "123".
  if (text.size() >= w) return text.substr(0, w);
  return std::string(w - text.size(), ' ') + text;
}

ShortString PadRight(const ShortString& text, int width) {
  std::size_t w = static_cast<std::size_t>(PadWidth(width));
  if (text.size() >= w) return text.substr(0, w);
  return text + std::string(w - text.size(), ' ');
}

bool FileExists(const ShortString& name) {
  if (name.empty()) return false;
  uint16_t attributes = 0;
  if (DosGetAttributes(name, &attributes) != 0) return false;
  return (attributes & (kAttrDirectory | kAttrVolumeLabel)) == 0;
}

// Bit 5 of the start scan line hides the cursor.
void CursorOff() { BiosSetCursorShape(0x20, 0x00); }

void CursorOn() { BiosSetCursorShape(0x06, 0x07); }

void ToggleFlag(bool& flag) { flag = !flag; }

// Any nonzero value counts as on and becomes 0.
void ToggleFlag(uint8_t& flag) { flag = flag == 0 ? 1 : 0; }

}  // namespace upleech

#pragma once
// Small text and number helpers shared by the report, the kit and the macro
// module. They keep no state.
#include <cstdint>

#include "common/short_string.h"

namespace upleech {

ShortString LongToText(int32_t value);        // the decimal text: -12, 0, 345
int32_t TextToLong(const ShortString& text);  // 0 when the text is not a number
ShortString TwoDigits(uint16_t value);         // 5 -> "05", 12 -> "12"
ShortString TimeText();                        // 9:05:07
// Style 1, 2 or 3; for another style, result is left as it was.
void DateText(uint16_t style, ShortString& result);
ShortString DateText(uint16_t style);          // empty for another style
ShortString UpperCaseText(const ShortString& text);  // a to z upper-cased, other bytes as they are
ShortString PadLeft(const ShortString& text, int width);   // width capped at 50
ShortString PadRight(const ShortString& text, int width);  // width capped at 50
bool FileExists(const ShortString& name);      // false for directories and ""
void CursorOff();                              // hides the local cursor
void CursorOn();                               // shows it again
void ToggleFlag(bool& flag);                   // flag := not flag
void ToggleFlag(uint8_t& flag);                // 0 becomes 1, anything else 0

}  // namespace upleech

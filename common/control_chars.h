#pragma once

namespace upleech {
// The control characters the door acts on in text and keys, named once.

inline constexpr char kPauseMark = 1;  // Ctrl-A: pause here
inline constexpr char kCtrlB = 2;      // no More prompts in this display
inline constexpr char kCtrlC = 3;      // stop the display
inline constexpr char kBackspace = 8;
inline constexpr char kTab = 9;
inline constexpr char kLineFeed = 10;
inline constexpr char kCarriageReturn = 13;
inline constexpr char kCtrlX = 24;     // erase the line typed so far
inline constexpr char kEscape = 27;

}  // namespace upleech

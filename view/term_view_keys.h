#pragma once
// The key decoder of the terminal view: bytes typed at a terminal become PC
// keyboard codes.
//
// Printable keys arrive as their byte (UTF-8 mapped back to code page 437),
// control keys as themselves (Backspace, sent as DEL or BS, as 8). The
// special keys arrive as escape sequences: first those the terminal's own
// description names (KeyTableFromTerminfo), then a built-in table that
// knows the xterm family's (which tmux and screen send whatever TERM says),
// the VT100 application forms, the Linux console's and rxvt's, and works
// without terminfo. ESC followed by a letter is Alt and that letter.
//
// A lone ESC and the start of a sequence look alike until the next bytes
// come or do not: while more bytes may follow, a prefix answers kIncomplete,
// and the caller asks again once the escape delay has passed.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace upleech {

// A PC key: ascii, or ascii 0 and the scan code of an extended key.
struct PcKey {
  uint8_t ascii;
  uint8_t scan;
  bool operator==(const PcKey&) const = default;
};

enum class KeyDecode : uint8_t {
  kKey,         // key holds a key; length bytes were used
  kSkip,        // length bytes carry no PC key (an unknown sequence, a glyph with no byte)
  kIncomplete,  // the bytes so far may still become a key: wait for more
};

struct DecodedKey {
  KeyDecode kind;
  PcKey key;
  std::size_t length;
};

// Decodes the first key in bytes. more_may_follow: the terminal may still
// send the rest of a sequence; false once the escape delay has passed, when
// a prefix is taken for what it is (a lone ESC is the Esc key).
DecodedKey DecodeTerminalKey(std::string_view bytes, bool more_may_follow);

// The key strings a terminal's own description (terminfo) gives, each with
// the PC key it stands for. They come first; what none of them names goes
// to the built-in decoder above.
struct TerminalKeyString {
  std::string bytes;
  PcKey key;
};

struct TerminalKeyTable {
  std::vector<TerminalKeyString> keys;
};

// The table from a terminal's string capabilities, looked up by name
// (empty for an absent one): the function keys kf1..kf63, the cursor and
// editing keys and their extended forms with modifiers (kUP5, kNXT3, ...).
// Function keys are numbered as the description does: in groups of twelve
// where kf13 is a modified F1 (xterm, tmux: kf13..kf24 Shift, kf25..kf36
// Ctrl, kf37..kf48 Ctrl-Shift, kf49..kf60 Alt), else kf11..kf20 are
// Shift-F1..F10 where the terminal has them (the Linux console, VT220,
// rxvt), else kf1..kf12 are F1..F12 (screen). Only strings that begin with
// ESC are taken, so no typed character is ever read as a key.
using TerminalStringLookup = std::function<std::string(const char* name)>;
TerminalKeyTable KeyTableFromTerminfo(const TerminalStringLookup& lookup);

// The first key in bytes: the longest string of the table that begins
// bytes, or (while more may follow) nothing yet when bytes are the start
// of one; otherwise the built-in decoder.
DecodedKey DecodeTerminalKey(std::string_view bytes, bool more_may_follow, const TerminalKeyTable& table);

// Scan codes of the keys the door reads.
inline constexpr uint8_t kScanF1 = 0x3B;         // F1..F10: 3Bh..44h
inline constexpr uint8_t kScanShiftF1 = 0x54;    // Shift-F1..F10: 54h..5Dh
inline constexpr uint8_t kScanCtrlF1 = 0x5E;     // Ctrl-F1..F10: 5Eh..67h
inline constexpr uint8_t kScanAltF1 = 0x68;      // Alt-F1..F10: 68h..71h
inline constexpr uint8_t kScanUp = 0x48;
inline constexpr uint8_t kScanDown = 0x50;
inline constexpr uint8_t kScanLeft = 0x4B;
inline constexpr uint8_t kScanRight = 0x4D;
inline constexpr uint8_t kScanHome = 0x47;
inline constexpr uint8_t kScanEnd = 0x4F;
inline constexpr uint8_t kScanPageUp = 0x49;
inline constexpr uint8_t kScanPageDown = 0x51;
inline constexpr uint8_t kScanInsert = 0x52;
inline constexpr uint8_t kScanDelete = 0x53;

// The Alt scan code of a letter (either case); 0 for anything else.
uint8_t AltLetterScan(char letter);

}  // namespace upleech

/*
 * Turns an "@" word found by the line writer into its effect: text for the caller and the console,
 * a cursor or clear-line sequence, a pause switch, a wait, a displayed file or a batch file run.
 * ExpandMacro is entered through LineWriterHooks with the scan standing on the "@"; it looks the
 * word up in one table and hands the matching row to RunMacro, which picks the handler by the
 * row's kind. Values are read from the shared Macro state, and the handlers report back by
 * changing Pos and Handled in the scan. The number formatting for byte totals is kept here too,
 * since table rows use it.
 */
#include "macro/expand.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/control_chars.h"
#include "door/output.h"
#include "door/text_helpers.h"
#include "macro/door_runner.h"
#include "macro/file_display.h"
#include "macro/macro_state.h"
#include "pc/console.h"

namespace upleech {

namespace {

constexpr int kDelayMs = 10;
// The digits kept by ScientificText; used as an index it names the 16th digit, the one that
// decides the rounding.
constexpr std::size_t kSignificantDigits = 15;
// Enough decimals for the exact expansion of every double (at most 767
// significant digits), so nothing is rounded before the 15th digit is cut.
constexpr int kExactDecimals = 770;

// Selects the branch of RunMacro, and with it which of the optional fields of a MacroEntry are
// read.
enum class MacroKind {
  kValue,
  kPauseOff,
  kPauseOn,
  kDelay,
  kCursor,  // parameter macro: ESC [ parameter letter
  kClearLine,
  kType,
  kDoor,
  kRegister,     // "@MCIn@"
  kRegisterWide  // "@MCIn:", a width suffix may follow
};

// One table row. RunMacro calls value without a null check, so a kValue row must supply a
// function; the other kinds leave it null.
struct MacroEntry {
  const char* name;
  MacroKind kind;
  ShortString (*value)();  // kValue
  char letter;             // kCursor: the final letter
  int mci;                 // kRegister, kRegisterWide: register number
};

ShortString Decimal(int32_t value) { return LongToText(value); }

// The value functions read Macro when the word is expanded, not when the table is built, so a
// record reread after a door run shows in later macros. Each name has its closing "@" or ":" only
// at its end, so no name is the beginning of another and at most one row can match a window. A new
// name should keep to that, or the order of rows starts to matter.
const MacroEntry kMacroTable[] = {
    {"@BYTESAVAIL@", MacroKind::kValue, [] { return Decimal(Macro.Door.BytesAvailable); }, 0, 0},
    {"@ONLINEBAUD@", MacroKind::kValue, [] { return Decimal(Macro.Door.ConnectBaud); }, 0, 0},
    {"@BOARDNAME@", MacroKind::kValue, [] { return Macro.Config.BoardName; }, 0, 0},
    {"@REALNAME@", MacroKind::kValue, [] { return Macro.Door.RealName; }, 0, 0},
    {"@PAUSEOFF@", MacroKind::kPauseOff, nullptr, 0, 0},
    {"@SECURITY@", MacroKind::kValue, [] { return Decimal(Macro.Door.SecurityLevel); }, 0, 0},
    {"@TIMELEFT@", MacroKind::kValue, [] { return Decimal(Macro.Door.TimeLeft); }, 0, 0},
    {"@COMPUTER@", MacroKind::kValue, [] { return Macro.Door.Computer; }, 0, 0},
    {"@CONFNAME@", MacroKind::kValue, [] { return Macro.Door.ConfName; }, 0, 0},
    {"@LOCATION@", MacroKind::kValue, [] { return Macro.Door.Location; }, 0, 0},
    {"@UPBYTES@", MacroKind::kValue, [] { return ScientificText(Macro.Door.UploadBytes); }, 0, 0},
    {"@PAUSEON@", MacroKind::kPauseOn, nullptr, 0, 0},
    {"@UPFILES@", MacroKind::kValue, [] { return Decimal(Macro.Door.UploadFiles); }, 0, 0},
    {"@CONFNUM@", MacroKind::kValue, [] { return Decimal(Macro.Door.ConfNumber); }, 0, 0},
    {"@CPSDOWN@", MacroKind::kValue, [] { return Decimal(Macro.Door.CpsDown); }, 0, 0},
    {"@DLBYTES@", MacroKind::kValue, [] { return ScientificText(Macro.Door.DownloadBytes); }, 0, 0},
    {"@DLFILES@", MacroKind::kValue, [] { return Decimal(Macro.Door.DownloadFiles); }, 0, 0},
    {"@LOCATED@", MacroKind::kValue, [] { return Macro.Config.BoardLocation; }, 0, 0},
    {"@MSGLEFT@", MacroKind::kValue, [] { return Decimal(Macro.Door.MessagesLeft); }, 0, 0},
    {"@MSGREAD@", MacroKind::kValue, [] { return Decimal(Macro.Door.MessagesRead); }, 0, 0},
    {"@NETNAME@", MacroKind::kValue, [] { return Macro.Door.NetName; }, 0, 0},
    {"@LASTON@", MacroKind::kValue, [] { return Macro.Door.LastOn; }, 0, 0},
    {"@SENTBY@", MacroKind::kValue, [] { return Macro.Door.SentBy; }, 0, 0},
    {"@CALLS@", MacroKind::kValue, [] { return Decimal(Macro.Door.TotalCalls); }, 0, 0},
    {"@CPSUP@", MacroKind::kValue, [] { return Decimal(Macro.Door.CpsUp); }, 0, 0},
    {"@DELAY@", MacroKind::kDelay, nullptr, 0, 0},
    {"@PHONE@", MacroKind::kValue, [] { return Macro.Door.Phone; }, 0, 0},
    {"@RATIO@", MacroKind::kValue, [] { return Decimal(Macro.Door.Ratio); }, 0, 0},
    {"@SYSOP@", MacroKind::kValue, [] { return Macro.Config.SysopName; }, 0, 0},
    {"@RIGHT:", MacroKind::kCursor, nullptr, 'C', 0},
    {"@NODE@", MacroKind::kValue, [] { return Macro.NodeArgument; }, 0, 0},
    {"@NAME@", MacroKind::kValue, [] { return Macro.Door.UserName; }, 0, 0},
    {"@TIME@", MacroKind::kValue, [] { return TimeText(); }, 0, 0},
    {"@DATE@", MacroKind::kValue, [] { return DateText(2); }, 0, 0},
    {"@TYPE:", MacroKind::kType, nullptr, 0, 0},
    {"@DOOR:", MacroKind::kDoor, nullptr, 0, 0},
    {"@MCI1:", MacroKind::kRegisterWide, nullptr, 0, 1},
    {"@MCI2:", MacroKind::kRegisterWide, nullptr, 0, 2},
    {"@MCI3:", MacroKind::kRegisterWide, nullptr, 0, 3},
    {"@MCI4:", MacroKind::kRegisterWide, nullptr, 0, 4},
    {"@MCI5:", MacroKind::kRegisterWide, nullptr, 0, 5},
    {"@MCI6:", MacroKind::kRegisterWide, nullptr, 0, 6},
    {"@MCI7:", MacroKind::kRegisterWide, nullptr, 0, 7},
    {"@MCI8:", MacroKind::kRegisterWide, nullptr, 0, 8},
    {"@MCI9:", MacroKind::kRegisterWide, nullptr, 0, 9},
    {"@MCI1@", MacroKind::kRegister, nullptr, 0, 1},
    {"@MCI2@", MacroKind::kRegister, nullptr, 0, 2},
    {"@MCI3@", MacroKind::kRegister, nullptr, 0, 3},
    {"@MCI4@", MacroKind::kRegister, nullptr, 0, 4},
    {"@MCI5@", MacroKind::kRegister, nullptr, 0, 5},
    {"@MCI6@", MacroKind::kRegister, nullptr, 0, 6},
    {"@MCI7@", MacroKind::kRegister, nullptr, 0, 7},
    {"@MCI8@", MacroKind::kRegister, nullptr, 0, 8},
    {"@MCI9@", MacroKind::kRegister, nullptr, 0, 9},
    {"@LEFT:", MacroKind::kCursor, nullptr, 'D', 0},
    {"@DOWN:", MacroKind::kCursor, nullptr, 'B', 0},
    {"@UP:", MacroKind::kCursor, nullptr, 'A', 0},
    {"@CLL@", MacroKind::kClearLine, nullptr, 0, 0},
};

constexpr int kMacroTableSize = static_cast<int>(sizeof kMacroTable / sizeof kMacroTable[0]);

// Every name is "@" and at least one more character: the character after
// the "@" turns most entries away before their whole name is compared.
const MacroEntry* FindMacro(const ShortString& window) {
  // Protects the look at window[1] below; a lone "@" at the end of a line matches nothing.
  if (window.size() < 2) return nullptr;
  for (const MacroEntry& entry : kMacroTable) {
    if (entry.name[1] == window[1] && window.starts_with(entry.name)) return &entry;
  }
  return nullptr;
}

int NameLength(const MacroEntry& entry) {
  return static_cast<int>(std::char_traits<char>::length(entry.name));
}

// last_offset counts from the macro's "@" to its last character, not past it: "@NAME@" has 6
// characters and passes 5. Pos must still be the entry position when this is called, because the
// offset is added to it.
void Consume(LineScan& scan, int last_offset) {
  scan.Pos = static_cast<int16_t>(scan.Pos + last_offset);
  scan.Handled = true;
}

// A value goes to the caller and, unchanged, to the local console.
void WriteValue(const ShortString& value) {
  SendRemote(value);
  ConsoleWrite(value);
}

// Writes in pieces because one ShortString holds no more than kShortStringMax characters. A zero
// or negative count writes nothing.
void WriteSpaces(int count) {
  while (count > 0) {
    int piece =
        count < static_cast<int>(kShortStringMax) ? count : static_cast<int>(kShortStringMax);
    WriteValue(ShortString(piece, ' '));
    count -= piece;
  }
}

// The text after the name up to the next "@" (all the rest without one).
ShortString Argument(const LineScan& scan, int name_length, bool* closed) {
  ShortString after = scan.Rest.substr(static_cast<std::size_t>(name_length));
  std::size_t at = after.find('@');
  *closed = at != ShortString::npos;
  return *closed ? after.substr(0, at) : after;
}

// ":A<width>@" after a register value: pads the value with spaces to the
// width. Without an "@" in the entry window after the "A" there is no
// suffix, and the text after the colon follows as ordinary text.
void WidthSuffix(LineScan& scan, const ShortString& entry_window, int16_t entry_pos,
                 int value_length) {
  // "@MCIn:" fills offsets 0 to 5, so a suffix letter can stand only at offset 6.
  constexpr std::size_t kSuffixLetter = 6;
  if (entry_window.size() <= kSuffixLetter || entry_window[kSuffixLetter] != 'A') return;
  std::size_t at = entry_window.find('@', kSuffixLetter + 1);
  if (at == ShortString::npos) return;
  int width = TextToLong(entry_window.substr(kSuffixLetter + 1, at - kSuffixLetter - 1));
  // With "@MCI3:A10@" and a 3-character value, the closing "@" is at offset 9, the width text is
  // "10" and 7 spaces follow. A value longer than the width gives a negative count, so it is
  // neither padded nor cut.
  WriteSpaces(width - value_length);
  // Set from the entry position, replacing what Consume stored, since the offset of the "@" is
  // counted from the start of the macro.
  scan.Pos = static_cast<int16_t>(entry_pos + static_cast<int>(at));
}

void CursorMacro(LineScan& scan, const MacroEntry& entry) {
  bool closed = false;
  ShortString parameter = Argument(scan, NameLength(entry), &closed);
  // "@UP:5@" sends ESC [5A. An empty parameter sends ESC [A, which ANSI terminals take as one
  // step.
  WriteAnsi(ShortString(1, kEscape) + "[" + parameter + entry.letter);
  // For "@UP:5@" the offset is 4 + 1 = 5, the closing "@". Without a closing "@" the parameter is
  // all the rest, and Pos lands just behind it.
  Consume(scan, NameLength(entry) + static_cast<int>(parameter.size()));
}

void FileMacro(LineScan& scan, const MacroEntry& entry) {
  bool closed = false;
  ShortString name = Argument(scan, NameLength(entry), &closed);
  if (entry.kind == MacroKind::kType)
    TypeNamedFile(name);
  else
    RunDoor(name);
  // A closed argument is skipped together with its "@". An unclosed one has still been used as the
  // name, but Pos stops at the colon, so that text stays in the line after the macro.
  Consume(scan, closed ? NameLength(entry) + static_cast<int>(name.size()) : NameLength(entry) - 1);
}

void RegisterMacro(LineScan& scan, const MacroEntry& entry, const ShortString& entry_window) {
  // Taken before Consume moves Pos, because WidthSuffix measures from the macro's "@".
  int16_t entry_pos = scan.Pos;
  const ShortString& value = Macro.MciText[entry.mci];
  WriteValue(value);
  // Consumes the bare name first, which is the result that stands when WidthSuffix finds no suffix
  // and returns early.
  Consume(scan, NameLength(entry) - 1);
  if (entry.kind == MacroKind::kRegisterWide) {
    WidthSuffix(scan, entry_window, entry_pos, static_cast<int>(value.size()));
  }
}

// Every kind has to reach Consume, here or in its handler; otherwise Handled is not set and the
// scan stays on the "@". For names without an argument the offset is the name length less one.
void RunMacro(LineScan& scan, const MacroEntry& entry, const ShortString& entry_window) {
  switch (entry.kind) {
    case MacroKind::kValue:
      WriteValue(entry.value());
      Consume(scan, NameLength(entry) - 1);
      break;
    case MacroKind::kPauseOff:
      Macro.PauseEnabled = false;
      Consume(scan, NameLength(entry) - 1);
      break;
    case MacroKind::kPauseOn:
      Macro.PauseEnabled = true;
      Consume(scan, NameLength(entry) - 1);
      break;
    case MacroKind::kDelay:
      Delay(kDelayMs);
      Consume(scan, NameLength(entry) - 1);
      break;
    case MacroKind::kCursor:
      CursorMacro(scan, entry);
      break;
    case MacroKind::kClearLine:
      WriteAnsi(ShortString(1, kEscape) + "[K");
      Consume(scan, NameLength(entry) - 1);
      break;
    case MacroKind::kType:
    case MacroKind::kDoor:
      FileMacro(scan, entry);
      break;
    case MacroKind::kRegister:
    case MacroKind::kRegisterWide:
      RegisterMacro(scan, entry, entry_window);
      break;
  }
}

ShortString SpecialValueText(double value) {
  // NaN is tested first because it compares false with 0 and would otherwise come out as "INF".
  ShortString body = std::isnan(value) ? "NAN" : (value < 0 ? "-INF" : "INF");
  // Right-aligned to the 23 characters a finite number takes, so columns keep their width.
  return ShortString(23 - body.size(), ' ') + body;
}

// Adds one to the last of the kept digits, carrying; true when the carry
// ran out of the first digit (9.99... became 10.0...).
bool RoundUp(std::string& digits) {
  // "129" becomes "130" and returns false; the loop goes on to the left only past nines.
  for (std::size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return false;
    }
    digits[i] = '0';
  }
  // Reached only when all digits were nines and are now zeros: "999" became "000", then "1000",
  // then "100". Dropping the last zero keeps the digit count, and the caller raises the exponent
  // instead.
  digits.insert(digits.begin(), '1');
  digits.pop_back();
  return true;
}

ShortString ExponentText(int exponent) {
  char text[16];
  // The sign is written separately, so the number is made positive first: 3 gives "+0003" and -5
  // gives "-0005".
  std::snprintf(text, sizeof text, "%c%04d", exponent < 0 ? '-' : '+', std::abs(exponent));
  return text;
}

}  // namespace

// For 1536 the exact text starts "1.536" and ends "e+03"; the digits are joined without the point,
// cut to 15 and put together again with exponent 3.
ShortString ScientificText(double value) {
  if (!std::isfinite(value)) return SpecialValueText(value);
  // The 16 extra characters hold the first digit, the point, the exponent part and the terminating
  // zero.
  char exact[kExactDecimals + 16];
  std::snprintf(exact, sizeof exact, "%.*e", kExactDecimals, std::fabs(value));
  const char* e = std::strchr(exact, 'e');
  const char* digits_end = e;
  int exponent = std::atoi(e + 1);
  std::string digits =
      std::string(1, exact[0]) + std::string(static_cast<const char*>(exact + 2), digits_end);
  // Must be read before resize removes the digit. Since the expansion is exact and made from the
  // absolute value, this test alone rounds halves away from zero.
  bool up = digits[kSignificantDigits] >= '5';
  digits.resize(kSignificantDigits);
  // 999999999999999.5 has 15 nines and then a 5: the digits become 1 and 14 zeros, and the
  // exponent goes from 14 to 15.
  if (up && RoundUp(digits)) ++exponent;
  if (value == 0) exponent = 0;
  // Negative zero is not less than 0, so it gets the blank sign like plain zero.
  ShortString text(1, value < 0 ? '-' : ' ');
  text += digits.substr(0, 1) + "." + digits.substr(1) + "E" + ExponentText(exponent);
  return text;
}

void ExpandMacro(LineScan& scan) {
  // A copy of the window as it stood at entry, from which the width suffix is read after the value
  // has been written.
  const ShortString entry_window = scan.Window;
  const MacroEntry* entry = FindMacro(scan.Window);
  if (entry) RunMacro(scan, *entry, entry_window);
}

int MacroCount() { return kMacroTableSize; }

// An index outside the table gives an empty name, not a null pointer.
const char* MacroName(int index) {
  return index >= 0 && index < kMacroTableSize ? kMacroTable[index].name : "";
}

void LinkMacroExpansion() { LineWriterHooks.expand_macro = ExpandMacro; }

namespace {
// The constant exists for the call in its initialiser, which sets the hook before main runs. The
// order of such initialisers across source files is not fixed; RunDoorSteps sets the hook again at
// start-up.
[[maybe_unused]] const bool kExpansionLinked = (LinkMacroExpansion(), true);
}  // namespace

}  // namespace upleech

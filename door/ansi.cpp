// The local ANSI emulator: the cursor, erase and colour subset of ANSI
// X3.64 on the local console, with fixed bounds of 80 columns and 25 rows.
//
// States: 0 text, 1 ESC seen, 2 inside ESC [. Inside a sequence digits and
// ";" are collected (at most 10 kept); the next other character ends the
// sequence and picks its action from the table below. A character with no
// entry drops the sequence and is not shown. Positions are those of the
// console window; a move outside the window is refused by the console, so
// with the status bar on the fixed bounds can ask for rows it refuses.
#include "door/ansi.h"

#include <algorithm>

#include "common/control_chars.h"
#include "common/module_reset.h"
#include "door/kit_state.h"
#include "door/window.h"
#include "pc/console.h"

namespace upleech {

AnsiEmulatorState Ansi;

namespace {

constexpr char kFormFeed = 12;
constexpr std::size_t kMaxParamChars = 10;
constexpr int kBoundRows = 25;
constexpr int kBoundColumns = 80;

enum AnsiStateValue : uint8_t { kText = 0, kEscapeSeen = 1, kInSequence = 2 };

// Attribute bits of the local text attribute.
constexpr uint8_t kForegroundBits = 0x07;
constexpr uint8_t kIntensityBit = 0x08;
constexpr uint8_t kBackgroundBits = 0x70;
constexpr uint8_t kBlinkBit = 0x80;
constexpr uint8_t kPlainAttribute = 0x07;

// ANSI colour numbers 0-7 (black, red, green, yellow, blue, magenta, cyan,
// white) as PC colours.
constexpr uint8_t kAnsiToPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Digits only, not empty, within the signed 32-bit range.
bool ParseDecimal(const ShortString& text, int32_t* value) {
  if (text.empty()) return false;
  int64_t sum = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
    sum = sum * 10 + (ch - '0');
    if (sum > INT32_MAX) return false;
  }
  *value = static_cast<int32_t>(sum);
  return true;
}

// Removes and returns the first parameter; the callers use its low 8 bits.
uint8_t TakeParam() {
  int32_t value = 0;
  if (ParseDecimal(Ansi.AnsiParams, &value)) {
    Ansi.AnsiParams.clear();
    return static_cast<uint8_t>(value);
  }
  std::size_t separator = Ansi.AnsiParams.find(';');
  ShortString first = Ansi.AnsiParams.substr(0, separator);
  if (separator == ShortString::npos) {
    Ansi.AnsiParams.clear();
  } else {
    Ansi.AnsiParams.erase(0, separator + 1);
  }
  if (!ParseDecimal(first, &value)) value = 0;
  return static_cast<uint8_t>(value);
}

// A count parameter: 0 (or none) means 1.
int TakeCount() {
  int count = TakeParam();
  return count == 0 ? 1 : count;
}

void ClearLocalScreen() {
  ClearWindow();
  Kit.CursorX = 1;
  Kit.CursorY = FirstTextRow();
  Kit.LineCounter = 0;
}

void CursorPosition() {
  int row = TakeParam();
  int column = TakeParam();
  if (row == 0) row = 1;
  if (column == 0) column = 1;
  GotoXY(std::min(column, kBoundColumns), std::min(row, kBoundRows));
}

void CursorUp() { GotoXY(WhereX(), std::max(WhereY() - TakeCount(), 1)); }
void CursorDown() { GotoXY(WhereX(), std::min(WhereY() + TakeCount(), kBoundRows)); }
void CursorRight() { GotoXY(std::min(WhereX() + TakeCount(), kBoundColumns), WhereY()); }
void CursorLeft() { GotoXY(std::max(WhereX() - TakeCount(), 1), WhereY()); }

// Each parameter of value 2 clears; other values and no parameter do nothing.
void EraseDisplay() {
  while (!Ansi.AnsiParams.empty()) {
    if (TakeParam() == 2) ClearLocalScreen();
  }
}

void EraseLine() { ClearToLineEnd(); }

void ApplyRendition(uint8_t value) {
  uint8_t& attribute = Console.attribute;
  if (value == 0) {
    attribute = kPlainAttribute;
  } else if (value == 1) {
    attribute |= kIntensityBit;
  } else if (value == 5) {
    attribute |= kBlinkBit;
  } else if (value == 7) {
    uint8_t foreground = attribute & kForegroundBits;
    uint8_t background = (attribute & kBackgroundBits) >> 4;
    attribute = static_cast<uint8_t>((attribute & kBlinkBit) | (foreground << 4) | background);
  } else if (value >= 30 && value <= 37) {
    attribute = static_cast<uint8_t>((attribute & ~kForegroundBits) | kAnsiToPcColour[value - 30]);
  } else if (value >= 40 && value <= 47) {
    attribute =
        static_cast<uint8_t>((attribute & ~kBackgroundBits) | (kAnsiToPcColour[value - 40] << 4));
  }
}

void SetGraphicRendition() {
  if (Kit.Config.LocalNoColour) return;
  while (!Ansi.AnsiParams.empty()) ApplyRendition(TakeParam());
}

void SaveCursor() {
  Ansi.SavedColumn = static_cast<uint8_t>(WhereX());
  Ansi.SavedRow = static_cast<uint8_t>(WhereY());
}

void RestoreCursor() { GotoXY(Ansi.SavedColumn, Ansi.SavedRow); }

struct SequenceAction {
  char final_char;
  void (*act)();
};

constexpr SequenceAction kSequenceActions[] = {
    {'H', CursorPosition}, {'f', CursorPosition}, {'A', CursorUp},
    {'B', CursorDown},     {'C', CursorRight},    {'D', CursorLeft},
    {'J', EraseDisplay},   {'K', EraseLine},      {'m', SetGraphicRendition},
    {'s', SaveCursor},     {'u', RestoreCursor},
};

void EndSequence() {
  Ansi.AnsiState = kText;
  Ansi.AnsiParams.clear();
}

void SequenceStep(char ch) {
  if ((ch >= '0' && ch <= '9') || ch == ';') {
    if (Ansi.AnsiParams.size() < kMaxParamChars) Ansi.AnsiParams += ch;
    return;
  }
  for (const SequenceAction& action : kSequenceActions) {
    if (action.final_char == ch) {
      action.act();
      break;
    }
  }
  EndSequence();
}

void TextStep(char ch) {
  if (ch == kEscape) {
    Ansi.AnsiState = kEscapeSeen;
  } else if (ch == kFormFeed) {
    ClearLocalScreen();
  } else {
    ConsoleWrite(ch);
  }
}

// Only "[" opens a sequence; any other character is dropped with the ESC.
void EscapeStep(char ch) {
  if (ch == '[') {
    Ansi.AnsiState = kInSequence;
    Ansi.AnsiParams.clear();
  } else {
    Ansi.AnsiState = kText;
  }
}

}  // namespace

void AnsiFeed(char ch) {
  switch (Ansi.AnsiState) {
    case kEscapeSeen: EscapeStep(ch); break;
    case kInSequence: SequenceStep(ch); break;
    default: TextStep(ch); break;
  }
}

void ResetAnsi() { Ansi = AnsiEmulatorState{}; }

namespace {
[[maybe_unused]] const bool kResetRegistered =
    RegisterModuleReset(ResetPhase::kState, "ansi", ResetAnsi);
}  // namespace

}  // namespace upleech

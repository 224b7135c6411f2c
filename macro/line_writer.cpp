#include "macro/line_writer.h"

#include <string>

#include "common/control_chars.h"
#include "door/kit_state.h"
#include "door/output.h"
#include "door/prompts.h"
#include "door/text_helpers.h"
#include "door/window.h"
#include "macro/macro_state.h"
#include "pc/console.h"

namespace upleech {

LineWriterHookTable LineWriterHooks;

namespace {


void WriteCharacter(char ch) {
  SendRemote(ShortString(1, ch));
  ConsoleWrite(ch);
}

// Ordinary characters are written a run at a time (to the caller, then to
// the console, as each of them would be): the run ends before every "@"
// and Ctrl-A, so what a code or macro writes follows it in order.
void WriteRun(ShortString& run) {
  if (run.empty()) return;
  SendRemote(run);
  ConsoleWrite(run);
  run.clear();
}

bool IsColourCode(const ShortString& window) {
  return window.size() >= 4 && window[0] == '@' && window[1] == 'X' &&
         HexDigitValue(window[2]) >= 0 && HexDigitValue(window[3]) >= 0;
}

// For a caller whose Graphics is not "ANS" the code is consumed without
// output and the local colours stay.
void ColourStep(int background, int foreground) {
  if (!AnsiGraphics(Macro.Door)) return;
  bool blink = background > 7;
  SendRemote(ColourCodeSequence(background, foreground));
  // The console takes blink as 128 on the foreground, so background 9 with foreground 14 becomes
  // foreground 142 on background 1.
  SetForeground(foreground + (blink ? 128 : 0));
  SetBackground(blink ? background - 8 : background);
}

void TryClearScreen(LineScan& scan) {
  if (scan.Window.size() > 5) scan.Window.resize(5);
  if (scan.Window != "@CLS@") return;
  Display("@CLS@");
  scan.Pos += 4;
  scan.Handled = true;
}

void TryColourCode(LineScan& scan) {
  if (scan.Window.size() == 5) scan.Window.resize(4);
  if (!IsColourCode(scan.Window)) return;
  ColourStep(HexDigitValue(scan.Window[2]), HexDigitValue(scan.Window[3]));
  scan.Pos += 3;
  scan.Handled = true;
}

void HandleAtSign(LineScan& scan) {
  if (Macro.MacrosEnabled && LineWriterHooks.expand_macro != nullptr) LineWriterHooks.expand_macro(scan);
  if (!scan.Handled) TryClearScreen(scan);
  if (!scan.Handled) TryColourCode(scan);
  if (!scan.Handled) WriteCharacter('@');
}

// This writer echoes through the console, so the kit's tracked cursor is
// brought up to date before a prompt and at the end of every text: the
// prompts place their text at the tracked position.
void PauseMark() {
  TrackConsoleCursor();
  PausePrompt();
  // The count restarts at 1, as after the page pause in ShowMacroFile, so a mark in a file also
  // puts off the next automatic pause.
  Macro.PageCount = 1;
}

}  // namespace

// Lower-case digits give -1, but the scan window is upper-cased, so "@x1f" in a text still counts
// as a colour code.
int HexDigitValue(char digit) {
  for (int value = 0; value < 16; ++value) {
    if (HexDigits[value] == digit) return value;
  }
  return -1;
}

// Background 9, foreground 14: both are above 7, so blink and bold are set and 1 and 6 remain,
// giving ESC [5;1;33;44m.
ShortString ColourCodeSequence(int background, int foreground) {
  bool blink = background > 7;
  bool bold = foreground > 7;
  int back = blink ? background - 8 : background;
  int fore = bold ? foreground - 8 : foreground;
  ShortString sequence(1, kEscape);
  if (blink && bold)
    sequence += "[5;1;";
  else if (bold)
    sequence += "[0;1;";
  else if (blink)
    sequence += "[5;";
  else
    sequence += "[0;";
  sequence += std::to_string(AnsiColour[fore]) + ";" + std::to_string(AnsiColour[back] + 10) + "m";
  return sequence;
}

void LoadScanView(LineScan& scan) {
  std::size_t from = scan.Pos > 0 ? static_cast<std::size_t>(scan.Pos - 1) : 0;
  if (from > scan.Text.size()) from = scan.Text.size();
  scan.Rest = UpperCaseText(scan.Text.substr(from));
  scan.Window = scan.Rest.substr(0, kScanWindowLength);
}

void WriteCodedText(const ShortString& text) {
  LineScan scan;
  scan.Text = CutShort(text);
  if (scan.Text.empty()) return;
  ShortString run;
  for (scan.Pos = 1;; ++scan.Pos) {
    scan.Handled = false;
    char ch = scan.Text[scan.Pos - 1];
    // Only an "@" can begin a code or a macro, and only they look at the
    // upper-cased view of the rest of the text: it is built there alone,
    // so a line costs time in its length, not its square.
    if (ch == '@') {
      WriteRun(run);
      LoadScanView(scan);
      HandleAtSign(scan);
    } else if (ch == kPauseMark) {
      WriteRun(run);
      PauseMark();
    } else {
      run.push_back(ch);
    }
    if (scan.Pos >= static_cast<int>(scan.Text.size())) break;
  }
  WriteRun(run);
  TrackConsoleCursor();
}

void WriteCodedLine(const ShortString& text) {
  WriteCodedText(text);
  WriteAnsiLn("");
}

void WriteCodedLiteral(const ShortString& text) {
  ShortString shown = VisibleText(text);
  SendRemote(shown);
  ConsoleWrite(shown);
  TrackConsoleCursor();
}

}  // namespace upleech

// The output path. SendRemote queues text for the caller and copies it to
// the capture file; the local copy is placed straight into video memory at
// the tracked CursorX/CursorY (WritePlain) or fed to the local ANSI
// emulator (WriteAnsi). Display translates the host's "@X" colour codes on
// top of WritePlain.
#include "door/output.h"

#include <algorithm>

#include "common/control_chars.h"
#include "door/ansi.h"
#include "door/capture.h"
#include "door/kit_state.h"
#include "door/signals.h"
#include "door/text_helpers.h"
#include "door/time_left.h"
#include "door/window.h"
#include "os/hints.h"
#include "pc/console.h"
#include "pc/uart16550.h"
#include "pc/video_memory.h"
#include "screen/screen_write.h"
#include "serial/convenience.h"
#include "serial/port_layer.h"

namespace upleech {

namespace {


constexpr uint16_t kDrainWaitTicks = 100;  // about 5.5 s

// One byte into the caller's output ring, room_bytes the room known to be
// left in it. Only the door fills the ring (its interrupt routine empties
// it), so room the driver reported is still there for that many bytes:
// the driver is asked again once that is used up, and when it reports
// none the output is waited for. The drain stops early (the port's
// AbortCheck, CallerOutputStuck) when the caller is gone, an end signal
// came, the caller's time is used up or the port's interrupts never come;
// a byte that then finds no room is lost, as after the drain's time-out.
// An end signal is acted on before and after the wait, so a hang-up, a
// stalled port or SIGTERM holds the door back by a tick, not by a display.
// After a wait the next byte asks again, so each of a BS's three bytes
// finds space.
void QueueCallerByte(uint8_t byte, uint16_t& room_bytes) {
  if (room_bytes == 0) room_bytes = OutBufferFree(Kit.CallerPort);
  if (room_bytes == 0) {
    ActOnEndSignal();
    DrainOutput(Kit.CallerPort, kDrainWaitTicks);
    ActOnEndSignal();
    room_bytes = 1;
  }
  PortOps.PutChar(Kit.CallerPort, byte);
  --room_bytes;
}

// Once a run: why the output stalled, on standard error now or, while the
// sysop's screen is drawn on the terminal, at the program's end.
void SayInterruptsMissing(PortRecord* port) {
  if (Kit.InterruptsHintGiven) return;
  Kit.InterruptsHintGiven = true;
  UartSnapshot uart{};
  int uart_irq = InspectUart(port->Base, uart) ? uart.irq : port->Irq;
  std::string hint = MissingInterruptsHint(Kit.Config.ComPort, uart_irq, port->Irq, port->Vector);
  if (Kit.LocalScreenShown) {
    HoldHintLine(hint);
  } else {
    WriteHintLine(hint);
  }
}

bool AnsiCaller() { return Kit.Emulation == "ANS"; }

// One character into video memory at (CursorX, CursorY) in the current
// attribute. The tracked position is kept on the screen by WritePlain; a
// position off the screen (the kit not started) writes nothing.
void PlaceCharacter(char ch) {
  if (Kit.CursorX < 1 || Kit.CursorX > kScreenColumns || Kit.CursorY < 1 ||
      Kit.CursorY > kScreenRows) {
    return;
  }
  WriteScreenString(ShortString(1, ch), Kit.CursorY, Kit.CursorX, Console.attribute);
}

void ConsoleLineEnd() { ConsoleWrite("\r\n"); }

void PlainStep(char ch) {
  if (ch == kLineFeed) {
    // nothing on the local screen
  } else if (ch == kCarriageReturn) {
    ++Kit.CursorY;
    Kit.CursorX = 1;
  } else if (ch == kBackspace) {
    if (Kit.CursorX > 1) --Kit.CursorX;
    PlaceCharacter(' ');
  } else {
    PlaceCharacter(ch);
    ++Kit.CursorX;
  }
  if (Kit.CursorX >= kScreenColumns + 1) {
    Kit.CursorX = 1;
    ++Kit.CursorY;
    ConsoleLineEnd();
  }
  if (Kit.CursorY > Kit.ScreenRows) {
    --Kit.CursorY;
    Kit.CursorX = 1;
    ConsoleLineEnd();
  }
}

// "@CLS@": the local window cleared (the bar stays), ESC [2J to every caller.
void ClearScreen() {
  ClearWindow();
  SendRemote("\x1b[2J");
  Kit.CursorX = 1;
  Kit.CursorY = FirstTextRow();
  Kit.LineCounter = 0;
}

// Only "0"-"9" and the upper-case "A"-"F" are colour digits.
int ColourDigitValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

const char* const kBackgroundSequences[8] = {
    "\x1b[0m",      "\x1b[0;34;44m", "\x1b[0;34;42m", "\x1b[0;34;46m",
    "\x1b[0;34;41m", "\x1b[0;34;45m", "\x1b[0;34;43m", "\x1b[0;34;47m",
};

const char* const kForegroundSequences[16] = {
    "\x1b[30m",   "\x1b[34m",   "\x1b[32m",   "\x1b[36m",   "\x1b[31m",   "\x1b[35m",
    "\x1b[33m",   "\x1b[37m",   "\x1b[1;30m", "\x1b[1;34m", "\x1b[1;32m", "\x1b[1;36m",
    "\x1b[1;31m", "\x1b[1;35m", "\x1b[1;33m", "\x1b[0;1m",
};

// Background digit b: sent only when it differs from CurrentBackground and
// is 0-7; 8, 9, A-F and others change nothing.
void ApplyBackgroundDigit(char digit) {
  if (digit == Kit.CurrentBackground) return;
  int value = ColourDigitValue(digit);
  if (value < 0 || value > 7) return;
  SendRemote(kBackgroundSequences[value]);
  SetBackground(value);
  Kit.CurrentBackground = digit;
}

// Foreground digit f: always evaluated; the bright A-F leave
// CurrentBackground a space, so the next code sends its background again.
void ApplyForegroundDigit(char digit) {
  int value = ColourDigitValue(digit);
  if (value < 0) return;
  SendRemote(kForegroundSequences[value]);
  SetForeground(value);
  if (value >= 10) Kit.CurrentBackground = ' ';
}

// The "@X" b f code at text[at]; returns the position after it.
std::size_t ColourCode(const ShortString& text, std::size_t at) {
  if (AnsiCaller()) {
    if (at + 2 < text.size()) ApplyBackgroundDigit(text[at + 2]);
    if (at + 3 < text.size()) ApplyForegroundDigit(text[at + 3]);
  }
  return std::min(at + 4, text.size());
}

// The "@" word at text[at]: the "@" and the following characters,
// upper-cased, up to and including the first "@" or space, or to the end.
ShortString CollectWord(const ShortString& text, std::size_t at) {
  ShortString word = "@";
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    word += UpperCaseText(ShortString(1, text[i]));
    if (text[i] == '@' || text[i] == ' ') break;
  }
  return word;
}

// A word carrying ":A" or ":B" is cut before its first ":" and closed with
// an "@", so a macro written with a width shows as the macro's name.
ShortString CutWidthSuffix(ShortString word) {
  if (word.find(":A") == ShortString::npos && word.find(":B") == ShortString::npos) return word;
  word.resize(word.find(':'));
  return word + "@";
}

std::size_t AtWord(const ShortString& text, std::size_t at) {
  ShortString word = CollectWord(text, at);
  std::size_t next = at + word.size();
  word = CutWidthSuffix(word);
  if (word == "@CLS@") {
    ClearScreen();
  } else {
    Kit.VisibleCount = static_cast<uint8_t>(Kit.VisibleCount + word.size());
    WritePlain(word);
  }
  return next;
}

void PauseMark() {
  CursorOn();
  if (KitHooks.pause_prompt != nullptr) KitHooks.pause_prompt();
  CursorOff();
}

void VisibleCharacter(char ch) {
  WritePlain(ShortString(1, ch));
  ++Kit.VisibleCount;
}

// One step of the walk at text[at]; returns the position of the next step.
std::size_t DisplayStep(const ShortString& text, std::size_t at) {
  char ch = text[at];
  if (ch == '@' && at + 1 < text.size()) {
    char next = text[at + 1];
    if (next == 'X' || next == 'x') return ColourCode(text, at);
    return AtWord(text, at);
  }
  if (ch == kPauseMark) {
    PauseMark();
  } else {
    VisibleCharacter(ch);
  }
  return at + 1;
}

bool ControlByte(uint8_t byte) { return byte < 0x20 || byte == 0x7F; }

}  // namespace

bool CallerOutputStuck(PortRecord* port) {
  if (!CarrierDetect(port) || EndSignalPending()) return true;
  if (!Kit.ShutdownDone && SecondsLeft() <= 0) return true;
  if (!TransmitInterruptsMissing(port)) return false;
  SayInterruptsMissing(port);
  return true;
}

// An end signal that waits is acted on here too, so a long output does not
// hold the end back until the next key wait.
void SendRemote(const ShortString& text) {
  ActOnEndSignal();
  if (!Kit.Door.LocalMode && Kit.CallerPort != nullptr) {
    uint16_t room_bytes = 0;
    for (char ch : text) {
      if (ch == kBackspace) {
        QueueCallerByte(kBackspace, room_bytes);
        QueueCallerByte(' ', room_bytes);
        QueueCallerByte(kBackspace, room_bytes);
      } else {
        QueueCallerByte(static_cast<uint8_t>(ch), room_bytes);
      }
    }
  }
  if (Kit.Door.CaptureOn) WriteCaptureText(text);
}

void WritePlain(const ShortString& text) {
  SendRemote(text);
  for (char ch : text) PlainStep(ch);
}

void WriteAnsi(const ShortString& text) {
  SendRemote(text);
  for (char ch : text) AnsiFeed(ch);
  TrackConsoleCursor();
}

void WriteAnsiLn(const ShortString& text) { WriteAnsi(CutShort(text + "\r\n")); }

void Display(const ShortString& text) {
  CursorOff();
  Kit.VisibleCount = 0;
  std::size_t at = 0;
  while (at < text.size()) at = DisplayStep(text, at);
  PlaceCursor(Kit.CursorX, Kit.CursorY);
  CursorOn();
}

void DisplayLn(const ShortString& text) { Display(CutShort(text + "\r\n")); }

void EraseChars(uint8_t count) {
  for (uint8_t i = 0; i < count; ++i) {
    ConsoleWrite("\b \b");
    SendRemote("\b \b");
  }
  Kit.CursorX = static_cast<uint8_t>(WhereX());
}

void PlaceCursor(uint8_t column, uint8_t row) {
  if (column < 1 || column > kScreenColumns || row < 1 || row > kScreenRows) return;
  BiosSetCursorPosition(static_cast<uint8_t>(row - 1), static_cast<uint8_t>(column - 1));
}

ShortString VisibleText(const ShortString& text) {
  ShortString shown = text;
  for (char& ch : shown) {
    if (ControlByte(static_cast<uint8_t>(ch))) ch = kControlStandIn;
  }
  return shown;
}

}  // namespace upleech

// Sysop chat: both sides type into one conversation, each key echoed to
// both screens, the sysop in green and the caller in magenta (ANSI callers
// only), with tab stops, backspace, line erase and word wrap at 80 columns.
#include "door/chat.h"

#include <cstdint>

#include "common/control_chars.h"
#include "door/input.h"
#include "door/kit_state.h"
#include "door/output.h"
#include "door/status_bar.h"
#include "door/text_helpers.h"
#include "pc/tick_clock.h"

namespace upleech {

namespace {

constexpr uint8_t kFirstPrintable = 32;
constexpr std::size_t kTabStop = 8;
constexpr std::size_t kLastTabColumn = 79;  // a line this long takes no more tabs
constexpr std::size_t kWrapColumn = 79;     // a longer line wraps

const ShortString kSysopColour = "@X02";
const ShortString kCallerColour = "@X05";

struct ChatSides {
  bool last_local;  // the latest key came from the local keyboard
};

bool AnsiCaller() { return Kit.Emulation == "ANS"; }

void ShowColour(const ShortString& colour) {
  if (AnsiCaller()) Display(colour);
}

// The key just read came from the other side: switch to that side's colour.
// A call that read nothing leaves KeyFromLocal as it was, so nothing changes.
void FollowSide(ChatSides& sides) {
  if (Kit.KeyFromLocal && !sides.last_local) {
    ShowColour(kSysopColour);
    sides.last_local = true;
  } else if (!Kit.KeyFromLocal && sides.last_local) {
    ShowColour(kCallerColour);
    sides.last_local = false;
  }
}

// Erases one character before the cursor even on an empty line.
void EraseOne(ShortString& line) {
  EraseChars(1);
  if (!line.empty()) line.pop_back();
}

// Spaces to the next multiple of 8.
void TabToNextStop(ShortString& line) {
  if (line.size() >= kLastTabColumn) return;
  const std::size_t spaces = (line.size() / kTabStop + 1) * kTabStop - line.size();
  for (std::size_t i = 0; i < spaces; ++i) {
    WriteAnsi(" ");
    line += ' ';
  }
}

void EndLine(ShortString& line) {
  WriteAnsiLn("");
  if (UpperCaseText(line) == "EXIT") {
    Kit.ChatActive = false;
    Display("\r\n\n@X07Ending Chat.\r\n");
  }
  line.clear();
}

void TypeCharacter(ShortString& line, char key) {
  line += key;
  if (WrapChatLine(line)) {
    WriteAnsi("\r\n" + line);
  } else {
    WriteAnsi(ShortString(1, key));
  }
}

void EraseLine(ShortString& line) {
  EraseChars(static_cast<uint8_t>(line.size()));
  line.clear();
}

void HandleChatKey(ShortString& line, char key) {
  if (key == kBackspace) {
    EraseOne(line);
  } else if (key == kTab) {
    TabToNextStop(line);
  } else if (key == kCarriageReturn) {
    EndLine(line);
  } else if (static_cast<uint8_t>(key) >= kFirstPrintable) {
    TypeCharacter(line, key);
  } else if (key == kCtrlX) {
    EraseLine(line);
  }
  // 0, ESC and the other control characters do nothing.
}

void OpenChat() {
  Display("\r\n\nThis is Sysop, How can I help you?\r\n");
  Kit.Door.ChatHeld = true;
  Kit.Door.ChatRequested = false;
  // Redrawn so that a paged caller's name no longer blinks.
  if (!Kit.Door.UserName.empty() && Kit.Door.StatusBarOn) DrawStatusBar(kBarEverything);
  ShowColour(kSysopColour);
}

}  // namespace

void SysopChat() {
  if (!Kit.ChatActive) {
    Display("\r\n\nEnding Chat.\r\n");
    return;
  }
  OpenChat();
  ChatSides sides{true};
  ShortString line;
  while (Kit.ChatActive) {
    // Inactivity never ends the door during a chat; the caller's time still runs.
    Kit.LastKeyTick = BiosTicks();
    const char key = GetKeyOrRest();
    FollowSide(sides);
    HandleChatKey(line, key);
  }
}

// Called after a typed character was appended and before it is echoed.
// Moves a word begun before column 80 whole to the next line: erases it
// (with the space before it) from both screens and keeps only it in the
// line. A line that ends in a space or holds none starts its count afresh.
bool WrapChatLine(ShortString& line) {
  if (line.size() <= kWrapColumn) return false;
  const std::size_t last_space = line.rfind(' ');
  if (line.back() == ' ' || last_space == ShortString::npos) {
    line.clear();
    return false;
  }
  for (std::size_t position = last_space + 1; position <= kWrapColumn; ++position) {
    WriteAnsi("\b \b");
  }
  line.erase(0, last_space + 1);
  return true;
}

void LinkSysopChat() { KitHooks.sysop_chat = SysopChat; }

namespace {
// Linked with this file, the chat is in the hook table before main runs.
[[maybe_unused]] const bool kChatLinked = (LinkSysopChat(), true);
}  // namespace

}  // namespace upleech

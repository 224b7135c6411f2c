// The sysop chat's line editing.
//
// Byte 0 chooses the mode and the scene.
//
// Word wrap (bit 0 set): the rest is a chat line of at most 80 characters
// and the character just typed; WrapChatLine of the two. Always true: the
// line is at most 80 characters afterwards; a line of 79 or fewer is left
// as it was; a longer one is emptied when it ends in a space or holds none,
// and otherwise keeps only the word after its last space, the started word
// and the space before it erased from the screens (BS, space, BS for each
// column from that space to column 79).
//
// The chat (bit 0 clear): the rest is a script of keys, two bytes each
// (side and kind, key), typed by the caller or the sysop one after the
// other into a running chat; a sysop's ESC ends the script. The sysop's
// Alt-Q is typed as a plain key instead: it would open a capture file. The target
// keeps its own line by the chat's documented rules (BS, TAB to the next
// multiple of 8 below column 79, CR, Ctrl-X, printable characters with the
// word wrap, a caller's ESC swallowing the two bytes after it). Always true:
//  - no crash; the door ends only by a sysop's command or its time;
//  - the line is never longer than 80 characters: the target's line never
//    is, and for a plain-text caller every Ctrl-X erases exactly as many
//    characters as the target's line holds;
//  - the chat ends exactly where the script says (EXIT on a line of its
//    own, in any case, or the sysop's ESC or F1), never before or after.
#include <cstdint>
#include <string>
#include <vector>

#include "door/chat.h"
#include "door/kit_state.h"
#include "door/text_helpers.h"
#include "fuzz_support.h"
#include "host/idle.h"
#include "pc/console.h"
#include "pc/tick_clock.h"
#include "support/fresh_program.h"

using namespace upleech;

namespace {

constexpr char kEscape = 27;
constexpr char kCtrlX = 24;
constexpr uint8_t kScanF1 = 0x3B;
constexpr uint8_t kScanAltQ = 0x10;
const std::string kEraseGroup = "\b \b \b \b";  // one EraseChars character on the wire
const std::string kWarning = "\r\nWarning only 2 minutes left!!!\r\n\n";

// ---- word wrap ----

void WrapRules(const uint8_t* data, std::size_t size) {
  if (size < 1) return;
  std::string line(reinterpret_cast<const char*>(data), size - 1 > 80 ? 80 : size - 1);
  line += static_cast<char>(data[size - 1]);
  const std::string before = line;
  std::size_t sent_before = FuzzCaller.sent.size();
  bool wrapped = WrapChatLine(line);
  std::size_t erased_bytes = FuzzCaller.sent.size() - sent_before;
  FUZZ_CHECK(line.size() <= 80);
  if (before.size() <= 79) {
    FUZZ_CHECK(!wrapped && line == before && erased_bytes == 0);
    return;
  }
  std::size_t last_space = before.rfind(' ');
  if (before.back() == ' ' || last_space == std::string::npos) {
    FUZZ_CHECK(!wrapped && line.empty() && erased_bytes == 0);
    return;
  }
  FUZZ_CHECK(wrapped);
  FUZZ_CHECK(line == before.substr(last_space + 1));
  std::size_t columns = last_space < 80 ? 80 - (last_space + 1) : 0;
  FUZZ_CHECK(erased_bytes == columns * kEraseGroup.size());
}

// ---- the chat ----

struct ScriptKey {
  bool local;
  bool extended;  // local only: 0 and then the key as the scan code
  uint8_t key;
};

struct Script {
  std::vector<ScriptKey> keys;
  std::size_t next = 0;        // the next key to type
  bool caller_taken = false;   // the kit took a caller byte in this GetKey call
  int swallow = 0;             // caller bytes the kit reads after a caller's ESC

  // The target's own chat line.
  std::string line;
  bool chat_over = false;
  std::size_t over_at = 0;     // keys typed when the chat ended

  // The latest key typed, to see what the kit sent for it.
  bool pending_erase = false;
  std::size_t erase_length = 0;
  std::size_t erase_sent_from = 0;
};

Script Keys;

// What the kit sent since the Ctrl-X was typed: a two-minute warning may
// come first, then one erase group for each character of the line.
void CheckErase() {
  if (!Keys.pending_erase) return;
  Keys.pending_erase = false;
  std::string response = FuzzCaller.sent.substr(Keys.erase_sent_from);
  if (response.rfind(kWarning, 0) == 0) response.erase(0, kWarning.size());
  std::string expected;
  for (std::size_t i = 0; i < Keys.erase_length; ++i) expected += kEraseGroup;
  FUZZ_CHECK(response.rfind(expected, 0) == 0);
  FUZZ_CHECK(response.compare(expected.size(), kEraseGroup.size(), kEraseGroup) != 0);
}

// The chat's rules for one key that reaches it.
void ModelKey(const ScriptKey& typed) {
  CheckErase();
  if (Keys.chat_over) return;
  std::string& line = Keys.line;
  char key = static_cast<char>(typed.key);
  if (typed.extended) {
    if (typed.key == kScanF1) Keys.chat_over = true;
  } else if (typed.local && key == kEscape) {
    Keys.chat_over = true;
  } else if (key == '\b') {
    if (!line.empty()) line.pop_back();
  } else if (key == '\t') {
    if (line.size() < 79) line.append((line.size() / 8 + 1) * 8 - line.size(), ' ');
  } else if (key == '\r') {
    if (UpperCaseText(line) == "EXIT") Keys.chat_over = true;
    line.clear();
  } else if (key == kCtrlX) {
    if (Kit.Emulation != "ANS") {
      Keys.pending_erase = true;
      Keys.erase_length = line.size();
      Keys.erase_sent_from = FuzzCaller.sent.size();
    }
    line.clear();
  } else if (typed.key >= 32) {
    line += key;
    if (line.size() > 79) {
      std::size_t last_space = line.rfind(' ');
      if (line.back() == ' ' || last_space == std::string::npos) {
        line.clear();
      } else {
        line.erase(0, last_space + 1);
      }
    }
  }
  FUZZ_CHECK(line.size() <= 80);
  if (Keys.chat_over) Keys.over_at = Keys.next;
}

bool CallerKeyWaiting() {
  return Keys.next < Keys.keys.size() && !Keys.keys[Keys.next].local;
}

bool TakeCallerKey(uint8_t& byte) {
  if (!CallerKeyWaiting()) return false;
  const ScriptKey typed = Keys.keys[Keys.next++];
  byte = typed.key;
  Keys.caller_taken = true;
  if (Keys.swallow > 0) {
    --Keys.swallow;  // one of the two bytes after an ESC
    return true;
  }
  ModelKey(typed);
  if (typed.key == static_cast<uint8_t>(kEscape)) Keys.swallow = 2;
  return true;
}

// Set just before a wait sleeps: the chat loop's rest after a GetKey that
// read nothing (GetKeyOrRest), or the wait for the bytes after a caller's
// ESC.
bool WaitSleeps = false;

// Runs at every idle wait: the clock moves a tick, and the sysop types the
// next key when it is the sysop's turn. The sysop types only in the look
// GetKey takes at the keyboard (a wait that does not sleep), and not in a
// call that already took a caller's byte, which the sysop's key would
// replace. After the script the sysop presses ESC, which ends the chat.
void SysopTurn() {
  AdvanceTestTicks(1);
  bool sleeps = WaitSleeps;
  WaitSleeps = false;
  if (sleeps) return;
  Keys.swallow = 0;  // GetKey looks at the keyboard: the ESC's wait is over
  if (Keys.caller_taken) {
    Keys.caller_taken = false;
    return;
  }
  if (Keys.next >= Keys.keys.size()) {
    Keys.keys.push_back({true, false, static_cast<uint8_t>(kEscape)});
  }
  if (!Keys.keys[Keys.next].local) return;
  const ScriptKey typed = Keys.keys[Keys.next++];
  PushKey(typed.extended ? 0 : typed.key, typed.extended ? typed.key : 0);
  ModelKey(typed);
}

void ChatRules(const uint8_t* data, std::size_t size, bool ansi, bool bar_on) {
  Keys = Script{};
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    bool local = (data[i] & 0x01) != 0;
    bool extended = local && (data[i] & 0x02) != 0;
    uint8_t key = data[i + 1];
    if (extended && key == kScanAltQ) extended = false;  // the capture file: see below
    Keys.keys.push_back({local, extended, key});
  }
  KitOnFuzzCaller(ansi, bar_on);
  PortOps.InputWaiting = [](PortRecord*) { return CallerKeyWaiting(); };
  PortOps.GetChar = [](PortRecord*, uint8_t& byte) { return TakeCallerKey(byte); };
  AddIdlePoller(SysopTurn);
  AddBeforeSleepHook([] { WaitSleeps = true; });
  WaitSleeps = false;

  int code = RunAsProgram([] {
    Kit.ChatActive = true;
    SysopChat();
  });
  CheckErase();
  bool ended_by_sysop = false;
  for (std::size_t i = 0; i < Keys.next && i < Keys.keys.size(); ++i) {
    const ScriptKey& typed = Keys.keys[i];
    // Alt-H and Alt-X end the door; PgDn takes time away until none is left.
    if (typed.extended && (typed.key == 0x23 || typed.key == 0x2D || typed.key == 0x51)) {
      ended_by_sysop = true;
    }
  }
  if (code != -1) {
    FUZZ_CHECK(code == 0 && ended_by_sysop);
    return;
  }
  FUZZ_CHECK(!Kit.ChatActive);
  FUZZ_CHECK(Keys.chat_over);
  FUZZ_CHECK(Keys.over_at == Keys.next);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  FreshProgram();
  uint8_t scene = data[0];
  bool ansi = (scene & 0x02) == 0;
  bool bar_on = (scene & 0x04) != 0;
  if ((scene & 0x01) != 0) {
    KitOnFuzzCaller(ansi, bar_on);
    WrapRules(data + 1, size - 1);
  } else {
    ChatRules(data + 1, size - 1, ansi, bar_on);
  }
  return 0;
}

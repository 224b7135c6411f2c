// Display, the kit's "@X" colour-code translator, over arbitrary text.
//
// The first input byte sets the scene: an ANSI or a plain-text caller, the
// status bar on or off, and what CurrentBackground holds. The rest is the
// text, shown by successive Display calls of at most 255 characters (state
// such as CurrentBackground carries from one call to the next); a Ctrl-A in
// it runs the pause prompt, which the caller answers at once. Always true:
//  - no crash, and the door does not end;
//  - after each call the tracked cursor is on the text rows (rows 3 on with
//    the bar, 1 on without; columns 1-80), the hardware cursor stands there
//    and is shown, and the console cursor is inside its window;
//  - the status bar's rows are never written by text (only the bar's own
//    refresh, while a pause waits for a key, writes there);
//  - a text without "@" and Ctrl-A reaches the caller byte for byte (each
//    BS as BS, space, BS) and VisibleCount counts its characters;
//  - a plain-text caller receives an ESC only where the text holds one or
//    for a clear screen ("@CLS@" in any case).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "door/kit_state.h"
#include "door/output.h"
#include "fuzz_support.h"
#include "pc/console.h"
#include "pc/video_memory.h"
#include "support/fresh_program.h"

using namespace upleech;

namespace {

std::string Upper(std::string text) {
  for (char& ch : text) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return text;
}

std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

void CheckCursor(bool bar_on) {
  FUZZ_CHECK(Kit.CursorX >= 1 && Kit.CursorX <= kScreenColumns);
  FUZZ_CHECK(Kit.CursorY >= (bar_on ? 3 : 1) && Kit.CursorY <= Kit.ScreenRows);
  FUZZ_CHECK(Video.cursor_column == Kit.CursorX - 1 && Video.cursor_row == Kit.CursorY - 1);
  FUZZ_CHECK(!CursorHidden());
  FUZZ_CHECK(WhereX() >= 1 && WhereX() <= Console.right - Console.left + 1);
  FUZZ_CHECK(WhereY() >= 1 && WhereY() <= Console.bottom - Console.top + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  FreshProgram();
  uint8_t scene = data[0];
  bool ansi = (scene & 0x01) == 0;
  bool bar_on = (scene & 0x02) != 0;
  KitOnFuzzCaller(ansi, bar_on);
  const char kBackgrounds[] = {'\0', ' ', '0', '1', '7', '8', 'F', 'x'};
  Kit.CurrentBackground = kBackgrounds[(scene >> 2) & 0x07];
  MarkBarRows();
  BarRowsCopy bar_rows;

  std::string all(reinterpret_cast<const char*>(data + 1), size - 1);
  int code = RunAsProgram([&] {
    for (std::size_t at = 0; at < all.size() || at == 0; at += 255) {
      std::string text = all.substr(std::min(at, all.size()), 255);
      std::size_t sent_before = FuzzCaller.sent.size();
      bar_rows.Take();
      Display(text);
      std::string sent = FuzzCaller.sent.substr(sent_before);
      CheckCursor(bar_on);
      // A pause waits for a key, and a wait for a key refreshes the bar once a
      // second; text alone never writes there.
      bool pauses = text.find('\x01') != std::string::npos;
      if (bar_on && !pauses) FUZZ_CHECK(bar_rows.Unchanged());
      bool plain_text = text.find('@') == std::string::npos && text.find('\x01') == std::string::npos;
      if (plain_text) {
        FUZZ_CHECK(sent == Widened(text));
        FUZZ_CHECK(Kit.VisibleCount == static_cast<uint8_t>(text.size()));
      }
      if (!ansi && !pauses) {
        // "@CLS@", in any case, also written with a width suffix (@CLS:A2@).
        std::size_t clears = CountOf(Upper(text), "@CLS");
        FUZZ_CHECK(CountOf(sent, "\x1b") <= CountOf(text, "\x1b") + clears);
      }
    }
  });
  FUZZ_CHECK(code == -1);
  return 0;
}

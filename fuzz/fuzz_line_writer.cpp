// The macro module's colour-code line writer, macros expanded, over
// arbitrary text and a door record chosen by the input.
//
// Input: byte 0 the scene (macros on or off, WriteCodedText or
// WriteCodedLine, the kit's emulation, the status bar, the macro copy's
// Graphics forced to "ANS" or left as the record has it), byte 1 the text's
// length, then the text, then the bytes of the macro module's DoorRecord
// copy (zeros after the input's end).
//
// "@TYPE:" and "@DOOR:" must not show or run anything of this machine: every
// text and door directory of the macro module's NodeConfig names one empty
// directory, which is also the current directory, and COMSPEC names a
// program that does not exist, so even a batch file found somewhere would
// not run. (Being in that directory, the target takes its corpus and its
// artifact prefix as absolute paths: scripts/fuzz.sh passes them so.)
//
// Always true:
//  - no crash, and the door does not end;
//  - DisplayDepth is back to 0, the current directory is the one before,
//    and the empty directory is still empty;
//  - the tracked cursor is on the screen's text rows and the console cursor
//    inside its window;
//  - a text without "@" and Ctrl-A reaches the caller byte for byte (each
//    BS as BS, space, BS), followed by CR LF for WriteCodedLine;
//  - with macros off and no Ctrl-A (whose prompt writes text of its own),
//    the caller receives at most 3 bytes a character (a BS) and 15 more for
//    each "@" (a colour sequence or a clear screen).
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "door/kit_state.h"
#include "door/window.h"
#include "fuzz_support.h"
#include "hostfiles/records.h"
#include "macro/line_writer.h"
#include "macro/macro_state.h"
#include "pc/console.h"
#include "pc/video_memory.h"
#include "support/fresh_program.h"

using namespace upleech;

namespace {

std::string EmptyDir;
NodeConfig DirsConfig;  // every text and door directory is EmptyDir

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  EmptyDir = FuzzDirectory("empty");
  DoorsRunNothing(EmptyDir);
  std::vector<uint8_t> bytes(kNodeConfigSize, 0);
  DirsConfig = DecodeNodeConfig(bytes.data());
  for (int i = 0; i < 256; ++i) {
    SetTextDir(DirsConfig, static_cast<uint8_t>(i), EmptyDir);
    SetDoorDir(DirsConfig, static_cast<uint8_t>(i), EmptyDir);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  FreshProgram();
  uint8_t scene = data[0];
  bool macros = (scene & 0x01) == 0;
  bool whole_line = (scene & 0x02) != 0;
  bool kit_ansi = (scene & 0x04) == 0;
  bool bar_on = (scene & 0x08) != 0;
  bool force_ansi = (scene & 0x10) == 0;
  std::size_t length = std::min<std::size_t>(data[1], size - 2);
  std::string text(reinterpret_cast<const char*>(data + 2), length);
  std::vector<uint8_t> door_bytes(kDoorRecordSize, 0);
  std::memcpy(door_bytes.data(), data + 2 + length,
              std::min<std::size_t>(size - 2 - length, kDoorRecordSize));

  KitOnFuzzCaller(kit_ansi, bar_on);
  Macro.Config = DirsConfig;
  Macro.Door = DecodeDoorRecord(door_bytes.data());
  if (force_ansi) Macro.Door.Graphics = "ANS";
  Macro.MacrosEnabled = macros;
  Macro.PauseEnabled = true;
  Macro.NodeArgument = "1";
  std::string directory = CurrentDirectory();

  int code = RunAsProgram([&] {
    if (whole_line) {
      WriteCodedLine(text);
    } else {
      WriteCodedText(text);
    }
  });
  FUZZ_CHECK(code == -1);
  FUZZ_CHECK(Macro.DisplayDepth == 0);
  FUZZ_CHECK(CurrentDirectory() == directory);
  FUZZ_CHECK(std::filesystem::is_empty(EmptyDir));

  TrackConsoleCursor();
  FUZZ_CHECK(WhereX() >= 1 && WhereX() <= Console.right - Console.left + 1);
  FUZZ_CHECK(WhereY() >= 1 && WhereY() <= Console.bottom - Console.top + 1);
  FUZZ_CHECK(Kit.CursorX >= 1 && Kit.CursorX <= kScreenColumns);
  FUZZ_CHECK(Kit.CursorY >= (bar_on ? 3 : 1) && Kit.CursorY <= kScreenRows);

  std::string ending = whole_line ? "\r\n" : "";
  bool plain_text = text.find('@') == std::string::npos && text.find('\x01') == std::string::npos;
  if (plain_text) FUZZ_CHECK(FuzzCaller.sent == Widened(text) + ending);
  if (!macros && text.find('\x01') == std::string::npos) {
    // "@X" gives at most 15 bytes, "@CLS@" 4; every other byte at most 3 (a BS).
    std::size_t at_signs = static_cast<std::size_t>(std::count(text.begin(), text.end(), '@'));
    FUZZ_CHECK(FuzzCaller.sent.size() <= 3 * text.size() + 15 * at_signs + ending.size());
  }
  return 0;
}

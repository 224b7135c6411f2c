// Display files: the bytes of a file shown by "@TYPE:NEWS@".
//
// Byte 0 sets the scene: which file the text directory holds (NEWS.PCB, a
// macro display; NEWS.ANS, NEWS.ASC or NEWS.TXT, the kit's text display),
// an ANSI caller or not, page pauses on or off, the page length and the
// status bar. The rest is the file. The caller answers every prompt with a
// CR at once.
//
// The file may hold anything: colour codes, macros, "@TYPE:" of itself or of
// files that do not exist, "@DOOR:" (the door directory is an empty
// directory, also the current one, and COMSPEC names no program), Ctrl-A,
// Ctrl-B, Ctrl-C, NUL bytes, lines of any length and any line ends. The
// nested displays are bounded lower than in a door (500, 1 MiB), so that
// every input ends well inside the fuzzer's time limit. The corpus and
// artifact paths must be absolute (the target changes its current
// directory); scripts/fuzz.sh passes them so. Always true:
//  - no crash, no hang (the fuzzer's time limit), and the door does not end;
//  - DisplayDepth is back to 0, the current directory is the one before,
//    nothing was written to either directory;
//  - the tracked cursor is on the screen's text rows and the console cursor
//    inside its window.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "door/kit_state.h"
#include "door/window.h"
#include "fuzz_support.h"
#include "hostfiles/records.h"
#include "macro/expand.h"
#include "macro/line_writer.h"
#include "macro/macro_state.h"
#include "pc/console.h"
#include "pc/video_memory.h"
#include "support/fresh_program.h"

using namespace upleech;

namespace {

namespace fs = std::filesystem;

std::string EmptyDir;  // the door directory and the current directory
std::string DisplayDir;   // the text directory: the one display file
NodeConfig DirsConfig;

std::vector<std::string> Files(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  EmptyDir = FuzzDirectory("empty");
  DisplayDir = FuzzDirectory("text");
  DoorsRunNothing(EmptyDir);
  std::vector<uint8_t> bytes(kNodeConfigSize, 0);
  DirsConfig = DecodeNodeConfig(bytes.data());
  for (int i = 0; i < 256; ++i) {
    SetDoorDir(DirsConfig, static_cast<uint8_t>(i), EmptyDir);
  }
  for (int i = 0; i < kDirectorySetCount; ++i) {
    SetTextDir(DirsConfig, static_cast<uint8_t>(i), DisplayDir);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  FreshProgram();
  uint8_t scene = data[0];
  const char* const kExtensions[] = {".PCB", ".ANS", ".ASC", ".TXT"};
  const uint8_t kPageLengths[] = {0, 3, 5, 24};
  std::string file_name = std::string("NEWS") + kExtensions[scene & 0x03];
  bool ansi = (scene & 0x04) == 0;
  bool pauses = (scene & 0x08) == 0;
  uint8_t page_length = kPageLengths[(scene >> 4) & 0x03];
  bool bar_on = (scene & 0x40) != 0;

  for (const std::string& name : Files(DisplayDir)) fs::remove(fs::path(DisplayDir) / name);
  {
    std::ofstream out(fs::path(DisplayDir) / file_name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }

  KitOnFuzzCaller(ansi, bar_on);
  Kit.Door.PageLength = page_length;
  Macro.Config = DirsConfig;
  Macro.Door.Graphics = ansi ? "ANS" : "ASC";
  Macro.Door.PageLength = page_length;
  Macro.Door.DirSetIndex = 0;
  Macro.MacrosEnabled = true;
  LinkMacroExpansion();
  // Smaller nested-display bounds than a door's, so that a self-showing
  // input (each display showing itself many times) ends well inside the
  // fuzzer's time limit in an instrumented build; the unit tests hold the
  // door's own bounds.
  Macro.NestedDisplayLimit = 500;
  Macro.NestedDisplayBytesLimit = uint64_t{1} << 20;
  Macro.PauseEnabled = pauses;
  Macro.NodeArgument = "1";
  std::string directory = CurrentDirectory();

  int code = RunAsProgram([] { WriteCodedLine("@TYPE:NEWS@"); });
  FUZZ_CHECK(code == -1);
  FUZZ_CHECK(Macro.DisplayDepth == 0);
  FUZZ_CHECK(CurrentDirectory() == directory);
  FUZZ_CHECK(fs::is_empty(EmptyDir));
  FUZZ_CHECK(Files(DisplayDir) == std::vector<std::string>{file_name});

  TrackConsoleCursor();
  FUZZ_CHECK(WhereX() >= 1 && WhereX() <= Console.right - Console.left + 1);
  FUZZ_CHECK(WhereY() >= 1 && WhereY() <= Console.bottom - Console.top + 1);
  FUZZ_CHECK(Kit.CursorX >= 1 && Kit.CursorX <= kScreenColumns);
  FUZZ_CHECK(Kit.CursorY >= (bar_on ? 3 : 1) && Kit.CursorY <= kScreenRows);
  return 0;
}

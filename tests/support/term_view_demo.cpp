// A test pattern on the terminal view, for the end-to-end tests: colours,
// code page 437 glyphs (control bytes among them, stored in cells), blink,
// and an echo of every key read as its PC code in hex. 'q' ends it.
//
//   term_view_demo [--headless] [--hide-cursor] [--mode7] [--stderr=TEXT]
//                  [--end=normal|exit7|abort|segv|sigint|throw|stack|sigxcpu]
//
// --headless starts no view (as with the caller on standard input and
// output): the demo then waits a moment, reports on standard error how many
// keys reached it and ends; so it does, after saying why, on a terminal the
// view cannot use. --end says how 'q' ends the program, so a test
// can watch the terminal being given back on every way out. --stderr writes
// the text to standard error once the pattern is up.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "host/idle.h"
#include "os/program_end.h"
#include "pc/console.h"
#include "pc/video_memory.h"
#include "view/term_view.h"

using namespace upleech;

namespace {

struct DemoOptions {
  bool headless = false;
  bool hide_cursor = false;
  bool mode7 = false;
  std::string end = "normal";
  std::string stderr_text;
};

DemoOptions ParseOptions(int argc, char** argv) {
  DemoOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--headless") options.headless = true;
    if (arg == "--hide-cursor") options.hide_cursor = true;
    if (arg == "--mode7") options.mode7 = true;
    if (arg.rfind("--end=", 0) == 0) options.end = arg.substr(6);
    if (arg.rfind("--stderr=", 0) == 0) options.stderr_text = arg.substr(9);
  }
  return options;
}

const char kHexDigits[] = "0123456789ABCDEF";

std::string Hex(uint8_t byte) { return {kHexDigits[byte >> 4], kHexDigits[byte & 15]}; }

// A byte straight into a cell, so that control bytes stay in video memory.
void PutCell(int column, int row, uint8_t character, uint8_t attribute) {
  uint8_t* cell = ScreenCell(column, row);
  cell[0] = character;
  cell[1] = attribute;
  ++Video.change_count;
}

void WriteAt(int column, int row, uint8_t attribute, const std::string& text) {
  GotoXY(column, row);
  Console.attribute = attribute;
  ConsoleWrite(text);
}

// Row 1 title bar; row 3 the 16 foregrounds (hex digit i in colour i on
// black, columns 5..20); row 4 the 8 backgrounds (digit in white on colour
// i, columns 5..12); row 5 blink (columns 8..12 blink, 14..19 do not);
// row 6 bytes 00h..1Fh from column 7; rows 7 and 8 bytes 80h..BFh and
// C0h..FFh from column 7, with 7Fh at column 72 of row 7.
void DrawPattern() {
  for (int column = 1; column <= kScreenColumns; ++column) PutCell(column, 1, ' ', 0x1F);
  WriteAt(2, 1, 0x1F, "TERM VIEW DEMO");
  WriteAt(1, 3, 0x07, "FG:");
  for (int colour = 0; colour < 16; ++colour) PutCell(5 + colour, 3, kHexDigits[colour], colour);
  WriteAt(1, 4, 0x07, "BG:");
  for (int colour = 0; colour < 8; ++colour) {
    PutCell(5 + colour, 4, kHexDigits[colour], static_cast<uint8_t>(colour << 4 | 0x0F));
  }
  WriteAt(1, 5, 0x07, "BLINK:");
  WriteAt(8, 5, 0x8E, "blink");
  WriteAt(14, 5, 0x0E, "steady");
  WriteAt(1, 6, 0x07, "CTRL:");
  for (int byte = 0; byte < 0x20; ++byte) PutCell(7 + byte, 6, static_cast<uint8_t>(byte), 0x07);
  WriteAt(1, 7, 0x07, "HIGH:");
  for (int byte = 0x80; byte < 0xC0; ++byte) PutCell(7 + byte - 0x80, 7, static_cast<uint8_t>(byte), 0x07);
  PutCell(72, 7, 0x7F, 0x07);
  for (int byte = 0xC0; byte < 0x100; ++byte) PutCell(7 + byte - 0xC0, 8, static_cast<uint8_t>(byte), 0x07);
  WriteAt(1, 10, 0x0A, "Press keys; q ends.");
}

// Row 12: "KEY#<count> <hex>" for the latest key; the cursor stays after it.
void ShowKey(int count, const std::string& hex) {
  GotoXY(1, 12);
  Console.attribute = 0x07;
  ClearToLineEnd();
  ConsoleWrite("KEY#" + std::to_string(count) + " " + hex);
}

std::string ReadOneKey() {
  uint8_t first = ReadKey();
  if (first != 0) return Hex(first);
  return "00 " + Hex(ReadKey());
}

// Recursion without end: each call keeps a frame, until the stack is used
// up (the depth test is never true in practice; it keeps the compiler from
// turning the recursion into a loop).
int UseUpTheStack(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth == -1) return 0;
  return UseUpTheStack(depth + 1) + frame[0];
}

[[noreturn]] void EndAs(const std::string& how) {
  if (how == "exit7") EndProgram(7);
  if (how == "abort") std::abort();
  if (how == "segv") std::raise(SIGSEGV);
  if (how == "sigint") std::raise(SIGINT);
  if (how == "sigxcpu") std::raise(SIGXCPU);  // a CPU time limit reached
  if (how == "stack") std::exit(UseUpTheStack(0));
  if (how == "throw") throw std::runtime_error("demo: an error nobody catches");
  EndProgram(0);
}

void EchoKeys(const DemoOptions& options) {
  ShowKey(0, "--");
  for (int count = 1;; ++count) {
    std::string hex = ReadOneKey();
    if (hex == "71") EndAs(options.end);  // 'q'
    ShowKey(count, hex);
  }
}

// Without a view no key may arrive: look for a moment, then tell.
void ReportHeadless() {
  for (int i = 0; i < 5; ++i) WaitForActivity(20);
  int keys = 0;
  while (KeyPressed()) {
    ReadKey();
    ++keys;
  }
  std::fprintf(stderr, "headless keys=%d\n", keys);
}

}  // namespace

int main(int argc, char** argv) {
  DemoOptions options = ParseOptions(argc, argv);
  return RunProgram([&] {
    ResetVideo();
    if (options.mode7) Video.mode = 7;
    ResetConsole();
    if (options.hide_cursor) BiosSetCursorShape(0x20, 0x00);
    bool viewing = StartTermView(!options.headless);
    DrawPattern();
    RefreshTermView();
    if (!options.stderr_text.empty()) std::fprintf(stderr, "%s\n", options.stderr_text.c_str());
    if (!viewing) {
      if (!TermViewRefusal().empty()) std::fprintf(stderr, "no view: %s\n", TermViewRefusal().c_str());
      ReportHeadless();
      return;
    }
    EchoKeys(options);
  });
}

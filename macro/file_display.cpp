#include "macro/file_display.h"

#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "common/control_chars.h"
#include "door/ansi.h"
#include "door/kit_state.h"
#include "door/output.h"
#include "door/prompts.h"
#include "door/text_file.h"
#include "door/text_helpers.h"
#include "door/window.h"
#include "hostfiles/records.h"
#include "macro/line_writer.h"
#include "macro/macro_state.h"
#include "os/files.h"
#include "pc/console.h"
#include "serial/port_layer.h"

namespace upleech {

namespace {

constexpr int kCtrlCTestFromLine = 10;
constexpr int kSmallestPausingPage = 3;

// The size of a file a counted display (one shown deeper than the
// outermost display's own list) has opened adds to the work bound of
// "@TYPE:": it is what the display will read.
void CountDisplayBytes(const KitTextFile& file) {
  struct stat info;
  if (Macro.DisplayDepth <= kFirstCountedDepth || fstat(file.handle.fd, &info) != 0) return;
  Macro.NestedDisplayBytes += static_cast<uint64_t>(info.st_size);
}

std::size_t LastSeparator(const ShortString& path) {
  std::size_t at = path.find_last_of("\\/");
  return at == ShortString::npos ? 0 : at + 1;
}

// Only a "\" makes a "@TYPE:" name a path of its own; "SUB/NEWS" is still
// looked for in the text directory.
bool HasBackslash(const ShortString& name) { return name.find('\\') != ShortString::npos; }

bool HasExtension(const ShortString& path) {
  return path.find('.', LastSeparator(path)) != ShortString::npos;
}

// directory + base name, without the extension of the last part.
ShortString WithoutExtension(const ShortString& path) {
  std::size_t dot = path.rfind('.');
  return dot == ShortString::npos || dot < LastSeparator(path) ? path : path.substr(0, dot);
}

DisplayChoice Choice(DisplayKind kind, const ShortString& path) {
  return DisplayChoice{kind, path};
}

DisplayChoice ChooseByExtension(const ShortString& path) {
  if (FileExists(path + ".PCB")) return Choice(DisplayKind::kMacroFile, path + ".PCB");
  if (FileExists(path + ".ANS")) {
    if (AnsiGraphics(Macro.Door)) return Choice(DisplayKind::kTextFile, path + ".ANS");
    if (FileExists(path + ".ASC")) return Choice(DisplayKind::kTextFile, path + ".ASC");
    return {};
  }
  for (const char* extension : {".ASC", ".TXT", ".DOC"}) {
    if (FileExists(path + extension)) return Choice(DisplayKind::kTextFile, path + extension);
  }
  return {};
}

// Display files only need reading: they open read-only with deny-none
// sharing, so a file marked read-only is shown too and other nodes can
// read it at the same time. The program-wide mode is set back at once.
void OpenKitDisplayFile(KitTextFile& file, const ShortString& name) {
  AssignShared(file, name);
  std::memset(TextFiles.DisplayBuffer, 0, sizeof TextFiles.DisplayBuffer);
  SetTextBuffer(file, TextFiles.DisplayBuffer, sizeof TextFiles.DisplayBuffer);
  TextFiles.FileMode = kOpenReadOnlyDenyNone;
  OpenTextForReading(file);
  TextFiles.FileMode = kOpenReadWrite;
  CountDisplayBytes(file);
}

// The macro display reads through a buffer of its own as large as the kit
// displays' (not the driver's 128 bytes), so a file comes in few reads;
// each nested display has its own.
void OpenMacroDisplayFile(KitTextFile& file, const ShortString& name,
                          std::vector<uint8_t>& buffer) {
  AssignShared(file, name);
  buffer.assign(kDisplayBufferBytes, 0);
  SetTextBuffer(file, buffer.data(), buffer.size());
  TextFiles.FileMode = kOpenReadOnly;
  OpenTextForReading(file);
  TextFiles.FileMode = kOpenReadWrite;
  CountDisplayBytes(file);
}

// Closes the file if the program ends while it is shown.
struct DisplayFileGuard {
  KitTextFile& file;
  ~DisplayFileGuard() { ReleaseText(file); }
};

// One key of the caller (unless local) and then one local key, the local
// one replacing the remote one; a space when none waits. It runs after
// every line, so the host is asked only when something can have come in
// since it last looked (the port's status question and KeyPressedByNow
// both look once the coarse clock has moved).
char ReadBreakKey() {
  char key = ' ';
  if (!Kit.Door.LocalMode && Kit.CallerPort && PortOps.InputWaiting(Kit.CallerPort)) {
    uint8_t byte = 0;
    PortOps.GetChar(Kit.CallerPort, byte);
    key = static_cast<char>(byte);
  }
  if (KeyPressedByNow()) {
    key = static_cast<char>(ReadKey());
    // An extended key's scan code goes with it, so it is not read later as
    // a key of its own.
    if (key == 0 && KeyPressed()) ReadKey();
  }
  return key;
}

// The Ctrl-C test after a line from the tenth on; any other key is dropped.
void BreakTest(char& last_key) {
  if (Kit.LineCounter < kCtrlCTestFromLine) return;
  last_key = ReadBreakKey();
  if (last_key == kCtrlC) Kit.StopDisplay = true;
}

// A page length of 0 means no paging here: the More prompt comes only for
// a page length of 1 or more.
bool PageFull() { return Kit.Door.PageLength > 0 && Kit.LineCounter >= Kit.Door.PageLength; }

void CursorPause(void (*prompt)()) {
  CursorOn();
  TrackConsoleCursor();
  prompt();
  CursorOff();
}

void SendAndFeed(const ShortString& run) {
  if (run.empty()) return;
  for (char ch : run) AnsiFeed(ch);
  SendRemote(run);
}

// One line of a text file: marks acted on, every other byte to the caller
// and the local emulator, then the line end.
void ShowTextLine(KitTextFile& file, bool& ctrl_b_seen) {
  while (!TextAtLineEnd(file)) {
    ShortString piece = ReadTextPiece(file);
    ShortString run;
    for (char ch : piece) {
      if (ch != kPauseMark && ch != kCtrlB) {
        run.push_back(ch);
        continue;
      }
      SendAndFeed(run);
      run.clear();
      if (ch == kCtrlB)
        ctrl_b_seen = true;
      else
        CursorPause(PausePrompt);
    }
    SendAndFeed(run);
  }
  SendRemote("\r\n");
  AnsiFeed('\r');
  AnsiFeed('\n');
  ++Kit.LineCounter;
  SkipTextLineEnd(file);
}

bool PageTarget(int* target) {
  *target = Macro.Door.PageLength - 2;
  return Macro.Door.PageLength >= kSmallestPausingPage;
}

}  // namespace

ShortString TextDirOfSet(uint8_t index) {
  if (Kit.FromDropFile) return Kit.DropDir;  // the drop file's, or --text-dir
  return index < kDirectorySetCount ? TextDir(Macro.Config, index) : ShortString();
}

ShortString NamedFilePath(const ShortString& name) {
  return HasBackslash(name) ? name : CutShort(TextDirOfSet(Macro.Door.DirSetIndex) + "\\" + name);
}

bool NamedPathHasExtension(const ShortString& path) { return HasExtension(path); }

DisplayChoice ChooseNamedFile(const ShortString& name) {
  ShortString path = NamedFilePath(name);
  if (HasExtension(path)) {
    return FileExists(path) ? Choice(DisplayKind::kMacroFile, path) : DisplayChoice{};
  }
  return ChooseByExtension(path);
}

void ShowNamedFile(const ShortString& name) {
  DisplayChoice choice = ChooseNamedFile(name);
  if (choice.kind == DisplayKind::kMacroFile) ShowMacroFile(choice.path, false);
  if (choice.kind == DisplayKind::kTextFile) ShowTextFile(choice.path, false);
}

void TypeNamedFile(const ShortString& name) {
  if (Macro.DisplayDepth >= kDisplayDepthLimit) return;
  if (Macro.DisplayDepth == 0) {
    Macro.NestedDisplaysBegun = 0;
    Macro.NestedDisplayBytes = 0;
  }
  if (Macro.DisplayDepth >= kFirstCountedDepth) {
    if (Macro.NestedDisplaysBegun >= Macro.NestedDisplayLimit ||
        Macro.NestedDisplayBytes >= Macro.NestedDisplayBytesLimit)
      return;
    ++Macro.NestedDisplaysBegun;
  }
  ++Macro.DisplayDepth;
  ShowNamedFile(name);
  --Macro.DisplayDepth;
}

// Page lengths below 3 leave no room for a page: no page pause then. (A
// pause target above 127 is never reached by the signed 8-bit count.)
void ShowMacroFile(const ShortString& file_name, bool no_count) {
  std::vector<uint8_t> buffer;
  KitTextFile file;
  DisplayFileGuard guard{file};
  OpenMacroDisplayFile(file, file_name, buffer);
  Macro.PageCount = 0;
  int target = 0;
  bool pages = PageTarget(&target);
  while (!TextAtEnd(file)) {
    if (!no_count) Macro.PageCount = static_cast<int8_t>(Macro.PageCount + 1);
    if (pages && Macro.PageCount == target && Macro.PauseEnabled) {
      Macro.PageCount = 1;
      TrackConsoleCursor();
      PausePrompt();
    }
    ShortString line = ReadTextLine(file);
    WriteAnsiLn("");
    if (!line.empty()) WriteCodedText(line);
  }
  CloseText(file);
}

void ShowTextFile(const ShortString& file_name, bool no_pause) {
  ShortString pcb = WithoutExtension(file_name) + ".PCB";
  if (FileExists(pcb)) {
    ShowPcbFile(pcb, no_pause);
    return;
  }
  Kit.StopDisplay = false;
  bool ctrl_b_seen = false;
  Kit.LineCounter = 0;
  char last_key = ' ';
  if (!FileExists(file_name)) return;
  CursorOff();
  KitTextFile file;
  DisplayFileGuard guard{file};
  OpenKitDisplayFile(file, file_name);
  do {
    ShowTextLine(file, ctrl_b_seen);
    BreakTest(last_key);
    if (PageFull() && !no_pause && !ctrl_b_seen) CursorPause(MorePrompt);
  } while (!TextAtEnd(file) && !Kit.StopDisplay);
  if (Kit.StopDisplay && last_key != ' ') {
    TrackConsoleCursor();
    WriteAnsiLn("**Break");
  }
  CloseText(file);
  TrackConsoleCursor();
  PlaceCursor(Kit.CursorX, Kit.CursorY);
  CursorOn();
}

void ShowPcbFile(const ShortString& file_name, bool no_pause) {
  if (!FileExists(file_name)) return;
  CursorOff();
  if (Kit.Door.StatusBarOn && Kit.CursorY < FirstTextRow()) Kit.CursorY = FirstTextRow();
  KitTextFile file;
  DisplayFileGuard guard{file};
  OpenKitDisplayFile(file, file_name);
  Kit.StopDisplay = false;
  Kit.LineCounter = 0;
  char last_key = ' ';
  do {
    DisplayLn(ReadTextLine(file));
    ++Kit.LineCounter;
    BreakTest(last_key);
    if (PageFull() && !no_pause) MorePrompt();
  } while (!TextAtEnd(file) && !Kit.StopDisplay);
  CloseText(file);
  PlaceCursor(Kit.CursorX, Kit.CursorY);
  CursorOn();
}

}  // namespace upleech

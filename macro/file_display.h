#pragma once
// Display files: the macro module's display (every line through the line
// writer, macros expanded) and the door kit's two displays (ANSI and plain
// text to the caller unchanged; ".PCB" files through DisplayLn).
#include <cstdint>

#include "common/short_string.h"

namespace upleech {

enum class DisplayKind { kNone, kMacroFile, kTextFile };

struct DisplayChoice {
  DisplayKind kind = DisplayKind::kNone;
  ShortString path;
};

// The file a "@TYPE:" name stands for: a bare name goes into the caller's
// text directory; with an extension the file itself (macro display);
// otherwise the first of .PCB (macro display), .ANS (ANSI callers; others
// get .ASC or nothing), .ASC, .TXT, .DOC (kit display) that exists.
DisplayChoice ChooseNamedFile(const ShortString& name);

// Where ChooseNamedFile looks for name (before an extension is tried), and
// whether that path has an extension of its own (then only it is looked
// for); otherwise these extensions are tried, in this order.
ShortString NamedFilePath(const ShortString& name);
bool NamedPathHasExtension(const ShortString& path);
inline constexpr const char* kDisplayExtensions[] = {".PCB", ".ANS", ".ASC", ".TXT", ".DOC"};

// Shows what ChooseNamedFile picks; nothing when no file is found.
void ShowNamedFile(const ShortString& name);

// "@TYPE:" of name: ShowNamedFile one display level deeper. Beyond
// kDisplayDepthLimit levels in progress nothing is shown, so a file that
// shows itself ends after that many levels. The displays the outermost one
// begins are never limited (a menu lists as many as it holds). Those begun
// deeper down are counted, with the sizes of the files they open: once
// kNestedDisplayLimit of them have begun within the outermost one, or their
// files reach kNestedDisplayBytesLimit bytes, no further one begins there,
// so a file that shows itself several times ends too, while a menu tree of
// a few thousand displays is shown whole.
void TypeNamedFile(const ShortString& name);

// Every line through WriteCodedText, each begun on a new line; a page pause
// (PausePrompt) every DoorRecord.PageLength - 3 lines unless no_count or
// the pause is switched off.
void ShowMacroFile(const ShortString& file_name, bool no_count);

// An ANSI or plain file: bytes to the caller unchanged and through the
// local ANSI emulator; Ctrl-A pauses, Ctrl-B ends the More prompts, Ctrl-C
// stops with "**Break". A .PCB file of the same name beside it is shown
// instead by ShowPcbFile.
void ShowTextFile(const ShortString& file_name, bool no_pause);

// A ".PCB" file through DisplayLn, with More prompts and the Ctrl-C test.
void ShowPcbFile(const ShortString& file_name, bool no_pause);

// The text directory of directory set index, or empty beyond the table.
ShortString TextDirOfSet(uint8_t index);

}  // namespace upleech

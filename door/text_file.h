#pragma once
// The door kit's shared text-file driver.
//
// A text file of the kit reads and writes through a buffer, line by line,
// as the runtime's ordinary text files do, but its open honours the
// program-wide file mode (the access-and-sharing byte of the DOS open), so a
// display file can be opened while other nodes have it open too. Bind a file
// with AssignShared, optionally give it a larger buffer, then open it for
// reading, creating or appending.
//
// Line ends: a CR ends a line and an LF right after it is skipped; any
// other byte, a bare LF included, is content of the line (display files
// are written with CR LF, and ANSI art uses a bare LF as "down one row").
// A Ctrl-Z (1Ah) ends the text.
//
// The driver's operations return 0 or a DOS error number; the calls below
// them (OpenTextForReading and the rest) end the program with the run-time
// I/O error when an operation fails, as every file call of the program does.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/short_string.h"
#include "os/files.h"

namespace upleech {

inline constexpr std::size_t kTextOwnBufferBytes = 128;
inline constexpr std::size_t kDisplayBufferBytes = 10000;
inline constexpr uint8_t kCtrlZ = 0x1A;

enum class TextMode : uint8_t { kClosed, kInput, kOutput, kAppend };

struct KitTextFile;
using TextOperation = int (*)(KitTextFile& file);

struct KitTextFile {
  DosFile handle;  // fd -1 while not open
  TextMode mode = TextMode::kClosed;
  std::size_t buffer_size = 0;
  std::size_t buffer_pos = 0;  // next byte to read, or bytes waiting to be written
  std::size_t buffer_end = 0;  // valid bytes after a read
  uint8_t own_buffer[kTextOwnBufferBytes] = {};
  uint8_t* buffer = nullptr;  // the caller's buffer; nullptr: own_buffer
  std::string name;
  int64_t block_start = 0;  // append: offset of the block examined
  TextOperation open = nullptr;
  TextOperation in_out = nullptr;  // read for input, write for output
  TextOperation flush = nullptr;
  TextOperation close = nullptr;
};

// The driver's program-wide state.
struct TextFileDriverState {
  uint8_t FileMode;                            // access-and-sharing byte of opens; 2 at start
  uint8_t DisplayBuffer[kDisplayBufferBytes];  // the kit displays' read buffer
};

extern TextFileDriverState TextFiles;

// Back to a fresh program: FileMode 2, display buffer zero.
void ResetTextFiles();

// Binds file to name: closed, own 128-byte buffer, the driver's open.
void AssignShared(KitTextFile& file, const std::string& name);

// Installs a larger buffer before the open (the caller keeps it alive).
void SetTextBuffer(KitTextFile& file, uint8_t* buffer, std::size_t size);

// Opens; each ends the program with the run-time I/O error on failure.
void OpenTextForReading(KitTextFile& file);
void CreateText(KitTextFile& file);
// Appends at the end; a Ctrl-Z ending the text is removed first. A missing
// file is created.
void OpenTextForAppending(KitTextFile& file);

// Reading. TextAtEnd: at the end of the data or at a Ctrl-Z. TextAtLineEnd:
// at a line end, or at the end.
bool TextAtEnd(KitTextFile& file);
bool TextAtLineEnd(KitTextFile& file);
// Reads up to max_length characters of the current line, stopping before
// its end; the line end stays unread.
ShortString ReadTextPiece(KitTextFile& file, std::size_t max_length = kShortStringMax);
// Moves past the current line end (CR or CR LF); nothing at the end.
void SkipTextLineEnd(KitTextFile& file);
// Reads one line: at most 255 characters kept, the rest of a longer line
// skipped, the line end consumed.
ShortString ReadTextLine(KitTextFile& file);

// Writing. Bytes reach the disk when the buffer fills or at the close.
void WriteText(KitTextFile& file, const std::string& text);

// Writes what waits (output), then closes.
void CloseText(KitTextFile& file);

// Closes an open file without writing or reporting anything: for a file
// left open when the program ends while it is in use. Nothing when closed.
void ReleaseText(KitTextFile& file);

}  // namespace upleech

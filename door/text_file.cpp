#include "door/text_file.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "common/module_reset.h"
#include "os/dos_error.h"

namespace upleech {

TextFileDriverState TextFiles;

namespace {

constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;

uint8_t* BufferOf(KitTextFile& file) { return file.buffer ? file.buffer : file.own_buffer; }

int ReadBuffer(KitTextFile& file) {
  std::size_t got = 0;
  int error = DosRead(file.handle, BufferOf(file), file.buffer_size, &got);
  if (error != kDosOk) return error;
  // A read of no bytes leaves both positions at 0, which PeekByte takes as the end of the data.
  file.buffer_pos = 0;
  file.buffer_end = got;
  return kDosOk;
}

// A short write (a full disk) is the disk write error, 101, as it is for
// every other write of the program: the text's end is not lost in silence.
int WriteBuffer(KitTextFile& file) {
  std::size_t put = 0;
  int error = DosWrite(file.handle, BufferOf(file), file.buffer_pos, &put);
  if (error != kDosOk) return error;
  if (put < file.buffer_pos) return kDosDiskWriteError;
  file.buffer_pos = 0;
  file.buffer_end = 0;
  return kDosOk;
}

// WriteText calls this after each text; doing nothing here lets short writes gather in the buffer.
int FlushNothing(KitTextFile&) { return kDosOk; }

int CloseHandle(KitTextFile& file) {
  int error = DosClose(file.handle);
  if (error != kDosOk) return error;
  file.buffer_pos = 0;
  file.buffer_end = 0;
  file.mode = TextMode::kClosed;
  return kDosOk;
}

// With a block of 128 bytes, a size of 300 gives 172 and a size of 100 gives 0.
int64_t AppendBlockStart(int64_t size) {
  int64_t block = static_cast<int64_t>(kTextOwnBufferBytes);
  return size < block ? 0 : size - block;
}

// The last Ctrl-Z of the final block, searched from its end, and
// everything after it are cut off, so new text follows the last real
// character.
int PrepareAppend(KitTextFile& file) {
  int64_t size = 0;
  int error = DosSeek(file.handle, 0, SEEK_END, &size);
  if (error != kDosOk) return error;
  file.block_start = AppendBlockStart(size);
  int64_t position = 0;
  error = DosSeek(file.handle, file.block_start, SEEK_SET, &position);
  if (error != kDosOk) return error;
  error = ReadBuffer(file);
  if (error != kDosOk || file.buffer_end == 0) return error;
  const uint8_t* data = BufferOf(file);
  for (std::size_t i = file.buffer_end; i-- > 0;) {
    if (data[i] != kCtrlZ) continue;
    // The block offset is turned into a file offset: a block start of 172 and i = 20 cut the file
    // at 192, the Ctrl-Z included.
    error = DosSeek(file.handle, file.block_start + static_cast<int64_t>(i), SEEK_SET, &position);
    if (error != kDosOk) return error;
    file.buffer_pos = 0;
    return DosTruncateAtPosition(file.handle);
  }
  return kDosOk;
}

int OpenHandle(KitTextFile& file) {
  int error = file.mode == TextMode::kOutput ? DosCreate(file.name, &file.handle)
                                             : DosOpen(file.name, TextFiles.FileMode, &file.handle);
  // Appending to a missing file creates it; the mode changes too, so PrepareAppend is skipped.
  if (error == kDosFileNotFound && file.mode == TextMode::kAppend) {
    file.mode = TextMode::kOutput;
    error = DosCreate(file.name, &file.handle);
  }
  if (error != kDosOk) return error;
  file.close = CloseHandle;
  if (file.mode == TextMode::kAppend) {
    error = PrepareAppend(file);
    if (error != kDosOk) return error;
    // From here on appending is plain output, the one mode WriteText accepts and CloseText drains.
    file.mode = TextMode::kOutput;
  }
  file.buffer_pos = 0;
  file.buffer_end = 0;
  file.in_out = file.mode == TextMode::kInput ? ReadBuffer : WriteBuffer;
  file.flush = FlushNothing;
  return kDosOk;
}

void Check(KitTextFile& file, int error) {
  if (error != kDosOk) RunTimeIoError(error, file.name);
}

void Open(KitTextFile& file, TextMode mode) {
  // Closing first writes out what an earlier use of the same record still holds.
  if (file.mode != TextMode::kClosed) CloseText(file);
  if (!file.open) RunTimeIoError(kDosFileNotOpen, file.name);
  file.mode = mode;
  int error = file.open(file);
  if (error != kDosOk) {
    // An append can fail after its handle was opened, so the handle is closed here, and the record
    // is marked closed before the error is raised.
    if (file.handle.fd >= 0) DosClose(file.handle);
    file.handle.fd = -1;
    file.mode = TextMode::kClosed;
    RunTimeIoError(error, file.name);
  }
}

void RequireInput(KitTextFile& file) {
  if (file.mode != TextMode::kInput) RunTimeIoError(kDosFileNotOpen, file.name);
}

// The next byte of the text, or -1 at the end (data ended or Ctrl-Z).
int PeekByte(KitTextFile& file) {
  RequireInput(file);
  if (file.buffer_pos >= file.buffer_end) Check(file, file.in_out(file));
  if (file.buffer_pos >= file.buffer_end) return -1;
  uint8_t byte = BufferOf(file)[file.buffer_pos];
  // The Ctrl-Z is not taken, so each later peek meets it again and still reports the end.
  return byte == kCtrlZ ? -1 : byte;
}

// Only a CR ends a line; a bare LF is content (ANSI art uses it to move
// down a row in the same column).
bool IsLineEnd(int byte) { return byte == kCr; }

}  // namespace

void ResetTextFiles() {
  std::memset(&TextFiles, 0, sizeof TextFiles);
  TextFiles.FileMode = kOpenReadWrite;
}

namespace {
[[maybe_unused]] const bool kResetRegistered =
    RegisterModuleReset(ResetPhase::kState, "text files", ResetTextFiles);
}  // namespace

// Opens nothing. It also puts the file back on its own buffer, so SetTextBuffer has to come after
// it.
void AssignShared(KitTextFile& file, const std::string& name) {
  file.handle = DosFile{};
  file.handle.name = name;
  file.mode = TextMode::kClosed;
  file.buffer_size = kTextOwnBufferBytes;
  file.buffer = nullptr;
  file.open = OpenHandle;
  file.name = name;
}

// Only the pointer is kept: the buffer stays the caller's and must outlive the file's use. The
// positions are not reset, so call this before opening.
void SetTextBuffer(KitTextFile& file, uint8_t* buffer, std::size_t size) {
  file.buffer = buffer;
  file.buffer_size = size;
}

void OpenTextForReading(KitTextFile& file) { Open(file, TextMode::kInput); }
void CreateText(KitTextFile& file) { Open(file, TextMode::kOutput); }
void OpenTextForAppending(KitTextFile& file) { Open(file, TextMode::kAppend); }

bool TextAtEnd(KitTextFile& file) { return PeekByte(file) < 0; }

bool TextAtLineEnd(KitTextFile& file) {
  int byte = PeekByte(file);
  return byte < 0 || IsLineEnd(byte);
}

// The bytes of the line that are in the buffer are taken as one run; the
// buffer is read again only when the run reaches its end.
ShortString ReadTextPiece(KitTextFile& file, std::size_t max_length) {
  ShortString piece;
  while (piece.size() < max_length && PeekByte(file) >= 0) {
    const uint8_t* data = BufferOf(file);
    std::size_t from = file.buffer_pos;
    std::size_t end = std::min(file.buffer_end, from + (max_length - piece.size()));
    std::size_t at = from;
    while (at < end && data[at] != kCtrlZ && !IsLineEnd(data[at])) ++at;
    piece.append(reinterpret_cast<const char*>(data + from), at - from);
    file.buffer_pos = at;
    if (at < end) break;  // a line end or a Ctrl-Z
  }
  return piece;
}

void SkipTextLineEnd(KitTextFile& file) {
  int byte = PeekByte(file);
  if (!IsLineEnd(byte)) return;
  file.buffer_pos++;
  // This peek refills the buffer when the CR was its last byte, so a pair split across two reads
  // is still taken whole.
  if (byte == kCr && PeekByte(file) == kLf) file.buffer_pos++;
}

ShortString ReadTextLine(KitTextFile& file) {
  // What exceeds one piece is read and dropped, so the next call starts on a new line. The loop
  // also stops at the end of the data, where a last line may lack its CR.
  ShortString line = ReadTextPiece(file);
  while (!TextAtLineEnd(file)) ReadTextPiece(file);
  SkipTextLineEnd(file);
  return line;
}

void WriteText(KitTextFile& file, const std::string& text) {
  if (file.mode != TextMode::kOutput) RunTimeIoError(kDosFileNotOpen, file.name);
  for (char ch : text) {
    if (file.buffer_pos >= file.buffer_size) Check(file, file.in_out(file));
    BufferOf(file)[file.buffer_pos++] = static_cast<uint8_t>(ch);
  }
  // A buffer filled exactly by the last character is drained now, not at the next call.
  if (file.buffer_pos >= file.buffer_size) Check(file, file.in_out(file));
  Check(file, file.flush(file));
}

void CloseText(KitTextFile& file) {
  if (file.mode == TextMode::kClosed || !file.close) RunTimeIoError(kDosFileNotOpen, file.name);
  // The tail of the output is still in the buffer, since flushing does nothing, and would be lost
  // without this write.
  if (file.mode == TextMode::kOutput && file.buffer_pos > 0) Check(file, file.in_out(file));
  Check(file, file.close(file));
}

// Unlike CloseText, this drops buffered output and raises no error; a second call does nothing.
void ReleaseText(KitTextFile& file) {
  if (file.mode == TextMode::kClosed || file.handle.fd < 0) return;
  DosClose(file.handle);
  file.handle.fd = -1;
  file.mode = TextMode::kClosed;
}

}  // namespace upleech

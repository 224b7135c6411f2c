#include "hostfiles/conference_list.h"

#include "os/dos_error.h"
#include "os/files.h"

namespace upleech {

namespace {

constexpr std::size_t kReadChunkBytes = 16384;

// A complete line: a comment is passed over, any other line is counted and
// chosen when it is the wanted one.
void EndLine(ConferenceLineScan& scan) {
  bool comment = !scan.line.empty() && scan.line[0] == ';';
  if (!comment) {
    ++scan.counted;
    if (scan.counted == scan.wanted) {
      scan.chosen = scan.line;
      scan.done = true;
    }
  }
  scan.line.clear();
  scan.line_started = false;
}

void FeedByte(ConferenceLineScan& scan, char byte) {
  if (byte == '\n' && scan.after_cr) {
    scan.after_cr = false;  // the LF of a CR LF pair: the line has ended already
    return;
  }
  scan.after_cr = byte == '\r';
  if (byte == '\r' || byte == '\n') {
    EndLine(scan);
    return;
  }
  scan.line_started = true;
  if (scan.line.size() < kConferenceLineMax) scan.line += byte;
}

}  // namespace

ConferenceLineScan StartConferenceLineScan(int32_t conference_number) {
  ConferenceLineScan scan;
  scan.wanted = static_cast<uint8_t>(static_cast<uint32_t>(conference_number) & 0xFF);
  scan.done = scan.wanted == 0;
  return scan;
}

void FeedConferenceBytes(ConferenceLineScan& scan, std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size() && !scan.done; ++i) FeedByte(scan, bytes[i]);
}

ShortString FinishConferenceLineScan(ConferenceLineScan& scan) {
  // A last line without a line end still counts.
  if (!scan.done && scan.line_started) EndLine(scan);
  scan.done = true;
  return scan.chosen;
}

ShortString ReadConferenceLine(const ShortString& name, int32_t conference_number) {
  DosFile file;
  int code = DosOpen(name, kOpenReadOnly, &file);
  if (code != kDosOk) RunTimeIoError(code, name);
  ConferenceLineScan scan = StartConferenceLineScan(conference_number);
  char buffer[kReadChunkBytes];
  while (!scan.done) {
    std::size_t got = 0;
    code = DosRead(file, buffer, sizeof buffer, &got);
    if (code != kDosOk) {
      DosClose(file);
      RunTimeIoError(code, name);
    }
    if (got == 0) break;
    FeedConferenceBytes(scan, std::string_view(buffer, got));
  }
  DosClose(file);
  return FinishConferenceLineScan(scan);
}

}  // namespace upleech

// The choice of a conference line from arbitrary confcfg bytes.
//
// The input's first two bytes are the conference number (its low 8 bits
// choose) and the points where the file is cut into the pieces it is read
// in; the rest is the file. Always true:
//  - the line chosen is the one a plain reading of the list gives: lines end
//    at CR LF, CR or LF, comment lines (";" first) are not counted, only the
//    first 80 characters of a line are kept, number 0 or a number past the
//    last line gives an empty line;
//  - the line is never longer than 80 characters;
//  - reading the file in pieces chooses the same line as reading it whole;
//  - the column shift keeps the length, puts columns 20-42 in columns 1-23
//    with every "_" made a space, blank where the line is shorter, and keeps
//    every column after 23; the users' directory is columns 43 on.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "hostfiles/conference_list.h"
#include "report/main_sequence.h"

using namespace upleech;

namespace {

// The list read the plain way: whole lines first, then counted.
ShortString ReferenceLine(std::string_view file, int32_t number) {
  unsigned wanted = static_cast<uint32_t>(number) & 0xFF;
  if (wanted == 0) return "";
  std::vector<std::string> lines;
  std::string line;
  bool open = false;
  for (std::size_t i = 0; i < file.size(); ++i) {
    char ch = file[i];
    if (ch == '\r' || ch == '\n') {
      lines.push_back(line);
      line.clear();
      open = false;
      if (ch == '\r' && i + 1 < file.size() && file[i + 1] == '\n') ++i;
    } else {
      line += ch;
      open = true;
    }
  }
  if (open) lines.push_back(line);
  unsigned counted = 0;
  for (const std::string& whole : lines) {
    if (!whole.empty() && whole[0] == ';') continue;
    if (++counted == wanted) return whole.substr(0, 80);
  }
  return "";
}

void ShiftRules(const ShortString& line) {
  ShortString shifted = ShiftConferenceColumns(line);
  FUZZ_CHECK(shifted.size() == line.size());
  for (std::size_t k = 0; k < shifted.size(); ++k) {
    if (k < 23) {
      char from = k + 19 < line.size() ? line[k + 19] : ' ';
      FUZZ_CHECK(shifted[k] == (from == '_' ? ' ' : from));
    } else {
      FUZZ_CHECK(shifted[k] == line[k]);
    }
  }
  ShortString users_dir = UsersDirOfLine(line);
  if (line.size() <= 42) {
    FUZZ_CHECK(users_dir.empty());
  } else {
    FUZZ_CHECK(users_dir == line.substr(42));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  auto number = static_cast<int32_t>(input.ConsumeIntegral<uint8_t>() |
                                     (input.ConsumeIntegral<uint8_t>() & 0x01) << 8);
  auto cut_every = static_cast<std::size_t>(input.ConsumeIntegralInRange<int>(1, 64));
  std::string file = input.ConsumeRemainingBytesAsString();

  ConferenceLineScan whole = StartConferenceLineScan(number);
  FeedConferenceBytes(whole, file);
  ShortString chosen = FinishConferenceLineScan(whole);

  ConferenceLineScan pieces = StartConferenceLineScan(number);
  for (std::size_t at = 0; at < file.size(); at += cut_every) {
    FeedConferenceBytes(pieces, std::string_view(file).substr(at, cut_every));
  }
  ShortString chosen_in_pieces = FinishConferenceLineScan(pieces);

  FUZZ_CHECK(chosen.size() <= kConferenceLineMax);
  FUZZ_CHECK(chosen == chosen_in_pieces);
  FUZZ_CHECK(chosen == ReferenceLine(file, number));
  ShiftRules(chosen);
  return 0;
}

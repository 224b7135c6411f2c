#pragma once
// The conference list confcfg.<node>: one text line per conference.
//
// Lines starting with ";" are comments and are not counted; every other
// line, an empty one included, is the next conference (the first is
// conference 1). Only the first 80 characters of a line are kept; the rest
// of a longer line is skipped. CR LF ends a line, and so does a CR or an LF
// on its own (a list edited on another system still reads line by line);
// a last line without a line end is a line. Every other byte, binary ones
// included, is part of its line.
#include <cstdint>
#include <string_view>

#include "common/short_string.h"

namespace upleech {

inline constexpr std::size_t kConferenceLineMax = 80;

// Chooses the line of conference number conference_number from the bytes
// of a list, read in pieces: feed every piece in order, then Finish.
struct ConferenceLineScan {
  uint8_t wanted = 0;       // 0: no line is wanted
  uint8_t counted = 0;      // conference lines seen so far
  bool done = false;        // the wanted line is complete (or none is wanted)
  bool after_cr = false;    // the previous byte ended a line with CR
  bool line_started = false;
  ShortString line;         // the line being read, first 80 characters
  ShortString chosen;       // the wanted line once done
};

// Starts a scan for the low 8 bits of conference_number (0: no line).
ConferenceLineScan StartConferenceLineScan(int32_t conference_number);
void FeedConferenceBytes(ConferenceLineScan& scan, std::string_view bytes);
// Ends the scan at the end of the file; the chosen line, empty when the list
// has fewer conference lines than the number.
ShortString FinishConferenceLineScan(ConferenceLineScan& scan);

// Reads the file name (through the path resolver, opened for reading) and
// returns the line of conference_number's low 8 bits. The file is opened
// even when the number is 0. A missing file or directory, or a read error,
// ends the program with the run-time I/O error (2, 3, ...).
ShortString ReadConferenceLine(const ShortString& name, int32_t conference_number);

}  // namespace upleech

#pragma once
// The one-screen weekly report: 21 coloured lines and the closing pause.
#include <array>
#include <vector>

#include "common/short_string.h"

namespace upleech {

// The display texts of one ranking slot.
struct ReportSlotTexts {
  ShortString name;   // at most 18 characters
  ShortString bytes;  // at most 11
  ShortString files;  // at most 4
};

// Everything the report screen shows, prepared before it is drawn.
struct ReportScreenInput {
  ShortString conference_line;  // its first 23 characters are the title
  ShortString day_text;         // one character
  std::array<ReportSlotTexts, 10> uploaders;
  std::array<ReportSlotTexts, 10> downloaders;
  ShortString megs_up, megs_down;    // at most 4 characters
  ShortString files_up, files_down;  // at most 5
};

// One piece of a report line: text with colour codes the report writes
// itself, or text from the host's files that is shown exactly as stored.
struct ReportPiece {
  ShortString text;
  bool literal = false;
};
using ReportLine = std::vector<ReportPiece>;

// The 21 lines, in order (the closing pause mark is not among them).
std::array<ReportLine, 21> BuildReportLines(const ReportScreenInput& input);

// Writes the 21 lines through the macro module's writer and ends with the
// pause mark through DisplayLn, which waits for Space or Enter.
void DrawReportScreen(const ReportScreenInput& input);

// The day of the report week, 1 (Monday) to 7 (Sunday), for a day of the
// week counted 0 = Sunday to 6 = Saturday.
ShortString DayOfReportWeek(int day_of_week);

}  // namespace upleech

// The report screen's lines: their visible widths, their colour codes and
// names from the host's files shown exactly as stored.
#include <gtest/gtest.h>

#include "report/report_screen.h"

using namespace upleech;

namespace {

// What a line shows: its codes removed, its literal pieces kept whole.
std::string VisibleOf(const ReportLine& line) {
  // Literal pieces are copied before codes are looked for, so a stored name holding "@X0F" counts
  // as four visible characters here, while the same text in an ordinary piece counts as none.
  std::string shown;
  for (const ReportPiece& piece : line) {
    if (piece.literal) {
      shown += piece.text;
      continue;
    }
    const std::string& text = piece.text;
    for (std::size_t i = 0; i < text.size(); ++i) {
      // Each branch steps over one character less than its code's length, because the loop's own
      // ++i takes the last one: 4 for the five of "@CLS@", 3 for the four of "@X0D". An "@X" with
      // fewer than two characters after it is no full code and stays visible.
      if (text.compare(i, 5, "@CLS@") == 0) {
        i += 4;
      } else if (text.compare(i, 2, "@X") == 0 && i + 3 < text.size()) {
        i += 3;
      } else {
        shown += text[i];
      }
    }
  }
  return shown;
}

ReportScreenInput SampleInput() {
  ReportScreenInput input;
  input.conference_line = "Main Board";
  input.day_text = '3';
  for (int i = 0; i < 10; ++i) {
    input.uploaders[i] = {"Uploader " + std::to_string(i), "1.234", "12"};
    input.downloaders[i] = {"Leech " + std::to_string(i), "999.999.999", "1234"};
  }
  input.megs_up = "12";
  input.megs_down = '0';
  input.files_up = "345";
  input.files_down = "12345";
  return input;
}

TEST(ReportScreen, VisibleWidthsOfEveryLine) {
  auto lines = BuildReportLines(SampleInput());
  const std::size_t widths[21] = {78, 0, 76, 78, 78, 78, 78, 78, 78, 78, 78,
                                  78, 78, 78, 78, 71, 71, 78, 0, 78, 0};
  for (int i = 0; i < 21; ++i) EXPECT_EQ(VisibleOf(lines[i]).size(), widths[i]) << "line " << i + 1;
}

// Offsets in the string start at 0: the title field fills 12 to 34, and "Day (3/7)" starts at 69,
// its nine characters ending the line at 78. Shorter titles are padded to 23 and longer ones cut,
// so the day never moves.
TEST(ReportScreen, TitleLinePutsDayAtColumn70) {
  struct Case {
    std::string conference_line;
    std::string expected_title;
  };
  const Case cases[] = {
      {"", std::string(23, ' ')},
      {"Short", "Short" + std::string(18, ' ')},
      {"Exactly twenty-three ch", "Exactly twenty-three ch"},
      {"A conference line longer than the title field", "A conference line longe"},
      // Codes and macros in a title are shown as written: the line stays 78
      // columns and nothing in a conference name is run or cleared.
      {"@X0EMain@CLS@@DOOR:X@", "@X0EMain@CLS@@DOOR:X@  "},
  };
  for (const Case& c : cases) {
    ReportScreenInput input = SampleInput();
    input.conference_line = c.conference_line;
    std::string shown = VisibleOf(BuildReportLines(input)[0]);
    EXPECT_EQ(shown.substr(12, 23), c.expected_title);
    EXPECT_EQ(shown.find("Day ("), 69u) << c.conference_line;
    EXPECT_EQ(shown.substr(69), "Day (3/7)");
  }
}

// Piece positions matter as well as text: 0 opens the row, 6 is the border between the halves and
// also sets the downloader's colour, 12 closes the row. A single blank as number leaves its field
// empty without narrowing the row.
TEST(ReportScreen, TableRowFieldsAndColours) {
  ReportScreenInput input = SampleInput();
  input.uploaders[0] = {"Top Dog", "999.999.999", "7"};
  input.downloaders[0] = {"Big Leech", " ", " "};
  auto lines = BuildReportLines(input);
  EXPECT_EQ(VisibleOf(lines[4]),
            "| Top Dog            999.999.999    7 | Big Leech                            |");
  // The leaders in their own colours, the others in brown.
  EXPECT_EQ(lines[4][0].text, "| @X0D");
  EXPECT_EQ(lines[4][6].text, " @X01| @X04");
  EXPECT_EQ(lines[5][0].text, ": @X06");
  EXPECT_EQ(lines[6][12].text, "  @X01.");
}

TEST(ReportScreen, NamesAreLiteralPieces) {
  ReportScreenInput input = SampleInput();
  input.uploaders[0].name = "@X0F@NAME@";
  auto lines = BuildReportLines(input);
  EXPECT_TRUE(lines[4][1].literal);
  // The name piece includes its padding: ten stored characters and eight blanks make the 18
  // columns of the field.
  EXPECT_EQ(lines[4][1].text, "@X0F@NAME@        ");
  EXPECT_TRUE(lines[17][1].literal);
  EXPECT_EQ(VisibleOf(lines[4]).size(), 78u);
  EXPECT_TRUE(lines[0][1].literal);  // the conference title
}

// Megs are padded to four places and files to five. The files label with its gap is one column
// shorter, so the closing brackets of both lines still stand under each other.
TEST(ReportScreen, TotalsRightAligned) {
  auto lines = BuildReportLines(SampleInput());
  EXPECT_EQ(VisibleOf(lines[15]),
            " Megs upped this week   [  12]        | Megs leeched this week   [   0]");
  EXPECT_EQ(VisibleOf(lines[16]),
            " Files upped this week [  345]        | Files leeched this week [12345]");
}

// Day 0 is Sunday and becomes "7", the last day of the report week; days 1 to 6 keep their number.
TEST(ReportScreen, DayOfReportWeekCountsMondayAsOne) {
  const char* expected[7] = {"7", "1", "2", "3", "4", "5", "6"};
  for (int day = 0; day < 7; ++day) EXPECT_EQ(DayOfReportWeek(day), expected[day]);
}

}  // namespace

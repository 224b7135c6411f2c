/*
 * Turns the prepared report texts into 21 lines of pieces and writes them to the caller's screen.
 * BuildReportLines only composes: a piece is marked either as coded text, whose @X colour codes
 * take effect, or as literal text to be shown as stored. DrawReportScreen then sends the pieces in
 * order through the writer their mark selects and ends with the pause mark. Table rows, totals and
 * leaders share one middle bar in column 39, so labels and pad widths must change together.
 */
#include "report/report_screen.h"

#include "door/output.h"
#include "door/text_helpers.h"
#include "macro/line_writer.h"

namespace upleech {

namespace {

ReportPiece Coded(const ShortString& text) { return ReportPiece{text, false}; }
ReportPiece Literal(const ShortString& text) { return ReportPiece{text, true}; }

// Frame characters and colours of the ten table rows: the leaders (slot 1)
// stand out in their own colours.
struct RowStyle {
  const char* left_edge;
  const char* downloader_colour;
  const char* right_edge;
};

// Indexed by slot number, so the row count must match the ten slots that BuildReportLines loops
// over.
constexpr std::array<RowStyle, 10> kRowStyles = {{
    {"| @X0D", " @X04", "  @X01|"},
    {": @X06", " @X06", "  @X01:"},
    {". @X06", " @X06", "  @X01."},
    {": @X06", " @X06", "  @X01:"},
    {"| @X06", " @X06", "  @X01|"},
    {"| @X06", " @X06", "  @X01|"},
    {": @X06", " @X06", "  @X01:"},
    {". @X06", " @X06", "  @X01."},
    {": @X06", " @X06", "  @X01:"},
    {"| @X06", " @X06", "  @X01|"},
}};

ReportLine TitleLine(const ReportScreenInput& input) {
  // In the last piece @X067 is colour 06 followed by a visible 7, so day 3 reads Day (3/7).
  return {Coded("@CLS@@X02Conference: @X06"), Literal(PadRight(input.conference_line, 23)),
          Coded(ShortString(34, ' ') + "@X02Day (@X06"), Literal(input.day_text),
          Coded("@X02/@X067@X02)")};
}

// Without the colour codes the left half takes 2+18+1+11+1+4 columns and a space, 38 in all, which
// puts the bar in column 39; the right half with its edge ends in column 78.
ReportLine TableRow(const ReportScreenInput& input, int slot) {
  const RowStyle& style = kRowStyles[slot];
  const ReportSlotTexts& up = input.uploaders[slot];
  const ReportSlotTexts& down = input.downloaders[slot];
  return {Coded(style.left_edge),
          Literal(PadRight(up.name, 18)),
          Coded(" @X07"),
          Literal(PadLeft(up.bytes, 11)),
          Coded(" @X02"),
          Literal(PadLeft(up.files, 4)),
          Coded(ShortString(" @X01|") + style.downloader_colour),
          Literal(PadRight(down.name, 18)),
          Coded(" @X07"),
          Literal(PadLeft(down.bytes, 11)),
          Coded(" @X02"),
          Literal(PadLeft(down.files, 4)),
          Coded(style.right_edge)};
}

// Label and width together must keep the bar in column 39: a space, the 23-character megs label, a
// bracket, 4 digits, a bracket and 8 spaces make 38. The files label is one character shorter
// because its number is one wider (5).
ReportLine TotalsLine(const char* up_label, const ShortString& up, const char* down_label,
                      const ShortString& down, int width) {
  return {Coded(ShortString("@X0F @X05") + up_label + "@X02[@X07"), Literal(PadLeft(up, width)),
          Coded(ShortString("@X02]        @X01| @X05") + down_label + "@X02[@X07"),
          Literal(PadLeft(down, width)), Coded("@X02]")};
}

ReportLine LeadersLine(const ReportScreenInput& input) {
  return {Coded("@X0F Top Uploader @X02: @X0D"), Literal(PadRight(input.uploaders[0].name, 21)),
          Coded(" @X01| @X0FLeech Of The Week @X02: @X04"),
          Literal(PadRight(input.downloaders[0].name, 18))};
}

// A user name that contains something like @X04 must not change the colours, so literal pieces
// take the other writer. A line without pieces gives just the line end.
void WriteReportLine(const ReportLine& line) {
  for (const ReportPiece& piece : line) {
    if (piece.literal) {
      WriteCodedLiteral(piece.text);
    } else {
      WriteCodedText(piece.text);
    }
  }
  WriteAnsiLn("");
}

}  // namespace

std::array<ReportLine, 21> BuildReportLines(const ReportScreenInput& input) {
  std::array<ReportLine, 21> lines;
  lines[0] = TitleLine(input);
  lines[1] = {};
  lines[2] = {Coded("   @X05User Name          Bytes U/L  Files   User Name          Bytes D/L  Files")};
  lines[3] = {Coded("@X01*=------------------ ----------- -----+------------------- ----------- -----=*")};
  for (int slot = 0; slot < 10; ++slot) lines[4 + slot] = TableRow(input, slot);
  lines[14] = {Coded("`-------------------------------------+--------------------------------------'")};
  lines[15] = TotalsLine("Megs upped this week   ", input.megs_up, "Megs leeched this week   ",
                         input.megs_down, 4);
  lines[16] = TotalsLine("Files upped this week ", input.files_up, "Files leeched this week ",
                         input.files_down, 5);
  lines[17] = LeadersLine(input);
  lines[18] = {};
  lines[19] = {Coded("@X01*=-(@X0ECresmov Uppers `N' Leechers@X01)----------------------------(@X0EvORTIM@X01^@X0EkLESTA@X01)-=*")};
  lines[20] = {};
  return lines;
}

void DrawReportScreen(const ReportScreenInput& input) {
  for (const ReportLine& line : BuildReportLines(input)) WriteReportLine(line);
  DisplayLn(ShortString(1, '\x01'));
}

// Sunday moves from 0 to 7 and the other days keep their number. The result is a single digit only
// for input from 0 to 6.
ShortString DayOfReportWeek(int day_of_week) {
  int day = day_of_week == 0 ? 7 : day_of_week;
  return ShortString(1, static_cast<char>('0' + day));
}

}  // namespace upleech

#include "report/main_sequence.h"

#include "hostfiles/conference_list.h"
#include "report/ranking.h"

namespace upleech {

namespace {

constexpr std::size_t kTitleColumns = 23;
constexpr std::size_t kTitleFirstColumn = 20;  // 1-based
constexpr std::size_t kUsersDirFirstColumn = 43;
constexpr int64_t kBytesPerMegabyte = 1048576;
constexpr std::size_t kMegsTextWidth = 4;
constexpr std::size_t kFileTotalWidth = 5;

std::string Argument(const std::vector<std::string>& args, std::size_t index) {
  return index < args.size() ? args[index] : std::string();
}

}  // namespace

ShortString ShiftConferenceColumns(const ShortString& line) {
  ShortString shifted = line;
  std::size_t columns = line.size() < kTitleColumns ? line.size() : kTitleColumns;
  for (std::size_t k = 0; k < columns; ++k) {
    std::size_t from = k + kTitleFirstColumn - 1;
    // Where the line ends before column 42 the title is blank.
    char ch = from < line.size() ? line[from] : ' ';
    shifted[k] = ch == '_' ? ' ' : ch;
  }
  return shifted;
}

ShortString UsersDirOfLine(const ShortString& line) {
  if (line.size() < kUsersDirFirstColumn) return "";
  return line.substr(kUsersDirFirstColumn - 1);
}

// Megabyte counts of 10000 and more are shown in gigabytes ("12G" for 12345
// megabytes: 1024 megabytes a gigabyte, truncated), then terabytes, so the
// 4 columns never show a different number.
ShortString MegabytesText(int64_t bytes_total) {
  return CountInWidth(bytes_total / kBytesPerMegabyte, kMegsTextWidth, 1024, "GTPE");
}

// File totals of 100000 and more are shown in thousands ("123K"), millions,
// ... truncated.
ShortString FileTotalText(int64_t files_total) {
  return CountInWidth(files_total, kFileTotalWidth, 1000, "KMGTPE");
}

void RunMainSequenceSteps1To8(const std::vector<std::string>& args, const NodeConfig& kit_config) {
  const std::string node_argument = Argument(args, 1);
  const std::string skip_argument = Argument(args, 2);
  Report.SkipSysop = skip_argument == "Y" || skip_argument == "y";

  Report.Door = ReadDoorRecordFile(kit_config.DoorFileDir + "\\qvdoor." + node_argument);

  ShortString line =
      ReadConferenceLine(kit_config.ConfCfgDir + "\\confcfg." + node_argument, Report.Door.ConfNumber);
  Report.ConferenceLine = ShiftConferenceColumns(line);
  Report.UsersDir = UsersDirOfLine(line);

  RankUploaders(kit_config);
  Report.MegsUpText = MegabytesText(Report.UploadBytesTotal);
  Report.FilesUpText = FileTotalText(Report.UploadFilesTotal);

  RankDownloaders(kit_config);
  Report.MegsDownText = MegabytesText(Report.DownloadBytesTotal);
  Report.FilesDownText = FileTotalText(Report.DownloadFilesTotal);
}

}  // namespace upleech

#include "report/ranking.h"

#include <string_view>
#include <vector>

#include "hostfiles/record_bytes.h"
#include "os/dos_error.h"
#include "os/files.h"
#include "report/report_state.h"

namespace upleech {

namespace {

// 2048 records a read: large sequential reads keep the scan at the speed of
// the disk (or the page cache), in a buffer whose size does not depend on
// the file's.
constexpr std::size_t kRecordsPerRead = 2048;
constexpr std::size_t kSlotNameMax = 30;
constexpr std::size_t kNameTextMax = 18;
constexpr std::size_t kBytesTextWidth = 11;
constexpr std::size_t kFilesTextWidth = 4;

// Which pair of week counters a ranking takes, and where its results go.
struct RankingFields {
  int bytes_offset;
  int files_offset;
  RankTable* table;
  int64_t* bytes_total;
  int64_t* files_total;
};

// What one scan builds: kept apart from the report's state while it runs,
// so the sums stay in registers, and stored once at the end.
struct ScanResult {
  RankTable table;
  int64_t bytes_total = 0;
  int64_t files_total = 0;
};

struct ScanFilter {
  bool skip_sysop;
  std::string_view sysop_name;
};

// The insertion: the first slot with strictly fewer bytes takes the record,
// the slots below it move down and the last one drops out.
void InsertIntoTable(RankTable& table, const uint8_t* record, int32_t bytes, int32_t files) {
  // The slots run from most to fewest bytes: when the last one holds as many,
  // so do all, and the record is not ranked. Most records stop here.
  if (table.Slots[kRankSlots - 1].Bytes >= bytes) return;
  for (int i = 0; i < kRankSlots; ++i) {
    if (table.Slots[i].Bytes >= bytes) continue;
    for (int j = kRankSlots - 1; j > i; --j) table.Slots[j] = table.Slots[j - 1];
    RankSlot& slot = table.Slots[i];
    slot = RankSlot{};
    std::string_view name = ReadStringView(record + kUserNameOffset, kUserNameRoom);
    slot.Name = ShortString(name.substr(0, kSlotNameMax));
    slot.Bytes = bytes;
    slot.Files = files;
    return;
  }
}

void TakeRecord(const uint8_t* record, const ScanFilter& filter, int bytes_offset,
                int files_offset, ScanResult& result) {
  if (filter.skip_sysop &&
      ReadStringView(record + kUserNameOffset, kUserNameRoom) == filter.sysop_name)
    return;
  int32_t bytes = ReadLongInt(record + bytes_offset);
  int32_t files = ReadLongInt(record + files_offset);
  result.bytes_total += bytes;
  result.files_total += files;
  if (bytes > 0) InsertIntoTable(result.table, record, bytes, files);
}

void BuildDisplayTexts(RankTable& table) {
  for (RankSlot& slot : table.Slots) {
    slot.NameText = slot.Name.substr(0, kNameTextMax);
    slot.BytesText = GroupedBytesText(slot.Bytes);
    slot.FilesText = SlotFilesText(slot.Files);
  }
}

// Reads the whole file in large pieces and takes each whole record; a piece
// that ends inside a record at the end of the file is the damaged partial
// record: error 100 there.
void ScanUsers(const std::string& name, const ScanFilter& filter, const RankingFields& fields,
               ScanResult& result) {
  const int bytes_offset = fields.bytes_offset;
  const int files_offset = fields.files_offset;
  DosFile file;
  // The user database is only read: a door user with read access suffices.
  int code = DosOpen(name, kOpenReadOnly, &file);
  if (code != kDosOk) RunTimeIoError(code, name);
  std::vector<uint8_t> buffer(kRecordsPerRead * kUserRecordSize);
  for (;;) {
    std::size_t got = 0;
    code = DosRead(file, buffer.data(), buffer.size(), &got);
    if (code != kDosOk) {
      DosClose(file);
      RunTimeIoError(code, name);
    }
    std::size_t whole = got / kUserRecordSize;
    for (std::size_t r = 0; r < whole; ++r) {
      TakeRecord(&buffer[r * kUserRecordSize], filter, bytes_offset, files_offset, result);
    }
    if (got % kUserRecordSize != 0) {
      DosClose(file);
      RunTimeIoError(kDosReadPastEnd, name);
    }
    if (got < buffer.size()) break;  // the end of the file
  }
  DosClose(file);
}

void Rank(const NodeConfig& kit_config, const RankingFields& fields) {
  ScanFilter filter{Report.SkipSysop, kit_config.SysopName};
  ScanResult result;
  ScanUsers(Report.UsersDir + "users.cnf", filter, fields, result);
  BuildDisplayTexts(result.table);
  *fields.table = result.table;
  *fields.bytes_total = result.bytes_total;
  *fields.files_total = result.files_total;
}

// The decimal text with a dot before the last three digits and another
// before the last seven, when there are that many. (The character form of
// insert: the string-literal form trips GCC 12's -Wrestrict false positive.)
ShortString WithGroupingDots(int64_t value) {
  ShortString text = std::to_string(value);
  if (text.size() > 3) text.insert(text.size() - 3, 1, '.');
  if (text.size() > 7) text.insert(text.size() - 7, 1, '.');
  return text;
}

}  // namespace

void RankUploaders(const NodeConfig& kit_config) {
  Rank(kit_config, {kWeekUploadBytesOffset, kWeekUploadFilesOffset, &Report.Uploaders,
                    &Report.UploadBytesTotal, &Report.UploadFilesTotal});
}

void RankDownloaders(const NodeConfig& kit_config) {
  Rank(kit_config, {kWeekDownloadBytesOffset, kWeekDownloadFilesOffset, &Report.Downloaders,
                    &Report.DownloadBytesTotal, &Report.DownloadFilesTotal});
}

// Counts of 1.000.000.000 bytes and more need 13 characters with their
// dots; the column holds 11. They are shown in thousands with a "K" (1000
// bytes) after them, truncated, so the text never claims more than the
// count: 2147483647 gives 2.147.483K.
ShortString GroupedBytesText(int32_t bytes) {
  if (bytes == 0) return " ";
  ShortString text = WithGroupingDots(bytes);
  if (text.size() <= kBytesTextWidth) return text;
  return WithGroupingDots(bytes / 1000) + "K";
}

// A file count too wide for its 4 columns is shown in thousands ("12K" for
// 12345), millions ("M") or billions ("G"), truncated.
ShortString SlotFilesText(int32_t files) {
  if (files == 0) return " ";
  return CountInWidth(files, kFilesTextWidth, 1000, "KMG");
}

ShortString CountInWidth(int64_t value, std::size_t width, int64_t unit_base, const char* units) {
  ShortString text = std::to_string(value);
  int64_t scaled = value;
  for (const char* unit = units; text.size() > width && *unit != '\0'; ++unit) {
    scaled /= unit_base;
    text = std::to_string(scaled) + *unit;
  }
  return text;
}

}  // namespace upleech

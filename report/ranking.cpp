#include "report/ranking.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "common/module_reset.h"
#include "hostfiles/record_bytes.h"
#include "os/dos_error.h"
#include "os/files.h"
#include "os/mapped_file.h"
#include "report/report_state.h"

namespace upleech {

namespace {

// 2048 records a block: a read of the fallback, and the step at which a
// scan tells the block hook. Large sequential reads keep the scan at the
// speed of the disk (or the page cache), in a buffer whose size does not
// depend on the file's.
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

// The ranking's own state: the mapping of users.cnf the first pass leaves
// to the second (which keeps it when it maps the same file at the same
// length, and unmaps it at its end), and the hook tests use to change the
// file between blocks of a scan.
struct RankingState {
  MappedFile held;
  RankingBlockHook after_block = nullptr;
};

RankingState Ranking;

void ResetRanking() {
  UnmapFile(&Ranking.held);
  Ranking = RankingState{};
}

[[maybe_unused]] const bool kRankingResetRegistered =
    RegisterModuleReset(ResetPhase::kState, "ranking", ResetRanking);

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
    // The name is copied out of the record before a string is built from
    // it: a mapped record may fault, and only plain copies may be under way
    // then (see RunGuardedScan).
    std::string_view name = ReadStringView(record + kUserNameOffset, kUserNameRoom);
    char name_bytes[kSlotNameMax];
    std::size_t name_length = std::min(name.size(), kSlotNameMax);
    std::memcpy(name_bytes, name.data(), name_length);
    slot.Name.assign(name_bytes, name_length);
    slot.Bytes = bytes;
    slot.Files = files;
    return;
  }
}

bool IsSysopRecord(const uint8_t* record, const ScanFilter& filter) {
  return ReadStringView(record + kUserNameOffset, kUserNameRoom) == filter.sysop_name;
}

void BuildDisplayTexts(RankTable& table) {
  for (RankSlot& slot : table.Slots) {
    slot.NameText = slot.Name.substr(0, kNameTextMax);
    slot.BytesText = GroupedBytesText(slot.Bytes);
    slot.FilesText = SlotFilesText(slot.Files);
  }
}

struct ScanSpec {
  const ScanFilter* filter;
  int bytes_offset;
  int files_offset;
  ScanResult* result;
};

void TellBlockHook(std::size_t records_taken) {
  if (Ranking.after_block) Ranking.after_block(records_taken);
}

// Takes count records. The sums run in locals (the compiler must assume a
// record's bytes could alias the results) and are added at the end; the
// table is looked at only for a record that beats its last slot.
//
// A record whose two counters are 0 adds nothing to the totals and is never
// ranked, so whether it is the sysop's changes nothing: its name is read
// only when it has a count. Most users have none in a week, and the name's
// length lies in another cache line than the counters.
void TakeRecords(const uint8_t* records, std::size_t count, const ScanSpec& spec) {
  const ScanFilter& filter = *spec.filter;
  const std::size_t bytes_offset = static_cast<std::size_t>(spec.bytes_offset);
  const std::size_t files_offset = static_cast<std::size_t>(spec.files_offset);
  RankTable& table = spec.result->table;
  int64_t bytes_total = 0;
  int64_t files_total = 0;
  int32_t last_slot_bytes = table.Slots[kRankSlots - 1].Bytes;
  for (std::size_t r = 0; r < count; ++r) {
    const uint8_t* record = records + r * kUserRecordSize;
    int32_t bytes = ReadLongInt(record + bytes_offset);
    int32_t files = ReadLongInt(record + files_offset);
    if ((bytes | files) == 0) continue;
    if (filter.skip_sysop && IsSysopRecord(record, filter)) continue;
    bytes_total += bytes;
    files_total += files;
    // Slots hold 0 or more bytes, so a record that gets past the last one
    // has a positive count.
    if (bytes > last_slot_bytes) {
      InsertIntoTable(table, record, bytes, files);
      last_slot_bytes = table.Slots[kRankSlots - 1].Bytes;
    }
  }
  spec.result->bytes_total += bytes_total;
  spec.result->files_total += files_total;
}

// The whole records of a mapped file, a block at a time. It runs under the
// mapping's guard: nothing it holds needs destroying if it stops at a fault.
struct MappedScan {
  const MappedFile* map;
  ScanSpec spec;
};

void ScanMappedRecords(void* context) {
  const auto& scan = *static_cast<const MappedScan*>(context);
  std::size_t whole = scan.map->size_bytes / kUserRecordSize;
  for (std::size_t done = 0; done < whole;) {
    std::size_t count = std::min(kRecordsPerRead, whole - done);
    TakeRecords(scan.map->data + done * kUserRecordSize, count, scan.spec);
    done += count;
    TellBlockHook(done);
  }
}

[[noreturn]] void FailScan(DosFile& file, int code, const std::string& name) {
  DosClose(file);
  RunTimeIoError(code, name);
}

// The page-aligned read buffer: the kernel copies into an aligned
// destination several times faster than into one a few bytes off.
struct AlignedFree {
  void operator()(uint8_t* at) const { std::free(at); }
};
using ReadBuffer = std::unique_ptr<uint8_t, AlignedFree>;

// Reads from position to the end in large pieces and takes each whole
// record; a piece that ends inside a record at the end of the file is the
// damaged partial record: error 100 there.
void ReadAndScan(DosFile& file, int64_t position, const std::string& name, const ScanSpec& spec) {
  int64_t at = 0;
  int code = DosSeek(file, position, SEEK_SET, &at);
  if (code != kDosOk) FailScan(file, code, name);
  constexpr std::size_t kBufferBytes = kRecordsPerRead * kUserRecordSize;
  constexpr std::size_t kPageBytes = 4096;
  constexpr std::size_t kAllocBytes = (kBufferBytes + kPageBytes - 1) / kPageBytes * kPageBytes;
  ReadBuffer buffer(static_cast<uint8_t*>(std::aligned_alloc(kPageBytes, kAllocBytes)));
  if (!buffer) throw std::bad_alloc();
  std::size_t taken = static_cast<std::size_t>(position) / kUserRecordSize;
  for (;;) {
    std::size_t got = 0;
    code = DosRead(file, buffer.get(), kBufferBytes, &got);
    if (code != kDosOk) FailScan(file, code, name);
    std::size_t whole = got / kUserRecordSize;
    TakeRecords(buffer.get(), whole, spec);
    taken += whole;
    if (got % kUserRecordSize != 0) FailScan(file, kDosReadPastEnd, name);
    if (got < kBufferBytes) break;  // the end of the file
    TellBlockHook(taken);
  }
}

// The file mapped and scanned in place: only the bytes a ranking looks at
// are read. A file cut while it is mapped (a fault on the mapping, or a
// length below the mapped one afterwards: the cut part read as zeros) is a
// read error, as a damaged file is. A file grown meanwhile is read on
// from the mapped part's last whole record, as reading it would have.
// Returns false when the file cannot be mapped, before anything was taken.
bool MapAndScan(DosFile& file, const std::string& name, const ScanSpec& spec) {
  MappedFile& map = Ranking.held;
  if (MapWholeFile(file, &map) != 0) return false;
  MappedScan scan{&map, spec};
  if (!RunGuardedScan(map, ScanMappedRecords, &scan)) FailScan(file, kDosReadPastEnd, name);
  int64_t size_now = CurrentFileSize(file);
  auto mapped_bytes = static_cast<int64_t>(map.size_bytes);
  if (size_now < mapped_bytes) FailScan(file, kDosReadPastEnd, name);
  if (size_now > mapped_bytes) {
    ReadAndScan(file, mapped_bytes / kUserRecordSize * kUserRecordSize, name, spec);
  } else if (mapped_bytes % kUserRecordSize != 0) {
    FailScan(file, kDosReadPastEnd, name);  // the partial record at the end
  }
  return true;
}

void ScanUsers(const std::string& name, const ScanFilter& filter, const RankingFields& fields,
               ScanResult& result) {
  DosFile file;
  // The user database is only read: a door user with read access suffices.
  int code = DosOpen(name, kOpenReadOnly, &file);
  if (code != kDosOk) RunTimeIoError(code, name);
  ScanSpec spec{&filter, fields.bytes_offset, fields.files_offset, &result};
  // A file that cannot be mapped (a file system without it, no address
  // space left for it) is read instead.
  if (!MapAndScan(file, name, spec)) ReadAndScan(file, 0, name, spec);
  DosClose(file);
}

// keep_mapping: the next pass reads the same file, and maps it again only
// when it has been replaced or its length changed.
void Rank(const NodeConfig& kit_config, const RankingFields& fields, bool keep_mapping) {
  ScanFilter filter{Report.SkipSysop, kit_config.SysopName};
  ScanResult result;
  ScanUsers(Report.UsersDir + "users.cnf", filter, fields, result);
  if (!keep_mapping) UnmapFile(&Ranking.held);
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

void SetRankingBlockHook(RankingBlockHook hook) { Ranking.after_block = hook; }

void RankUploaders(const NodeConfig& kit_config) {
  Rank(kit_config, {kWeekUploadBytesOffset, kWeekUploadFilesOffset, &Report.Uploaders,
                    &Report.UploadBytesTotal, &Report.UploadFilesTotal},
       true);
}

void RankDownloaders(const NodeConfig& kit_config) {
  Rank(kit_config, {kWeekDownloadBytesOffset, kWeekDownloadFilesOffset, &Report.Downloaders,
                    &Report.DownloadBytesTotal, &Report.DownloadFilesTotal},
       false);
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

/*
 * Translates between the host's fixed-layout record bytes and the structs of records.h, driven by
 * one table per record type that ties a field's name, offset and size to a struct member. Decoding
 * copies the whole record into raw and then fills the members from the table; encoding copies raw
 * out first and lays members over it, so bytes that no table names pass through unchanged. The
 * same tables, stripped of their member pointers, become the public field list that tools search
 * by name. The file readers and writer at the end wrap these steps around whole-record input and
 * output.
 */
#include "hostfiles/records.h"

#include <cctype>
#include <cstring>
#include <variant>

#include "hostfiles/record_bytes.h"
#include "hostfiles/record_fields.h"
#include "os/dos_error.h"
#include "os/files.h"

namespace upleech {

namespace {

// Shared by the Graphics row of the door table and the length check in DecodeDoorRecord, so both
// look at the same length byte.
constexpr int kGraphicsOffset = 761;
constexpr int kGraphicsChars = 3;  // Str[3]

// One named field of a record type and the member it decodes into. Array
// entries (SysopMacros[k], TextDirs[i], DoorDirs[i]) have no member of
// their own: they are read from raw (std::monostate).
template <class Record>
using FieldMember = std::variant<std::monostate, ShortString Record::*, uint8_t Record::*,
                                 bool Record::*, int32_t Record::*, double Record::*>;

// One table row. The alternative held in member picks the codec used by DecodeFields and
// EncodeField, while type is merely passed on to the public field list. The two are kept in step
// by hand: a row whose type and member disagree would still compile.
template <class Record>
struct FieldBinding {
  const char* name;
  int offset;
  FieldType type;
  int size_bytes;
  FieldMember<Record> member;
  // Defaults to false, so a row has to opt in with a trailing true before EncodeDoorRecord will
  // write its member back.
  bool door_written = false;
};

using ConfigBinding = FieldBinding<NodeConfig>;
using DoorBinding = FieldBinding<DoorRecord>;
using UserBinding = FieldBinding<UserRecord>;

constexpr int kSysopMacroOffset = 2313;
constexpr int kSysopMacroBytes = 66;
// Five entries of 61 bytes from 4643 end at 4643 + 305 = 4948, exactly where the door directories
// begin.
constexpr int kTextDirOffset = 4643;
constexpr int kDoorDirOffset = 4948;
constexpr int kDirEntryBytes = 61;

// Rows stand in ascending offset order because RecordFields promises that order and nothing sorts
// them later. The array fields are appended afterwards, which keeps the order since the last row
// here (1553) lies below the first macro (2313).
const std::vector<ConfigBinding>& ConfigBindings() {
  static const std::vector<ConfigBinding> table = {
      {"BoardName", 0, FieldType::kStr, 31, &NodeConfig::BoardName},
      {"SysopName", 31, FieldType::kStr, 31, &NodeConfig::SysopName},
      {"BoardLocation", 62, FieldType::kStr, 51, &NodeConfig::BoardLocation},
      {"ConfCfgDir", 113, FieldType::kStr, 61, &NodeConfig::ConfCfgDir},
      {"DoorFileDir", 174, FieldType::kStr, 61, &NodeConfig::DoorFileDir},
      {"CaptureDir", 723, FieldType::kStr, 61, &NodeConfig::CaptureDir},
      {"ComIrq", 845, FieldType::kByte, 1, &NodeConfig::ComIrq},
      {"ComVector", 846, FieldType::kStr, 4, &NodeConfig::ComVector},
      {"ComBase", 850, FieldType::kStr, 7, &NodeConfig::ComBase},
      {"ComPort", 857, FieldType::kByte, 1, &NodeConfig::ComPort},
      {"BarForeground", 1546, FieldType::kByte, 1, &NodeConfig::BarForeground},
      {"BarBackground", 1547, FieldType::kByte, 1, &NodeConfig::BarBackground},
      {"BarPagedColour", 1548, FieldType::kByte, 1, &NodeConfig::BarPagedColour},
      {"LocalNoColour", 1553, FieldType::kBoolean, 1, &NodeConfig::LocalNoColour},
  };
  return table;
}

// Offsets that no row covers, such as 211 and 213, are unnamed bytes that survive through raw.
// Fields with an odd size reach up to the next named one: SentBy at 405 with 332 bytes ends at
// 737, where ChatHeld starts. A new row must keep the offset order and must not overlap its
// neighbours.
const std::vector<DoorBinding>& DoorBindings() {
  static const std::vector<DoorBinding> table = {
      {"UserName", 0, FieldType::kStr, 31, &DoorRecord::UserName},
      {"Location", 31, FieldType::kStr, 31, &DoorRecord::Location},
      {"RealName", 62, FieldType::kStr, 31, &DoorRecord::RealName},
      {"NetName", 93, FieldType::kStr, 47, &DoorRecord::NetName},
      {"Phone", 140, FieldType::kStr, 31, &DoorRecord::Phone},
      {"Computer", 171, FieldType::kStr, 31, &DoorRecord::Computer},
      {"ConfAccess", 202, FieldType::kStr, 4, &DoorRecord::ConfAccess},
      {"ConfNumber", 206, FieldType::kLongInt, 4, &DoorRecord::ConfNumber},
      {"PageLength", 210, FieldType::kByte, 1, &DoorRecord::PageLength},
      {"Ratio", 212, FieldType::kByte, 1, &DoorRecord::Ratio},
      {"SecurityLevel", 214, FieldType::kByte, 1, &DoorRecord::SecurityLevel},
      {"TotalCalls", 215, FieldType::kLongInt, 4, &DoorRecord::TotalCalls},
      {"UploadFiles", 227, FieldType::kLongInt, 4, &DoorRecord::UploadFiles},
      {"DownloadFiles", 231, FieldType::kLongInt, 4, &DoorRecord::DownloadFiles},
      {"UploadBytes", 235, FieldType::kDouble, 8, &DoorRecord::UploadBytes},
      {"DownloadBytes", 243, FieldType::kDouble, 8, &DoorRecord::DownloadBytes},
      {"BytesAvailable", 255, FieldType::kLongInt, 4, &DoorRecord::BytesAvailable},
      {"MessagesLeft", 259, FieldType::kLongInt, 4, &DoorRecord::MessagesLeft},
      {"MessagesRead", 263, FieldType::kLongInt, 4, &DoorRecord::MessagesRead},
      {"CpsUp", 267, FieldType::kLongInt, 4, &DoorRecord::CpsUp},
      {"CpsDown", 271, FieldType::kLongInt, 4, &DoorRecord::CpsDown},
      {"LastOn", 323, FieldType::kStr, 45, &DoorRecord::LastOn},
      {"TimeLeft", 368, FieldType::kLongInt, 4, &DoorRecord::TimeLeft, true},
      {"DirSetIndex", 400, FieldType::kByte, 1, &DoorRecord::DirSetIndex},
      {"SentBy", 405, FieldType::kStr, 332, &DoorRecord::SentBy},
      {"ChatHeld", 737, FieldType::kBoolean, 1, &DoorRecord::ChatHeld, true},
      {"CarrierLost", 740, FieldType::kBoolean, 1, &DoorRecord::CarrierLost, true},
      {"FlagS", 754, FieldType::kBoolean, 1, &DoorRecord::FlagS, true},
      {"FlagC", 755, FieldType::kBoolean, 1, &DoorRecord::FlagC, true},
      {"StatusBarOn", 756, FieldType::kBoolean, 1, &DoorRecord::StatusBarOn, true},
      {"CaptureOn", 757, FieldType::kBoolean, 1, &DoorRecord::CaptureOn, true},
      {"FlagF", 758, FieldType::kBoolean, 1, &DoorRecord::FlagF, true},
      {"ChatRequested", 760, FieldType::kBoolean, 1, &DoorRecord::ChatRequested, true},
      {"Graphics", kGraphicsOffset, FieldType::kStr, kGraphicsChars + 1, &DoorRecord::Graphics},
      {"LocalMode", 765, FieldType::kBoolean, 1, &DoorRecord::LocalMode},
      {"ConfName", 827, FieldType::kStr, 287, &DoorRecord::ConfName},
      {"ConnectBaud", 1114, FieldType::kLongInt, 4, &DoorRecord::ConnectBaud},
  };
  return table;
}

// The name's 107 bytes run right up to WeekUploadBytes at offset 107, so the clamp in ReadString
// is what keeps a large length byte from pulling counter bytes into the name.
const std::vector<UserBinding>& UserBindings() {
  static const std::vector<UserBinding> table = {
      {"UserName", kUserNameOffset, FieldType::kStr, kUserNameRoom, &UserRecord::UserName},
      {"WeekUploadBytes", kWeekUploadBytesOffset, FieldType::kLongInt, 4,
       &UserRecord::WeekUploadBytes},
      {"WeekUploadFiles", kWeekUploadFilesOffset, FieldType::kLongInt, 4,
       &UserRecord::WeekUploadFiles},
      {"WeekDownloadBytes", kWeekDownloadBytesOffset, FieldType::kLongInt, 4,
       &UserRecord::WeekDownloadBytes},
      {"WeekDownloadFiles", kWeekDownloadFilesOffset, FieldType::kLongInt, 4,
       &UserRecord::WeekDownloadFiles},
  };
  return table;
}

// Decoding: each bound member from its bytes.
template <class Record>
void DecodeFields(const std::vector<FieldBinding<Record>>& table, const uint8_t* bytes,
                  Record* record) {
  for (const auto& field : table) {
    const uint8_t* at = bytes + field.offset;
    // The lambda takes its argument by value, so decltype yields the plain member-pointer type and
    // the is_same_v tests match. Taken by reference, the type would match no branch and the fields
    // would silently keep their defaults. A std::monostate row falls through all branches and
    // decodes nothing.
    std::visit(
        [&](auto member) {
          using Member = decltype(member);
          if constexpr (std::is_same_v<Member, ShortString Record::*>) {
            record->*member = ReadString(at, field.size_bytes);
          } else if constexpr (std::is_same_v<Member, uint8_t Record::*>) {
            record->*member = at[0];
          } else if constexpr (std::is_same_v<Member, bool Record::*>) {
            // Folds every non-zero byte to true; the exact byte remains in raw, which is how
            // encoding can preserve it.
            record->*member = at[0] != 0;
          } else if constexpr (std::is_same_v<Member, int32_t Record::*>) {
            record->*member = ReadLongInt(at);
          } else if constexpr (std::is_same_v<Member, double Record::*>) {
            record->*member = ReadDouble(at);
          }
        },
        field.member);
  }
}

// Compares bit patterns because == would mislead here: 0.0 and -0.0 compare equal although their
// bytes differ, and a NaN differs from itself even when its bytes are unchanged.
bool SameDoubleBits(double a, const uint8_t* at) {
  uint64_t bits;
  std::memcpy(&bits, &a, sizeof bits);
  return bits == ReadDoubleBits(at);
}

// Encoding: a member is written only where its value differs from what the
// bytes already say, so unchanged fields keep their bytes exactly (a true
// Boolean stored as 2 stays 2, the bytes after a string's text stay).
template <class Record>
void EncodeField(const FieldBinding<Record>& field, const Record& record, uint8_t* bytes) {
  uint8_t* at = bytes + field.offset;
  std::visit(
      [&](auto member) {
        using Member = decltype(member);
        if constexpr (std::is_same_v<Member, ShortString Record::*>) {
          // The comparison uses the clamped text, so an oversized length byte also survives when
          // the member is untouched: a stored length of 9 in a 4-byte field reads as 3 characters,
          // equals the member, and stays 9.
          if (ReadStringView(at, field.size_bytes) != record.*member)
            WriteString(at, field.size_bytes, record.*member);
        } else if constexpr (std::is_same_v<Member, uint8_t Record::*>) {
          // Needs no comparison, nor does the LongInt branch: one value has one byte form, so
          // writing an unchanged value reproduces the same bytes.
          at[0] = record.*member;
        } else if constexpr (std::is_same_v<Member, bool Record::*>) {
          // Compares truth, not bytes: a stored 2 with a true member is left alone, a stored 2
          // with a false member becomes 0, and a stored 0 with a true member becomes 1.
          if ((at[0] != 0) != record.*member) at[0] = record.*member ? 1 : 0;
        } else if constexpr (std::is_same_v<Member, int32_t Record::*>) {
          WriteLongInt(at, record.*member);
        } else if constexpr (std::is_same_v<Member, double Record::*>) {
          if (!SameDoubleBits(record.*member, at)) WriteDouble(at, record.*member);
        }
      },
      field.member);
}

template <class Record>
void EncodeFields(const std::vector<FieldBinding<Record>>& table, const Record& record,
                  bool door_written_only, uint8_t* bytes) {
  for (const auto& field : table) {
    // With door_written_only set, a change to an unmarked member such as UserName does not reach
    // the bytes; the value from raw stands.
    if (!door_written_only || field.door_written) EncodeField(field, record, bytes);
  }
}

// Drops the member pointer, which depends on the record type, so that all three records can share
// the plain RecordField type.
template <class Record>
std::vector<RecordField> PublicFields(const std::vector<FieldBinding<Record>>& table) {
  std::vector<RecordField> fields;
  for (const auto& binding : table) {
    fields.push_back({binding.name, binding.offset, binding.type, binding.size_bytes,
                      binding.door_written});
  }
  return fields;
}

// Makes one string field per array entry, with the index in its name: SysopMacros[3] lies at 2313
// + 66 * 3 = 2511.
void AddArrayFields(std::vector<RecordField>* fields, const char* name, int first_offset,
                    int entry_bytes, int count) {
  for (int i = 0; i < count; ++i) {
    fields->push_back({std::string(name) + "[" + std::to_string(i) + "]",
                       first_offset + entry_bytes * i, FieldType::kStr, entry_bytes, false});
  }
}

// The three arrays are added by rising offset (2313, 4643, 4948) to continue the order of the
// scalar rows.
std::vector<RecordField> BuildConfigFields() {
  std::vector<RecordField> fields = PublicFields(ConfigBindings());
  AddArrayFields(&fields, "SysopMacros", kSysopMacroOffset, kSysopMacroBytes, kSysopMacroCount);
  AddArrayFields(&fields, "TextDirs", kTextDirOffset, kDirEntryBytes, kDirectorySetCount);
  AddArrayFields(&fields, "DoorDirs", kDoorDirOffset, kDirEntryBytes, kDirectorySetCount);
  return fields;
}

ShortString DirectoryEntry(const NodeConfig& config, int first_offset, uint8_t index) {
  int offset = first_offset + kDirEntryBytes * index;
  // The bound is the record's end, not kDirectorySetCount. Text index 86 starts at 9889 and ends
  // at 9950, so it is read; index 87 would end at 10011 and gives an empty string. Text index 5
  // starts at 4948 and so names the same bytes as door index 0.
  if (offset + kDirEntryBytes > kNodeConfigSize) return "";
  return ReadString(config.raw.data() + offset, kDirEntryBytes);
}

// Changes raw directly, since directory entries have no member. EncodeNodeConfig then carries the
// new text out with its initial copy of raw. The bound is the same as in DirectoryEntry, and an
// equal text leaves the entry's bytes untouched.
void SetDirectoryEntry(NodeConfig& config, int first_offset, uint8_t index,
                       const ShortString& directory) {
  int offset = first_offset + kDirEntryBytes * index;
  if (offset + kDirEntryBytes > kNodeConfigSize) return;
  uint8_t* at = config.raw.data() + offset;
  if (ReadStringView(at, kDirEntryBytes) != directory) WriteString(at, kDirEntryBytes, directory);
}

}  // namespace

// ---- Records ----

NodeConfig DecodeNodeConfig(const uint8_t* bytes) {
  // The caller must supply kNodeConfigSize readable bytes; no length is passed, so nothing here
  // can check it. The other two decoders rely on their own record sizes in the same way.
  NodeConfig config;
  std::memcpy(config.raw.data(), bytes, kNodeConfigSize);
  DecodeFields(ConfigBindings(), bytes, &config);
  // The macros are elements of an array member, which a table row's member pointer cannot name, so
  // they are decoded here by hand. EncodeNodeConfig has the matching loop, and the two must agree
  // on offset and stride.
  for (int k = 0; k < kSysopMacroCount; ++k) {
    config.SysopMacros[k] = ReadString(bytes + kSysopMacroOffset + kSysopMacroBytes * k,
                                       kSysopMacroBytes);
  }
  return config;
}

DoorRecord DecodeDoorRecord(const uint8_t* bytes) {
  DoorRecord record;
  std::memcpy(record.raw.data(), bytes, kDoorRecordSize);
  DecodeFields(DoorBindings(), bytes, &record);
  // Has to look at the raw length byte, because ReadString has already cut the text. A length of 4
  // over "ANSI" leaves Graphics as "ANS", and this flag is what lets AnsiGraphics still answer
  // false.
  record.GraphicsOverlong = bytes[kGraphicsOffset] > kGraphicsChars;
  return record;
}

bool AnsiGraphics(const DoorRecord& door) {
  return !door.GraphicsOverlong && door.Graphics == "ANS";
}

UserRecord DecodeUserRecord(const uint8_t* bytes) {
  UserRecord record;
  std::memcpy(record.raw.data(), bytes, kUserRecordSize);
  DecodeFields(UserBindings(), bytes, &record);
  return record;
}

void EncodeDoorRecord(const DoorRecord& record, uint8_t* bytes) {
  // Raw goes down first because EncodeField compares members with the bytes already in place;
  // copying it afterwards would wipe out the changes. The buffer must hold kDoorRecordSize bytes
  // and must not overlap raw.
  std::memcpy(bytes, record.raw.data(), kDoorRecordSize);
  EncodeFields(DoorBindings(), record, true, bytes);
}

void EncodeDoorRecordAllFields(const DoorRecord& record, uint8_t* bytes) {
  std::memcpy(bytes, record.raw.data(), kDoorRecordSize);
  EncodeFields(DoorBindings(), record, false, bytes);
}

void EncodeNodeConfig(const NodeConfig& config, uint8_t* bytes) {
  std::memcpy(bytes, config.raw.data(), kNodeConfigSize);
  EncodeFields(ConfigBindings(), config, false, bytes);
  // Mirrors the macro loop in DecodeNodeConfig. Without it, changes to SysopMacros would be lost,
  // since the table does not cover them.
  for (int k = 0; k < kSysopMacroCount; ++k) {
    uint8_t* at = bytes + kSysopMacroOffset + kSysopMacroBytes * k;
    if (ReadStringView(at, kSysopMacroBytes) != config.SysopMacros[k])
      WriteString(at, kSysopMacroBytes, config.SysopMacros[k]);
  }
}

void EncodeUserRecord(const UserRecord& record, uint8_t* bytes) {
  std::memcpy(bytes, record.raw.data(), kUserRecordSize);
  EncodeFields(UserBindings(), record, false, bytes);
}

ShortString TextDir(const NodeConfig& config, uint8_t index) {
  return DirectoryEntry(config, kTextDirOffset, index);
}

ShortString DoorDir(const NodeConfig& config, uint8_t index) {
  return DirectoryEntry(config, kDoorDirOffset, index);
}

void SetTextDir(NodeConfig& config, uint8_t index, const ShortString& directory) {
  SetDirectoryEntry(config, kTextDirOffset, index, directory);
}

void SetDoorDir(NodeConfig& config, uint8_t index, const ShortString& directory) {
  SetDirectoryEntry(config, kDoorDirOffset, index, directory);
}

// ---- Files ----

NodeConfig ReadNodeConfigFile(const ShortString& name, uint8_t open_mode) {
  std::vector<uint8_t> bytes(kNodeConfigSize);
  // Does not return on failure, so the decoder below is given a complete record.
  ReadRecordOrDie(name, open_mode, bytes.data(), bytes.size());
  return DecodeNodeConfig(bytes.data());
}

DoorRecord ReadDoorRecordFile(const ShortString& name) {
  uint8_t bytes[kDoorRecordSize];
  ReadRecordOrDie(name, kOpenReadWrite, bytes, sizeof bytes);
  return DecodeDoorRecord(bytes);
}

void WriteDoorRecordFile(const ShortString& name, const DoorRecord& record, FileIdentity* same_file) {
  uint8_t bytes[kDoorRecordSize];
  // Encodes with the door-written fields alone, so the rest of the record goes back as it was
  // read.
  EncodeDoorRecord(record, bytes);
  int code = DosReplaceFile(name, bytes, sizeof bytes, same_file);
  if (code == kDosOk) return;
  std::string hint;
  // The reason is looked at after the replacement has failed. When there is no identity or no
  // reason, hint stays empty and the error is reported with the code and name alone.
  if (same_file != nullptr && !same_file->refused_why.empty()) {
    hint = same_file->refused_why + "; the record was not written back";
  }
  RunTimeIoError(code, name, hint);
}

// ---- Field table ----

const std::vector<RecordField>& RecordFields(RecordKind kind) {
  // All three lists are built on the first call, whichever kind is asked for, and are not changed
  // afterwards. Pointers into them, such as those FindRecordField returns, therefore stay valid
  // for later use.
  static const std::vector<RecordField> config = BuildConfigFields();
  static const std::vector<RecordField> door = PublicFields(DoorBindings());
  static const std::vector<RecordField> user = PublicFields(UserBindings());
  switch (kind) {
    case RecordKind::kNodeConfig: return config;
    case RecordKind::kDoorRecord: return door;
    default: return user;
  }
}

int RecordSize(RecordKind kind) {
  switch (kind) {
    case RecordKind::kNodeConfig: return kNodeConfigSize;
    case RecordKind::kDoorRecord: return kDoorRecordSize;
    default: return kUserRecordSize;
  }
}

const char* RecordKindName(RecordKind kind) {
  switch (kind) {
    case RecordKind::kNodeConfig: return "NodeConfig";
    case RecordKind::kDoorRecord: return "DoorRecord";
    default: return "UserRecord";
  }
}

const RecordField* FindRecordField(RecordKind kind, const std::string& name) {
  for (const RecordField& field : RecordFields(kind)) {
    // Equal lengths are required before the characters are compared, so one index is in range for
    // both strings. It also rules out prefixes: "TextDirs" does not match "TextDirs[0]", and an
    // empty name finds nothing.
    if (field.name.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      // The casts matter for bytes of 80h and above: where char is signed they would reach tolower
      // as negative values, for which its behaviour is undefined.
      same = std::tolower(static_cast<unsigned char>(field.name[i])) ==
             std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (same) return &field;
  }
  return nullptr;
}

}  // namespace upleech

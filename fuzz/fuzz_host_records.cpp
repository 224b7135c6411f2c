// The host's three records from arbitrary bytes: CONFIG.<node>, QVDOOR.<node>
// and a users.cnf record.
//
// Always true:
//  - decoding reads no byte outside the record (the address checker sees it);
//  - every string field is at most its declared size, whatever its length
//    byte says, and holds the bytes that follow the length byte;
//  - the numbers are the little-endian bytes at their offsets;
//  - encoding a decoded record gives back the same bytes, for every encoder;
//  - when the door changes its own fields (time left, the sysop's flags, the
//    chat and carrier markers), the encoded door record differs from the
//    bytes read only inside those fields, and decodes to the new values.
//
// The input is the record's bytes (padded with zeros to the record's size);
// what lies beyond the door record's 1453 bytes chooses the door's changes.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "hostfiles/record_bytes.h"
#include "hostfiles/records.h"

using namespace upleech;

namespace {

// A string field as the host lays it out: offset and declared characters.
struct StringField {
  int offset;
  int declared;  // characters after the length byte
};

int32_t LittleEndian32(const uint8_t* at) {
  return static_cast<int32_t>(static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
                              static_cast<uint32_t>(at[2]) << 16 |
                              static_cast<uint32_t>(at[3]) << 24);
}

// The field's text as the documented layout gives it.
ShortString ExpectedText(const uint8_t* record, const StringField& field) {
  std::size_t length = std::min<std::size_t>(record[field.offset], field.declared);
  return ShortString(reinterpret_cast<const char*>(record + field.offset + 1), length);
}

void CheckString(const ShortString& decoded, const uint8_t* record, const StringField& field) {
  FUZZ_CHECK(decoded.size() <= static_cast<std::size_t>(field.declared));
  FUZZ_CHECK(decoded == ExpectedText(record, field));
}

bool SameBits(double a, const uint8_t* at) {
  uint8_t bytes[8];
  std::memcpy(bytes, &a, 8);
  return std::memcmp(bytes, at, 8) == 0;
}

void NodeConfigRules(const uint8_t* bytes) {
  NodeConfig config = DecodeNodeConfig(bytes);
  FUZZ_CHECK(std::memcmp(config.raw.data(), bytes, kNodeConfigSize) == 0);
  CheckString(config.BoardName, bytes, {0, 30});
  CheckString(config.SysopName, bytes, {31, 30});
  CheckString(config.BoardLocation, bytes, {62, 50});
  CheckString(config.ConfCfgDir, bytes, {113, 60});
  CheckString(config.DoorFileDir, bytes, {174, 60});
  CheckString(config.CaptureDir, bytes, {723, 60});
  CheckString(config.ComVector, bytes, {846, 3});
  CheckString(config.ComBase, bytes, {850, 6});
  FUZZ_CHECK(config.ComIrq == bytes[845]);
  FUZZ_CHECK(config.ComPort == bytes[857]);
  FUZZ_CHECK(config.BarForeground == bytes[1546]);
  FUZZ_CHECK(config.BarBackground == bytes[1547]);
  FUZZ_CHECK(config.BarPagedColour == bytes[1548]);
  FUZZ_CHECK(config.LocalNoColour == (bytes[1553] != 0));
  for (int k = 0; k < kSysopMacroCount; ++k) {
    CheckString(config.SysopMacros[k], bytes, {2313 + 66 * k, 65});
  }
  for (int i = 0; i < 256; ++i) {
    auto index = static_cast<uint8_t>(i);
    ShortString text = TextDir(config, index);
    ShortString door = DoorDir(config, index);
    FUZZ_CHECK(text.size() <= 60 && door.size() <= 60);
    if (4643 + 61 * i + 61 <= kNodeConfigSize) CheckString(text, bytes, {4643 + 61 * i, 60});
    else FUZZ_CHECK(text.empty());
    if (4948 + 61 * i + 61 <= kNodeConfigSize) CheckString(door, bytes, {4948 + 61 * i, 60});
    else FUZZ_CHECK(door.empty());
  }
  std::vector<uint8_t> encoded(kNodeConfigSize);
  EncodeNodeConfig(config, encoded.data());
  FUZZ_CHECK(std::memcmp(encoded.data(), bytes, kNodeConfigSize) == 0);
}

void UserRecordRules(const uint8_t* bytes) {
  UserRecord user = DecodeUserRecord(bytes);
  FUZZ_CHECK(std::memcmp(user.raw.data(), bytes, kUserRecordSize) == 0);
  CheckString(user.UserName, bytes, {0, 106});
  FUZZ_CHECK(user.WeekUploadBytes == LittleEndian32(bytes + 107));
  FUZZ_CHECK(user.WeekUploadFiles == LittleEndian32(bytes + 111));
  FUZZ_CHECK(user.WeekDownloadBytes == LittleEndian32(bytes + 115));
  FUZZ_CHECK(user.WeekDownloadFiles == LittleEndian32(bytes + 119));
  uint8_t encoded[kUserRecordSize];
  EncodeUserRecord(user, encoded);
  FUZZ_CHECK(std::memcmp(encoded, bytes, kUserRecordSize) == 0);
}

void DoorFieldsRules(const DoorRecord& door, const uint8_t* bytes) {
  CheckString(door.UserName, bytes, {0, 30});
  CheckString(door.Location, bytes, {31, 30});
  CheckString(door.RealName, bytes, {62, 30});
  CheckString(door.NetName, bytes, {93, 46});
  CheckString(door.Phone, bytes, {140, 30});
  CheckString(door.Computer, bytes, {171, 30});
  CheckString(door.ConfAccess, bytes, {202, 3});
  CheckString(door.LastOn, bytes, {323, 44});
  CheckString(door.SentBy, bytes, {405, 255});
  CheckString(door.Graphics, bytes, {761, 3});
  CheckString(door.ConfName, bytes, {827, 255});
  FUZZ_CHECK(door.ConfNumber == LittleEndian32(bytes + 206));
  FUZZ_CHECK(door.PageLength == bytes[210]);
  FUZZ_CHECK(door.Ratio == bytes[212]);
  FUZZ_CHECK(door.SecurityLevel == bytes[214]);
  FUZZ_CHECK(door.TotalCalls == LittleEndian32(bytes + 215));
  FUZZ_CHECK(door.UploadFiles == LittleEndian32(bytes + 227));
  FUZZ_CHECK(door.DownloadFiles == LittleEndian32(bytes + 231));
  FUZZ_CHECK(SameBits(door.UploadBytes, bytes + 235));
  FUZZ_CHECK(SameBits(door.DownloadBytes, bytes + 243));
  FUZZ_CHECK(door.BytesAvailable == LittleEndian32(bytes + 255));
  FUZZ_CHECK(door.MessagesLeft == LittleEndian32(bytes + 259));
  FUZZ_CHECK(door.MessagesRead == LittleEndian32(bytes + 263));
  FUZZ_CHECK(door.CpsUp == LittleEndian32(bytes + 267));
  FUZZ_CHECK(door.CpsDown == LittleEndian32(bytes + 271));
  FUZZ_CHECK(door.TimeLeft == LittleEndian32(bytes + 368));
  FUZZ_CHECK(door.DirSetIndex == bytes[400]);
  FUZZ_CHECK(door.ChatHeld == (bytes[737] != 0));
  FUZZ_CHECK(door.CarrierLost == (bytes[740] != 0));
  FUZZ_CHECK(door.FlagS == (bytes[754] != 0));
  FUZZ_CHECK(door.FlagC == (bytes[755] != 0));
  FUZZ_CHECK(door.StatusBarOn == (bytes[756] != 0));
  FUZZ_CHECK(door.CaptureOn == (bytes[757] != 0));
  FUZZ_CHECK(door.FlagF == (bytes[758] != 0));
  FUZZ_CHECK(door.ChatRequested == (bytes[760] != 0));
  FUZZ_CHECK(door.LocalMode == (bytes[765] != 0));
  FUZZ_CHECK(door.ConnectBaud == LittleEndian32(bytes + 1114));
}

// The door's own fields: offset and width.
struct DoorWritten {
  bool DoorRecord::*flag;  // nullptr for TimeLeft
  int offset;
};

constexpr DoorWritten kDoorWritten[] = {
    {nullptr, 368},
    {&DoorRecord::ChatHeld, 737},     {&DoorRecord::CarrierLost, 740},
    {&DoorRecord::FlagS, 754},        {&DoorRecord::FlagC, 755},
    {&DoorRecord::StatusBarOn, 756},  {&DoorRecord::CaptureOn, 757},
    {&DoorRecord::FlagF, 758},        {&DoorRecord::ChatRequested, 760},
};

bool InsideDoorWritten(int offset) {
  for (const DoorWritten& field : kDoorWritten) {
    int width = field.flag == nullptr ? 4 : 1;
    if (offset >= field.offset && offset < field.offset + width) return true;
  }
  return false;
}

void DoorRecordRules(const uint8_t* bytes, FuzzedDataProvider& changes) {
  DoorRecord door = DecodeDoorRecord(bytes);
  FUZZ_CHECK(std::memcmp(door.raw.data(), bytes, kDoorRecordSize) == 0);
  DoorFieldsRules(door, bytes);

  uint8_t encoded[kDoorRecordSize];
  EncodeDoorRecord(door, encoded);
  FUZZ_CHECK(std::memcmp(encoded, bytes, kDoorRecordSize) == 0);
  EncodeDoorRecordAllFields(door, encoded);
  FUZZ_CHECK(std::memcmp(encoded, bytes, kDoorRecordSize) == 0);

  // The door changes some of its own fields and writes the record back.
  DoorRecord changed = door;
  if (changes.ConsumeBool()) changed.TimeLeft = changes.ConsumeIntegral<int32_t>();
  for (const DoorWritten& field : kDoorWritten) {
    if (field.flag != nullptr && changes.ConsumeBool()) changed.*field.flag = !(changed.*field.flag);
  }
  EncodeDoorRecord(changed, encoded);
  for (int i = 0; i < kDoorRecordSize; ++i) {
    if (!InsideDoorWritten(i)) FUZZ_CHECK(encoded[i] == bytes[i]);
  }
  DoorRecord reread = DecodeDoorRecord(encoded);
  FUZZ_CHECK(reread.TimeLeft == changed.TimeLeft);
  for (const DoorWritten& field : kDoorWritten) {
    if (field.flag == nullptr) continue;
    FUZZ_CHECK(reread.*field.flag == changed.*field.flag);
    // A flag the door did not change keeps its byte (a stored 2 stays 2).
    if (changed.*field.flag == door.*field.flag) FUZZ_CHECK(encoded[field.offset] == bytes[field.offset]);
  }
  DoorFieldsRules(reread, encoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::vector<uint8_t> record(kNodeConfigSize, 0);
  std::memcpy(record.data(), data, std::min<std::size_t>(size, record.size()));
  NodeConfigRules(record.data());
  UserRecordRules(record.data());
  std::size_t tail = size > kDoorRecordSize ? size - kDoorRecordSize : 0;
  FuzzedDataProvider changes(data + (size - tail), tail);
  DoorRecordRules(record.data(), changes);
  return 0;
}

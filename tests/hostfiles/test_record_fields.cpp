// The field tables: every named field by name, offset, type and size, and
// its value as text.
#include <gtest/gtest.h>

#include "hostfiles/record_fields.h"
#include "hostfiles/records.h"
#include "support/host_record_fixtures.h"

using namespace upleech;

namespace {

// A record kind missing from this array is not covered by the layout test below.
const RecordKind kKinds[] = {RecordKind::kNodeConfig, RecordKind::kDoorRecord,
                             RecordKind::kUserRecord};

TEST(RecordFieldsTest, FieldsLieInsideTheRecordInOffsetOrderWithoutOverlapping) {
  for (RecordKind kind : kKinds) {
    // One past the last byte of the field before. Asking each offset to be at least this catches
    // both a wrong order and an overlap, while gaps between fields are allowed.
    int end = 0;
    for (const RecordField& field : RecordFields(kind)) {
      EXPECT_GE(field.offset, end) << field.name;
      end = field.offset + field.size_bytes;
      // Equality is allowed here: a field may end exactly at the end of its record.
      EXPECT_LE(end, RecordSize(kind)) << field.name;
    }
  }
}

// A Str[n] field takes n + 1 bytes, a length byte and then the characters. So the macros of
// Str[65] lie 66 bytes apart, and number 19 starts at 2313 + 1254 = 3567. The display directories
// of Str[60] lie 61 apart: entry 4 starts at 4887 and ends where DoorDirs[0] begins, at 4948.
TEST(RecordFieldsTest, TablesNameTheDocumentedOffsets) {
  struct {
    RecordKind kind;
    const char* name;
    int offset;
    const char* type;
    bool door_written;
  } cases[] = {
      {RecordKind::kNodeConfig, "SysopName", 31, "Str[30]", false},
      {RecordKind::kNodeConfig, "comport", 857, "Byte", false},
      {RecordKind::kNodeConfig, "LocalNoColour", 1553, "Boolean", false},
      {RecordKind::kNodeConfig, "SysopMacros[19]", 2313 + 66 * 19, "Str[65]", false},
      {RecordKind::kNodeConfig, "TextDirs[4]", 4643 + 61 * 4, "Str[60]", false},
      {RecordKind::kNodeConfig, "DoorDirs[0]", 4948, "Str[60]", false},
      {RecordKind::kDoorRecord, "NetName", 93, "Str[46]", false},
      {RecordKind::kDoorRecord, "UploadBytes", 235, "Double", false},
      {RecordKind::kDoorRecord, "TimeLeft", 368, "LongInt", true},
      {RecordKind::kDoorRecord, "ChatRequested", 760, "Boolean", true},
      {RecordKind::kDoorRecord, "ConfName", 827, "Str[255]", false},
      {RecordKind::kDoorRecord, "ConnectBaud", 1114, "LongInt", false},
      {RecordKind::kUserRecord, "UserName", 0, "Str[106]", false},
      {RecordKind::kUserRecord, "WeekDownloadFiles", 119, "LongInt", false},
  };
  for (const auto& c : cases) {
    const RecordField* field = FindRecordField(c.kind, c.name);
    // The assertion stops the test before the checks below would use a null pointer.
    ASSERT_NE(field, nullptr) << c.name;
    EXPECT_EQ(field->offset, c.offset) << c.name;
    EXPECT_STREQ(FieldTypeName(*field), c.type) << c.name;
    EXPECT_EQ(field->door_written, c.door_written) << c.name;
  }
  EXPECT_EQ(FindRecordField(RecordKind::kDoorRecord, "NoSuchField"), nullptr);
  // The macro indexes run from 0 to 19, so 20 is the first that has to be unknown. An unknown name
  // gives null, not a neighbouring field.
  EXPECT_EQ(FindRecordField(RecordKind::kNodeConfig, "SysopMacros[20]"), nullptr);
}

TEST(RecordFieldsTest, ValuesReadAsTextFromHandMadeBytes) {
  std::vector<uint8_t> door = HandMadeDoorRecord();
  // A Boolean whose stored byte is not the plain 1 shows that byte as well: FlagS holds 2 and
  // reads "true (2)", while StatusBarOn reads just "true".
  struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"UserName", "Theo Marsh"}, {"ConfNumber", "257"},     {"DownloadFiles", "-1"},
      {"UploadBytes", "1.5"},     {"DownloadBytes", "1000"}, {"FlagS", "true (2)"},
      {"FlagC", "false"},         {"StatusBarOn", "true"},   {"PageLength", "24"},
  };
  for (const auto& c : cases) {
    const RecordField* field = FindRecordField(RecordKind::kDoorRecord, c.name);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(FieldValueText(door.data(), *field), c.text) << c.name;
  }
}

TEST(RecordFieldsTest, SettingFromTextAgreesWithTheDecoder) {
  // The fields are set through the table and read back through the decoder, which ties the two
  // together: a field placed differently in one of them would come back with the wrong value.
  std::vector<uint8_t> door(kDoorRecordSize, 0);
  // A '$' starts a hexadecimal number: $18 is 24, and $FFFFFFFF fills all 32 bits of a LongInt and
  // so reads back as -1. Booleans take words such as "yes" and "on".
  struct {
    const char* name;
    const char* text;
  } settings[] = {
      {"UserName", "Kim Ode"},   {"ConfNumber", "$FFFFFFFF"}, {"TimeLeft", "-300"},
      {"PageLength", "$18"},     {"UploadBytes", "2.25e6"},   {"LocalMode", "yes"},
      {"CaptureOn", "on"},       {"Graphics", "ASC"},         {"ConnectBaud", "2147483647"},
  };
  for (const auto& s : settings) {
    std::string error;
    // The result of the lookup is used directly, so each name in the list must be in the door
    // record's table.
    ASSERT_TRUE(SetFieldFromText(door.data(), *FindRecordField(RecordKind::kDoorRecord, s.name),
                                 s.text, &error))
        << s.name << ": " << error;
  }
  DoorRecord r = DecodeDoorRecord(door.data());
  EXPECT_EQ(r.UserName, "Kim Ode");
  EXPECT_EQ(r.ConfNumber, -1);
  EXPECT_EQ(r.TimeLeft, -300);
  EXPECT_EQ(r.PageLength, 24);
  EXPECT_EQ(r.UploadBytes, 2.25e6);
  EXPECT_TRUE(r.LocalMode);
  EXPECT_TRUE(r.CaptureOn);
  EXPECT_EQ(r.Graphics, "ASC");
  EXPECT_EQ(r.ConnectBaud, 2147483647);
}

TEST(RecordFieldsTest, ValuesThatDoNotFitAreRefusedAndLeaveTheRecordAlone) {
  // Several rows sit one step past a limit: 31 characters for Str[30], 4 for Str[3], 256 for a
  // Byte and 2147483648 for a LongInt. $100000000 needs 33 bits, one more than $FFFFFFFF, which is
  // accepted.
  struct {
    RecordKind kind;
    const char* name;
    std::string text;
  } cases[] = {
      {RecordKind::kNodeConfig, "SysopName", std::string(31, 'x')},
      {RecordKind::kDoorRecord, "Graphics", "ANSI"},
      {RecordKind::kDoorRecord, "PageLength", "256"},
      {RecordKind::kDoorRecord, "PageLength", "-1"},
      {RecordKind::kDoorRecord, "ConfNumber", "2147483648"},
      {RecordKind::kDoorRecord, "ConfNumber", "12x"},
      {RecordKind::kDoorRecord, "ConfNumber", ""},
      {RecordKind::kDoorRecord, "ConfNumber", "$100000000"},
      {RecordKind::kDoorRecord, "LocalMode", "maybe"},
      {RecordKind::kDoorRecord, "UploadBytes", "lots"},
  };
  for (const auto& c : cases) {
    // The filler 0xAB makes a partial write visible, even one that only clears bytes. In a record
    // of zeros a stray zero would go unnoticed.
    std::vector<uint8_t> record(RecordSize(c.kind), 0xAB);
    std::vector<uint8_t> before = record;
    std::string error;
    EXPECT_FALSE(SetFieldFromText(record.data(), *FindRecordField(c.kind, c.name), c.text, &error))
        << c.name << "=" << c.text;
    // A refusal must also give a reason, not only return false.
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(record, before) << c.name;
  }
}

TEST(RecordFieldsTest, ABooleanThatKeepsItsTruthKeepsItsByte) {
  std::vector<uint8_t> door = HandMadeDoorRecord();
  std::string error;
  const RecordField* flag = FindRecordField(RecordKind::kDoorRecord, "FlagS");
  // The byte at 754 holds 2, which is already true, so setting "true" must not turn it into 1.
  // Only a change of truth rewrites the byte, here to 0.
  ASSERT_TRUE(SetFieldFromText(door.data(), *flag, "true", &error));
  EXPECT_EQ(door[754], 2);
  ASSERT_TRUE(SetFieldFromText(door.data(), *flag, "false", &error));
  EXPECT_EQ(door[754], 0);
}

}  // namespace

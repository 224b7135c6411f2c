#pragma once
// The named fields of each host record as a table (name, offset, type,
// size), so that a tool can show and set any field by its name, and the
// fields as readable text.
#include <cstdint>
#include <string>
#include <vector>

namespace upleech {

enum class RecordKind : uint8_t { kNodeConfig, kDoorRecord, kUserRecord };
enum class FieldType : uint8_t { kStr, kByte, kBoolean, kLongInt, kDouble };

struct RecordField {
  std::string name;        // "BoardName", "SysopMacros[3]", "TextDirs[0]"
  int offset = 0;          // from the start of the record
  FieldType type = FieldType::kByte;
  int size_bytes = 0;      // a string's length byte included
  bool door_written = false;
};

// Every named field of a record, in offset order.
const std::vector<RecordField>& RecordFields(RecordKind kind);
int RecordSize(RecordKind kind);
const char* RecordKindName(RecordKind kind);  // "NodeConfig", "DoorRecord", "UserRecord"
const char* FieldTypeName(const RecordField& field);  // "Str[30]", "Byte", "LongInt", ...

// The field named name (case-blind); nullptr when the record has none.
const RecordField* FindRecordField(RecordKind kind, const std::string& name);

// The field's value as text: strings as their bytes (code page 437), numbers
// in decimal, Booleans as "true" or "false" (a true byte other than 1 as
// "true (2)"), doubles with up to 17 significant digits.
std::string FieldValueText(const uint8_t* record, const RecordField& field);

// Sets the field from text of the same forms (Booleans also 1/0, yes/no,
// on/off; integers also "$" hexadecimal). A value that does not fit the
// field (a string longer than its capacity, a number out of range) is
// refused: false with a message in *error, the record unchanged.
bool SetFieldFromText(uint8_t* record, const RecordField& field, const std::string& text,
                      std::string* error);

}  // namespace upleech

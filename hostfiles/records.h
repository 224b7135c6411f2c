#pragma once
// The host's three binary records: the node configuration CONFIG.<node>
// (10000 bytes), the door exchange record QVDOOR.<node> (1453 bytes) and a
// user record of users.cnf (500 bytes).
//
// Each record keeps the bytes it was read from (raw) beside its named
// fields, decoded little-endian. Encoding starts from raw and writes back
// only what the door may change, so a record read and written back is equal
// byte for byte except for the fields the door changed. A string field whose
// length byte exceeds its declared size is read as the declared size: a
// larger length would read past the field into its neighbours.
#include <array>
#include <cstdint>

#include "common/short_string.h"

namespace upleech {

struct FileIdentity;  // os/files.h: which file a record was read from

inline constexpr int kNodeConfigSize = 10000;
inline constexpr int kDoorRecordSize = 1453;
inline constexpr int kUserRecordSize = 500;
inline constexpr int kSysopMacroCount = 20;
inline constexpr int kDirectorySetCount = 5;  // display-directory entries before the door-directory table

struct NodeConfig {
  std::array<uint8_t, kNodeConfigSize> raw{};
  ShortString BoardName;      // 0, Str[30]
  ShortString SysopName;      // 31, Str[30]
  ShortString BoardLocation;  // 62, Str[50]
  ShortString ConfCfgDir;     // 113, Str[60]
  ShortString DoorFileDir;    // 174, Str[60]
  ShortString CaptureDir;     // 723, Str[60]
  uint8_t ComIrq = 0;         // 845
  ShortString ComVector;      // 846, Str[3]
  ShortString ComBase;        // 850, Str[6]
  uint8_t ComPort = 0;        // 857
  uint8_t BarForeground = 0;  // 1546
  uint8_t BarBackground = 0;  // 1547
  uint8_t BarPagedColour = 0; // 1548
  bool LocalNoColour = false; // 1553
  std::array<ShortString, kSysopMacroCount> SysopMacros;  // 2313 + 66k, Str[65]
};

// The text directory (4643 + 61i) and door directory (4948 + 61i) of
// directory set i, read from raw. An index whose entry would lie outside the
// record gives an empty directory.
ShortString TextDir(const NodeConfig& config, uint8_t index);
ShortString DoorDir(const NodeConfig& config, uint8_t index);

struct DoorRecord {
  std::array<uint8_t, kDoorRecordSize> raw{};
  ShortString UserName;       // 0, Str[30]
  ShortString Location;       // 31, Str[30]
  ShortString RealName;       // 62, Str[30]
  ShortString NetName;        // 93, room 47
  ShortString Phone;          // 140, Str[30]
  ShortString Computer;       // 171, Str[30]
  ShortString ConfAccess;     // 202, Str[3]
  int32_t ConfNumber = 0;     // 206
  uint8_t PageLength = 0;     // 210
  uint8_t Ratio = 0;          // 212
  uint8_t SecurityLevel = 0;  // 214
  int32_t TotalCalls = 0;     // 215
  int32_t UploadFiles = 0;    // 227
  int32_t DownloadFiles = 0;  // 231
  double UploadBytes = 0;     // 235
  double DownloadBytes = 0;   // 243
  int32_t BytesAvailable = 0; // 255
  int32_t MessagesLeft = 0;   // 259
  int32_t MessagesRead = 0;   // 263
  int32_t CpsUp = 0;          // 267
  int32_t CpsDown = 0;        // 271
  ShortString LastOn;         // 323, room 45
  int32_t TimeLeft = 0;       // 368, written by the door
  uint8_t DirSetIndex = 0;    // 400
  ShortString SentBy;         // 405, room 332
  bool ChatHeld = false;      // 737, written by the door
  bool CarrierLost = false;   // 740, written by the door
  bool FlagS = false;         // 754, written by the door
  bool FlagC = false;         // 755, written by the door
  bool StatusBarOn = false;   // 756, written by the door
  bool CaptureOn = false;     // 757, written by the door
  bool FlagF = false;         // 758, written by the door
  bool ChatRequested = false; // 760, written by the door
  ShortString Graphics;       // 761, Str[3]
  bool GraphicsOverlong = false;  // its stored length byte said more than 3
  bool LocalMode = false;     // 765
  ShortString ConfName;       // 827, room 287
  int32_t ConnectBaud = 0;    // 1114
};

struct UserRecord {
  std::array<uint8_t, kUserRecordSize> raw{};
  ShortString UserName;           // 0, room up to 107
  int32_t WeekUploadBytes = 0;    // 107
  int32_t WeekUploadFiles = 0;    // 111
  int32_t WeekDownloadBytes = 0;  // 115
  int32_t WeekDownloadFiles = 0;  // 119
};

// Offsets of the user record's fields, for readers that scan many records
// straight from a buffer without decoding each one whole.
inline constexpr int kUserNameOffset = 0;
inline constexpr int kUserNameRoom = 107;  // length byte + at most 106 characters
inline constexpr int kWeekUploadBytesOffset = 107;
inline constexpr int kWeekUploadFilesOffset = 111;
inline constexpr int kWeekDownloadBytesOffset = 115;
inline constexpr int kWeekDownloadFilesOffset = 119;

// True when DoorRecord.Graphics selects ANSI: exactly the three letters
// "ANS", as stored (a length byte of 4 or 5 over "ANS..." is not ANSI,
// although the text is cut to the field's 3 characters).
bool AnsiGraphics(const DoorRecord& door);

// Decoding: fields from bytes; raw keeps the bytes.
NodeConfig DecodeNodeConfig(const uint8_t* bytes);
DoorRecord DecodeDoorRecord(const uint8_t* bytes);
UserRecord DecodeUserRecord(const uint8_t* bytes);

// Encoding: raw with the door-written fields of DoorRecord laid over it. A
// Boolean whose truth did not change keeps its byte (a stored 2 stays 2).
void EncodeDoorRecord(const DoorRecord& record, uint8_t* bytes);

// Encoding of every named field over raw (for the host-file tool, which
// plays the host). A field whose value did not change keeps its bytes.
void EncodeDoorRecordAllFields(const DoorRecord& record, uint8_t* bytes);
void EncodeNodeConfig(const NodeConfig& config, uint8_t* bytes);
void EncodeUserRecord(const UserRecord& record, uint8_t* bytes);

// Sets directory set i's entry in raw (nothing for an entry outside the
// record).
void SetTextDir(NodeConfig& config, uint8_t index, const ShortString& directory);
void SetDoorDir(NodeConfig& config, uint8_t index, const ShortString& directory);

// Whole-record files, read and written through the path resolver. A failure
// ends the program with the run-time I/O error (2, 3, 100, 101, ...).
// Reading opens the file, reads one record from the start (a longer file's
// further bytes are not read) and closes it; a shorter file is error 100.
// The node configuration is only read, so it is opened for reading only
// unless told otherwise; the door exchange record is opened for reading and
// writing (DOS open mode 2), so a record the door could not write back
// stops the door at its start, not at its end.
NodeConfig ReadNodeConfigFile(const ShortString& name, uint8_t open_mode = 0x00);
DoorRecord ReadDoorRecordFile(const ShortString& name);
// Writes the encoded record back with DosReplaceFile (os/files.h): the host
// finds either the old record or the new one, whole, owned by whom it was
// owned before. A failure (101 for a full disk, 5 for a record the door may
// not write) leaves the old record whole. With the identity of the file
// read, only that file is written; another file found there (a link put in
// its place, a different file) ends the door with error 5 and a hint line
// saying what was found, nothing written.
void WriteDoorRecordFile(const ShortString& name, const DoorRecord& record,
                         FileIdentity* same_file = nullptr);

}  // namespace upleech

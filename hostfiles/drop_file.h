#pragma once
// Other boards' drop files: DOOR32.SYS, DOOR.SYS (the 52-line form) and
// DORINFO1.DEF .. DORINFOn.DEF, read into the kit's two host records.
//
// The file's name says its format (case-blind); DORINFOn.DEF's n is the
// node (DORINFO.DEF is node 1). Every line is untrusted: the parser takes
// the file's bytes and either fills a DropFile or says, in one line, which
// line of the file is wrong and why. It never reads past the bytes given
// and accepts CR LF or LF line ends, a missing last line end and a DOS
// end-of-file mark (1Ah) after the last line. What it refuses:
//
//   - a file of more than kDropFileMaxBytes bytes, any NUL byte, any line of
//     more than kDropLineMaxChars characters;
//   - fewer lines than the format has (11, 52, 12); further lines are the
//     board's own and are not read;
//   - a number that is not plain decimal digits (an optional sign, spaces
//     around), or out of its field's range: negative minutes or seconds,
//     an unknown line type, emulation or graphics mode, a node outside 1 to
//     255, a COM port outside COM0 to COM8;
//   - a control character in a text field (the caller's name, location, the
//     board's and sysop's names), which would reach the caller's screen;
//   - no caller's name at all.
//
// Text fields longer than their record field are cut to it.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/short_string.h"
#include "hostfiles/records.h"

namespace upleech {

inline constexpr std::size_t kDropFileMaxBytes = 16384;
inline constexpr std::size_t kDropLineMaxChars = 255;
inline constexpr int kDropMaxMinutes = 32767;  // a board's "unlimited"
inline constexpr int kDropMaxComPort = 8;      // QV_COM1 .. QV_COM8

enum class DropFormat : uint8_t { kUnknown, kDoor32, kDoorSys, kDorInfo };

// How the caller reaches the door: the local console, a descriptor the
// board passed (DOOR32.SYS: serial or telnet), or a COM port named by
// number (DOOR.SYS, DORINFOn.DEF: COM1 .. COM8, whose QV_COMn is the line).
enum class DropLine : uint8_t { kLocal, kSerialHandle, kTelnetHandle, kComPort };

struct DropFile {
  DropFormat format = DropFormat::kUnknown;
  DropLine line = DropLine::kLocal;
  int handle = -1;   // kSerialHandle, kTelnetHandle
  int com_port = 0;  // 1..8 for kComPort; 1 for a handle
  int32_t baud = 0;
  uint8_t node = 1;
  ShortString board_name;
  ShortString sysop_name;
  ShortString user_name;  // the name the board shows (DOOR32.SYS: the alias)
  ShortString real_name;
  ShortString location;
  uint8_t security_level = 0;  // levels above 255 are 255
  int32_t seconds_left = 0;
  bool ansi = false;
  uint8_t page_length = 0;  // 0: not given
};

// The format the file's last path component names; *node gets the node a
// DORINFOn.DEF name gives (1 otherwise). kUnknown for any other name.
DropFormat DropFormatFromName(std::string_view path, uint8_t* node);

// The format's name as written in messages ("DOOR32.SYS", ...).
const char* DropFormatName(DropFormat format);

// Parses the file's bytes. False, with *error one line (no "■"), when the
// file cannot be used; *drop is then unspecified.
bool ParseDropFile(DropFormat format, std::string_view bytes, uint8_t node_from_name,
                   DropFile* drop, std::string* error);

// The bar colours and page length a drop file does not carry.
inline constexpr uint8_t kDropBarForeground = 15;   // white
inline constexpr uint8_t kDropBarBackground = 1;    // on blue
inline constexpr uint8_t kDropBarPagedColour = 12;  // light red while paged
inline constexpr uint8_t kDropPageLength = 24;

// The kit's records from a drop file: the caller's name, location, level,
// time, emulation, speed and line from the file; the status bar on, its
// colours above, capture off, conference 0, directory set 0, DoorFileDir
// and CaptureDir the given directory (directories longer than their field
// are cut there: the kit keeps the whole one itself). The raw bytes carry
// every named field, as the host would have written them.
void FillDropRecords(const DropFile& drop, const ShortString& directory, NodeConfig* config,
                     DoorRecord* door);

}  // namespace upleech

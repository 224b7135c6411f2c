/*
 * Turns the bytes of a drop file, the small text file that describes a caller to a door, into a
 * DropFile, and from that into the node configuration and door record. DropFormatFromName picks
 * the format from the file's name; ParseDropFile then splits the bytes into lines and hands them
 * to the parser of that format. The parsers address fields by line number counted from 1, so each
 * checks the line count before it reads a field. Field readers return false after writing one
 * message to error, which lets a parser chain them with && and stop at the first wrong line.
 * FillDropRecords comes last and expects a DropFile that parsed successfully.
 */
#include "hostfiles/drop_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "common/shown_controls.h"

namespace upleech {

namespace {

constexpr std::size_t kDoor32Lines = 11;
constexpr std::size_t kDoorSysLines = 52;
constexpr std::size_t kDorInfoLines = 12;
constexpr char kDosEndOfFile = 0x1A;
constexpr std::size_t kShownChars = 24;  // of a wrong field, in a message
constexpr int kMaxNode = 255;
constexpr int kMaxLevel = 255;
constexpr int kSecondsPerMinute = 60;
constexpr int kMaxDigits = 9;  // every number fits 32 bits

struct Lines {
  const char* format_name;
  std::vector<std::string_view> text;
};

// ---- messages ----

// A field as a message shows it: printable ASCII as it is, anything else
// as \xNN, cut after kShownChars characters.
std::string Shown(std::string_view field) {
  std::string shown = "\"";
  // The limit counts characters of the field, not of the result: 24 bytes that need escaping make
  // a longer text.
  for (std::size_t i = 0; i < field.size() && i < kShownChars; ++i) {
    auto byte = static_cast<unsigned char>(field[i]);
    // A quote or backslash is escaped as well, so the closing quote and the escapes in the message
    // can't be mistaken for part of the field.
    if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
      shown += static_cast<char>(byte);
    } else {
      AppendByteEscape(shown, byte);
    }
  }
  if (field.size() > kShownChars) shown += "...";
  return shown + '"';
}

bool Fail(std::string* error, const Lines& lines, std::size_t line_number, const char* field,
          const std::string& why) {
  *error = std::string(lines.format_name) + " line " + std::to_string(line_number) + " (" + field +
           "): " + why;
  return false;
}

// ---- lines ----

bool SplitLines(std::string_view bytes, Lines* lines, std::string* error) {
  // The size is checked before any splitting, which bounds the number of views the loop can store.
  if (bytes.size() > kDropFileMaxBytes) {
    *error = std::string(lines->format_name) + ": the file is larger than " +
             std::to_string(kDropFileMaxBytes) + " bytes";
    return false;
  }
  while (!bytes.empty() && bytes.back() == kDosEndOfFile) bytes.remove_suffix(1);
  std::size_t start = 0;
  // A line end closes a line but does not open another: "A\r\nB\r\n" gives "A" and "B", and so
  // does the same text without its last CR LF. "A\n\n" gives "A" and an empty line, which keeps
  // the numbering of the lines after an empty field.
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines->text.push_back(line);
    start = end + 1;
  }
  // These checks cover the whole file, also lines that no parser reads, so a wrong byte in an
  // ignored line still refuses the file.
  for (std::size_t i = 0; i < lines->text.size(); ++i) {
    std::string_view line = lines->text[i];
    if (line.find('\0') != std::string_view::npos) {
      *error =
          std::string(lines->format_name) + " line " + std::to_string(i + 1) + " holds a NUL byte";
      return false;
    }
    // The CR has been taken off by now and does not count towards the length.
    if (line.size() > kDropLineMaxChars) {
      *error = std::string(lines->format_name) + " line " + std::to_string(i + 1) + " is " +
               std::to_string(line.size()) + " characters long, more than " +
               std::to_string(kDropLineMaxChars);
      return false;
    }
  }
  return true;
}

// Must succeed before any field is read, because the field readers index text without a bounds
// check. More lines than count are accepted and the extra ones ignored.
bool NeedLines(const Lines& lines, std::size_t count, std::string* error) {
  if (lines.text.size() >= count) return true;
  *error = std::string(lines.format_name) + " has " + std::to_string(lines.text.size()) +
           (lines.text.size() == 1 ? " line" : " lines") + ", not the " + std::to_string(count) +
           " it must have";
  return false;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// ---- fields ----

// Plain decimal: spaces around, an optional sign, 1 to 9 digits.
bool ParseNumber(std::string_view text, int32_t* value) {
  // " -15 " gives -15. A sign alone, a second sign, or a space between sign and digits is refused,
  // and value is left untouched on failure.
  text = Trimmed(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > kMaxDigits) return false;
  int32_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    // Nine digits reach at most 999999999, below the int32_t limit of 2147483647, so neither this
    // sum nor the later negation can overflow.
    number = number * 10 + (c - '0');
  }
  *value = negative ? -number : number;
  return true;
}

// Both bounds are inclusive. A number out of range has already been stored in value when this
// returns false, so the caller must not use it then. Where high is INT32_MAX, the nine-digit limit
// is the one that takes effect.
bool Number(const Lines& lines, std::size_t line_number, const char* field, int32_t low,
            int32_t high, int32_t* value, std::string* error) {
  std::string_view text = lines.text[line_number - 1];
  if (!ParseNumber(text, value))
    return Fail(error, lines, line_number, field, Shown(text) + " is not a number");
  if (*value < low || *value > high) {
    return Fail(
        error, lines, line_number, field,
        std::to_string(*value) + " is not " + std::to_string(low) + " to " + std::to_string(high));
  }
  return true;
}

// The leading number of a text such as "38400 BAUD,N,8,1".
bool LeadingNumber(const Lines& lines, std::size_t line_number, const char* field, int32_t* value,
                   std::string* error) {
  std::string_view text = Trimmed(lines.text[line_number - 1]);
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  // "38400 BAUD,N,8,1" has five leading digits and gives 38400. A sign is not counted as a digit,
  // so the result is never negative and needs no lower bound; a text with no leading digit passes
  // an empty view, which ParseNumber refuses.
  if (!ParseNumber(text.substr(0, digits), value)) {
    return Fail(error, lines, line_number, field, Shown(text) + " does not begin with a number");
  }
  return true;
}

bool Text(const Lines& lines, std::size_t line_number, const char* field, ShortString* value,
          std::string* error) {
  std::string_view text = Trimmed(lines.text[line_number - 1]);
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass, so names with accented letters in a DOS code page are kept. Tabs at
    // the ends were trimmed before, but one inside the text is refused.
    if (byte < 0x20 || byte == 0x7F) {
      return Fail(error, lines, line_number, field, Shown(text) + " holds a control character");
    }
  }
  *value = CutShort(std::string(text));
  return true;
}

// "COM2:", "COM2" or "com2"; COM0 is the local console.
bool ComPort(const Lines& lines, std::size_t line_number, int* port, std::string* error) {
  std::string_view text = Trimmed(lines.text[line_number - 1]);
  if (!text.empty() && text.back() == ':') text.remove_suffix(1);
  auto upper = [](char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  };
  // The length test comes first because the tests after it read text[0] to text[3]; "COM" without
  // a number fails here. For "com2:" the colon is gone by now and the number is read from "2".
  bool com =
      text.size() >= 4 && upper(text[0]) == 'C' && upper(text[1]) == 'O' && upper(text[2]) == 'M';
  int32_t number = -1;
  if (!com || !ParseNumber(text.substr(3), &number) || text[3] == '-' || text[3] == '+' ||
      number > kDropMaxComPort) {
    return Fail(error, lines, line_number, "port",
                Shown(lines.text[line_number - 1]) + " is not COM0: to COM" +
                    std::to_string(kDropMaxComPort) + ":");
  }
  *port = number;
  return true;
}

// DOOR.SYS and DORINFO name a port rather than an open handle, so the port number alone decides
// between a local and a serial session.
void TakeComPort(int port, DropFile* drop) {
  drop->com_port = port;
  drop->line = port == 0 ? DropLine::kLocal : DropLine::kComPort;
}

// With one part missing no space is added, so a caller with only a first name does not get a
// trailing blank, and two empty parts stay empty for NeedName to refuse.
ShortString JoinedName(const ShortString& first, const ShortString& last) {
  if (first.empty()) return last;
  if (last.empty()) return first;
  return CutShort(first + ' ' + last);
}

// Runs after user_name has been put together, because the name may come from either of two lines;
// line_number only says which line the message points to.
bool NeedName(const Lines& lines, std::size_t line_number, const DropFile& drop,
              std::string* error) {
  if (!drop.user_name.empty()) return true;
  return Fail(error, lines, line_number, "caller's name", "empty");
}

// Levels above 255 become 255. A bare cast would keep the low 8 bits and turn 300 into 44. The
// parsers have refused negative levels before this is called.
uint8_t Level(int32_t level) { return static_cast<uint8_t>(std::min(level, kMaxLevel)); }

// ---- the three formats ----

bool ParseDoor32(const Lines& lines, DropFile* drop, std::string* error) {
  if (!NeedLines(lines, kDoor32Lines, error)) return false;
  int32_t kind = 0, handle = 0, baud = 0, level = 0, minutes = 0, emulation = 0, node = 0;
  ShortString alias;
  bool ok = Number(lines, 1, "line type", 0, 2, &kind, error) &&
            Number(lines, 2, "line handle", 0, INT32_MAX, &handle, error) &&
            Number(lines, 3, "speed", 0, INT32_MAX, &baud, error) &&
            Text(lines, 4, "board name", &drop->board_name, error) &&
            Text(lines, 6, "real name", &drop->real_name, error) &&
            Text(lines, 7, "alias", &alias, error) &&
            Number(lines, 8, "security level", 0, INT32_MAX, &level, error) &&
            Number(lines, 9, "minutes left", 0, kDropMaxMinutes, &minutes, error) &&
            Number(lines, 10, "emulation", 0, 4, &emulation, error) &&
            Number(lines, 11, "node", 1, kMaxNode, &node, error);
  if (!ok) return false;
  static constexpr DropLine kKinds[] = {DropLine::kLocal, DropLine::kSerialHandle,
                                        DropLine::kTelnetHandle};
  drop->line = kKinds[kind];
  drop->handle = kind == 0 ? -1 : handle;
  // This format gives no port number, so a session over a handle is recorded as port 1 and a local
  // one as port 0.
  drop->com_port = kind == 0 ? 0 : 1;
  drop->baud = baud;
  drop->user_name = alias.empty() ? drop->real_name : alias;
  if (drop->real_name.empty()) drop->real_name = drop->user_name;
  drop->security_level = Level(level);
  drop->seconds_left = minutes * kSecondsPerMinute;
  // Any emulation from 1 to 4 counts as ANSI; only 0 turns it off.
  drop->ansi = emulation != 0;
  drop->node = static_cast<uint8_t>(node);
  return NeedName(lines, 7, *drop, error);
}

bool DoorSysGraphics(const Lines& lines, bool* ansi, std::string* error) {
  std::string_view mode = Trimmed(lines.text[19]);
  auto is = [&](const char* name) {
    return mode.size() == 2 && std::toupper(static_cast<unsigned char>(mode[0])) == name[0] &&
           std::toupper(static_cast<unsigned char>(mode[1])) == name[1];
  };
  if (is("GR"))
    *ansi = true;
  else if (is("NG") || is("7E"))
    *ansi = false;
  else
    return Fail(error, lines, 20, "graphics", Shown(mode) + " is not GR, NG or 7E");
  return true;
}

bool ParseDoorSys(const Lines& lines, DropFile* drop, std::string* error) {
  if (!NeedLines(lines, kDoorSysLines, error)) return false;
  int port = 0;
  int32_t baud = 0, node = 0, level = 0, seconds = 0, minutes = 0, page = 0;
  bool ok =
      ComPort(lines, 1, &port, error) && Number(lines, 2, "speed", 0, INT32_MAX, &baud, error) &&
      Number(lines, 4, "node", 1, kMaxNode, &node, error) &&
      Text(lines, 10, "caller's name", &drop->user_name, error) &&
      Text(lines, 11, "location", &drop->location, error) &&
      Number(lines, 15, "security level", 0, INT32_MAX, &level, error) &&
      Number(lines, 18, "seconds left", 0, kDropMaxMinutes * kSecondsPerMinute, &seconds, error) &&
      Number(lines, 19, "minutes left", 0, kDropMaxMinutes, &minutes, error) &&
      DoorSysGraphics(lines, &drop->ansi, error) &&
      Number(lines, 21, "page length", 0, UINT8_MAX, &page, error) &&
      Text(lines, 35, "sysop's name", &drop->sysop_name, error);
  if (!ok) return false;
  TakeComPort(port, drop);
  drop->baud = baud;
  drop->node = static_cast<uint8_t>(node);
  drop->real_name = drop->user_name;
  drop->security_level = Level(level);
  drop->seconds_left = seconds;
  drop->page_length = static_cast<uint8_t>(page);
  return NeedName(lines, 10, *drop, error);
}

// The node is a parameter because it comes from the file's name, not from a line.
bool ParseDorInfo(const Lines& lines, uint8_t node, DropFile* drop, std::string* error) {
  if (!NeedLines(lines, kDorInfoLines, error)) return false;
  int port = 0;
  int32_t baud = 0, graphics = 0, level = 0, minutes = 0;
  ShortString sysop_first, sysop_last, first, last;
  bool ok = Text(lines, 1, "board name", &drop->board_name, error) &&
            Text(lines, 2, "sysop's first name", &sysop_first, error) &&
            Text(lines, 3, "sysop's last name", &sysop_last, error) &&
            ComPort(lines, 4, &port, error) && LeadingNumber(lines, 5, "speed", &baud, error) &&
            Text(lines, 7, "caller's first name", &first, error) &&
            Text(lines, 8, "caller's last name", &last, error) &&
            Text(lines, 9, "location", &drop->location, error) &&
            Number(lines, 10, "graphics", 0, 2, &graphics, error) &&
            Number(lines, 11, "security level", 0, INT32_MAX, &level, error) &&
            Number(lines, 12, "minutes left", 0, kDropMaxMinutes, &minutes, error);
  if (!ok) return false;
  TakeComPort(port, drop);
  drop->baud = baud;
  drop->node = node;
  drop->sysop_name = JoinedName(sysop_first, sysop_last);
  // The format has one caller's name, in two parts, and it serves as both names.
  drop->user_name = drop->real_name = JoinedName(first, last);
  drop->ansi = graphics != 0;
  drop->security_level = Level(level);
  drop->seconds_left = minutes * kSecondsPerMinute;
  return NeedName(lines, 7, *drop, error);
}

// Only text is folded to upper case, so the second argument must already be in capitals or nothing
// matches.
bool SameLetters(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != upper[i]) return false;
  }
  return true;
}

// "DORINFO" + an optional node 1..255 + ".DEF".
bool DorInfoName(std::string_view name, uint8_t* node) {
  constexpr std::string_view kHead = "DORINFO", kTail = ".DEF";
  // Without this test a shorter name would make the length subtraction for the digits wrap around.
  if (name.size() < kHead.size() + kTail.size()) return false;
  if (!SameLetters(name.substr(0, kHead.size()), kHead)) return false;
  if (!SameLetters(name.substr(name.size() - kTail.size()), kTail)) return false;
  std::string_view digits = name.substr(kHead.size(), name.size() - kHead.size() - kTail.size());
  // A plain "DORINFO.DEF" is accepted and leaves node as the caller set it, which
  // DropFormatFromName has made 1.
  if (digits.empty()) return true;
  int32_t number = 0;
  if (digits.size() > 3 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) return false;
  // Leading zeros are allowed: "dorinfo007.def" gives node 7. Numbers 0 and 256 to 999 have few
  // enough digits but are refused here.
  if (!ParseNumber(digits, &number) || number < 1 || number > kMaxNode) return false;
  *node = static_cast<uint8_t>(number);
  return true;
}

}  // namespace

DropFormat DropFormatFromName(std::string_view path, uint8_t* node) {
  *node = 1;
  std::size_t slash = path.find_last_of('/');
  // Only the part after the last slash is compared, so a directory called DOOR.SYS does not choose
  // the format; a path ending in a slash leaves an empty name and is unknown.
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (SameLetters(name, "DOOR32.SYS")) return DropFormat::kDoor32;
  if (SameLetters(name, "DOOR.SYS")) return DropFormat::kDoorSys;
  if (DorInfoName(name, node)) return DropFormat::kDorInfo;
  *node = 1;
  return DropFormat::kUnknown;
}

const char* DropFormatName(DropFormat format) {
  switch (format) {
    case DropFormat::kDoor32:
      return "DOOR32.SYS";
    case DropFormat::kDoorSys:
      return "DOOR.SYS";
    case DropFormat::kDorInfo:
      return "DORINFOn.DEF";
    case DropFormat::kUnknown:
      break;
  }
  return "drop file";
}

bool ParseDropFile(DropFormat format, std::string_view bytes, uint8_t node_from_name,
                   DropFile* drop, std::string* error) {
  *drop = DropFile{};
  // drop is cleared and its format recorded before anything can fail, so nothing from an earlier
  // parse remains in it after an error.
  drop->format = format;
  Lines lines{DropFormatName(format), {}};
  if (format == DropFormat::kUnknown) {
    *error = "not a drop file's name: DOOR32.SYS, DOOR.SYS or DORINFOn.DEF";
    return false;
  }
  if (!SplitLines(bytes, &lines, error)) return false;
  switch (format) {
    case DropFormat::kDoor32:
      return ParseDoor32(lines, drop, error);
    case DropFormat::kDoorSys:
      return ParseDoorSys(lines, drop, error);
    // Only DORINFO can arrive here, since the unknown format has returned above. A new format
    // needs its own case, or it would be read as DORINFO.
    default:
      return ParseDorInfo(lines, node_from_name, drop, error);
  }
}

void FillDropRecords(const DropFile& drop, const ShortString& directory, NodeConfig* config,
                     DoorRecord* door) {
  *config = NodeConfig{};
  // The widths passed to CutShort in this function shorten longer names and paths to 30 and 60
  // characters.
  config->BoardName = CutShort(drop.board_name, 30);
  config->SysopName = CutShort(drop.sysop_name, 30);
  config->DoorFileDir = CutShort(directory, 60);
  config->CaptureDir = CutShort(directory, 60);
  config->ComPort = static_cast<uint8_t>(drop.com_port);
  config->BarForeground = kDropBarForeground;
  config->BarBackground = kDropBarBackground;
  config->BarPagedColour = kDropBarPagedColour;
  // The raw bytes are encoded from the fields, so this comes after all of them are set; a field
  // assigned later would not be reflected in raw. The door record below follows the same order.
  EncodeNodeConfig(*config, config->raw.data());
  *door = DoorRecord{};
  door->UserName = CutShort(drop.user_name, 30);
  door->RealName = CutShort(drop.real_name, 30);
  door->Location = CutShort(drop.location, 30);
  door->SecurityLevel = drop.security_level;
  door->PageLength = drop.page_length != 0 ? drop.page_length : kDropPageLength;
  // TimeLeft is in seconds; the parsers of formats that count minutes have already multiplied by
  // 60.
  door->TimeLeft = drop.seconds_left;
  door->StatusBarOn = true;
  door->Graphics = drop.ansi ? "ANS" : "ASC";
  door->LocalMode = drop.line == DropLine::kLocal;
  door->ConnectBaud = drop.baud;
  EncodeDoorRecordAllFields(*door, door->raw.data());
}

}  // namespace upleech

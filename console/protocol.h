#pragma once
// The sysop console's wire format, spoken over the node's Unix socket
// between a running door and `upleech --attach` / `upleech --nodes`.
//
// Every message is one frame: a type byte, the payload's length as a 16-bit
// little-endian number, then the payload. Each side knows the largest
// payload of every type it reads and drops the connection on anything else
// (an unknown type, a payload too long or too short), so neither side ever
// holds more than one bounded frame of the other's.
//
// The console speaks first (kAttach: magic, version, what it wants); the
// door answers with kHello (magic, version, node, program, caller, time
// left, whether this console types). A watching console then gets kScreen
// (the whole 80 x 25 screen) and after it kCells updates, kBell, kRole
// when the typing console changes, and kEnd when the door ends. What the
// door sends is screen cells and its own texts, never the caller's bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace upleech {

inline constexpr uint8_t kConsoleProtocolVersion = 1;
inline constexpr char kConsoleMagic[4] = {'Q', 'V', 'C', 'N'};
inline constexpr std::size_t kFrameHeaderBytes = 3;
inline constexpr int kConsoleCells = 80 * 25;

enum class FrameType : uint8_t {
  // door -> console
  kHello = 0x01,
  kScreen = 0x02,
  kCells = 0x03,
  kBell = 0x04,
  kRole = 0x05,
  kEnd = 0x06,
  // console -> door
  kAttach = 0x81,
  kKeys = 0x82,
};

enum class AttachMode : uint8_t { kWatch = 1, kList = 2 };

// The largest payloads.
inline constexpr std::size_t kMaxKeysPerFrame = 32;
inline constexpr std::size_t kMaxConsoleToDoorPayload = 2 * kMaxKeysPerFrame;
inline constexpr std::size_t kScreenHeaderBytes = 4;  // mode, cursor row, column, hidden
inline constexpr std::size_t kMaxDoorToConsolePayload = kScreenHeaderBytes + 4 + kConsoleCells * 2;

struct Frame {
  FrameType type;
  std::string payload;
};

// The frame's bytes (payloads are at most 65535 bytes; longer ones are cut).
std::string EncodeFrame(FrameType type, std::string_view payload);

// Reading frames from a byte stream.
enum class FrameRead : uint8_t { kNeedMore, kFrame, kBad };

// Takes one whole frame off the front of buffer when there is one. A type
// the other side may not send (from_door: what a door sends), or a payload
// longer than that direction's largest, is kBad as soon as its header is read.
FrameRead TakeFrame(std::string& buffer, bool from_door, Frame* frame);

// The screen as sent: the video mode, the cursor and the 4000 bytes of
// cells (character, attribute) of the shown screen.
struct ScreenPicture {
  uint8_t mode = 3;
  uint8_t cursor_row = 0;
  uint8_t cursor_column = 0;
  bool cursor_hidden = false;
  uint8_t cells[kConsoleCells * 2] = {};
};

// kScreen of the whole picture.
std::string ScreenPayload(const ScreenPicture& picture);
// kCells: the cursor and the bytes of cells first..first+count-1.
std::string CellsPayload(const ScreenPicture& picture, int first_cell, int cell_count);
// Applies a kScreen or kCells payload to picture; false when it is malformed.
bool ApplyScreenPayload(FrameType type, std::string_view payload, ScreenPicture* picture);

// kHello.
struct HelloInfo {
  uint8_t version = kConsoleProtocolVersion;
  uint8_t node = 0;
  bool typing = false;
  int32_t seconds_left = 0;
  bool seconds_known = false;
  std::string program;  // "upleech", "qvtype"
  std::string caller;   // code page 437, as in the door exchange record
};
std::string HelloPayload(const HelloInfo& info);
// nullopt when the magic is wrong or the payload is malformed; a version
// other than ours decodes with only version filled in.
std::optional<HelloInfo> ParseHello(std::string_view payload);

// kAttach.
std::string AttachPayload(AttachMode mode);
// The mode asked for; nullopt for a wrong magic, version or mode.
std::optional<AttachMode> ParseAttach(std::string_view payload);

// kKeys: pairs of (ascii, scan), scan only meaningful when ascii is 0.
struct ConsoleKey {
  uint8_t ascii;
  uint8_t scan;
};
std::string KeysPayload(const std::vector<ConsoleKey>& keys);
// nullopt when the payload is empty, odd or too long.
std::optional<std::vector<ConsoleKey>> ParseKeys(std::string_view payload);

// kEnd: how the door ended and the seconds the caller had left.
struct EndInfo {
  std::string how;  // "normal", "sysop-end", "signal SIGTERM", ...
  int32_t seconds_left = 0;
  bool seconds_known = false;
};
std::string EndPayload(const EndInfo& info);
std::optional<EndInfo> ParseEnd(std::string_view payload);

}  // namespace upleech

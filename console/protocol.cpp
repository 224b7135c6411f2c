/*
 * Turns the console's messages into bytes and back, for both ends of the connection. EncodeFrame
 * puts a type and length before a payload built by one of the payload functions. TakeFrame cuts
 * whole frames off a growing buffer, and the matching parse function then checks the payload. The
 * small Put and At helpers fix the byte order, and the readers among them rely on the caller
 * having checked the size.
 */
#include "console/protocol.h"

#include <algorithm>
#include <cstring>

namespace upleech {

namespace {

// The most that a 16-bit length can express.
constexpr std::size_t kMaxFramePayload = 0xFFFF;
// The most that the single length byte of a text can express.
constexpr std::size_t kMaxText = 255;
// Magic 4, then version, node and two flags, then 4 bytes of seconds: 12 in all, where the first
// text begins.
constexpr std::size_t kHelloFixedBytes = sizeof kConsoleMagic + 4 + 4;

// Low byte first: 4004, the size of a whole-screen payload, is 0x0FA4 and goes out as A4 0F. Bits
// above the sixteenth are lost, so callers keep value within 65535.
void PutU16(std::string& out, uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

void PutI32(std::string& out, int32_t value) {
  // Shifted as unsigned so that negative values keep their bit pattern; -1 becomes four FF bytes
  // and I32At turns it back into -1.
  auto bits = static_cast<uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((bits >> shift) & 0xFF);
}

// Does no bounds check; index must lie inside text. The cast keeps bytes from 0x80 up from turning
// negative where char is signed.
uint8_t ByteAt(std::string_view text, std::size_t index) { return static_cast<uint8_t>(text[index]); }

uint32_t U16At(std::string_view text, std::size_t index) {
  return ByteAt(text, index) | (static_cast<uint32_t>(ByteAt(text, index + 1)) << 8);
}

int32_t I32At(std::string_view text, std::size_t index) {
  uint32_t bits = 0;
  for (int k = 0; k < 4; ++k) bits |= static_cast<uint32_t>(ByteAt(text, index + k)) << (8 * k);
  return static_cast<int32_t>(bits);
}

void PutText(std::string& out, std::string_view text) {
  // A longer text is cut to 255 bytes without notice, so the length byte agrees with what follows.
  std::size_t length = std::min(text.size(), kMaxText);
  out += static_cast<char>(length);
  out.append(text.substr(0, length));
}

// A length-prefixed text at *index; false when it runs past the end.
bool TakeText(std::string_view payload, std::size_t* index, std::string* text) {
  if (*index >= payload.size()) return false;
  std::size_t length = ByteAt(payload, *index);
  // The bytes 02 41 42 at index 0 need 0 + 1 + 2 = 3 bytes, which just fits, and the index moves
  // to 3. On failure both index and text are left unchanged.
  if (*index + 1 + length > payload.size()) return false;
  *text = std::string(payload.substr(*index + 1, length));
  *index += 1 + length;
  return true;
}

// A flag byte: 0 or 1, nothing else.
bool TakeFlag(std::string_view payload, std::size_t index, bool* flag) {
  uint8_t byte = ByteAt(payload, index);
  *flag = byte == 1;
  return byte <= 1;
}

bool HasMagic(std::string_view payload) {
  return payload.size() >= sizeof kConsoleMagic &&
         std::memcmp(payload.data(), kConsoleMagic, sizeof kConsoleMagic) == 0;
}

// The type ranges follow FrameType. A new frame type must be added here as well, or TakeFrame
// rejects it.
bool TypeFromDoor(uint8_t type) { return type >= 0x01 && type <= 0x06; }
bool TypeFromConsole(uint8_t type) { return type == 0x81 || type == 0x82; }

void PutPictureHeader(std::string& out, const ScreenPicture& picture) {
  out += static_cast<char>(picture.mode);
  out += static_cast<char>(picture.cursor_row);
  out += static_cast<char>(picture.cursor_column);
  out += static_cast<char>(picture.cursor_hidden ? 1 : 0);
}

void TakePictureHeader(std::string_view payload, ScreenPicture* picture) {
  picture->mode = ByteAt(payload, 0);
  picture->cursor_row = ByteAt(payload, 1);
  picture->cursor_column = ByteAt(payload, 2);
  // Any value but 0 counts as hidden here, unlike the flags read by TakeFlag.
  picture->cursor_hidden = ByteAt(payload, 3) != 0;
}

}  // namespace

std::string EncodeFrame(FrameType type, std::string_view payload) {
  // Cut before the length is written, so that the header and the payload agree.
  std::size_t length = std::min(payload.size(), kMaxFramePayload);
  std::string frame;
  frame.reserve(kFrameHeaderBytes + length);
  frame += static_cast<char>(type);
  PutU16(frame, static_cast<uint32_t>(length));
  frame.append(payload.substr(0, length));
  return frame;
}

FrameRead TakeFrame(std::string& buffer, bool from_door, Frame* frame) {
  if (buffer.empty()) return FrameRead::kNeedMore;
  // The type is judged from the first byte alone, so a wrong one is refused without waiting for
  // the rest of the header.
  uint8_t type = ByteAt(buffer, 0);
  bool known = from_door ? TypeFromDoor(type) : TypeFromConsole(type);
  if (!known) return FrameRead::kBad;
  if (buffer.size() < kFrameHeaderBytes) return FrameRead::kNeedMore;
  std::size_t length = U16At(buffer, 1);
  std::size_t limit = from_door ? kMaxDoorToConsolePayload : kMaxConsoleToDoorPayload;
  // Tested before waiting for the payload, so a reader does not collect bytes for a frame it will
  // refuse. The limit is 64 bytes from a console and 4 + 4 + 4000 = 4008 from a door.
  if (length > limit) return FrameRead::kBad;
  if (buffer.size() < kFrameHeaderBytes + length) return FrameRead::kNeedMore;
  frame->type = static_cast<FrameType>(type);
  frame->payload = buffer.substr(kFrameHeaderBytes, length);
  // Bytes of the next frame stay at the front, so callers repeat the call until it returns
  // kNeedMore. The buffer is changed only when a frame is returned.
  buffer.erase(0, kFrameHeaderBytes + length);
  return FrameRead::kFrame;
}

std::string ScreenPayload(const ScreenPicture& picture) {
  std::string out;
  PutPictureHeader(out, picture);
  out.append(reinterpret_cast<const char*>(picture.cells), sizeof picture.cells);
  return out;
}

std::string CellsPayload(const ScreenPicture& picture, int first_cell, int cell_count) {
  std::string out;
  PutPictureHeader(out, picture);
  PutU16(out, static_cast<uint32_t>(first_cell));
  PutU16(out, static_cast<uint32_t>(cell_count));
  // A cell is two bytes, so cell 5 starts at byte 10. The range is not checked here: the caller
  // must keep it within the 2000 cells. A count of 0 gives a payload of 8 bytes.
  out.append(reinterpret_cast<const char*>(picture.cells) + first_cell * 2,
             static_cast<std::size_t>(cell_count) * 2);
  return out;
}

// The checks come before the first write, so a refused payload leaves picture as it was.
bool ApplyScreenPayload(FrameType type, std::string_view payload, ScreenPicture* picture) {
  if (payload.size() < kScreenHeaderBytes) return false;
  if (type == FrameType::kScreen) {
    if (payload.size() != kScreenHeaderBytes + sizeof picture->cells) return false;
    TakePictureHeader(payload, picture);
    std::memcpy(picture->cells, payload.data() + kScreenHeaderBytes, sizeof picture->cells);
    return true;
  }
  if (type != FrameType::kCells || payload.size() < kScreenHeaderBytes + 4) return false;
  std::size_t first = U16At(payload, kScreenHeaderBytes);
  std::size_t count = U16At(payload, kScreenHeaderBytes + 2);
  // Cells 1990 to 2000 would be first 1990 and count 11, a sum of 2001, and are refused. Both
  // numbers fit 16 bits, so the sum cannot overflow.
  if (first + count > static_cast<std::size_t>(kConsoleCells)) return false;
  // The size must match exactly; 86 cells need 4 + 4 + 172 = 180 bytes.
  if (payload.size() != kScreenHeaderBytes + 4 + count * 2) return false;
  TakePictureHeader(payload, picture);
  std::memcpy(picture->cells + first * 2, payload.data() + kScreenHeaderBytes + 4, count * 2);
  return true;
}

std::string HelloPayload(const HelloInfo& info) {
  std::string out(kConsoleMagic, sizeof kConsoleMagic);
  out += static_cast<char>(info.version);
  out += static_cast<char>(info.node);
  out += static_cast<char>(info.typing ? 1 : 0);
  out += static_cast<char>(info.seconds_known ? 1 : 0);
  PutI32(out, info.seconds_left);
  PutText(out, info.program);
  PutText(out, info.caller);
  return out;
}

std::optional<HelloInfo> ParseHello(std::string_view payload) {
  if (!HasMagic(payload) || payload.size() <= sizeof kConsoleMagic) return std::nullopt;
  HelloInfo info;
  info.version = ByteAt(payload, 4);
  // Decided before the remaining size and fields are looked at, since another version may lay them
  // out differently.
  if (info.version != kConsoleProtocolVersion) return info;
  if (payload.size() < kHelloFixedBytes) return std::nullopt;
  info.node = ByteAt(payload, 5);
  if (!TakeFlag(payload, 6, &info.typing) || !TakeFlag(payload, 7, &info.seconds_known)) return std::nullopt;
  info.seconds_left = I32At(payload, 8);
  std::size_t index = kHelloFixedBytes;
  if (!TakeText(payload, &index, &info.program) || !TakeText(payload, &index, &info.caller)) {
    return std::nullopt;
  }
  // Bytes left over after the second text make the payload malformed.
  if (index != payload.size()) return std::nullopt;
  return info;
}

std::string AttachPayload(AttachMode mode) {
  std::string out(kConsoleMagic, sizeof kConsoleMagic);
  out += static_cast<char>(kConsoleProtocolVersion);
  out += static_cast<char>(mode);
  return out;
}

std::optional<AttachMode> ParseAttach(std::string_view payload) {
  // The exact size of 6 bytes is checked first, which makes the reads at 4 and 5 valid.
  if (payload.size() != sizeof kConsoleMagic + 2 || !HasMagic(payload)) return std::nullopt;
  if (ByteAt(payload, 4) != kConsoleProtocolVersion) return std::nullopt;
  uint8_t mode = ByteAt(payload, 5);
  // Compared as a number before the cast, so callers only see the two named modes.
  if (mode != static_cast<uint8_t>(AttachMode::kWatch) && mode != static_cast<uint8_t>(AttachMode::kList)) {
    return std::nullopt;
  }
  return static_cast<AttachMode>(mode);
}

std::string KeysPayload(const std::vector<ConsoleKey>& keys) {
  std::string out;
  // Keys beyond the first 32 are left out, so a caller with more has to send several frames.
  for (std::size_t i = 0; i < keys.size() && i < kMaxKeysPerFrame; ++i) {
    out += static_cast<char>(keys[i].ascii);
    out += static_cast<char>(keys[i].scan);
  }
  return out;
}

std::optional<std::vector<ConsoleKey>> ParseKeys(std::string_view payload) {
  // An even size lets the loop below read pairs without running past the end. The upper limit of
  // 64 bytes is 32 keys.
  if (payload.empty() || payload.size() % 2 != 0 || payload.size() > kMaxConsoleToDoorPayload) {
    return std::nullopt;
  }
  std::vector<ConsoleKey> keys;
  for (std::size_t i = 0; i < payload.size(); i += 2) keys.push_back({ByteAt(payload, i), ByteAt(payload, i + 1)});
  return keys;
}

std::string EndPayload(const EndInfo& info) {
  std::string out;
  out += static_cast<char>(info.seconds_known ? 1 : 0);
  PutI32(out, info.seconds_left);
  PutText(out, info.how);
  return out;
}

std::optional<EndInfo> ParseEnd(std::string_view payload) {
  // One flag byte and four bytes of seconds come before the text. Exactly 5 bytes pass here but
  // fail in TakeText, because even an empty text needs its length byte.
  if (payload.size() < 5) return std::nullopt;
  EndInfo info;
  if (!TakeFlag(payload, 0, &info.seconds_known)) return std::nullopt;
  info.seconds_left = I32At(payload, 1);
  std::size_t index = 5;
  if (!TakeText(payload, &index, &info.how) || index != payload.size()) return std::nullopt;
  return info;
}

}  // namespace upleech

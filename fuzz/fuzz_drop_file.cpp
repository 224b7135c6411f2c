// Other boards' drop files from arbitrary bytes.
//
// The input's first byte chooses the format (DOOR32.SYS, DOOR.SYS,
// DORINFOn.DEF) and the node a DORINFOn.DEF name would give; the rest is
// the file. Always true:
//  - the parser either takes the file or refuses it with one line of
//    printable text (every byte of a field it quotes is escaped), never
//    both, never a crash;
//  - a file it takes has a caller's name, a node from 1 to 255, time left
//    from 0 to the most a board gives, a COM port from 0 to 8, a handle for
//    a handle line and none otherwise, and no control character in any
//    text it passes on;
//  - the records filled from it keep the caller's name (cut to the
//    record's 30 characters), the time and the line's local mode.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "hostfiles/drop_file.h"

using namespace upleech;

namespace {

bool PrintableLine(const std::string& text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

void CheckTaken(const DropFile& drop) {
  FUZZ_CHECK(!drop.user_name.empty());
  FUZZ_CHECK(drop.node >= 1);
  FUZZ_CHECK(drop.seconds_left >= 0 && drop.seconds_left <= kDropMaxMinutes * 60);
  FUZZ_CHECK(drop.com_port >= 0 && drop.com_port <= kDropMaxComPort);
  FUZZ_CHECK(drop.baud >= 0);
  bool handle_line = drop.line == DropLine::kSerialHandle || drop.line == DropLine::kTelnetHandle;
  FUZZ_CHECK(handle_line == (drop.handle >= 0));
  FUZZ_CHECK((drop.line == DropLine::kLocal) == (drop.com_port == 0));
  for (const ShortString* text :
       {&drop.user_name, &drop.real_name, &drop.location, &drop.board_name, &drop.sysop_name}) {
    FUZZ_CHECK(PrintableLine(std::string(*text)));
  }
  NodeConfig config;
  DoorRecord door;
  FillDropRecords(drop, "/srv/bbs", &config, &door);
  FUZZ_CHECK(door.UserName == CutShort(drop.user_name, 30));
  FUZZ_CHECK(door.TimeLeft == drop.seconds_left);
  FUZZ_CHECK(door.LocalMode == (drop.line == DropLine::kLocal));
  FUZZ_CHECK(config.ComPort == drop.com_port);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr DropFormat kFormats[] = {DropFormat::kDoor32, DropFormat::kDoorSys,
                                            DropFormat::kDorInfo};
  DropFormat format = kFormats[data[0] % 3];
  auto node = static_cast<uint8_t>(data[0] / 3 + 1);
  std::string_view file(reinterpret_cast<const char*>(data + 1), size - 1);
  DropFile drop;
  std::string error;
  bool taken = ParseDropFile(format, file, node, &drop, &error);
  if (taken) {
    CheckTaken(drop);
  } else {
    FUZZ_CHECK(!error.empty());
    FUZZ_CHECK(PrintableLine(error));
  }
  return 0;
}

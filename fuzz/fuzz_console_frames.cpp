// The sysop console's wire format over arbitrary bytes, read both ways:
// as a door reads what a console sends, and as a console reads what a door
// sends. The first byte chooses the direction, the rest is the stream.
//
// Holds for every input: the reader never takes more than one frame's
// bytes nor keeps a frame past its direction's limit, a refused stream
// stays refused, every payload that parses encodes back to the same bytes,
// and a screen update lands inside the 80 x 25 picture (the address
// checker watches the copy).
#include <cstdint>
#include <string>

#include "console/protocol.h"
#include "fuzz_support.h"

using namespace upleech;

namespace {

void CheckConsoleFrame(const Frame& frame) {
  FUZZ_CHECK(frame.payload.size() <= kMaxConsoleToDoorPayload);
  if (frame.type == FrameType::kAttach) {
    if (std::optional<AttachMode> mode = ParseAttach(frame.payload)) {
      FUZZ_CHECK(AttachPayload(*mode) == frame.payload);
    }
  } else {
    FUZZ_CHECK(frame.type == FrameType::kKeys);
    if (std::optional<std::vector<ConsoleKey>> keys = ParseKeys(frame.payload)) {
      FUZZ_CHECK(!keys->empty() && keys->size() <= kMaxKeysPerFrame);
      FUZZ_CHECK(KeysPayload(*keys) == frame.payload);
    }
  }
}

void CheckDoorFrame(const Frame& frame, ScreenPicture* picture) {
  FUZZ_CHECK(frame.payload.size() <= kMaxDoorToConsolePayload);
  switch (frame.type) {
    case FrameType::kHello:
      if (std::optional<HelloInfo> hello = ParseHello(frame.payload)) {
        if (hello->version == kConsoleProtocolVersion) FUZZ_CHECK(HelloPayload(*hello) == frame.payload);
      }
      break;
    case FrameType::kEnd:
      if (std::optional<EndInfo> end = ParseEnd(frame.payload)) FUZZ_CHECK(EndPayload(*end) == frame.payload);
      break;
    case FrameType::kScreen:
    case FrameType::kCells:
      ApplyScreenPayload(frame.type, frame.payload, picture);
      break;
    default:
      FUZZ_CHECK(frame.type == FrameType::kBell || frame.type == FrameType::kRole);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  bool from_door = (data[0] & 1) != 0;
  std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);
  ScreenPicture picture;
  Frame frame;
  for (;;) {
    std::size_t before = stream.size();
    FrameRead read = TakeFrame(stream, from_door, &frame);
    if (read == FrameRead::kNeedMore) {
      FUZZ_CHECK(stream.size() == before);
      FUZZ_CHECK(stream.size() < kFrameHeaderBytes + (from_door ? kMaxDoorToConsolePayload : kMaxConsoleToDoorPayload));
      break;
    }
    if (read == FrameRead::kBad) {
      std::string again = stream;
      FUZZ_CHECK(TakeFrame(again, from_door, &frame) == FrameRead::kBad);
      break;
    }
    FUZZ_CHECK(before - stream.size() == kFrameHeaderBytes + frame.payload.size());
    if (from_door) {
      CheckDoorFrame(frame, &picture);
    } else {
      CheckConsoleFrame(frame);
    }
  }
  return 0;
}

#include "screen/screen_write.h"

#include "pc/video_bios.h"
#include "pc/video_memory.h"
#include "screen/screen_startup.h"

namespace upleech {

namespace {

constexpr long kBytesPerCell = 2;
constexpr long kBytesPerRow = kScreenColumns * kBytesPerCell;
// A display that never retraces would hold a store forever; past this many
// reads of the status register the store goes ahead.
constexpr int kRetraceWaitReads = 0x10000;

long CellOffset(uint8_t row, uint8_t column) {
  return (static_cast<long>(row) - 1) * kBytesPerRow + (static_cast<long>(column) - 1) * kBytesPerCell;
}

bool InsideSegment(long offset) {
  return offset >= 0 && offset + 1 < static_cast<long>(kVideoSegmentBytes);
}

// Until the display is not fetching memory: at once in a vertical retrace,
// past the end of a horizontal retrace under way, then to the next one.
void WaitForRetrace() {
  for (int reads = 0; reads < kRetraceWaitReads; ++reads) {
    uint8_t status = ReadDisplayStatus();
    if (status & kStatusVerticalRetrace) return;
    if (status & kStatusDisplayDisabled) continue;
    while (!(ReadDisplayStatus() & kStatusDisplayDisabled) && ++reads < kRetraceWaitReads) {
    }
    return;
  }
}

}  // namespace

void WriteScreenString(const ShortString& text, uint8_t row, uint8_t column, uint8_t attribute) {
  uint8_t* memory = SegmentMemory(VideoSegment());
  if (memory == nullptr || text.empty()) return;
  long offset = CellOffset(row, column);
  for (char ch : text) {
    if (InsideSegment(offset)) {
      if (SnowCheck()) WaitForRetrace();
      memory[offset] = static_cast<uint8_t>(ch);
      memory[offset + 1] = attribute;
    }
    offset += kBytesPerCell;
  }
  ++Video.change_count;
}

}  // namespace upleech

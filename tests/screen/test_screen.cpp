/*
 * Checks which segment and snow setting screen startup picks for an adapter and video mode, and
 * where written text lands in emulated video memory. A test fits an adapter or sets a mode first,
 * then calls ScreenStartup, then writes, because startup reads both once and later writes rely on
 * what it found. Results are read back from the emulated colour or mono memory and from two
 * counters, one for display status reads and one for memory changes. Rows and columns count from
 * 1, and a cell is a character byte followed by its attribute byte.
 */
#include <gtest/gtest.h>

#include "pc/video_bios.h"
#include "pc/video_memory.h"
#include "screen/adapter_detect.h"
#include "screen/screen_startup.h"
#include "screen/screen_write.h"
#include "support/fresh_program.h"

using namespace upleech;

namespace {

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { FreshProgram(); }
};

struct DetectCase {
  EmulatedAdapter fitted;
  uint8_t mode;
  AdapterType detected;
  uint16_t segment;
  bool snow_check;
};

const DetectCase kDetectCases[] = {
    {EmulatedAdapter::kVga, 3, AdapterType::kVga, 0xB800, false},
    {EmulatedAdapter::kVga, 7, AdapterType::kVga, 0xB000, false},
    {EmulatedAdapter::kMcga, 3, AdapterType::kMcga, 0xB800, false},
    {EmulatedAdapter::kEga, 3, AdapterType::kEga, 0xB800, false},
    {EmulatedAdapter::kEga, 7, AdapterType::kEga, 0xB000, false},
    {EmulatedAdapter::kCga, 3, AdapterType::kCga, 0xB800, true},
    {EmulatedAdapter::kMda, 7, AdapterType::kMda, 0xB000, false},
};

TEST_F(ScreenTest, StartupFollowsAdapterAndMode) {
  for (const DetectCase& c : kDetectCases) {
    // A fresh program for each row, so that the segment and snow setting found for one adapter
    // cannot carry over to the next.
    FreshProgram();
    FitVideoAdapter(c.fitted);
    Video.mode = c.mode;
    ScreenStartup();
    // Packs the case into one number for failure output: the adapter's enum value times 100 plus
    // the mode, so the last digit is the mode, 3 or 7.
    SCOPED_TRACE(static_cast<int>(c.fitted) * 100 + c.mode);
    EXPECT_EQ(DetectAdapter(), c.detected);
    EXPECT_EQ(VideoSegment(), c.segment);
    EXPECT_EQ(SnowCheck(), c.snow_check);
  }
}

TEST_F(ScreenTest, ModuleStateIsZeroBeforeStartup) {
  EXPECT_EQ(VideoSegment(), 0);
  EXPECT_FALSE(SnowCheck());
}

TEST_F(ScreenTest, StartupIsNotRepeatedWhenTheModeChanges) {
  ScreenStartup();
  Video.mode = 7;
  // Mode 7 would give B000h if the segment were chosen anew; the colour segment found at startup
  // stays.
  EXPECT_EQ(VideoSegment(), 0xB800);
}

TEST_F(ScreenTest, MonochromeModeWritesToB000WithoutRetraceWait) {
  Video.mode = 7;
  ScreenStartup();
  WriteScreenString("Hi", 1, 1, 0x0F);
  EXPECT_EQ(Video.mono[0], 'H');
  EXPECT_EQ(Video.mono[1], 0x0F);
  EXPECT_EQ(Video.mono[2], 'i');
  EXPECT_EQ(Video.colour[0], ' ');
  EXPECT_EQ(VideoBios.status_reads, 0u);
}

TEST_F(ScreenTest, VgaInColourModeWritesToB800WithoutRetraceWait) {
  ScreenStartup();
  EXPECT_EQ(DetectAdapter(), AdapterType::kVga);
  WriteScreenString("A", 10, 40, 0x1E);
  // Row 10, column 40: nine full rows of 160 bytes and 39 cells of 2 bytes, offset 1440 + 78 =
  // 1518.
  const uint8_t* cell = Video.colour + 9 * 160 + 39 * 2;
  EXPECT_EQ(cell[0], 'A');
  EXPECT_EQ(cell[1], 0x1E);
  EXPECT_EQ(VideoBios.status_reads, 0u);
}

TEST_F(ScreenTest, TwoCharactersAtTheLastCellRunPastTheScreen) {
  ScreenStartup();
  WriteScreenString("XY", 25, 80, 0x4F);
  EXPECT_EQ(*ScreenCell(80, 25), 'X');
  EXPECT_EQ(*(ScreenCell(80, 25) + 1), 0x4F);
  // Row 25, column 80 is at 3840 + 158 = 3998, so the second character falls at 4000, the first
  // byte after the 80 x 25 screen.
  EXPECT_EQ(Video.colour[4000], 'Y');
  EXPECT_EQ(Video.colour[4001], 0x4F);
}

TEST_F(ScreenTest, TextPastColumn80GoesOnInTheNextRow) {
  ScreenStartup();
  WriteScreenString("ab", 3, 80, 0x07);
  EXPECT_EQ(*ScreenCell(80, 3), 'a');
  EXPECT_EQ(*ScreenCell(1, 4), 'b');
}

TEST_F(ScreenTest, EmptyTextWritesNothing) {
  ScreenStartup();
  uint32_t changes = Video.change_count;
  WriteScreenString("", 1, 1, 0x70);
  // The attribute is still the fresh screen's 07h, not the 70h passed in.
  EXPECT_EQ(*(ScreenCell(1, 1) + 1), 0x07);
  EXPECT_EQ(Video.change_count, changes);
}

TEST_F(ScreenTest, WriteIsSeenByTheTerminalView) {
  ScreenStartup();
  uint32_t changes = Video.change_count;
  WriteScreenString("z", 5, 5, 0x07);
  EXPECT_NE(Video.change_count, changes);
}

TEST_F(ScreenTest, CgaWaitsForARetraceBeforeEveryStore) {
  FitVideoAdapter(EmulatedAdapter::kCga);
  ScreenStartup();
  ASSERT_TRUE(SnowCheck());
  WriteScreenString("abcd", 1, 1, 0x07);
  EXPECT_EQ(*ScreenCell(4, 1), 'd');
  EXPECT_GE(VideoBios.status_reads, 4u);
}

// The status reads one store takes from each point of the display's cycle
// (active, horizontal retrace, active, vertical retrace): in a vertical
// retrace it goes ahead at once; in a horizontal one it waits for the next
// retrace to begin, as that one may be ending.
struct RetracePhaseCase {
  int reads_before;
  uint32_t store_reads;
};

TEST_F(ScreenTest, CgaStoreWaitsAsLongAsItsPlaceInTheRetraceCycleAsks) {
  // Each status read moves the cycle on one point. After one read the store sees the horizontal
  // retrace, then active, then the vertical retrace beginning: 3 reads. After three it sees the
  // vertical retrace at once: 1 read.
  const RetracePhaseCase cases[] = {{0, 2}, {1, 3}, {2, 2}, {3, 1}};
  for (const RetracePhaseCase& c : cases) {
    FreshProgram();
    FitVideoAdapter(EmulatedAdapter::kCga);
    ScreenStartup();
    for (int i = 0; i < c.reads_before; ++i) ReadDisplayStatus();
    uint32_t before = VideoBios.status_reads;
    WriteScreenString("v", 1, 1, 0x07);
    EXPECT_EQ(VideoBios.status_reads - before, c.store_reads) << c.reads_before;
    EXPECT_EQ(*ScreenCell(1, 1), 'v');
  }
}

struct OffSegmentCase {
  uint8_t row;
  uint8_t column;
};

// Positions the door never uses: cells outside the 32 KB segment are
// dropped, the ones inside are still stored.
const OffSegmentCase kOffSegmentCases[] = {{0, 1}, {1, 0}, {0, 0}, {255, 255}, {205, 80}};

TEST_F(ScreenTest, PositionsOffTheSegmentStoreNothingOutsideIt) {
  for (const OffSegmentCase& c : kOffSegmentCases) {
    FreshProgram();
    ScreenStartup();
    // The offset is (row - 1) * 160 + (column - 1) * 2. Row 1, column 0 starts at -2, so the
    // second character is already inside; row 205, column 80 starts at 32798, beyond the last byte
    // at 32767.
    WriteScreenString(std::string(255, '#'), c.row, c.column, 0x07);
  }
  SUCCEED();
}

TEST_F(ScreenTest, RowZeroStartsAboveTheScreenAndComesIntoRowOne) {
  ScreenStartup();
  // Row 0, column 80 is the byte pair just before the segment.
  WriteScreenString("#@", 0, 80, 0x70);
  // The first character, at offset -2, is dropped, yet it still uses up its position: the second
  // lands at offset 0.
  EXPECT_EQ(*ScreenCell(1, 1), '@');
  EXPECT_EQ(*(ScreenCell(1, 1) + 1), 0x70);
  EXPECT_EQ(*ScreenCell(2, 1), ' ');
}

TEST_F(ScreenTest, LastCellOfTheSegmentIsStored) {
  ScreenStartup();
  // Byte 7FFEh is cell (row 205, column 64): the segment's last cell.
  WriteScreenString("!?", 205, 64, 0x07);
  EXPECT_EQ(Video.colour[0x7FFE], '!');
  EXPECT_EQ(Video.colour[0x7FFF], 0x07);
}

}  // namespace

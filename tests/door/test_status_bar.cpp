// The sysop's status bar: exact cells (character and attribute) of colour
// text memory for each request.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "door/free_memory.h"
#include "door/kit_state.h"
#include "door/status_bar.h"
#include "pc/tick_clock.h"
#include "pc/video_memory.h"
#include "support/fresh_program.h"

using namespace upleech;

namespace {

// Drives the status bar through its request number and reads the result back as character and
// attribute bytes from text memory. A fixture gives the bar one known set of user, transfer and
// colour values, and the expected items in kFullBar are written for those values. Tests then
// change a field or the clock, draw again and compare cells. On a screen with no fill, an
// attribute other than 0x07 shows that a cell was drawn, even where its character is a space. The
// last groups call the text writer and the free-memory helpers directly.
constexpr uint32_t kStartTick = 100000;
// Background times 16 plus foreground: 1 * 16 + 14 = 30 = 0x1E, matching the colours set in the
// fixture.
constexpr uint8_t kBarAttribute = 0x1E;    // yellow on blue
// The paged colour 12 on background 1 with 128 added for blinking: 16 + 12 + 128 = 156 = 0x9C.
constexpr uint8_t kPagedAttribute = 0x9C;  // blinking light red on blue
constexpr uint8_t kBlankAttribute = 0x07;  // a fresh screen

uint8_t* Colour() { return SegmentMemory(0xB800); }

// Columns and rows count from 1, and each cell takes two bytes with the character first. Column 1
// of row 2 is cell 80, so byte 160. Nothing checks the range, so callers must pass positions that
// exist.
char CellChar(int column, int row) {
  return static_cast<char>(Colour()[((row - 1) * 80 + column - 1) * 2]);
}

// The attribute is the odd byte after the character: column 30 of row 1 is at 29 * 2 + 1 = 59.
uint8_t CellAttribute(int column, int row) {
  return Colour()[((row - 1) * 80 + column - 1) * 2 + 1];
}

// Reads cells in memory order, so a width that passes column 80 goes on into the next row.
std::string CellsText(int column, int row, int width) {
  std::string text;
  for (int k = 0; k < width; ++k) text += CellChar(column + k, row);
  return text;
}

// Both bar rows as text and attributes, without the free-memory cells,
// which follow the machine's memory from one drawing to the next.
std::string BarWithoutMemory() {
  std::string cells;
  for (int row = 1; row <= 2; ++row) {
    for (int column = 1; column <= 80; ++column) {
      // Row 1, columns 76 to 80 hold the free-memory figure. Leaving them out keeps 155 cells, two
      // bytes each, that can be compared between two drawings.
      if (row == 1 && column >= 76) continue;
      cells += CellChar(column, row);
      cells += static_cast<char>(CellAttribute(column, row));
    }
  }
  return cells;
}

class StatusBar : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshProgram();
    // The clock and the door's start share one tick, so no time has passed and TimeLeft of 3600
    // seconds shows as 60 minutes until a test moves the clock.
    UseTestClock(kStartTick);
    Kit.DoorStartTick = kStartTick;
    Kit.Config.BarForeground = 14;
    Kit.Config.BarBackground = 1;
    Kit.Config.BarPagedColour = 12;
    Kit.Emulation = "ANS";
    Kit.Door.UserName = "JOHN DOE";
    Kit.Door.Location = "Springfield";
    Kit.Door.SecurityLevel = 20;
    Kit.Door.ConfAccess = "abc";
    Kit.Door.TimeLeft = 3600;
    Kit.Door.UploadBytes = 123456;
    Kit.Door.UploadFiles = 7;
    // The fraction is there to show rounding: the bar prints 98765.
    Kit.Door.DownloadBytes = 98765.4;
    Kit.Door.DownloadFiles = 3;
    Kit.Door.CaptureOn = true;
    Kit.Door.StatusBarOn = true;
  }
};

// One expected item, with row and column counted from 1. The length of the text is the full width
// of the field, so trailing spaces are part of what is checked.
struct BarCells {
  int row;
  int column;
  std::string text;
};

// The UL item covers columns 43 to 61 and the DL item starts at 62, so row 2 has no gap between
// them. The free-memory item at column 76 is missing because its value is not fixed, and tests
// handle it separately. Changing a fixture value means changing the matching text here.
const std::vector<BarCells> kFullBar = {
    {1, 1, "JOHN DOE                    "}, {1, 30, "SecLvl:[20 ]"},
    {1, 43, "Left: 60         "},           {1, 61, "Flags:[AscQf-]"},
    {2, 1, "Springfield                 "}, {2, 30, "CnfAxs:[ABC]"},
    {2, 43, "UL:123456(7)       "},         {2, 62, "DL:98765(3)        "},
};

// Five cells: spaces, one to three digits, a unit letter and "b".
bool LooksLikeFreeMemory(const std::string& cells) {
  // The size test comes first so that reading cells[3] below stays within the string.
  if (cells.size() != 5 || cells.back() != 'b') return false;
  if (std::string("kmgtpe").find(cells[3]) == std::string::npos) return false;
  const std::size_t first = cells.find_first_not_of(' ');
  // At least one digit must stand before the unit: "  7mb" starts at index 2 and passes, while "
  // kb" starts at 3 and fails.
  if (first == std::string::npos || first > 2) return false;
  // Once the first character has appeared, a space is no longer accepted, so "1 2mb" fails at
  // index 1.
  for (std::size_t i = first; i < 3; ++i) {
    if (cells[i] < '0' || cells[i] > '9') return false;
  }
  return true;
}

// Request 1 draws each item of the bar. The attribute is checked on the padding as well, since a
// field is coloured over its whole width.
TEST_F(StatusBar, FullBarLayoutCellByCell) {
  DrawStatusBar(1);
  for (const BarCells& item : kFullBar) {
    SCOPED_TRACE("row " + std::to_string(item.row) + " column " + std::to_string(item.column));
    EXPECT_EQ(CellsText(item.column, item.row, static_cast<int>(item.text.size())), item.text);
    for (std::size_t k = 0; k < item.text.size(); ++k) {
      EXPECT_EQ(CellAttribute(item.column + static_cast<int>(k), item.row), kBarAttribute);
    }
  }
  EXPECT_TRUE(LooksLikeFreeMemory(CellsText(76, 1, 5))) << CellsText(76, 1, 5);
  for (int column = 76; column <= 80; ++column) EXPECT_EQ(CellAttribute(column, 1), kBarAttribute);
}

TEST_F(StatusBar, FullBarLeavesTheGapsBetweenItems) {
  // These pairs are (column, row), the reverse of the order used in EachRequestDrawsOnlyItsItems.
  const std::vector<std::pair<int, int>> gaps = {{29, 1}, {42, 1}, {60, 1},
                                                 {75, 1}, {29, 2}, {42, 2}};
  DrawStatusBar(1);
  for (auto [column, row] : gaps) {
    EXPECT_EQ(CellChar(column, row), ' ');
    // The character alone proves little, because an untouched cell and a drawn space look the
    // same. The fresh attribute shows that request 1 did not write here.
    EXPECT_EQ(CellAttribute(column, row), kBlankAttribute) << column << "," << row;
  }
  EXPECT_EQ(CellsText(1, 3, 80), std::string(80, ' '));
}

// Request 4 colours the gaps that request 1 leaves alone, so the two together give a solid bar.
// The fill has to come first, because it also wipes the text.
TEST_F(StatusBar, FillThenFullBarColoursBothRowsWhole) {
  DrawStatusBar(4);
  DrawStatusBar(1);
  for (int row = 1; row <= 2; ++row) {
    for (int column = 1; column <= 80; ++column)
      EXPECT_EQ(CellAttribute(column, row), kBarAttribute);
  }
  EXPECT_EQ(CellAttribute(1, 3), kBlankAttribute);
}

TEST_F(StatusBar, FillAndBlankRequests) {
  struct Case {
    uint8_t request;
    uint8_t attribute;
  };
  // Both requests write spaces over the two rows. Request 4 gives them the bar colours and request
  // 6 gives attribute 0, black on black.
  for (Case c : {Case{4, kBarAttribute}, Case{6, 0x00}}) {
    // Puts text on the rows first, so the test shows that the request erases it.
    DrawStatusBar(1);
    DrawStatusBar(c.request);
    for (int row = 1; row <= 2; ++row) {
      EXPECT_EQ(CellsText(1, row, 80), std::string(80, ' '));
      for (int column = 1; column <= 80; ++column)
        EXPECT_EQ(CellAttribute(column, row), c.attribute);
    }
  }
}

TEST_F(StatusBar, BlankThenFillAndFullRestoresTheBar) {
  DrawStatusBar(4);
  DrawStatusBar(1);
  const std::string before = BarWithoutMemory();
  DrawStatusBar(6);
  // Without this check the final comparison would also pass if request 6 did nothing.
  ASSERT_NE(BarWithoutMemory(), before);
  DrawStatusBar(4);
  DrawStatusBar(1);
  EXPECT_EQ(BarWithoutMemory(), before);
  EXPECT_TRUE(LooksLikeFreeMemory(CellsText(76, 1, 5)));
}

// A chat request changes the colours of the name field over all 28 columns, padding included.
// Request 2 redraws the name, so it is enough to bring back the normal colours once the request is
// cleared.
TEST_F(StatusBar, PagedNameBlinksInThePagedColour) {
  Kit.Door.ChatRequested = true;
  DrawStatusBar(1);
  for (int column = 1; column <= 28; ++column) EXPECT_EQ(CellAttribute(column, 1), kPagedAttribute);
  EXPECT_EQ(CellAttribute(30, 1), kBarAttribute);
  EXPECT_EQ(CellAttribute(1, 2), kBarAttribute);  // the location keeps the bar colours
  Kit.Door.ChatRequested = false;
  DrawStatusBar(2);
  for (int column = 1; column <= 28; ++column) EXPECT_EQ(CellAttribute(column, 1), kBarAttribute);
}

// The name's sum is 240 + 200 + 128 = 568, which leaves 56 (0x38) in a byte. The location's sum is
// 240 + 14 = 254 and fits without wrapping.
TEST_F(StatusBar, AttributeIsTakenModulo256) {
  Kit.Config.BarBackground = 15;
  Kit.Config.BarPagedColour = 200;
  Kit.Door.ChatRequested = true;
  DrawStatusBar(2);
  EXPECT_EQ(CellAttribute(1, 1), static_cast<uint8_t>(15 * 16 + 200 + 128));
  EXPECT_EQ(CellAttribute(1, 2), static_cast<uint8_t>(15 * 16 + 14));
}

// Request by request, which cells change on a fresh screen.
TEST_F(StatusBar, EachRequestDrawsOnlyItsItems) {
  struct Case {
    uint8_t request;
    std::vector<std::pair<int, int>> drawn;  // (row, first column) of the items
  };
  const std::vector<Case> cases = {
      {2, {{1, 1}, {2, 1}}}, {3, {{1, 43}, {1, 76}}}, {5, {{1, 61}}}, {0, {}}, {7, {}}, {255, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("request " + std::to_string(c.request));
    // Each request needs an unfilled screen, because the attribute of an item's first cell is the
    // sign that it was drawn.
    ResetVideo();
    DrawStatusBar(c.request);
    int changed_items = 0;
    for (const BarCells& item : kFullBar) {
      const bool is_drawn = CellAttribute(item.column, item.row) == kBarAttribute;
      if (is_drawn) {
        EXPECT_EQ(CellsText(item.column, item.row, int(item.text.size())), item.text);
      }
      changed_items += is_drawn;
    }
    // The free-memory item is not in kFullBar, so it is counted here.
    changed_items += CellAttribute(76, 1) == kBarAttribute;
    // The count catches an item drawn in excess, and the loop after it checks that the right ones
    // were drawn. Request 3, for example, must give exactly two: time left and free memory.
    EXPECT_EQ(changed_items, static_cast<int>(c.drawn.size()));
    for (auto [row, column] : c.drawn) EXPECT_EQ(CellAttribute(column, row), kBarAttribute);
  }
}

// With no user name, request 3 skips the time item but still draws free memory. The spaces
// expected at column 43 come from the fill of request 4.
TEST_F(StatusBar, EmptyNameLeavesTheTimeItemOnRefresh) {
  Kit.Door.UserName = "";
  DrawStatusBar(4);
  DrawStatusBar(3);
  EXPECT_EQ(CellsText(43, 1, 17), std::string(17, ' '));
  EXPECT_TRUE(LooksLikeFreeMemory(CellsText(76, 1, 5)));
  DrawStatusBar(1);  // a full drawing still writes it
  EXPECT_EQ(CellsText(43, 1, 17), "Left: 60         ");
  EXPECT_EQ(CellsText(1, 1, 28), std::string(28, ' '));
}

// The seconds left are TimeLeft minus the time since the door started, divided by 60 with the
// fraction dropped. So -59 gives 0 with no minus sign, and -61 gives -1 where rounding down would
// give -2.
TEST_F(StatusBar, MinutesLeftTruncateTowardZero) {
  struct Case {
    int32_t time_left;
    uint32_t elapsed_ticks;
    std::string text;
  };
  const std::vector<Case> cases = {
      {59, 0, "Left: 0          "},         {60, 0, "Left: 1          "},
      {119, 0, "Left: 1          "},        {3600, 0, "Left: 60         "},
      {0, 0, "Left: 0          "},          {-59, 0, "Left: 0          "},
      {-61, 0, "Left: -1         "},        {-120, 0, "Left: -2         "},
      {100, 3641, "Left: -1         "},  // 200 seconds gone, 100 over
      {2147483647, 0, "Left: 35791394   "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time_left);
    // Ticks are set from the fixed start, not added to the previous case, so the order of the
    // cases does not matter.
    SetTestTicks(kStartTick + c.elapsed_ticks);
    Kit.Door.TimeLeft = c.time_left;
    DrawStatusBar(3);
    EXPECT_EQ(CellsText(43, 1, 17), c.text);
  }
}

// -6000000 / 60 = -100000 fills 13 of the 17 columns. "Left: 2" needs 7, so the other 10 must be
// written as spaces or old digits would remain.
TEST_F(StatusBar, RefreshOverwritesALongerValue) {
  Kit.Door.TimeLeft = -6000000;
  DrawStatusBar(3);
  EXPECT_EQ(CellsText(43, 1, 17), "Left: -100000    ");
  Kit.Door.TimeLeft = 120;
  DrawStatusBar(3);
  EXPECT_EQ(CellsText(43, 1, 17), "Left: 2          ");
}

// The name has 30 characters and loses its last two. The location's 28th character is itself a
// space, so its text ends in two spaces here: one drawn and one untouched. The attribute of column
// 29 tells them apart.
TEST_F(StatusBar, LongNameAndLocationAreCutAt28) {
  Kit.Door.UserName = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
  Kit.Door.Location = "A LOCATION THAT IS MUCH TOO LONG";
  DrawStatusBar(2);
  EXPECT_EQ(CellsText(1, 1, 29), "ABCDEFGHIJKLMNOPQRSTUVWXYZ01 ");
  EXPECT_EQ(CellAttribute(29, 1), kBlankAttribute);
  EXPECT_EQ(CellsText(1, 2, 29), "A LOCATION THAT IS MUCH TOO  ");
  EXPECT_EQ(CellAttribute(29, 2), kBlankAttribute);
}

// Both values are padded to three columns inside the brackets, which keeps the closing bracket in
// place. Access letters are shown in upper case.
TEST_F(StatusBar, SecurityAndAccessFields) {
  struct Case {
    uint8_t level;
    std::string access;
    std::string level_text;
    std::string access_text;
  };
  const std::vector<Case> cases = {
      {0, "", "SecLvl:[0  ]", "CnfAxs:[   ]"},
      {255, "x", "SecLvl:[255]", "CnfAxs:[X  ]"},
      {9, "aZ\x84", "SecLvl:[9  ]", "CnfAxs:[AZ\x84]"},  // a CP437 letter stays as it is
  };
  for (const Case& c : cases) {
    Kit.Door.SecurityLevel = c.level;
    Kit.Door.ConfAccess = c.access;
    DrawStatusBar(1);
    EXPECT_EQ(CellsText(30, 1, 12), c.level_text);
    EXPECT_EQ(CellsText(30, 2, 12), c.access_text);
  }
}

// The number and the file count in parentheses are joined, then cut or padded to 16 columns.
// 123456789012 with 12345 files would need 19, so the last three characters are lost. 1234.5 must
// go up to 1235; rounding halves to even would give 1234.
TEST_F(StatusBar, TransferTotals) {
  struct Case {
    double bytes;
    int32_t files;
    std::string text;  // 16 columns after "UL:" / "DL:"
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {0, 0, "0(0)            "},
      {655360, 12, "655360(12)      "},
      {1234.5, 1, "1235(1)         "},  // rounded, no decimal point
      {1234.49, 1, "1234(1)         "},
      {-0.4, 0, "0(0)            "},  // no "-0"
      {-2500, -1, "-2500(-1)       "},
      {1e15, 3, "1000000000000000"},                // the 16 columns hold the bytes only
      {123456789012.0, 12345, "123456789012(123"},  // cut at 16
      {nan, 2, "0(2)            "},                 // a damaged total shows as 0
      {inf, 2, "0(2)            "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Both directions get the same values, so one expected text checks the two items.
    Kit.Door.UploadBytes = c.bytes;
    Kit.Door.UploadFiles = c.files;
    Kit.Door.DownloadBytes = c.bytes;
    Kit.Door.DownloadFiles = c.files;
    DrawStatusBar(1);
    EXPECT_EQ(CellsText(43, 2, 19), "UL:" + c.text);
    EXPECT_EQ(CellsText(62, 2, 19), "DL:" + c.text);
  }
}

// A letter is upper case when its flag is on and lower case when off. The first letter follows the
// emulation, the q field feeds CaptureOn, and the final dash stays the same in each case.
TEST_F(StatusBar, FlagLetters) {
  struct Case {
    const char* emulation;
    bool s, c, q, f;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"ANS", false, false, true, false, "Flags:[AscQf-]"},
      {"ASC", false, false, false, false, "Flags:[ascqf-]"},
      {"ANS", true, true, true, true, "Flags:[ASCQF-]"},
      {"ASC", false, true, false, true, "Flags:[asCqF-]"},
      {"ans", true, false, false, false, "Flags:[aScqf-]"},  // only exactly "ANS" counts
  };
  for (const Case& c : cases) {
    Kit.Emulation = c.emulation;
    Kit.Door.FlagS = c.s;
    Kit.Door.FlagC = c.c;
    Kit.Door.CaptureOn = c.q;
    Kit.Door.FlagF = c.f;
    DrawStatusBar(5);
    EXPECT_EQ(CellsText(61, 1, 14), c.text);
  }
}

// The offset is ((row - 1) * 80 + column - 1) * 2: column 5 of row 3 is cell 164, byte 328. Column
// 80 of row 25 is byte 3998, so a second character lands at 4000. The foreground is added without
// masking, so 140 on background 2 gives 140 + 32 = 172 = 0xAC.
TEST(WriteBarText, CellOffsetsInColourTextMemory) {
  FreshProgram();
  struct Case {
    uint8_t column, row;
    std::string text;
    uint8_t foreground, background;
    std::size_t first_offset;
    uint8_t attribute;
  };
  const std::vector<Case> cases = {
      {1, 1, "ab", 7, 0, 0, 0x07},
      {80, 1, "xy", 15, 4, 158, 0x4F},   // runs on into the next row
      {80, 25, "pq", 1, 7, 3998, 0x71},  // the second cell lies just past the screen
      {5, 3, "z", 140, 2, 328, 0xAC},    // blink bit in the foreground
      {1, 1, "c", 3, 17, 0, 0x13},       // background 17: 272 + 3, modulo 256
  };
  for (const Case& c : cases) {
    ResetVideo();
    WriteBarText(c.column, c.row, c.text, c.foreground, c.background);
    for (std::size_t k = 0; k < c.text.size(); ++k) {
      EXPECT_EQ(Colour()[c.first_offset + 2 * k], static_cast<uint8_t>(c.text[k]));
      EXPECT_EQ(Colour()[c.first_offset + 2 * k + 1], c.attribute);
    }
  }
}

TEST(WriteBarText, GoesToColourMemoryWhateverTheMode) {
  FreshProgram();
  // Mode 7 is monochrome text, whose memory is at segment 0xB000. The bar's text must still go to
  // 0xB800 and leave the other segment as it was.
  Video.mode = 7;
  WriteBarText(1, 1, "M", 7, 1);
  EXPECT_EQ(SegmentMemory(0xB800)[0], 'M');
  EXPECT_EQ(SegmentMemory(0xB000)[0], ' ');
}

// Column 0 of row 1 works out to offset -2, so 'x' is dropped and 'y' lands at byte 0: skipping is
// per cell, not per string. Column 255 of row 255 starts at byte 41148, beyond the segment.
TEST(WriteBarText, CellsOutsideTheSegmentAreNotWritten) {
  FreshProgram();
  WriteBarText(0, 1, "xy", 7, 0);  // the cell before the segment is skipped
  EXPECT_EQ(Colour()[0], 'y');
  WriteBarText(255, 255, std::string(255, 'w'), 7, 0);  // far past 32 KB: nothing, no fault
  const std::size_t last_cell = kVideoSegmentBytes - 2;
  EXPECT_EQ(Colour()[last_cell], ' ');
}

TEST(WriteBarText, TellsTheTerminalViewThatTheScreenChanged) {
  FreshProgram();
  const uint32_t before = Video.change_count;
  WriteBarText(1, 1, "a", 7, 0);
  // Checks for a change and not for a step of one, so the number of counts per write stays open.
  EXPECT_NE(Video.change_count, before);
}

// Units go up in steps of 1000, not 1024: 655360 gives 655kb. Fractions are dropped, so 999999
// stays 999kb and does not become a six-character 1000kb. Below 1000 bytes the text is 0kb.
TEST(FreeMemoryText, FitsFiveColumnsAndNeverOverstates) {
  struct Case {
    uint64_t bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0, "0kb"},
      {999, "0kb"},
      {1000, "1kb"},
      {655360, "655kb"},
      {999999, "999kb"},
      {1000000, "1mb"},
      {7999999, "7mb"},
      {999999999, "999mb"},
      {1000000000, "1gb"},
      {16000000000ULL, "16gb"},
      {999999999999999ULL, "999tb"},
      {std::numeric_limits<uint64_t>::max(), "18eb"},
  };
  for (const Case& c : cases) EXPECT_EQ(FreeMemoryText(c.bytes), c.text) << c.bytes;
}

TEST(FreeMemoryBytes, MeasuresSomething) { EXPECT_GT(FreeMemoryBytes(), 0u); }

// In a child process with a data-segment limit just above what it uses, the
// measure falls to the headroom left under that limit.
TEST(FreeMemoryBytes, FollowsTheDataSegmentLimit) {
  // A resource limit lasts as long as its process, so it is set in a child and leaves the other
  // tests unaffected.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const uint64_t unlimited = FreeMemoryBytes();
    rlimit limit{};
    // Reads the current limits first so that the hard limit is passed back unchanged and just the
    // soft one is lowered.
    getrlimit(RLIMIT_DATA, &limit);
    FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    unsigned long long data_kib = 0;
    while (status && std::fgets(line, sizeof line, status)) {
      if (std::sscanf(line, "VmData: %llu kB", &data_kib) == 1) break;
    }
    if (status) std::fclose(status);
    const uint64_t headroom = 8ULL << 20;
    // VmData is given in units of 1024 bytes. With 20000 kB in use the limit becomes 20480000 +
    // 8388608 = 28868608 bytes.
    limit.rlim_cur = data_kib * 1024 + headroom;
    // Status 2 separates a limit that could not be set from a wrong measure, which gives 1. The
    // child leaves through _exit so that it does not return into the test runner and go on with
    // the parent's tests.
    if (setrlimit(RLIMIT_DATA, &limit) != 0) _exit(2);
    const uint64_t limited = FreeMemoryBytes();
    // One MiB of slack is allowed above the 8 MiB of headroom.
    _exit(limited <= headroom + (1ULL << 20) && limited <= unlimited ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit status has a meaning only if the child ended by itself and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

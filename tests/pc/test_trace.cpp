// The trace's layer names and its cap on the file's size.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "pc/tick_clock.h"
#include "pc/trace.h"
#include "support/fresh_program.h"

using namespace upleech;

namespace {

// One group of tests turns lists of layer names into bit masks; the other runs a trace into a
// temporary file. There the order counts: the environment is set, StartTrace reads it, TraceOn
// tells whether a layer is written, and ResetTrace ends the trace before the file is read back.
// The test clock stands at tick 42, so a whole line can be compared.
struct LayersCase {
  const char* value;
  uint32_t layers;
};

class TraceLayers : public testing::TestWithParam<LayersCase> {};

TEST_P(TraceLayers, NamesSeparatedByCommas) {
  EXPECT_EQ(ParseTraceLayers(GetParam().value), GetParam().layers);
}

// What "all" must give, spelled out bit by bit; a layer added to "all" has to be added here too.
constexpr uint32_t kEvery = kTraceTransport | kTraceTelnet | kTraceUart | kTraceIrq | kTraceSerial | kTraceKeys;

INSTANTIATE_TEST_SUITE_P(Table, TraceLayers,
                         testing::Values(LayersCase{nullptr, 0}, LayersCase{"", 0},
                                         LayersCase{"keys", kTraceKeys},
                                         LayersCase{"serial,telnet,keys", kTraceSerial | kTraceTelnet | kTraceKeys},
                                         LayersCase{"uart,,irq", kTraceUart | kTraceIrq},
                                         LayersCase{"all", kEvery},
                                         LayersCase{"KEYS,disk", 0},  // names are lower case; unknown ones left out
                                         LayersCase{"transport,", kTraceTransport}));

class TraceFile : public testing::Test {
 protected:
  void SetUp() override {
    FreshProgram();
    UseTestClock(42);
    // The process id keeps test processes that run at the same time out of each other's file.
    path_ = std::filesystem::temp_directory_path() / ("upleech-trace-test." + std::to_string(getpid()));
    std::filesystem::remove(path_);
    setenv("QV_TRACE_FILE", path_.c_str(), 1);
  }
  void TearDown() override {
    FreshProgram();
    unsetenv("QV_TRACE");
    unsetenv("QV_TRACE_FILE");
    std::filesystem::remove(path_);
  }
  std::string Contents() const {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::path path_;
};

TEST_F(TraceFile, OneLineWithTheTickAndTheLayer) {
  setenv("QV_TRACE", "uart", 1);
  StartTrace();
  ASSERT_TRUE(TraceOn(kTraceUart));
  EXPECT_FALSE(TraceOn(kTraceKeys));
  TraceLine(kTraceUart, "%03X read %s %02X", 0x3F8, "RBR", 0x41);
  ResetTrace();
  // The tick is right-aligned in ten columns. The layer name is padded to nine, the length of
  // "transport", and followed by a space; TraceLine adds the newline itself.
  EXPECT_EQ(Contents(), "        42 uart      3F8 read RBR 41\n");
}

TEST_F(TraceFile, StopsAtTheCapWithALastLine) {
  setenv("QV_TRACE", "keys", 1);
  StartTrace();
  const std::string text(100, 'x');
  uint64_t lines = 0;
  // The second condition ends the loop if the cap should fail: each line is longer than 100 bytes,
  // so this many lines would exceed twice the cap.
  while (TraceOn(kTraceKeys) && lines < 2 * kTraceCapBytes / 100) {
    TraceLine(kTraceKeys, "%s", text.c_str());
    ++lines;
  }
  EXPECT_FALSE(TraceOn(kTraceKeys));
  ResetTrace();
  auto size = std::filesystem::file_size(path_);
  EXPECT_LE(size, kTraceCapBytes + 100);
  // With its prefix and newline a line here takes 122 bytes, so the trace must come within two
  // lines of the cap before it stops. The upper limit leaves room for the closing line.
  EXPECT_GT(size, kTraceCapBytes - 200);
  std::string all = Contents();
  // The search starts before the file's final newline, so it finds the end of the line before; one
  // further is the start of the last line. The text compared is 15 characters long.
  EXPECT_EQ(all.substr(all.rfind('\n', all.size() - 2) + 1, 15), "trace stopped: ");
}

TEST_F(TraceFile, OffWithoutQvTrace) {
  unsetenv("QV_TRACE");
  StartTrace();
  EXPECT_EQ(Trace.layers, 0u);
  // SetUp has named a trace file, but a name alone starts no trace and creates no file.
  EXPECT_FALSE(std::filesystem::exists(path_));
}

}  // namespace

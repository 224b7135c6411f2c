// The trace's layer names and its cap on the file's size.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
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
  while (TraceOn(kTraceKeys) && lines < 2 * kTraceCapBytes / 100) {
    TraceLine(kTraceKeys, "%s", text.c_str());
    ++lines;
  }
  EXPECT_FALSE(TraceOn(kTraceKeys));
  ResetTrace();
  auto size = std::filesystem::file_size(path_);
  EXPECT_LE(size, kTraceCapBytes);
  EXPECT_GT(size, kTraceCapBytes - 300);
  std::string all = Contents();
  EXPECT_EQ(all.substr(all.rfind('\n', all.size() - 2) + 1, 15), "trace stopped: ");
}

// Fills the trace until it stops; the lines written.
uint64_t TraceUntilStopped() {
  const std::string text(100, 'x');
  uint64_t lines = 0;
  while (TraceOn(kTraceKeys) && lines < 2 * kTraceCapBytes / 100) {
    TraceLine(kTraceKeys, "%s", text.c_str());
    ++lines;
  }
  return lines;
}

TEST_F(TraceFile, RunsAppendingStopAtTheCapOfTheFile) {
  setenv("QV_TRACE", "keys", 1);
  StartTrace();
  TraceLine(kTraceKeys, "first run");
  ResetTrace();
  const auto first_size = std::filesystem::file_size(path_);
  for (int run = 2; run <= 4; ++run) {
    StartTrace();
    TraceUntilStopped();
    ResetTrace();
    EXPECT_LE(std::filesystem::file_size(path_), kTraceCapBytes) << "run " << run;
  }
  // Once at the cap, a further run adds nothing, not even its last line.
  const auto full_size = std::filesystem::file_size(path_);
  StartTrace();
  EXPECT_FALSE(TraceOn(kTraceKeys));
  ResetTrace();
  EXPECT_EQ(std::filesystem::file_size(path_), full_size);
  EXPECT_NE(Contents().substr(0, first_size).find("first run"), std::string::npos);
}

// A FIFO (with or without a reader) or a device is refused at once: the
// start does not wait for a reader, and no line waits for one later.
struct RefusedCase {
  const char* name;
  bool fifo;
  bool reader;
};

class TraceFileRefused : public TraceFile, public testing::WithParamInterface<RefusedCase> {};

TEST_P(TraceFileRefused, TracingStaysOff) {
  const RefusedCase& kind = GetParam();
  int reader = -1;
  if (kind.fifo) {
    ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
    // A reader that never reads: the pipe would fill and hold the writer.
    if (kind.reader) reader = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
  } else {
    setenv("QV_TRACE_FILE", "/dev/null", 1);
  }
  setenv("QV_TRACE", "keys", 1);
  testing::internal::CaptureStderr();
  StartTrace();
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(TraceOn(kTraceKeys));
  EXPECT_EQ(Trace.fd, -1);
  EXPECT_NE(said.find("is not a regular file"), std::string::npos) << said;
  if (reader >= 0) close(reader);
}

INSTANTIATE_TEST_SUITE_P(Table, TraceFileRefused,
                         testing::Values(RefusedCase{"FifoWithoutReader", true, false},
                                         RefusedCase{"FifoWhoseReaderStops", true, true},
                                         RefusedCase{"CharacterDevice", false, false}),
                         [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

TEST_F(TraceFile, OffWithoutQvTrace) {
  unsetenv("QV_TRACE");
  StartTrace();
  EXPECT_EQ(Trace.layers, 0u);
  // SetUp has named a trace file, but a name alone starts no trace and creates no file.
  EXPECT_FALSE(std::filesystem::exists(path_));
}

}  // namespace

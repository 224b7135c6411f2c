// The conference list: the line for a conference number, comments not
// counted, lines cut at 80 characters, any line end, any bytes.
#include <gtest/gtest.h>

#include "hostfiles/conference_list.h"
#include "os/dos_error.h"
#include "os/program_end.h"
#include "support/fresh_program.h"
#include "support/scratch_dir.h"

using namespace upleech;

namespace {

// Both table tests run each row, so a new row is checked with the list fed whole and with it fed
// byte by byte.
struct LineCase {
  const char* label;
  std::string list;
  int32_t number;
  std::string expected;
};

// The 80th character is the 'b' and the 81st the 'c', so a cut one place early or late gives a
// different text. The 5000 further bytes make the line far longer than what is kept.
const std::string kLong = std::string(79, 'a') + "bc" + std::string(5000, 'z');

const LineCase kLineCases[] = {
    {"first line", "one\r\ntwo\r\n", 1, "one"},
    {"second line", "one\r\ntwo\r\n", 2, "two"},
    {"number 0 reads no line", "one\r\n", 0, ""},
    {"low 8 bits: 257 is 1", "one\r\ntwo\r\n", 257, "one"},
    {"low 8 bits: 256 is 0", "one\r\n", 256, ""},
    {"negative: low 8 bits of -255 is 1", "one\r\n", -255, "one"},
    {"comments are not counted", ";c\r\nA\r\n;c\r\nB\r\n", 2, "B"},
    {"only comments", ";a\r\n;b\r\n", 1, ""},
    {"empty lines count", "\r\n\r\nthird\r\n", 3, "third"},
    {"an empty line chosen", "x\r\n\r\ny\r\n", 2, ""},
    {"beyond the last line", "one\r\ntwo\r\n", 3, ""},
    {"no final line end", "one\r\ntwo", 2, "two"},
    {"LF only", "one\ntwo\nthree", 3, "three"},
    {"CR only", "one\rtwo\rthree\r", 2, "two"},
    {"CR CR is two line ends", "one\r\rthree", 3, "three"},
    {"LF CR is two line ends", "one\n\rthree", 3, "three"},
    {"mixed line ends", "a\r\nb\nc\rd", 4, "d"},
    {"a long line keeps 80 characters", kLong + "\r\nnext\r\n", 1, kLong.substr(0, 80)},
    {"the rest of a long line is skipped", kLong + "\r\nnext\r\n", 2, "next"},
    {"';' after column 1 is not a comment", " ;x\r\n", 1, " ;x"},
    {"a comment cut at 80 stays a comment", ';' + std::string(200, 'c') + "\r\nA\r\n", 1, "A"},
    {"binary bytes", std::string("\x00\xFF\x1A\x7F\x01", 5) + "\r\nB", 1,
     std::string("\x00\xFF\x1A\x7F\x01", 5)},
    {"empty file", "", 1, ""},
    {"line 255", std::string(254, '\n') + "last\n", 255, "last"},
};

TEST(ConferenceListTest, ChoosesTheLineOfTheConferenceNumber) {
  for (const LineCase& c : kLineCases) {
    // A scan carries its state from piece to piece, so each row starts a new one.
    ConferenceLineScan scan = StartConferenceLineScan(c.number);
    FeedConferenceBytes(scan, c.list);
    EXPECT_EQ(FinishConferenceLineScan(scan), c.expected) << c.label;
  }
}

TEST(ConferenceListTest, PiecesSplitAnywhereGiveTheSameLine) {
  // One byte at a time splits every CR LF pair between two pieces.
  for (const LineCase& c : kLineCases) {
    ConferenceLineScan scan = StartConferenceLineScan(c.number);
    // The view points at the loop variable and is good for this one call, so the scan must take
    // what it needs from a piece before it returns.
    for (char byte : c.list) FeedConferenceBytes(scan, std::string_view(&byte, 1));
    EXPECT_EQ(FinishConferenceLineScan(scan), c.expected) << c.label;
  }
}

class ConferenceFileTest : public ::testing::Test {
 protected:
  void SetUp() override { FreshProgram(); }
  ScratchDir disk;
};

TEST_F(ConferenceFileTest, ReadsTheFileThroughTheResolver) {
  // At under 80 characters this line comes back uncut, so the whole of it can be compared.
  std::string line = std::string(19, '#') + "Main_Board_____________C:\\CONF1\\";
  WriteWholeFile(disk / "Node1/confcfg.1", "; list\r\n" + line + "\r\nsecond\r\n");
  ShortString chosen;
  // The file is written as Node1/confcfg.1 and asked for in capitals with a backslash, so the read
  // succeeds only if the name is resolved without regard to case or separator.
  EXPECT_EQ(RunProgram([&] { chosen = ReadConferenceLine(disk / "NODE1\\CONFCFG.1", 1); }), 0);
  EXPECT_EQ(chosen, line);
}

TEST_F(ConferenceFileTest, AHugeListWithoutLineEndsReadsInConstantPieces) {
  std::string list(3 * 1024 * 1024, 'q');
  WriteWholeFile(disk / "confcfg.1", list + "\nB\n");
  ShortString chosen;
  EXPECT_EQ(RunProgram([&] { chosen = ReadConferenceLine(disk / "confcfg.1", 2); }), 0);
  EXPECT_EQ(chosen, "B");
}

TEST_F(ConferenceFileTest, AMissingListEndsWithTheDosError) {
  struct {
    std::string name;
    int32_t number;
    int code;
  } cases[] = {
      {disk / "confcfg.1", 1, kDosFileNotFound},
      {disk / "confcfg.1", 0, kDosFileNotFound},  // opened even when no line is wanted
      {disk / "NoDir/confcfg.1", 1, kDosPathNotFound},
  };
  for (const auto& c : cases) {
    // RunProgram returns the code the program ended with, or 0 when the body returns, so a
    // silently ignored open error would show here as 0.
    EXPECT_EQ(RunProgram([&] { ReadConferenceLine(c.name, c.number); }), c.code) << c.name;
  }
}

}  // namespace

// The kit's shared text-file driver on real files: line reading (CR LF,
// lone CR or LF, Ctrl-Z), long lines, the caller's buffer, buffered
// writing, appending (a trailing Ctrl-Z removed, a missing file created),
// the file mode of the open, and several readers at once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "door/text_file.h"
#include "os/dos_codes.h"
#include "os/files.h"
#include "os/program_end.h"
#include "support/fresh_program.h"
#include "support/full_disk.h"
#include "support/scratch_dir.h"

using namespace upleech;

namespace {

// The test framework builds a new fixture object for each test, so a test has its own dir and
// FreshProgram has run before its body; no test may count on files or driver settings from
// another.
class TextFile : public ::testing::Test {
 protected:
  void SetUp() override { FreshProgram(); }

  // Rewrites in.txt on each call, so one test can run a whole table through it. TextAtEnd is asked
  // before each read, which is why empty input gives no lines rather than one empty line.
  std::vector<std::string> ReadAllLines(const std::string& bytes) {
    WriteWholeFile(dir / "in.txt", bytes);
    KitTextFile file;
    AssignShared(file, dir / "in.txt");
    OpenTextForReading(file);
    std::vector<std::string> lines;
    while (!TextAtEnd(file)) lines.push_back(ReadTextLine(file));
    CloseText(file);
    return lines;
  }

  ScratchDir dir{ScratchDir::AtShortPath{}};
};

// The expected lines leave out their line ends and anything from a Ctrl-Z on.
struct LineCase {
  std::string bytes;
  std::vector<std::string> lines;
};

TEST_F(TextFile, ReadsLines) {
  // CR ends a line and takes one following LF with it, while an LF without a CR before it is
  // ordinary text: "a\r\r\nb" gives "a", "" and "b", but "a\n\r\nb" gives "a\n" and "b".
  // ReadTextLine keeps 255 characters and drops the rest of the line. In the buffer rows, 127
  // letters and the CR fill 128 bytes, so the LF arrives with the next read. Some literals are
  // split because a letter such as e after \x1a would be read as another hex digit.
  const std::vector<LineCase> cases = {
      {"", {}},
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"one\r\ntwo", {"one", "two"}},
      {"one\ntwo\n", {"one\ntwo\n"}},
      {"one\rtwo\r", {"one", "two"}},
      {"a\r\n\nb\r\n", {"a", "\nb"}},
      {"a\n\r\nb", {"a\n", "b"}},
      {"a\r\r\nb", {"a", "", "b"}},
      {"\x1b[5C*\n\x1b[5D*\r\n", {"\x1b[5C*\n\x1b[5D*"}},
      {"\r\n\r\n", {"", ""}},
      {"one\r\n\x1atwo\r\n", {"one"}},
      {"on\x1a"
       "e\r\n",
       {"on"}},
      {"\x1a", {}},
      {"a\x01\x02\x1b[0m\r\n", {"a\x01\x02\x1b[0m"}},
      {std::string(300, 'x') + "\r\nnext", {std::string(255, 'x'), "next"}},
      // Line ends and Ctrl-Z at and around the ends of the 128-byte buffer.
      {std::string(127, 'a') + "\r\nb", {std::string(127, 'a'), "b"}},
      {std::string(128, 'a') + "\r\nb", {std::string(128, 'a'), "b"}},
      {std::string(126, 'a') + "\r\n\r\nb", {std::string(126, 'a'), "", "b"}},
      {std::string(200, 'c') + "\x1a" + "d\r\n", {std::string(200, 'c')}},
      {std::string(255, 'e') + "\r\n", {std::string(255, 'e')}},
      {std::string(256, 'e') + "\r\nf", {std::string(255, 'e'), "f"}},
  };
  for (const LineCase& c : cases) {
    // The length identifies the failing row.
    EXPECT_EQ(ReadAllLines(c.bytes), c.lines) << "bytes of length " << c.bytes.size();
  }
}

// Unlike ReadTextLine, which would stop at 255 characters, reading by pieces must lose nothing of
// the 300.
TEST_F(TextFile, PiecesOfALongLineReadWhole) {
  WriteWholeFile(dir / "long.txt", std::string(300, 'y') + "\r\n");
  KitTextFile file;
  AssignShared(file, dir / "long.txt");
  OpenTextForReading(file);
  std::string line;
  while (!TextAtLineEnd(file)) line += ReadTextPiece(file);
  // The loop stops in front of the CR LF without consuming it; until it is skipped the file is not
  // at its end.
  SkipTextLineEnd(file);
  EXPECT_EQ(line, std::string(300, 'y'));
  EXPECT_TRUE(TextAtEnd(file));
  CloseText(file);
}

TEST_F(TextFile, CallersBufferIsUsedInLargeReads) {
  std::string text;
  // The text comes to 20890 bytes: 10 lines of 8 bytes, 90 of 9, 900 of 10 and 1000 of 11.
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + "\r\n";
  WriteWholeFile(dir / "big.txt", text);
  KitTextFile file;
  AssignShared(file, dir / "big.txt");
  // The buffer is set after the assign and before the open, so that the first read already fills
  // it.
  SetTextBuffer(file, TextFiles.DisplayBuffer, sizeof TextFiles.DisplayBuffer);
  OpenTextForReading(file);
  EXPECT_EQ(ReadTextLine(file), "line 0");
  // One line was asked for, yet the whole buffer is full: the read is sized by the buffer, not by
  // the line.
  EXPECT_EQ(file.buffer_end, kDisplayBufferBytes);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(TextFiles.DisplayBuffer), 8), "line 0\r\n");
  int count = 1;
  while (!TextAtEnd(file)) {
    EXPECT_EQ(ReadTextLine(file), "line " + std::to_string(count));
    ++count;
  }
  EXPECT_EQ(count, 2000);
  CloseText(file);
}

TEST_F(TextFile, WritesReachTheDiskWhenTheBufferFillsOrAtTheClose) {
  KitTextFile file;
  AssignShared(file, dir / "out.txt");
  CreateText(file);
  WriteText(file, "short");
  EXPECT_EQ(ReadWholeFile(dir / "out.txt"), "");
  // With the 5 bytes already held this makes 205: the first 128 are written out and 77 wait for
  // the close.
  WriteText(file, std::string(200, 'z'));
  EXPECT_EQ(ReadWholeFile(dir / "out.txt").size(), kTextOwnBufferBytes);
  CloseText(file);
  EXPECT_EQ(ReadWholeFile(dir / "out.txt"), "short" + std::string(200, 'z'));
}

// written_bytes must be larger than room_bytes, or no write comes up short. The name becomes part
// of the test's name, so it holds letters only.
struct ShortWriteCase {
  const char* name;
  std::size_t room_bytes;
  std::size_t written_bytes;
};

class TextFileShortWrite : public TextFile, public ::testing::WithParamInterface<ShortWriteCase> {};

// A disk that fills up under the text ends the program with the disk write
// error, whether the write that comes up short is a full buffer's or the
// close's; the room the disk had is filled.
TEST_P(TextFileShortWrite, EndsTheProgramWithTheDiskWriteError) {
  const ShortWriteCase& c = GetParam();
  KitTextFile file;
  AssignShared(file, dir / "out.txt");
  int code = 0;
  {
    // The limit lasts only for this block, so the file is released and read back without it.
    FullDiskPast full(c.room_bytes);
    code = RunProgram([&] {
      CreateText(file);
      WriteText(file, std::string(c.written_bytes, 'w'));
      CloseText(file);
    });
  }
  // The failed write ends the program inside WriteText or CloseText, so the record is let go here,
  // outside the run.
  ReleaseText(file);
  EXPECT_EQ(code, kDosDiskWriteError);
  EXPECT_EQ(ReadWholeFile(dir / "out.txt").size(), c.room_bytes);
}

// With 300 bytes, the first 128 fit and the second full buffer would reach 256, past the room of
// 200. With 150 bytes, 128 go out during the write and the close has 22 left for a room of 12.
INSTANTIATE_TEST_SUITE_P(Table, TextFileShortWrite,
                         ::testing::Values(ShortWriteCase{"AtAFullBuffer", 200, 300},
                                           ShortWriteCase{"AtTheClose", 140, 150}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TextFile, CreateTruncates) {
  // The old text is longer than the new one, so a file that was not truncated would read "new
  // contents".
  WriteWholeFile(dir / "out.txt", "old contents");
  KitTextFile file;
  AssignShared(file, dir / "out.txt");
  CreateText(file);
  WriteText(file, "new");
  CloseText(file);
  EXPECT_EQ(ReadWholeFile(dir / "out.txt"), "new");
}

struct AppendCase {
  std::string before;
  std::string after;
};

TEST_F(TextFile, AppendRemovesTheEndMark) {
  const std::string long_text(300, 'a');
  // The text is cut at the last Ctrl-Z near the end, and whatever follows the mark goes too: "ab",
  // mark, "cd" becomes "abNEW". An earlier mark stays, and so does one with 300 bytes after it.
  const std::vector<AppendCase> cases = {
      {"old\r\n\x1a", "old\r\nNEW"},
      {"old\r\n", "old\r\nNEW"},
      {"", "NEW"},
      {"\x1a", "NEW"},
      {"ab\x1a"
       "cd",
       "abNEW"},
      {"a\x1a"
       "b\x1a"
       "c",
       "a\x1a"
       "bNEW"},
      {long_text + "\x1a", long_text + "NEW"},
      {"\x1a" + long_text, "\x1a" + long_text + "NEW"},
  };
  for (const AppendCase& c : cases) {
    WriteWholeFile(dir / "log.txt", c.before);
    KitTextFile file;
    AssignShared(file, dir / "log.txt");
    OpenTextForAppending(file);
    WriteText(file, "NEW");
    CloseText(file);
    EXPECT_EQ(ReadWholeFile(dir / "log.txt"), c.after) << "before of length " << c.before.size();
  }
}

TEST_F(TextFile, AppendToAMissingFileCreatesIt) {
  KitTextFile file;
  AssignShared(file, dir / "NEW.LOG");
  OpenTextForAppending(file);
  WriteText(file, "first");
  CloseText(file);
  EXPECT_EQ(ReadWholeFile(dir / "NEW.LOG"), "first");
}

TEST_F(TextFile, MissingFileEndsTheProgramWithFileNotFound) {
  KitTextFile file;
  AssignShared(file, dir / "missing.txt");
  // 2 is the DOS code for a file not found; the failed open must also leave the record closed.
  EXPECT_EQ(RunProgram([&] { OpenTextForReading(file); }), 2);
  EXPECT_EQ(file.mode, TextMode::kClosed);
}

TEST_F(TextFile, MissingDirectoryEndsTheProgramWithPathNotFound) {
  KitTextFile file;
  // Here the directory itself is absent, which DOS tells apart with code 3.
  AssignShared(file, dir / "none/missing.txt");
  EXPECT_EQ(RunProgram([&] { OpenTextForReading(file); }), 3);
}

TEST_F(TextFile, OpenHonoursTheFileMode) {
  WriteWholeFile(dir / "ro.txt", "text\r\n");
  chmod((dir / "ro.txt").c_str(), 0444);
  KitTextFile file;
  AssignShared(file, dir / "ro.txt");
  // The mode is looked up at each open, so it has to be set before the call.
  TextFiles.FileMode = kOpenReadOnlyDenyNone;
  EXPECT_EQ(RunProgram([&] { OpenTextForReading(file); }), 0);
  EXPECT_EQ(ReadTextLine(file), "text");
  CloseText(file);
  // Root may write to a file whatever its permission bits, so the refusal, DOS code 5 for access
  // denied, can be expected only of other users.
  if (geteuid() != 0) {
    TextFiles.FileMode = kOpenReadWriteDenyNone;
    EXPECT_EQ(RunProgram([&] { OpenTextForReading(file); }), 5);
  }
}

TEST_F(TextFile, SeveralReadersAtOnce) {
  WriteWholeFile(dir / "shared.txt", "one\r\ntwo\r\n");
  KitTextFile first, second;
  AssignShared(first, dir / "shared.txt");
  AssignShared(second, dir / "shared.txt");
  TextFiles.FileMode = kOpenReadWriteDenyNone;
  OpenTextForReading(first);
  OpenTextForReading(second);
  // The reads alternate to show that each record keeps its own position in the file.
  EXPECT_EQ(ReadTextLine(first), "one");
  EXPECT_EQ(ReadTextLine(second), "one");
  EXPECT_EQ(ReadTextLine(first), "two");
  CloseText(first);
  CloseText(second);
}

TEST_F(TextFile, ResetGivesModeTwo) {
  // A value other than the expected one, so that the check can pass only through the reset.
  TextFiles.FileMode = 0x40;
  ResetTextFiles();
  EXPECT_EQ(TextFiles.FileMode, kOpenReadWrite);
}

TEST_F(TextFile, CloseOfAClosedFileIsFileNotOpen) {
  KitTextFile file;
  AssignShared(file, dir / "x.txt");
  // Assigning a name does not open the file, and closing it then ends the program with run-time
  // error 103.
  EXPECT_EQ(RunProgram([&] { CloseText(file); }), 103);
}

}  // namespace

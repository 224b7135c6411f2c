// Record files: read whole records or end with the DOS error; replace the
// door exchange record in one step.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "hostfiles/records.h"
#include "os/dos_error.h"
#include "os/program_end.h"
#include "support/fresh_program.h"
#include "support/full_disk.h"
#include "support/host_record_fixtures.h"
#include "support/other_users.h"
#include "support/scratch_dir.h"

using namespace upleech;

namespace {

// Each test gets a fresh program state and its own directory, so neither an earlier exit nor
// leftover files can affect the next one.
class RecordFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { FreshProgram(); }
  ScratchDir disk{ScratchDir::AtReachablePath{}};  // some tests act as another user in it
};

// When exists is false no file is written at all, and extra_bytes has no effect.
struct LengthCase {
  const char* label;
  int extra_bytes;  // relative to one record; nullopt: no file
  bool exists;
  int exit_code;
};

// A file longer than one record is accepted and its tail ignored, while one that is a single byte
// short ends the program. The -100000 is larger than either record, so the same row gives an empty
// file for both.
const LengthCase kLengthCases[] = {
    {"exact", 0, true, 0},
    {"longer", 1, true, 0},
    {"much longer", 5000, true, 0},
    {"one short", -1, true, kDosReadPastEnd},
    {"empty", -100000, true, kDosReadPastEnd},
    {"missing", 0, false, kDosFileNotFound},
};

// Returns the record cut or lengthened by extra bytes; added bytes are 0x55.
std::vector<uint8_t> Sized(std::vector<uint8_t> bytes, int extra) {
  // Without this test a negative sum would become a huge size in the cast below. With 1453 bytes
  // and -100000 the result is simply empty.
  if (extra <= -static_cast<int>(bytes.size())) return {};
  bytes.resize(static_cast<std::size_t>(static_cast<int>(bytes.size()) + extra), 0x55);
  return bytes;
}

TEST_F(RecordFilesTest, NodeConfigFileReadsOneRecordFromTheStart) {
  for (const LengthCase& c : kLengthCases) {
    // The label makes a separate file for each case, so the "missing" case cannot find a file
    // written by an earlier one.
    std::string name = disk / (std::string("CONFIG.") + c.label);
    if (c.exists) WriteWholeFile(name, Sized(HandMadeNodeConfig(), c.extra_bytes));
    NodeConfig config;
    int code = RunProgram([&] { config = ReadNodeConfigFile(name); });
    EXPECT_EQ(code, c.exit_code) << c.label;
    // When the read ends the program, the assignment never happens and config keeps its defaults,
    // so its fields are checked only after exit code 0.
    if (code == 0) {
      EXPECT_EQ(config.SysopName, "Dana Ridley") << c.label;
    }
  }
  EXPECT_EQ(RunProgram([&] { ReadNodeConfigFile(disk / "NoDir/CONFIG.1"); }), kDosPathNotFound);
}

TEST_F(RecordFilesTest, DoorRecordFileReadsOneRecordFromTheStart) {
  for (const LengthCase& c : kLengthCases) {
    std::string name = disk / (std::string("QVDOOR.") + c.label);
    if (c.exists) WriteWholeFile(name, Sized(HandMadeDoorRecord(), c.extra_bytes));
    DoorRecord record;
    int code = RunProgram([&] { record = ReadDoorRecordFile(name); });
    EXPECT_EQ(code, c.exit_code) << c.label;
    if (code == 0) {
      EXPECT_EQ(record.ConnectBaud, 38400) << c.label;
    }
  }
  EXPECT_EQ(RunProgram([&] { ReadDoorRecordFile(disk / "NoDir/QVDOOR.1"); }), kDosPathNotFound);
}

TEST_F(RecordFilesTest, RecordFilesAreFoundWithoutRegardToCase) {
  WriteWholeFile(disk / "Node1/QVDOOR.1", HandMadeDoorRecord());
  // Points drive C: at the scratch directory, so that the DOS path below leads to the file just
  // written although directory and file name differ from it in case.
  EnvironmentSetting drive("QV_DRIVE_C", disk.path.c_str());
  DoorRecord record;
  EXPECT_EQ(RunProgram([&] { record = ReadDoorRecordFile("C:\\NODE1\\qvdoor.1"); }), 0);
  EXPECT_EQ(record.UserName, "Theo Marsh");
}

TEST_F(RecordFilesTest, WriteBackReplacesTheRecordWithOnlyTheDoorFieldsChanged) {
  std::string name = disk / "Node1/QVDOOR.1";
  std::vector<uint8_t> original = HandMadeDoorRecord();
  // The record is 1453 bytes, so 47 bytes of 0x77 follow it. They must be gone after the write.
  original.resize(1500, 0x77);  // a longer file is replaced by exactly one record
  WriteWholeFile(name, original);
  DoorRecord record;
  ASSERT_EQ(RunProgram([&] { record = ReadDoorRecordFile(disk / "NODE1/qvdoor.1"); }), 0);
  record.TimeLeft = 42;
  record.CaptureOn = true;
  // The path is spelt differently here than in the read and on disk. Reading back through the
  // first name shows that the existing file was replaced, not a second one made beside it.
  ASSERT_EQ(RunProgram([&] { WriteDoorRecordFile(disk / "node1/QVDOOR.1", record); }), 0);
  std::string written = ReadWholeFile(name);
  ASSERT_EQ(written.size(), 1453u);
  std::vector<uint8_t> expected = HandMadeDoorRecord();
  // TimeLeft is a 4-byte number at 368, low byte first, and CaptureOn is the byte at 757. Every
  // other byte must equal the original.
  PutBytes(expected, 368, {42, 0, 0, 0});
  expected[757] = 1;
  EXPECT_EQ(written, std::string(expected.begin(), expected.end()));
}

TEST_F(RecordFilesTest, WriteBackOnAFullDiskEndsWithErrorOneHundredOneAndKeepsTheOldRecord) {
  std::string name = disk / "Node1/QVDOOR.1";
  std::vector<uint8_t> original = HandMadeDoorRecord();
  WriteWholeFile(name, original);
  DoorRecord record = DecodeDoorRecord(original.data());
  record.TimeLeft = 1;
  int code = 0;
  {
    // The limit of 512 bytes is below the record's 1453, so the write cannot complete. The inner
    // block lifts the limit again before the results are examined.
    FullDiskPast full_disk(512);
    code = RunProgram([&] { WriteDoorRecordFile(name, record); });
  }
  EXPECT_EQ(code, kDosDiskWriteError);
  EXPECT_EQ(ReadWholeFile(name), std::string(original.begin(), original.end()));
  // One entry means that the failed write left no partial file beside the old record.
  EXPECT_EQ(EntriesIn(disk / "Node1"), 1);
}

// In a directory the door may not write, the record the door may write is
// rewritten in place; one it may not write either ends with error 5, the
// old record whole.
TEST_F(RecordFilesTest, WriteBackIntoAnUnwritableDirectoryWritesInPlaceOrEndsWithErrorFive) {
  bool as_root = geteuid() == 0;  // root writes anywhere: run the call as an ordinary user
  if (std::string why = OtherUsersWhyNot(); as_root && !why.empty()) GTEST_SKIP() << why;
  for (bool record_writable : {true, false}) {
    SCOPED_TRACE(record_writable ? "record writable" : "record read-only");
    std::string name = disk / "Node1/QVDOOR.1";
    std::vector<uint8_t> original = HandMadeDoorRecord();
    WriteWholeFile(name, original);
    if (as_root) {
      // The file is given to the user the call will run as, so the owner bits set below decide
      // whether that user may write it.
      ASSERT_EQ(chown(name.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chmod(name.c_str(), record_writable ? 0644 : 0444), 0);
    DoorRecord record = DecodeDoorRecord(original.data());
    record.TimeLeft = 1;
    // The other user must be able to pass through the scratch directory. Mode 0555 on Node1 then
    // lets it open the record but not create or rename files there.
    chmod(disk.path.c_str(), 0755);
    chmod((disk / "Node1").c_str(), 0555);
    if (as_root) {
      ASSERT_EQ(seteuid(65534), 0);
    }
    int code = RunProgram([&] { WriteDoorRecordFile(name, record); });
    if (as_root) {
      // Root must be back before the modes are restored, since the ordinary user does not own the
      // directory.
      ASSERT_EQ(seteuid(0), 0);
    }
    // The second round writes the file anew and the scratch directory is removed at the end; both
    // need Node1 to be writable again.
    chmod((disk / "Node1").c_str(), 0755);
    chmod(name.c_str(), 0644);
    EXPECT_EQ(code, record_writable ? kDosOk : kDosAccessDenied);
    std::vector<uint8_t> expected = original;
    // Encoding over the original bytes changes just the fields the door may write. When the record
    // is read-only the expected content stays the original.
    if (record_writable) EncodeDoorRecord(record, expected.data());
    EXPECT_EQ(ReadWholeFile(name), std::string(expected.begin(), expected.end()));
    EXPECT_EQ(EntriesIn(disk / "Node1"), 1);
  }
}

TEST_F(RecordFilesTest, WriteBackIntoAMissingDirectoryEndsWithErrorThree) {
  // A default record is enough, because the missing directory ends the program whatever the record
  // holds.
  DoorRecord record;
  EXPECT_EQ(RunProgram([&] { WriteDoorRecordFile(disk / "Gone/QVDOOR.1", record); }),
            kDosPathNotFound);
}

}  // namespace

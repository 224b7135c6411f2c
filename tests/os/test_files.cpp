// File services with DOS error numbers.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <gtest/gtest.h>

#include "os/dos_error.h"
#include "os/files.h"
#include "os/program_end.h"
#include "support/fresh_program.h"
#include "support/scratch_dir.h"

namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshProgram();
    WriteWholeFile(disk / "Node/RECORD.DAT", "0123456789");
    std::filesystem::create_directories(disk / "Node/SubDir");
  }
  ScratchDir disk;
};

TEST_F(FilesTest, OpenGivesDosErrorNumbers) {
  struct {
    std::string name;
    uint8_t mode;
    int code;
  } cases[] = {
      {disk / "Node/RECORD.DAT", kOpenReadOnly, kDosOk},
      {disk / "node/record.dat", kOpenReadWrite, kDosOk},
      {disk / "NODE\\Record.Dat", kOpenReadOnlyDenyNone, kDosOk},
      {disk / "Node/RECORD.DAT", kOpenReadWriteDenyNone, kDosOk},
      {disk / "Node/MISSING.DAT", kOpenReadWrite, kDosFileNotFound},
      {disk / "NoDir/RECORD.DAT", kOpenReadWrite, kDosPathNotFound},
      {disk / "Node/RECORD.DAT/x", kOpenReadWrite, kDosPathNotFound},  // a file as directory
      {disk / "Node/SubDir", kOpenReadOnly, kDosAccessDenied},
      {disk / "Node/SubDir", kOpenReadWrite, kDosAccessDenied},
      {disk / "Node/RECORD.DAT", 0x03, kDosInvalidAccess},
      {"Z:\\RECORD.DAT", kOpenReadWrite, kDosInvalidDrive},
  };
  EnvironmentSetting unmapped("QV_DRIVE_Z", nullptr);
  for (const auto& c : cases) {
    DosFile file;
    EXPECT_EQ(DosOpen(c.name, c.mode, &file), c.code) << c.name;
    if (c.code == kDosOk) {
      EXPECT_GE(file.fd, 0);
      EXPECT_EQ(file.name, c.name);
      EXPECT_EQ(DosClose(file), kDosOk);
    } else {
      EXPECT_EQ(file.fd, -1);
    }
  }
}

TEST_F(FilesTest, ReadWriteSeekTruncateAndClose) {
  DosFile file;
  ASSERT_EQ(DosOpen(disk / "Node/RECORD.DAT", kOpenReadWrite, &file), kDosOk);
  char buffer[32] = {};
  std::size_t got = 0;
  ASSERT_EQ(DosRead(file, buffer, 4, &got), kDosOk);
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  std::size_t put = 0;
  ASSERT_EQ(DosWrite(file, "ab", 2, &put), kDosOk);
  EXPECT_EQ(put, 2u);
  int64_t position = -1;
  ASSERT_EQ(DosSeek(file, 8, SEEK_SET, &position), kDosOk);
  EXPECT_EQ(position, 8);
  ASSERT_EQ(DosTruncateAtPosition(file), kDosOk);
  ASSERT_EQ(DosSeek(file, 0, SEEK_SET, &position), kDosOk);
  ASSERT_EQ(DosRead(file, buffer, sizeof buffer, &got), kDosOk);
  EXPECT_EQ(std::string(buffer, got), "0123ab67");  // a short count at the end: no error
  EXPECT_EQ(DosClose(file), kDosOk);
  EXPECT_EQ(DosClose(file), kDosFileNotOpen);
  EXPECT_EQ(DosRead(file, buffer, 1, &got), kDosFileNotOpen);
}

TEST_F(FilesTest, WritingAReadOnlyHandleIsAccessDenied) {
  DosFile file;
  ASSERT_EQ(DosOpen(disk / "Node/RECORD.DAT", kOpenReadOnly, &file), kDosOk);
  std::size_t put = 0;
  EXPECT_EQ(DosWrite(file, "x", 1, &put), kDosAccessDenied);
  DosClose(file);
  EXPECT_EQ(ReadWholeFile(disk / "Node/RECORD.DAT"), "0123456789");
}

TEST_F(FilesTest, CreateTruncatesAnExistingFileAndTakesTheWrittenCaseForANewOne) {
  DosFile file;
  ASSERT_EQ(DosCreate(disk / "node/record.dat", &file), kDosOk);
  DosClose(file);
  EXPECT_EQ(ReadWholeFile(disk / "Node/RECORD.DAT"), "");
  ASSERT_EQ(DosCreate(disk / "NODE/New.Cap", &file), kDosOk);
  DosClose(file);
  EXPECT_TRUE(std::filesystem::exists(disk / "Node/New.Cap"));
  EXPECT_EQ(DosCreate(disk / "NoDir/New.Cap", &file), kDosPathNotFound);
}

TEST_F(FilesTest, AttributesTellDirectoriesFromFiles) {
  struct {
    std::string name;
    int code;
    uint16_t directory_bit;
  } cases[] = {
      {disk / "Node/RECORD.DAT", kDosOk, 0},
      {disk / "NODE/SUBDIR", kDosOk, kAttrDirectory},
      {disk / "Node", kDosOk, kAttrDirectory},
      {disk / "Node/NONE", kDosFileNotFound, 0},
      {disk / "None/NONE", kDosPathNotFound, 0},
  };
  for (const auto& c : cases) {
    uint16_t attributes = 0xFFFF;
    EXPECT_EQ(DosGetAttributes(c.name, &attributes), c.code) << c.name;
    if (c.code == kDosOk) {
      EXPECT_EQ(attributes & kAttrDirectory, c.directory_bit) << c.name;
    }
  }
}

TEST_F(FilesTest, CurrentDirectoryChangesThroughTheResolver) {
  InDirectory keep(disk.path);
  EXPECT_EQ(DosChangeDirectory("node\\subdir"), kDosOk);
  std::string here;
  ASSERT_EQ(DosGetCurrentDirectory(&here), kDosOk);
  EXPECT_EQ(here, std::filesystem::canonical(disk / "Node/SubDir").string());
  EXPECT_EQ(DosChangeDirectory("Missing"), kDosPathNotFound);
  EXPECT_EQ(DosChangeDirectory(disk / "Node/RECORD.DAT"), kDosPathNotFound);
}

struct RecordReadCase {
  const char* label;
  std::string contents;  // nullopt-like: "\x01missing" means no file
  bool in_missing_dir;
  int exit_code;
};

TEST_F(FilesTest, ReadRecordOrDieReadsOneRecordOrEndsWithTheError) {
  const RecordReadCase cases[] = {
      {"exact", "ABCDEFGH", false, 0},
      {"longer", "ABCDEFGHIJK", false, 0},
      {"shorter", "ABCDEFG", false, kDosReadPastEnd},
      {"empty", "", false, kDosReadPastEnd},
      {"missing file", "\x01missing", false, kDosFileNotFound},
      {"missing directory", "\x01missing", true, kDosPathNotFound},
  };
  for (const RecordReadCase& c : cases) {
    std::string name = disk / (std::string(c.label) + ".rec");
    if (c.in_missing_dir) name = disk / "nowhere/x.rec";
    else if (c.contents != "\x01missing") WriteWholeFile(name, c.contents);
    char record[8] = {};
    int code = RunProgram([&] { ReadRecordOrDie(name, kOpenReadWrite, record, sizeof record); });
    EXPECT_EQ(code, c.exit_code) << c.label;
    if (c.exit_code == 0) {
      EXPECT_EQ(std::string(record, 8), "ABCDEFGH") << c.label;
    }
  }
}

TEST_F(FilesTest, ReplaceFileSwapsTheWholeContentsAndKeepsThePermissions) {
  std::string name = disk / "Node/RECORD.DAT";
  chmod(name.c_str(), 0640);
  ASSERT_EQ(DosReplaceFile(disk / "NODE/record.dat", "new contents", 12), kDosOk);
  EXPECT_EQ(ReadWholeFile(name), "new contents");
  struct stat info;
  ASSERT_EQ(stat(name.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // Nothing else is left in the directory.
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(disk / "Node")) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 2);  // RECORD.DAT and SubDir
}

TEST_F(FilesTest, ReplaceFileCreatesAFileThatIsNotThereYet) {
  ASSERT_EQ(DosReplaceFile(disk / "Node/Fresh.Dat", "abc", 3), kDosOk);
  EXPECT_EQ(ReadWholeFile(disk / "Node/Fresh.Dat"), "abc");
  EXPECT_EQ(DosReplaceFile(disk / "Missing/Fresh.Dat", "abc", 3), kDosPathNotFound);
  EXPECT_EQ(DosReplaceFile(disk / "Node/SubDir", "abc", 3), kDosAccessDenied);
}

TEST_F(FilesTest, ReplaceFileThroughASymbolicLinkReplacesWhereItPointsAndKeepsTheLink) {
  std::string link = disk / "Node/LINKED.DAT";
  std::filesystem::create_symlink(disk / "Node/RECORD.DAT", link);
  ASSERT_EQ(DosReplaceFile(link, "via link", 8), kDosOk);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadWholeFile(disk / "Node/RECORD.DAT"), "via link");
}

int CountEntries(const std::string& directory) {
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    (void)entry;
    ++entries;
  }
  return entries;
}

TEST_F(FilesTest, ReplaceFileOnAFullDiskIsErrorOneHundredOneAndKeepsTheOldFile) {
  // A file size limit makes the write come up short exactly as a full disk
  // does.
  std::string name = disk / "Node/RECORD.DAT";
  struct sigaction ignore {}, saved {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &saved);
  rlimit old_limit;
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 100;
  setrlimit(RLIMIT_FSIZE, &small);
  std::string big(1453, 'n');
  int code = DosReplaceFile(name, big.data(), big.size());
  setrlimit(RLIMIT_FSIZE, &old_limit);
  sigaction(SIGXFSZ, &saved, nullptr);
  EXPECT_EQ(code, kDosDiskWriteError);
  EXPECT_EQ(ReadWholeFile(name), "0123456789");
  EXPECT_EQ(CountEntries(disk / "Node"), 2);
}

TEST_F(FilesTest, ReplaceFileInAnUnwritableDirectoryIsAccessDeniedAndKeepsTheOldFile) {
  std::string name = disk / "Node/RECORD.DAT";
  chmod(disk.path.c_str(), 0755);
  chmod((disk / "Node").c_str(), 0555);
  // Root may write anywhere: the test runs the call as an ordinary user.
  bool as_root = geteuid() == 0;
  if (as_root) {
    ASSERT_EQ(seteuid(65534), 0);
  }
  int code = DosReplaceFile(name, "new", 3);
  if (as_root) {
    ASSERT_EQ(seteuid(0), 0);
  }
  chmod((disk / "Node").c_str(), 0755);
  EXPECT_EQ(code, kDosAccessDenied);
  EXPECT_EQ(ReadWholeFile(name), "0123456789");
  EXPECT_EQ(CountEntries(disk / "Node"), 2);
}

}  // namespace

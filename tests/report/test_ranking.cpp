// The weekly ranking of users.cnf.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "os/dos_error.h"
#include "os/program_end.h"
#include "report/main_sequence.h"
#include "report/ranking.h"
#include "support/fresh_program.h"
#include "support/host_record_fixtures.h"
#include "support/scratch_dir.h"

using namespace upleech;

namespace {

struct User {
  std::string name;
  // The ranking reads these counts back as signed 32-bit numbers, so a negative one is given by
  // casting: static_cast<uint32_t>(-300) counts as -300.
  uint32_t up_bytes, up_files, down_bytes, down_files;
};

class RankingTest : public ::testing::Test {
 protected:
  // The directory is set after FreshProgram() and keeps its trailing separator, since the tests
  // name it and the file separately. The sysop's name alone leaves nobody out; Report.SkipSysop
  // has to be set as well.
  void SetUp() override {
    FreshProgram();
    Report.UsersDir = disk.path + "/";
    config.SysopName = "Dana Ridley";
  }

  // Each user becomes one record, in the order given. The tail goes after the last whole record,
  // so a tail whose length is no multiple of 500 makes a file that ends in a partial record.
  void WriteUsers(const std::vector<User>& users, const std::string& tail = "") {
    std::string bytes;
    for (const User& u : users) {
      std::vector<uint8_t> record =
          HandMadeUser(u.name, u.up_bytes, u.up_files, u.down_bytes, u.down_files);
      bytes.append(record.begin(), record.end());
    }
    WriteWholeFile(disk / "users.cnf", bytes + tail);
  }

  // Both passes run as one program and the result is its exit code, 0 when both finish. An error
  // in the uploaders' pass ends the program there, so the downloaders' pass does not start.
  int RankBoth() {
    return RunProgram([&] {
      RankUploaders(config);
      RankDownloaders(config);
    });
  }

  // Empty slots are dropped and the rest keep their rank order, so a short ranking compares equal
  // to a short list instead of one padded to ten names.
  static std::vector<std::string> Names(const RankTable& table) {
    std::vector<std::string> names;
    for (const RankSlot& slot : table.Slots) {
      if (!slot.Name.empty()) names.push_back(slot.Name);
    }
    return names;
  }

  ScratchDir disk;
  NodeConfig config;
};

// The texts of an empty slot differ: the name is an empty string, but a zero count is one blank.
TEST_F(RankingTest, AnEmptyFileGivesTenEmptySlotsAndZeroTotals) {
  WriteUsers({});
  ASSERT_EQ(RankBoth(), 0);
  for (const RankTable* table : {&Report.Uploaders, &Report.Downloaders}) {
    for (const RankSlot& slot : table->Slots) {
      EXPECT_EQ(slot.Name, "");
      EXPECT_EQ(slot.Bytes, 0);
      EXPECT_EQ(slot.Files, 0);
      EXPECT_EQ(slot.NameText, "");
      EXPECT_EQ(slot.BytesText, " ");
      EXPECT_EQ(slot.FilesText, " ");
    }
  }
  EXPECT_EQ(Report.UploadBytesTotal, 0);
  EXPECT_EQ(Report.UploadFilesTotal, 0);
  EXPECT_EQ(Report.DownloadBytesTotal, 0);
  EXPECT_EQ(Report.DownloadFilesTotal, 0);
}

// The file counts differ from user to user, so they also show that a slot's Files moved along with
// its name when a later record took a place above it.
TEST_F(RankingTest, TiesKeepFileOrder) {
  WriteUsers({{"five hundred", 500, 1, 0, 0}, {"first 900", 900, 2, 0, 0}, {"second 900", 900, 3, 0, 0}});
  ASSERT_EQ(RankBoth(), 0);
  EXPECT_EQ(Names(Report.Uploaders),
            (std::vector<std::string>{"first 900", "second 900", "five hundred"}));
  EXPECT_EQ(Report.Uploaders.Slots[0].Files, 2);
  EXPECT_EQ(Report.Uploaders.Slots[2].Files, 1);
}

// Uploads rise with the number (100 to 1100) and downloads fall (1100 to 100), so each table drops
// a different user: user 1 among the uploaders, user 11 among the downloaders. Both byte columns
// add up to 100 x 66 = 6600, with the dropped user included.
TEST_F(RankingTest, OnlyTenAreRankedButAllCountInTheTotals) {
  std::vector<User> users;
  for (int i = 1; i <= 11; ++i) {
    users.push_back({"user " + std::to_string(i), static_cast<uint32_t>(i * 100),
                     static_cast<uint32_t>(i), static_cast<uint32_t>(1200 - i * 100), 1});
  }
  WriteUsers(users);
  ASSERT_EQ(RankBoth(), 0);
  EXPECT_EQ(Report.Uploaders.Slots[0].Name, "user 11");
  EXPECT_EQ(Report.Uploaders.Slots[9].Name, "user 2");
  EXPECT_EQ(Report.UploadBytesTotal, 6600);
  EXPECT_EQ(Report.UploadFilesTotal, 66);
  EXPECT_EQ(Report.Downloaders.Slots[0].Name, "user 1");
  EXPECT_EQ(Report.Downloaders.Slots[9].Name, "user 10");  // user 11 has the fewest
  EXPECT_EQ(Report.DownloadBytesTotal, 6600);
  EXPECT_EQ(Report.DownloadFilesTotal, 11);
}

// Bytes alone decide who is ranked: "positive" gets a slot with 1 byte and no files, "zero" gets
// none in spite of its 5 files. The totals take every record: 0 - 300 + 1 = -299 bytes and 5 + 2 +
// 0 = 7 files.
TEST_F(RankingTest, ZeroAndNegativeCountsAreNeverRankedButCountInTheTotals) {
  WriteUsers({{"zero", 0, 5, 0, 0},
              {"negative", static_cast<uint32_t>(-300), 2, 0, 0},
              {"positive", 1, 0, 0, 0}});
  ASSERT_EQ(RankBoth(), 0);
  EXPECT_EQ(Names(Report.Uploaders), (std::vector<std::string>{"positive"}));
  EXPECT_EQ(Report.UploadBytesTotal, -299);
  EXPECT_EQ(Report.UploadFilesTotal, 7);
  EXPECT_TRUE(Names(Report.Downloaders).empty());
}

struct SkipCase {
  const char* label;
  bool skip;
  std::vector<User> users;
  std::vector<std::string> ranked;
  // A skipped sysop is missing from the total too: 100 + 200 = 300 without the 9000, against 100 +
  // 9000 = 9100 when the record counts.
  int64_t up_total;
};

TEST_F(RankingTest, TheSysopIsLeftOutOnlyWhenAskedAndOnlyByExactName) {
  const SkipCase cases[] = {
      {"first record", true,
       {{"Dana Ridley", 9000, 9, 0, 0}, {"Ana", 100, 1, 0, 0}, {"Bo", 200, 1, 0, 0}},
       {"Bo", "Ana"}, 300},
      {"last record", true,
       {{"Ana", 100, 1, 0, 0}, {"Bo", 200, 1, 0, 0}, {"Dana Ridley", 9000, 9, 0, 0}},
       {"Bo", "Ana"}, 300},
      {"not asked", false,
       {{"Ana", 100, 1, 0, 0}, {"Dana Ridley", 9000, 9, 0, 0}}, {"Dana Ridley", "Ana"}, 9100},
      {"case differs", true,
       {{"dana ridley", 9000, 9, 0, 0}, {"Ana", 100, 1, 0, 0}}, {"dana ridley", "Ana"}, 9100},
      {"trailing space", true,
       {{"Dana Ridley ", 9000, 9, 0, 0}}, {"Dana Ridley "}, 9000},
      {"longer name", true,
       {{"Dana Ridley the Second", 9000, 9, 0, 0}}, {"Dana Ridley the Second"}, 9000},
  };
  for (const SkipCase& c : cases) {
    // The settings follow the reset so that it cannot undo them, and no case sees the slots or
    // totals of the one before.
    ResetReport();
    Report.UsersDir = disk.path + "/";
    Report.SkipSysop = c.skip;
    WriteUsers(c.users);
    ASSERT_EQ(RankBoth(), 0) << c.label;
    EXPECT_EQ(Names(Report.Uploaders), c.ranked) << c.label;
    EXPECT_EQ(Report.UploadBytesTotal, c.up_total) << c.label;
  }
}

// Two limits apply in turn: a slot keeps 30 characters of the name, its report text 18. The name
// of 25 is whole in the slot and cut only in the text; the name of 40 is cut in both.
TEST_F(RankingTest, NamesAreCutForTheSlotAndForTheReport) {
  std::string name25 = "Abcdefghij Klmnopqrst Uvw";
  std::string name40 = std::string(40, 'n');
  WriteUsers({{name25, 2000, 1, 0, 0}, {name40, 1000, 1, 0, 0}});
  ASSERT_EQ(RankBoth(), 0);
  EXPECT_EQ(Report.Uploaders.Slots[0].Name, name25);
  EXPECT_EQ(Report.Uploaders.Slots[0].NameText, name25.substr(0, 18));
  EXPECT_EQ(Report.Uploaders.Slots[1].Name, std::string(30, 'n'));
  EXPECT_EQ(Report.Uploaders.Slots[1].NameText, std::string(18, 'n'));
}

// Bytes are grouped with dots, while files are scaled to at most four characters: 12345 becomes
// 12K, truncated. A ranked user without files still shows a blank there.
TEST_F(RankingTest, SlotTextsForCounts) {
  WriteUsers({{"a", 1000, 0, 0, 0}, {"b", 999, 12345, 0, 0}});
  ASSERT_EQ(RankBoth(), 0);
  EXPECT_EQ(Report.Uploaders.Slots[0].BytesText, "1.000");
  EXPECT_EQ(Report.Uploaders.Slots[0].FilesText, " ");
  EXPECT_EQ(Report.Uploaders.Slots[1].BytesText, "999");
  EXPECT_EQ(Report.Uploaders.Slots[1].FilesText, "12K");  // never cut to a different number
}

// The limit is 11 characters, which 999.999.999 just fills. One more would need 13 with its dots,
// so the value is divided by 1000, grouped again and marked K; the remainder is dropped, so
// 1000000999 reads the same as 1000000000.
TEST_F(RankingTest, GroupedBytesText) {
  struct {
    int32_t bytes;
    const char* text;
  } cases[] = {
      {0, " "},
      {1, "1"},
      {999, "999"},
      {1000, "1.000"},
      {123456, "123.456"},
      {1234567, "1.234.567"},
      {999999999, "999.999.999"},
      {1000000000, "1.000.000K"},   // too wide with its dots: thousands, truncated
      {1000000999, "1.000.000K"},
      {2147483647, "2.147.483K"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GroupedBytesText(c.bytes), c.text) << c.bytes;
    EXPECT_LE(GroupedBytesText(c.bytes).size(), 11u);
  }
}

// Four characters include the sign and the unit: -999 fits as it is, -1000 does not and becomes
// -1K. Division goes on until the text fits: 2147483647 gives 2147483K, then 2147M, still five
// characters, then 2G.
TEST_F(RankingTest, FileCountTexts) {
  struct {
    int32_t files;
    const char* text;
  } cases[] = {
      {0, " "},      {1, "1"},        {9999, "9999"},        {10000, "10K"},
      {12345, "12K"}, {999999, "999K"}, {1000000, "1M"},     {2147483647, "2G"},
      {-5, "-5"},    {-999, "-999"},  {-1000, "-1K"},        {-2147483647 - 1, "-2G"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SlotFilesText(c.files), c.text) << c.files;
    EXPECT_LE(SlotFilesText(c.files).size(), 4u);
  }
}

// Each division by base takes the next letter of units, and the width counts sign and letter. With
// base 1024, 1048575999 becomes 1023999G, too wide for 4, then 999T; the fractions are cut, not
// rounded, or it would read 1000T. The largest 64-bit value needs P to fit 5 characters and E to
// fit 3.
TEST_F(RankingTest, CountInWidthScalesOnlyWhatDoesNotFit) {
  struct {
    int64_t value;
    std::size_t width;
    int64_t base;
    const char* units;
    const char* text;
  } cases[] = {
      {12345, 4, 1024, "GTPE", "12G"},
      {9999, 4, 1024, "GTPE", "9999"},
      {10240, 4, 1024, "GTPE", "10G"},
      {1048575999, 4, 1024, "GTPE", "999T"},
      {99999, 5, 1000, "KMGTPE", "99999"},
      {123456, 5, 1000, "KMGTPE", "123K"},
      {9223372036854775807, 5, 1000, "KMGTPE", "9223P"},
      {9223372036854775807, 3, 1000, "KMGTPE", "9E"},
      {-123456, 5, 1000, "KMGTPE", "-123K"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CountInWidth(c.value, c.width, c.base, c.units), c.text) << c.value;
  }
}

// Each count fits a signed 32-bit number, but two of them together no longer do, so the sums must
// be kept in 64 bits.
TEST_F(RankingTest, TotalsDoNotOverflowThirtyTwoBits) {
  WriteUsers({{"a", 2000000000, 2000000000, 2000000000, 1},
              {"b", 2000000000, 2000000000, 2000000000, 1},
              {"c", 2000000000, 2000000000, 2000000000, 1}});
  ASSERT_EQ(RankBoth(), 0);
  EXPECT_EQ(Report.UploadBytesTotal, 6000000000);
  EXPECT_EQ(Report.UploadFilesTotal, 6000000000);
  // 6,000,000,000 / 1,048,576 is 5722.04, cut to 5722: megabytes are binary. The file total goes
  // in steps of 1000 instead, and 6000000K is too wide where 6000M fits.
  EXPECT_EQ(MegabytesText(Report.UploadBytesTotal), "5722");
  EXPECT_EQ(FileTotalText(Report.UploadFilesTotal), "6000M");
}

// The scan works in blocks of 2048 records, so 5000 make two full blocks and one of 904. A record
// lost or taken twice where blocks meet would change the sums, even if the top ten stayed right.
TEST_F(RankingTest, ReadsAcrossItsLargeReadsWithoutLosingARecord) {
  // 5000 records: more than two of the scan's reads.
  std::vector<User> users;
  for (uint32_t i = 1; i <= 5000; ++i) users.push_back({'u' + std::to_string(i), i, 1, 5001 - i, 2});
  WriteUsers(users);
  ASSERT_EQ(RankBoth(), 0);
  EXPECT_EQ(Report.Uploaders.Slots[0].Name, "u5000");
  EXPECT_EQ(Report.Uploaders.Slots[9].Name, "u4991");
  EXPECT_EQ(Report.Downloaders.Slots[0].Name, "u1");
  EXPECT_EQ(Report.UploadBytesTotal, 5000LL * 5001 / 2);
  EXPECT_EQ(Report.UploadFilesTotal, 5000);
  EXPECT_EQ(Report.DownloadFilesTotal, 10000);
}

// Whole records before the partial one do not save the pass. With 2048 or 4096 of them the partial
// record stands alone at the start of a block, where it could be mistaken for the end of the file.
TEST_F(RankingTest, APartialRecordEndsWithReadErrorOneHundred) {
  struct {
    const char* label;
    int whole_records;
    int tail_bytes;
  } cases[] = {
      {"one byte", 0, 1},
      {"499 bytes after three records", 3, 499},
      {"a partial record right after a full read", 2048, 10},
      {"after two full reads", 4096, 250},
  };
  for (const auto& c : cases) {
    std::vector<User> users(c.whole_records, User{"x", 10, 1, 10, 1});
    WriteUsers(users, std::string(c.tail_bytes, '\x01'));
    EXPECT_EQ(RunProgram([&] { RankUploaders(config); }), kDosReadPastEnd) << c.label;
  }
}

// No users.cnf is written here, so the first case has the directory without the file and the
// second lacks the directory too. Each pass opens the file itself and so has to report the error
// itself.
TEST_F(RankingTest, AMissingFileOrDirectoryEndsWithItsDosError) {
  struct {
    std::string dir;
    int code;
  } cases[] = {
      {disk.path + "/", kDosFileNotFound},
      {disk.path + "/Gone/", kDosPathNotFound},
  };
  for (const auto& c : cases) {
    Report.UsersDir = c.dir;
    EXPECT_EQ(RunProgram([&] { RankUploaders(config); }), c.code) << c.dir;
    EXPECT_EQ(RunProgram([&] { RankDownloaders(config); }), c.code) << c.dir;
  }
}

// The file is renamed to capitals after it is written, and the directory is given as a DOS drive.
// The scan finds it only if the drive setting and the difference in case are both resolved.
TEST_F(RankingTest, UsersFileIsFoundThroughTheResolver) {
  WriteUsers({{"Ana", 100, 1, 0, 0}});
  std::filesystem::rename(disk / "users.cnf", disk / "USERS.CNF");
  EnvironmentSetting drive("QV_DRIVE_C", disk.path.c_str());
  Report.UsersDir = "C:\\";
  ASSERT_EQ(RankBoth(), 0);
  EXPECT_EQ(Report.Uploaders.Slots[0].Name, "Ana");
}

// The figure in /proc/self/status is in kilobytes; strtol skips the blanks after the 7 characters
// of "VmSize:" and stops at the unit. The result is -1 when there is no such line. The only caller
// is compiled out under the address sanitizer, hence maybe_unused.
[[maybe_unused]] long VmSizeKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) return std::strtol(line.c_str() + 7, nullptr, 10);
  }
  return -1;
}

TEST_F(RankingTest, AFileThatCannotBeMappedIsRead) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory takes more address space than any limit";
#else
  // 200,000 records (100 MB), all zero but the first and the last, where
  // no room is left in the address space for a mapping of it: the scan
  // reads it instead, and finds both.
  std::string path = disk / "users.cnf";
  constexpr off_t kRecords = 200000;
  WriteWholeFile(path, std::string());
  // Extending the file with truncate fills it with zeros without writing 100 MB. The zero records
  // are not ranked and add nothing to the totals, so only the two written below show in the
  // results.
  ASSERT_EQ(truncate(path.c_str(), kRecords * 500), 0);
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> first = HandMadeUser("first", 10, 1, 20, 2);
  std::vector<uint8_t> last = HandMadeUser("last", 30, 3, 5, 4);
  ASSERT_EQ(pwrite(fd, first.data(), first.size(), 0), 500);
  ASSERT_EQ(pwrite(fd, last.data(), last.size(), (kRecords - 1) * 500), 500);
  close(fd);
  GTEST_FLAG_SET(death_test_style, "fast");  // a fork: the child makes no scratch directory of its own to leave behind
  // The limit is set in a child process because it would otherwise hold for the tests that follow.
  // It leaves 40 MB above what is in use: enough for ordinary allocations, too little to map 100
  // MB. Exit codes 10, 11 and 12 tell a failed limit, a failed ranking and wrong results apart.
  // _exit runs no destructors, so the child does not remove the scratch directory its parent still
  // uses.
  EXPECT_EXIT(
      {
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(VmSizeKilobytes() + 40 * 1024) * 1024;
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(10);
        if (RankBoth() != 0) _exit(11);
        bool found = Report.Uploaders.Slots[0].Name == "last" &&
                     Report.Uploaders.Slots[1].Name == "first" &&
                     Report.Downloaders.Slots[0].Name == "first" && Report.UploadFilesTotal == 4 &&
                     Report.DownloadBytesTotal == 25;
        _exit(found ? 0 : 12);
      },
      ::testing::ExitedWithCode(0), "");
#endif
}

// The file changed by another program in the middle of the two passes: the
// hook runs after each block of 2048 records (calls 1-5 in the first pass
// over 10,000 records, 6-10 in the second) and acts at one call.
struct FileChange {
  std::string path;
  // Calls are counted from 1, so 0 means that no call acts.
  int at_call = 0;
  int calls = 0;
  // A plain function pointer, so the lambdas in the tests can capture nothing; the path reaches
  // them as an argument.
  void (*act)(const std::string& path) = nullptr;
};

// Global because the hook is a plain function that is passed only a size: the fixture sets this up
// and the hook reads and counts in it.
FileChange Change;

// Counting goes on after the change is made, so calls afterwards tells how far the scan got.
void ChangeFileAtItsCall(std::size_t) {
  if (++Change.calls == Change.at_call) Change.act(Change.path);
}

// An ASSERT needs a function that returns void. A failure here marks the test as failed and leaves
// only this function; the scan that called the hook carries on.
void CutTo(const std::string& path, off_t size_bytes) { ASSERT_EQ(truncate(path.c_str(), size_bytes), 0); }

class RankingWhileTheFileChangesTest : public RankingTest {
 protected:
  static constexpr uint32_t kUsers = 10000;

  // Tests also call this themselves to start over: it writes the full file again and sets the call
  // count back to 0. Every user has 1 file up and 2 down, so the file totals tell how many records
  // each pass took.
  void SetUp() override {
    RankingTest::SetUp();
    std::vector<User> users;
    for (uint32_t i = 1; i <= kUsers; ++i) users.push_back({'u' + std::to_string(i), i, 1, i, 2});
    WriteUsers(users);
    Change = FileChange{disk / "users.cnf"};
    SetRankingBlockHook(ChangeFileAtItsCall);
  }

  // The call count is not reset here, so a second use within a test needs SetUp() first; otherwise
  // the count would already be past the chosen call.
  int RankBothChangingAt(int call, void (*act)(const std::string& path)) {
    Change.at_call = call;
    Change.act = act;
    return RankBoth();
  }
};

TEST_F(RankingWhileTheFileChangesTest, AFileCutWhileItIsReadEndsWithReadErrorOneHundred) {
  // last_call: where the scan stopped. A cut behind it stops it at its next
  // record; a cut within the page it is in leaves zeros it reads to the end
  // of the pass, whose length then tells of the cut.
  struct {
    const char* label;
    int call;
    void (*act)(const std::string& path);
    // Calls 1 to 5 belong to the first pass, so a 5 here means that it ended in the error before
    // the second began. The cut by the last record leaves 4,999,500 of 5,000,000 bytes; with pages
    // of 4096 both ends lie in the same page, so that scan runs on from call 3 to call 5.
    int last_call;
  } cases[] = {
      {"cut to nothing after the first block", 1, [](const std::string& p) { CutTo(p, 0); }, 1},
      {"cut at a record far behind the scan", 2, [](const std::string& p) { CutTo(p, 2048 * 500); }, 2},
      {"cut into a partial record behind the scan", 4,
       [](const std::string& p) { CutTo(p, 7000 * 500 + 17); }, 4},
      {"cut by the last record, within the last page", 3,
       [](const std::string& p) { CutTo(p, (kUsers - 1) * 500); }, 5},
      {"cut once the first pass has taken its last record", 5,
       [](const std::string& p) { CutTo(p, 100 * 500); }, 5},
      {"cut in the second pass", 7, [](const std::string& p) { CutTo(p, 1000 * 500); }, 7},
  };
  for (const auto& c : cases) {
    SetUp();
    EXPECT_EQ(RankBothChangingAt(c.call, c.act), kDosReadPastEnd) << c.label;
    EXPECT_EQ(Change.calls, c.last_call) << c.label;
  }
}

TEST_F(RankingWhileTheFileChangesTest, ACutBetweenThePassesIsSeenByTheSecondAsItsLength) {
  // The second pass opens the file again: a whole number of records is a
  // shorter file, not an error; a partial record is.
  SetRankingBlockHook(nullptr);
  // The passes run as two programs here, so that the file can be cut after the first has finished.
  ASSERT_EQ(RunProgram([&] { RankUploaders(config); }), 0);
  CutTo(Change.path, 5000 * 500);
  ASSERT_EQ(RunProgram([&] { RankDownloaders(config); }), 0);
  EXPECT_EQ(Report.UploadFilesTotal, kUsers);
  EXPECT_EQ(Report.DownloadFilesTotal, 2 * 5000);
  EXPECT_EQ(Report.Downloaders.Slots[0].Name, "u5000");
  ASSERT_EQ(RunProgram([&] { RankUploaders(config); }), 0);
  // One byte more than 4000 records is enough to make the end a partial record.
  CutTo(Change.path, 4000 * 500 + 1);
  EXPECT_EQ(RunProgram([&] { RankDownloaders(config); }), kDosReadPastEnd);
}

// The new users upload 100001 to 100100 bytes, more than anyone in the file, and download only 7.
// They therefore take over the uploaders' table and leave the top of the downloaders' alone.
void AppendHundredUsers(const std::string& path) {
  std::string bytes;
  for (uint32_t i = 1; i <= 100; ++i) {
    std::vector<uint8_t> record = HandMadeUser("late " + std::to_string(i), 100000 + i, 1, 7, 2);
    bytes.append(record.begin(), record.end());
  }
  // Opened for appending instead of written anew, so that the very file the scan has open grows.
  int fd = open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

// Written in place, with the length unchanged. The tests do this at call 2, after 4096 records,
// while record 9000 lies in the fifth block.
void RewriteUserNine(const std::string& path) {
  // Record 9000 (from 1), in a block the first pass has not reached yet.
  std::vector<uint8_t> record = HandMadeUser("changed", 900000, 5, 900000, 6);
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, record.data(), record.size(), 8999 * 500), static_cast<ssize_t>(record.size()));
  close(fd);
}

void ReplaceByRename(const std::string& path) {
  // Another file of the same length renamed over it: the first pass reads
  // the file it opened to its end, the second the new one.
  std::string bytes;
  for (uint32_t i = 1; i <= 10000; ++i) {
    std::vector<uint8_t> record = HandMadeUser("new " + std::to_string(i), 1, 1, 20000 - i, 3);
    bytes.append(record.begin(), record.end());
  }
  // The new file is completed under another name first; writing to the old name would change the
  // file the first pass is still reading.
  WriteWholeFile(path + ".new", bytes);
  ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
}

// Growth is no error, unlike a cut: both passes count the 100 records added during the first,
// giving 10,100 files up and 20,200 down.
TEST_F(RankingWhileTheFileChangesTest, RecordsWrittenWhileItIsReadAreReadAsAReadWouldSeeThem) {
  ASSERT_EQ(RankBothChangingAt(2, AppendHundredUsers), 0);
  EXPECT_EQ(Report.UploadFilesTotal, kUsers + 100);
  EXPECT_EQ(Report.DownloadFilesTotal, 2 * (kUsers + 100));
  EXPECT_EQ(Report.Uploaders.Slots[0].Name, "late 100");
  EXPECT_EQ(Report.Downloaders.Slots[0].Name, "u10000");

  SetUp();
  ASSERT_EQ(RankBothChangingAt(2, RewriteUserNine), 0);
  EXPECT_EQ(Report.Uploaders.Slots[0].Name, "changed");
  EXPECT_EQ(Report.Downloaders.Slots[0].Name, "changed");
  // One user's single file became 5: 9999 + 5 = 10,004.
  EXPECT_EQ(Report.UploadFilesTotal, kUsers - 1 + 5);

  SetUp();
  ASSERT_EQ(RankBothChangingAt(3, ReplaceByRename), 0);
  EXPECT_EQ(Report.Uploaders.Slots[0].Name, "u10000");
  EXPECT_EQ(Report.UploadFilesTotal, kUsers);
  EXPECT_EQ(Report.Downloaders.Slots[0].Name, "new 1");
  // The new file has 3 files down per user where the old had 2, so 30,000 shows that the second
  // pass read only the new one.
  EXPECT_EQ(Report.DownloadFilesTotal, 3 * kUsers);
}

}  // namespace

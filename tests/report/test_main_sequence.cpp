// The main sequence up to the report screen: arguments, the door exchange
// record, the conference line, the rankings and the totals as text.
#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "hostfiles/records.h"
#include "os/dos_error.h"
#include "os/program_end.h"
#include "report/main_sequence.h"
#include "support/fresh_program.h"
#include "support/host_record_fixtures.h"
#include "support/scratch_dir.h"
#include "tools/qvhost.h"

using namespace upleech;

namespace {

// A conference line: 19 host columns, the name field, then the directory.
std::string Line(const std::string& name23, const std::string& dir) {
  // resize pads a short name with blanks and cuts a long one at 23, so the directory starts at
  // index 19 + 23 = 42 whatever the name's length.
  std::string name = name23;
  name.resize(23, ' ');
  return std::string(19, '#') + name + dir;
}

// Each test starts from a made-up drive C: in a scratch directory: node files in NODE1, and one
// users file for each of two conferences. The results are read from the global Report, so a test
// that runs the sequence more than once calls ResetReport or SetUp in between.
class MainSequenceTest : public ::testing::Test {
 protected:
  // Also called directly by the failure test, to put back files that an earlier case has damaged.
  // The expected totals elsewhere come from these users: CONF1 has 3000 + 9000 = 12000 bytes and 3
  // + 9 = 12 files uploaded.
  void SetUp() override {
    FreshProgram();
    drive.reset();  // the old setting puts the variable back before the new one is made
    drive = std::make_unique<EnvironmentSetting>("QV_DRIVE_C", disk.path.c_str());
    config.DoorFileDir = "C:\\NODE1";
    config.ConfCfgDir = "C:\\NODE1";
    config.SysopName = "Dana Ridley";
    SetConferenceNumber(1);
    // The comment line in front means that conference 1 is the second physical line of the list,
    // so the default setup already depends on comments being passed over.
    WriteConferences(";comment\r\n" + Line("Main_Board", "C:\\CONF1\\") + "\r\n" +
                     Line("Second", "C:\\CONF2\\") + "\r\n");
    WriteUsers("CONF1", {HandMadeUser("Ana", 3000, 3, 100, 1), HandMadeUser("Dana Ridley", 9000, 9, 0, 0)});
    WriteUsers("CONF2", {HandMadeUser("Bo", 1048576, 1, 0, 0)});
  }

  // Patches the conference number into a door record as four bytes at offset 206, lowest byte
  // first, and leaves the rest of the record as the fixture made it. The node text becomes the
  // file extension exactly as given.
  void SetConferenceNumber(int32_t number, const std::string& node = "1") {
    std::vector<uint8_t> door = HandMadeDoorRecord();
    uint32_t bits = static_cast<uint32_t>(number);
    PutBytes(door, 206, {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                         static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)});
    WriteWholeFile(disk / ("NODE1/QVDOOR." + node), door);
  }

  void WriteConferences(const std::string& list, const std::string& node = "1") {
    WriteWholeFile(disk / ("NODE1/CONFCFG." + node), list);
  }

  // Joins the records with nothing between them, as the ranking reads them; an empty list gives an
  // existing file of zero bytes, which ranks nobody but is no error.
  void WriteUsers(const std::string& folder, const std::vector<std::vector<uint8_t>>& users) {
    std::string bytes;
    for (const auto& user : users) bytes.append(user.begin(), user.end());
    WriteWholeFile(disk / (folder + "/USERS.CNF"), bytes);
  }

  // Gives the code the program ended with: 0 when all steps ran through, otherwise the DOS error
  // that stopped them.
  int Run(const std::vector<std::string>& args) {
    return RunProgram([&] { RunMainSequenceSteps1To8(args, config); });
  }

  ScratchDir disk;
  std::unique_ptr<EnvironmentSetting> drive;
  NodeConfig config;
};

TEST_F(MainSequenceTest, OnlyYOrLowerCaseYLeavesTheSysopOut) {
  struct {
    std::vector<std::string> args;
    bool skip;
  } cases[] = {
      {{"upleech", "1"}, false},       {{"upleech", "1", "Y"}, true},
      {{"upleech", "1", "y"}, true},   {{"upleech", "1", "N"}, false},
      {{"upleech", "1", "YES"}, false}, {{"upleech", "1", "yy"}, false},
      {{"upleech", "1", ""}, false},
  };
  for (const auto& c : cases) {
    // SkipSysop and the rankings live in the global Report, so without this a "Y" case could leak
    // into the one after it.
    ResetReport();
    ASSERT_EQ(Run(c.args), 0);
    EXPECT_EQ(Report.SkipSysop, c.skip) << c.args.size();
    EXPECT_EQ(Report.Uploaders.Slots[0].Name, c.skip ? "Ana" : "Dana Ridley");
    // A sysop left out is missing from the totals as well as from the ranking: 12000 - 9000 =
    // 3000.
    EXPECT_EQ(Report.UploadBytesTotal, c.skip ? 3000 : 12000);
  }
}

TEST_F(MainSequenceTest, ReadsItsOwnDoorRecordAndTheChosenConference) {
  ASSERT_EQ(Run({"upleech", "1"}), 0);
  EXPECT_EQ(Report.Door.ConfNumber, 1);
  EXPECT_EQ(Report.Door.UserName, "Theo Marsh");
  // The underscore in the list's "Main_Board" has become a blank, and the name now starts the line
  // instead of following 19 host columns.
  EXPECT_EQ(Report.ConferenceLine.substr(0, 23), "Main Board             ");
  EXPECT_EQ(Report.UsersDir, "C:\\CONF1\\");
  // The sysop downloaded nothing and a count of zero is not ranked, so the other user leads with
  // 100 bytes.
  EXPECT_EQ(Report.Downloaders.Slots[0].Name, "Ana");
  EXPECT_EQ(Report.MegsUpText, "0");
  EXPECT_EQ(Report.FilesUpText, "12");
  EXPECT_EQ(Report.MegsDownText, "0");
  EXPECT_EQ(Report.FilesDownText, "1");
}

TEST_F(MainSequenceTest, ConferenceNumberTakesItsLowEightBits) {
  struct {
    int32_t number;
    const char* users_dir;
  } cases[] = {{1, "C:\\CONF1\\"}, {2, "C:\\CONF2\\"}, {257, "C:\\CONF1\\"}, {258, "C:\\CONF2\\"}};
  for (const auto& c : cases) {
    ResetReport();
    SetConferenceNumber(c.number);
    ASSERT_EQ(Run({"upleech", "1"}), 0) << c.number;
    EXPECT_EQ(Report.UsersDir, c.users_dir) << c.number;
  }
}

// With an empty UsersDir the file name stands alone and is looked up in the current directory, so
// the test steps into HERE, whose single user is found in neither conference.
TEST_F(MainSequenceTest, ConferenceZeroReadsNoLineAndRanksUsersOfTheCurrentDirectory) {
  SetConferenceNumber(0);
  WriteUsers("HERE", {HandMadeUser("Local", 77, 1, 0, 0)});
  InDirectory here(disk / "HERE");
  ASSERT_EQ(Run({"upleech", "1"}), 0);
  EXPECT_EQ(Report.ConferenceLine, "");
  EXPECT_EQ(Report.UsersDir, "");
  EXPECT_EQ(Report.Uploaders.Slots[0].Name, "Local");
}

TEST_F(MainSequenceTest, ANumberPastTheLastLineGivesAnEmptyLine) {
  SetConferenceNumber(9);
  // The empty directory name leads to the current directory, as for conference 0; without a users
  // file there the run would end with a DOS error instead of 0.
  WriteUsers("HERE", {});
  InDirectory here(disk / "HERE");
  ASSERT_EQ(Run({"upleech", "1"}), 0);
  EXPECT_EQ(Report.ConferenceLine, "");
  EXPECT_EQ(Report.UsersDir, "");
}

TEST_F(MainSequenceTest, CommentsAreNotCounted) {
  SetConferenceNumber(2);
  WriteConferences(";c\r\n" + Line("First", "C:\\CONF2\\") + "\r\n;c\r\n" +
                   Line("Fourth_line", "C:\\CONF1\\") + "\r\n");
  ASSERT_EQ(Run({"upleech", "1"}), 0);
  EXPECT_EQ(Report.ConferenceLine.substr(0, 23), "Fourth line            ");
  EXPECT_EQ(Report.UsersDir, "C:\\CONF1\\");
}

// SetUp's files for node "1" are still there and lead to CONF1. Turning "01" into the number 1
// would therefore run without error but give the wrong directory.
TEST_F(MainSequenceTest, FileNamesTakeTheNodeArgumentAsTyped) {
  SetConferenceNumber(2, "01");
  WriteConferences(Line("A", "C:\\CONF1\\") + "\r\n" + Line("B", "C:\\CONF2\\") + "\r\n", "01");
  ASSERT_EQ(Run({"upleech", "01"}), 0);
  EXPECT_EQ(Report.UsersDir, "C:\\CONF2\\");
}

TEST_F(MainSequenceTest, ColumnShiftAndUsersDirOfALine) {
  // The name field takes indexes 19 to 41 and the directory is whatever follows from index 42. A
  // line of 42 characters or fewer thus has no directory, while 50 characters leave 8 for it. The
  // shift never changes the length.
  struct {
    std::string line;
    std::string title;      // first 23 characters of the shifted line
    std::string users_dir;
    std::size_t length;
  } cases[] = {
      {std::string(19, 'h') + "The_Big_Upload_Zone" + "____", "The Big Upload Zone    ", "", 42},
      {std::string(19, 'h') + "Seventeen_chars_x" + std::string(6, ' ') + "DIR12345",
       "Seventeen chars x      ", "DIR12345", 50},
      {std::string(19, 'h') + "Short_name", "Short name             ", "", 29},
      {std::string(10, 'h'), std::string(23, ' '), "", 10},
      {"", "", "", 0},
      {std::string(19, 'h') + std::string(23, 'n') + "C:\\CONF1", std::string(23, 'n'), "C:\\CONF1", 50},
  };
  for (const auto& c : cases) {
    ShortString shifted = ShiftConferenceColumns(c.line);
    EXPECT_EQ(shifted.size(), c.length) << c.line;
    std::string title = shifted.substr(0, 23);
    // A shifted line shorter than 23 characters is filled up with blanks so that it compares with
    // a full-width title; the empty line stays empty.
    title.resize(c.length == 0 ? 0 : 23, ' ');
    EXPECT_EQ(title, c.title) << c.line;
    EXPECT_EQ(UsersDirOfLine(c.line), c.users_dir) << c.line;
  }
  // Past column 23 the shifted line keeps the characters it had.
  EXPECT_EQ(ShiftConferenceColumns(std::string(19, 'h') + std::string(23, 'n') + "XYZ").substr(23),
            std::string(19, 'n') + "XYZ");
}

TEST_F(MainSequenceTest, AUsersDirWithoutBackslashIsJoinedDirectly) {
  WriteConferences(Line("Joined", "C:\\CONF1") + "\r\n");
  // "C:\CONF1" and "users.cnf" join to "C:\CONF1users.cnf" in the root of the drive. This file is
  // empty while the one inside CONF1 has users, so the blank first slot below tells which of them
  // was read.
  WriteWholeFile(disk / "CONF1users.cnf", std::string());
  ASSERT_EQ(Run({"upleech", "1"}), 0);
  EXPECT_EQ(Report.UsersDir, "C:\\CONF1");
  EXPECT_EQ(Report.Uploaders.Slots[0].Name, "");
}

// Megabytes are truncated, so one byte short of a megabyte is "0". 12345 megabytes are too wide
// for four characters and become 12345 / 1024 = "12G"; file totals have five characters and go by
// thousands, so 100000 is "100K".
TEST_F(MainSequenceTest, MegabyteAndFileTotalTexts) {
  struct {
    int64_t bytes;
    const char* megs;
  } megs[] = {{0, "0"},          {1048575, "0"},           {1048576, "1"},
              {9999LL * 1048576, "9999"}, {12345LL * 1048576, "12G"}, {-1048576, "-1"}};
  for (const auto& c : megs) EXPECT_EQ(MegabytesText(c.bytes), c.megs) << c.bytes;
  struct {
    int64_t files;
    const char* text;
  } files[] = {{0, "0"}, {99999, "99999"}, {100000, "100K"}, {123456789, "123M"}};
  for (const auto& c : files) EXPECT_EQ(FileTotalText(c.files), c.text) << c.files;
}

TEST_F(MainSequenceTest, FailuresEndWithTheDosErrorAndWriteNothing) {
  std::string door_before = ReadWholeFile(disk / "NODE1/QVDOOR.1");
  // A missing file and a missing directory have different codes. The two short files, 1452 bytes
  // of door record and 750 bytes of user data, both end as a read past the end.
  struct {
    const char* label;
    std::function<void()> damage;
    int code;
  } cases[] = {
      {"missing QVDOOR", [&] { std::filesystem::remove(disk / "NODE1/QVDOOR.1"); }, kDosFileNotFound},
      {"short QVDOOR", [&] { WriteWholeFile(disk / "NODE1/QVDOOR.1", std::string(1452, 'x')); },
       kDosReadPastEnd},
      {"missing conference list", [&] { std::filesystem::remove(disk / "NODE1/CONFCFG.1"); },
       kDosFileNotFound},
      {"missing users.cnf", [&] { std::filesystem::remove(disk / "CONF1/USERS.CNF"); },
       kDosFileNotFound},
      {"missing conference directory", [&] { std::filesystem::remove_all(disk / "CONF1"); },
       kDosPathNotFound},
      {"partial user record",
       [&] { WriteWholeFile(disk / "CONF1/USERS.CNF", std::string(750, '\0')); }, kDosReadPastEnd},
  };
  for (const auto& c : cases) {
    // Rebuilds the whole drive, since the damage of the case before would otherwise stop this run
    // first.
    SetUp();
    c.damage();
    auto listing = [&] {
      std::vector<std::string> entries;
      for (const auto& e : std::filesystem::recursive_directory_iterator(disk.path)) {
        entries.push_back(e.path().string() + ":" +
                          (e.is_regular_file() ? std::to_string(e.file_size()) : "dir"));
      }
      // The directory iterator promises no order, so the entries are sorted before two listings
      // are compared.
      std::sort(entries.begin(), entries.end());
      return entries;
    };
    auto before = listing();
    EXPECT_EQ(Run({"upleech", "1"}), c.code) << c.label;
    EXPECT_EQ(listing(), before) << c.label;
  }
  SetUp();
  ASSERT_EQ(Run({"upleech", "1"}), 0);
  // The listing holds names and sizes only; this compares the door record byte for byte after a
  // run that succeeds.
  EXPECT_EQ(ReadWholeFile(disk / "NODE1/QVDOOR.1"), door_before);
}

// The whole way from a sample BBS made by qvhost.
TEST_F(MainSequenceTest, RanksASampleBbsFromTheHostTool) {
  std::ostringstream out, err;
  std::string bbs = disk / "bbs";
  ASSERT_EQ(RunQvhost({"qvhost", "make-bbs", bbs, "--node", "3", "--users", "60"}, "test", out, err),
            0)
      << err.str();
  // Covers the fixture's drive setting for the rest of this test, so C: now means the generated
  // BBS and not the hand-made files.
  EnvironmentSetting mapped("QV_DRIVE_C", bbs.c_str());
  NodeConfig kit_config;
  ASSERT_EQ(RunProgram([&] { kit_config = ReadNodeConfigFile("C:\\\\CONFIG.3"); }), 0);
  for (const char* skip : {"N", "Y"}) {
    ResetReport();
    ASSERT_EQ(RunProgram([&] { RunMainSequenceSteps1To8({"upleech", "3", skip}, kit_config); }), 0);
    EXPECT_EQ(Report.ConferenceLine.substr(0, 23), "Main Board             ");
    EXPECT_EQ(Report.UsersDir, "C:\\CONF1\\");
    // The generated sysop is the top uploader, so the first slot alone shows whether the skip
    // argument worked.
    bool sysop_first = Report.Uploaders.Slots[0].Name == kit_config.SysopName;
    EXPECT_EQ(sysop_first, std::string(skip) == "N");
    // Sixty users are enough to fill the table even without the sysop, so an empty slot here would
    // mean lost records.
    for (const RankSlot& slot : Report.Uploaders.Slots) EXPECT_GT(slot.Bytes, 0);
    for (int i = 1; i < kRankSlots; ++i) {
      EXPECT_GE(Report.Uploaders.Slots[i - 1].Bytes, Report.Uploaders.Slots[i].Bytes);
    }
    EXPECT_NE(Report.MegsUpText, "");
  }
}

}  // namespace

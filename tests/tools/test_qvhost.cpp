// qvhost, the host-file tool, run in-process.
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "hostfiles/records.h"
#include "support/fresh_program.h"
#include "support/host_record_fixtures.h"
#include "support/scratch_dir.h"
#include "tools/qvhost.h"
#include "tools/sample_bbs.h"

using namespace upleech;

namespace {

// One finished run, with the two streams kept apart so that a test can check that a refusal speaks
// on stderr and that stdout holds only what a shell should read.
struct ToolRun {
  int code;
  std::string out;
  std::string err;
};

// Takes the words by value because it puts the program's name in front of them, as in an argv. The
// version is passed in rather than built in, so HelpAndVersion can expect the exact text "qvhost
// 9.8.7".
ToolRun Qvhost(std::vector<std::string> words) {
  words.insert(words.begin(), "qvhost");
  std::ostringstream out, err;
  int code = RunQvhost(words, "9.8.7", out, err);
  return {code, out.str(), err.str()};
}

// Splits without keeping the terminator: "a\r\nb\r\n" gives "a" and "b" with no empty line at the
// end, while an empty line in the middle stays as "". The default suits the DOS text files; the
// tool's own output needs "\n".
std::vector<std::string> Lines(const std::string& text, const std::string& end = "\r\n") {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t next = text.find(end, at);
    // A last line without a terminator still counts; setting next to the end of the text also ends
    // the loop.
    if (next == std::string::npos) next = text.size();
    lines.push_back(text.substr(at, next - at));
    at = next + end.size();
  }
  return lines;
}

// The value show prints for a field: the text after " = " on its line.
std::string ShownField(const std::string& out, const std::string& field) {
  for (const std::string& line : Lines(out, "\n")) {
    // rfind with position 0 is a prefix test. The space after the name keeps a field from matching
    // a longer name that begins the same way.
    if (line.rfind("  " + field + " ", 0) == 0) return line.substr(line.find(" = ") + 3);
  }
  return "(no line for " + field + ")";
}

// gtest builds a new fixture object for each test, so every test gets its own scratch directory
// and none sees another's files.
class QvhostTest : public ::testing::Test {
 protected:
  void SetUp() override { FreshProgram(); }
  ScratchDir disk;
};

TEST_F(QvhostTest, HelpAndVersion) {
  ToolRun overview = Qvhost({"--help"});
  EXPECT_EQ(overview.code, 0);
  for (const char* command : {"make-bbs", "show", "set", "add-user", "fill-users", "fields"}) {
    EXPECT_NE(overview.out.find(command), std::string::npos) << command;
    // Both spellings, "show --help" and "help show", have to lead to the same usage text.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{command, "--help"}, std::vector<std::string>{"help", command}}) {
      ToolRun help = Qvhost(words);
      EXPECT_EQ(help.code, 0) << command;
      EXPECT_EQ(help.out.rfind(std::string("usage: qvhost ") + command, 0), 0u) << help.out;
    }
  }
  ToolRun version = Qvhost({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "qvhost 9.8.7\n");
}

// Exit code 2 is for a command line that cannot be understood; the tests below expect 1 where the
// words were understood but the work could not be done. Nodes 0 and 256 lie just outside 1..255 on
// either side.
TEST_F(QvhostTest, UsageErrorsExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"no-such-command"},
      {"help", "no-such-command"},
      {"make-bbs"},
      {"make-bbs", "x"},                              // --node missing
      {"make-bbs", "x", "--node"},                    // no value
      {"make-bbs", "x", "--node", "0"},
      {"make-bbs", "x", "--node", "256"},
      {"make-bbs", "x", "--node", "1", "--bogus"},
      {"make-bbs", "x", "--node", "1", "--remote=yes"},
      {"show"},
      {"show", "mystery.bin"},                        // kind unknown
      {"set", "QVDOOR.1"},
      {"fields", "nothing"},
  };
  for (const auto& words : cases) {
    ToolRun run = Qvhost(words);
    // The first case has no words at all, so words[0] must not be touched for it.
    EXPECT_EQ(run.code, 2) << (words.empty() ? "" : words[0]);
    EXPECT_FALSE(run.err.empty());
  }
}

TEST_F(QvhostTest, MakeBbsWritesACompleteNodeWithDosPaths) {
  std::string bbs = disk / "bbs";
  ToolRun run = Qvhost({"make-bbs", bbs, "--node", "2", "--users", "25"});
  ASSERT_EQ(run.code, 0) << run.err;
  // The output is meant for a shell to evaluate: the tree becomes drive C, and SYSTEM is then a
  // DOS path on that drive.
  EXPECT_EQ(run.out, "export QV_DRIVE_C='" + bbs + "'\nexport SYSTEM='C:\\'\n");

  // Read back by hand at the documented offsets.
  std::string config = ReadWholeFile(bbs + "/CONFIG.2");
  ASSERT_EQ(config.size(), 10000u);
  // Strings in the records are a length byte followed by the text: here the length is at 31 and
  // the text starts at 32.
  EXPECT_EQ(config.substr(32, config[31]), kSampleSysopName);
  EXPECT_EQ(config.substr(114, config[113]), "C:\\NODE2");   // ConfCfgDir
  EXPECT_EQ(config.substr(175, config[174]), "C:\\NODE2");   // DoorFileDir
  EXPECT_EQ(config.substr(724, config[723]), "C:\\CAPTURE");
  EXPECT_EQ(config[857], 1);                                  // ComPort
  EXPECT_EQ(config.substr(2314, config[2313]).rfind("@X", 0), 0u);  // a sysop macro with colours
  // Two arrays of five paths, each slot a length byte and 60 characters. For i = 1 the first array
  // has its length at 4704 and its text from 4705; it ends at 4643 + 305 = 4948, where the second
  // begins.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(config.substr(4643 + 61 * i + 1, config[4643 + 61 * i]), "C:\\DISPLAY");
    EXPECT_EQ(config.substr(4948 + 61 * i + 1, config[4948 + 61 * i]), "C:\\DOORS");
  }

  std::string door = ReadWholeFile(bbs + "/NODE2/QVDOOR.2");
  // The decoder gets a bare pointer and no length, so the size has to be certain before the call.
  ASSERT_EQ(door.size(), 1453u);
  DoorRecord record = DecodeDoorRecord(reinterpret_cast<const uint8_t*>(door.data()));
  EXPECT_TRUE(record.LocalMode);
  EXPECT_EQ(record.TimeLeft, 3600);
  EXPECT_EQ(record.Graphics, "ANS");
  EXPECT_TRUE(record.StatusBarOn);
  EXPECT_EQ(record.PageLength, 24);
  EXPECT_EQ(record.ConnectBaud, 38400);
  EXPECT_EQ(record.ConfNumber, 1);
  EXPECT_FALSE(record.UserName.empty());

  std::vector<std::string> lines = Lines(ReadWholeFile(bbs + "/NODE2/confcfg.2"));
  int conferences = 0;
  for (const std::string& line : lines) {
    if (!line.empty() && line[0] == ';') continue;
    ++conferences;
    // Columns 19 to 41 hold the name and the directory runs from 42. More than 42 characters means
    // dir has at least one, which dir.back() needs.
    ASSERT_GT(line.size(), 42u) << line;
    std::string name = line.substr(19, 23);
    // The name must start in the first column of its field, without padding in front.
    EXPECT_EQ(name.find_first_not_of(' ') , 0u) << line;
    std::string dir = line.substr(42);
    EXPECT_LE(dir.size(), 38u);
    EXPECT_EQ(dir.back(), '\\') << line;
    EXPECT_EQ(dir.rfind("C:\\CONF", 0), 0u) << line;
    // Drops the leading "C:\" and the closing backslash: "C:\CONF1\" has 9 characters, so 5 are
    // taken from position 3, giving "CONF1".
    std::string folder = dir.substr(3, dir.size() - 4);
    // The 25 users asked for plus the sysop make 26 records of 500 bytes.
    EXPECT_EQ(std::filesystem::file_size(bbs + "/" + folder + "/users.cnf"), 26u * 500);
  }
  EXPECT_GE(conferences, 3);
  // Index 2 counts every line of the file, comments included; the POSIX test below finds CONF1 at
  // the same place.
  EXPECT_NE(lines[2].substr(19, 23).find('_'), std::string::npos);  // "Main_Board"

  std::string users = ReadWholeFile(bbs + "/CONF1/users.cnf");
  EXPECT_EQ(users.substr(1, users[0]), kSampleSysopName);     // the sysop's record first
  for (const char* folder : {"DISPLAY", "DOORS", "CAPTURE"}) {
    EXPECT_TRUE(std::filesystem::is_directory(bbs + "/" + folder)) << folder;
  }
}

// The POSIX forms put the BBS's own path into the records and the
// conference list (38 columns): these trees are made at a short path, so
// that what is checked does not hang on the length of TMPDIR.
TEST_F(QvhostTest, MakeBbsRemoteAndPosixForms) {
  ScratchDir short_disk{ScratchDir::AtShortPath{}};
  std::string bbs = short_disk / "p";
  ASSERT_LE((bbs + "/CONF1/").size(), 38u) << "no temporary directory at a short enough path";
  ToolRun run = Qvhost({"make-bbs", bbs, "--node", "7", "--users", "3", "--remote", "--posix"});
  ASSERT_EQ(run.code, 0) << run.err;
  // No drive is exported here: SYSTEM is already a path of the host. The hint about QV_COM1 goes
  // to stderr, so it does not disturb a shell reading stdout.
  EXPECT_EQ(run.out, "export SYSTEM='" + bbs + "'\n");
  EXPECT_NE(run.err.find("QV_COM1"), std::string::npos);
  std::string door = ReadWholeFile(bbs + "/NODE7/QVDOOR.7");
  EXPECT_EQ(door[765], 0);  // LocalMode off
  std::string config = ReadWholeFile(bbs + "/CONFIG.7");
  EXPECT_EQ(config.substr(175, config[174]), bbs + "/NODE7");
  std::vector<std::string> lines = Lines(ReadWholeFile(bbs + "/NODE7/confcfg.7"));
  EXPECT_EQ(lines[2].substr(42), bbs + "/CONF1/");
}

TEST_F(QvhostTest, MakeBbsRefusesPosixPathsTooLongForTheConferenceList) {
  // One column past the list ("<bbs>/CONF1/" is 39 characters), well inside
  // the 60 of a record field.
  ScratchDir short_disk{ScratchDir::AtShortPath{}};
  // Leaves room for the separator and at least one 'd' in the name built next; without it the
  // subtraction could wrap around.
  ASSERT_LT(short_disk.path.size() + 1, 32u) << "no temporary directory at a short enough path";
  // Pads the path to exactly 32 characters. With a scratch path of 20, that is 20 + 1 for the
  // slash + 11 letters; "/CONF1/" then adds 7 and makes 39.
  std::string bbs = short_disk / std::string(32 - short_disk.path.size() - 1, 'd');
  ASSERT_EQ((bbs + "/CONF1/").size(), 39u);
  ToolRun run = Qvhost({"make-bbs", bbs, "--node", "1", "--posix"});
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find("38"), std::string::npos);
  // The length has to be checked before the first directory is made, so a refusal leaves nothing
  // behind.
  EXPECT_FALSE(std::filesystem::exists(bbs));
}

TEST_F(QvhostTest, MakeBbsIsTheSameForTheSameSeed) {
  ASSERT_EQ(Qvhost({"make-bbs", disk / "a", "--node", "1", "--seed", "5"}).code, 0);
  ASSERT_EQ(Qvhost({"make-bbs", disk / "b", "--node", "1", "--seed", "5"}).code, 0);
  ASSERT_EQ(Qvhost({"make-bbs", disk / "c", "--node", "1", "--seed", "6"}).code, 0);
  std::string a = ReadWholeFile(disk / "a/CONF1/users.cnf");
  EXPECT_EQ(a, ReadWholeFile(disk / "b/CONF1/users.cnf"));
  // A different seed must give different users; otherwise the equality above would also hold for a
  // tool that ignored the seed.
  EXPECT_NE(a, ReadWholeFile(disk / "c/CONF1/users.cnf"));
  // Names do not repeat within a conference.
  std::set<std::string> names;
  // Each 500-byte record opens with the length byte of its name. The set drops duplicates, so its
  // size equals the record count only if all names differ.
  for (std::size_t at = 0; at < a.size(); at += 500) names.insert(a.substr(at + 1, a[at]));
  EXPECT_EQ(names.size(), a.size() / 500);
}

TEST_F(QvhostTest, SetChangesOnlyTheNamedFieldsAndShowReadsThem) {
  std::string name = disk / "QVDOOR.1";
  std::vector<uint8_t> original = HandMadeDoorRecord();
  original.push_back(0x42);  // a byte past the record stays
  WriteWholeFile(name, original);
  // The field "username" is given in another case than "UserName" and must still be found.
  ToolRun run = Qvhost({"set", name, "TimeLeft=120", "username=Zoë Ångström", "FlagS=true",
                        "CaptureOn=yes", "UploadBytes=2.5"});
  ASSERT_EQ(run.code, 0) << run.err;
  std::string bytes = ReadWholeFile(name);
  std::vector<uint8_t> expected = original;
  PutBytes(expected, 368, {120, 0, 0, 0});
  // Clears the whole 31-byte slot, length byte included: after a shorter name, set must leave
  // zeros and not the tail of the old one.
  std::fill(expected.begin(), expected.begin() + 31, 0);
  PutText(expected, 0, "Zo\x89 \x8Fngstr\x94m");  // code page 437 letters
  expected[757] = 1;                              // CaptureOn; FlagS keeps its 2
  // 2.5 as a little-endian double: 1.25 times 2 to the power 1 is 0x4004000000000000, so only the
  // last two bytes are not zero.
  PutBytes(expected, 235, {0, 0, 0, 0, 0, 0, 0x04, 0x40});
  // Comparing the whole file, and not only the fields that were set, catches a stray change
  // anywhere, the extra last byte included.
  EXPECT_EQ(bytes, std::string(expected.begin(), expected.end()));

  ToolRun show = Qvhost({"show", name});
  ASSERT_EQ(show.code, 0) << show.err;
  EXPECT_EQ(ShownField(show.out, "UserName"), "\"Zoë Ångström\"");
  EXPECT_EQ(ShownField(show.out, "TimeLeft"), "120");
  // A boolean stored as 2 counts as true, and show gives the stored byte as well.
  EXPECT_EQ(ShownField(show.out, "FlagS"), "true (2)");
  EXPECT_EQ(ShownField(show.out, "UploadBytes"), "2.5");
  EXPECT_NE(Qvhost({"show", name, "--offsets"}).out.find("368 LongInt"), std::string::npos);
}

TEST_F(QvhostTest, SetRefusesBadValuesAndWritesNothing) {
  std::string name = disk / "CONFIG.1";
  WriteWholeFile(name, HandMadeNodeConfig());
  std::string before = ReadWholeFile(name);
  // In the third case ComPort=1 is valid and comes before a name that is too long: all assignments
  // have to pass before any is written, or the file would be half changed. 300 does not fit the
  // one byte of ComPort.
  struct {
    std::vector<std::string> words;
    int code;
  } cases[] = {
      {{"set", name, "NoSuchField=1"}, 2},
      {{"set", name, "SysopName"}, 2},
      {{"set", name, "ComPort=1", "SysopName=" + std::string(31, 'x')}, 1},
      {{"set", name, "ComPort=300"}, 1},
      {{"set", name, "SysopName=\xC3\x28"}, 2},   // not UTF-8
      {{"set", name, "SysopName=漢"}, 2},          // not in code page 437
      {{"set", disk / "CONFIG.9", "ComPort=1"}, 1},
  };
  for (const auto& c : cases) {
    ToolRun run = Qvhost(c.words);
    EXPECT_EQ(run.code, c.code) << c.words.back();
    EXPECT_FALSE(run.err.empty());
    EXPECT_EQ(ReadWholeFile(name), before);
  }
  // 100 bytes cannot hold a door record of 1453, so the file is refused by its size and kept as it
  // was.
  WriteWholeFile(disk / "QVDOOR.1", std::string(100, 'x'));
  EXPECT_EQ(Qvhost({"set", disk / "QVDOOR.1", "TimeLeft=1"}).code, 1);
  EXPECT_EQ(ReadWholeFile(disk / "QVDOOR.1"), std::string(100, 'x'));
}

TEST_F(QvhostTest, SetAndMacroFieldsOfTheNodeConfig) {
  std::string name = disk / "config.1";
  WriteWholeFile(name, HandMadeNodeConfig());
  ASSERT_EQ(Qvhost({"set", name, "SysopMacros[3]=@X0AHi", "DoorDirs[1]=C:\\D1"}).code, 0);
  std::string bytes = ReadWholeFile(name);
  // Macro slots are 66 bytes apart, so number 3, counted from 0, has its length byte at 2313 + 198
  // = 2511.
  EXPECT_EQ(bytes.substr(2313 + 66 * 3, 7), "\x06@X0AHi");
  // The literal is split because a hex escape takes in every hex digit that follows: "\x05C" would
  // be read as one escape.
  EXPECT_EQ(bytes.substr(4948 + 61, 6), "\x05" "C:\\D1");
}

TEST_F(QvhostTest, AddUserAppendsRecordsAndSetChangesOne) {
  std::string name = disk / "conf/users.cnf";
  std::filesystem::create_directories(disk / "conf");
  ASSERT_EQ(Qvhost({"add-user", name, "--name", "Ana", "--up-bytes", "1500", "--down-files", "4"}).code, 0);
  ASSERT_EQ(Qvhost({"add-user", name, "--name", "Bo", "--up-bytes", "-1"}).code, 0);
  std::string bytes = ReadWholeFile(name);
  std::string expected(1000, '\0');
  expected.replace(0, 4, "\x03" "Ana");
  // 1500 is 0x05DC, stored low byte first. The explicit length 4 is needed, since a string built
  // from the bare literal would stop at its first zero byte.
  expected.replace(107, 4, std::string("\xDC\x05\0\0", 4));
  expected.replace(119, 4, std::string("\x04\0\0\0", 4));
  expected.replace(500, 3, "\x02" "Bo");
  // The second record starts at 500, so the same field is at 500 + 107. A value of -1 is stored as
  // four 0xFF bytes.
  expected.replace(607, 4, "\xFF\xFF\xFF\xFF");
  EXPECT_EQ(bytes, expected);

  // Records are counted from 1, so record 2 starts at byte 500 and the field, 115 into it, is at
  // 615. The "$" marks hexadecimal: $10 is 16, as show prints it below.
  ASSERT_EQ(Qvhost({"set", name, "--record", "2", "WeekDownloadBytes=$10"}).code, 0);
  EXPECT_EQ(ReadWholeFile(name).substr(615, 4), std::string("\x10\0\0\0", 4));
  EXPECT_EQ(Qvhost({"set", name, "WeekDownloadBytes=1"}).code, 2);                   // no --record
  EXPECT_EQ(Qvhost({"set", name, "--record", "3", "WeekDownloadBytes=1"}).code, 1);  // no record 3
  ToolRun list = Qvhost({"show", name});
  EXPECT_EQ(list.code, 0);
  EXPECT_NE(list.out.find("2 user records"), std::string::npos);
  EXPECT_NE(list.out.find("Ana"), std::string::npos);
  ToolRun one = Qvhost({"show", name, "--record", "2"});
  EXPECT_EQ(ShownField(one.out, "WeekDownloadBytes"), "16");
  EXPECT_EQ(ShownField(one.out, "UserName"), "\"Bo\"");
}

TEST_F(QvhostTest, AddUserRefusesAFileOfPartialRecords) {
  std::string name = disk / "users.cnf";
  // One whole record and one byte over. A record appended here would start at 501, off the
  // 500-byte grid by which records are found.
  WriteWholeFile(name, std::string(501, 'x'));
  EXPECT_EQ(Qvhost({"add-user", name, "--name", "Ana"}).code, 1);
  EXPECT_EQ(ReadWholeFile(name), std::string(501, 'x'));
}

TEST_F(QvhostTest, FillUsersWritesManyUsersWithTheSysopFirst) {
  std::string name = disk / "users.cnf";
  ASSERT_EQ(Qvhost({"fill-users", name, "--count", "5000", "--sysop", "Dana Ridley"}).code, 0);
  std::string bytes = ReadWholeFile(name);
  // The count does not include the sysop, whose record comes on top of the 5000.
  EXPECT_EQ(bytes.size(), 5001u * 500);
  EXPECT_EQ(bytes.substr(0, 12), "\x0B" "Dana Ridley");
  // Filling replaces the file and does not append: the 5001 records are gone, and without --sysop
  // a count of 0 leaves it empty.
  ASSERT_EQ(Qvhost({"fill-users", name, "--count", "0"}).code, 0);
  EXPECT_EQ(std::filesystem::file_size(name), 0u);
}

TEST_F(QvhostTest, FieldsListsTheTable) {
  ToolRun run = Qvhost({"fields", "door"});
  ASSERT_EQ(run.code, 0);
  EXPECT_NE(run.out.find("DoorRecord (1453 bytes)"), std::string::npos);
  EXPECT_NE(run.out.find("TimeLeft"), std::string::npos);
  EXPECT_NE(run.out.find("written by the door"), std::string::npos);
}

}  // namespace

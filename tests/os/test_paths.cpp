// The path resolver: DOS names on a Linux disk.
#include <gtest/gtest.h>

#include <filesystem>

#include "os/dos_error.h"
#include "os/paths.h"
#include "support/fresh_program.h"
#include "support/scratch_dir.h"

using namespace upleech;

namespace {

// The tests fix how a DOS name becomes a Linux path. A drive mapping, the current directory or a
// root gives the starting point; each component is then matched against the disk, exact spelling
// first and any case after that, and one that is not there keeps its written case. Results
// therefore depend on the files laid out in SetUp, on the QV_DRIVE_ variables and on the current
// directory, which each test arranges before it calls ResolvePath.
class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshProgram();
    WriteWholeFile(disk / "BBS/NODE1/QVDOOR.1", "x");
    WriteWholeFile(disk / "BBS/Conf/users.cnf", "x");
    // These two names differ only in case, so one directory can show both that an exact match wins
    // and which name is taken when neither is exact.
    WriteWholeFile(disk / "mix/Data", "upper");
    WriteWholeFile(disk / "mix/data", "lower");
  }
  ScratchDir disk;
};

struct ResolveCase {
  const char* name;
  const char* expected;  // below the scratch dir; nullptr: the scratch dir itself
};

TEST_F(PathsTest, DriveNamesResolveCaseBlindWithinTheMappedDirectory) {
  EnvironmentSetting drive("QV_DRIVE_C", disk.path.c_str());
  const ResolveCase cases[] = {
      {"C:\\BBS\\NODE1\\QVDOOR.1", "BBS/NODE1/QVDOOR.1"},
      {"c:\\bbs\\node1\\qvdoor.1", "BBS/NODE1/QVDOOR.1"},
      {"C:/BBS/NODE1/qvdoor.1", "BBS/NODE1/QVDOOR.1"},
      {"C:\\BBS\\\\NODE1\\\\qvdoor.1", "BBS/NODE1/QVDOOR.1"},      // doubled backslashes
      {"C:\\BBS\\NODE1\\\\QVDOOR.1", "BBS/NODE1/QVDOOR.1"},        // SYSTEM ending in "\" + "\CONFIG."
      {"C:\\bbs\\conf\\USERS.CNF", "BBS/Conf/users.cnf"},
      {"C:\\BBS\\NODE1\\New.Txt", "BBS/NODE1/New.Txt"},            // not there: written case
      {"C:\\bbs\\NewDir\\File.Txt", "BBS/NewDir/File.Txt"},        // nor its directory
      {"C:\\mix\\data", "mix/data"},                                // exact match wins
      {"C:\\mix\\Data", "mix/Data"},
      {"C:\\mix\\DATA", "mix/Data"},                                // of two, the smaller by bytes
      {"C:BBS\\NODE1", "BBS/NODE1"},
      {"C:\\BBS\\..\\bbs\\.\\node1", "BBS/NODE1"},
      {"C:\\..\\..\\BBS", "BBS"},                                   // never above the drive's root
      {"C:\\", nullptr},
      {"C:", nullptr},
  };
  // For "C:\BBS\..\bbs\.\node1", BBS is entered and left again, bbs finds BBS, the dot is dropped
  // and node1 finds NODE1. For "C:\mix\DATA" neither file matches exactly, and Data is taken
  // because 'D' (44h) sorts before 'd' (64h).
  for (const ResolveCase& c : cases) {
    std::string path;
    // The path has a meaning only after kDosOk, so a failure ends the test before the comparison.
    ASSERT_EQ(ResolvePath(c.name, &path), kDosOk) << c.name;
    EXPECT_EQ(path, c.expected ? disk / c.expected : disk.path) << c.name;
  }
}

// "C:" and "C:NAME" name drive C's current directory: the process's own
// when it lies on drive C (a door directory "C:\" cut to "C:" leaves it
// where it is), the drive's root when it lies elsewhere; "C:\" is the root.
TEST_F(PathsTest, ADriveWithoutASeparatorIsItsCurrentDirectory) {
  ScratchDir elsewhere;
  EnvironmentSetting drive_c("QV_DRIVE_C", disk.path.c_str());
  const std::string node = std::filesystem::canonical(disk / "BBS/NODE1").string();
  const std::string bbs = std::filesystem::canonical(disk / "BBS").string();
  struct Case {
    const char* why;
    std::string cwd;
    const char* name;
    std::string expected;
  };
  const Case cases[] = {
      {"the drive alone, on it", disk / "BBS/NODE1", "C:", node},
      {"a name below it", disk / "BBS/NODE1", "c:qvdoor.1", node + "/QVDOOR.1"},
      {"up from it, never above the root", disk / "BBS/NODE1", "C:..\\..\\..\\mix",
       std::filesystem::canonical(disk / "mix").string()},
      {"up one", disk / "BBS/NODE1", "C:..", bbs},
      {"the root is still the root", disk / "BBS/NODE1", "C:\\", disk.path},
      {"the drive alone, elsewhere", elsewhere.path, "C:", disk.path},
      {"a name, elsewhere", elsewhere.path, "C:BBS\\NODE1", disk / "BBS/NODE1"},
  };
  for (const Case& c : cases) {
    InDirectory here(c.cwd);
    std::string path;
    ASSERT_EQ(ResolvePath(c.name, &path), kDosOk) << c.why;
    EXPECT_EQ(path, c.expected) << c.why;
  }
}

TEST_F(PathsTest, DriveMappingWithTrailingSlashGivesTheSamePaths) {
  // Paths are compared as text, so a doubled slash after the mapped directory would fail here even
  // though Linux would open the same file.
  std::string mapped = disk.path + "/";
  EnvironmentSetting drive("QV_DRIVE_C", mapped.c_str());
  std::string path;
  ASSERT_EQ(ResolvePath("C:\\bbs\\node1\\qvdoor.1", &path), kDosOk);
  EXPECT_EQ(path, disk / "BBS/NODE1/QVDOOR.1");
}

TEST_F(PathsTest, RelativeAndPosixNamesResolveAgainstTheCurrentDirectoryAndRoot) {
  // Names without a drive start at the current directory, yet the result is a full path.
  // "users.cnf" stays in the top directory although BBS/Conf has such a file: subdirectories are
  // not searched.
  InDirectory here(disk.path);
  const ResolveCase cases[] = {
      {"bbs\\node1\\qvdoor.1", "BBS/NODE1/QVDOOR.1"},
      {"BBS/Conf/USERS.CNF", "BBS/Conf/users.cnf"},
      {"users.cnf", "users.cnf"},
      {".\\MIX\\data", "mix/data"},
  };
  for (const ResolveCase& c : cases) {
    std::string path;
    ASSERT_EQ(ResolvePath(c.name, &path), kDosOk) << c.name;
    EXPECT_EQ(path, disk / c.expected) << c.name;
  }
  std::string path;
  // Matching in any case applies to absolute Linux paths as well, and the second name shows that
  // backslashes after a Linux prefix still separate components.
  ASSERT_EQ(ResolvePath(disk.path + "/bbs/node1/qvdoor.1", &path), kDosOk);
  EXPECT_EQ(path, disk / "BBS/NODE1/QVDOOR.1");
  ASSERT_EQ(ResolvePath(disk.path + "\\BBS\\CONF\\users.cnf", &path), kDosOk);
  EXPECT_EQ(path, disk / "BBS/Conf/users.cnf");
}

// "\NAME" (an empty text or door directory in front of "\NAME") is rooted
// on the current drive, not on the Linux root.
TEST_F(PathsTest, ARootedNameWithoutADriveStartsAtTheCurrentDrivesRoot) {
  // This directory lies outside the mapped drives, so when it is the current one, SYSTEM has to
  // supply the drive.
  ScratchDir elsewhere;
  EnvironmentSetting drive_c("QV_DRIVE_C", disk.path.c_str());
  const std::string deeper = disk / "BBS";
  EnvironmentSetting drive_d("QV_DRIVE_D", deeper.c_str());
  EnvironmentSetting unmapped("QV_DRIVE_E", nullptr);
  struct Case {
    const char* why;
    std::string cwd;
    const char* system;
    const char* name;
    std::string expected;
  };
  const Case cases[] = {
      {"the drive holding the current directory", disk / "mix", nullptr, "\\BBS\\CONF\\USERS.CNF",
       disk / "BBS/Conf/users.cnf"},
      {"the deepest mapping holding it", disk / "BBS/NODE1", nullptr, "\\conf\\users.cnf",
       disk / "BBS/Conf/users.cnf"},
      {"SYSTEM's drive letter", elsewhere.path, "D:\\", "\\NODE1\\qvdoor.1",
       disk / "BBS/NODE1/QVDOOR.1"},
      {"the drive SYSTEM's POSIX path lies on", elsewhere.path, deeper.c_str(), "\\NODE1",
       disk / "BBS/NODE1"},
      {"SYSTEM on an unmapped drive", elsewhere.path, "E:\\", "\\tmp", "/tmp"},
      {"no drive at all", elsewhere.path, nullptr, "\\tmp", "/tmp"},
      {"the current drive before SYSTEM's", disk / "mix", "D:\\", "\\mix\\data", disk / "mix/data"},
      {"a POSIX path stays one", disk / "mix", "D:\\", "/tmp", "/tmp"},
  };
  // The order is the current directory's drive, then SYSTEM's drive, then the Linux root. In the
  // seventh case the current directory is on C:, so "\mix\data" is found there although SYSTEM
  // names D:. A leading forward slash skips the whole search.
  for (const Case& c : cases) {
    InDirectory here(c.cwd);
    EnvironmentSetting system("SYSTEM", c.system);
    std::string path;
    ASSERT_EQ(ResolvePath(c.name, &path), kDosOk) << c.why;
    EXPECT_EQ(path, c.expected) << c.why;
  }
}

TEST_F(PathsTest, UnmappedDriveAndEmptyNameAreErrors) {
  EnvironmentSetting unset("QV_DRIVE_Q", nullptr);
  // An empty mapping counts as no mapping, so R: fails in the same way as the unset Q:.
  EnvironmentSetting empty("QV_DRIVE_R", "");
  struct {
    const char* name;
    int code;
  } cases[] = {
      {"Q:\\BBS\\CONFIG.1", kDosInvalidDrive},
      {"q:x", kDosInvalidDrive},
      {"R:\\", kDosInvalidDrive},
      {"", kDosFileNotFound},
  };
  for (const auto& c : cases) {
    // The marker text shows that a failed call leaves the caller's string as it was.
    std::string path = "untouched";
    EXPECT_EQ(ResolvePath(c.name, &path), c.code) << c.name;
    EXPECT_EQ(path, "untouched") << c.name;
  }
}

}  // namespace

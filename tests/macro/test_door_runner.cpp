// The door runner with real batch files: a COMSPEC that is a test script
// recording its arguments and working directory, the fallback /bin/sh,
// arguments with spaces and shell metacharacters passed literally, the
// record copies read again, and the current directory given back.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "hostfiles/records.h"
#include "macro/door_runner.h"
#include "macro/line_writer.h"
#include "macro/macro_state.h"
#include "macro_test_support.h"
#include "os/run_program.h"

using namespace upleech;

namespace {

using macro_test::MacroTest;
using macro_test::ReadFile;
using macro_test::WriteDoorRecordBytes;
using macro_test::WriteFile;
using macro_test::WriteNodeConfigFile;

// A newline closes a line and text after the last newline counts as one more, so "a\nb\n" and
// "a\nb" both give two entries. Empty lines are kept, which lets the tests check the exact number
// of recorded arguments.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char ch : text) {
    if (ch == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += ch;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Resolves symbolic links, as a directory reported by getcwd has them resolved while the temporary
// path may not. The path has to exist, or canonical throws.
std::string Canonical(const std::string& path) { return std::filesystem::canonical(path).string(); }

// Each test starts with a door record of security level 10 in place and another of level 99 in
// changed.qv. The level held in memory then tells whether a door run has read the records again.
class DoorRunner : public MacroTest {
 protected:
  void SetUp() override {
    MacroTest::SetUp();
    const char* comspec = getenv("COMSPEC");
    // The flag keeps "not set" apart from "set but empty". The value is copied because the pointer
    // from getenv need not survive the unsetenv below.
    had_comspec = comspec != nullptr;
    if (had_comspec) saved_comspec = comspec;
    // Tests begin without an interpreter, so RunDoor falls back to /bin/sh unless a test sets
    // COMSPEC itself.
    unsetenv("COMSPEC");
    char cwd[4096];
    start_dir = getcwd(cwd, sizeof cwd);
    door_dir = dir / "doors";
    std::filesystem::create_directories(door_dir);
    config = NodeConfig{};
    config.BoardName = "Board";
    config.DoorFileDir = dir / "node";
    SetDoorDir(config, 0, door_dir);
    WriteNodeConfigFile(dir / "CONFIG.3", config);
    DoorRecord door;
    door.SecurityLevel = 10;
    WriteDoorRecordBytes(dir / "node/QVDOOR.3", door);
    DoorRecord changed;
    changed.SecurityLevel = 99;
    WriteDoorRecordBytes(dir / "changed.qv", changed);
    Macro.ConfigName = dir / "CONFIG.3";
    Macro.DoorName = dir / "node/QVDOOR.3";
    // Has to come after both files are written and both names are set. From here on Macro.Config
    // and Macro.Door are copies in memory, and a test that rewrites a file changes nothing in them
    // until the next read.
    ReadMacroRecords();
  }
  void TearDown() override {
    if (had_comspec) setenv("COMSPEC", saved_comspec.c_str(), 1);
    // Tests may have moved into the temporary tree, so the old directory is restored before the
    // base class tears down.
    if (chdir(start_dir.c_str()) != 0) ADD_FAILURE() << "could not go back";
    MacroTest::TearDown();
  }

  void WriteScript(const std::string& path, const std::string& body) {
    WriteFile(path, "#!/bin/sh\n" + body);
    // The script is started directly as a program, so it needs its execute bit. The batch files
    // don't, since /bin/sh reads them as arguments.
    chmod(path.c_str(), 0755);
  }

  // A command interpreter that records its arguments and working
  // directory, then runs the batch file ($2) with the node argument ($3).
  void UseRecordingComspec() {
    const std::string script = dir / "comspec.sh";
    // The pwd line starts argv.txt afresh and the loop appends one argument a line. Entry 0 is
    // therefore the working directory and entries 1 to 3 are "/c", the batch file and the node
    // argument; an argument split at a space would raise the count above four.
    WriteScript(script, "pwd > '" + (dir / "argv.txt") + "'\n" +
                            "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + (dir / "argv.txt") +
                            "'; done\n/bin/sh \"$2\" \"$3\"\n");
    setenv("COMSPEC", script.c_str(), 1);
  }

  // A batch file that puts the changed door record in place.
  void WriteChangingBatch(const std::string& path) {
    WriteFile(path, "cp '" + (dir / "changed.qv") + "' '" + (dir / "node/QVDOOR.3") + "'\n");
  }

  bool had_comspec = false;
  std::string saved_comspec;
  std::string start_dir;
  std::string door_dir;
  NodeConfig config;
};

TEST_F(DoorRunner, ComspecGetsSeparateArgumentsAndRunsInTheDoorDirectory) {
  UseRecordingComspec();
  WriteChangingBatch(door_dir + "/GAME.bat");
  EXPECT_EQ(Run([] { RunDoor("GAME"); }), 0);
  std::vector<std::string> recorded = Lines(ReadFile(dir / "argv.txt"));
  ASSERT_EQ(recorded.size(), 4u);
  EXPECT_EQ(recorded[0], Canonical(door_dir));
  EXPECT_EQ(recorded[1], "/c");
  EXPECT_EQ(recorded[2], door_dir + "/GAME.bat");
  EXPECT_EQ(recorded[3], "3");
}

TEST_F(DoorRunner, RecordsAreReadAgainAndLaterMacrosShowTheChange) {
  UseRecordingComspec();
  WriteChangingBatch(door_dir + "/GAME.bat");
  EXPECT_EQ(Macro.Door.SecurityLevel, 10);
  // The text is expanded from left to right: the first macro sends 10, the door swaps the record
  // file, and the second macro sends 99, which together make "1099".
  EXPECT_EQ(Run([] { WriteCodedText("@SECURITY@@door:game@@SECURITY@"); }), 0);
  EXPECT_EQ(Macro.Door.SecurityLevel, 99);
  EXPECT_EQ(Sent(), "1099");
}

TEST_F(DoorRunner, SpacesAndMetacharactersArePassedLiterally) {
  UseRecordingComspec();
  // Were a shell to parse this name, the touch inside it would leave a PWNED file behind. The node
  // argument below does the same with PWNED2, and the batch name adds "&", "$", "|" and "*".
  const std::string odd_dir = dir / "doors x;$(touch PWNED) `id`";
  std::filesystem::create_directories(odd_dir);
  SetDoorDir(Macro.Config, 0, odd_dir);
  Macro.NodeArgument = "3 && touch PWNED2";
  const std::string name = "G&ME $X|*";
  WriteFile(odd_dir + "/" + name + ".bat", "true\n");
  EXPECT_EQ(Run([&] { RunDoor(name); }), 0);
  std::vector<std::string> recorded = Lines(ReadFile(dir / "argv.txt"));
  ASSERT_EQ(recorded.size(), 4u);
  EXPECT_EQ(recorded[0], Canonical(odd_dir));
  EXPECT_EQ(recorded[2], odd_dir + "/" + name + ".bat");
  EXPECT_EQ(recorded[3], "3 && touch PWNED2");
  EXPECT_FALSE(std::filesystem::exists(odd_dir + "/PWNED"));
  EXPECT_FALSE(std::filesystem::exists(odd_dir + "/PWNED2"));
  EXPECT_FALSE(std::filesystem::exists(dir / "PWNED"));
}

TEST_F(DoorRunner, WithoutComspecTheShellRunsTheBatchFile) {
  // Started as "/bin/sh file node", the script sees the batch file as $0 and the node argument as
  // $1. With the directory that makes three lines, as there is no "/c" in the fallback.
  WriteFile(door_dir + "/GAME.bat", "pwd > '" + (dir / "sh.txt") +
                                        "'\nprintf '%s\\n' \"$0\" \"$1\" >> '" + (dir / "sh.txt") +
                                        "'\n");
  EXPECT_EQ(Run([] { RunDoor("GAME"); }), 0);
  std::vector<std::string> recorded = Lines(ReadFile(dir / "sh.txt"));
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[0], Canonical(door_dir));
  EXPECT_EQ(recorded[1], door_dir + "/GAME.bat");
  EXPECT_EQ(recorded[2], "3");
}

TEST_F(DoorRunner, CurrentDirectoryIsGivenBack) {
  UseRecordingComspec();
  WriteFile(door_dir + "/GAME.bat", "true\n");
  // Starts from a directory other than the door directory, so that staying behind in the latter
  // would show.
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  EXPECT_EQ(Run([] { RunDoor("GAME"); }), 0);
  char cwd[4096];
  EXPECT_EQ(std::string(getcwd(cwd, sizeof cwd)), Canonical(dir.path.string()));
}

TEST_F(DoorRunner, TrailingBackslashOfTheDoorDirectoryIsDropped) {
  UseRecordingComspec();
  SetDoorDir(Macro.Config, 0, door_dir + "\\");
  WriteFile(door_dir + "/GAME.bat", "true\n");
  EXPECT_EQ(Run([] { RunDoor("GAME"); }), 0);
  std::vector<std::string> recorded = Lines(ReadFile(dir / "argv.txt"));
  ASSERT_EQ(recorded.size(), 4u);
  EXPECT_EQ(recorded[2], door_dir + "/GAME.bat");
}

// A door directory "C:\" becomes "C:", which selects drive C and leaves its
// current directory as it is: the batch file is C:\GAME.bat, and it runs
// in the directory the door was in on drive C.
TEST_F(DoorRunner, DriveRootDoorDirectoryKeepsTheDrivesCurrentDirectory) {
  EnvironmentSetting drive_c("QV_DRIVE_C", dir.path.c_str());
  std::filesystem::create_directories(dir / "work/deeper");
  SetDoorDir(Macro.Config, 0, "C:\\");
  WriteFile(dir / "GAME.bat", "pwd > '" + (dir / "sh.txt") + "'\n");
  // A decoy: if the batch file were looked for in the drive's current directory instead of its
  // root, this one would run and sh.txt would hold "wrong".
  WriteFile(dir / "work/deeper/GAME.bat", "echo wrong > '" + (dir / "sh.txt") + "'\n");
  ASSERT_EQ(chdir((dir / "work/deeper").c_str()), 0);
  EXPECT_EQ(Run([] { RunDoor("GAME"); }), 0);
  EXPECT_EQ(Lines(ReadFile(dir / "sh.txt")), std::vector<std::string>{Canonical(dir / "work/deeper")});
  char cwd[4096];
  EXPECT_EQ(std::string(getcwd(cwd, sizeof cwd)), Canonical(dir / "work/deeper"));
}

TEST_F(DoorRunner, RelativeRecordNamesAreLookedForInTheDoorDirectory) {
  UseRecordingComspec();
  WriteFile(door_dir + "/GAME.bat", "true\n");
  NodeConfig there = config;
  there.BoardName = "In The Door Directory";
  WriteNodeConfigFile(door_dir + "/CONFIG.3", there);
  // The name has no directory and differs in case from the file on disk. It is found only because
  // the records are read while the door directory is still current, and because the lookup ignores
  // case.
  Macro.ConfigName = "config.3";
  EXPECT_EQ(Run([] { RunDoor("GAME"); }), 0);
  EXPECT_EQ(Macro.Config.BoardName, "In The Door Directory");
}

TEST_F(DoorRunner, MissingBatchFileRunsNothingAndReadsNothing) {
  UseRecordingComspec();
  // The file now holds a default record while memory still holds level 10. The level staying at 10
  // shows that nothing was read.
  WriteDoorRecordBytes(dir / "node/QVDOOR.3", DoorRecord{});
  EXPECT_EQ(Run([] { RunDoor("NOSUCH"); }), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "argv.txt"));
  EXPECT_EQ(Macro.Door.SecurityLevel, 10);
}

TEST_F(DoorRunner, MissingDoorDirectoryEndsWithPathNotFound) {
  SetDoorDir(Macro.Config, 0, dir / "nowhere");
  // Exit code 3 is the DOS error number for a path not found; the program ends instead of running
  // the door elsewhere.
  EXPECT_EQ(Run([] { RunDoor("GAME"); }), 3);
}

TEST_F(DoorRunner, InterpreterThatCannotStartStillRereads) {
  setenv("COMSPEC", (dir / "no-such-interpreter").c_str(), 1);
  WriteFile(door_dir + "/GAME.bat", "true\n");
  // The level falls from 10 to the default 0 although no door ran, so the reading does not depend
  // on the interpreter having started.
  WriteDoorRecordBytes(dir / "node/QVDOOR.3", DoorRecord{});
  EXPECT_EQ(Run([] { RunDoor("GAME"); }), 0);
  EXPECT_EQ(Macro.Door.SecurityLevel, 0);
}

TEST_F(DoorRunner, RereadOfAMissingRecordEndsTheProgram) {
  UseRecordingComspec();
  // The batch file deletes the record that must be read next, and the program ends with 2, the DOS
  // error number for a file not found.
  WriteFile(door_dir + "/GAME.bat", "rm '" + (dir / "node/QVDOOR.3") + "'\n");
  EXPECT_EQ(Run([] { RunDoor("GAME"); }), 2);
}

TEST_F(DoorRunner, DirectorySetBeyondTheTableHasNoDoorDirectory) {
  // Set 4 is the last one in the table, counted from 0. A larger index, like the 7 used below,
  // gives no directory, and the run must then leave the current directory alone.
  SetDoorDir(Macro.Config, 4, door_dir);
  EXPECT_EQ(DoorDirOfSet(4), door_dir);
  EXPECT_EQ(DoorDirOfSet(5), "");
  Macro.Door.DirSetIndex = 7;
  char before[4096];
  std::string start = getcwd(before, sizeof before);
  EXPECT_EQ(Run([] { RunDoor("GAME"); }), 0);
  char after[4096];
  EXPECT_EQ(std::string(getcwd(after, sizeof after)), start);
}

TEST(ChildProgram, ExitCodeArgumentsAndDirectory) {
  macro_test::TempDir dir;
  const std::string out = dir / "out.txt";
  // With "sh -c", the first argument after the script becomes $0. So "sh" fills that place, out is
  // $1 and the text with a space and "$(c)" is $2, which must arrive as it stands.
  ChildResult result = RunChildProgram(
      "/bin/sh",
      {"-c", "pwd > \"$1\"; printf '%s\\n' \"$2\" >> \"$1\"; exit 7", "sh", out, "a b;$(c)"},
      dir.path.string());
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.exit_code, 7);
  EXPECT_EQ(ReadFile(out), Canonical(dir.path.string()) + "\na b;$(c)\n");
}

TEST(ChildProgram, BareNameIsLookedForAlongPath) {
  ChildResult result = RunChildProgram("true", {}, "");
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.exit_code, 0);
}

TEST(ChildProgram, ProgramThatCannotStart) {
  macro_test::TempDir dir;
  ChildResult missing = RunChildProgram(dir / "no-such-program", {}, "");
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.error, ENOENT);
  // A working directory that can't be entered is reported like a missing program: started is false
  // and error holds the errno value, so the caller can't take it for an exit code of the child.
  ChildResult no_directory = RunChildProgram("/bin/true", {}, dir / "no-such-directory");
  EXPECT_FALSE(no_directory.started);
  EXPECT_EQ(no_directory.error, ENOENT);
}

}  // namespace

// File services with DOS error numbers.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "os/dos_error.h"
#include "os/files.h"
#include "os/program_end.h"
#include "support/fresh_program.h"
#include "support/full_disk.h"
#include "support/other_users.h"
#include "support/scratch_dir.h"

using namespace upleech;

namespace {

// Each test starts from the same small tree: Node holds a ten-byte RECORD.DAT and an empty SubDir.
// The checks that count two entries in Node rely on exactly these, so one more file made here
// would break them. The record is written before any directory is made, so WriteWholeFile has to
// create Node itself.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshProgram();
    WriteWholeFile(disk / "Node/RECORD.DAT", "0123456789");
    std::filesystem::create_directories(disk / "Node/SubDir");
  }
  // GoogleTest builds a new fixture object for each test, so files changed by one test are not
  // seen by the next.
  ScratchDir disk;
};

// The table separates the ways a name can fail. A missing last part is file not found, a missing
// or non-directory part before it is path not found, and a directory opened as a file is access
// denied. Names match without regard to case, and a backslash separates parts as a slash does.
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
  // The Z: row expects an invalid drive, so a QV_DRIVE_Z from the tester's own environment must
  // not be seen here.
  EnvironmentSetting unmapped("QV_DRIVE_Z", nullptr);
  for (const auto& c : cases) {
    DosFile file;
    EXPECT_EQ(DosOpen(c.name, c.mode, &file), c.code) << c.name;
    if (c.code == kDosOk) {
      EXPECT_GE(file.fd, 0);
      // The name stays as the caller wrote it, not as it was found on disk: node/record.dat is
      // kept in lower case although the file is Node/RECORD.DAT.
      EXPECT_EQ(file.name, c.name);
      EXPECT_EQ(DosClose(file), kDosOk);
    } else {
      // A refused open leaves -1, so a caller can tell from fd alone that there is nothing to
      // close.
      EXPECT_EQ(file.fd, -1);
    }
  }
}

// One handle is taken through its whole life, and each step depends on the file position the last
// one left. The contents go from 0123456789 to 0123ab6789 by the write and to 0123ab67 by the
// truncation.
TEST_F(FilesTest, ReadWriteSeekTruncateAndClose) {
  DosFile file;
  ASSERT_EQ(DosOpen(disk / "Node/RECORD.DAT", kOpenReadWrite, &file), kDosOk);
  char buffer[32] = {};
  std::size_t got = 0;
  ASSERT_EQ(DosRead(file, buffer, 4, &got), kDosOk);
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  std::size_t put = 0;
  // The read left the position at 4, so these two bytes replace "45" and nothing is inserted.
  ASSERT_EQ(DosWrite(file, "ab", 2, &put), kDosOk);
  EXPECT_EQ(put, 2u);
  int64_t position = -1;
  // The truncation takes its length from the position, so this seek decides what is cut: at 8, the
  // final "89" goes.
  ASSERT_EQ(DosSeek(file, 8, SEEK_SET, &position), kDosOk);
  EXPECT_EQ(position, 8);
  ASSERT_EQ(DosTruncateAtPosition(file), kDosOk);
  // Back to the start, or the next read would not show the bytes before the cut.
  ASSERT_EQ(DosSeek(file, 0, SEEK_SET, &position), kDosOk);
  ASSERT_EQ(DosRead(file, buffer, sizeof buffer, &got), kDosOk);
  EXPECT_EQ(std::string(buffer, got), "0123ab67");  // a short count at the end: no error
  EXPECT_EQ(DosClose(file), kDosOk);
  // The first close has to mark the DosFile itself as closed. A second close or a read then
  // reports a file not open, and does not act on a descriptor number the system may have given to
  // another file since.
  EXPECT_EQ(DosClose(file), kDosFileNotOpen);
  EXPECT_EQ(DosRead(file, buffer, 1, &got), kDosFileNotOpen);
}

// The open succeeds, and the refusal comes only at the write. The file is read back afterwards to
// show that the refused byte left no trace.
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
  // The name differs from the one on disk in case only, so the existing file must be found and
  // emptied. Creating a second file beside it would leave RECORD.DAT with its ten bytes.
  ASSERT_EQ(DosCreate(disk / "node/record.dat", &file), kDosOk);
  DosClose(file);
  EXPECT_EQ(ReadWholeFile(disk / "Node/RECORD.DAT"), "");
  ASSERT_EQ(DosCreate(disk / "NODE/New.Cap", &file), kDosOk);
  DosClose(file);
  // The existing directory keeps its own spelling, Node, while the new last part is spelled as the
  // caller wrote it.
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
    // With all bits set at the start, a call that returned success without filling this in would
    // fail the row for a plain file, which expects the directory bit clear.
    uint16_t attributes = 0xFFFF;
    EXPECT_EQ(DosGetAttributes(c.name, &attributes), c.code) << c.name;
    if (c.code == kDosOk) {
      // Only the directory bit is compared, so other attribute bits may be set without failing the
      // test.
      EXPECT_EQ(attributes & kAttrDirectory, c.directory_bit) << c.name;
    }
  }
}

TEST_F(FilesTest, CurrentDirectoryChangesThroughTheResolver) {
  // The first name below is relative, so the process must stand in the scratch directory before it
  // is resolved.
  InDirectory keep(disk.path);
  EXPECT_EQ(DosChangeDirectory("node\\subdir"), kDosOk);
  std::string here;
  ASSERT_EQ(DosGetCurrentDirectory(&here), kDosOk);
  // The system reports the working directory with links resolved. Comparing with the canonical
  // form keeps the test right where the scratch directory itself is reached through a link.
  EXPECT_EQ(here, std::filesystem::canonical(disk / "Node/SubDir").string());
  // This name is looked up from Node/SubDir, where the first change led. A directory change
  // answers path not found both for a missing name and, in the next check, for a plain file.
  EXPECT_EQ(DosChangeDirectory("Missing"), kDosPathNotFound);
  EXPECT_EQ(DosChangeDirectory(disk / "Node/RECORD.DAT"), kDosPathNotFound);
}

struct RecordReadCase {
  const char* label;
  // The marker is compared as a whole string, so the table and the test must spell it alike. An
  // empty string is a different case: the file exists with no bytes in it.
  std::string contents;  // nullopt-like: "\x01missing" means no file
  // When set, the name is replaced by one in a directory that does not exist, and contents is not
  // written anywhere.
  bool in_missing_dir;
  int exit_code;
};

// ReadRecordOrDie ends the program on an error, so it runs inside RunProgram, which hands back the
// exit code. The record is eight bytes: a file of eleven gives its first eight without complaint,
// while seven bytes are one too few and end with kDosReadPastEnd.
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
    // The lambda fills the local record by reference and the test reads it afterwards, so the body
    // has to run in this same process.
    int code = RunProgram([&] { ReadRecordOrDie(name, kOpenReadWrite, record, sizeof record); });
    EXPECT_EQ(code, c.exit_code) << c.label;
    if (c.exit_code == 0) {
      EXPECT_EQ(std::string(record, 8), "ABCDEFGH") << c.label;
    }
  }
}

TEST_F(FilesTest, ReplaceFileSwapsTheWholeContentsAndKeepsThePermissions) {
  std::string name = disk / "Node/RECORD.DAT";
  // Under the common umask 022 a newly made file would get 0644, so a replacement that forgot to
  // copy the mode would show up against 0640.
  chmod(name.c_str(), 0640);
  ASSERT_EQ(DosReplaceFile(disk / "NODE/record.dat", "new contents", 12), kDosOk);
  EXPECT_EQ(ReadWholeFile(name), "new contents");
  struct stat info;
  ASSERT_EQ(stat(name.c_str(), &info), 0);
  // The mask drops the file type bits, which st_mode also carries, and keeps the permission bits.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // Nothing else is left in the directory.
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(disk / "Node")) {
    (void)entry;
    ++entries;
  }
  // A temporary file left behind, or a second file spelled record.dat, would make this three.
  EXPECT_EQ(entries, 2);  // RECORD.DAT and SubDir
}

TEST_F(FilesTest, ReplaceFileCreatesAFileThatIsNotThereYet) {
  ASSERT_EQ(DosReplaceFile(disk / "Node/Fresh.Dat", "abc", 3), kDosOk);
  EXPECT_EQ(ReadWholeFile(disk / "Node/Fresh.Dat"), "abc");
  // The missing directory is not created on the way; only the last part of the name may be new.
  EXPECT_EQ(DosReplaceFile(disk / "Missing/Fresh.Dat", "abc", 3), kDosPathNotFound);
  EXPECT_EQ(DosReplaceFile(disk / "Node/SubDir", "abc", 3), kDosAccessDenied);
}

// Renaming a new file over the link's own name would turn the link into a plain file and leave
// RECORD.DAT with its old bytes. The link therefore has to be resolved before the replacement is
// made.
TEST_F(FilesTest, ReplaceFileThroughASymbolicLinkReplacesWhereItPointsAndKeepsTheLink) {
  std::string link = disk / "Node/LINKED.DAT";
  std::filesystem::create_symlink(disk / "Node/RECORD.DAT", link);
  ASSERT_EQ(DosReplaceFile(link, "via link", 8), kDosOk);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadWholeFile(disk / "Node/RECORD.DAT"), "via link");
}

TEST_F(FilesTest, ReplaceFileOnAFullDiskIsErrorOneHundredOneAndKeepsTheOldFile) {
  // A file size limit makes the write come up short exactly as a full disk
  // does.
  std::string name = disk / "Node/RECORD.DAT";
  std::string big(1453, 'n');
  int code = 0;
  {
    // The braces end the limit before the expectations run, which is why code is declared outside
    // them. Of the 1453 bytes only the first 100 would fit.
    FullDiskPast full_disk(100);
    code = DosReplaceFile(name, big.data(), big.size());
  }
  EXPECT_EQ(code, kDosDiskWriteError);
  // The old ten bytes must be whole, so the failed write may not have touched the record itself.
  // The entry count after this shows that the unfinished copy was removed too.
  EXPECT_EQ(ReadWholeFile(name), "0123456789");
  EXPECT_EQ(EntriesIn(disk / "Node"), 2);
}

// Links are followed. The struct is zeroed first, so a failed stat gives zeros and not leftover
// memory.
struct stat StatOf(const std::string& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return info;
}

// Runs body with the effective user and group ids of uid (root only); false
// when the ids cannot be taken.
bool RunAsUser(uid_t uid, const std::function<void()>& body) {
  // The group goes first, because setting a foreign group id needs root's rights, and those are
  // gone once the user id has changed. Only effective ids change, so the way back stays open.
  if (setegid(uid) != 0) return false;
  if (seteuid(uid) != 0) {
    // The group had already changed when the user id was refused, so it is put back before giving
    // up.
    EXPECT_EQ(setegid(0), 0) << "the test could not take its group back";
    return false;
  }
  body();
  // This is the reverse order: the user id first, so that the group is changed with root's rights
  // again.
  bool back = seteuid(0) == 0 && setegid(0) == 0;
  EXPECT_TRUE(back) << "the test could not become root again";
  return back;
}

// Used as the group id too. It must differ from kDoorUser, so that the permission bits for others
// decide what the door may do with the board's record.
constexpr uid_t kBoardUser = 65534;  // the board's user, owner of the record
constexpr uid_t kDoorUser = 12345;   // an unprivileged user running the door

// Who owns the record and its directory, who runs the door, and what the
// write-back must leave. The rows without root run as the test's own user,
// owner of the record; with root they run as kDoorUser owning it.
struct WriteBackCase {
  const char* label;
  bool needs_root;     // the record belongs to kBoardUser
  bool door_is_root;   // (needs_root rows) the door runs as root, else as kDoorUser
  mode_t file_mode;
  // Making a new file and renaming it over the old one needs write permission here, so this mode
  // settles whether a swap is possible at all.
  mode_t directory_mode;
  int code;
  // Checked only in rows that end with kDosOk.
  bool same_file;      // written in place (same inode) rather than swapped
};

// A swap is expected only where it can keep the owner. In the 0777 directory another user's door
// could rename a new file into place, but that file would belong to the door's user, so the record
// is written in place. A 0440 record is refused even in a writable directory: the record's own
// permission counts, not only what a rename would allow. Root is not held back by mode bits, so it
// swaps even under 0555.
const WriteBackCase kWriteBackCases[] = {
    {"own record, own directory: swapped, mode kept", false, false, 0640, 0755, kDosOk, false},
    {"own record, read-only directory: in place", false, false, 0640, 0555, kDosOk, true},
    {"read-only record, read-only directory", false, false, 0440, 0555, kDosAccessDenied, true},
    {"read-only record, writable directory", false, false, 0440, 0755, kDosAccessDenied, true},
    {"board's record, root door: swapped, owner kept", true, true, 0660, 0777, kDosOk, false},
    {"board's record, root door, read-only directory (root writes there): owner kept", true, true, 0660,
     0555, kDosOk, false},
    {"board's record, other user's door: in place, owner kept", true, false, 0666, 0777, kDosOk, true},
    {"board's record, other user's door, read-only directory", true, false, 0666, 0555, kDosOk, true},
    {"board's record not writable by the door", true, false, 0644, 0777, kDosAccessDenied, true},
};

TEST_F(FilesTest, ReplaceFileKeepsTheOwnerGroupAndModeWhereverTheDoorMayWriteTheFile) {
  const bool root = geteuid() == 0;
  if (std::string why = OtherUsersWhyNot(); root && !why.empty()) GTEST_SKIP() << why;
  for (const WriteBackCase& c : kWriteBackCases) {
    // Skipped row by row, so a run without root still checks the rows about its own files.
    if (c.needs_root && !root) {
      std::printf("skipped without root (it gives files to other users): %s\n", c.label);
      continue;
    }
    SCOPED_TRACE(c.label);
    ScratchDir place{ScratchDir::AtReachablePath{}};  // the door's user passes through to it
    std::string directory = place / "node";
    std::string name = directory + "/QVDOOR.1";
    WriteWholeFile(name, "old record");
    // As root, the first four rows give the record to kDoorUser, because root itself would pass
    // the permission checks they are about.
    uid_t owner = c.needs_root ? kBoardUser : (root ? kDoorUser : geteuid());
    gid_t group = c.needs_root ? kBoardUser : (root ? kDoorUser : getegid());
    ASSERT_EQ(chown(name.c_str(), owner, group), 0);
    ASSERT_EQ(chmod(name.c_str(), c.file_mode), 0);
    ASSERT_EQ(chmod(place.path.c_str(), 0755), 0);
    ASSERT_EQ(chown(directory.c_str(), owner, group), 0);
    // This comes after the record is written, because without root no file can be made in a
    // directory of mode 0555.
    ASSERT_EQ(chmod(directory.c_str(), c.directory_mode), 0);
    // Noted before the write-back. A swap makes the new file while the old one still exists, so
    // the two cannot share an inode number.
    const ino_t old_inode = StatOf(name).st_ino;
    // No expected code is -1, so a write-back that never ran cannot pass for a result.
    int code = -1;
    bool reachable = true;
    auto write_back = [&] {
      reachable = access(directory.c_str(), X_OK) == 0;
      if (reachable) code = DosReplaceFile(name, "new record", 10);
    };
    if (root && !c.door_is_root) {
      ASSERT_TRUE(RunAsUser(kDoorUser, write_back));
    } else {
      write_back();
    }
    // Without write permission on the directory, a run without root could not delete the record
    // from it later.
    chmod(directory.c_str(), 0755);
    if (!reachable) {
      std::printf("skipped: another user cannot reach %s: %s\n", directory.c_str(), c.label);
      continue;
    }
    EXPECT_EQ(code, c.code);
    struct stat after = StatOf(name);
    // A refusal must leave the old bytes whole. Both texts are ten bytes long, so these rows do
    // not show whether an in-place write shortens the file; the next test does.
    EXPECT_EQ(ReadWholeFile(name), c.code == kDosOk ? "new record" : "old record");
    EXPECT_EQ(after.st_uid, owner);
    EXPECT_EQ(after.st_gid, group);
    EXPECT_EQ(after.st_mode & 07777, c.file_mode);
    if (c.code == kDosOk) {
      EXPECT_EQ(after.st_ino == old_inode, c.same_file);
    }
    EXPECT_EQ(EntriesIn(directory), 1) << "no temporary file is left";
  }
}

TEST_F(FilesTest, ReplaceFileInPlaceCutsALongerOldFileToTheNewLength) {
  std::string name = disk / "Node/RECORD.DAT";
  std::string second = disk / "Node/SECOND.DAT";
  // A swap would move only one of the names to the new file and leave the other with the old
  // bytes.
  ASSERT_EQ(link(name.c_str(), second.c_str()), 0);  // two names: written in place
  ASSERT_EQ(DosReplaceFile(name, "abc", 3), kDosOk);
  // Ten bytes become three. Without the cut, the file would read abc3456789.
  EXPECT_EQ(ReadWholeFile(name), "abc");
  EXPECT_EQ(ReadWholeFile(second), "abc");
}

// A disk that is really full: a tiny file system of its own in a private
// mount namespace (root only), filled to the last block. The child process
// reports through its exit status: 0 all as expected, 77 could not mount.
int RunOnFullDisk(const std::function<int(const std::string& directory)>& body) {
  ScratchDir place;  // the mount is seen by the child only; this stays empty
  // The mount is made in a child, so the private namespace and the file system in it go away when
  // the child ends.
  pid_t child = fork();
  if (child == 0) {
    // A new namespace can still pass its mounts on to the one it was copied from, so propagation
    // is switched off from the root down before tmpfs is mounted.
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", place.path.c_str(), "tmpfs", 0, "size=64k") != 0) {
      _exit(77);
    }
    // _exit skips destructors and exit handlers, so the child does not run the parent's cleanup or
    // GoogleTest's.
    _exit(body(place.path));
  }
  int status = 0;
  waitpid(child, &status, 0);
  // 99 means the child did not exit normally, for instance because a signal killed it. It differs
  // from the bodies' own results, 0 to 3, and from 77.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

void FillDisk(const std::string& directory) {
  int fd = open((directory + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
  std::vector<char> block(4096, 'f');
  // Large blocks fill most of the space quickly; the loop of single bytes then takes what is left,
  // so that not even one more byte fits. The filler file stays and is counted as a directory entry
  // later.
  while (write(fd, block.data(), block.size()) > 0) {
  }
  while (write(fd, block.data(), 1) > 0) {
  }
  close(fd);
}

TEST_F(FilesTest, ReplaceFileOnARealFullDiskKeepsTheRecordWhole) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a full file system needs root";
  // The old record's own blocks take the new one: it is written in place.
  int same_size = RunOnFullDisk([](const std::string& directory) {
    std::string name = directory + "/QVDOOR.1";
    WriteWholeFile(name, std::string(1453, 'o'));
    // The record has to be written before this, while there is still room for it.
    FillDisk(directory);
    std::string fresh(1453, 'n');
    // There is no room for a temporary copy, yet 1453 new bytes fit where 1453 old ones lie. The
    // results 1, 2 and 3 name the failed check, because an expectation that failed in the child
    // would not reach the parent's report.
    if (DosReplaceFile(name, fresh.data(), fresh.size()) != kDosOk) return 1;
    if (ReadWholeFile(name) != fresh) return 2;
    return EntriesIn(directory) == 2 ? 0 : 3;
  });
  if (same_size == 77) GTEST_SKIP() << "no tmpfs could be mounted here";
  EXPECT_EQ(same_size, 0);
  // A record that needs more room than the old file has: 101, the old one whole.
  int larger = RunOnFullDisk([](const std::string& directory) {
    std::string name = directory + "/QVDOOR.1";
    WriteWholeFile(name, "short old");
    FillDisk(directory);
    std::string fresh(8192, 'n');
    // With 4096-byte pages the old nine bytes hold one page and 8192 need two. The shortage has to
    // be noticed before the old bytes are overwritten, or the record would be lost with nothing to
    // replace it.
    if (DosReplaceFile(name, fresh.data(), fresh.size()) != kDosDiskWriteError) return 1;
    if (ReadWholeFile(name) != "short old") return 2;
    return EntriesIn(directory) == 2 ? 0 : 3;
  });
  EXPECT_EQ(larger, 0);
}

// Names that are no regular files: each open is refused at once.
TEST_F(FilesTest, OpenRefusesWhatIsNoRegularFileBeforeAnyReadCouldWait) {
  std::string fifo = disk / "Node/users.cnf";
  // Nobody writes to this FIFO, so a plain blocking open for reading would wait here for ever.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string socket_name = disk / "Node/sock";
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A socket address has a small fixed path field. If the scratch path is too long for it, the
  // socket row uses the FIFO again and the rest of the table still runs.
  bool have_socket = socket_name.size() < sizeof address.sun_path;
  if (have_socket) {
    // One byte less than the field is copied into a zeroed address, so the path keeps its
    // terminating null.
    std::strncpy(address.sun_path, socket_name.c_str(), sizeof address.sun_path - 1);
    have_socket = bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  std::filesystem::create_symlink("/dev/zero", disk / "Node/zero.cnf");
  std::filesystem::create_symlink("/dev/null", disk / "Node/null.cnf");
  std::filesystem::create_symlink(disk / "Node/SubDir", disk / "Node/dirlink");
  struct {
    const char* label;
    std::string name;
  } cases[] = {
      {"FIFO", fifo},
      {"link to /dev/zero", disk / "Node/ZERO.CNF"},
      {"link to /dev/null", disk / "Node/null.cnf"},
      {"terminal device", "/dev/tty"},
      {"directory", disk / "Node/SubDir"},
      {"link to a directory", disk / "Node/dirlink"},
      {"socket", have_socket ? socket_name : fifo},
  };
  for (const auto& c : cases) {
    // Reading and writing are both tried, since each could wait or succeed in its own way on a
    // special file.
    for (uint8_t mode : {kOpenReadOnly, kOpenReadWrite, kOpenReadOnlyDenyNone}) {
      DosFile file;
      // The mode is a uint8_t, which a stream would print as a character, hence the cast.
      EXPECT_EQ(DosOpen(c.name, mode, &file), kDosAccessDenied) << c.label << " mode " << int(mode);
      EXPECT_EQ(file.fd, -1) << c.label;
    }
    DosFile created;
    EXPECT_EQ(DosCreate(c.name, &created), kDosAccessDenied) << c.label;
    EXPECT_EQ(DosReplaceFile(c.name, "x", 1), kDosAccessDenied) << c.label;
    char record[8];
    EXPECT_EQ(RunProgram([&] { ReadRecordOrDie(c.name, kOpenReadOnly, record, sizeof record); }),
              kDosAccessDenied)
        << c.label;
  }
  close(listener);
  struct stat info {};
  EXPECT_EQ(lstat("/dev/null", &info), 0);
  // Run as root, a replacement that followed the link and renamed a new file into place would turn
  // the system's /dev/null into a regular file. The type is therefore checked on the name itself,
  // by lstat.
  EXPECT_TRUE(S_ISCHR(info.st_mode)) << "/dev/null is left as it was";
}

}  // namespace

// ---- the write-back finds the file it read ----

namespace {

struct SameFileCase {
  const char* label;
  bool read_through_link;                       // QVDOOR was a link when read
  // Runs between the read and the write-back; left empty in rows where nothing happens in that
  // time.
  std::function<void(const std::string& name, const std::string& victim)> meanwhile;
  int code;
  const char* refused_says;                     // part of refused_why, "" when written
};

void SwapForLink(const std::string& name, const std::string& victim) {
  // create_symlink fails on a name that exists, so the name goes first. If it is itself a link,
  // only the link is removed and its target stays.
  std::filesystem::remove(name);
  std::filesystem::create_symlink(victim, name);
}

void ReplaceByAnotherFile(const std::string& name, const std::string&) {
  // The new file is made beside the old one and then renamed over it. Removing the old one first
  // could let the system reuse its inode number, and the two would look the same.
  WriteWholeFile(name + ".new", "someone else's");
  std::filesystem::rename(name + ".new", name);
}

}  // namespace

// ReadRecordOrDie notes which file it read in read_from, and DosReplaceFile compares that with
// what the name leads to now. A name that has vanished is no conflict: the record is written anew.
TEST_F(FilesTest, ReplaceFileWithTheIdentityReadWritesOnlyTheFileThatWasRead) {
  const SameFileCase cases[] = {
      {"unchanged", false, nullptr, kDosOk, ""},
      {"swapped for a link to another file", false, SwapForLink, kDosAccessDenied, "became a symbolic link"},
      {"replaced by another file", false, ReplaceByAnotherFile, kDosAccessDenied, "not the file the door read"},
      {"removed", false, [](const std::string& n, const std::string&) { std::filesystem::remove(n); }, kDosOk, ""},
      {"a link, unchanged", true, nullptr, kDosOk, ""},
      {"a link pointed elsewhere", true, SwapForLink, kDosAccessDenied, "not the file the door read"},
  };
  for (const SameFileCase& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir place;
    const std::string real = place / "QVDOOR.REAL";
    const std::string name = place / "QVDOOR.1";
    const std::string victim = place / "victim";
    // Longer than the record, so both an overwritten start and a cut to ten bytes would show.
    WriteWholeFile(victim, std::string(6000, 'v'));
    WriteWholeFile(c.read_through_link ? real : name, "old record");
    if (c.read_through_link) std::filesystem::create_symlink(real, name);
    FileIdentity read_from;
    char record[10];
    ASSERT_EQ(RunProgram([&] { ReadRecordOrDie(name, kOpenReadWrite, record, sizeof record, &read_from); }), 0);
    EXPECT_TRUE(read_from.known);
    EXPECT_EQ(read_from.was_link, c.read_through_link);
    // Calling an empty std::function throws, so rows without a change are passed over.
    if (c.meanwhile) c.meanwhile(name, victim);
    // read_from is updated as well as compared: it receives the reason for a refusal or, after a
    // swap, the identity of the new file.
    EXPECT_EQ(DosReplaceFile(name, "new record", 10, &read_from), c.code);
    EXPECT_EQ(ReadWholeFile(victim), std::string(6000, 'v')) << "the other file is untouched";
    if (c.code != kDosOk) {
      EXPECT_NE(read_from.refused_why.find(c.refused_says), std::string::npos) << read_from.refused_why;
      continue;
    }
    EXPECT_EQ(read_from.refused_why, "");
    EXPECT_EQ(ReadWholeFile(name), "new record");
    // A link must still be a link after the write, and a plain name must not have become one.
    EXPECT_EQ(std::filesystem::is_symlink(name), c.read_through_link);
    // The swap gave the record a new inode: a second write-back finds it.
    EXPECT_EQ(DosReplaceFile(name, "2nd record", 10, &read_from), kDosOk);
    EXPECT_EQ(ReadWholeFile(name), "2nd record");
  }
}

TEST_F(FilesTest, ReplaceFileInPlaceWithTheIdentityReadRefusesALinkPutThereSince) {
  // A second name keeps the write-back in place (no swap).
  ScratchDir place;
  const std::string name = place / "QVDOOR.1";
  const std::string victim = place / "victim";
  WriteWholeFile(name, "old record");
  WriteWholeFile(victim, std::string(6000, 'v'));
  ASSERT_EQ(link(name.c_str(), (place / "second").c_str()), 0);
  FileIdentity read_from;
  char record[10];
  ASSERT_EQ(RunProgram([&] { ReadRecordOrDie(name, kOpenReadWrite, record, sizeof record, &read_from); }), 0);
  ASSERT_EQ(DosReplaceFile(name, "new record", 10, &read_from), kDosOk);
  EXPECT_EQ(ReadWholeFile(place / "second"), "new record") << "written in place";
  // The record itself lives on under its second name; only the name the door uses now leads to the
  // victim.
  SwapForLink(name, victim);
  // The in-place path opens the existing file, so it needs the identity check as much as the swap
  // does: following the link would write over the victim.
  EXPECT_EQ(DosReplaceFile(name, "3rd record", 10, &read_from), kDosAccessDenied);
  EXPECT_EQ(ReadWholeFile(victim), std::string(6000, 'v'));
}

TEST_F(FilesTest, OpenNotFollowingRefusesALinkAndOpensOrCreatesAPlainName) {
  const std::string target = disk / "Node/RECORD.DAT";
  const std::string link_name = disk / "Node/link.cap";
  std::filesystem::create_symlink(target, link_name);
  // A create that followed this link would make the missing file at its far end, so nowhere must
  // still be absent after both rounds.
  std::filesystem::create_symlink(disk / "Node/nowhere", disk / "Node/dangling.cap");
  // Both ways are tried, because asking to create must not weaken the refusal of links.
  for (bool create : {false, true}) {
    DosFile file;
    EXPECT_EQ(DosOpenNotFollowing(link_name, 0x01, create, &file), kDosAccessDenied) << create;
    EXPECT_EQ(DosOpenNotFollowing(disk / "Node/dangling.cap", 0x01, create, &file), kDosAccessDenied) << create;
    EXPECT_FALSE(std::filesystem::exists(disk / "Node/nowhere"));
  }
  EXPECT_EQ(ReadWholeFile(target), "0123456789");
  DosFile file;
  ASSERT_EQ(DosOpenNotFollowing(disk / "Node/fresh.cap", 0x01, true, &file), kDosOk);
  DosClose(file);
  ASSERT_EQ(DosOpenNotFollowing(target, 0x01, false, &file), kDosOk);
  DosClose(file);
}

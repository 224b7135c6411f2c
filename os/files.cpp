#include "os/files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "os/dos_error.h"
#include "os/hints.h"
#include "os/paths.h"

namespace upleech {

namespace {


bool IsDirectory(const std::string& linux_path) {
  struct stat info;
  return stat(linux_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The DOS number for a failed call on linux_path: a missing name is "file
// not found" when its directory exists and "path not found" when it does
// not, as DOS tells the two apart.
int ErrorForPath(int err, const std::string& linux_path) {
  if (err == ENOENT && !IsDirectory(LinuxDirectoryPart(linux_path))) return kDosPathNotFound;
  return DosErrorFromErrno(err);
}

// The open flags of a DOS access-and-sharing byte. The sharing bits (4-6)
// need nothing on Linux: every open there shares as "deny none" does.
bool AccessFlags(uint8_t mode, int* flags) {
  switch (mode & 0x07) {
    case 0: *flags = O_RDONLY; return true;
    case 1: *flags = O_WRONLY; return true;
    case 2: *flags = O_RDWR; return true;
    default: return false;
  }
}

// Opens linux_path as a regular file only. The open does not wait (a FIFO
// without a writer, a terminal without carrier) and takes no controlling
// terminal; what it opened is then looked at, and anything but a regular
// file (a directory, FIFO, device, socket, a link to /dev/zero) is closed
// again and refused as access denied, before any read could block or
// never end. The descriptor then blocks as usual.
int OpenRegularFile(const std::string& linux_path, int flags, mode_t create_mode, int* fd_out) {
  int fd = open(linux_path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, create_mode);
  if (fd < 0) return errno == ENXIO ? kDosAccessDenied : ErrorForPath(errno, linux_path);
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return kDosAccessDenied;
  }
  int status = fcntl(fd, F_GETFL);
  if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    close(fd);
    return DosErrorFromErrno(errno);
  }
  *fd_out = fd;
  return kDosOk;
}

int OpenResolved(const std::string& name, int flags, mode_t create_mode, DosFile* file) {
  std::string path;
  int code = ResolvePath(name, &path);
  if (code != kDosOk) return code;
  int fd = -1;
  code = OpenRegularFile(path, flags, create_mode, &fd);
  if (code != kDosOk) return code;
  file->fd = fd;
  file->name = name;
  return kDosOk;
}

bool DiskFull(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

// A read on a handle opened for writing only, or a write on one opened for
// reading only: DOS refuses it as access denied.
int TransferError(int err) { return err == EBADF ? kDosAccessDenied : DosErrorFromErrno(err); }

// Writes all bytes to fd; returns 0, 101 for a short write, or the DOS number.
int WriteAll(int fd, const uint8_t* data, std::size_t count) {
  std::size_t put = 0;
  while (put < count) {
    ssize_t n = write(fd, data + put, count - put);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return DiskFull(errno) ? kDosDiskWriteError : DosErrorFromErrno(errno);
    if (n == 0) return kDosDiskWriteError;
    put += static_cast<std::size_t>(n);
  }
  return kDosOk;
}

// Closes fd; a failure there is the write's failure too.
int CloseWritten(int fd, int code) {
  if (close(fd) != 0 && code == kDosOk) code = DiskFull(errno) ? kDosDiskWriteError : DosErrorFromErrno(errno);
  return code;
}

int SyncWritten(int fd) {
  if (fsync(fd) == 0) return kDosOk;
  return DiskFull(errno) ? kDosDiskWriteError : DosErrorFromErrno(errno);
}

// The permissions a new file gets under the umask.
mode_t NewFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Gives the new file the old one's owner, group and permissions (in that
// order: the owner's change may clear set-id bits, and only root gives a
// file away). Without an old file it keeps the door's user and the umask.
int TakeOverAttributes(int fd, const struct stat* old_info) {
  if (old_info == nullptr) return fchmod(fd, NewFileMode()) == 0 ? kDosOk : DosErrorFromErrno(errno);
  struct stat info;
  if (fstat(fd, &info) != 0) return DosErrorFromErrno(errno);
  bool other_owner = info.st_uid != old_info->st_uid || info.st_gid != old_info->st_gid;
  if (other_owner && fchown(fd, old_info->st_uid, old_info->st_gid) != 0) return DosErrorFromErrno(errno);
  if (fchmod(fd, old_info->st_mode & 07777) != 0) return DosErrorFromErrno(errno);
  return kDosOk;
}

// Writes the new contents to a fresh file beside linux_path, with the old
// file's owner and permissions, and flushes it to the disk.
// *written_info is the new file's.
int WriteTemporary(const std::string& linux_path, const struct stat* old_info, const void* data,
                   std::size_t count, std::string* temporary, struct stat* written_info) {
  std::string pattern = LinuxDirectoryPart(linux_path) + "/.qvnew-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return ErrorForPath(errno, linux_path);
  *temporary = name.data();
  int code = WriteAll(fd, static_cast<const uint8_t*>(data), count);
  if (code == kDosOk) code = TakeOverAttributes(fd, old_info);
  if (code == kDosOk) code = SyncWritten(fd);
  if (code == kDosOk && fstat(fd, written_info) != 0) code = DosErrorFromErrno(errno);
  return CloseWritten(fd, code);
}

// Makes the rename itself durable.
void SyncDirectory(const std::string& directory) {
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// The new file beside the old one, renamed over it (the rename replaces the
// name itself, never what a link there points to). A known identity becomes
// the new file's.
int ReplaceAtomically(const std::string& linux_path, const struct stat* old_info, const void* data,
                      std::size_t count, FileIdentity* same_file) {
  std::string temporary;
  struct stat written_info {};
  int code = WriteTemporary(linux_path, old_info, data, count, &temporary, &written_info);
  if (code == kDosOk && rename(temporary.c_str(), linux_path.c_str()) != 0) code = ErrorForPath(errno, linux_path);
  if (code != kDosOk) {
    if (!temporary.empty()) unlink(temporary.c_str());
    return code;
  }
  SyncDirectory(LinuxDirectoryPart(linux_path));
  if (same_file != nullptr && same_file->known) {
    same_file->device = written_info.st_dev;
    same_file->inode = written_info.st_ino;
  }
  return kDosOk;
}

// Whether info is the file that was read; else says so in refused_why.
bool IsFileRead(const struct stat& info, FileIdentity& same_file, const std::string& linux_path) {
  if (info.st_dev == same_file.device && info.st_ino == same_file.inode) return true;
  same_file.refused_why = linux_path + " is not the file the door read (it was replaced)";
  return false;
}

void SayBecameLink(FileIdentity& same_file, const std::string& linux_path) {
  same_file.refused_why = linux_path + " became a symbolic link after the door read it";
}

// Room for count bytes from the start of fd before a byte of it changes,
// so that a full disk leaves the old contents whole. Where the file system
// cannot reserve room, the old file's own blocks must be enough.
int ReserveRoom(int fd, std::size_t count) {
  if (count == 0) return kDosOk;
  // Past the file-size limit the write would stop in the middle.
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && count > limit.rlim_cur) {
    return kDosDiskWriteError;
  }
  if (fallocate(fd, 0, 0, static_cast<off_t>(count)) == 0) return kDosOk;
  if (DiskFull(errno)) return kDosDiskWriteError;
  if (errno != EOPNOTSUPP && errno != ENOSYS) return DosErrorFromErrno(errno);
  struct stat info;
  if (fstat(fd, &info) != 0) return DosErrorFromErrno(errno);
  return static_cast<std::size_t>(info.st_size) >= count ? kDosOk : kDosDiskWriteError;
}

// The same file rewritten: for a file only its own permissions let the door
// write, or one the door could not give back to its owner. The bytes go
// over the old ones from the start, the rest is cut off, then all of it is
// flushed.
// With a known identity the last name is not followed (a link there now
// is refused by the open) and the file opened must be the one read.
int ReplaceInPlace(const std::string& linux_path, const void* data, std::size_t count,
                   FileIdentity* same_file) {
  const bool checked = same_file != nullptr && same_file->known;
  int fd = -1;
  int code = OpenRegularFile(linux_path, O_WRONLY | (checked ? O_NOFOLLOW : 0), 0, &fd);
  if (checked && code != kDosOk) {
    struct stat info;
    if (lstat(linux_path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) SayBecameLink(*same_file, linux_path);
    return code;
  }
  if (code != kDosOk) return code;
  struct stat opened {};
  if (checked && fstat(fd, &opened) != 0) opened = {};  // unknown: never the file read
  if (checked && !IsFileRead(opened, *same_file, linux_path)) {
    close(fd);
    return kDosAccessDenied;
  }
  code = ReserveRoom(fd, count);
  if (code == kDosOk) code = WriteAll(fd, static_cast<const uint8_t*>(data), count);
  if (code == kDosOk && ftruncate(fd, static_cast<off_t>(count)) != 0) code = DosErrorFromErrno(errno);
  if (code == kDosOk) code = SyncWritten(fd);
  return CloseWritten(fd, code);
}

// The old file may be swapped for a new one: the door may write it (as its
// own permissions say), and no other name shares it.
bool MaySwapFile(const std::string& linux_path, const struct stat& info) {
  return info.st_nlink == 1 && faccessat(AT_FDCWD, linux_path.c_str(), W_OK, AT_EACCESS) == 0;
}

}  // namespace

int DosOpen(const std::string& name, uint8_t mode, DosFile* file) {
  int flags = 0;
  if (!AccessFlags(mode, &flags)) return kDosInvalidAccess;
  return OpenResolved(name, flags, 0, file);
}

int DosCreate(const std::string& name, DosFile* file) {
  return OpenResolved(name, O_RDWR | O_CREAT | O_TRUNC, 0666, file);
}

int DosOpenNotFollowing(const std::string& name, uint8_t mode, bool create, DosFile* file) {
  if (create) return OpenResolved(name, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666, file);
  int flags = 0;
  if (!AccessFlags(mode, &flags)) return kDosInvalidAccess;
  return OpenResolved(name, flags | O_NOFOLLOW, 0, file);
}

int DosRead(DosFile& file, void* buffer, std::size_t count, std::size_t* got) {
  *got = 0;
  if (file.fd < 0) return kDosFileNotOpen;
  auto* bytes = static_cast<uint8_t*>(buffer);
  while (*got < count) {
    ssize_t n = read(file.fd, bytes + *got, count - *got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return TransferError(errno);
    if (n == 0) break;  // end of file: a short count, as DOS gives
    *got += static_cast<std::size_t>(n);
  }
  return kDosOk;
}

int DosWrite(DosFile& file, const void* buffer, std::size_t count, std::size_t* put) {
  *put = 0;
  if (file.fd < 0) return kDosFileNotOpen;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  while (*put < count) {
    ssize_t n = write(file.fd, bytes + *put, count - *put);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && DiskFull(errno)) break;  // DOS reports a full disk as a short count
    if (n < 0) return TransferError(errno);
    if (n == 0) break;
    *put += static_cast<std::size_t>(n);
  }
  return kDosOk;
}

int DosSeek(DosFile& file, int64_t offset, int whence, int64_t* position) {
  if (file.fd < 0) return kDosFileNotOpen;
  off_t at = lseek(file.fd, static_cast<off_t>(offset), whence);
  if (at < 0) return DosErrorFromErrno(errno);
  if (position) *position = at;
  return kDosOk;
}

int DosTruncateAtPosition(DosFile& file) {
  if (file.fd < 0) return kDosFileNotOpen;
  off_t at = lseek(file.fd, 0, SEEK_CUR);
  if (at < 0 || ftruncate(file.fd, at) != 0) return DosErrorFromErrno(errno);
  return kDosOk;
}

int DosClose(DosFile& file) {
  if (file.fd < 0) return kDosFileNotOpen;
  int result = close(file.fd);
  file.fd = -1;
  if (result != 0 && errno != EINTR) return DiskFull(errno) ? kDosDiskWriteError : DosErrorFromErrno(errno);
  return kDosOk;
}

int DosGetAttributes(const std::string& name, uint16_t* attributes) {
  std::string path;
  int code = ResolvePath(name, &path);
  if (code != kDosOk) return code;
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return ErrorForPath(errno, path);
  *attributes = 0;
  if (S_ISDIR(info.st_mode)) *attributes |= kAttrDirectory;
  if (access(path.c_str(), W_OK) != 0) *attributes |= kAttrReadOnly;
  return kDosOk;
}

int DosGetCurrentDirectory(std::string* directory) {
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return DosErrorFromErrno(errno);
    buffer.resize(buffer.size() * 2);
  }
  *directory = buffer.data();
  return kDosOk;
}

int DosChangeDirectory(const std::string& name) {
  std::string path;
  int code = ResolvePath(name, &path);
  if (code != kDosOk) return code;
  if (chdir(path.c_str()) != 0) {
    // DOS knows only "path not found" for a directory it cannot enter.
    return (errno == ENOENT || errno == ENOTDIR) ? kDosPathNotFound : DosErrorFromErrno(errno);
  }
  return kDosOk;
}

namespace {

// A name that is a symbolic link is replaced where the link points, so the
// link itself stays.
std::string LinkTarget(const std::string& linux_path) {
  struct stat info;
  if (lstat(linux_path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return linux_path;
  char* real = realpath(linux_path.c_str(), nullptr);
  if (real == nullptr) return linux_path;
  std::string target = real;
  std::free(real);
  return target;
}

}  // namespace

namespace {

// The name to write and what is there now. A name that was no link when
// the record was read is not followed: a link there now is refused, as is
// a file other than the one read. A name gone since is written anew (the
// swap creates it without following anything).
int FindFileRead(std::string* path, FileIdentity* same_file, struct stat* info, bool* missing) {
  *missing = false;
  const bool checked = same_file != nullptr && same_file->known;
  if (!checked || same_file->was_link) *path = LinkTarget(*path);
  int found = checked && !same_file->was_link ? lstat(path->c_str(), info) : stat(path->c_str(), info);
  if (found != 0) {
    if (errno != ENOENT) return ErrorForPath(errno, *path);
    *missing = true;
    return kDosOk;
  }
  if (checked && S_ISLNK(info->st_mode)) {
    SayBecameLink(*same_file, *path);
    return kDosAccessDenied;
  }
  if (!S_ISREG(info->st_mode)) return kDosAccessDenied;
  if (checked && !IsFileRead(*info, *same_file, *path)) return kDosAccessDenied;
  return kDosOk;
}

}  // namespace

int DosReplaceFile(const std::string& name, const void* data, std::size_t count, FileIdentity* same_file) {
  std::string path;
  int code = ResolvePath(name, &path);
  if (code != kDosOk) return code;
  if (same_file != nullptr) same_file->refused_why.clear();
  struct stat info {};
  bool missing = false;
  code = FindFileRead(&path, same_file, &info, &missing);
  if (code != kDosOk) return code;
  if (missing) return ReplaceAtomically(path, nullptr, data, count, same_file);
  // A directory the door cannot write in, an owner it cannot give the new
  // file, a disk too full for a second copy: the file is written in place.
  if (MaySwapFile(path, info) && ReplaceAtomically(path, &info, data, count, same_file) == kDosOk) return kDosOk;
  return ReplaceInPlace(path, data, count, same_file);
}

std::string LinuxPathOf(const std::string& name) {
  std::string path;
  return ResolvePath(name, &path) == kDosOk ? path : name;
}

namespace {

// Which file fd is, and whether the name was a link just before it was
// opened (was_link_before). A name swapped for a link between the two
// shows as no link with the link's file: its write-back is then refused.
void NoteFileRead(int fd, bool was_link_before, FileIdentity* read_from) {
  struct stat info;
  if (fstat(fd, &info) != 0) return;
  read_from->known = true;
  read_from->was_link = was_link_before;
  read_from->device = info.st_dev;
  read_from->inode = info.st_ino;
  read_from->refused_why.clear();
}

bool NameIsLink(const std::string& name) {
  std::string path;
  struct stat info;
  return ResolvePath(name, &path) == kDosOk && lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

}  // namespace

void ReadRecordOrDie(const std::string& name, uint8_t mode, void* buffer, std::size_t count,
                     FileIdentity* read_from) {
  const bool was_link = read_from != nullptr && NameIsLink(name);
  DosFile file;
  int code = DosOpen(name, mode, &file);
  if (code != kDosOk) RunTimeIoError(code, name);
  if (read_from != nullptr) NoteFileRead(file.fd, was_link, read_from);
  std::size_t got = 0;
  code = DosRead(file, buffer, count, &got);
  DosClose(file);
  if (code != kDosOk) RunTimeIoError(code, name);
  if (got < count) RunTimeIoError(kDosReadPastEnd, name, ShortRecordHint(name, got, count));
}

}  // namespace upleech

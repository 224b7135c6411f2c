#include "os/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "os/dos_error.h"
#include "os/paths.h"

namespace {

std::string DirectoryPart(const std::string& linux_path) {
  std::size_t slash = linux_path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : linux_path.substr(0, slash);
}

bool IsDirectory(const std::string& linux_path) {
  struct stat info;
  return stat(linux_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The DOS number for a failed call on linux_path: a missing name is "file
// not found" when its directory exists and "path not found" when it does
// not, as DOS tells the two apart.
int ErrorForPath(int err, const std::string& linux_path) {
  if (err == ENOENT && !IsDirectory(DirectoryPart(linux_path))) return kDosPathNotFound;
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

int OpenResolved(const std::string& name, int flags, mode_t create_mode, DosFile* file) {
  std::string path;
  int code = ResolvePath(name, &path);
  if (code != kDosOk) return code;
  int fd = open(path.c_str(), flags | O_CLOEXEC, create_mode);
  if (fd < 0) return ErrorForPath(errno, path);
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    // Linux opens a directory for reading; DOS refuses it.
    close(fd);
    return kDosAccessDenied;
  }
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

// The permissions a replacement takes: the old file's, or what a newly
// created file would get under the umask.
mode_t ReplacementMode(const std::string& linux_path) {
  struct stat info;
  if (stat(linux_path.c_str(), &info) == 0) return info.st_mode & 07777;
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Writes the new contents to a fresh file beside linux_path and flushes it.
int WriteTemporary(const std::string& linux_path, const void* data, std::size_t count,
                   std::string* temporary) {
  std::string pattern = DirectoryPart(linux_path) + "/.qvnew-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return ErrorForPath(errno, linux_path);
  *temporary = name.data();
  int code = WriteAll(fd, static_cast<const uint8_t*>(data), count);
  if (code == kDosOk && fchmod(fd, ReplacementMode(linux_path)) != 0) code = DosErrorFromErrno(errno);
  if (code == kDosOk && fsync(fd) != 0) code = DiskFull(errno) ? kDosDiskWriteError : DosErrorFromErrno(errno);
  if (close(fd) != 0 && code == kDosOk) code = DiskFull(errno) ? kDosDiskWriteError : DosErrorFromErrno(errno);
  return code;
}

// Makes the rename itself durable.
void SyncDirectory(const std::string& directory) {
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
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

int DosReplaceFile(const std::string& name, const void* data, std::size_t count) {
  std::string path;
  int code = ResolvePath(name, &path);
  if (code != kDosOk) return code;
  path = LinkTarget(path);
  if (IsDirectory(path)) return kDosAccessDenied;
  std::string temporary;
  code = WriteTemporary(path, data, count, &temporary);
  if (code == kDosOk && rename(temporary.c_str(), path.c_str()) != 0) code = ErrorForPath(errno, path);
  if (code != kDosOk) {
    if (!temporary.empty()) unlink(temporary.c_str());
    return code;
  }
  SyncDirectory(DirectoryPart(path));
  return kDosOk;
}

std::string LinuxPathOf(const std::string& name) {
  std::string path;
  return ResolvePath(name, &path) == kDosOk ? path : name;
}

void ReadRecordOrDie(const std::string& name, uint8_t mode, void* buffer, std::size_t count) {
  DosFile file;
  int code = DosOpen(name, mode, &file);
  if (code != kDosOk) RunTimeIoError(code, name);
  std::size_t got = 0;
  code = DosRead(file, buffer, count, &got);
  DosClose(file);
  if (code != kDosOk) RunTimeIoError(code, name);
  if (got < count) RunTimeIoError(kDosReadPastEnd, name);
}

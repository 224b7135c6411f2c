#pragma once
// File services with DOS semantics: every call returns 0 or a DOS error
// number (os/dos_error.h). Names go through the path resolver.
#include <cstddef>
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace upleech {

// Access-and-sharing byte of the DOS open (INT 21h AH=3Dh AL).
inline constexpr uint8_t kOpenReadOnly = 0x00;
inline constexpr uint8_t kOpenReadWrite = 0x02;           // compatibility sharing
inline constexpr uint8_t kOpenReadOnlyDenyNone = 0x40;
inline constexpr uint8_t kOpenReadWriteDenyNone = 0x42;

// The file a record was read from, for its write-back: whether its name
// was a symbolic link then, and which file (device and inode) was read.
struct FileIdentity {
  bool known = false;
  bool was_link = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string refused_why;  // set when a write-back found another file there
};

struct DosFile {
  int fd = -1;
  std::string name;  // as the caller gave it, for error reports
};

// Opens only regular files: a directory, FIFO, device or socket (also
// behind a symbolic link) is refused as access denied (5) before anything
// could wait on it.
int DosOpen(const std::string& name, uint8_t mode, DosFile* file);
int DosCreate(const std::string& name, DosFile* file);  // truncates an existing file
// As DosOpen, or DosCreate when create is set, except that a name that is a
// symbolic link is not followed: refused as access denied (5).
int DosOpenNotFollowing(const std::string& name, uint8_t mode, bool create, DosFile* file);
int DosRead(DosFile& file, void* buffer, std::size_t count, std::size_t* got);
// A short write (full disk) is reported as 0 bytes written beyond what fit;
// callers that must not lose data check *put.
int DosWrite(DosFile& file, const void* buffer, std::size_t count, std::size_t* put);
int DosSeek(DosFile& file, int64_t offset, int whence, int64_t* position);
int DosTruncateAtPosition(DosFile& file);  // the DOS write of 0 bytes
int DosClose(DosFile& file);

// Attributes of a name (INT 21h AX=4300h); 0x10 directory.
inline constexpr uint16_t kAttrDirectory = 0x10;
inline constexpr uint16_t kAttrReadOnly = 0x01;
int DosGetAttributes(const std::string& name, uint16_t* attributes);

// Current directory (as a Linux path) and changing it through the resolver.
int DosGetCurrentDirectory(std::string* directory);
int DosChangeDirectory(const std::string& name);

// Replaces the file's contents with count bytes: when the call returns,
// the file holds either the old contents or the new ones, whole (barring a
// device error in the middle of an in-place write; only the swap also keeps
// a reader during the call from seeing a mix). Where the door may write the
// file and its directory, and can give a new file the old one's owner,
// group and permissions, the bytes go to a new file beside it, are flushed
// to the disk, and the new file is renamed over the old one. Otherwise (a
// directory the door cannot write in, a file of another owner, a disk too
// full for a second copy, a file with other names) the file itself is
// rewritten: room for the bytes is reserved first (and the file-size limit
// checked), then they go over the old ones, the rest is cut off and all is
// flushed. On a failure before any old byte changed, the old file is left
// as it was; a full disk or a short write gives 101. A name that is no
// regular file is refused (5).
//
// With the identity of the file that was read (ReadRecordOrDie), only that
// file is written: a name that was no symbolic link when it was read is not
// followed now (a link put there since is refused), and the file found must
// be the one read (same device and inode); otherwise nothing is written,
// the answer is 5 and refused_why says what was found. A name that was a
// link is followed to the file it names, which must be the one read. After
// a swap the identity is the new file's, so a later write-back finds it.
int DosReplaceFile(const std::string& name, const void* data, std::size_t count,
                   FileIdentity* same_file = nullptr);

// The Linux path of a name (the path resolver); the name itself when it
// cannot be resolved. For messages.
std::string LinuxPathOf(const std::string& name);

// Reads exactly count bytes or ends the program with the run-time I/O error
// (100 when the file is shorter). Opens, reads and closes. With read_from,
// notes which file was read, for its write-back (DosReplaceFile).
void ReadRecordOrDie(const std::string& name, uint8_t mode, void* buffer, std::size_t count,
                     FileIdentity* read_from = nullptr);

}  // namespace upleech

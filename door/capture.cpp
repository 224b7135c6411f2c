#include "door/capture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "door/kit_state.h"
#include "door/text_helpers.h"
#include "os/dos_error.h"
#include "os/files.h"
#include "os/paths.h"

namespace upleech {

namespace {

constexpr uint8_t kOpenWriteOnly = 0x01;

// A failure without an errno (a short write the library did not explain)
// counts as a disk write error.
[[noreturn]] void CaptureFailed(int err) {
  const ShortString name = Kit.CaptureName;
  RunTimeIoError(err == 0 ? kDosDiskWriteError : DosErrorFromErrno(err), name);
}

// Where others may write in the capture directory, a symbolic link named
// as the capture file is followed only when the door's own user or the
// directory's owner made it, as the kernel's rule for links in shared
// directories has it: anyone else could point it at a file of the door's
// user, which the caller's session would then overwrite. Empty when the
// name may be opened as usual; else why not.
std::string ForeignLinkInSharedDirectory(const std::string& linux_path, bool* shared) {
  *shared = false;
  std::string directory = LinuxDirectoryPart(linux_path);
  struct stat dir_info;
  if (stat(directory.c_str(), &dir_info) != 0 || !S_ISDIR(dir_info.st_mode)) return "";
  if ((dir_info.st_mode & (S_IWGRP | S_IWOTH)) == 0) return "";
  *shared = true;
  struct stat link_info;
  if (lstat(linux_path.c_str(), &link_info) != 0 || !S_ISLNK(link_info.st_mode)) return "";
  if (link_info.st_uid == geteuid() || link_info.st_uid == dir_info.st_uid) {
    *shared = false;  // a link the door may follow
    return "";
  }
  return linux_path + " is a symbolic link of another user (uid " + std::to_string(link_info.st_uid) +
         ") in a directory others may write; the capture is not written through it";
}

// Opens the capture file; in a directory others may write, without
// following a link another user put there.
int OpenCaptureName(const ShortString& name, bool append, DosFile* file) {
  bool shared = false;
  const std::string linux_path = LinuxPathOf(name);
  std::string why = ForeignLinkInSharedDirectory(linux_path, &shared);
  if (!why.empty()) RunTimeIoError(kDosAccessDenied, name, why);
  if (!shared) return append ? DosOpen(name, kOpenWriteOnly, file) : DosCreate(name, file);
  int code = DosOpenNotFollowing(name, kOpenWriteOnly, !append, file);
  struct stat info;
  if (code != kDosOk && lstat(linux_path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    RunTimeIoError(code, name, linux_path + " became a symbolic link in a directory others may write; " +
                                   "the capture is not written through it");
  }
  return code;
}

}  // namespace

ShortString CaptureFileName() {
  return CutShort(Kit.Config.CaptureDir + "\\QVCAP" + Kit.NodeText + ".CAP");
}

// Opened through the DOS file layer, so a failure carries its DOS number
// (3 for a missing directory); the stream then owns the descriptor. A link
// another user put in a capture directory others may write is refused (5)
// with a hint line saying so.
void OpenCaptureFile() {
  CloseCaptureFile();
  Kit.CaptureName = CaptureFileName();
  const bool append = FileExists(Kit.CaptureName);
  DosFile file;
  int code = OpenCaptureName(Kit.CaptureName, append, &file);
  if (code != kDosOk) RunTimeIoError(code, Kit.CaptureName);
  errno = 0;
  Kit.CaptureFile = fdopen(file.fd, append ? "ab" : "wb");
  if (Kit.CaptureFile == nullptr) {
    int err = errno;
    DosClose(file);
    CaptureFailed(err);
  }
}

void WriteCaptureText(const ShortString& text) {
  if (Kit.CaptureFile == nullptr || text.empty()) return;
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), Kit.CaptureFile) != text.size() ||
      std::fflush(Kit.CaptureFile) != 0) {
    CaptureFailed(errno);
  }
}

void CloseCaptureFile() {
  std::FILE* file = Kit.CaptureFile;
  if (file == nullptr) return;
  Kit.CaptureFile = nullptr;
  errno = 0;
  if (std::fclose(file) != 0) CaptureFailed(errno);
}

void ToggleCapture() {
  Kit.Door.CaptureOn = !Kit.Door.CaptureOn;
  if (Kit.Door.CaptureOn) {
    OpenCaptureFile();
  } else {
    CloseCaptureFile();
  }
}

}  // namespace upleech

#include "door/capture.h"

#include <cerrno>
#include <cstdio>

#include "door/kit_state.h"
#include "door/text_helpers.h"
#include "os/dos_error.h"
#include "os/files.h"

namespace upleech {

namespace {

constexpr uint8_t kOpenWriteOnly = 0x01;

// A failure without an errno (a short write the library did not explain)
// counts as a disk write error.
[[noreturn]] void CaptureFailed(int err) {
  const ShortString name = Kit.CaptureName;
  RunTimeIoError(err == 0 ? kDosDiskWriteError : DosErrorFromErrno(err), name);
}

}  // namespace

ShortString CaptureFileName() {
  return CutShort(Kit.Config.CaptureDir + "\\QVCAP" + Kit.NodeText + ".CAP");
}

// Opened through the DOS file layer, so a failure carries its DOS number
// (3 for a missing directory); the stream then owns the descriptor.
void OpenCaptureFile() {
  CloseCaptureFile();
  Kit.CaptureName = CaptureFileName();
  const bool append = FileExists(Kit.CaptureName);
  DosFile file;
  int code = append ? DosOpen(Kit.CaptureName, kOpenWriteOnly, &file)
                    : DosCreate(Kit.CaptureName, &file);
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

#include "door/capture.h"

#include <cerrno>
#include <cstdio>

#include "door/kit_state.h"
#include "door/text_helpers.h"
#include "os/dos_error.h"
#include "os/paths.h"

namespace {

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

void OpenCaptureFile() {
  CloseCaptureFile();
  Kit.CaptureName = CaptureFileName();
  std::string path;
  int code = ResolvePath(Kit.CaptureName, &path);
  if (code != kDosOk) RunTimeIoError(code, Kit.CaptureName);
  const char* mode = FileExists(Kit.CaptureName) ? "ab" : "wb";
  errno = 0;
  Kit.CaptureFile = std::fopen(path.c_str(), mode);
  if (Kit.CaptureFile == nullptr) CaptureFailed(errno);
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

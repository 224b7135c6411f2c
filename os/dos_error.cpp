/*
 * Turns failed file calls into DOS error numbers and ends the program on those it cannot go on
 * from. An errno is mapped to a number, the number and path become one report line, and that line
 * goes to standard error and then to the hook. The number is finally handed to EndProgram.
 */
#include "os/dos_error.h"

#include <cerrno>
#include <cstdio>

#include "common/shown_controls.h"
#include "os/hints.h"
#include "os/program_end.h"

namespace upleech {

namespace {

struct DosErrorState {
  RunTimeErrorHook hook = nullptr;
};

DosErrorState ErrorState;

}  // namespace

const char* DosErrorMeaning(int code) {
  switch (code) {
    case kDosFileNotFound: return "file not found";
    case kDosPathNotFound: return "path not found";
    case kDosTooManyOpenFiles: return "too many open files";
    case kDosAccessDenied: return "file access denied";
    case kDosInvalidAccess: return "invalid file access code";
    case kDosInvalidDrive: return "invalid drive number";
    case kDosReadPastEnd: return "disk read error";
    case kDosDiskWriteError: return "disk write error";
    case kDosFileNotOpen: return "file not open";
    default: return "I/O error";
  }
}

// ENOENT gives 2 here whatever is missing; ErrorForPath in os/files.cpp picks 3 beforehand when
// the directory itself does not exist. An errno not listed, such as EIO, becomes 5.
int DosErrorFromErrno(int err) {
  switch (err) {
    case ENOENT: return kDosFileNotFound;
    case ENOTDIR: return kDosPathNotFound;
    case EMFILE:
    case ENFILE: return kDosTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: return kDosAccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kDosDiskWriteError;
    case EBADF: return kDosFileNotOpen;
    default: return kDosAccessDenied;
  }
}

std::string RunTimeErrorText(int code, const std::string& path) {
  return "Runtime error " + std::to_string(code) + ": " + DosErrorMeaning(code) + ": " + ControlsShown(path);
}

void RunTimeIoError(int code, const std::string& path) { RunTimeIoError(code, path, ""); }

// The report is flushed before the hint is written, and the hook gets the line without a line end.
// EndProgram comes last because nothing after it runs.
void RunTimeIoError(int code, const std::string& path, const std::string& hint) {
  std::string line = RunTimeErrorText(code, path);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  WriteHintLine(hint.empty() ? PathHint(code, path) : hint);
  if (ErrorState.hook) ErrorState.hook(line);
  EndProgram(code);
}

// There is one slot: a later hook replaces the earlier one, and null leaves only standard error.
void SetRunTimeErrorHook(RunTimeErrorHook hook) { ErrorState.hook = hook; }

}  // namespace upleech

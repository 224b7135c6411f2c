#pragma once
// The DOS error numbers every file operation carries (0: no error).

namespace upleech {

enum DosError : int {
  kDosOk = 0,
  kDosFileNotFound = 2,
  kDosPathNotFound = 3,
  kDosTooManyOpenFiles = 4,
  kDosAccessDenied = 5,
  kDosInvalidAccess = 12,
  kDosInvalidDrive = 15,
  kDosReadPastEnd = 100,
  kDosDiskWriteError = 101,
  kDosFileNotOpen = 103,
};

}  // namespace upleech

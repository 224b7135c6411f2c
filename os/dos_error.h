#pragma once
// The DOS error numbers' meanings (the numbers are in os/dos_codes.h), and
// the run-time I/O error end of the program: one report line, the number as
// exit code.
#include <string>

#include "os/dos_codes.h"

namespace upleech {

// The meaning of an error number in words ("file not found").
const char* DosErrorMeaning(int code);

// Maps a Linux errno to the DOS error number a DOS program would have seen.
int DosErrorFromErrno(int err);

// The report line: "Runtime error 2: file not found: /srv/bbs/NODE1/QVDOOR.1"
// (control bytes in the path shown as \xNN).
std::string RunTimeErrorText(int code, const std::string& path);

// Writes the report line on standard error (and on the local screen through
// the hook, when one is set) and ends the program with the error number.
// A hint line on standard error follows the report when the name is a DOS
// name: the Linux path it stands for, or the drive variable to set.
[[noreturn]] void RunTimeIoError(int code, const std::string& path);
// The same with the hint line given (the name's hint when it is empty).
[[noreturn]] void RunTimeIoError(int code, const std::string& path, const std::string& hint);

using RunTimeErrorHook = void (*)(const std::string& line);
void SetRunTimeErrorHook(RunTimeErrorHook hook);

}  // namespace upleech

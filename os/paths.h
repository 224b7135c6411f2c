#pragma once
// DOS names on a Linux disk: one resolver for every name the door builds.
//
// "\" and "/" both separate components; a leading drive "X:" maps to the
// directory named by QV_DRIVE_X (no mapping: invalid drive, error 15):
// "X:\NAME" starts at its root, "X:NAME" and "X:" at the drive's current
// directory (the current directory when it lies on drive X, else the
// drive's root), as DOS keeps one current directory per drive; each
// existing component is found case-insensitively (an exact match wins); a
// relative name is resolved against the current directory. A name that
// starts with "/" is a POSIX path from the Linux root; one that starts with
// "\" but has no drive is rooted on the current drive: the mapped drive
// whose directory holds the current directory (the deepest mapping), else
// the drive of SYSTEM (its letter, or the mapped drive its POSIX path lies
// on), else the Linux root. Components that do not exist yet keep the case
// written, so a created file takes it.
#include <string>

namespace upleech {

// Resolves name into *linux_path; returns 0 or a DOS error number (15 for an
// unmapped drive). A missing component is not an error here: the path is
// still formed, and the open that follows reports 2 or 3.
int ResolvePath(const std::string& name, std::string* linux_path);

// The directory part of a Linux path ("." when it has none, "/" for a file
// at the root) and its last part, the file's own name.
std::string LinuxDirectoryPart(const std::string& linux_path);
std::string LinuxLastPart(const std::string& linux_path);

}  // namespace upleech

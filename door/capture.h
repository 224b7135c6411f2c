#pragma once
// The capture file QVCAP<node>.CAP in NodeConfig.CaptureDir: a copy of
// everything sent to the caller, kept while DoorRecord.CaptureOn is true.
#include "common/short_string.h"

namespace upleech {

// CaptureDir + "\QVCAP" + node + ".CAP".
ShortString CaptureFileName();

// Opens the capture file for appending when it exists, else creates it.
// A failure ends the program with the run-time I/O error.
void OpenCaptureFile();

// Writes text unchanged to the open capture file (nothing when none is
// open). The bytes are handed to the disk at once, so the file is current
// whatever way the program ends. A failing write ends the program with the
// run-time I/O error.
void WriteCaptureText(const ShortString& text);

// Closes the capture file when one is open; a failing close ends the
// program with the run-time I/O error.
void CloseCaptureFile();

// The sysop's Alt-Q: DoorRecord.CaptureOn flipped, the file opened or
// closed to match.
void ToggleCapture();

}  // namespace upleech

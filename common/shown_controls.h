#pragma once
// Text from the host's files and the environment (a directory, a path)
// shown in a message: its control bytes (00h-1Fh, 7Fh) written as \xNN, so
// an escape sequence held in a record's field is seen, not acted on, by the
// terminal the message reaches. The run log writes a caller's name the same
// way.
#include <string>
#include <string_view>

namespace upleech {

// text with every control byte as \xNN (upper-case hex); other bytes as
// they are.
std::string ControlsShown(std::string_view text);

// Appends byte as \xNN (upper-case hex): the one way every message and log
// line of the door writes a byte it will not show as it is.
void AppendByteEscape(std::string& out, unsigned char byte);

}  // namespace upleech

#pragma once
// The ",utf8" line: a caller whose terminal speaks UTF-8 instead of code
// page 437.
//
// Outgoing, each byte becomes the UTF-8 text of the character it shows on
// the PC, control bytes unchanged (Cp437ByteToUtf8, common/cp437.h).
// Incoming, UTF-8 is decoded and each
// character becomes its code page 437 byte; a character the code page lacks
// and every malformed sequence (a stray continuation byte, a sequence cut
// short, an overlong form, a surrogate) arrives as '?'. The decoder keeps a
// sequence begun in one read and finishes it in the next.
#include <cstdint>
#include <vector>

namespace upleech {

struct Utf8Decoder {
  char32_t code_point = 0;
  int missing_bytes = 0;    // continuation bytes still expected
  int sequence_bytes = 0;   // length of the sequence being decoded
};

// One byte from the caller; a finished character (or '?') is appended to *out.
void Utf8DecodeByte(Utf8Decoder* decoder, uint8_t byte, std::vector<uint8_t>* out);

}  // namespace upleech

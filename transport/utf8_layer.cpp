#include "transport/utf8_layer.h"

#include "common/cp437.h"

namespace upleech {

namespace {

constexpr uint8_t kUnknown = '?';

// Smallest code point each sequence length may carry (shorter forms are
// overlong and refused).
char32_t SmallestForLength(int sequence_bytes) {
  switch (sequence_bytes) {
    case 2: return 0x80;
    case 3: return 0x800;
    default: return 0x10000;
  }
}

bool IsContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Length of the sequence a lead byte starts, 0 for a byte that starts none.
int SequenceLength(uint8_t byte) {
  if (byte >= 0xC2 && byte <= 0xDF) return 2;
  if ((byte & 0xF0) == 0xE0) return 3;
  if (byte >= 0xF0 && byte <= 0xF4) return 4;
  return 0;
}

void EmitCodePoint(char32_t code_point, std::vector<uint8_t>* out) {
  uint8_t byte = kUnknown;
  bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
  if (surrogate || code_point > 0x10FFFF || !UnicodeToCp437(code_point, &byte)) byte = kUnknown;
  out->push_back(byte);
}

void FinishSequence(Utf8Decoder* decoder, std::vector<uint8_t>* out) {
  if (decoder->code_point < SmallestForLength(decoder->sequence_bytes)) {
    out->push_back(kUnknown);
  } else {
    EmitCodePoint(decoder->code_point, out);
  }
  *decoder = Utf8Decoder{};
}

void StartSequence(Utf8Decoder* decoder, uint8_t byte, std::vector<uint8_t>* out) {
  if (byte < 0x80) {
    out->push_back(byte);
    return;
  }
  int length = SequenceLength(byte);
  if (length == 0) {
    out->push_back(kUnknown);
    return;
  }
  decoder->sequence_bytes = length;
  decoder->missing_bytes = length - 1;
  decoder->code_point = byte & (0x7F >> length);
}

}  // namespace

void Utf8DecodeByte(Utf8Decoder* decoder, uint8_t byte, std::vector<uint8_t>* out) {
  if (decoder->missing_bytes > 0) {
    if (IsContinuation(byte)) {
      decoder->code_point = (decoder->code_point << 6) | (byte & 0x3F);
      if (--decoder->missing_bytes == 0) FinishSequence(decoder, out);
      return;
    }
    // A sequence cut short: it counts as one unknown character, and the byte
    // that cut it starts afresh.
    out->push_back(kUnknown);
    *decoder = Utf8Decoder{};
  }
  StartSequence(decoder, byte, out);
}

}  // namespace upleech

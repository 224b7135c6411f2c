// The UTF-8 decoder on exact bytes. (Sequences split across reads are
// tested on real descriptors in test_transports.cpp.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/cp437.h"
#include "transport/utf8_layer.h"

using namespace upleech;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes FromText(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The decoder keeps an unfinished sequence between bytes, so one decoder serves the whole input. A
// new one for each call keeps the cases apart.
Bytes Decode(const Bytes& input) {
  Utf8Decoder decoder;
  Bytes out;
  for (uint8_t byte : input) Utf8DecodeByte(&decoder, byte, &out);
  return out;
}

struct DecodeCase {
  const char* name;
  Bytes input;
  Bytes cp437;
};

// The number of '?' shows when a sequence is given up. C0 can never be a lead, so it fails at once
// and AF is then a stray: two marks. E0 is a valid lead, so E0 80 AF is taken as a whole and gives
// one. A byte that cuts a sequence short is not lost: E2 96 'x' gives '?' and then 'x'.
const DecodeCase kDecodeCases[] = {
    {"ascii", FromText("Hello"), FromText("Hello")},
    {"control bytes pass", {0x00, 0x07, 0x0D, 0x1B, 0x7F}, {0x00, 0x07, 0x0D, 0x1B, 0x7F}},
    {"black square", FromText("\u25A0"), {0xFE}},
    {"box drawing", FromText("\u2554\u2550\u2557"), {0xC9, 0xCD, 0xBB}},
    {"latin letters", FromText("\u00E9\u00C7\u00FC"), {0x82, 0x80, 0x81}},
    {"greek and maths", FromText("\u03B1\u00DF\u221E"), {0xE0, 0xE1, 0xEC}},
    {"smiling face picture", FromText("\u263A"), {0x01}},
    {"no code page 437 glyph", FromText("\u20AC"), {'?'}},
    {"four-byte emoji", FromText("\U0001F600"), {'?'}},
    {"stray continuation", {'a', 0x80, 'b'}, {'a', '?', 'b'}},
    {"cut short by ascii", {0xE2, 0x96, 'x'}, {'?', 'x'}},
    {"cut short by a new lead", {0xC3, 0xE2, 0x96, 0xA0}, {'?', 0xFE}},
    {"overlong slash", {0xC0, 0xAF}, {'?', '?'}},
    {"overlong three-byte", {0xE0, 0x80, 0xAF}, {'?'}},
    {"surrogate", {0xED, 0xA0, 0x80}, {'?'}},
    {"beyond unicode", {0xF4, 0x90, 0x80, 0x80}, {'?'}},
    {"invalid lead", {0xFF, 'z'}, {'?', 'z'}},
};

TEST(Utf8Layer, Decodes) {
  for (const DecodeCase& c : kDecodeCases) EXPECT_EQ(Decode(c.input), c.cp437) << c.name;
}

// Covers 0x20 to 0xFF without 0x7F, 223 bytes in all. Two bytes sharing one glyph would fail here,
// as the decoder can return only one of them.
TEST(Utf8Layer, EveryGlyphComesBackAsItsByte) {
  for (int byte = 0x20; byte < 0x100; ++byte) {
    if (byte == 0x7F) continue;
    Utf8Decoder decoder;
    Bytes out;
    for (char ch : Cp437ByteToUtf8(static_cast<uint8_t>(byte))) {
      Utf8DecodeByte(&decoder, static_cast<uint8_t>(ch), &out);
    }
    EXPECT_EQ(out, Bytes{static_cast<uint8_t>(byte)}) << "byte " << byte;
  }
}

}  // namespace

// The telnet layer on exact bytes: each input is fed whole, split at every
// byte boundary and byte by byte, and must give the same data and replies.
#include <gtest/gtest.h>

#include <vector>

#include "transport/telnet_layer.h"

using namespace upleech;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, GA = 249,
                  AYT = 246, NOP = 241, SE = 240;
constexpr uint8_t kBinary = 0, kEcho = 1, kSga = 3, kTtype = 24, kNaws = 31, kLinemode = 34,
                  kNewEnviron = 39, kCompress2 = 86;
// A zlib stream (as a compressing caller would send it) of IAC SB NEW-ENVIRON
// IS IAC SE and one more byte ('x'); with IAC SB COMPRESS2 IAC SE before it,
// the 20 bytes that crashed the door when the library inflated them.
#define ZLIB_ENVIRON_IS 0x78, 0x9c, 0xfb, 0xff, 0x4b, 0x9d, 0xe1, 0xff, 0x87, 0x0a, 0x00, 0x12, 0xf4, \
                        0x04, 0x88
constexpr uint8_t CR = 13, LF = 10, NUL = 0;

// Capture is handed the address of sent, so a Wire has to stay where it is from TelnetStart to
// TelnetStop. Moving it would leave the layer writing to the old address.
struct Wire {
  TelnetLayer layer;
  Bytes sent;
};

// The layer hands over bytes in as many calls as it likes. Appending makes the result independent
// of how it groups them, so tests compare only the whole stream.
void Capture(void* context, const uint8_t* bytes, std::size_t size) {
  auto* sent = static_cast<Bytes*>(context);
  sent->insert(sent->end(), bytes, bytes + size);
}

// Starts a layer and forgets its opening negotiation.
void Start(Wire* wire) {
  // A failed ASSERT leaves only Start, not the test that called it. ASSERT also needs a function
  // returning void, which is why the Wire is filled through a pointer.
  ASSERT_TRUE(TelnetStart(&wire->layer, Capture, &wire->sent));
  // From here on, sent holds only what the fed input provokes, so an empty replies column means
  // the layer stayed silent.
  wire->sent.clear();
}

struct Result {
  Bytes data;
  Bytes replies;
};

// Cuts are ascending offsets into the input. With 4 bytes and cuts {1}, the ends become 1 and 4
// and the layer gets bytes 0 to 0, then 1 to 3. With no cuts the input goes in as one piece.
Result FeedInPieces(const Bytes& input, const std::vector<std::size_t>& cuts) {
  Wire wire;
  Start(&wire);
  Result result;
  std::size_t from = 0;
  std::vector<std::size_t> ends = cuts;
  ends.push_back(input.size());
  for (std::size_t end : ends) {
    // One layer and one data buffer serve all the pieces, so a command cut in half is completed
    // only if the layer remembers its state between calls.
    TelnetReceive(&wire.layer, input.data() + from, end - from, &result.data);
    from = end;
  }
  // Taken before the stop, so nothing sent while stopping can count as a reply.
  result.replies = wire.sent;
  TelnetStop(&wire.layer);
  return result;
}

struct ReceiveCase {
  const char* name;
  Bytes input;
  Bytes data;
  Bytes replies;
};

// The silent rows for echo, binary and go-ahead follow from the opening: the layer has already
// offered or asked for these, so the caller's DO or WILL is an answer, and answering it again
// could go round for ever. "CR, a command, LF" shows that a CR is remembered across IAC NOP, since
// the LF after it is still swallowed. In the compressed stream the pairs FF 4B and FF 87 vanish,
// leaving 11 of its 15 bytes.
const ReceiveCase kReceiveCases[] = {
    {"plain text", {'a', 'b', 'c'}, {'a', 'b', 'c'}, {}},
    {"escaped 0xFF", {IAC, IAC}, {0xFF}, {}},
    {"escaped 0xFF inside text", {'a', IAC, IAC, 'b'}, {'a', 0xFF, 'b'}, {}},
    {"two escaped 0xFF", {IAC, IAC, IAC, IAC}, {0xFF, 0xFF}, {}},
    {"CR NUL is CR", {'a', CR, NUL, 'b'}, {'a', CR, 'b'}, {}},
    {"CR LF is CR", {'a', CR, LF, 'b'}, {'a', CR, 'b'}, {}},
    {"CR CR LF", {CR, CR, LF}, {CR, CR}, {}},
    {"lone LF stays", {'a', LF, 'b'}, {'a', LF, 'b'}, {}},
    {"lone NUL stays", {NUL, 'x'}, {NUL, 'x'}, {}},
    {"CR then a key", {CR, 'x', LF}, {CR, 'x', LF}, {}},
    {"CR, a command, LF", {CR, IAC, NOP, LF}, {CR}, {}},
    {"caller agrees to our echo", {IAC, DO, kEcho, 'k'}, {'k'}, {}},
    {"caller agrees to binary both ways",
     {IAC, DO, kBinary, IAC, WILL, kBinary, IAC, DO, kSga, IAC, WILL, kSga},
     {},
     {}},
    {"caller refuses our echo", {IAC, DONT, kEcho}, {}, {}},
    {"caller offers to echo: refused", {IAC, WILL, kEcho}, {}, {IAC, DONT, kEcho}},
    {"caller offers terminal type: refused", {IAC, WILL, kTtype}, {}, {IAC, DONT, kTtype}},
    {"caller asks for window size: refused", {IAC, DO, kNaws}, {}, {IAC, WONT, kNaws}},
    {"caller asks for linemode: refused", {'x', IAC, DO, kLinemode, 'y'},
     {'x', 'y'}, {IAC, WONT, kLinemode}},
    {"subnegotiation", {'a', IAC, SB, kTtype, 0, 'v', 't', IAC, SE, 'b'}, {'a', 'b'}, {}},
    {"subnegotiation with escaped 0xFF",
     {IAC, SB, kNaws, 0, 80, IAC, IAC, 25, IAC, SE, 'z'}, {'z'}, {}},
    {"compression not agreed: what follows stays data",
     {IAC, SB, kCompress2, IAC, SE, 'a', 'b'}, {'a', 'b'}, {}},
    // Read as plain telnet: two of its bytes are IAC, each with the byte
    // after it a command.
    {"compressed stream read as plain telnet", {IAC, SB, kCompress2, IAC, SE, ZLIB_ENVIRON_IS},
     {0x78, 0x9c, 0xfb, 0x9d, 0xe1, 0x0a, 0x00, 0x12, 0xf4, 0x04, 0x88}, {}},
    {"empty environment list, then data", {IAC, SB, kNewEnviron, 0, IAC, SE, 'a', 'b'},
     {'a', 'b'}, {}},
    {"terminal type reply, then data", {IAC, SB, kTtype, 0, 'x', IAC, SE, 'a'}, {'a'}, {}},
    {"subnegotiation of an agreed option dropped too", {IAC, SB, kSga, 1, IAC, SE, 'a'},
     {'a'}, {}},
    {"subnegotiation holding SE and SB bytes", {IAC, SB, kNaws, SE, SB, IAC, IAC, IAC, SE, 'q'},
     {'q'}, {}},
    {"broken subnegotiation ends at a command", {IAC, SB, kTtype, 'v', IAC, NOP, 'b'}, {'b'}, {}},
    {"broken subnegotiation ends at a negotiation",
     {IAC, SB, kTtype, 'v', IAC, WILL, kEcho, 'b'}, {'b'}, {IAC, DONT, kEcho}},
    {"broken subnegotiation ends at another one",
     {IAC, SB, kTtype, 'v', IAC, SB, kNaws, 0, IAC, SE, 'c'}, {'c'}, {}},
    {"go-ahead, no-op and are-you-there", {'q', IAC, GA, IAC, NOP, IAC, AYT, 'r'},
     {'q', 'r'}, {}},
    {"0xFF data next to CR LF", {IAC, IAC, CR, LF, IAC, IAC}, {0xFF, CR, 0xFF}, {}},
};

class TelnetReceiveTest : public testing::TestWithParam<ReceiveCase> {};

TEST_P(TelnetReceiveTest, Whole) {
  const ReceiveCase& c = GetParam();
  Result result = FeedInPieces(c.input, {});
  EXPECT_EQ(result.data, c.data);
  EXPECT_EQ(result.replies, c.replies);
}

// Cuts run from 1 to size - 1, so neither piece is ever empty. For {'a', IAC, IAC, 'b'} they are
// 1, 2 and 3, and cut 2 parts the two IACs.
TEST_P(TelnetReceiveTest, SplitAtEveryBoundary) {
  const ReceiveCase& c = GetParam();
  for (std::size_t cut = 1; cut < c.input.size(); ++cut) {
    Result result = FeedInPieces(c.input, {cut});
    EXPECT_EQ(result.data, c.data) << "cut after byte " << cut;
    EXPECT_EQ(result.replies, c.replies) << "cut after byte " << cut;
  }
}

// Every offset is a cut, so each call brings exactly one byte and no command can be recognised
// from a single buffer.
TEST_P(TelnetReceiveTest, ByteByByte) {
  const ReceiveCase& c = GetParam();
  std::vector<std::size_t> cuts;
  for (std::size_t cut = 1; cut < c.input.size(); ++cut) cuts.push_back(cut);
  Result result = FeedInPieces(c.input, cuts);
  EXPECT_EQ(result.data, c.data);
  EXPECT_EQ(result.replies, c.replies);
}

// GoogleTest accepts only letters, digits and underscores here and wants each name once: "CR NUL
// is CR" becomes "CR_NUL_is_CR". Two case names that differ only in punctuation would therefore
// clash.
std::string CaseName(const testing::TestParamInfo<ReceiveCase>& info) {
  std::string name;
  for (const char* p = info.param.name; *p != '\0'; ++p) {
    // The cast matters because isalnum is undefined for a negative char.
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Input, TelnetReceiveTest, testing::ValuesIn(kReceiveCases), CaseName);

// Longer than the library's own subnegotiation buffer (16 KB), after which
// it would hand the rest over as data.
TEST(TelnetLayer, LongSubnegotiationDroppedWhole) {
  Bytes input = {'a', IAC, SB, kTtype};
  // Room made first: GCC 12 at -O2 reports the growing insert's move out
  // of the 4-byte start as out of bounds (-Warray-bounds, a false positive).
  input.reserve(input.size() + 40000 + 3);
  input.insert(input.end(), 40000, 'x');
  input.insert(input.end(), {IAC, SE, 'b'});
  Result whole = FeedInPieces(input, {});
  EXPECT_EQ(whole.data, (Bytes{'a', 'b'}));
  EXPECT_TRUE(whole.replies.empty());
  // All three cuts fall inside the run of 'x', so the layer must keep dropping across calls. The
  // pieces are 4096, 4096, 11808 and 20007 bytes, and only the last holds the closing IAC SE.
  Result split = FeedInPieces(input, {4096, 8192, 20000});
  EXPECT_EQ(split.data, (Bytes{'a', 'b'}));
}

// TelnetStart is called directly because Start would throw away the very bytes checked here. The
// order counts too, as the whole stream is compared.
TEST(TelnetLayer, OpensWithEchoSuppressGoAheadAndBinary) {
  Wire wire;
  ASSERT_TRUE(TelnetStart(&wire.layer, Capture, &wire.sent));
  EXPECT_EQ(wire.sent, (Bytes{IAC, WILL, kEcho, IAC, WILL, kSga, IAC, DO, kSga, IAC, WILL, kBinary,
                              IAC, DO, kBinary}));
  TelnetStop(&wire.layer);
}

struct SendCase {
  const char* name;
  Bytes data;
  Bytes wire;
};

// 0xFE, 0xFA and 0xF0 have the values of DONT, SB and SE, but they are commands only after an IAC.
// So 0xFF is the one byte that needs doubling, and CR goes out without a NUL or LF added.
const SendCase kSendCases[] = {
    {"plain", {'h', 'i'}, {'h', 'i'}},
    {"0xFF doubled", {0xFF}, {IAC, IAC}},
    {"0xFF inside text", {'a', 0xFF, 'b', 0xFF}, {'a', IAC, IAC, 'b', IAC, IAC}},
    {"CR and NUL unchanged", {CR, NUL, CR, LF}, {CR, NUL, CR, LF}},
    {"high bytes unchanged", {0xFE, 0xFA, 0xF0}, {0xFE, 0xFA, 0xF0}},
};

TEST(TelnetLayer, SendDoublesIac) {
  for (const SendCase& c : kSendCases) {
    Wire wire;
    Start(&wire);
    TelnetSend(&wire.layer, c.data.data(), c.data.size());
    EXPECT_EQ(wire.sent, c.wire) << c.name;
    TelnetStop(&wire.layer);
  }
}

// The doubling must not depend on the byte's neighbours in the buffer: here 0xFF is the whole of
// one call.
TEST(TelnetLayer, SendByteByByteDoublesIac) {
  Wire wire;
  Start(&wire);
  for (uint8_t byte : Bytes{'a', 0xFF, 'b'}) TelnetSend(&wire.layer, &byte, 1);
  EXPECT_EQ(wire.sent, (Bytes{'a', IAC, IAC, 'b'}));
  TelnetStop(&wire.layer);
}

// This layer was never started, so it has no callback to send through. Receiving must add no data,
// and sending merely has to return.
TEST(TelnetLayer, StoppedLayerIgnoresEverything) {
  TelnetLayer layer;
  Bytes data;
  uint8_t bytes[] = {'a', IAC, IAC};
  TelnetReceive(&layer, bytes, sizeof bytes, &data);
  TelnetSend(&layer, bytes, sizeof bytes);
  EXPECT_TRUE(data.empty());
}

}  // namespace

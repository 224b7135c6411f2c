// The console wire format: frames, each message's payload, and what a
// reader refuses.
#include <gtest/gtest.h>

#include <string>

#include "console/protocol.h"

using namespace upleech;

namespace {

using std::string_literals::operator""s;

// A frame is one type byte, a two-byte length with the low byte first, then the payload; the later
// frame tests lean on this layout. Here 300 is 0x012c, so the length goes out as 2c 01, and three
// header bytes plus 300 make 303. The s suffix matters wherever a literal holds a zero byte:
// without it the string would end there.
TEST(ConsoleFrames, HeaderIsTypeThenLittleEndianLength) {
  EXPECT_EQ(EncodeFrame(FrameType::kKeys, "\x00\x49"s), "\x82\x02\x00\x00\x49"s);
  std::string big(300, 'x');
  std::string frame = EncodeFrame(FrameType::kEnd, big);
  EXPECT_EQ(frame.substr(0, 3), "\x06\x2c\x01"s);
  EXPECT_EQ(frame.size(), 303u);
}

TEST(ConsoleFrames, ReaderTakesWholeFramesOneAtATime) {
  // The two whole frames are followed by a type and only the low half of a length, so the third
  // read has to stop inside a header.
  std::string buffer = EncodeFrame(FrameType::kKeys, "ab") + EncodeFrame(FrameType::kKeys, "cd") + "\x82\x02"s;
  Frame frame;
  ASSERT_EQ(TakeFrame(buffer, false, &frame), FrameRead::kFrame);
  EXPECT_EQ(frame.payload, "ab");
  ASSERT_EQ(TakeFrame(buffer, false, &frame), FrameRead::kFrame);
  EXPECT_EQ(frame.payload, "cd");
  EXPECT_EQ(TakeFrame(buffer, false, &frame), FrameRead::kNeedMore);  // header cut short
  // The literal is split because "\x00e" would read as the single byte 0x0e. The added zero
  // completes a length of 2, and 'e' is the first of the two payload bytes. TakeFrame must have
  // left the earlier partial bytes in the buffer for this to join up.
  buffer += "\x00"s "e";
  EXPECT_EQ(TakeFrame(buffer, false, &frame), FrameRead::kNeedMore);  // payload cut short
  buffer += "f";
  ASSERT_EQ(TakeFrame(buffer, false, &frame), FrameRead::kFrame);
  EXPECT_EQ(frame.payload, "ef");
  EXPECT_TRUE(buffer.empty());
}

// Each case carries a header at most, with no payload behind it. The reader has to answer kBad
// from the type, the direction and the announced length alone, rather than kNeedMore, which would
// leave it waiting for bytes it is going to refuse.
TEST(ConsoleFrames, ReaderRefusesWhatTheOtherSideMayNotSend) {
  struct Case {
    const char* what;
    std::string bytes;
    bool from_door;
  };
  const Case cases[] = {
      {"unknown type", "\x7f\x00\x00"s, false},
      {"a door's type from a console", "\x02\x00\x00"s, false},
      {"a console's type from a door", "\x82\x00\x00"s, true},
      {"a console payload past its limit", "\x82\x41\x00"s, false},
      {"a door payload past its limit", "\x02\xa9\x0f"s, true},  // 4009
      {"an unknown type before its length arrives", "\x00"s, true},
  };
  for (const Case& c : cases) {
    std::string buffer = c.bytes;
    Frame frame;
    EXPECT_EQ(TakeFrame(buffer, c.from_door, &frame), FrameRead::kBad) << c.what;
  }
  // The accepted side of the door's limit: 0x0fa4 is 4004, a header that is valid but still lacks
  // its payload, hence kNeedMore. With the 4009 case above, this pins the limit between 4004 and
  // 4008.
  std::string largest = "\x02\xa4\x0f"s;  // 4004 bytes: a whole screen
  Frame frame;
  EXPECT_EQ(TakeFrame(largest, true, &frame), FrameRead::kNeedMore);
}

TEST(ConsoleHello, BuiltByteByByteItReads) {
  // Written by hand so that the parser is checked against fixed bytes and not against its own
  // encoder. The seconds are low byte first: 0x0e10 is 3600. Both names carry a length byte in
  // front. "\x05" stands apart from "ALICE" because 'A' is a hex digit and would be taken into the
  // escape.
  std::string payload = "QVCN"s + "\x01"s  // version
                        + "\x03"s          // node
                        + "\x01"s          // typing
                        + "\x01"s          // time left known
                        + "\x10\x0e\x00\x00"s  // 3600 seconds
                        + "\x07upleech"s + "\x05" "ALICE"s;
  std::optional<HelloInfo> hello = ParseHello(payload);
  ASSERT_TRUE(hello.has_value());
  EXPECT_EQ(hello->node, 3);
  EXPECT_TRUE(hello->typing);
  EXPECT_TRUE(hello->seconds_known);
  EXPECT_EQ(hello->seconds_left, 3600);
  EXPECT_EQ(hello->program, "upleech");
  EXPECT_EQ(hello->caller, "ALICE");
  // Encoding the parsed result must give back the same bytes, which ties HelloPayload to the
  // layout above.
  EXPECT_EQ(HelloPayload(*hello), payload);
}

TEST(ConsoleHello, NegativeTimeAndLongNamesRoundTrip) {
  HelloInfo info;
  info.node = 255;
  info.seconds_known = true;
  // A caller past the time limit has a negative count, so the four bytes must be read back as
  // signed: -61 travels as c3 ff ff ff.
  info.seconds_left = -61;
  info.program = "qvtype";
  // A one-byte length holds at most 255, so the name is cut to that. Letting 300 wrap would
  // announce 44 and leave the remaining bytes as trailing rubbish.
  info.caller = std::string(300, 'N');
  std::optional<HelloInfo> back = ParseHello(HelloPayload(info));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->seconds_left, -61);
  EXPECT_EQ(back->caller, std::string(255, 'N'));
}

TEST(ConsoleHello, WrongMagicShortOrTrailingBytesAreRefused) {
  std::string good = HelloPayload(HelloInfo{});
  EXPECT_FALSE(ParseHello("QVCX" + good.substr(4)).has_value());
  EXPECT_FALSE(ParseHello(good.substr(0, good.size() - 1)).has_value());
  EXPECT_FALSE(ParseHello(good + "x").has_value());
  EXPECT_FALSE(ParseHello("QVCN").has_value());
  // Offset 6 follows four magic bytes, the version and the node.
  std::string flag_two = good;
  flag_two[6] = 2;  // typing is 0 or 1
  EXPECT_FALSE(ParseHello(flag_two).has_value());
}

// A different version is not a parse failure: the caller gets a value whose version field shows
// the mismatch. The bytes after it are not held to the version 1 layout, where the 'h' at offset 6
// would be refused as a typing flag.
TEST(ConsoleHello, AnotherVersionTellsOnlyItsVersion) {
  std::optional<HelloInfo> hello = ParseHello("QVCN\x02whatever follows"s);
  ASSERT_TRUE(hello.has_value());
  EXPECT_EQ(hello->version, 2);
}

// Attach is exactly six bytes: magic, version, mode. Unlike a hello, another version gives no
// value at all.
TEST(ConsoleAttach, OnlyOurVersionAndKnownModes) {
  EXPECT_EQ(AttachPayload(AttachMode::kWatch), "QVCN\x01\x01"s);
  EXPECT_EQ(ParseAttach("QVCN\x01\x01"s), AttachMode::kWatch);
  EXPECT_EQ(ParseAttach("QVCN\x01\x02"s), AttachMode::kList);
  EXPECT_FALSE(ParseAttach("QVCN\x01\x03"s).has_value());
  EXPECT_FALSE(ParseAttach("QVCN\x02\x01"s).has_value());
  EXPECT_FALSE(ParseAttach("QVCN\x01\x01\x00"s).has_value());
  EXPECT_FALSE(ParseAttach("XVCN\x01\x01"s).has_value());
}

TEST(ConsoleKeys, PairsOfAsciiAndScan) {
  // An extended key has ascii 0 and is told by its scan code, so a zero byte is data here and must
  // not end the payload.
  std::optional<std::vector<ConsoleKey>> keys = ParseKeys("a\x00\x00\x3b"s);
  ASSERT_TRUE(keys.has_value());
  ASSERT_EQ(keys->size(), 2u);
  EXPECT_EQ((*keys)[0].ascii, 'a');
  EXPECT_EQ((*keys)[1].ascii, 0);
  EXPECT_EQ((*keys)[1].scan, 0x3b);
  EXPECT_FALSE(ParseKeys("").has_value());
  EXPECT_FALSE(ParseKeys("abc").has_value());
  // One pair too many, kept even so that the count is the only thing wrong with it.
  EXPECT_FALSE(ParseKeys(std::string(2 * kMaxKeysPerFrame + 2, 'k')).has_value());
  EXPECT_EQ(KeysPayload(std::vector<ConsoleKey>(40, ConsoleKey{'k', 0})).size(), 2 * kMaxKeysPerFrame);
}

TEST(ConsoleScreen, CellsUpdateOnlyTheirRange) {
  ScreenPicture door;
  // Numbered bytes make a cell copied to the wrong place show up; the values wrap at 256.
  for (int i = 0; i < kConsoleCells * 2; ++i) door.cells[i] = static_cast<uint8_t>(i);
  door.cursor_row = 24;
  door.cursor_column = 79;
  door.cursor_hidden = true;
  ScreenPicture console;
  // A cell is two bytes, so cells 10 to 12 are bytes 20 to 25. Bytes 19 and 26 are checked as the
  // neighbours that must stay untouched. The cursor travels with a partial update too.
  ASSERT_TRUE(ApplyScreenPayload(FrameType::kCells, CellsPayload(door, 10, 3), &console));
  EXPECT_EQ(console.cells[20], door.cells[20]);
  EXPECT_EQ(console.cells[25], door.cells[25]);
  EXPECT_EQ(console.cells[26], 0);
  EXPECT_EQ(console.cells[19], 0);
  EXPECT_EQ(console.cursor_row, 24);
  EXPECT_TRUE(console.cursor_hidden);
  ASSERT_TRUE(ApplyScreenPayload(FrameType::kScreen, ScreenPayload(door), &console));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(console.cells), 4000),
            std::string(reinterpret_cast<char*>(door.cells), 4000));
}

TEST(ConsoleScreen, MalformedUpdatesAreRefused) {
  ScreenPicture picture;
  // Cells 1990 to 1999 are the last ten on the screen, so this update is valid until it is altered
  // below.
  std::string cells = CellsPayload(picture, 1990, 10);
  std::string past_end = cells;
  // Bytes 4 and 5 hold the first cell, low byte first: 0x07d0 is 2000, one past the last cell.
  past_end[4] = static_cast<char>(0xD0);  // first cell 2000: past the screen
  past_end[5] = 0x07;
  EXPECT_FALSE(ApplyScreenPayload(FrameType::kCells, past_end, &picture));
  EXPECT_FALSE(ApplyScreenPayload(FrameType::kCells, cells + "x", &picture));
  EXPECT_FALSE(ApplyScreenPayload(FrameType::kCells, cells.substr(0, 7), &picture));
  EXPECT_FALSE(ApplyScreenPayload(FrameType::kScreen, ScreenPayload(picture).substr(1), &picture));
  // A bell is a door frame but not a screen update, so it is refused whatever its payload.
  EXPECT_FALSE(ApplyScreenPayload(FrameType::kBell, "", &picture));
}

TEST(ConsoleEnd, HowAndSecondsLeft) {
  EndInfo end{"signal SIGTERM", 125, true};
  std::optional<EndInfo> back = ParseEnd(EndPayload(end));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->how, "signal SIGTERM");
  EXPECT_EQ(back->seconds_left, 125);
  EXPECT_FALSE(ParseEnd("\x01\x00\x00").has_value());
  // Changing the first byte to 2, with the rest left valid, is enough for a refusal; so is one
  // byte too many.
  EXPECT_FALSE(ParseEnd("\x02" + EndPayload(end).substr(1)).has_value());
  EXPECT_FALSE(ParseEnd(EndPayload(end) + "x").has_value());
}

}  // namespace

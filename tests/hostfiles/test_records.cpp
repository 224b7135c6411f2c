// The host records: fields at their offsets, the door's write-back, the
// record files.
#include <gtest/gtest.h>

#include <cstring>

#include "hostfiles/records.h"
#include "support/host_record_fixtures.h"

using namespace upleech;

namespace {

TEST(NodeConfigTest, DecodesEveryNamedFieldAtItsOffset) {
  std::vector<uint8_t> bytes = HandMadeNodeConfig();
  NodeConfig config = DecodeNodeConfig(bytes.data());
  EXPECT_EQ(config.BoardName, "Harbour Lights");
  EXPECT_EQ(config.SysopName, "Dana Ridley");
  EXPECT_EQ(config.BoardLocation, "Port Elspeth");
  EXPECT_EQ(config.ConfCfgDir, "C:\\NODE1");
  EXPECT_EQ(config.DoorFileDir, "C:\\DOORS1");
  EXPECT_EQ(config.CaptureDir, "C:\\CAPTURE");
  EXPECT_EQ(config.ComIrq, 4);
  EXPECT_EQ(config.ComVector, "12");
  // The port base is kept as text with its '$', not turned into a number.
  EXPECT_EQ(config.ComBase, "$3F8");
  EXPECT_EQ(config.ComPort, 2);
  EXPECT_EQ(config.BarForeground, 15);
  EXPECT_EQ(config.BarBackground, 1);
  EXPECT_EQ(config.BarPagedColour, 12);
  EXPECT_TRUE(config.LocalNoColour);
  EXPECT_EQ(config.SysopMacros[0], "@X0EHello");
  EXPECT_EQ(config.SysopMacros[19], "@X0CGood bye");
  // 0xEE lengths clamp to the 65 characters of the field.
  EXPECT_EQ(config.SysopMacros[5], std::string(65, '\xEE'));
  // The decoder keeps a copy of all the bytes in raw, including those that belong to no named
  // field.
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), config.raw.begin()));
}

TEST(NodeConfigTest, DirectorySetsAreReadFromTheirTables) {
  std::vector<uint8_t> bytes = HandMadeNodeConfig();
  NodeConfig config = DecodeNodeConfig(bytes.data());
  // A null directory means that this table is not checked for that index. Text index 5 lies at
  // 4643 + 5 * 61 = 4948, which is the first door entry. Index 200 would start past 16000 in a
  // record of 10000 bytes and gives an empty string.
  struct {
    uint8_t index;
    const char* text_dir;
    const char* door_dir;
  } cases[] = {
      {0, "C:\\TEXT0", "C:\\DOOR0"},
      {4, "C:\\TEXT4", nullptr},
      {2, nullptr, "C:\\DOOR2"},
      {5, "C:\\DOOR0", nullptr},  // past the display table: the door table's first entry
      {200, "", ""},              // outside the record
      {255, "", ""},
  };
  for (const auto& c : cases) {
    if (c.text_dir) {
      EXPECT_EQ(TextDir(config, c.index), c.text_dir) << int(c.index);
    }
    if (c.door_dir) {
      EXPECT_EQ(DoorDir(config, c.index), c.door_dir) << int(c.index);
    }
  }
  // The last door entry that fits the record is read; the one after is not.
  int last = (10000 - 4948) / 61 - 1;
  EXPECT_EQ(DoorDir(config, static_cast<uint8_t>(last)).size(), 60u);
  EXPECT_EQ(DoorDir(config, static_cast<uint8_t>(last + 1)), "");
}

TEST(NodeConfigTest, EncodingUnchangedFieldsGivesTheSameBytes) {
  std::vector<uint8_t> bytes = HandMadeNodeConfig();
  NodeConfig config = DecodeNodeConfig(bytes.data());
  // The buffer starts as zeros, so the comparison holds only if encoding also writes the bytes no
  // named field covers.
  std::vector<uint8_t> out(10000);
  EncodeNodeConfig(config, out.data());
  EXPECT_EQ(out, bytes);
  config.SysopName = "Kim";
  SetTextDir(config, 1, "C:\\TEXT1");
  EncodeNodeConfig(config, out.data());
  // The length byte sits at 31 and the characters follow from 32. Both must change when the name
  // gets shorter, or the tail of the old name would be read with it.
  EXPECT_EQ(out[31], 3);
  EXPECT_EQ(std::string(out.begin() + 32, out.begin() + 35), "Kim");
  EXPECT_EQ(DecodeNodeConfig(out.data()).SysopName, "Kim");
  EXPECT_EQ(TextDir(DecodeNodeConfig(out.data()), 1), "C:\\TEXT1");
}

TEST(DoorRecordTest, DecodesEveryNamedFieldAtItsOffset) {
  std::vector<uint8_t> bytes = HandMadeDoorRecord();
  DoorRecord r = DecodeDoorRecord(bytes.data());
  EXPECT_EQ(r.UserName, "Theo Marsh");
  EXPECT_EQ(r.Location, "Lowtown");
  EXPECT_EQ(r.RealName, "Theodore Marsh");
  EXPECT_EQ(r.NetName, "tmarsh@harbour");
  EXPECT_EQ(r.Phone, "555-0142");
  EXPECT_EQ(r.Computer, "PC AT");
  EXPECT_EQ(r.ConfAccess, "abc");
  // 257 needs the second byte of the number, so a read of only one byte would give 1 and fail.
  EXPECT_EQ(r.ConfNumber, 257);
  EXPECT_EQ(r.PageLength, 24);
  EXPECT_EQ(r.Ratio, 3);
  EXPECT_EQ(r.SecurityLevel, 110);
  EXPECT_EQ(r.TotalCalls, 12345);
  EXPECT_EQ(r.UploadFiles, 7);
  // All four bytes are set, so this also shows that the count is read as signed.
  EXPECT_EQ(r.DownloadFiles, -1);
  // 1.5 and 1000 have exact binary forms, so the doubles can be compared for equality.
  EXPECT_EQ(r.UploadBytes, 1.5);
  EXPECT_EQ(r.DownloadBytes, 1000.0);
  EXPECT_EQ(r.BytesAvailable, 1048576);
  EXPECT_EQ(r.MessagesLeft, 2);
  EXPECT_EQ(r.MessagesRead, 3);
  EXPECT_EQ(r.CpsUp, 1000);
  EXPECT_EQ(r.CpsDown, 2000);
  EXPECT_EQ(r.LastOn, "Mon 07-03-05 21:14");
  EXPECT_EQ(r.TimeLeft, 3600);
  EXPECT_EQ(r.DirSetIndex, 1);
  EXPECT_EQ(r.SentBy, "the sysop");
  EXPECT_FALSE(r.ChatHeld);
  EXPECT_FALSE(r.CarrierLost);
  // This flag is stored as 2: any nonzero byte counts as true.
  EXPECT_TRUE(r.FlagS);
  EXPECT_FALSE(r.FlagC);
  EXPECT_TRUE(r.StatusBarOn);
  EXPECT_FALSE(r.CaptureOn);
  EXPECT_TRUE(r.FlagF);
  EXPECT_FALSE(r.ChatRequested);
  EXPECT_EQ(r.Graphics, "ANS");
  EXPECT_TRUE(r.LocalMode);
  EXPECT_EQ(r.ConfName, "Main Board");
  EXPECT_EQ(r.ConnectBaud, 38400);
}

TEST(DoorRecordTest, StringLengthsAreClampedToTheirFieldOrRoom) {
  std::vector<uint8_t> bytes = HandMadeDoorRecord();
  // Where a field is given as room, one byte of it is the length: 47 bytes hold 46 characters.
  // SentBy has 332 bytes, from 405 up to ChatHeld at 737, but a length byte cannot ask for more
  // than 255.
  struct {
    int offset;
    ShortString DoorRecord::*field;
    std::size_t expected_length;
  } cases[] = {
      {0, &DoorRecord::UserName, 30},      // Str[30]
      {202, &DoorRecord::ConfAccess, 3},   // Str[3]
      {761, &DoorRecord::Graphics, 3},
      {93, &DoorRecord::NetName, 46},      // room 47
      {323, &DoorRecord::LastOn, 44},      // room 45
      {405, &DoorRecord::SentBy, 255},     // room 332: a length byte says at most 255
      {827, &DoorRecord::ConfName, 255},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> damaged = bytes;
    // The highest length a byte can hold must still not let a string reach into the next field.
    // LastOn, for one, stops at 44 characters, just before TimeLeft at 368.
    damaged[c.offset] = 255;
    DoorRecord r = DecodeDoorRecord(damaged.data());
    EXPECT_EQ((r.*c.field).size(), c.expected_length) << c.offset;
  }
}

// Graphics is Str[3] at 761: only a length byte of 3 over "ANS" selects
// ANSI; a longer stored length is cut to 3 for the text but is not ANSI.
TEST(DoorRecordTest, OnlyTheExactThreeLettersAnsAreAnsi) {
  struct {
    uint8_t length;
    const char* bytes;  // the 3 character positions
    const char* text;
    bool ansi;
  } cases[] = {
      {3, "ANS", "ANS", true},  {4, "ANS", "ANS", false}, {5, "ANS", "ANS", false},
      {255, "ANS", "ANS", false}, {3, "ans", "ans", false}, {2, "ANS", "AN", false},
      {0, "ANS", "", false},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = HandMadeDoorRecord();
    bytes[761] = c.length;
    std::memcpy(bytes.data() + 762, c.bytes, 3);
    DoorRecord r = DecodeDoorRecord(bytes.data());
    EXPECT_EQ(r.Graphics, c.text) << int(c.length) << " " << c.bytes;
    // Lengths 3 and 4 both decode to the text "ANS", so the answer cannot come from Graphics
    // alone; the stored length byte has to be looked at too.
    EXPECT_EQ(AnsiGraphics(r), c.ansi) << int(c.length) << " " << c.bytes;
    std::vector<uint8_t> out(bytes.size());
    EncodeDoorRecord(r, out.data());
    // A length of 4 or 255 has to survive, although the decoded text is shorter. Encoding
    // therefore must not rebuild this field from its text.
    EXPECT_EQ(out, bytes) << "written back as read";
  }
}

TEST(DoorRecordTest, EncodingLaysOnlyTheDoorWrittenFieldsOverTheBytesRead) {
  std::vector<uint8_t> bytes = HandMadeDoorRecord();
  DoorRecord r = DecodeDoorRecord(bytes.data());
  std::vector<uint8_t> out(1453);
  EncodeDoorRecord(r, out.data());
  EXPECT_EQ(out, bytes);  // read and written back: equal byte for byte

  r.TimeLeft = -5;
  r.ChatHeld = true;
  r.CarrierLost = true;
  // Byte 754 is absent from the expected changes below, because true over a stored 2 writes
  // nothing.
  r.FlagS = true;          // unchanged truth: keeps its stored 2
  r.FlagC = true;
  r.StatusBarOn = false;
  r.CaptureOn = true;
  r.FlagF = false;
  r.ChatRequested = true;
  r.UserName = "Somebody Else";  // not the door's to write
  // This and the fields around it that the door does not write are changed in the decoded record,
  // yet none of them appears among the expected bytes.
  r.ConfNumber = 9;
  r.LocalMode = false;
  EncodeDoorRecord(r, out.data());
  std::vector<uint8_t> expected = bytes;
  // -5 is 0xFFFFFFFB as a 32-bit number, stored low byte first.
  PutBytes(expected, 368, {0xFB, 0xFF, 0xFF, 0xFF});
  // From here on each line is one flag that changed: ChatHeld at 737, CarrierLost at 740, FlagC at
  // 755, StatusBarOn at 756, CaptureOn at 757, FlagF at 758 and ChatRequested at 760.
  expected[737] = 1;
  expected[740] = 1;
  expected[755] = 1;
  expected[756] = 0;
  expected[757] = 1;
  expected[758] = 0;
  expected[760] = 1;
  EXPECT_EQ(out, expected);
}

TEST(UserRecordTest, DecodesTheNameAndTheWeekCounters) {
  // The last two counters are the bit patterns of -1 and of the largest LongInt, which shows that
  // they are read as signed 32-bit numbers.
  std::vector<uint8_t> bytes = HandMadeUser("Ana Lind", 1048576, 3, 0xFFFFFFFF, 0x7FFFFFFF);
  UserRecord u = DecodeUserRecord(bytes.data());
  EXPECT_EQ(u.UserName, "Ana Lind");
  EXPECT_EQ(u.WeekUploadBytes, 1048576);
  EXPECT_EQ(u.WeekUploadFiles, 3);
  EXPECT_EQ(u.WeekDownloadBytes, -1);
  EXPECT_EQ(u.WeekDownloadFiles, 2147483647);
  bytes[0] = 200;  // past the name's room of 107 bytes
  EXPECT_EQ(DecodeUserRecord(bytes.data()).UserName.size(), 106u);
  std::vector<uint8_t> out(500);
  u = DecodeUserRecord(bytes.data());
  EncodeUserRecord(u, out.data());
  // The name was cut to 106 characters for reading, but the stored length byte of 200 must come
  // back unchanged.
  EXPECT_EQ(out, bytes);
}

}  // namespace

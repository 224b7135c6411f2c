// Other boards' drop files: the three formats read into the kit's records,
// and every malformed file refused with the line and the reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostfiles/drop_file.h"

using namespace upleech;

namespace {

// The last line gets its end as well, so the number of line ends equals the number of lines; an
// empty list gives an empty text.
std::string Joined(const std::vector<std::string>& lines, const std::string& end = "\r\n") {
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}

std::vector<std::string> Door32Lines() {
  return {"2", "5", "38400", "Harbour Lights", "17", "John Doe", "Jd", "30", "45", "1", "3"};
}

// The 52-line form; the fields the door reads are filled, the rest are the
// board's own.
std::vector<std::string> DoorSysLines() {
  // The lines left empty are accepted as they are; only those filled below are checked by value in
  // the tests.
  std::vector<std::string> lines(52, "");
  lines[0] = "COM2:";
  lines[1] = "19200";
  lines[2] = "8";
  lines[3] = "4";
  lines[9] = "Mary Major";
  lines[10] = "Lowtown";
  lines[14] = "100";
  lines[17] = "1500";
  lines[18] = "25";
  lines[19] = "GR";
  lines[20] = "23";
  lines[34] = "Sam Sysop";
  return lines;
}

std::vector<std::string> DorInfoLines() {
  return {"Harbour Lights", "Sam", "Sysop", "COM0", "0 BAUD,N,8,1", "0", "BOB", "BARKER",
          "Uptown",         "0",   "10",    "12"};
}

// The check does not stop the test: on a refusal it reports the parser's message and the caller
// goes on with whatever the record holds. The node argument shows in the result for DORINFO, which
// has no node line; the other two formats carry their own.
DropFile Parsed(DropFormat format, const std::string& bytes, uint8_t node = 1) {
  DropFile drop;
  std::string error;
  EXPECT_TRUE(ParseDropFile(format, bytes, node, &drop, &error)) << error;
  return drop;
}

// The counterpart of Parsed: the file must be refused, and the message is handed back for the
// caller to examine.
std::string Refusal(DropFormat format, const std::string& bytes) {
  DropFile drop;
  std::string error;
  EXPECT_FALSE(ParseDropFile(format, bytes, 1, &drop, &error));
  return error;
}

// Only the last part of the path counts, in either letter case, so a trailing slash leaves no name
// to match. The digits in a DORINFO name give the node, from 1 to 255, and 0 or 256 makes the name
// unknown. Without digits the node is 1.
TEST(DropFile, NamesSayTheFormat) {
  struct Case {
    const char* path;
    DropFormat format;
    uint8_t node;
  } cases[] = {
      {"/bbs/node1/DOOR32.SYS", DropFormat::kDoor32, 1},
      {"door32.sys", DropFormat::kDoor32, 1},
      {"/x/Door.Sys", DropFormat::kDoorSys, 1},
      {"DORINFO1.DEF", DropFormat::kDorInfo, 1},
      {"/n/dorinfo7.def", DropFormat::kDorInfo, 7},
      {"DORINFO.DEF", DropFormat::kDorInfo, 1},
      {"DORINFO255.DEF", DropFormat::kDorInfo, 255},
      {"DORINFO256.DEF", DropFormat::kUnknown, 1},
      {"DORINFO0.DEF", DropFormat::kUnknown, 1},
      {"DORINFOX.DEF", DropFormat::kUnknown, 1},
      {"DOOR32.SYS/", DropFormat::kUnknown, 1},
      {"CHAIN.TXT", DropFormat::kUnknown, 1},
      {"", DropFormat::kUnknown, 1},
  };
  for (const Case& c : cases) {
    // No row expects 0, so the call has to set the node even when it does not know the name.
    uint8_t node = 0;
    EXPECT_EQ(DropFormatFromName(c.path, &node), c.format) << c.path;
    EXPECT_EQ(node, c.node) << c.path;
  }
}

// DOOR32.SYS as a board writes it, byte by byte: line type 2 (telnet),
// handle 5, 38400, the board, record 17, real name, alias, level 30, 45
// minutes, ANSI, node 3; CR LF after each line.
TEST(DropFile, Door32FixtureBuiltByteByByte) {
  // The closing 0x1A must neither count as a twelfth line nor spoil the node before it.
  const unsigned char bytes[] = {
      '2',  0x0D, 0x0A,                                           // 1 line type
      '5',  0x0D, 0x0A,                                           // 2 handle
      '3',  '8',  '4',  '0',  '0', 0x0D, 0x0A,                    // 3 speed
      'H',  'L',  ' ',  'B',  'B', 'S',  0x0D, 0x0A,              // 4 board
      '1',  '7',  0x0D, 0x0A,                                     // 5 record
      'J',  'o',  'h',  'n',  ' ', 'D',  'o',  'e',  0x0D, 0x0A,  // 6 real name
      'J',  'd',  0x0D, 0x0A,                                     // 7 alias
      '3',  '0',  0x0D, 0x0A,                                     // 8 level
      '4',  '5',  0x0D, 0x0A,                                     // 9 minutes
      '1',  0x0D, 0x0A,                                           // 10 emulation
      '3',  0x0D, 0x0A,                                           // 11 node
      0x1A,                                                       // DOS end of file
  };
  // The array has no terminating zero, so its length is passed along.
  DropFile drop =
      Parsed(DropFormat::kDoor32, std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
  EXPECT_EQ(drop.line, DropLine::kTelnetHandle);
  EXPECT_EQ(drop.handle, 5);
  // The file names no port for a handle; 1 is what the parser fills in.
  EXPECT_EQ(drop.com_port, 1);
  EXPECT_EQ(drop.baud, 38400);
  EXPECT_EQ(drop.board_name, "HL BBS");
  EXPECT_EQ(drop.real_name, "John Doe");
  // The alias is preferred to the real name.
  EXPECT_EQ(drop.user_name, "Jd");
  EXPECT_EQ(drop.security_level, 30);
  // The file gives minutes and the record keeps seconds: 45 becomes 2700.
  EXPECT_EQ(drop.seconds_left, 45 * 60);
  EXPECT_TRUE(drop.ansi);
  EXPECT_EQ(drop.node, 3);
}

TEST(DropFile, Door32LineTypesAndEmulations) {
  // The changes add up: each one stays in place for the checks after it, so a new case must still
  // suit the earlier edits.
  std::vector<std::string> lines = Door32Lines();
  lines[0] = "0";
  EXPECT_EQ(Parsed(DropFormat::kDoor32, Joined(lines)).line, DropLine::kLocal);
  lines[0] = "1";
  EXPECT_EQ(Parsed(DropFormat::kDoor32, Joined(lines)).line, DropLine::kSerialHandle);
  // Emulation 0 alone means no ANSI; 1 to 4 all turn it on. These files end their lines with a
  // bare LF, which is accepted like CR LF.
  for (const char* emulation : {"0", "1", "2", "3", "4"}) {
    lines[9] = emulation;
    EXPECT_EQ(Parsed(DropFormat::kDoor32, Joined(lines, "\n")).ansi, std::string(emulation) != "0");
  }
  lines[6] = "";  // no alias: the real name
  EXPECT_EQ(Parsed(DropFormat::kDoor32, Joined(lines)).user_name, "John Doe");
  lines[7] = "9000";  // a level above the record's byte
  // The level is capped, not wrapped: the low byte of 9000 would be 40.
  EXPECT_EQ(Parsed(DropFormat::kDoor32, Joined(lines)).security_level, 255);
}

TEST(DropFile, DoorSysFields) {
  DropFile drop = Parsed(DropFormat::kDoorSys, Joined(DoorSysLines()));
  EXPECT_EQ(drop.line, DropLine::kComPort);
  EXPECT_EQ(drop.com_port, 2);
  EXPECT_EQ(drop.baud, 19200);
  EXPECT_EQ(drop.node, 4);
  EXPECT_EQ(drop.user_name, "Mary Major");
  EXPECT_EQ(drop.location, "Lowtown");
  EXPECT_EQ(drop.security_level, 100);
  // This format already gives seconds, so 1500 is taken unchanged.
  EXPECT_EQ(drop.seconds_left, 1500);
  EXPECT_TRUE(drop.ansi);
  EXPECT_EQ(drop.page_length, 23);
  EXPECT_EQ(drop.sysop_name, "Sam Sysop");
  // A second file with the opposite choices: port 0 makes the session local, "ng" in small letters
  // turns ANSI off, and a line beyond the 52 is ignored.
  std::vector<std::string> lines = DoorSysLines();
  lines[0] = "COM0:";
  lines[19] = "ng";
  lines.push_back("a board's own line 53");
  drop = Parsed(DropFormat::kDoorSys, Joined(lines));
  EXPECT_EQ(drop.line, DropLine::kLocal);
  EXPECT_FALSE(drop.ansi);
}

TEST(DropFile, DorInfoFields) {
  DropFile drop = Parsed(DropFormat::kDorInfo, Joined(DorInfoLines()), 6);
  EXPECT_EQ(drop.line, DropLine::kLocal);
  // The node comes from the argument, as the caller would have it from the file's name.
  EXPECT_EQ(drop.node, 6);
  EXPECT_EQ(drop.user_name, "BOB BARKER");
  EXPECT_EQ(drop.sysop_name, "Sam Sysop");
  EXPECT_EQ(drop.location, "Uptown");
  EXPECT_FALSE(drop.ansi);
  EXPECT_EQ(drop.security_level, 10);
  // Minutes again, as in DOOR32.SYS: 12 become 720 seconds.
  EXPECT_EQ(drop.seconds_left, 12 * 60);
  std::vector<std::string> lines = DorInfoLines();
  lines[3] = "COM1";
  // Only the number in front is the speed; the rest of the text is passed over.
  lines[4] = "38400 BAUD,N,8,1";
  lines[9] = "2";
  // A thirteenth line does no harm, even with a negative number in it.
  lines.push_back("-1");
  drop = Parsed(DropFormat::kDorInfo, Joined(lines, "\n"));
  EXPECT_EQ(drop.line, DropLine::kComPort);
  EXPECT_EQ(drop.com_port, 1);
  EXPECT_EQ(drop.baud, 38400);
  EXPECT_TRUE(drop.ansi);
}

// The label appears only when a check fails. The expected text is a fragment, so a row can pin
// down the line number and reason without the full wording.
struct BadCase {
  const char* label;
  DropFormat format;
  std::string bytes;
  const char* says;  // a part of the message
};

std::string WithLine(std::vector<std::string> lines, std::size_t index, const std::string& text) {
  lines[index] = text;
  return Joined(lines);
}

// The 31 lines that remain hold good values, so the count alone is the reason for the refusal.
std::string ShortDoorSys() {
  std::vector<std::string> lines = DoorSysLines();
  lines.resize(31);
  return Joined(lines);
}

// Both names have to go, because an empty alias by itself is replaced by the real name.
std::string NoNames() {
  std::vector<std::string> lines = Door32Lines();
  lines[5] = "";
  lines[6] = "";
  return Joined(lines);
}

const BadCase kBadCases[] = {
    {"empty", DropFormat::kDoor32, "", "DOOR32.SYS has 0 lines, not the 11"},
    {"one line", DropFormat::kDoor32, "2\r\n", "has 1 line, not the 11"},
    {"DOOR.SYS short form", DropFormat::kDoorSys, ShortDoorSys(), "has 31 lines, not the 52"},
    {"DORINFO short", DropFormat::kDorInfo, "a\r\nb\r\n", "DORINFOn.DEF has 2 lines"},
    {"10 KB line", DropFormat::kDoor32, WithLine(Door32Lines(), 5, std::string(10240, 'x')),
     "line 6 is 10240 characters long"},
    {"too large", DropFormat::kDoor32, std::string(kDropFileMaxBytes + 1, '\n'),
     "larger than 16384 bytes"},
    {"NUL", DropFormat::kDoor32, WithLine(Door32Lines(), 6, std::string("J\0d", 3)),
     "line 7 holds a NUL byte"},
    {"NUL in a line not read", DropFormat::kDoorSys,
     WithLine(DoorSysLines(), 40, std::string(1, '\0')), "line 41 holds a NUL byte"},
    {"negative minutes", DropFormat::kDoor32, WithLine(Door32Lines(), 8, "-5"),
     "line 9 (minutes left): -5 is not 0 to 32767"},
    {"unknown emulation", DropFormat::kDoor32, WithLine(Door32Lines(), 9, "7"),
     "line 10 (emulation): 7 is not 0 to 4"},
    {"unknown line type", DropFormat::kDoor32, WithLine(Door32Lines(), 0, "3"),
     "line 1 (line type)"},
    {"handle not a number", DropFormat::kDoor32, WithLine(Door32Lines(), 1, "5x"),
     "line 2 (line handle): \"5x\" is not a number"},
    {"negative handle", DropFormat::kDoor32, WithLine(Door32Lines(), 1, "-1"),
     "line 2 (line handle): -1"},
    {"huge number", DropFormat::kDoor32, WithLine(Door32Lines(), 2, "99999999999999999999"),
     "line 3 (speed)"},
    {"node 0", DropFormat::kDoor32, WithLine(Door32Lines(), 10, "0"),
     "line 11 (node): 0 is not 1 to 255"},
    {"node 256", DropFormat::kDoorSys, WithLine(DoorSysLines(), 3, "256"), "line 4 (node)"},
    {"escape in the name", DropFormat::kDoor32, WithLine(Door32Lines(), 6, "J\x1b[2Jd"),
     "line 7 (alias): \"J\\x1B[2Jd\" holds a control character"},
    {"no name at all", DropFormat::kDoor32, NoNames(), "(caller's name): empty"},
    {"DOOR.SYS COM9", DropFormat::kDoorSys, WithLine(DoorSysLines(), 0, "COM9:"), "line 1 (port)"},
    {"DOOR.SYS port text", DropFormat::kDoorSys, WithLine(DoorSysLines(), 0, "TELNET"),
     "is not COM0: to COM8:"},
    {"DOOR.SYS negative seconds", DropFormat::kDoorSys, WithLine(DoorSysLines(), 17, "-60"),
     "line 18 (seconds left)"},
    {"DOOR.SYS graphics", DropFormat::kDoorSys, WithLine(DoorSysLines(), 19, "RIP"),
     "line 20 (graphics)"},
    {"DORINFO graphics", DropFormat::kDorInfo, WithLine(DorInfoLines(), 9, "3"),
     "line 10 (graphics)"},
    {"DORINFO speed", DropFormat::kDorInfo, WithLine(DorInfoLines(), 4, "fast"), "line 5 (speed)"},
    {"DORINFO negative minutes", DropFormat::kDorInfo, WithLine(DorInfoLines(), 11, "-1"),
     "line 12 (minutes left)"},
    {"unknown format", DropFormat::kUnknown, Joined(Door32Lines()), "not a drop file's name"},
};

class DropFileRefusals : public testing::TestWithParam<BadCase> {};

TEST_P(DropFileRefusals, SayWhichLineAndWhy) {
  const BadCase& c = GetParam();
  std::string error = Refusal(c.format, c.bytes);
  // The fragment may stand anywhere in the message; on failure the label and the whole message are
  // printed.
  EXPECT_NE(error.find(c.says), std::string::npos) << c.label << ": " << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
  // The bound also holds for the row with 10240 characters, so a message cannot quote a line of
  // any length in full.
  EXPECT_LE(error.size(), 200u) << error;
}

// No name function is given, so the tests are numbered by their row, and adding a row in the
// middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Table, DropFileRefusals, testing::ValuesIn(kBadCases));

TEST(DropFile, RecordsFilledWithTheDefaults) {
  DropFile drop = Parsed(DropFormat::kDoor32, Joined(Door32Lines()));
  NodeConfig config;
  DoorRecord door;
  // The directory is passed separately because the drop file does not hold it; it ends up in
  // DoorFileDir.
  FillDropRecords(drop, "/srv/bbs/node3", &config, &door);
  EXPECT_EQ(door.UserName, "Jd");
  EXPECT_EQ(door.RealName, "John Doe");
  EXPECT_EQ(door.TimeLeft, 45 * 60);
  // Derived from emulation 1 in the file.
  EXPECT_EQ(door.Graphics, "ANS");
  EXPECT_TRUE(AnsiGraphics(door));
  // Line type 2 is a remote caller, so the session is not local.
  EXPECT_FALSE(door.LocalMode);
  EXPECT_TRUE(door.StatusBarOn);
  EXPECT_FALSE(door.CaptureOn);
  // DOOR32.SYS has no line for the page length, so the default is used.
  EXPECT_EQ(door.PageLength, kDropPageLength);
  EXPECT_EQ(door.ConnectBaud, 38400);
  EXPECT_EQ(config.ComPort, 1);
  EXPECT_EQ(config.BoardName, "Harbour Lights");
  EXPECT_EQ(config.DoorFileDir, "/srv/bbs/node3");
  EXPECT_EQ(config.BarForeground, kDropBarForeground);
  EXPECT_EQ(config.BarBackground, kDropBarBackground);
  // The raw bytes carry the fields, as the host's record would.
  DoorRecord decoded = DecodeDoorRecord(door.raw.data());
  // Decoding the raw bytes again catches a field that was set in the structure but not written to
  // them.
  EXPECT_EQ(decoded.UserName, "Jd");
  EXPECT_EQ(decoded.TimeLeft, 45 * 60);
  // A name longer than the record's field is cut to it.
  drop.user_name = std::string(40, 'n');
  // The same two records are filled a second time, so the earlier "Jd" must be replaced; of the 40
  // letters the first 30 fit.
  FillDropRecords(drop, "/d", &config, &door);
  EXPECT_EQ(door.UserName.size(), 30u);
}

}  // namespace

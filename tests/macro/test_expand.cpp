// Macro expansion: every macro of the table with the values of records
// built here, the register width suffix, the parameter macros, the display
// and door macros' consumption, and the 23-character scientific form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/kit_state.h"
#include "macro/expand.h"
#include "macro/line_writer.h"
#include "macro/macro_state.h"
#include "macro_test_support.h"
#include "os/date_time.h"

using namespace upleech;

namespace {

using macro_test::MacroTest;

const std::string kEsc = "\x1b";

// Gives every record field that the macros show a known value and stops the clock. The fields
// mostly hold different values, so a macro that reads the wrong one is noticed.
class Expand : public MacroTest {
 protected:
  void SetUp() override {
    MacroTest::SetUp();
    // Monday 7 March 2005, 9:05:07. Day and month differ, so their order shows in "07-03-05", and
    // the one-digit hour shows that "9:05:07" gets no leading zero.
    UseTestDateTime(DosDate{2005, 3, 7, 1}, DosTime{9, 5, 7, 0});
    Macro.Config.BoardName = "Quill Board";
    Macro.Config.SysopName = "Sam Sysop";
    Macro.Config.BoardLocation = "Springfield";
    DoorRecord& door = Macro.Door;
    door.BytesAvailable = 1234567;
    door.ConnectBaud = 38400;
    door.RealName = "John Q Doe";
    door.SecurityLevel = 255;
    door.TimeLeft = 1800;
    door.Computer = "PC-AT";
    door.ConfName = "Main Board";
    door.Location = "Shelbyville";
    // The byte totals go out in the scientific form, 1536 as " 1.53600000000000E+0003", whereas
    // BytesAvailable above is sent as a plain number.
    door.UploadBytes = 1536;
    door.UploadFiles = 12;
    door.ConfNumber = 2;
    door.CpsDown = 1650;
    door.DownloadBytes = 0;
    door.DownloadFiles = 7;
    door.MessagesLeft = 5;
    door.MessagesRead = 42;
    door.NetName = "jqd";
    door.LastOn = "03-07-05";
    door.SentBy = "Someone";
    door.TotalCalls = 77;
    door.CpsUp = 1700;
    door.Phone = "555-1234";
    door.Ratio = 10;
    door.UserName = "JOHN DOE";
    Macro.NodeArgument = '3';
  }
  void TearDown() override {
    // Without this the later tests would still see the fixed date and time.
    ResetDateTime();
    MacroTest::TearDown();
  }
};

// The brackets in text and sent mark the edges of the macro. If it took too little or too much of
// the text, the closing bracket would be wrong or have something before it.
struct MacroCase {
  const char* name;  // the macro as the table names it
  const char* text;  // the text written, with something after the macro
  std::string sent;  // what the caller receives
};

// One row per macro, in the order the table tries them.
const std::vector<MacroCase> kMacroCases = {
    {"@BYTESAVAIL@", "[@BYTESAVAIL@]", "[1234567]"},
    {"@ONLINEBAUD@", "[@ONLINEBAUD@]", "[38400]"},
    {"@BOARDNAME@", "[@BOARDNAME@]", "[Quill Board]"},
    {"@REALNAME@", "[@REALNAME@]", "[John Q Doe]"},
    {"@PAUSEOFF@", "[@PAUSEOFF@]", "[]"},
    {"@SECURITY@", "[@SECURITY@]", "[255]"},
    {"@TIMELEFT@", "[@TIMELEFT@]", "[1800]"},
    {"@COMPUTER@", "[@COMPUTER@]", "[PC-AT]"},
    {"@CONFNAME@", "[@CONFNAME@]", "[Main Board]"},
    {"@LOCATION@", "[@LOCATION@]", "[Shelbyville]"},
    {"@UPBYTES@", "[@UPBYTES@]", "[ 1.53600000000000E+0003]"},
    {"@PAUSEON@", "[@PAUSEON@]", "[]"},
    {"@UPFILES@", "[@UPFILES@]", "[12]"},
    {"@CONFNUM@", "[@CONFNUM@]", "[2]"},
    {"@CPSDOWN@", "[@CPSDOWN@]", "[1650]"},
    {"@DLBYTES@", "[@DLBYTES@]", "[ 0.00000000000000E+0000]"},
    {"@DLFILES@", "[@DLFILES@]", "[7]"},
    {"@LOCATED@", "[@LOCATED@]", "[Springfield]"},
    {"@MSGLEFT@", "[@MSGLEFT@]", "[5]"},
    {"@MSGREAD@", "[@MSGREAD@]", "[42]"},
    {"@NETNAME@", "[@NETNAME@]", "[jqd]"},
    {"@LASTON@", "[@LASTON@]", "[03-07-05]"},
    {"@SENTBY@", "[@SENTBY@]", "[Someone]"},
    {"@CALLS@", "[@CALLS@]", "[77]"},
    {"@CPSUP@", "[@CPSUP@]", "[1700]"},
    {"@DELAY@", "[@DELAY@]", "[]"},
    {"@PHONE@", "[@PHONE@]", "[555-1234]"},
    {"@RATIO@", "[@RATIO@]", "[10]"},
    {"@SYSOP@", "[@SYSOP@]", "[Sam Sysop]"},
    {"@RIGHT:", "[@RIGHT:12@]", "[" + kEsc + "[12C]"},
    {"@NODE@", "[@NODE@]", "[3]"},
    {"@NAME@", "[@NAME@]", "[JOHN DOE]"},
    {"@TIME@", "[@TIME@]", "[9:05:07]"},
    {"@DATE@", "[@DATE@]", "[07-03-05]"},
    {"@TYPE:", "[@TYPE:NOSUCHFILE@]", "[]"},
    {"@DOOR:", "[@DOOR:NOSUCHDOOR@]", "[]"},
    {"@MCI1:", "[@MCI1:A3@]", "[   ]"},
    {"@MCI2:", "[@MCI2:A3@]", "[   ]"},
    {"@MCI3:", "[@MCI3:A10@]", "[          ]"},
    {"@MCI4:", "[@MCI4:A3@]", "[   ]"},
    {"@MCI5:", "[@MCI5:A3@]", "[   ]"},
    {"@MCI6:", "[@MCI6:A3@]", "[   ]"},
    {"@MCI7:", "[@MCI7:A3@]", "[   ]"},
    {"@MCI8:", "[@MCI8:A3@]", "[   ]"},
    {"@MCI9:", "[@MCI9:A3@]", "[   ]"},
    {"@MCI1@", "[@MCI1@]", "[]"},
    {"@MCI2@", "[@MCI2@]", "[]"},
    {"@MCI3@", "[@MCI3@]", "[]"},
    {"@MCI4@", "[@MCI4@]", "[]"},
    {"@MCI5@", "[@MCI5@]", "[]"},
    {"@MCI6@", "[@MCI6@]", "[]"},
    {"@MCI7@", "[@MCI7@]", "[]"},
    {"@MCI8@", "[@MCI8@]", "[]"},
    {"@MCI9@", "[@MCI9@]", "[]"},
    {"@LEFT:", "[@LEFT:3@]", "[" + kEsc + "[3D]"},
    {"@DOWN:", "[@DOWN:4@]", "[" + kEsc + "[4B]"},
    {"@UP:", "[@UP:2@]", "[" + kEsc + "[2A]"},
    {"@CLL@", "[@CLL@]", "[" + kEsc + "[K]"},
};

TEST_F(Expand, EveryMacroOfTheTableInItsOrder) {
  // Must stop on a different count, since the loop uses the table's index for kMacroCases as well.
  ASSERT_EQ(MacroCount(), static_cast<int>(kMacroCases.size()));
  for (int i = 0; i < MacroCount(); ++i) {
    const MacroCase& c = kMacroCases[i];
    EXPECT_STREQ(MacroName(i), c.name) << "table entry " << i;
    // Sent() grows over the whole test, so each check looks only at what came after this position.
    long before = static_cast<long>(Sent().size());
    WriteCodedText(c.text);
    EXPECT_EQ(Sent().substr(before), c.sent) << "macro " << c.name;
    std::string lower = c.text;
    // tolower is defined for unsigned char values and EOF only, hence the inner cast.
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    before = static_cast<long>(Sent().size());
    WriteCodedText(lower);
    // Macro names match in either case; for the lower-case text the length alone is compared.
    EXPECT_EQ(Sent().substr(before).size(), c.sent.size()) << "lower-case " << lower;
  }
}

struct TextCase {
  const char* text;
  std::string sent;
};

// In the register rows a width needs "A" or "a", digits and a closing "@". "@MCI1:B10@" and the
// unclosed "@MCI1:A12345" lose only "@MCI1:" and the rest is sent as text. A closed width that is
// zero, negative or no number pads nothing, so "@MCI2:Axy@!" sends "!". The 9999 spaces show that
// padding may go beyond 255 characters.
const std::vector<TextCase> kTextCases = {
    {"@BOARDNAME@@NAME@", "Quill BoardJOHN DOE"},
    {"@NAME", "@NAME"},
    {"x@name@y", "xJOHN DOEy"},
    {"@MCI1:B10@", "B10@"},
    {"@MCI2:Axy@!", "!"},
    {"@MCI1:a4@|", "    |"},
    {"@MCI1:A9999@", std::string(9999, ' ')},
    {"@MCI1:A12345", "A12345"},
    {"@MCI1:A0@x", "x"},
    {"@MCI1:A-5@x", "x"},
    {"@MCI1:Q5@", "Q5@"},
    {"@RIGHT:5", kEsc + "[5C"},
    {"@RIGHT:5 and more", kEsc + "[5 AND MOREC"},
    {"@UP:@x", kEsc + "[Ax"},
    {"@TYPE:NEWS", "NEWS"},
    {"@TYPE:NEWS@ more text", " more text"},
    {"@DOOR:GAME", "GAME"},
    {"@TYPE", "@TYPE"},
    {"@X0F@NAME@", kEsc + "[0;1;37;40mJOHN DOE"},
};

// Without a closing "@" a cursor macro takes the whole rest as its parameter, in capitals:
// "@RIGHT:5 and more" becomes ESC "[5 AND MORE" and "C". An unclosed "@TYPE:NEWS" shows no file
// and leaves "NEWS" as text.
TEST_F(Expand, TextsWithMacros) {
  for (const TextCase& c : kTextCases) {
    long before = static_cast<long>(Sent().size());
    WriteCodedText(c.text);
    EXPECT_EQ(Sent().substr(before), c.sent) << "text " << c.text;
  }
}

TEST_F(Expand, ValueIsWrittenUnchanged) {
  // The name holds its own macro. If values were expanded again, this one would never come to an
  // end.
  Macro.Door.UserName = "@X0F@NAME@";
  WriteCodedText("@NAME@");
  EXPECT_EQ(Sent(), "@X0F@NAME@");
  EXPECT_EQ(ScreenRow(1).substr(0, 10), "@X0F@NAME@");
}

TEST_F(Expand, RegisterValueIsPaddedToTheWidth) {
  Macro.MciText[4] = "abc";
  // The width is a minimum: 6 adds three spaces to "abc", while no width or a width of 2 leaves it
  // whole.
  WriteCodedText("@MCI4:A6@|@MCI4@|@MCI4:A2@|");
  EXPECT_EQ(Sent(), "abc   |abc|abc|");
}

TEST_F(Expand, PauseSwitches) {
  WriteCodedText("@PAUSEOFF@");
  EXPECT_FALSE(Macro.PauseEnabled);
  WriteCodedText("@pauseon@");
  EXPECT_TRUE(Macro.PauseEnabled);
}

TEST_F(Expand, CursorMacroGoesToPlainCallersToo) {
  Macro.Door.Graphics = "ASC";
  // Both records say the caller has no ANSI. The cursor sequences are sent all the same, since
  // these macros do not ask.
  Kit.Emulation = "ASC";
  WriteCodedText("@RIGHT:12@@CLL@");
  EXPECT_EQ(Sent(), kEsc + "[12C" + kEsc + "[K");
}

struct ScientificCase {
  double value;
  const char* text;
};

// A sign or space, one digit, the point, 14 decimals, "E", the exponent's sign and four digits
// make 23 characters. Fifteen digits are kept, so 999999999999999.5 carries over to 1.0 with
// exponent 15. 1234567890123445 ends exactly on a half and goes up to ...345, where rounding to
// even would give ...344. Minus zero gets a space like zero.
const std::vector<ScientificCase> kScientificCases = {
    {1536, " 1.53600000000000E+0003"},
    {0, " 0.00000000000000E+0000"},
    {-0.0, " 0.00000000000000E+0000"},
    {-1536, "-1.53600000000000E+0003"},
    {1, " 1.00000000000000E+0000"},
    {0.5, " 5.00000000000000E-0001"},
    {1e308, " 1.00000000000000E+0308"},
    {-2.5e-300, "-2.50000000000000E-0300"},
    {4.9406564584124654e-324, " 4.94065645841247E-0324"},
    {123456789012345678.0, " 1.23456789012346E+0017"},
    {999999999999999.5, " 1.00000000000000E+0015"},
    {1234567890123445.0, " 1.23456789012345E+0015"},  // exactly half: away from zero
    {-1234567890123445.0, "-1.23456789012345E+0015"},
    {1234567890123455.0, " 1.23456789012346E+0015"},
    {1048576.0 * 1024 * 3, " 3.22122547200000E+0009"},
};

TEST(ScientificForm, TwentyThreeCharacters) {
  for (const ScientificCase& c : kScientificCases) {
    ShortString text = ScientificText(c.value);
    EXPECT_EQ(text, c.text) << "value " << c.value;
    EXPECT_EQ(text.size(), 23u);
  }
}

}  // namespace

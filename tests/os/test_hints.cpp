// The hint lines that follow a message whose cause is plain.
#include <gtest/gtest.h>

#include <string>

#include "common/shown_controls.h"
#include "os/dos_error.h"
#include "os/hints.h"
#include "os/program_end.h"
#include "support/fresh_program.h"
#include "support/scratch_dir.h"

using namespace upleech;

namespace {

// The drive variables start out unset, so the tester's own mappings cannot change a hint. Tests
// that need drive C: point it at the scratch directory, where Node1/QVDOOR.1 gives them a name
// whose case differs from the one they ask for.
class HintsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshProgram();
    WriteWholeFile(disk / "Node1/QVDOOR.1", "x");
  }
  ScratchDir disk;
  EnvironmentSetting drive_c{"QV_DRIVE_C", nullptr};
  EnvironmentSetting drive_q{"QV_DRIVE_Q", nullptr};
  EnvironmentSetting lower_q{"qv_drive_q", nullptr};
};

// Parts that exist take their spelling from the disk, so NODE1 becomes Node1, while missing parts
// such as conf1 stay as typed. A name that is already a Linux path gets no hint, since there is
// nothing to translate. The unmapped drive is named in upper case even when it was typed as q:.
TEST_F(HintsTest, APathHintNamesTheLinuxPathOrTheDriveToMap) {
  setenv("QV_DRIVE_C", disk.path.c_str(), 1);
  struct {
    const char* label;
    int code;
    std::string name;
    // Linux tells variable names apart by case, so this one does not map the drive; the hint only
    // points it out.
    const char* lower_case_drive;  // qv_drive_q's value, or nullptr
    std::string hint;
  } cases[] = {
      {"DOS name of an existing file, found in another case", kDosAccessDenied, "C:\\NODE1\\qvdoor.1", nullptr,
       "C:\\NODE1\\qvdoor.1 is " + disk.path + "/Node1/QVDOOR.1 on this system"},
      {"DOS name of a missing file", kDosFileNotFound, "c:\\conf1\\users.cnf", nullptr,
       "c:\\conf1\\users.cnf is " + disk.path + "/conf1/users.cnf on this system"},
      {"a Linux path as it stands", kDosFileNotFound, disk / "Node1/QVDOOR.1", nullptr, ""},
      {"unmapped drive", kDosInvalidDrive, "q:\\node1\\QVDOOR.1", nullptr,
       "drive Q: stands for no directory: QV_DRIVE_Q is not set; set QV_DRIVE_Q to the Linux directory of Q:\\"},
      {"unmapped drive, variable in lower case", kDosInvalidDrive, "Q:\\X", "/srv",
       "drive Q: stands for no directory: QV_DRIVE_Q is not set (qv_drive_q is, but the name must be written "
       "QV_DRIVE_Q); set QV_DRIVE_Q to the Linux directory of Q:\\"},
  };
  for (const auto& c : cases) {
    // Set anew for each row, so the lower-case variable exists only in the row that gives it a
    // value.
    EnvironmentSetting lower("qv_drive_q", c.lower_case_drive);
    EXPECT_EQ(PathHint(c.code, c.name), c.hint) << c.label;
  }
}

// The report and the display module build names from the node argument as
// typed; the door kit from its number.
TEST_F(HintsTest, ANameFromANodeArgumentNotInPlainDigitsIsSaid) {
  setenv("QV_DRIVE_C", disk.path.c_str(), 1);
  // The longer hint needs three things at once: the argument as typed differs from its plain
  // decimal form, the name contains it as typed, and the code is file not found. The last three
  // rows each miss one of these and get the ordinary path hint.
  struct {
    const char* typed;
    const char* decimal;
    int code;
    std::string name;
    std::string hint;
  } cases[] = {
      {"03", "3", kDosFileNotFound, "C:\\config.03",
       "the node argument \"03\" is used as typed in this name (" + disk.path +
           "/config.03); start the door with the node in plain digits: 3"},
      {" 3", "3", kDosFileNotFound, "C:\\NODE1\\qvdoor. 3",
       "the node argument \" 3\" is used as typed in this name (" + disk.path +
           "/Node1/qvdoor. 3); start the door with the node in plain digits: 3"},
      {"3", "3", kDosFileNotFound, "C:\\config.3", "C:\\config.3 is " + disk.path + "/config.3 on this system"},
      {"03", "3", kDosReadPastEnd, "C:\\config.03", "C:\\config.03 is " + disk.path + "/config.03 on this system"},
      {"03", "3", kDosFileNotFound, "C:\\CONF1\\users.cnf",
       "C:\\CONF1\\users.cnf is " + disk.path + "/CONF1/users.cnf on this system"},
  };
  for (const auto& c : cases) {
    // Replaces the argument left by the row before.
    SetNodeArgumentForHints(c.typed, c.decimal);
    EXPECT_EQ(PathHint(c.code, c.name), c.hint) << c.name;
  }
  // After the reset the stored argument is gone, so the same name that drew the long hint for "03"
  // now gets the short one.
  ResetHints();
  EXPECT_EQ(PathHint(kDosFileNotFound, "C:\\config.03"), "C:\\config.03 is " + disk.path + "/config.03 on this system");
}

TEST_F(HintsTest, AnUnsetVariableHintSaysWhyAndIsEmptyForASetOne) {
  EnvironmentSetting set("QV_COM3", "tcp-listen:127.0.0.1:1");
  EnvironmentSetting empty("QV_COM4", "");
  EnvironmentSetting unset("QV_COM5", nullptr);
  // The name matches QV_COM5 only when case is ignored, which is what the hint for the unset
  // variable has to find and quote as it is spelled.
  EnvironmentSetting other_case("Qv_Com5", "stdio");
  EXPECT_EQ(UnsetVariableHint("QV_COM3"), "");
  // Set but empty is told apart from not set, as the remedy differs.
  EXPECT_EQ(UnsetVariableHint("QV_COM4"), "QV_COM4 is empty");
  EXPECT_EQ(UnsetVariableHint("QV_COM5"), "QV_COM5 is not set (Qv_Com5 is, but the name must be written QV_COM5)");
  EXPECT_EQ(UnsetVariableHint("QV_COM6"), "QV_COM6 is not set");
}

TEST_F(HintsTest, ARunTimeErrorOfADosNameIsFollowedByItsLinuxPath) {
  setenv("QV_DRIVE_C", disk.path.c_str(), 1);
  ::testing::internal::CaptureStderr();
  // RunTimeIoError ends the program with the DOS number as exit code, so it is run inside
  // RunProgram. The same number, 2, appears in the message.
  int code = RunProgram([] { RunTimeIoError(kDosFileNotFound, "C:\\CONF1\\USERS.CNF"); });
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, kDosFileNotFound);
  EXPECT_EQ(err, "Runtime error 2: file not found: C:\\CONF1\\USERS.CNF\nhint: C:\\CONF1\\USERS.CNF is " +
                     disk.path + "/CONF1/USERS.CNF on this system\n");
  ::testing::internal::CaptureStderr();
  std::string linux_name = disk / "Node1/QVDOOR.1";
  RunProgram([&] { RunTimeIoError(kDosAccessDenied, linux_name); });
  // A Linux name needs no translation, so no hint line may follow, not even an empty one.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Runtime error 5: file access denied: " + linux_name + "\n");
}

}  // namespace

namespace {

// Bytes below 20h and the byte 7Fh are rewritten. Those from 80h up stay, although they are
// negative where char is signed, so a plain "less than space" test would wrongly catch them.
// Backslashes are not doubled. The row with a zero byte gives its length, because a plain literal
// would end at that byte.
TEST(ControlsShown, ControlBytesAreWrittenAsHexAndTheRestStays) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"C:\\BBS\\", "C:\\BBS\\"},
      {"\x1b]0;title\x07", "\\x1B]0;title\\x07"},
      {"\x1b[2J", "\\x1B[2J"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x7f\x1f ~\x80\xfe", "\\x7F\\x1F ~\x80\xfe"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ControlsShown(c.text), c.shown) << c.shown;
}

TEST_F(HintsTest, ARunTimeErrorAndItsHintShowAPathsControlBytes) {
  setenv("QV_DRIVE_C", disk.path.c_str(), 1);
  ::testing::internal::CaptureStderr();
  RunProgram([] { RunTimeIoError(kDosFileNotFound, "C:\\\x1b]0;x\x07\x1b[2J\\USERS.CNF"); });
  std::string err = ::testing::internal::GetCapturedStderr();
  // The name is printed three times: in the message, at the start of the hint and inside the Linux
  // path. One place that forgot to convert it would leave a raw escape byte here.
  EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
  EXPECT_EQ(err.find('\x07'), std::string::npos) << err;
  EXPECT_EQ(err, "Runtime error 2: file not found: C:\\\\x1B]0;x\\x07\\x1B[2J\\USERS.CNF\nhint: "
                 "C:\\\\x1B]0;x\\x07\\x1B[2J\\USERS.CNF is " +
                     disk.path + "/\\x1B]0;x\\x07\\x1B[2J/USERS.CNF on this system\n");
}

}  // namespace

namespace {

TEST(MissingInterruptsHint, SaysWhatTheConfigGivesAgainstWhatTheUartRaises) {
  const std::string said =
      "COM2's interrupts never reached the door, so output to the caller stalled and a hang-up could not be seen: ";
  // On a PC, IRQ 0 to 7 raise vectors from 8 and IRQ 8 to 15 from 70h, so IRQ 3 gives 8 + 3 = 11
  // and IRQ 10 gives 112 + 2 = 114. A wrong IRQ is reported before the vector: the second row has
  // both wrong, but only ComIrq is named. When all agree, the hint just states the values.
  const struct {
    int uart_irq, config_irq, config_vector;
    std::string rest;
  } cases[] = {
      {3, 3, 0x0C, "IRQ 3 raises vector 11 (0Bh), but the node's ComVector is 12 (0Ch); set ComVector to 11 or "
                   "leave it empty"},
      {3, 4, 0x0C, "its UART raises IRQ 3, but the node's ComIrq is 4; set ComIrq to 3"},
      {10, 10, 0x0A, "IRQ 10 raises vector 114 (72h), but the node's ComVector is 10 (0Ah); set ComVector to 114 "
                     "or leave it empty"},
      {3, 3, 0x0B, "IRQ 3, vector 11 (0Bh)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MissingInterruptsHint(2, c.uart_irq, c.config_irq, c.config_vector), said + c.rest);
  }
}

// Held lines keep the order of their first arrival; a repeated line and an empty one add nothing.
TEST_F(HintsTest, HeldHintLinesWaitForTheEndAndComeOnce) {
  HoldHintLine("first \x1b[2J");
  HoldHintLine("second");
  HoldHintLine("first \x1b[2J");
  HoldHintLine("");
  ::testing::internal::CaptureStderr();
  WriteHeldHintLines();
  // The second call must write nothing, so a program that reaches its end by more than one path
  // does not repeat the hints.
  WriteHeldHintLines();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "hint: first \\x1B[2J\nhint: second\n");
}

}  // namespace

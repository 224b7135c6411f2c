// The host's end signals: SIGHUP as a lost carrier, SIGTERM as the sysop's
// end key, acted on where the door can end safely.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "door/input.h"
#include "door/output.h"
#include "door/signals.h"
#include "kit_fixture.h"

using namespace upleech;

namespace kit_test {
namespace {

class EndSignals : public KitTest {
 protected:
  void TearDown() override {
    RemoveSignalHandlers();
    KitTest::TearDown();
  }
};

struct SignalCase {
  const char* name;
  int signal_number;
  uint8_t carrier_lost_byte;
};

class SignalEnds : public EndSignals, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalEnds, GetKeyEndsAndWritesTheRecord) {
  const SignalCase& c = GetParam();
  door_[kCarrierLostAt] = 0;
  StartKit();
  AdvanceTestTicks(182);
  NoteEndSignal(c.signal_number);
  EXPECT_TRUE(EndSignalPending());
  PushKeys("a");
  EXPECT_EQ(RunBody([] { GetKey(); }), 0);
  std::vector<uint8_t> expected = door_;
  PutLong(expected, kTimeLeftAt, 3590);
  expected[kCarrierLostAt] = c.carrier_lost_byte;
  EXPECT_EQ(ReadBytes(DoorPath()), expected);
  EXPECT_FALSE(EndSignalPending());
}

INSTANTIATE_TEST_SUITE_P(Table, SignalEnds,
                         ::testing::Values(SignalCase{"Hangup", SIGHUP, 1},
                                           SignalCase{"Terminate", SIGTERM, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EndSignals, TheHandlerOnlyNotesTheSignal) {
  WaitForActivity(0);  // the idle wait's wake-up pipe exists from the first wait on
  InstallSignalHandlers();
  std::raise(SIGTERM);
  EXPECT_TRUE(EndSignalPending());
  WaitForActivity(60000);  // woken at once by the handler
  EXPECT_TRUE(EndSignalPending());
}

TEST_F(EndSignals, BeforeTheRecordsAreReadTheProgramJustEnds) {
  WriteHostFiles();
  NoteEndSignal(SIGHUP);
  EXPECT_EQ(RunBody([] { ActOnEndSignal(); }), 0);
  EXPECT_EQ(ReadBytes(DoorPath()), door_);
}

TEST_F(EndSignals, NoSignalNoEnd) {
  EXPECT_EQ(RunBody([] { ActOnEndSignal(); }), -1);
}

TEST_F(EndSignals, OutputActsOnAWaitingSignal) {
  KitRunning();
  NoteEndSignal(SIGTERM);
  EXPECT_EQ(RunBody([] { SendRemote("never sent"); }), 0);
  EXPECT_EQ(FakeLine.wire, "");
}

TEST_F(EndSignals, ASignalDuringAStalledOutputEndsAtTheNextWait) {
  KitRunning();
  FakeLine.out_free = 0;  // the ring never has room: every byte waits
  PortOps.PutChar = [](PortRecord*, uint8_t byte) {
    FakeLine.wire += static_cast<char>(byte);
    NoteEndSignal(SIGTERM);  // the host ends the door while the line is stalled
  };
  EXPECT_EQ(RunBody([] { SendRemote("abc"); }), 0);
  EXPECT_EQ(FakeLine.wire, "a");
}

TEST_F(EndSignals, TheFirstSignalIsKept) {
  NoteEndSignal(SIGTERM);
  NoteEndSignal(SIGHUP);
  KitRunning();
  Kit.RecordsLoaded = true;
  Kit.ShutdownDone = true;  // nothing to write in this test
  EXPECT_EQ(RunBody([] { ActOnEndSignal(); }), 0);
  EXPECT_FALSE(Kit.Door.CarrierLost);
}

TEST(EndSignalsDeath, ASecondSignalWaitsWithTheFirst) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        InstallSignalHandlers();
        std::raise(SIGHUP);
        std::raise(SIGTERM);
        std::exit(EndSignalPending() ? 3 : 4);
      },
      ::testing::ExitedWithCode(3), "");
}

TEST(EndSignalsDeath, AThirdSignalWhileTheFirstWaitsEndsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        InstallSignalHandlers();
        std::raise(SIGTERM);
        std::raise(SIGTERM);
        std::raise(SIGTERM);
        std::exit(3);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
}  // namespace kit_test

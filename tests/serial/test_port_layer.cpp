// The port operation table, its default entries, the registry and its
// exit routine, error reporting and the allocation helpers.
#include <gtest/gtest.h>

#include "os/program_end.h"
#include "serial/serial_fixture.h"

using namespace upleech;

namespace {

// SetUp runs PortLayerStartup right after the reset and starts no UART driver, so PortOps still
// holds its default entries. Starting a driver here would replace them and make the 8905 checks
// below meaningless.
class PortLayerDefaults : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshProgram();
    PortLayerStartup();
  }
  void TearDown() override { FreshProgram(); }
};

// port points at a real, zeroed record, so an entry that cleared or replaced the pointer on
// failure would show. PortStatus goes back to 0 between the two calls; otherwise the second 8905
// could be left over from the first.
TEST_F(PortLayerDefaults, WithoutAPortModuleOpeningFailsWith8905AndLeavesThePort) {
  PortRecord dummy{};
  PortRecord* port = &dummy;
  PortOps.OpenPort(port, 0, 1000, 1000);
  EXPECT_EQ(PortStatus, psNotSupported);
  EXPECT_EQ(port, &dummy);
  PortStatus = 0;
  PortOps.OpenAndConfigure(port, 0, 2400, 0, 8, 1, 1000, 1000, 0x77);
  EXPECT_EQ(PortStatus, psNotSupported);
  EXPECT_EQ(port, &dummy);
}

TEST_F(PortLayerDefaults, EveryDefaultAnswers8905AndFalseOrZero) {
  PortRecord dummy{};
  PortRecord* port = &dummy;
  uint8_t byte = 0x55;
  bool dtr = false, rts = false;
  int32_t baud = 0;
  uint8_t p = 0, d = 0, s = 0;
  uint16_t a = 0, b = 0, c = 0, e = 0;
  UartState state{};
  // Clears PortStatus after the check, so the next default has to set 8905 itself. Without the
  // reset, one working entry would hide others that report nothing.
  auto expect_8905 = [](const char* what) {
    EXPECT_EQ(PortStatus, psNotSupported) << what;
    PortStatus = 0;
  };
  EXPECT_FALSE(PortOps.InputWaiting(port));
  expect_8905("InputWaiting");
  EXPECT_FALSE(PortOps.OutputRoom(port));
  expect_8905("OutputRoom");
  EXPECT_FALSE(PortOps.GetChar(port, byte));
  expect_8905("GetChar");
  EXPECT_FALSE(PortOps.PeekChar(port, byte, 1));
  expect_8905("PeekChar");
  EXPECT_EQ(PortOps.ReadLineStatus(port), 0);
  expect_8905("ReadLineStatus");
  EXPECT_EQ(PortOps.GetModemStatus(port), 0);
  expect_8905("GetModemStatus");
  EXPECT_EQ(PortOps.HardwareFlowState(port), 0);
  expect_8905("HardwareFlowState");
  EXPECT_EQ(PortOps.SoftwareFlowState(port), 0);
  expect_8905("SoftwareFlowState");
  PortOps.ClosePort(port);
  expect_8905("ClosePort");
  PortOps.SetLineParams(port, 2400, 0, 8, 1);
  expect_8905("SetLineParams");
  PortOps.GetLineParams(port, baud, p, d, s, true);
  expect_8905("GetLineParams");
  PortOps.SetModemLines(port, true, true);
  expect_8905("SetModemLines");
  PortOps.GetModemLines(port, dtr, rts);
  expect_8905("GetModemLines");
  PortOps.PutChar(port, 'x');
  expect_8905("PutChar");
  PortOps.PrimeTransmitter(port);
  expect_8905("PrimeTransmitter");
  PortOps.SendBreak(port);
  expect_8905("SendBreak");
  PortOps.ArmInterrupts(port, true);
  expect_8905("ArmInterrupts");
  PortOps.DisarmInterrupts(port, true);
  expect_8905("DisarmInterrupts");
  PortOps.SaveUartState(port, state);
  expect_8905("SaveUartState");
  PortOps.RestoreUartState(port, state);
  expect_8905("RestoreUartState");
  PortOps.SetHardwareFlow(port, true, 10, 10, 1);
  expect_8905("SetHardwareFlow");
  PortOps.SetSoftwareFlow(port, true, 10, 10, 1);
  expect_8905("SetSoftwareFlow");
  PortOps.SetFlowChars(port, 1, 2, true);
  expect_8905("SetFlowChars");
  PortOps.BufferCounts(port, a, b, c, e);
  expect_8905("BufferCounts");
  PortOps.FlushBuffers(port, true, true);
  expect_8905("FlushBuffers");
  PortOps.SetComResources(0, 0x2F8, 3, 0x0B);
  expect_8905("SetComResources");
  EXPECT_EQ(PortOps.ReportPortError, nullptr) << "slot 19 has no default";
  EXPECT_EQ(dummy.Base, 0) << "nothing else happened";
}

// Both bounds belong to the range. The upper one is why the compare must be unsigned: as a signed
// 16-bit number 65521 is -15, and then 10 would count as above the limit. With low and high both
// 0, the value 0 still passes.
TEST(PortLayer, InRangeComparesUnsignedWords) {
  struct Case {
    uint16_t value, low, high;
    bool expected;
  };
  const Case cases[] = {
      {10, 10, 65521, true},     {65521, 10, 65521, true}, {9, 10, 65521, false},
      {65522, 10, 65521, false}, {0, 0, 0, true},          {65535, 10, 65521, false},
  };
  for (const Case& c : cases) EXPECT_EQ(InRange(c.value, c.low, c.high), c.expected) << c.value;
}

// ReleaseBuffer takes the pointer by reference and nulls it, which makes the second release a
// no-op. Writing buffer[99] touches the last of the 100 bytes. A refused allocation returns false
// and leaves the pointer null, so a caller can release it without asking whether it was ever
// filled.
TEST(PortLayer, AllocAndReleaseBuffer) {
  FreshProgram();
  uint8_t* buffer = nullptr;
  ASSERT_TRUE(AllocBuffer(buffer, 100));
  ASSERT_NE(buffer, nullptr);
  buffer[99] = 1;
  ReleaseBuffer(buffer, 100);
  EXPECT_EQ(buffer, nullptr);
  ReleaseBuffer(buffer, 100);  // nothing: does nothing
  LimitPortAllocations(0);
  EXPECT_FALSE(AllocBuffer(buffer, 100));
  EXPECT_EQ(buffer, nullptr);
  FreshProgram();
}

struct ErrorSeen {
  int calls = 0;
  uint16_t code = 0;
  void* context = nullptr;
};
// The handler is a plain function with no object of its own, so it records here. The loop below
// resets this for each case, or calls would add up across cases.
ErrorSeen Seen;

// Records first and then overwrites the code it got by reference. The expected status stays 12921
// or 2921 rather than 1, so ReportPortError must not take PortStatus from the variable it lent to
// the handler.
void RecordingHandler(void* context, uint16_t& code) {
  ++Seen.calls;
  Seen.code = code;
  Seen.context = context;
  code = 1;  // does not reach PortStatus
}

// With ErrorsModulo set, PortStatus keeps the code modulo 10000: 12921 becomes 2921 and 18903
// becomes 8903. The handler still sees the full 12921, so the reduction applies to the status
// alone.
TEST(PortLayer, ReportPortErrorTellsTheHandlerAndKeepsTheModuloWhenAsked) {
  struct Case {
    PortErrorHandler handler;
    bool modulo;
    uint16_t code;
    uint16_t expected_status;
    int expected_calls;
  };
  const Case cases[] = {
      {IgnorePortError, false, 12921, 12921, 0},
      {RecordingHandler, false, 12921, 12921, 1},
      {RecordingHandler, true, 12921, 2921, 1},
      {IgnorePortError, true, 18903, 8903, 0},
  };
  int context = 0;
  for (const Case& c : cases) {
    Seen = ErrorSeen{};
    PortRecord port{};
    port.ErrorHandler = c.handler;
    port.ErrorContext = &context;
    port.ErrorsModulo = c.modulo;
    ReportPortError(&port, c.code);
    EXPECT_EQ(PortStatus, c.expected_status);
    EXPECT_EQ(Seen.calls, c.expected_calls);
    if (c.expected_calls) {
      EXPECT_EQ(Seen.code, c.code);
      EXPECT_EQ(Seen.context, &context);
    }
  }
  PortStatus = 0;
}

int CloseCalls = 0;
// Stands in for a port's CloseProc and passes the reference on, so ClosePort can null the caller's
// pointer. A direct ClosePort call does not go through CloseProc, which is why the count below
// reflects the exit routine.
void CountingClose(PortRecord*& port) {
  ++CloseCalls;
  ClosePort(port);
}

class PortRegistryTest : public SerialTest {};

// Two ports are opened and one is closed by hand before EndProgram. That direct close adds nothing
// to CloseCalls, so the expected 1 comes from the exit routine reaching the other port through its
// CloseProc. Had the closed port stayed registered, the count would be 2.
TEST_F(PortRegistryTest, TheExitRoutineClosesOpenPortsAndNotClosedOnesTwice) {
  ASSERT_TRUE(AttachUart(0x2F8, 3, more_lines[0].Line()));
  CloseCalls = 0;
  PortRecord* kept = nullptr;
  PortRecord* closed = nullptr;
  int code = RunProgram([&] {
    kept = Open(1000, 1000, 0);
    closed = Open(1000, 1000, 1);
    kept->CloseProc = CountingClose;
    closed->CloseProc = CountingClose;
    ClosePort(closed);
    EndProgram(0);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(closed, nullptr);
  EXPECT_EQ(CloseCalls, 1) << "only the port still open";
  for (int slot = 1; slot <= kRegistrySlots; ++slot) EXPECT_EQ(PortRegistry[slot], nullptr);
  EXPECT_EQ(Uart().ier, 0);
  EXPECT_EQ(Uart().mcr, 0) << "options 0x0077 drop every line";
  EXPECT_EQ(GetInterruptVector(0x0C), BiosDefaultIrqHandler(4));
  EXPECT_EQ(GetInterruptVector(0x0B), BiosDefaultIrqHandler(3));
}

// Registry and interrupt slots both count from 1, so the first port opened lands in
// PortRegistry[1], not [0].
TEST_F(PortRegistryTest, OpenFillsTheLowestSlotAndCloseEmptiesIt) {
  PortRecord* port = Open();
  EXPECT_EQ(port->RegistrySlot, 1);
  EXPECT_EQ(port->InterruptSlot, 1);
  EXPECT_EQ(PortRegistry[1], port);
  ClosePort(port);
  EXPECT_EQ(PortRegistry[1], nullptr);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(PortStatus, 0);
}

// PortStatus starts at 1234 to show that ClosePort resets the status even when there is no port to
// close.
TEST_F(PortRegistryTest, ClosingAnEmptyPortDoesNothing) {
  PortRecord* port = nullptr;
  PortStatus = 1234;
  ClosePort(port);
  EXPECT_EQ(PortStatus, 0);
  EXPECT_EQ(port, nullptr);
}

TEST_F(PortRegistryTest, TheUartModuleFillsEverySlot) {
  // Reads the table as a plain array of pointers. The size assertion below guards this: 29 entries
  // and no padding. A new entry means changing both that number and the loop bound.
  const auto* slots = reinterpret_cast<const void* const*>(&PortOps);
  static_assert(sizeof(PortOpsTable) == 29 * sizeof(void*));
  for (int slot = 0; slot < 29; ++slot) EXPECT_NE(slots[slot], nullptr) << slot + 1;
  EXPECT_EQ(PortOps.OpenPort, &OpenPort);
  EXPECT_EQ(PortOps.ReportPortError, &ReportPortError);
  EXPECT_EQ(PortOps.SetComResources, &SetComResources);
}

// One byte goes through the table and one through the direct call, on the same port. Seeing 'A'
// then 'B' on the line shows that the two routes share one port state, and closing through the
// table nulls the pointer as well.
TEST_F(PortRegistryTest, BothRoutesReachTheSameCode) {
  PortRecord* port = nullptr;
  PortOps.OpenPort(port, 0, 100, 100);
  ASSERT_NE(port, nullptr);
  PortOps.PutChar(port, 'A');
  PutChar(port, 'B');
  EXPECT_EQ(line.sent, (std::vector<uint8_t>{'A', 'B'}));
  PortOps.ClosePort(port);
  EXPECT_EQ(port, nullptr);
}
}  // namespace

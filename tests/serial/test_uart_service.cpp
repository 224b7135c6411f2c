// The interrupt routine, the rings and flow control, driven through the
// emulated UART with a scripted line.
#include <gtest/gtest.h>

#include <string>

#include "serial/serial_fixture.h"

using namespace upleech;

namespace {

class UartService : public SerialTest {
 protected:
  std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

  // Asks InputWaiting before each GetChar, so an empty ring ends the loop without the 2922 that
  // GetChar would report. That lets a test still check PortStatus for 0 after draining.
  std::string Drain(PortRecord* port) {
    std::string got;
    uint8_t byte = 0;
    while (InputWaiting(port) && GetChar(port, byte)) got.push_back(static_cast<char>(byte));
    return got;
  }
};

// Queue places bytes on the scripted line, and they reach the ring once Service lets the machine
// run and the interrupt routine collects them. The in-service register must read 0 afterwards: an
// interrupt left without its EOI would block later ones of the same or lower priority.
TEST_F(UartService, ReceivedBytesReachTheInputRingInOrder) {
  PortRecord* port = Open();
  line.Queue(Bytes("hello"));
  EXPECT_EQ(port->InCount, 0) << "nothing moves while the machine does not run";
  Service();
  EXPECT_EQ(port->InCount, 5);
  EXPECT_TRUE(InputWaiting(port));
  EXPECT_EQ(Drain(port), "hello");
  EXPECT_EQ(PortStatus, 0);
  EXPECT_EQ(InspectPic(false).isr, 0) << "every interrupt ended with EOI";
}

TEST_F(UartService, ReceivedBytesArriveThroughTheIdleWait) {
  PortRecord* port = Open();
  line.Queue(Bytes("ab"));
  WaitForActivity(0);
  EXPECT_EQ(Drain(port), "ab");
}

// 19 bytes are more than the 16-byte FIFO holds, so one interrupt may not be enough and up to 3
// are allowed. A routine that took one byte per interrupt would need about 19.
TEST_F(UartService, WithTheFifoOnOneInterruptTakesTheWholeFifo) {
  PortRecord* port = Open();
  SetFifo(kCom1, true, 14);
  line.Queue(Bytes("0123456789ABCDEFxyz"));
  uint64_t before = DeliveredInterruptCount();
  Service();
  EXPECT_EQ(Drain(port), "0123456789ABCDEFxyz");
  EXPECT_LE(DeliveredInterruptCount() - before, 3u);
}

// A byte that comes, or goes, while GetChar or PutChar changes its ring's
// count is counted: the interrupt routine that moves it waits until the
// count is written (the machine runs between the read and the write).
TEST_F(UartService, ARingCountChangedWhileTheLineMovesKeepsEveryByte) {
  UseTestClock(0);
  PortRecord* port = Open();
  line.Queue(Bytes("a"));
  Service();
  ASSERT_EQ(port->InCount, 1);
  line.Queue(Bytes("b"));  // on the line, not yet taken
  uint8_t byte = 0;
  // The risk is a lost update: GetChar reads InCount as 1, the interrupt for 'b' makes it 2, and
  // GetChar then writes 0. 'b' would sit in the ring uncounted, and the drain below would come
  // back empty.
  ASSERT_TRUE(GetChar(port, byte));
  EXPECT_EQ(byte, 'a');
  Service();
  EXPECT_EQ(Drain(port), "b");

  line.ready = false;
  for (char ch : std::string("wxyz")) PutChar(port, static_cast<uint8_t>(ch));
  ASSERT_EQ(port->OutCount, 2) << "w in the shift register, x in THR, y and z in the ring";
  line.ready = true;  // the transmitter can go on as soon as the machine runs
  // The same race on the output side. If PutChar read OutCount as 2 while the interrupt routine
  // drained the ring to 0, writing back 3 would count bytes already sent. The final count of 0
  // rules that out.
  PutChar(port, '!');
  Service(3);
  EXPECT_EQ(std::string(line.sent.begin(), line.sent.end()), "wxyz!");
  EXPECT_EQ(port->OutCount, 0);
}

// Turning the FIFO on while a byte waits in THR empties the transmitter
// (that byte is gone): the THRE it raises lets the routine go on with the
// output ring, which would otherwise wait for a THRE that never comes.
TEST_F(UartService, OutputGoesOnAfterTheFifoIsTurnedOnMidTransmission) {
  PortRecord* port = Open();
  line.ready = false;
  for (char ch : std::string("wxyz")) PutChar(port, static_cast<uint8_t>(ch));
  ASSERT_EQ(port->OutCount, 2) << "w in the shift register, x in THR, y and z in the ring";
  SetFifo(kCom1, true, 14);
  line.ready = true;
  Service(3);
  EXPECT_EQ(std::string(line.sent.begin(), line.sent.end()), "wyz");
  EXPECT_EQ(port->OutCount, 0);
}

// byte starts at 0, so 0xFF shows that GetChar writes it even on failure. Since 0xFF can also be
// received data, a caller must go by the return value or the status, not by the byte.
TEST_F(UartService, GetCharOnAnEmptyRingGivesFfAnd2922) {
  PortRecord* port = Open();
  uint8_t byte = 0;
  EXPECT_FALSE(GetChar(port, byte));
  EXPECT_EQ(byte, 0xFF);
  EXPECT_EQ(PortStatus, psBufferEmpty);
  EXPECT_FALSE(InputWaiting(port));
}

// With 15 bytes for a ring of 10, the oldest ten stay (A to J) and the five that follow are
// dropped and counted. The first read returns true and 'A' but also sets 12921 and clears
// LostCount, so a non-zero status does not mean that no byte was delivered.
TEST_F(UartService, AFullInputRingCountsLostBytesAndReportsThemOnce) {
  PortRecord* port = Open(10, 10);
  line.Queue(Bytes("ABCDEFGHIJKLMNO"));
  Service();
  EXPECT_TRUE(line.incoming.empty());
  EXPECT_EQ(port->InCount, 10);
  EXPECT_EQ(port->LostCount, 5);
  uint8_t byte = 0;
  EXPECT_TRUE(GetChar(port, byte));
  EXPECT_EQ(byte, 'A');
  EXPECT_EQ(PortStatus, 12921);
  EXPECT_EQ(port->LostCount, 0);
  EXPECT_TRUE(GetChar(port, byte));
  EXPECT_EQ(byte, 'B');
  EXPECT_EQ(PortStatus, 0);
  EXPECT_EQ(Drain(port), "CDEFGHIJ");
}

TEST_F(UartService, LineErrorsAreReportedOneCodePerReadInOrder) {
  struct Case {
    uint8_t lsr_bits;
    uint16_t first_status;
  };
  // When several error bits are set, the lowest one picks the code: 0x06 gives 12901, not 12902,
  // and 0x0C gives 12902. The others are discarded by the same report rather than saved for the
  // next read, so the second GetChar sees status 0.
  const Case cases[] = {{0x02, 12901}, {0x04, 12902}, {0x08, 12903}, {0x06, 12901}, {0x0C, 12902}};
  for (const Case& c : cases) {
    PortRecord* port = Open();
    UartRaiseLineErrors(kCom1, c.lsr_bits);
    line.Queue(Bytes("xy"));
    Service();
    uint8_t byte = 0;
    EXPECT_TRUE(GetChar(port, byte));
    EXPECT_EQ(byte, 'x') << "the byte is still delivered";
    EXPECT_EQ(PortStatus, c.first_status) << int(c.lsr_bits);
    EXPECT_TRUE(GetChar(port, byte));
    EXPECT_EQ(PortStatus, 0) << "all three bits cleared by the report";
    ClosePort(port);
  }
}

// Positions count from 1 at the oldest byte. With two bytes waiting, 3 is past the end and gives
// 2922, while 0 is a bad argument and gives 18901. Both failures set the byte to 0xFF, and no peek
// changes InCount.
TEST_F(UartService, PeekCharLooksWithoutTaking) {
  PortRecord* port = Open();
  line.Queue(Bytes("pq"));
  Service();
  struct Case {
    uint16_t position;
    bool found;
    uint8_t byte;
    uint16_t status;
  };
  const Case cases[] = {
      {1, true, 'p', 0}, {2, true, 'q', 0}, {3, false, 0xFF, 2922}, {0, false, 0xFF, 18901}};
  for (const Case& c : cases) {
    uint8_t byte = 0;
    EXPECT_EQ(PeekChar(port, byte, c.position), c.found) << c.position;
    EXPECT_EQ(byte, c.byte);
    EXPECT_EQ(PortStatus, c.status);
  }
  EXPECT_EQ(port->InCount, 2);
  uint8_t byte = 0;
  GetChar(port, byte);
  EXPECT_EQ(byte, 'p');
}

TEST_F(UartService, PutCharSendsThroughTheRingAndTheTransmitterInterrupt) {
  PortRecord* port = Open();
  for (char ch : std::string("Hello, caller")) PutChar(port, static_cast<uint8_t>(ch));
  EXPECT_EQ(PortStatus, 0);
  EXPECT_EQ(std::string(line.sent.begin(), line.sent.end()), "Hello, caller");
  EXPECT_EQ(port->OutCount, 0);
  EXPECT_TRUE(port->TxIdle);
  EXPECT_FALSE(port->TxInterruptOn);
  // 0x0D is received data (0x01), line status (0x04) and modem status (0x08). The missing 0x02 is
  // the transmitter-empty enable, switched off when the ring has run dry.
  EXPECT_EQ(Uart().ier, 0x0D) << "transmitter-empty interrupt off once drained";
}

// The UART takes 'a' and 'b', the ring takes 'c' to 'l', and so the 13th byte is refused with
// 12921. It is dropped, not kept for later: after the line recovers, exactly the first twelve
// arrive.
TEST_F(UartService, ASlowLineFillsTheRingAndTheNextPutCharFails) {
  PortRecord* port = Open(10, 10);
  line.ready = false;
  for (int i = 0; i < 12; ++i) PutChar(port, static_cast<uint8_t>('a' + i));
  EXPECT_EQ(PortStatus, 0) << "one byte in the shift register, one in THR, ten in the ring";
  EXPECT_EQ(port->OutCount, 10);
  PutChar(port, 'z');
  EXPECT_EQ(PortStatus, 12921);
  line.ready = true;
  Service();
  EXPECT_EQ(std::string(line.sent.begin(), line.sent.end()), "abcdefghijkl");
  EXPECT_EQ(port->OutCount, 0);
}

TEST_F(UartService, OneInterruptSendsAWholeRingThroughAFastLine) {
  PortRecord* port = Open(100, 100);
  line.ready = false;
  for (int i = 0; i < 60; ++i) PutChar(port, static_cast<uint8_t>(i));
  // Read after the PutChar calls so that interrupts from filling the ring do not count. Once the
  // line is ready, THR empties again at each write, and the routine has to keep feeding it within
  // a single interrupt instead of returning after one byte.
  uint64_t before = DeliveredInterruptCount();
  line.ready = true;
  Service();
  EXPECT_EQ(line.sent.size(), 60u);
  EXPECT_EQ(DeliveredInterruptCount() - before, 1u);
}

// 0xA0 is DCD and DSR without the CTS bit 0x10. While CTS holds the transmitter nothing enters the
// UART, so the ring of 10 takes '0' to '9' and the next byte already fails; a merely slow line
// would have absorbed two more. HardwareFlowState reads 1 while data may flow and 2 while the
// transmitter is held.
TEST_F(UartService, CtsFlowControlHoldsTheTransmitterUntilCtsReturns) {
  PortRecord* port = Open(100, 10);
  SetHardwareFlow(port, true, 50, 20, kHwFlowCts);
  EXPECT_EQ(PortStatus, 0);
  EXPECT_EQ(HardwareFlowState(port), 1);
  line.modem = 0xA0;  // CTS off
  Service();
  EXPECT_EQ(port->ModemStatus & 0x10, 0);
  for (int i = 0; i < 10; ++i) PutChar(port, static_cast<uint8_t>('0' + i));
  EXPECT_EQ(PortStatus, 0);
  EXPECT_EQ(port->TxHeldBy, 1);
  EXPECT_EQ(HardwareFlowState(port), 2);
  PutChar(port, 'X');
  EXPECT_EQ(PortStatus, 12921);
  EXPECT_TRUE(line.sent.empty());
  line.modem = 0xB0;  // CTS back: the modem-status interrupt restarts the transmitter
  Service();
  EXPECT_EQ(std::string(line.sent.begin(), line.sent.end()), "0123456789");
  EXPECT_EQ(port->TxHeldBy, 0);
}

TEST_F(UartService, TransmitSideXonXoffStopsAndRestartsAndIsNotStored) {
  PortRecord* port = Open();
  // Levels of 0 pass because the stop and resume levels belong to the receive side, which is not
  // requested here.
  SetSoftwareFlow(port, true, 0, 0, kSwFlowTransmit);
  EXPECT_EQ(PortStatus, 0);
  line.Queue({0x13});
  Service();
  EXPECT_TRUE(port->XoffReceived);
  EXPECT_EQ(SoftwareFlowState(port), 2);
  PutChar(port, 'a');
  // Both bytes wait in the ring because the received 0x13 stopped the transmitter. The 0x11 has to
  // restart it from the interrupt routine, since no further PutChar comes along to do so.
  PutChar(port, 'b');
  EXPECT_TRUE(line.sent.empty());
  line.Queue({0x11});
  Service();
  EXPECT_EQ(std::string(line.sent.begin(), line.sent.end()), "ab");
  EXPECT_EQ(port->InCount, 0) << "XON and XOFF were not stored";
  EXPECT_EQ(SoftwareFlowState(port), 1);
}

// With the receive side alone enabled, incoming 0x13 and 0x11 mean nothing to this port's
// transmitter. They must be stored like other data, or a binary transfer would lose bytes.
TEST_F(UartService, ReceiveSideOnlyStoresXonAndXoffAsData) {
  PortRecord* port = Open(100, 100);
  SetSoftwareFlow(port, true, 80, 20, kSwFlowReceive);
  line.Queue({0x13, 0x11});
  Service();
  EXPECT_EQ(port->InCount, 2);
  EXPECT_FALSE(port->XoffReceived);
}

// The two levels work as strict comparisons: XOFF goes out when the count passes 80, at 81, and
// XON when it falls below 20, at 19. The gap between them keeps a count hovering around one value
// from sending a stream of flow characters.
TEST_F(UartService, ReceiveSideXoffAtTheThresholdAndXonBelowTheResumeLevel) {
  PortRecord* port = Open(100, 100);
  SetSoftwareFlow(port, true, 80, 20, kSwFlowReceive);
  line.Queue(std::vector<uint8_t>(80, 'x'));
  Service(4);
  EXPECT_EQ(port->InCount, 80);
  EXPECT_TRUE(line.sent.empty()) << "80 waiting: no XOFF yet";
  line.Queue({'y'});
  Service();
  EXPECT_EQ(port->InCount, 81);
  EXPECT_EQ(line.sent, std::vector<uint8_t>{0x13}) << "XOFF as the 81st byte arrived";
  EXPECT_EQ(SoftwareFlowState(port), 3);
  uint8_t byte = 0;
  while (port->InCount > 20) GetChar(port, byte);
  EXPECT_EQ(line.sent.size(), 1u) << "20 left: no XON yet";
  // No Service call lies between this read and the check of line.sent, so the XON comes from
  // GetChar itself and not from an interrupt.
  GetChar(port, byte);
  EXPECT_EQ(port->InCount, 19);
  EXPECT_EQ(line.sent, (std::vector<uint8_t>{0x13, 0x11}));
  EXPECT_FALSE(port->XoffSent);
}

// RTS is raised by hand first so that the drop can be seen. Sixteen bytes pass the stop level of
// 15 and RTS falls; reading down to 11, below the resume level of 12, raises it again. State 3
// means that this side is holding the remote.
TEST_F(UartService, HardwareReceiveFlowDropsRtsAtTheStopLevelAndRaisesItBelowResume) {
  PortRecord* port = Open(40, 40);
  SetModemLines(port, true, true);
  SetHardwareFlow(port, true, 15, 12, kHwFlowRts);
  line.Queue(std::vector<uint8_t>(16, 'r'));
  Service();
  EXPECT_EQ(port->InCount, 16);
  EXPECT_TRUE(port->HwRxHeld);
  EXPECT_EQ(Uart().mcr & 0x02, 0) << "RTS dropped";
  EXPECT_EQ(HardwareFlowState(port), 3);
  uint8_t byte = 0;
  while (port->InCount >= 12) GetChar(port, byte);
  EXPECT_FALSE(port->HwRxHeld);
  EXPECT_EQ(Uart().mcr & 0x02, 0x02) << "RTS raised again";
}

// Twelve bytes pass both stop levels of 10, so DTR is dropped and an XOFF is sent. Flushing
// empties the ring without any GetChar call, so FlushBuffers has to raise the line and send the
// XON itself. Otherwise the remote would stay stopped with nothing left to read that could free
// it.
TEST_F(UartService, FlushingInputRaisesHeldLinesAndQueuesXon) {
  PortRecord* port = Open(40, 40);
  SetModemLines(port, true, true);
  SetHardwareFlow(port, true, 10, 10, kHwFlowDtr);
  SetSoftwareFlow(port, true, 10, 10, kSwFlowReceive);
  line.Queue(std::vector<uint8_t>(12, 'f'));
  Service();
  EXPECT_TRUE(port->HwRxHeld);
  EXPECT_TRUE(port->XoffSent);
  FlushBuffers(port, true, false);
  EXPECT_EQ(port->InCount, 0);
  EXPECT_FALSE(port->HwRxHeld);
  EXPECT_EQ(Uart().mcr & 0x03, 0x03);
  EXPECT_FALSE(port->XoffSent);
  EXPECT_EQ(line.sent, (std::vector<uint8_t>{0x13, 0x11}));
}

// Of the five bytes, two are already in the UART and three are in the ring. The flush covers the
// ring, and its head and tail must agree again, since a count of 0 with different indexes would
// put later bytes out of step.
TEST_F(UartService, FlushingOutputEmptiesTheRing) {
  PortRecord* port = Open(20, 20);
  line.ready = false;
  for (int i = 0; i < 5; ++i) PutChar(port, 'o');
  FlushBuffers(port, false, true);
  EXPECT_EQ(port->OutCount, 0);
  EXPECT_EQ(port->OutHead, port->OutTail);
}

TEST_F(UartService, FlowControlArgumentsAreChecked) {
  PortRecord* port = Open(100, 100);
  struct Case {
    bool hardware;
    uint16_t stop, resume;
    uint8_t options;
    uint16_t status;
  };
  // The rings hold 100 bytes. Hardware flow without an option bit gives 18904. A stop level of 101
  // exceeds the ring, a resume level of 51 exceeds its stop level of 50, and 9 is below the
  // minimum of 10: these give 18901. 100 and 10 are accepted as the limits. In the last row the
  // software option 2 does not use the levels, so 5 and 60 pass.
  const Case cases[] = {
      {true, 50, 20, 0, 18904},   {true, 101, 20, 1, 18901}, {true, 50, 51, 1, 18901},
      {true, 9, 9, 1, 18901},     {true, 100, 10, 1, 0},     {false, 81, 20, 1, 0},
      {false, 101, 20, 1, 18901}, {false, 50, 60, 1, 18901}, {false, 5, 60, 2, 0},
  };
  for (const Case& c : cases) {
    if (c.hardware) {
      SetHardwareFlow(port, true, c.stop, c.resume, c.options);
    } else {
      SetSoftwareFlow(port, true, c.stop, c.resume, c.options);
    }
    EXPECT_EQ(PortStatus, c.status) << c.hardware << " " << c.stop << " " << c.resume;
  }
  // Turning flow control off accepts zero levels and options, although zero options are refused
  // when turning hardware flow on.
  SetHardwareFlow(port, false, 0, 0, 0);
  EXPECT_EQ(HardwareFlowState(port), 0);
  SetSoftwareFlow(port, false, 0, 0, 0);
  EXPECT_EQ(SoftwareFlowState(port), 0);
}

// The low four option bits choose the lines: 0x08 and 0x04 become the modem-status bits 0x10 and
// 0x20, while 0x02 and 0x01 become the same bits of the modem control register. The upper four
// bits reverse the level of the line four places below. For example, 0x23 selects both receive
// lines (mask 0x03) but 0x20 clears the level for 0x02, leaving 0x01.
TEST_F(UartService, HardwareFlowOptionsBuildMasksAndLevels) {
  PortRecord* port = Open(100, 100);
  struct Case {
    uint8_t options;
    uint8_t tx_mask, tx_levels, rx_mask, rx_levels;
  };
  const Case cases[] = {
      {0x08, 0x10, 0x10, 0, 0}, {0x88, 0x10, 0x00, 0, 0}, {0x04, 0x20, 0x20, 0, 0},
      {0x03, 0, 0, 0x03, 0x03}, {0x23, 0, 0, 0x03, 0x01}, {0xFF, 0x30, 0x00, 0x03, 0x00},
  };
  for (const Case& c : cases) {
    SetHardwareFlow(port, true, 50, 20, c.options);
    EXPECT_EQ(port->HwTxMask, c.tx_mask) << int(c.options);
    EXPECT_EQ(port->HwTxLevels, c.tx_levels) << int(c.options);
    EXPECT_EQ(port->HwRxMask, c.rx_mask) << int(c.options);
    EXPECT_EQ(port->HwRxLevels, c.rx_levels) << int(c.options);
  }
}

TEST_F(UartService, SetFlowCharsResumesAndChangesOnlyDifferingPairs) {
  PortRecord* port = Open();
  SetSoftwareFlow(port, true, 0, 0, kSwFlowTransmit);
  line.Queue({0x13});
  Service();
  PutChar(port, 'r');
  EXPECT_TRUE(line.sent.empty());
  // The two arguments act separately. The equal pair 0x05, 0x05 is rejected as new characters, yet
  // the true flag still lifts the earlier XOFF and lets the waiting 'r' go.
  SetFlowChars(port, 0x05, 0x05, true);
  EXPECT_EQ(std::string(line.sent.begin(), line.sent.end()), "r");
  EXPECT_EQ(port->XonChar, 0x11) << "equal bytes change nothing";
  SetFlowChars(port, 0x01, 0x02, false);
  EXPECT_EQ(port->XonChar, 0x01);
  EXPECT_EQ(port->XoffChar, 0x02);
}

// The counts cover the rings and not the UART: of seven bytes written, two are in the chip, so 5
// of 20 are used and 15 are free. On the input side, 2 of 30 are used and 28 are free.
TEST_F(UartService, BufferCountsAndOutputRoom) {
  PortRecord* port = Open(30, 20);
  line.ready = false;
  for (int i = 0; i < 7; ++i) PutChar(port, 'b');  // shift register, THR, five queued
  line.Queue(Bytes("in"));
  Service();
  uint16_t in_free = 0, out_free = 0, in_used = 0, out_used = 0;
  BufferCounts(port, in_free, out_free, in_used, out_used);
  EXPECT_EQ(in_used, 2);
  EXPECT_EQ(in_free, 28);
  EXPECT_EQ(out_used, 5);
  EXPECT_EQ(out_free, 15);
  EXPECT_TRUE(OutputRoom(port));
  EXPECT_EQ(OutBufferFree(port), 15);
}

// The transmitter is idle here, so nothing in the UART stands in the way. The empty ring itself
// must stop PrimeTransmitter, or it would send a stale byte and take the count below 0.
TEST_F(UartService, PrimingAnEmptyRingSendsNothing) {
  PortRecord* port = Open();
  PrimeTransmitter(port);
  EXPECT_TRUE(line.sent.empty());
  EXPECT_EQ(port->OutCount, 0);
}

// Without the ring the capacity is what the UART itself holds: 'v' and 'w' fit, and 'x' is refused
// at once with 12921 instead of waiting for room.
TEST_F(UartService, UnbufferedPutCharWritesStraightToTheUart) {
  PortRecord* port = Open();
  port->Buffered = false;
  PutChar(port, 'u');
  EXPECT_EQ(line.sent, std::vector<uint8_t>{'u'});
  line.ready = false;
  PutChar(port, 'v');  // into the shift register
  PutChar(port, 'w');  // into THR
  EXPECT_EQ(PortStatus, 0);
  PutChar(port, 'x');
  EXPECT_EQ(PortStatus, 12921);
  EXPECT_TRUE(OutputRoom(port) == false);
}

TEST_F(UartService, CarrierLossArrivesAsAModemStatusInterrupt) {
  PortRecord* port = Open();
  EXPECT_TRUE(CarrierDetect(port));
  // 0x30 leaves DSR and CTS on and takes away DCD (0x80). ModemStatus is read directly before
  // Service, because asking CarrierDetect at that point could already bring in the change.
  line.modem = 0x30;
  EXPECT_TRUE(port->ModemStatus & 0x80) << "the copy changes only with the interrupt";
  Service();
  EXPECT_FALSE(port->ModemStatus & 0x80);
  EXPECT_FALSE(CarrierDetect(port));
  EXPECT_EQ(ReadLineStatus(port) & 0x60, 0x60);
}

// The copy takes the line levels from the UART at every modem-status
// interrupt and keeps the CTS, DSR and DCD change bits until a reader
// clears them; the trailing-edge ring bit is not kept.
TEST_F(UartService, ModemStatusInterruptsKeepTheChangeBits) {
  // Set before Open, so the first copy already has RI on and the next change is its trailing edge.
  line.modem = 0xF0;  // RI on as well
  PortRecord* port = Open();
  ASSERT_EQ(port->ModemStatus, 0xF0);
  line.modem = 0xB0;  // RI ends: trailing-edge bit 0x04
  Service();
  // The upper four bits follow the line and the lower ones accumulate: 0xB0 with the RI edge 0x04
  // gives 0xB4. DCD dropping gives levels 0x30 plus 0x08, CTS gives 0x20 plus 0x08 and 0x01, and
  // DSR finally gives 0x00 plus 0x08, 0x02 and 0x01, which is 0x0B.
  EXPECT_EQ(port->ModemStatus, 0xB4);
  line.modem = 0x30;  // DCD drops: 0x08
  Service();
  EXPECT_EQ(port->ModemStatus, 0x38) << "RI's 0x04 is not kept";
  line.modem = 0x20;  // CTS drops: 0x01
  Service();
  EXPECT_EQ(port->ModemStatus, 0x29) << "DCD's change still recorded";
  line.modem = 0x00;  // DSR drops: 0x02
  Service();
  EXPECT_EQ(port->ModemStatus, 0x0B);
  // The caller gets the whole value, and 0xF0 is what stays in the copy: 0x0B & 0xF0 leaves 0x00.
  // A second reader would therefore no longer see these changes.
  EXPECT_EQ(ReadModemStatus(port, 0xF0), 0x0B);
  EXPECT_EQ(port->ModemStatus, 0x00) << "the reader consumed the change bits";
}

// The status questions answer for what has arrived by the time they are
// asked, without an idle wait in between: the interrupt service would have
// taken it meanwhile. (On the real clock the host is looked at once its
// coarse clock moved; the test clock makes every question look.)
TEST_F(UartService, StatusQuestionsSeeWhatArrivedByTheTimeTheyAreAsked) {
  UseTestClock(1000);
  PortRecord* port = Open();
  line.Queue(Bytes("k"));
  EXPECT_TRUE(InputWaiting(port));
  uint8_t byte = 0;
  EXPECT_TRUE(GetChar(port, byte));
  EXPECT_EQ(byte, 'k');
  line.modem = 0x30;
  EXPECT_FALSE(CarrierDetect(port));
  line.ready = false;
  // The limit of 2000 just bounds the loop. If the ring never reported full, the next check would
  // fail instead of the test hanging.
  for (int i = 0; i < 2000 && OutBufferFree(port) > 0; ++i) PutChar(port, 'x');
  EXPECT_EQ(OutBufferFree(port), 0);
  line.ready = true;
  EXPECT_GT(OutBufferFree(port), 0) << "the line took bytes meanwhile";
}

// A UART whose IIR always shows received data (a card that went wrong):
// the interrupt routine gives up after its pass limit and still ends the
// interrupt at the controller.
struct StuckIir {
  // Counts IIR reads through the device's context pointer, since the callback is a lambda without
  // captures.
  int reads = 0;
};

TEST_F(UartService, AnIirThatNeverClearsEndsAfterThePassLimit) {
  PortRecord* port = Open();
  StuckIir stuck;
  IoDevice device;
  device.context = &stuck;
  device.read = [](void* c, uint16_t) -> uint8_t {
    ++static_cast<StuckIir*>(c)->reads;
    return 0xC4;  // received data, FIFO on
  };
  device.write = [](void*, uint16_t, uint8_t) {};
  // Covers the IIR address alone, so the UART's other registers still answer while the routine
  // runs. Bit 0 of 0xC4 is clear, which says that an interrupt is pending on each read; without a
  // limit the routine would loop for ever.
  ASSERT_TRUE(AttachIoDevice(kCom1 + 2, 1, device));
  uint64_t writes_before = IoWriteCount();
  ServiceUartInterrupt(port->InterruptSlot);
  EXPECT_EQ(stuck.reads, kIirPassLimit + 1);
  EXPECT_GT(IoWriteCount(), writes_before) << "the end of interrupt was sent";
  DetachIoDevice(kCom1 + 2, 1);
}

// Time moves inside the interrupt routine: at each of its port accesses a
// byte comes from a line that floods a door whose input ring is full. The
// FIFO never empties, the IRQ line never falls, and the routine stops at
// its pass limit with bytes come between its last IIR read and its end of
// interrupt. Only the IER off and on after the EOI gives the controller a
// new edge: without it no interrupt came again, and once the door had read
// its ring the bytes on the line were left behind.
TEST_F(UartService, BytesPendingAtTheEndOfInterruptRaiseTheLineAnew) {
  PortRecord* port = Open(100, 100);
  SetFifo(kCom1, true, 1);
  line.Queue(std::vector<uint8_t>(4 * kIirPassLimit, 'f'));
  uint64_t before = DeliveredInterruptCount();
  Service();
  EXPECT_GT(DeliveredInterruptCount() - before, 1u) << "taken again after the pass limit";
  EXPECT_TRUE(line.incoming.empty()) << "read (and dropped) until the line was quiet";
  EXPECT_FALSE(Uart().irq_line) << "nothing left pending with the line high";
  EXPECT_EQ(Drain(port), std::string(100, 'f'));
  line.Queue(Bytes("next"));
  Service();
  EXPECT_EQ(Drain(port), "next");
  EXPECT_EQ(InspectPic(false).isr, 0);
}

TEST_F(UartService, NothingRunsWhileTheForegroundHasInterruptsOff) {
  PortRecord* port = Open();
  // Keeps the earlier interrupt state and restores that, instead of switching interrupts on
  // regardless. While they are off, Service moves nothing to the ring, but "late" is not lost and
  // arrives after the restore.
  bool was = DisableInterrupts();
  line.Queue(Bytes("late"));
  Service();
  EXPECT_EQ(port->InCount, 0);
  RestoreInterrupts(was);
  Service(4);
  EXPECT_EQ(Drain(port), "late");
}
}  // namespace

namespace {

class UartServiceSlowLine : public SerialTest {};

// 'a' and 'b' fill the UART, and 'c' and 'd' wait. A modem-status interrupt may restart the
// transmitter, so it has to look at THR first: writing 'c' now would overwrite 'b', and the line
// would show "acd".
TEST_F(UartServiceSlowLine, AModemStatusChangeWhileThrIsFullLosesNothing) {
  PortRecord* port = Open();
  line.ready = false;
  for (char ch : std::string("abcd")) PutChar(port, static_cast<uint8_t>(ch));
  line.modem = 0x30;  // DCD drops while 'a' waits in the shift register and 'b' in THR
  Service();
  EXPECT_EQ(port->OutCount, 2);
  line.ready = true;
  Service();
  EXPECT_EQ(std::string(line.sent.begin(), line.sent.end()), "abcd");
}

// No XOFF came before this XON, but it still takes the path that restarts the transmitter. With
// 'x' in THR, the routine must leave 'y' and 'z' in the ring.
TEST_F(UartServiceSlowLine, AnXonWhileThrIsFullLosesNothing) {
  PortRecord* port = Open();
  SetSoftwareFlow(port, true, 0, 0, kSwFlowTransmit);
  line.ready = false;
  for (char ch : std::string("wxyz")) PutChar(port, static_cast<uint8_t>(ch));
  line.Queue({0x11});
  Service();
  EXPECT_EQ(port->OutCount, 2);
  line.ready = true;
  Service();
  EXPECT_EQ(std::string(line.sent.begin(), line.sent.end()), "wxyz");
}

// The 11th byte passes the stop level of 10 while 'e' holds THR. XoffSent turns true as soon as
// the XOFF is decided on, and FlowCharPending says that it is still waiting for the UART, so
// XoffSent alone does not prove that the remote has been told.
TEST_F(UartServiceSlowLine, AnXoffThatCannotGoOutWaitsForThrAndOverwritesNothing) {
  PortRecord* port = Open(100, 100);
  SetSoftwareFlow(port, true, 10, 10, kSwFlowReceive);
  line.ready = false;
  PutChar(port, 'd');  // the shift register
  PutChar(port, 'e');  // holds THR
  line.Queue(std::vector<uint8_t>(11, 'i'));
  Service();
  EXPECT_TRUE(port->XoffSent);
  EXPECT_TRUE(port->FlowCharPending);
  line.ready = true;
  Service();
  EXPECT_EQ(line.sent, (std::vector<uint8_t>{'d', 'e', 0x13}));
  EXPECT_FALSE(port->FlowCharPending);
}

// The remote was stopped; the XON that frees it finds THR full. It must
// still reach the remote, ahead of the data queued behind it.
TEST_F(UartServiceSlowLine, AnXonThatCannotGoOutIsSentAtTheNextThre) {
  PortRecord* port = Open(100, 100);
  SetSoftwareFlow(port, true, 10, 10, kSwFlowReceive);
  line.Queue(std::vector<uint8_t>(11, 'i'));
  Service();
  ASSERT_EQ(line.sent, std::vector<uint8_t>{0x13});
  line.ready = false;
  PutChar(port, 'a');  // the shift register
  PutChar(port, 'b');  // holds THR
  PutChar(port, 'c');  // queued
  uint8_t byte = 0;
  while (port->InCount > 9) GetChar(port, byte);
  EXPECT_FALSE(port->XoffSent);
  line.ready = true;
  Service(3);
  // The first 0x13 left while THR was free. 'a' and 'b' were already in the UART, so the waiting
  // XON comes after them but before the queued 'c'. Sending ring data first would keep the remote
  // stopped for longer.
  EXPECT_EQ(line.sent, (std::vector<uint8_t>{0x13, 'a', 'b', 0x11, 'c'}));
  EXPECT_EQ(port->OutCount, 0);
}

// While THR stays full an XOFF falls due and then an XON: only the
// latest state goes out, once.
TEST_F(UartServiceSlowLine, ANewerFlowCharReplacesAPendingOne) {
  // There is room for one pending character. The 11 bytes make an XOFF due, and reading down to 9
  // replaces it with an XON before THR empties. The line then shows 0x11 alone; sending both, or
  // the stale 0x13 last, could leave the remote stopped.
  PortRecord* port = Open(100, 100);
  SetSoftwareFlow(port, true, 10, 10, kSwFlowReceive);
  line.ready = false;
  PutChar(port, 'd');
  PutChar(port, 'e');
  line.Queue(std::vector<uint8_t>(11, 'i'));
  Service();
  uint8_t byte = 0;
  while (port->InCount > 9) GetChar(port, byte);
  EXPECT_EQ(port->PendingFlowChar, 0x11);
  line.ready = true;
  Service(3);
  EXPECT_EQ(line.sent, (std::vector<uint8_t>{'d', 'e', 0x11}));
}
}  // namespace

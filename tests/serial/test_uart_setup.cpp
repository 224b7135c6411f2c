// Opening, identifying, configuring and closing a UART port.
#include <gtest/gtest.h>

#include "pc/bios_machine.h"
#include "pc/machine.h"
#include "serial/serial_fixture.h"

using namespace upleech;

namespace {

// Drives the serial driver against an emulated PC and compares its port record with what reached
// the hardware: UART registers, interrupt controller masks and interrupt vectors. A typical test
// opens a port, changes it through driver calls, closes it and checks what is left behind.
// PortStatus carries the outcome of a driver call, so it is read before the next one. The COM
// table, port registry, vectors and controller masks are state shared by the calls, so the order
// of set-up, open and close matters. Later tests replace the chip, its IRQ or the line's
// callbacks, and must do so before opening.
class UartSetup : public SerialTest {};

TEST_F(UartSetup, OpenArmsThePort) {
  PortRecord* port = Open();
  EXPECT_EQ(port->Base, 0x3F8);
  EXPECT_EQ(port->Irq, 4);
  EXPECT_EQ(port->Vector, 0x0C);
  EXPECT_EQ(port->Options, 0x0077);
  // 0x0D enables received data, line status and modem status interrupts. The transmit interrupt
  // (0x02) is off because nothing is waiting to be sent, which agrees with TxIdle below.
  EXPECT_EQ(Uart().ier, 0x0D);
  // On a PC, OUT2 gates the UART's interrupt output, so without this bit the IER setting would
  // have no effect at the controller.
  EXPECT_EQ(Uart().mcr & 0x08, 0x08) << "OUT2 on";
  EXPECT_EQ(InPort(0x21) & 0x10, 0) << "IRQ 4 unmasked";
  // Slots count from 1: the first port opened gets entry routine 1 and registry entry 1.
  EXPECT_EQ(GetInterruptVector(0x0C), InterruptEntryRoutine(1));
  EXPECT_TRUE(port->TxIdle);
  EXPECT_TRUE(port->Buffered);
  // The chip starts with divisor 12, and 115200 / 12 = 9600.
  EXPECT_EQ(port->Baud, 9600) << "read from the UART as found";
  EXPECT_EQ(port->DataBits, 8);
  EXPECT_EQ(port->LineControl, 0);
  EXPECT_FALSE(port->NoScratchUart);
  EXPECT_EQ(port->Saved.OldVector, BiosDefaultIrqHandler(4));
}

// SetLineParams speeds: the divisor written, or 18903 and nothing written.
struct BaudCase {
  // 32 bits wide, because the top speed of 115200 and the refused negative speed both have to fit.
  int32_t baud;
  uint16_t status;
  // For a refused speed this is 12, the divisor found at open. The close at the end of each round
  // puts 12 back, so a divisor from an earlier row does not carry over.
  uint16_t divisor;
};

TEST_F(UartSetup, SetLineParamsWritesTheDivisorOrRefusesTheSpeed) {
  // The accepted range is 110 to 115200, and the rows test both ends and the first value beyond
  // each. The divisor is 115200 / baud, cut: 115200 / 110 = 1047.3 gives 1047.
  const BaudCase cases[] = {
      {19200, 0, 6}, {110, 0, 1047},   {14400, 0, 8},       {115200, 0, 1},     {2400, 0, 48},
      {38400, 0, 3}, {109, 18903, 12}, {115201, 18903, 12}, {-2400, 18903, 12}, {57600, 0, 2},
      // Speeds between two divisors take the lower one (the division cut,
      // not rounded): 859.7, 3.69 and 1.5.
      {134, 0, 859}, {31250, 0, 3},    {76800, 0, 1},
  };
  for (const BaudCase& c : cases) {
    PortRecord* port = Open();
    uint8_t lcr_before = Uart().lcr;
    SetLineParams(port, c.baud, 0, 8, 1);
    EXPECT_EQ(PortStatus, c.status) << c.baud;
    EXPECT_EQ(Uart().divisor, c.divisor) << c.baud;
    if (c.status == 0) {
      EXPECT_EQ(port->Baud, c.baud);
      // 0x03 is 8 data bits, no parity, 1 stop bit. Bit 7 (DLAB) is clear as well, so the first
      // two register addresses reach data and IER again and not the divisor.
      EXPECT_EQ(Uart().lcr, 0x03);
    } else {
      EXPECT_EQ(Uart().lcr, lcr_before) << "nothing written";
      EXPECT_EQ(port->Baud, 9600) << "record untouched";
    }
    ClosePort(port);
  }
}

// Framing only (baud 0): the LCR written, the divisor left alone.
struct FramingCase {
  // Parity codes are 0 none, 1 odd, 2 even, 3 mark, 4 space.
  uint8_t parity, data_bits, stop_bits;
  // Bits 0-1 hold data bits minus 5, bit 2 the longer stop, bits 3-5 the parity. Even parity, 7
  // data bits, 1 stop bit: 0x02 + 0x18 = 0x1A. Mark, 6, 1: 0x01 + 0x28 = 0x29.
  uint8_t lcr;
};

TEST_F(UartSetup, BaudZeroChangesFramingOnly) {
  const FramingCase cases[] = {
      {2, 7, 1, 0x1A}, {0, 8, 1, 0x03}, {1, 5, 2, 0x0C},
      {3, 6, 1, 0x29}, {4, 8, 2, 0x3F}, {0, 7, 2, 0x06},
  };
  PortRecord* port = Open();
  // Moves the divisor from 12 to 6 first, so the checks below can tell "left alone" from "set back
  // to the value found at open".
  SetLineParams(port, 19200, 0, 8, 1);
  for (const FramingCase& c : cases) {
    SetLineParams(port, 0, c.parity, c.data_bits, c.stop_bits);
    EXPECT_EQ(PortStatus, 0);
    EXPECT_EQ(Uart().lcr, c.lcr) << int(c.parity) << int(c.data_bits) << int(c.stop_bits);
    EXPECT_EQ(Uart().divisor, 6);
    EXPECT_EQ(port->Baud, 19200);
  }
}

TEST_F(UartSetup, GetLineParamsFromTheHardwareReadsBackWhatWasSet) {
  PortRecord* port = Open();
  SetLineParams(port, 2400, 0, 8, 1);
  int32_t baud = 0;
  // Parity starts at 9, which is no valid code, so the 0 expected below must have been written by
  // the call.
  uint8_t parity = 9, data_bits = 0, stop_bits = 0;
  GetLineParams(port, baud, parity, data_bits, stop_bits, true);
  EXPECT_EQ(baud, 2400);
  EXPECT_EQ(parity, 0);
  EXPECT_EQ(data_bits, 8);
  EXPECT_EQ(stop_bits, 1);
  SetLineParams(port, 0, 2, 7, 2);
  GetLineParams(port, baud, parity, data_bits, stop_bits, true);
  EXPECT_EQ(parity, 2);
  EXPECT_EQ(data_bits, 7);
  EXPECT_EQ(stop_bits, 2);
}

TEST_F(UartSetup, ADivisorOfZeroReadsAs115200) {
  PortRecord* port = Open();
  // 0x83 sets DLAB, which turns offsets 0 and 1 into the low and high divisor bytes. The final
  // write of 0x03 clears it again and keeps 8 data bits.
  OutPort(kCom1 + 3, 0x83);
  OutPort(kCom1 + 0, 0);
  OutPort(kCom1 + 1, 0);
  OutPort(kCom1 + 3, 0x03);
  int32_t baud = 0;
  uint8_t parity = 0, data_bits = 0, stop_bits = 0;
  // Dividing 115200 by the divisor is impossible here, so zero needs its own answer. The hardware
  // read also stores the speed in the record, as the last check shows.
  GetLineParams(port, baud, parity, data_bits, stop_bits, true);
  EXPECT_EQ(baud, 115200);
  EXPECT_EQ(port->Baud, 115200);
}

TEST_F(UartSetup, GetLineParamsWithoutHardwareGivesTheRecord) {
  PortRecord* port = Open();
  // Neither value matches the chip, which is still at 9600 without parity, so an answer taken from
  // the hardware would be noticed.
  port->Baud = 1234;
  port->Parity = 3;
  int32_t baud = 0;
  uint8_t parity = 0, data_bits = 0, stop_bits = 0;
  GetLineParams(port, baud, parity, data_bits, stop_bits, false);
  EXPECT_EQ(baud, 1234);
  EXPECT_EQ(parity, 3);
}

TEST_F(UartSetup, NoUartAtTheBaseFailsWith8906AndLeavesNothing) {
  // A non-null marker that is not dereferenced here. It shows that a failed open sets the caller's
  // pointer to null itself.
  PortRecord* port = reinterpret_cast<PortRecord*>(1);
  OpenPort(port, 1, 1000, 1000);  // COM2: nothing at 2F8h
  EXPECT_EQ(PortStatus, psNoUart);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(PortRegistry[1], nullptr);
  EXPECT_FALSE(UartDriver.entry_taken[1]);
}

// An IRQ from the host's configuration that no controller has fails the
// open before the UART is touched, and leaves nothing behind.
TEST_F(UartSetup, AnIrqAboveFifteenFailsWith8901AndLeavesNothing) {
  for (uint8_t irq : {16, 192, 255}) {
    SCOPED_TRACE(static_cast<int>(irq));
    // These snapshots are taken before the open, so the comparisons below prove that a refusal
    // changes neither the UART nor either controller's mask.
    uint8_t ier = Uart().ier, mcr = Uart().mcr;
    uint8_t master_mask = InPort(0x21), secondary_mask = InPort(0xA1);
    SetComResources(0, 0, irq, 0);
    PortRecord* port = reinterpret_cast<PortRecord*>(1);
    OpenPort(port, 0, 1000, 1000);
    EXPECT_EQ(PortStatus, psOutOfRange);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(PortRegistry[1], nullptr);
    EXPECT_FALSE(UartDriver.entry_taken[1]);
    EXPECT_EQ(Uart().ier, ier);
    EXPECT_EQ(Uart().mcr, mcr);
    EXPECT_EQ(InPort(0x21), master_mask);
    EXPECT_EQ(InPort(0xA1), secondary_mask);
    EXPECT_EQ(GetInterruptVector(0x0C), BiosDefaultIrqHandler(4));
  }
  SetComResources(0, 0, 15, 0);
  PortRecord* port = Open();
  ASSERT_NE(port, nullptr) << "15 is the highest line there is";
  EXPECT_EQ(port->Irq, 15);
  ClosePort(port);
}

struct SizeCase {
  uint16_t in_size, out_size;
  uint16_t status;
};

TEST_F(UartSetup, RingSizesOutside10To65521FailWith8901) {
  // The limits are 10 and 65521 inclusive, and each ring is checked separately: 9 is refused as
  // input size and as output size.
  const SizeCase cases[] = {
      {9, 1000, 8901}, {1000, 9, 8901}, {65522, 1000, 8901},
      {1000, 0, 8901}, {10, 10, 0},     {2148, 4096, 0},
  };
  for (const SizeCase& c : cases) {
    PortRecord* port = nullptr;
    OpenPort(port, 0, c.in_size, c.out_size);
    EXPECT_EQ(PortStatus, c.status) << c.in_size << " " << c.out_size;
    EXPECT_EQ(port == nullptr, c.status != 0);
    // Also runs for the refused sizes, when port is null, so ClosePort has to accept a null port.
    ClosePort(port);
  }
}

TEST_F(UartSetup, NoMemoryAtAnyAllocationFailsWith8AndLeavesNothing) {
  // Limits of 0, 1 and 2 make the first, second and third allocation fail in turn. Whatever was
  // obtained before the failure must not leave a registered port behind.
  for (int allowed = 0; allowed < 3; ++allowed) {
    LimitPortAllocations(allowed);
    PortRecord* port = nullptr;
    OpenPort(port, 0, 1000, 1000);
    EXPECT_EQ(PortStatus, psNoMemory) << allowed;
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(PortRegistry[1], nullptr);
  }
  // -1 lifts the limit. The open after it shows that the three failures did not use up anything a
  // later port needs.
  LimitPortAllocations(-1);
  PortRecord* port = Open();
  EXPECT_NE(port, nullptr);
}

TEST_F(UartSetup, AFifthUartPortFailsWith2900AndLeavesTheFourAlone) {
  const uint16_t bases[] = {0x2F8, 0x3E8, 0x2E8, 0x4220};
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(AttachUart(bases[i], i % 2 ? 3 : 4, more_lines[i].Line()));
  PortRecord* ports[4] = {};
  for (uint8_t com = 0; com < 4; ++com) ports[com] = Open(100, 100, com);
  PortRecord* fifth = nullptr;
  // COM index 4 is 4220h, where a UART was attached above, so the refusal comes from the four used
  // slots and not from a missing chip.
  OpenPort(fifth, 4, 100, 100);
  EXPECT_EQ(PortStatus, psNoFreeSlot);
  EXPECT_EQ(fifth, nullptr);
  EXPECT_EQ(PortRegistry[5], nullptr);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(PortRegistry[i + 1], ports[i]);
    EXPECT_EQ(ports[i]->InterruptSlot, i + 1);
  }
  EXPECT_EQ(Uart(0x4220).ier, 0) << "the fifth UART was left as found";
  EXPECT_EQ(Uart(kCom1).ier, 0x0D);
}

TEST_F(UartSetup, SetComResourcesStoresOnlyNonZeroFields) {
  // Arguments are COM index, base, IRQ and vector, and 0 means keep. The vector is not derived
  // from the IRQ: after changing to IRQ 5 it is still 0x0C, so a caller who needs another vector
  // must pass it too.
  SetComResources(0, 0, 5, 0);
  EXPECT_EQ(PortStatus, 0);
  EXPECT_EQ(ComHardwareTable[0].Base, 0x3F8);
  EXPECT_EQ(ComHardwareTable[0].Irq, 5);
  EXPECT_EQ(ComHardwareTable[0].Vector, 0x0C);
  SetComResources(1, 0x2E8, 0, 0x0D);
  EXPECT_EQ(ComHardwareTable[1].Base, 0x2E8);
  EXPECT_EQ(ComHardwareTable[1].Irq, 3);
  EXPECT_EQ(ComHardwareTable[1].Vector, 0x0D);
}

TEST_F(UartSetup, TheInitialComTable) {
  const ComHardwareEntry expected[] = {
      {0x3F8, 4, 0x0C},  {0x2F8, 3, 0x0B},  {0x3E8, 4, 0x0C},  {0x2E8, 3, 0x0B},
      {0x4220, 3, 0x0B}, {0x4228, 3, 0x0B}, {0x5220, 3, 0x0B}, {0x5228, 3, 0x0B},
  };
  for (int i = 0; i < kComPorts; ++i) {
    EXPECT_EQ(ComHardwareTable[i].Base, expected[i].Base) << i;
    EXPECT_EQ(ComHardwareTable[i].Irq, expected[i].Irq) << i;
    EXPECT_EQ(ComHardwareTable[i].Vector, expected[i].Vector) << i;
  }
  // With 2, the choice of the COM3 and COM4 addresses is left to BIOS detection, as the Com34Case
  // rows show.
  EXPECT_EQ(MachineTypeOption, 2);
}

// COM3 and COM4 are reloaded at open from the PS/2 or the standard set.
struct Com34Case {
  uint8_t com_index;
  // 0 forces the PS/2 set, 1 the standard set and 2 asks the BIOS. Option 3 in the last row leaves
  // the table entry alone.
  uint8_t machine_option;
  bool ps2_bios;
  uint16_t expected_base;
  uint8_t expected_irq;
};

TEST_F(UartSetup, Com3AndCom4ComeFromThePs2OrTheStandardSet) {
  const Com34Case cases[] = {
      {2, 2, false, 0x3E8, 4}, {2, 2, true, 0x3220, 3}, {2, 0, false, 0x3220, 3},
      {2, 1, true, 0x3E8, 4},  {3, 2, false, 0x2E8, 3}, {3, 2, true, 0x3228, 3},
      {2, 3, false, 0x2E8, 7},  // any other option: left as SetComResources made it
  };
  const uint16_t bases[] = {0x3E8, 0x2E8, 0x3220, 0x3228};
  // Each base a case may end up at needs a UART, or the open would fail before the choice could be
  // checked.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(AttachUart(bases[i], 3, more_lines[i].Line()));
  for (const Com34Case& c : cases) {
    ResetUartDriver();
    UartDriverStartup();
    ResetBiosMachine();
    if (c.ps2_bios) SetBiosConfigurationTable(0xFC, 0x04);
    MachineTypeOption = c.machine_option;
    // IRQ 7 belongs to neither set, so it reveals whether the entry was reloaded. For COM4 the
    // base alone would not, because 2E8h is also its standard address.
    SetComResources(c.com_index, 0x2E8, 7, 0);
    PortRecord* port = nullptr;
    OpenPort(port, c.com_index, 100, 100);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->Base, c.expected_base) << int(c.com_index) << " " << int(c.machine_option);
    EXPECT_EQ(port->Irq, c.expected_irq);
    ClosePort(port);
  }
}

struct MachineCase {
  uint8_t model_byte;
  bool service;
  uint8_t model, submodel;
  bool ps2;
};

TEST_F(UartSetup, IsPs2MachineFromTheModelByteAndTheConfigurationService) {
  // In these rows the answer is yes only when the model byte is 0xFC, the service exists, and it
  // reports model 0xFA, or model 0xFC with submodel 4 or 5. The second row reports 0xFA too, but
  // its model byte 0xFE makes the answer no.
  const MachineCase cases[] = {
      {0xFC, false, 0, 0, false},     {0xFE, true, 0xFA, 0, false},
      {0xFC, true, 0xFC, 0x04, true}, {0xFC, true, 0xFC, 0x03, false},
      {0xFC, true, 0xFA, 0x00, true}, {0xF8, true, 0xF8, 0x80, false},
      {0xFC, true, 0xFC, 0x05, true}, {0xFC, true, 0xFE, 0x00, false},
  };
  for (const MachineCase& c : cases) {
    ResetBiosMachine();
    SetBiosModelByte(c.model_byte);
    if (c.service) SetBiosConfigurationTable(c.model, c.submodel);
    EXPECT_EQ(IsPs2Machine(), c.ps2)
        << int(c.model_byte) << " " << int(c.model) << " " << int(c.submodel);
  }
  ResetBiosMachine();
  EXPECT_FALSE(IsPs2Machine()) << "the emulated machine is a plain AT";
}

TEST_F(UartSetup, UartTypeFindsA16550AAndLeavesItsFifoAsFound) {
  EXPECT_TRUE(UartPresent(kCom1));
  EXPECT_TRUE(IerWritable(kCom1));
  EXPECT_EQ(UartType(kCom1, true), kUart16550A);
  EXPECT_FALSE(Uart().fifo_enabled);
  // The type check is repeated with the FIFO on, because telling a 16550A apart involves its FIFO:
  // the check must neither leave it on nor switch it off.
  SetFifo(kCom1, true, 8);
  EXPECT_EQ(UartType(kCom1, true), kUart16550A);
  EXPECT_TRUE(Uart().fifo_enabled);
  EXPECT_EQ(UartType(0x2F8, true), kUartNone);
  EXPECT_FALSE(UartPresent(0x2F8));
  EXPECT_STREQ(UartTypeName(kUart16550A), "16550A");
  EXPECT_STREQ(ParityName(2), "Even");
}

// Each chip answers the identification as the real one would: the 8250
// has no scratch register, the 16450 no FIFO. A port opened on an 8250 is
// marked as one, and its end of interrupt leaves IER alone.
struct ChipCase {
  UartChip chip;
  uint8_t type;
  bool no_scratch;
};

TEST_F(UartSetup, EachChipIsIdentifiedAsItself) {
  const ChipCase kCases[] = {
      {UartChip::k16550A, kUart16550A, false},
      {UartChip::k16450, kUart16450, false},
      {UartChip::k8250, kUart8250B, true},
  };
  for (const ChipCase& c : kCases) {
    ASSERT_TRUE(AttachUart(kCom1, 4, line.Line(), c.chip));
    EXPECT_TRUE(UartPresent(kCom1));
    EXPECT_EQ(UartType(kCom1, true), c.type) << UartTypeName(c.type);
    SetFifo(kCom1, true, 8);
    // Asking for a FIFO on a chip without one must have no effect, so the same call can be made
    // for each type.
    EXPECT_EQ(Uart().fifo_enabled, c.chip == UartChip::k16550A);
    PortRecord* port = Open();
    EXPECT_EQ(port->NoScratchUart, c.no_scratch);
    SetLineParams(port, 2400, 0, 8, 1);
    line.Queue({'a', 'b'});
    Service(4);
    uint8_t byte = 0;
    EXPECT_TRUE(GetChar(port, byte));
    EXPECT_EQ(byte, 'a');
    // An interrupt without its EOI would leave its bit set in the in-service register and block
    // IRQ 4 and the lines of lower priority.
    EXPECT_EQ(InspectPic(false).isr, 0) << "every interrupt ended with EOI";
    ClosePort(port);
  }
}

struct FifoLevelCase {
  uint8_t level;
  uint8_t trigger_bytes;
};

TEST_F(UartSetup, SetFifoPicksTheTriggerBelowTheLevel) {
  // The chip offers triggers at 1, 4, 8 and 14 bytes. The highest one not above the level is
  // taken: 13 gives 8, and 4 gives exactly 4.
  const FifoLevelCase cases[] = {{1, 1}, {3, 1},  {4, 4},   {7, 4},
                                 {8, 8}, {13, 8}, {14, 14}, {16, 14}};
  for (const FifoLevelCase& c : cases) {
    SetFifo(kCom1, true, c.level);
    EXPECT_TRUE(Uart().fifo_enabled);
    EXPECT_EQ(Uart().rx_trigger_bytes, c.trigger_bytes) << int(c.level);
  }
  SetFifo(kCom1, false, 0);
  EXPECT_FALSE(Uart().fifo_enabled);
}

// Stands for a handler installed before the driver. Only its address matters, to recognise the
// restored vector.
void SomeOldHandler() {}

TEST_F(UartSetup, CloseWithDefaultOptionsRestoresWhatWasFoundThenDropsTheLines) {
  // IER is written before DLAB is set, because offset 1 is the divisor's high byte while DLAB is
  // on. The state left here is IER 0x01, MCR 0x09, LCR 0x07 and divisor 0x30.
  OutPort(kCom1 + 1, 0x01);
  OutPort(kCom1 + 4, 0x09);
  OutPort(kCom1 + 3, 0x87);
  OutPort(kCom1 + 0, 0x30);
  OutPort(kCom1 + 1, 0x00);
  OutPort(kCom1 + 3, 0x07);
  SetFifo(kCom1, true, 1);
  SetInterruptVector(0x0C, SomeOldHandler);
  PortRecord* port = Open();
  SetLineParams(port, 19200, 0, 8, 1);
  SetModemLines(port, true, true);
  ClosePort(port);
  EXPECT_EQ(Uart().ier, 0x01);
  EXPECT_EQ(Uart().lcr, 0x07);
  EXPECT_EQ(Uart().divisor, 0x30);
  EXPECT_TRUE(Uart().fifo_enabled);
  // The trigger was set to 1 before the open, but the FIFO control register is write-only. The
  // chip can report that its FIFO is on, not at which level, so the old level cannot be read back.
  EXPECT_EQ(Uart().rx_trigger_bytes, 8) << "the FIFO comes back on at 8 bytes";
  EXPECT_EQ(Uart().mcr, 0x00) << "then every modem control line dropped";
  EXPECT_EQ(GetInterruptVector(0x0C), SomeOldHandler);
  EXPECT_EQ(InPort(0x21) & 0x10, 0x10) << "IRQ masked again";
}

TEST_F(UartSetup, CloseWithout0x30LeavesDtrAndRtsUp) {
  PortRecord* port = Open();
  ClearPortOptions(port, 0x30);
  // 0x0077 without 0x0030 is 0x0047. With those bits gone, close neither restores the line
  // settings nor drops DTR and RTS.
  EXPECT_EQ(port->Options, 0x0047);
  SetModemLines(port, true, true);
  SetLineParams(port, 19200, 0, 8, 1);
  ClosePort(port);
  EXPECT_EQ(Uart().mcr, 0x03) << "DTR and RTS kept, OUT2 off";
  EXPECT_EQ(Uart().ier, 0x00);
  EXPECT_EQ(Uart().divisor, 6) << "nothing restored";
  // The vector goes back even without the restore options, since it must not keep pointing at the
  // entry routine of a closed port.
  EXPECT_EQ(GetInterruptVector(0x0C), BiosDefaultIrqHandler(4));
  EXPECT_EQ(line.modem_controls.back(), 0x03);
}

TEST_F(UartSetup, APortOnTheSecondaryControllerUsesTheCascade) {
  DetachUart(kCom1);
  ASSERT_TRUE(AttachUart(kCom1, 10, line.Line()));
  SetComResources(0, 0, 10, 0x72);
  PortRecord* port = Open();
  EXPECT_EQ(port->Irq, 10);
  EXPECT_EQ(port->Options & 0x1000, 0x1000);
  EXPECT_EQ(InPort(0xA1) & 0x04, 0);
  EXPECT_EQ(InPort(0x21) & 0x04, 0);
  EXPECT_EQ(GetInterruptVector(0x72), InterruptEntryRoutine(1));
  line.Queue({'s'});
  Service();
  uint8_t byte = 0;
  EXPECT_TRUE(GetChar(port, byte));
  EXPECT_EQ(byte, 's');
  EXPECT_EQ(InspectPic(false).isr, 0);
  EXPECT_EQ(InspectPic(true).isr, 0) << "both controllers got their EOI";
  ClearPortOptions(port, 0xFFFF);
  // 0x1000 marks a port on the secondary controller. It survives a request to clear every option,
  // because it describes the hardware and is not the caller's choice.
  EXPECT_EQ(port->Options, 0x1000);
  ClosePort(port);
  EXPECT_EQ(InPort(0xA1) & 0x04, 0x04);
  EXPECT_EQ(GetInterruptVector(0x72), BiosDefaultIrqHandler(10));
}

// A BIOS that left the cascade (master bit 2) masked: the open unmasks it,
// or no interrupt from IRQ 8-15 ever reaches the processor.
TEST_F(UartSetup, OpeningASecondaryPortUnmasksACascadeTheBiosLeftMasked) {
  DetachUart(kCom1);
  ASSERT_TRUE(AttachUart(kCom1, 10, line.Line()));
  SetComResources(0, 0, 10, 0x72);
  OutPort(0x21, static_cast<uint8_t>(InPort(0x21) | 0x04));
  PortRecord* port = Open();
  EXPECT_EQ(InPort(0x21) & 0x04, 0);
  // The count shows that an interrupt really got through the cascade, which the received byte
  // alone would not prove.
  uint64_t before = DeliveredInterruptCount();
  line.Queue({'c'});
  Service();
  EXPECT_GT(DeliveredInterruptCount(), before);
  uint8_t byte = 0;
  EXPECT_TRUE(GetChar(port, byte));
  EXPECT_EQ(byte, 'c');
  ClosePort(port);
}

TEST_F(UartSetup, DisarmingASecondaryPortLeavesTheCascadeOpen) {
  DetachUart(kCom1);
  ASSERT_TRUE(AttachUart(kCom1, 10, line.Line()));
  SetComResources(0, 0, 10, 0x72);
  PortRecord* port = Open();
  ASSERT_EQ(InPort(0x21) & 0x04, 0);
  DisarmInterrupts(port, false);
  EXPECT_EQ(InPort(0xA1) & 0x04, 0x04) << "IRQ 10 masked";
  EXPECT_EQ(InPort(0x21) & 0x04, 0) << "the cascade stays open for the other IRQs 8-15";
  // Closing after the disarm must not mask the cascade either, hence the second check of the same
  // bit.
  ClosePort(port);
  EXPECT_EQ(InPort(0x21) & 0x04, 0);
}

// After the port on IRQ 10 has closed, an interrupt still arrives through
// its entry: both controllers get their EOI, so IRQ 10 (and through the
// cascade every IRQ 8-15) is not left blocked in service.
TEST_F(UartSetup, AStrayInterruptFromTheSecondaryIsAcknowledgedOnBothControllers) {
  DetachUart(kCom1);
  ASSERT_TRUE(AttachUart(kCom1, 10, line.Line()));
  SetComResources(0, 0, 10, 0x72);
  PortRecord* port = Open();
  ClosePort(port);
  // Close has put the old vector back and masked IRQ 10. Both are undone by hand so that the late
  // interrupt reaches the driver's entry with no port behind it.
  SetInterruptVector(0x72, InterruptEntryRoutine(1));
  OutPort(0xA1, static_cast<uint8_t>(InPort(0xA1) & ~0x04));
  uint64_t before = DeliveredInterruptCount();
  SetIrqLevel(10, true);
  DeliverPendingInterrupts();
  // The line is lowered again so that the request does not stay pending after the single delivery
  // counted below.
  SetIrqLevel(10, false);
  EXPECT_EQ(DeliveredInterruptCount() - before, 1u);
  EXPECT_EQ(InspectPic(true).isr, 0);
  EXPECT_EQ(InspectPic(false).isr, 0);
}

TEST_F(UartSetup, AStrayInterruptFromTheMasterIsAcknowledgedThere) {
  PortRecord* port = Open();
  ClosePort(port);
  SetInterruptVector(0x0C, InterruptEntryRoutine(1));
  // Clears mask bit 4, which close had set, or IRQ 4 would not be delivered at all.
  OutPort(0x21, static_cast<uint8_t>(InPort(0x21) & ~0x10));
  SetIrqLevel(4, true);
  DeliverPendingInterrupts();
  SetIrqLevel(4, false);
  EXPECT_EQ(InspectPic(false).isr, 0);
  EXPECT_EQ(InspectPic(true).isr, 0);
}

// Two COM entries at one base (COM2 placed over COM1 with its own vector):
// the restore at close puts the old vector back into both.
TEST_F(UartSetup, RestoreGivesTheOldVectorBackToEveryEntryAtTheBase) {
  SetComResources(1, kCom1, 4, 0x0D);
  SetInterruptVector(0x0C, SomeOldHandler);
  PortRecord* port = Open();
  // Makes 0x0D look as if it were taken by the driver as well. That vector did not hold
  // SomeOldHandler before, so finding it there after the close proves the write to the second
  // entry.
  SetInterruptVector(0x0D, InterruptEntryRoutine(2));
  ClosePort(port);
  EXPECT_EQ(GetInterruptVector(0x0C), SomeOldHandler);
  EXPECT_EQ(GetInterruptVector(0x0D), SomeOldHandler) << "the second entry at 3F8h as well";
}

TEST_F(UartSetup, OpenAndConfigureSetsSpeedOptionsAndLines) {
  PortRecord* port = nullptr;
  OpenAndConfigure(port, 0, 38400, 0, 8, 1, 500, 500, 0x0047);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(PortStatus, 0);
  EXPECT_EQ(Uart().divisor, 3);
  EXPECT_EQ(port->Options, 0x0047);
  // 0x0B is DTR (0x01), RTS (0x02) and OUT2 (0x08). Option 0x0040 decides whether the first two
  // are raised.
  EXPECT_EQ(Uart().mcr, 0x0B);
  ClosePort(port);
  OpenAndConfigure(port, 0, 38400, 0, 8, 1, 500, 500, 0x0007);
  EXPECT_EQ(Uart().mcr, 0x08) << "DTR and RTS dropped without 0x0040";
  ClosePort(port);
}

TEST_F(UartSetup, OpenAndConfigureWithABadSpeedUndoesTheOpen) {
  SetInterruptVector(0x0C, SomeOldHandler);
  PortRecord* port = nullptr;
  OpenAndConfigure(port, 0, 300000, 0, 8, 1, 500, 500, 0x0077);
  // The speed is refused after the port has been opened, so the port is closed again. The status
  // must still report the refused speed after that cleanup.
  EXPECT_EQ(PortStatus, 18903);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(PortRegistry[1], nullptr);
  EXPECT_FALSE(UartDriver.entry_taken[1]);
  EXPECT_EQ(GetInterruptVector(0x0C), SomeOldHandler);
  EXPECT_EQ(Uart().ier, 0);
}

TEST_F(UartSetup, ModemLinesAlwaysKeepOut2) {
  PortRecord* port = Open();
  struct Case {
    bool dtr, rts;
    uint8_t mcr;
  };
  const Case cases[] = {
      {false, false, 0x08}, {true, false, 0x09}, {false, true, 0x0A}, {true, true, 0x0B}};
  for (const Case& c : cases) {
    SetModemLines(port, c.dtr, c.rts);
    EXPECT_EQ(Uart().mcr, c.mcr);
    // Starting from the opposite values makes sure that GetModemLines writes both results.
    bool dtr = !c.dtr, rts = !c.rts;
    GetModemLines(port, dtr, rts);
    EXPECT_EQ(dtr, c.dtr);
    EXPECT_EQ(rts, c.rts);
    EXPECT_EQ(port->ModemControl, c.mcr);
  }
}

TEST_F(UartSetup, SendBreakSendsAZeroByteUnderOneCharacterOfBreak) {
  PortRecord* port = Open();
  SendBreak(port);
  EXPECT_EQ(PortStatus, 0);
  EXPECT_EQ(line.sent, std::vector<uint8_t>{0x00});
  EXPECT_EQ(line.breaks, (std::vector<bool>{true, false}));
  // Bit 6 of LCR holds the line in break. Left set, it would keep the line from carrying further
  // data.
  EXPECT_EQ(Uart().lcr & 0x40, 0);
}

// A slow line that takes one byte every third machine round: the break
// ends only once the transmitter is empty (TEMT), not as soon as THR is
// (THRE), or it cuts the zero byte still in the shift register short.
struct SlowBreakLine {
  ScriptedLine* line = nullptr;
  int rounds = 0;
  std::vector<std::size_t> sent_at_break;  // bytes on the line at each break change
};
// Global because the machine device below is a plain function without arguments, and the replaced
// line callbacks ignore their context pointer.
SlowBreakLine SlowBreak;

bool LetTheLineTakeAByteEveryThirdRound() {
  // The line becomes ready at rounds 3, 6, 9 and so on. Rounds are not counted while no line is
  // set.
  if (SlowBreak.line != nullptr && ++SlowBreak.rounds % 3 == 0) SlowBreak.line->ready = true;
  return false;
}

TEST_F(UartSetup, SendBreakEndsOnceTheShiftRegisterIsEmpty) {
  SerialLine wired = line.Line();
  wired.transmit = [](void*, uint8_t byte) {
    SlowBreak.line->sent.push_back(byte);
    SlowBreak.line->ready = false;  // busy with this byte for a while
  };
  wired.set_break = [](void*, bool) { SlowBreak.sent_at_break.push_back(SlowBreak.line->sent.size()); };
  ASSERT_TRUE(AttachUart(kCom1, 4, wired));
  PortRecord* port = Open();
  // Has to be filled in before the first byte is sent, because the transmit callback uses the line
  // pointer without a null check.
  SlowBreak = SlowBreakLine{&line, 0, {}};
  line.ready = false;
  PutChar(port, 'x');  // into the shift register, THR empty again
  int device = AddMachineDevice(LetTheLineTakeAByteEveryThirdRound);
  SendBreak(port);
  RemoveMachineDevice(device);
  EXPECT_EQ(line.sent, (std::vector<uint8_t>{'x', 0x00}));
  // 'x' had left when the break began (1), and the zero byte too when it ended (2). A second count
  // of 1 would mean the break ended before the zero byte was on the line.
  EXPECT_EQ(SlowBreak.sent_at_break, (std::vector<std::size_t>{1, 2}))
      << "the break starts behind 'x' and ends once the zero byte has left";
  // Drops the pointer to the fixture's line, which does not outlive this test.
  SlowBreak = SlowBreakLine{};
}

TEST_F(UartSetup, SendBreakOnAStuckLineGivesUp) {
  PortRecord* port = Open();
  line.ready = false;
  PutChar(port, 'x');  // sits in THR for good
  SendBreak(port);
  EXPECT_EQ(Uart().lcr & 0x40, 0) << "the break ended although the transmitter never emptied";
  // Giving up must also leave the processor's interrupts enabled, or the machine would stay deaf
  // after a stuck break.
  EXPECT_TRUE(InterruptsEnabled());
}

TEST_F(UartSetup, SaveAndRestoreUartStateThroughThePort) {
  PortRecord* port = Open();
  UartState state{};
  SaveUartState(port, state);
  EXPECT_EQ(state.Ier, 0x0D);
  EXPECT_EQ(state.Dll, 12);
  // Changes both divisor (6) and framing (7 data bits), so the restore has something to undo in
  // each.
  SetLineParams(port, 19200, 0, 7, 1);
  RestoreUartState(port, state);
  EXPECT_EQ(Uart().divisor, 12);
  EXPECT_EQ(Uart().lcr, state.Lcr);
  EXPECT_EQ(Uart().ier, 0x0D);
  // 0xB0 is carrier detect, DSR and CTS on with ring off: the record holds the current modem
  // inputs after the restore.
  EXPECT_EQ(port->ModemStatus & 0xF0, 0xB0);
}
}  // namespace

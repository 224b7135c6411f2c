#pragma once
// A fresh program with the serial layer started and a 16550A at COM1
// (3F8h, IRQ 4) whose far side the test scripts.
#include <gtest/gtest.h>

#include "host/idle.h"
#include "os/program_end.h"
#include "pc/interrupts.h"
#include "pc/io_bus.h"
#include "pc/machine.h"
#include "pc/pic8259.h"
#include "pc/tick_clock.h"
#include "pc/uart16550.h"
#include "serial/port.h"
#include "serial/scripted_line.h"
#include "support/fresh_program.h"

using namespace upleech;

inline constexpr uint16_t kCom1 = 0x3F8;

class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshProgram();
    SerialLayerStartup();
    ASSERT_TRUE(AttachUart(kCom1, 4, line.Line()));
  }
  void TearDown() override {
    RunExitRoutines();  // closes what a test left open
    FreshProgram();
  }

  PortRecord* Open(uint16_t in_size = 1000, uint16_t out_size = 1000, uint8_t com_index = 0) {
    PortRecord* port = nullptr;
    OpenPort(port, com_index, in_size, out_size);
    EXPECT_EQ(PortStatus, 0);
    EXPECT_NE(port, nullptr);
    return port;
  }

  // What one idle wait does for the UARTs.
  void Service(int waits = 1) {
    for (int i = 0; i < waits; ++i) RunMachine();
  }

  UartSnapshot Uart(uint16_t base = kCom1) {
    UartSnapshot snapshot{};
    EXPECT_TRUE(InspectUart(base, snapshot));
    return snapshot;
  }

  ScriptedLine line;
  ScriptedLine more_lines[4];  // for further UARTs; they outlive the ports closed at tear-down
};

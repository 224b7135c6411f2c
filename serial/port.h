#pragma once
// The serial layer as the door uses it: the port layer, the UART driver
// and the convenience layer, and their start-up in the fixed order.
#include "serial/convenience.h"
#include "serial/port_layer.h"
#include "serial/uart_driver.h"

namespace upleech {

// The three start-ups in order: port table (links the exit routine that
// closes what is still open), UART driver (fills the table), timer layer.
void SerialLayerStartup();

// Every serial module back to its fresh-program state.
void ResetSerialLayer();

}  // namespace upleech

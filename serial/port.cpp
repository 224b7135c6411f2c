/*
 * Runs the serial start-ups port layer first, because PortLayerStartup would overwrite entries the
 * driver had filled in.
 */
#include "serial/port.h"

namespace upleech {

void SerialLayerStartup() {
  PortLayerStartup();
  UartDriverStartup();
  TimerLayerStartup();
}

void ResetSerialLayer() {
  ResetPortLayer();
  ResetUartDriver();
  ResetTimerLayer();
}

}  // namespace upleech

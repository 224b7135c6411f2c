#include "serial/port.h"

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

// The power watch of SO_DeviceCommon while no power-watch thread is built in: the run flag set by
// the caller is the whole of it.
#include "comm/SO_DeviceCommon.h"

void SO_DeviceCommon::StartPowerWatch() {}

void SO_DeviceCommon::StopPowerWatch() {}

// Port operations of SO_DeviceCommon.
#include "comm/SO_DeviceCommon.h"

// The modem lines are read through the shared port of the channel; without one nothing changes.
void SO_DeviceCommon::UpdateModemStatus(int32_t) {}

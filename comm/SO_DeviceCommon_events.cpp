// The event operations of SO_DeviceCommon while no event queue is built in: every event is dropped,
// as when no interface object is connected, and nothing is ever queued.
#include "comm/SO_DeviceCommon.h"

void SO_DeviceCommon::Fire_DataEvent(int32_t, int32_t, int32_t) {}

void SO_DeviceCommon::Fire_OutputComplete(int32_t, int32_t, int32_t) {}

void SO_DeviceCommon::Fire_StatusUpdateEvent(int32_t, int32_t, int32_t) {}

void SO_DeviceCommon::Fire_Error(int32_t, int32_t, int32_t, int32_t*, int32_t, int32_t) {}

void SO_DeviceCommon::Fire_DirectIOEvent(int32_t, int32_t*, char*, int32_t*, int32_t, int32_t) {}

void SO_DeviceCommon::ReleaseOneWaiter() {}

void SO_DeviceCommon::FlushEvents() {}

int32_t SO_DeviceCommon::ConditionalFire_Event(int32_t)
{
    return 1; // nothing queued
}

// Weak stand-ins for the exchanges that switch the printer's automatic status reporting and its
// acceptance of data in error (SO_DeviceCommon). Their real definitions override these at link
// time; until those are part of the library the status layer links against these, which switch
// nothing.
#include "comm/SO_DeviceCommon.h"

__attribute__((weak)) bool SO_DeviceCommon::EnableUSM(int32_t /*channel*/, bool /*enable*/, bool /*overrideRef*/)
{
    return false;
}

__attribute__((weak)) void SO_DeviceCommon::SetUSBAccept(int32_t /*channel*/) {}

// Channel kinds and the process-wide USB type, shared by the handle manager, the shared ports and
// the device services.
#pragma once

#include <atomic>
#include <cstdint>

// Channel kinds (the protocol of a device entry, of a shared port and of a handle-manager slot).
constexpr int32_t kProtocolDTR = 1;
constexpr int32_t kProtocolRTS = 2;
constexpr int32_t kProtocolXON = 3;
constexpr int32_t kProtocolUSB = 4;
constexpr int32_t kProtocolETHERNET = 5;

// Port number of the USB channel: it selects the USB pipes whatever the protocol.
constexpr int32_t kUsbPortNumber = 10;

// The process-wide USB type (set by the port configuration from "UsbType"; the last service
// configured decides): 1 the USB printing class with a receive thread, any other value the maker's
// own driver, which is read and polled like a serial port.
extern std::atomic<int32_t> g_UsbType;

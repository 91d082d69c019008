// The USB identification texts of the devices the library accepts, in the order they are tried.
// A device path matches an entry that it contains, letter case included; an id that may be written
// either way is listed twice. The entries below are placeholders: the real ids of the supported
// printers replace them here and nowhere else.
#include "comm/handle_manager.h"

const char* const g_UsbDeviceIds[kUsbDeviceIdCount] = {
    "vid_0000&pid_0a01", "VID_0000&PID_0A01", //
    "vid_0000&pid_0a02", "VID_0000&PID_0A02", //
    "vid_0000&pid_0a03", "VID_0000&PID_0A03", //
    "vid_0000&pid_0a04", "VID_0000&PID_0A04", //
    "vid_0000&pid_0a05", "VID_0000&PID_0A05", //
    "vid_0000&pid_0a06", "VID_0000&PID_0A06", //
    "vid_0000&pid_0a07", "VID_0000&PID_0A07", //
    "vid_0000&pid_0a08", "VID_0000&PID_0A08", //
    "vid_0000&pid_0a09", "VID_0000&PID_0A09", //
    "vid_0000&pid_0a0a", "VID_0000&PID_0A0A", //
    "vid_0000&pid_0b01", "vid_0000&pid_0b02", //
    "vid_0000&pid_0b03", "vid_0000&pid_0b04", //
    "vid_0000&pid_0b05", "vid_0000&pid_0b06", //
};

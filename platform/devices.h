// Device names, in the manner of a dosdevices folder: $KRV_DEVICES holds links named after the
// devices the library opens by name.
// - "COM3", "com3" or "\\.\COM3": $KRV_DEVICES/com3 when it exists, else /dev/ttyS2.
// - any other plain name (a terminal's drawer driver): $KRV_DEVICES/<name>.
// - USB printing-class devices are found through sysfs ($KRV_SYSFS_ROOT, else /sys) under
//   class/usbmisc/lp<N>, told apart by vendor and product id, and opened as /dev/usb/lp<N>; when
//   $KRV_DEVICES/usb exists it stands in for the device node (tests point it at a unix socket).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// $KRV_DEVICES, empty when unset.
std::string DevicesFolder();

// The number n of "COMn" (any case, with or without the "\\.\" prefix), 0 for any other name and
// for numbers outside 1..9999.
unsigned ComPortNumber(std::string_view name);

// The path of a device name (see above). An absolute path stays as it is. False for an empty name,
// a name that would leave the folder ("..", "/"), or a plain name when no folder is set. A "COMn"
// without its link falls back to /dev/ttyS(n-1); `fallback` (when given) then says so, naming the
// link looked for and the device taken ("COM1 has no link /etc/krv/devices/com1: falls back to
// /dev/ttyS0"), and is emptied otherwise.
bool ResolveDeviceName(std::string_view name, std::string& path, std::string* fallback = nullptr);

// Why COM<n> has no device of its own, for a message that then names its fallback's error: "no link
// com1 in /var/lib/krv/devices (a simulator or a real device's link makes it)", or, without a
// folder, "no link com1 ($KRV_DEVICES, the folder of device links, is not set)".
std::string NoLinkText(unsigned comNumber);

// The same into a fixed buffer of `size` bytes (with its terminating NUL). A path that does not
// fit is not truncated: the result is false and the buffer holds an empty text.
bool ResolveDeviceName(std::string_view name, char* buf, size_t size);

// One USB printing-class interface.
struct UsbPrinterInterface {
    unsigned index = 0;   // N of lp<N>
    uint16_t vendor = 0;
    uint16_t product = 0;
    std::string id;       // "vid_%04x&pid_%04x"
    std::string node;     // the device node (or its stand-in)
    std::string path;     // interface path: node + "#" + id; it contains the id text
};

// $KRV_SYSFS_ROOT, else "/sys".
std::string SysfsRoot();

// The present interfaces in index order. Entries whose vendor or product id cannot be read are left
// out, and so are those whose interface path is longer than `maxPathLength` characters (a caller
// with a fixed path buffer passes what fits: such entries are skipped, never truncated).
std::vector<UsbPrinterInterface> FindUsbPrinters(size_t maxPathLength = SIZE_MAX);

// Opens an interface path as returned above, optionally followed by "\" and a pipe name (which
// selects nothing: one descriptor serves both directions). A socket node is connected, any other
// node opened for reading and writing. The descriptor, or -1 with errno.
int OpenUsbInterface(std::string_view path);

} // namespace plat

/*
 * Maps device names to file system paths and finds and opens USB printer nodes. Names are resolved
 * as text plus a check for a COM link, without opening anything, so a resolved path may still fail
 * to open. The folder and the sysfs root are read from the environment on each call, and no state
 * is kept between calls. For printers, FindUsbPrinters builds paths of the form node#id, and
 * OpenUsbInterface takes such a path apart again to reach the node.
 */
#include "platform/devices.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/format.h"
#include "platform/socket.h"

namespace plat {

namespace fs = std::filesystem;

namespace {

// The sizes must be compared first, because std::equal reads as many characters of b as a has. The
// casts keep negative char values away from std::tolower, which is undefined for them.
bool EqualsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
}

bool Exists(const std::string& p)
{
    // lstat does not follow links, so a link whose target is missing still counts as present. A
    // dangling com3 is therefore chosen over /dev/ttyS2, and the error shows up when it is opened.
    struct stat st {};
    return lstat(p.c_str(), &st) == 0;
}

// Reads a sysfs id file: 1 to 4 hexadecimal digits and an optional line end.
bool ReadHexId(const fs::path& p, uint16_t& out)
{
    std::ifstream in(p);
    std::string text;
    if (!in || !std::getline(in, text))
        return false;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    // Four hexadecimal digits are at most ffff, so the narrowing to 16 bits below loses nothing.
    if (text.empty() || text.size() > 4)
        return false;
    unsigned v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
    // Parsing must consume the whole text, so "12g4" is refused instead of being read as 12.
    if (ec != std::errc() || end != text.data() + text.size())
        return false;
    out = static_cast<uint16_t>(v);
    return true;
}

} // namespace

std::string DevicesFolder()
{
    const char* d = std::getenv("KRV_DEVICES");
    return d ? std::string(d) : std::string();
}

unsigned ComPortNumber(std::string_view name)
{
    if (name.starts_with("\\\\.\\"))
        name.remove_prefix(4);
    // Three letters and one to four digits: this length check is what limits the number to 9999.
    if (name.size() < 4 || name.size() > 7 || !EqualsNoCase(name.substr(0, 3), "COM"))
        return 0;
    const std::string_view digits = name.substr(3);
    // A leading zero is refused, which rules out COM0 and leaves one spelling per port: "COM01" is
    // not COM1. It also keeps 0 free to mean "not a COM name".
    if (digits.front() == '0')
        return 0;
    unsigned n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size())
        return 0;
    return n;
}

bool ResolveDeviceName(std::string_view name, std::string& path, std::string* fallback)
{
    path.clear();
    if (fallback)
        fallback->clear();
    // An embedded NUL would cut the path short once it is passed on as a C string, so a different
    // file would be named.
    if (name.empty() || name.find('\0') != std::string_view::npos)
        return false;
    if (name.front() == '/') {
        path.assign(name);
        return true;
    }
    const std::string folder = DevicesFolder();
    // COM names come before the folder check because they resolve even without a folder. The link
    // name is always lower case: "COM3" looks for com3 and otherwise gives /dev/ttyS2, as ttyS
    // numbers start at 0.
    if (const unsigned n = ComPortNumber(name)) {
        if (!folder.empty()) {
            std::string link = folder + "/com" + std::to_string(n);
            if (Exists(link)) {
                path = std::move(link);
                return true;
            }
        }
        path = "/dev/ttyS" + std::to_string(n - 1);
        if (fallback)
            *fallback = Format("COM%u has no link %s: falls back to %s", n,
                               folder.empty() ? std::string("($KRV_DEVICES is not set)")
                                              : folder + "/com" + std::to_string(n),
                               path);
        return true;
    }
    // A plain name must be a single path component, so that the result stays directly inside the
    // folder.
    if (folder.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\\') != std::string_view::npos)
        return false;
    path = folder + "/" + std::string(name);
    return true;
}

std::string NoLinkText(unsigned comNumber)
{
    const std::string folder = DevicesFolder();
    if (folder.empty())
        return Format("no link com%u ($KRV_DEVICES, the folder of device links, is not set)", comNumber);
    return Format("no link com%u in %s (a simulator or a real device's link makes it)", comNumber, folder);
}

bool ResolveDeviceName(std::string_view name, char* buf, size_t size)
{
    if (buf == nullptr || size == 0)
        return false;
    // Emptied before resolving, so each later failure leaves an empty text. The size test counts
    // the NUL: a path of 10 characters needs a buffer of 11.
    buf[0] = '\0';
    std::string path;
    if (!ResolveDeviceName(name, path) || path.size() + 1 > size)
        return false;
    std::memcpy(buf, path.c_str(), path.size() + 1);
    return true;
}

std::string SysfsRoot()
{
    const char* r = std::getenv("KRV_SYSFS_ROOT");
    return r && *r ? std::string(r) : std::string("/sys");
}

std::vector<UsbPrinterInterface> FindUsbPrinters(size_t maxPathLength)
{
    std::vector<UsbPrinterInterface> found;
    const fs::path dir = fs::path(SysfsRoot()) / "class" / "usbmisc";
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // A missing usbmisc directory gives an empty list, not an error.
    if (ec)
        return found;
    std::string standIn = DevicesFolder();
    if (!standIn.empty()) {
        standIn += "/usb";
        if (!Exists(standIn))
            standIn.clear();
    }
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        if (name.size() < 3 || name.compare(0, 2, "lp") != 0)
            continue;
        // The rest of the name must be entirely a number: "lp0" gives 0, while "lp0x" is skipped.
        unsigned index = 0;
        auto [end, convErr] = std::from_chars(name.data() + 2, name.data() + name.size(), index);
        if (convErr != std::errc() || end != name.data() + name.size())
            continue;
        // lp<N>/device is the interface; the ids live in the USB device above it
        const fs::path iface = fs::canonical(entry.path() / "device", ec);
        // The links must be resolved before parent_path is taken: the textual parent of lp0/device
        // is lp0, not the USB device that holds the ids.
        if (ec)
            continue;
        UsbPrinterInterface u;
        u.index = index;
        if (!ReadHexId(iface.parent_path() / "idVendor", u.vendor) ||
            !ReadHexId(iface.parent_path() / "idProduct", u.product))
            continue;
        u.id = Format("vid_%04x&pid_%04x", u.vendor, u.product);
        u.node = standIn.empty() ? "/dev/usb/lp" + std::to_string(index) : standIn;
        // For lp0 with ids 1234 and 0a0b this is "/dev/usb/lp0#vid_1234&pid_0a0b", 30 characters
        // to compare with maxPathLength.
        u.path = u.node + "#" + u.id;
        if (u.path.size() > maxPathLength)
            continue;
        found.push_back(std::move(u));
    }
    // Directory order is unspecified. Comparing numbers puts lp2 before lp10, which comparing
    // names would not.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
    return found;
}

int OpenUsbInterface(std::string_view path)
{
    // strip a pipe name, then the id part
    if (const size_t bs = path.rfind('\\'); bs != std::string_view::npos)
        path = path.substr(0, bs);
    // The search runs from the end, so a '#' within the node's own path survives when an id part
    // follows it. A path without '#' is used whole.
    if (const size_t hash = path.rfind('#'); hash != std::string_view::npos)
        path = path.substr(0, hash);
    const std::string node(path);
    if (node.empty()) {
        errno = ENOENT;
        return -1;
    }
    struct stat st {};
    if (stat(node.c_str(), &st) != 0)
        return -1;
    // A socket node cannot be opened with open(), so it has to be connected instead.
    if (S_ISSOCK(st.st_mode))
        return UnixConnect(node);
    return open(node.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
}

} // namespace plat

/*
 * Answers which configuration keys, and which value names under each, a device class uses. Classes
 * builds the whole catalogue once, on first use, from the name tables of the core, the port code
 * and the devices, and DeviceConfigKeys looks a class up in it.
 */
#include "com/config_names.h"

#include "DevPrt/config_names_printer.h"
#include "comm/config_names_port.h"
#include "devices/DevChk/config_names_scanner.h"
#include "devices/config_names_devices.h"

#include <array>
#include <string>
#include <vector>

namespace {

// The tables of one class: each service reads what the core and comm/ read of every entry, and its own.
struct ClassTables {
    std::array<ConfigNames, 3> entry;
    std::array<ConfigNames, 1> trace{TraceConfigNames()};
    explicit ClassTables(ConfigNames own) : entry{DeviceEntryConfigNames(), PortConfigNames(), own} {}
};

struct PrinterTables : ClassTables {
    std::array<ConfigNames, 1> station{StationConfigNames()};
    std::array<ConfigNames, 1> font{FontConfigNames()};
    PrinterTables() : ClassTables(PrinterConfigNames()) {}
};

struct DeviceClass {
    const char* name;
    std::vector<ConfigKey> keys;
};

const std::vector<DeviceClass>& Classes()
{
    // The tables are static because the key lists built below refer to them and are handed out for
    // the life of the process.
    static const PrinterTables printer;
    static const ClassTables drawer(DrawerConfigNames());
    static const ClassTables micr(MicrConfigNames());
    static const ClassTables scanner(ScannerConfigNames());
    static const std::vector<DeviceClass> classes = [] {
        // the station subkeys and their font subkeys, by the names the printer's open reads
        static std::vector<std::string> fontPaths;
        // All paths are stored before any c_str is taken further down: a growing vector may move
        // its strings and leave earlier pointers stale.
        for (const char* station : cfg::station::kKeys)
            for (const char* font : cfg::font::kKeys)
                fontPaths.push_back(std::string(station) + "\\" + font);
        // The empty name stands for the device entry itself. With 2 stations and 3 fonts the list
        // would hold 2 + 2 + 6 = 10 keys.
        std::vector<ConfigKey> printerKeys = {{"", printer.entry}, {"Trace", printer.trace}};
        for (const char* station : cfg::station::kKeys)
            printerKeys.push_back({station, printer.station});
        for (const std::string& path : fontPaths)
            printerKeys.push_back({path.c_str(), printer.font});
        return std::vector<DeviceClass>{
            {"POSPrinter", std::move(printerKeys)},
            {"CashDrawer", {{"", drawer.entry}, {"Trace", drawer.trace}}},
            {"MICR", {{"", micr.entry}, {"Trace", micr.trace}}},
            {"CheckScanner", {{"", scanner.entry}, {"Trace", scanner.trace}}},
        };
    }();
    return classes;
}

} // namespace

// The span views the static catalogue, so callers may keep it. An unknown class gives an empty
// span.
std::span<const ConfigKey> DeviceConfigKeys(std::string_view deviceClass)
{
    for (const DeviceClass& c : Classes())
        if (SameConfigName(c.name, deviceClass))
            return c.keys;
    return {};
}

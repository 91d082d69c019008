// print_line: opens a POS printer by its device name, prints one line on its receipt station and
// closes it, through the OPOS control objects of krv.
//
//     print_line [device name [text]]      (defaults: Printer1, "Hello from krv")
//
// Exit status: 0 printed; 1 a step failed (the step and its OPOS result are printed, and for Open
// the registry store and the key it looked in).
#include "opos/constants.h"
#include "opos/devices.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// Reports a failed step; true when `result` is OPOS_SUCCESS.
bool Step(const char* what, int32_t result, opos::PosPrinter& printer)
{
    if (result == OPOS_SUCCESS)
        return true;
    std::fprintf(stderr, "print_line: %s answered %d %s (extended %d)\n", what, result, opos::ResultCodeName(result),
                 printer.IsOpen() ? printer.ResultCodeExtended() : 0);
    return false;
}

// Why Open failed, by the step that OpenResult names.
std::string OpenFailure(const opos::PosPrinter& printer, const std::string& name)
{
    const std::string store = opos::RegistryStorePath();
    const std::string key = "HKEY_LOCAL_MACHINE\\" + printer.EntryKey(name);
    std::error_code ec;
    switch (printer.OpenResult()) {
    case opos::OPOS_OR_REGBADNAME:
        if (!std::filesystem::exists(store, ec))
            return "the registry store " + store + " does not exist (set $KRV_REGISTRY, or import device "
                   "entries: krvreg --import FILE.reg)";
        return "no device entry " + key + " in the registry store " + store + " (krvreg --list shows the entries)";
    case opos::OPOS_OR_REGPROGID:
        return "the device entry " + key + " in " + store + " names no service, or one that is not registered "
               "(krvreg path/to/libkrv.so registers it)";
    case opos::OPOS_OR_CREATE:
    case opos::OPOS_OR_BADIF:
        return "the service object named by " + key + " in " + store + " cannot be created" +
               (printer.OpenError().empty() ? std::string() : " (" + printer.OpenError() + ")");
    default:
        return "the service did not open; its trace says why (a Trace key in the device entry turns it on)";
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::string name = argc > 1 ? argv[1] : "Printer1";
    const std::string text = argc > 2 ? argv[2] : "Hello from krv";

    opos::PosPrinter printer;
    const int32_t opened = printer.Open(name);
    if (opened != OPOS_SUCCESS) {
        std::fprintf(stderr, "print_line: Open(\"%s\") answered %d %s (OpenResult %d %s): %s\n", name.c_str(), opened,
                     opos::ResultCodeName(opened), printer.OpenResult(), opos::OpenResultName(printer.OpenResult()),
                     OpenFailure(printer, name).c_str());
        return 1;
    }
    bool ok = Step("ClaimDevice", printer.ClaimDevice(5000), printer);
    if (ok) {
        printer.SetPropertyNumber("DeviceEnabled", 1);
        ok = Step("DeviceEnabled", printer.ResultCode(), printer);
    }
    if (ok) {
        // the control objects take UTF-16 text; this line is plain ASCII
        std::u16string line(text.begin(), text.end());
        ok = Step("PrintNormal", printer.PrintNormal(PTR_S_RECEIPT, line + u"\n"), printer);
        printer.SetPropertyNumber("DeviceEnabled", 0);
    }
    printer.ReleaseDevice();
    printer.Close();
    if (ok)
        std::printf("print_line: printed \"%s\" on %s\n", text.c_str(), name.c_str());
    return ok ? 0 : 1;
}

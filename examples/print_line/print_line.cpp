// print_line: opens a POS printer by its device name, prints one line on its receipt station and
// closes it, through the OPOS control objects of krv.
//
//     print_line [device name [text]]      (defaults: Printer1, "Hello from krv")
//
// Exit status: 0 printed; 1 a step failed (the step and its OPOS result are printed, with what the
// service's trace said of it at the error level, and for Open the registry store and the key it
// looked in). When the device entry's Trace key asks for a trace file that the service does not
// write, the service's reason is printed too, whatever the steps answer.
#include "opos/constants.h"
#include "opos/devices.h"
#include "platform/debug_output.h"
#include "platform/registry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace {

// What the service traces while one step runs. Without a Trace key in its device entry a service
// writes its errors (a port that does not open, with the device and the system's reason) to the
// debugger output only; the step keeps them, to say them when it fails. The debugger output goes
// where $KRV_DEBUG_OUTPUT says when that is set.
class StepTrace {
public:
    StepTrace()
    {
        if (Taken())
            return;
        plat::SetDebugCapture([this](std::string_view text) {
            std::lock_guard g(m_lock);
            m_text.append(text);
        });
        m_capturing = true;
    }
    ~StepTrace()
    {
        if (m_capturing)
            plat::SetDebugCapture({});
    }
    StepTrace(const StepTrace&) = delete;
    StepTrace& operator=(const StepTrace&) = delete;

    // The lines traced that contain `part` (all when it is empty), each indented; "" when none.
    std::string Lines(std::string_view part = {})
    {
        std::lock_guard g(m_lock);
        std::string out;
        size_t from = 0;
        while (from < m_text.size()) {
            size_t end = m_text.find('\n', from);
            if (end == std::string::npos)
                end = m_text.size();
            const std::string_view line = std::string_view(m_text).substr(from, end - from);
            if (!line.empty() && line.find(part) != std::string_view::npos)
                out += "    " + std::string(line) + "\n";
            from = end + 1;
        }
        return out;
    }
    bool Capturing() const { return m_capturing; }

private:
    // The user chose where the debugger output goes: it stays there.
    static bool Taken()
    {
        const char* target = std::getenv("KRV_DEBUG_OUTPUT");
        return target && *target;
    }
    std::mutex m_lock;
    std::string m_text;
    bool m_capturing = false;
};

// What the service says, once per open, when the trace file its Trace key names is not written (on
// the debugger output and in the system log): "OPOS-Service:POSPrinter/Printer1: no trace file: …".
constexpr std::string_view kNoTraceFile = ": no trace file: ";

// Reports a failed step; true when `result` is OPOS_SUCCESS. `traceRefused`: the trace file was
// refused at the open (and said so).
bool Step(const char* what, int32_t result, opos::PosPrinter& printer, StepTrace& trace, bool traceRefused)
{
    if (result == OPOS_SUCCESS)
        return true;
    std::fprintf(stderr, "print_line: %s answered %d %s (extended %d)\n", what, result, opos::ResultCodeName(result),
                 printer.IsOpen() ? printer.ResultCodeExtended() : 0);
    const std::string lines = trace.Lines();
    if (!lines.empty())
        std::fprintf(stderr, "print_line: the service's trace of it says:\n%s", lines.c_str());
    else if (trace.Capturing() && traceRefused)
        std::fprintf(stderr,
                     "print_line: its service traced no error here, and its trace file is not written "
                     "(above)\n");
    else if (trace.Capturing())
        std::fprintf(stderr, "print_line: its service traced no error; a Trace key in the device entry writes "
                             "its trace to a file (see docs/devices.md)\n");
    else
        std::fprintf(stderr, "print_line: the service's trace of it is in the debugger output ($KRV_DEBUG_OUTPUT)"
                             " or the trace file of the device entry's Trace key\n");
    return false;
}

// Why the registry store cannot be read; "" when it can, or when it does not exist. The reason is
// the platform's, as the store's own messages give it (for a want of permission: what to do).
std::string StoreUnreadable(const std::string& store)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status status = fs::status(store, ec);
    if (status.type() == fs::file_type::not_found)
        return "";
    if (ec)
        return plat::reg::StoreErrorText(ec.value());
    if (std::FILE* file = std::fopen(store.c_str(), "r")) {
        std::fclose(file);
        return "";
    }
    return plat::reg::StoreErrorText(errno);
}

// Why Open failed, by the step that OpenResult names.
std::string OpenFailure(const opos::PosPrinter& printer, const std::string& name)
{
    const std::string store = opos::RegistryStorePath();
    const std::string key = "HKEY_LOCAL_MACHINE\\" + printer.EntryKey(name);
    std::error_code ec;
    switch (printer.OpenResult()) {
    case opos::OPOS_OR_REGBADNAME:
        if (const std::string why = StoreUnreadable(store); !why.empty())
            return "the registry store " + store + " cannot be read: " + why + " (its users need read and write "
                   "access to it and its folder, e.g. as members of its folder's group; or set $KRV_REGISTRY)";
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
    int32_t opened = 0;
    std::string refusal;
    {
        StepTrace trace;
        opened = printer.Open(name);
        refusal = trace.Lines(kNoTraceFile);
    }
    if (!refusal.empty())
        std::fprintf(
            stderr,
            "print_line: the device entry's Trace key asks for a trace file, and none is written:\n%s",
            refusal.c_str());
    const bool traceRefused = !refusal.empty();
    if (opened != OPOS_SUCCESS) {
        std::fprintf(stderr, "print_line: Open(\"%s\") answered %d %s (OpenResult %d %s): %s\n", name.c_str(), opened,
                     opos::ResultCodeName(opened), printer.OpenResult(), opos::OpenResultName(printer.OpenResult()),
                     OpenFailure(printer, name).c_str());
        return 1;
    }
    bool ok = false;
    {
        StepTrace trace;
        ok = Step("ClaimDevice", printer.ClaimDevice(5000), printer, trace, traceRefused);
    }
    if (ok) {
        StepTrace trace;
        printer.SetPropertyNumber("DeviceEnabled", 1);
        ok = Step("DeviceEnabled", printer.ResultCode(), printer, trace, traceRefused);
    }
    if (ok) {
        // the control objects take UTF-16 text; this line is plain ASCII
        std::u16string line(text.begin(), text.end());
        {
            StepTrace trace;
            ok = Step("PrintNormal", printer.PrintNormal(PTR_S_RECEIPT, line + u"\n"), printer, trace,
                      traceRefused);
        }
        printer.SetPropertyNumber("DeviceEnabled", 0);
    }
    printer.ReleaseDevice();
    printer.Close();
    if (ok)
        std::printf("print_line: printed \"%s\" on %s\n", text.c_str(), name.c_str());
    return ok ? 0 : 1;
}

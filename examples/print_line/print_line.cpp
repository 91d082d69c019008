// print_line: opens a POS printer by its device name, prints one line on its receipt station and
// closes it, through the OPOS control objects of krv.
//
//     print_line [device name [text]]      (defaults: Printer1, "Hello from krv")
//
// Exit status: 0 printed; 1 a step failed (the step and its OPOS result are printed, with what the
// service traced of it: its last error lines in the trace file that the device entry's Trace key
// names, or else its error lines on the debugger output; and for Open the registry store and the
// key it looked in). When the device entry's Trace key asks for a trace file that the service does
// not write, the service's reason is printed too, whatever the steps answer.
#include "opos/constants.h"
#include "opos/devices.h"
#include "platform/debug_output.h"
#include "platform/format.h"
#include "platform/path.h"
#include "platform/registry.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace {

// Lines that the service traced, each made printable where it is taken and ended by a line feed: a
// message says them as lines of their own.
class TracedLines {
public:
    void Add(std::string_view line)
    {
        m_text += "    ";
        plat::AppendPrintable(&m_text, line);
        m_text += '\n';
    }
    bool empty() const { return m_text.empty(); }
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
};

// An argument as a message says it: text from outside (a name, a path, a reason) made printable, its
// line feeds too, so that it cannot make up a line; traced lines as they were taken; anything else as
// it is.
template <class T> auto Shown(const T& a)
{
    if constexpr (std::is_same_v<T, TracedLines>)
        return std::string_view(a.Text());
    else if constexpr (std::is_convertible_v<const T&, std::string_view>)
        return plat::Printable(plat::FmtArg(a).s); // a null char pointer as the format shows it
    else
        return a;
}

template <class... A> void SayShown(std::FILE* to, std::string_view fmt, const A&... a)
{
    const std::array<plat::FmtArg, sizeof...(A)> args{plat::FmtArg(a)...};
    const std::string text = plat::FormatPrintf(fmt, args, std::string::npos); // traced lines may be long
    std::fputs(plat::Printable(text, plat::LineFeeds::Kept).c_str(), to);
}

// Says a message: a name, a path or a traced line from outside can neither steer the terminal that
// shows it nor make up a line; only the format's own line feeds break lines.
template <class... A> void Say(std::FILE* to, std::string_view fmt, const A&... a)
{
    SayShown(to, fmt, Shown(a)...);
}

// The device entry's Trace key, as the service reads it at the open: whether there is one, and the
// trace file it names (the POSIX path the service opens; "" when it names none).
struct TraceKey {
    bool present = false;
    std::string file;
};

TraceKey ReadTraceKey(const opos::PosPrinter& printer, const std::string& name)
{
    namespace reg = plat::reg;
    TraceKey traceKey;
    reg::HKey key = 0;
    if (reg::OpenKey(reg::kLocalMachine, printer.EntryKey(name) + "\\Trace", &key) != reg::kOk)
        return traceKey;
    traceKey.present = true;
    std::string file;
    if (reg::GetString(key, "FileName", &file) && !file.empty())
        traceKey.file = plat::PosixPath(file);
    reg::CloseKey(key);
    return traceKey;
}

// Where a regular file ends; nothing when there is none (or only a link: a trace file never is one).
std::optional<uintmax_t> EndOf(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (path.empty() || fs::symlink_status(path, ec).type() != fs::file_type::regular)
        return std::nullopt;
    const uintmax_t size = fs::file_size(path, ec);
    return ec ? std::nullopt : std::optional<uintmax_t>(size);
}

// Whether a trace line tells of an error. The file's lines carry no level (the debugger output shows
// those of level 100 and less); the service's error lines say so in their words, or return an OPOS
// error code (1xx).
bool IsErrorLine(std::string_view text)
{
    static constexpr std::string_view kWords[] = {
        "fail",      "error",  "refused",   "denied",       "illegal",   "invalid",
        "incorrect", "cannot", "not ",      "no link",      "no device", "unknown",
        "exception", "busy",   "comm hang", "out of range", "_e_",
    };
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (std::string_view word : kWords)
        if (lower.find(word) != std::string::npos)
            return true;
    for (std::string_view code : {std::string_view("ret="), std::string_view("rc=")}) {
        for (size_t at = lower.find(code); at != std::string::npos; at = lower.find(code, at + 1)) {
            const std::string_view n = std::string_view(lower).substr(at + code.size());
            const auto digit = [&](size_t k) {
                return k < n.size() && std::isdigit(static_cast<unsigned char>(n[k]));
            };
            if (n.starts_with('1') && digit(1) && digit(2) && !digit(3))
                return true;
        }
    }
    return false;
}

// A file line is its prefix ("OPOS-Service:POSPrinter/Printer1:: "), its time stamp and its text:
// the text, by which repeats are told.
std::string_view TextOf(std::string_view line, std::string_view prefix)
{
    line.remove_prefix(std::min(line.size(), prefix.size()));
    for (int field = 0; field < 2; ++field) { // the prefix's ": ", then the stamp's
        const size_t at = line.find(": ");
        if (at == std::string_view::npos)
            break;
        line.remove_prefix(at + 2);
    }
    return line;
}

// What the service wrote into its trace file while one step ran. The file is the service's alone
// while it has it open (no other program writes it meanwhile), so what was appended during the
// step is the step's.
class StepFile {
public:
    explicit StepFile(const TraceKey& traceKey) : m_path(traceKey.file), m_from(EndOf(m_path)) {}

    // Whether the service wrote into the file during the step (it grew, or was made or rotated).
    bool Written() const
    {
        const std::optional<uintmax_t> end = EndOf(m_path);
        return end && *end > 0 && (!m_from || *end != *m_from);
    }
    const std::string& Path() const { return m_path; }

    // The last error lines of the step of the service `prefix` ("OPOS-Service:POSPrinter/Printer1:")
    // names, each indented, a repeat said once with its count; none when none. At most the last
    // kTail bytes of the step are read.
    TracedLines ErrorLines(const std::string& prefix) const
    {
        constexpr uintmax_t kTail = 256 * 1024;
        constexpr size_t kShown = 10;
        const std::optional<uintmax_t> end = EndOf(m_path);
        if (!end)
            return {};
        uintmax_t from = m_from && *m_from <= *end ? *m_from : 0; // smaller: made anew (rotated)
        from = std::max(from, *end > kTail ? *end - kTail : 0);
        std::ifstream in(m_path, std::ios::binary);
        std::string text(static_cast<size_t>(*end - from), '\0');
        if (!in.seekg(static_cast<std::streamoff>(from)) ||
            !in.read(text.data(), static_cast<std::streamsize>(text.size())))
            text.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));

        struct Shown {
            std::string line;
            size_t times;
        };
        std::vector<Shown> shown;
        size_t at = 0;
        while (at < text.size()) {
            size_t stop = text.find('\n', at);
            if (stop == std::string::npos)
                stop = text.size();
            std::string_view line = std::string_view(text).substr(at, stop - at);
            at = stop + 1;
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            if (!line.starts_with(prefix) || !IsErrorLine(TextOf(line, prefix)))
                continue;
            if (!shown.empty() && TextOf(shown.back().line, prefix) == TextOf(line, prefix))
                ++shown.back().times;
            else
                shown.push_back({std::string(line), 1});
        }
        TracedLines out;
        for (size_t k = shown.size() > kShown ? shown.size() - kShown : 0; k < shown.size(); ++k)
            out.Add(shown[k].line +
                    (shown[k].times > 1 ? " (" + std::to_string(shown[k].times) + " times)" : ""));
        return out;
    }

private:
    std::string m_path;
    std::optional<uintmax_t> m_from;
};

// What the service traces while one step runs. Without a Trace key in its device entry a service
// writes its errors (a port that does not open, with the device and the system's reason) to the
// debugger output only, and so does one whose Trace key asks for a trace file that is not written;
// the step keeps them, to say them when it fails. The debugger output goes
// where $KRV_DEBUG_OUTPUT says when that is set. With a Trace key the step also notes where its
// trace file ends, to read what the step wrote into it.
class StepTrace {
public:
    explicit StepTrace(const TraceKey& traceKey) : m_key(traceKey), m_file(traceKey)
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

    // The lines traced that contain `part` (all when it is empty), each indented; none when none.
    TracedLines Lines(std::string_view part = {})
    {
        std::lock_guard g(m_lock);
        TracedLines out;
        size_t from = 0;
        while (from < m_text.size()) {
            size_t end = m_text.find('\n', from);
            if (end == std::string::npos)
                end = m_text.size();
            const std::string_view line = std::string_view(m_text).substr(from, end - from);
            if (!line.empty() && line.find(part) != std::string_view::npos)
                out.Add(line);
            from = end + 1;
        }
        return out;
    }
    bool Capturing() const { return m_capturing; }
    const TraceKey& Key() const { return m_key; }
    const StepFile& File() const { return m_file; }

private:
    // The user chose where the debugger output goes: it stays there.
    static bool Taken()
    {
        const char* target = std::getenv("KRV_DEBUG_OUTPUT");
        return target && *target;
    }
    const TraceKey m_key;
    const StepFile m_file;
    std::mutex m_lock;
    std::string m_text;
    bool m_capturing = false;
};

// What the service says, once per open, when the trace file its Trace key names is not written (on
// the debugger output and in the system log): "OPOS-Service:POSPrinter/Printer1: no trace file: …".
constexpr std::string_view kNoTraceFile = ": no trace file: ";

// Says what the service traced of a failed step: its last error lines in the trace file when it
// wrote one meanwhile, else what it wrote on the debugger output; a Trace key is suggested only
// when the device entry has none. `traceRefused`: the trace file was refused at the open (and said
// so).
void SayTrace(StepTrace& trace, const std::string& prefix, bool traceRefused)
{
    const StepFile& file = trace.File();
    if (file.Written()) {
        const TracedLines lines = file.ErrorLines(prefix);
        if (lines.empty())
            Say(stderr, "print_line: the service traced no error line of it into its trace file %s\n",
                file.Path());
        else
            Say(stderr, "print_line: its last error lines in the service's trace file %s:\n%s", file.Path(),
                lines);
        return;
    }
    const TracedLines lines = trace.Lines();
    if (!lines.empty())
        Say(stderr, "print_line: the service's trace of it says:\n%s", lines);
    else if (trace.Capturing() && traceRefused)
        Say(stderr, "print_line: its service traced no error here, and its trace file is not written "
                    "(above)\n");
    else if (trace.Capturing() && trace.Key().present)
        Say(stderr, "print_line: its service traced no error here at the Level and DebugView of the "
                    "device entry's Trace key (see docs/devices.md)\n");
    else if (trace.Capturing())
        Say(stderr, "print_line: its service traced no error; a Trace key in the device entry writes "
                    "its trace to a file (see docs/devices.md)\n");
    else
        Say(stderr, "print_line: the service's trace of it is in the debugger output ($KRV_DEBUG_OUTPUT)%s\n",
            trace.Key().present ? ""
                                : "; a Trace key in the device entry writes it to a file (see "
                                  "docs/devices.md)");
}

// Reports a failed step; true when `result` is OPOS_SUCCESS.
bool Step(const char* what, int32_t result, opos::PosPrinter& printer, StepTrace& trace,
          const std::string& prefix, bool traceRefused)
{
    if (result == OPOS_SUCCESS)
        return true;
    Say(stderr, "print_line: %s answered %d %s (extended %d)\n", what, result, opos::ResultCodeName(result),
        printer.IsOpen() ? printer.ResultCodeExtended() : 0);
    SayTrace(trace, prefix, traceRefused);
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

// Why Open failed, by the step that OpenResult names; "" when the service itself did not open (its
// trace says why).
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
        return "";
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::string name = argc > 1 ? argv[1] : "Printer1";
    const std::string text = argc > 2 ? argv[2] : "Hello from krv";

    opos::PosPrinter printer;
    // the service's lines in its trace file begin so
    const std::string prefix = plat::Printable("OPOS-Service:" + printer.DeviceClass() + "/" + name + ":");
    const TraceKey traceKey = ReadTraceKey(printer, name);
    std::optional<StepTrace> openTrace(std::in_place, traceKey);
    const int32_t opened = printer.Open(name);
    const TracedLines refusal = openTrace->Lines(kNoTraceFile);
    const bool traceRefused = !refusal.empty();
    if (traceRefused)
        Say(stderr,
            "print_line: the device entry's Trace key asks for a trace file, and none is written:\n%s",
            refusal);
    if (opened != OPOS_SUCCESS) {
        const std::string why = OpenFailure(printer, name);
        Say(stderr, "print_line: Open(\"%s\") answered %d %s (OpenResult %d %s): %s\n", name, opened,
            opos::ResultCodeName(opened), printer.OpenResult(), opos::OpenResultName(printer.OpenResult()),
            why.empty() ? "the service did not open" : why);
        if (why.empty())
            SayTrace(*openTrace, prefix, traceRefused);
        return 1;
    }
    openTrace.reset();
    bool ok = false;
    {
        StepTrace trace(traceKey);
        ok = Step("ClaimDevice", printer.ClaimDevice(5000), printer, trace, prefix, traceRefused);
    }
    if (ok) {
        StepTrace trace(traceKey);
        printer.SetPropertyNumber("DeviceEnabled", 1);
        ok = Step("DeviceEnabled", printer.ResultCode(), printer, trace, prefix, traceRefused);
    }
    if (ok) {
        // the control objects take UTF-16 text; this line is plain ASCII
        std::u16string line(text.begin(), text.end());
        {
            StepTrace trace(traceKey);
            ok = Step("PrintNormal", printer.PrintNormal(PTR_S_RECEIPT, line + u"\n"), printer, trace, prefix,
                      traceRefused);
        }
        printer.SetPropertyNumber("DeviceEnabled", 0);
    }
    printer.ReleaseDevice();
    printer.Close();
    if (ok)
        Say(stdout, "print_line: printed \"%s\" on %s\n", text, name);
    return ok ? 0 : 1;
}

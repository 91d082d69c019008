#include "core/trace.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <utility>

#include "core/config_names.h"
#include "core/opos_names.h"
#include "platform/accounts.h"
#include "platform/debug_output.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/system_log.h"
#include "platform/thread.h"

namespace {

// How every trace file begins (the header of OpenTraceFileLocked with its line prefix).
constexpr std::string_view kOwnFileStart = "\r\n\r\n\r\nOPOS-";

// The words of the "Topics" value; topic 1 and topic 64 have no word of their own.
constexpr const char* kTopicWords[kTraceTopicCount] = {
    "T_None",
    "T_ALL",
    "T_AbsMsgQueue",
    "T_COM_Traffic",
    "T_CT_1",
    "T_CT_2",
    "T_CT_3",
    "T_CT_4",
    "T_Cfcom123",
    "T_ChkTags",
    "T_CircularBuffer",
    "T_Code128Parse",
    "T_CommTask",
    "T_DataMove",
    "T_Dev_chk",
    "T_Dev_draw",
    "T_Dev_micr",
    "T_Dev_prt",
    "T_Dev_prt_AsyncSend",
    "T_Dev_prt_Transaction",
    "T_DevChange",
    "T_Devnotify",
    "T_Frame_e",
    "T_Helper",
    "T_HighLightEntry",
    "T_image",
    "T_imageio",
    "T_LookupDefaultKey",
    "T_MakeBlock",
    "T_Olesodev",
    "T_Oledevco",
    "T_Olesod_1",
    "T_Olesod_2",
    "T_Olesod_3",
    "T_Olesod_4",
    "T_Otrace",
    "T_Nexus",
    "T_PrintTimeout",
    "T_PtrClassRead",
    "T_Quantize",
    "T_Register",
    "T_regkey",
    "T_RequestBlock",
    "T_RS232Thread",
    "T_SendCmdSequence",
    "T_Sh_com",
    "T_Sodev",
    "T_statisics",
    "T_Stdole",
    "T_StrFile1",
    "T_SysWide",
    "T_tcp",
    "T_TcpThread",
    "T_TcpThread2",
    "T_tif2bmp",
    "T_tiT_swab",
    "T_tiff6",
    "T_Transaction",
    "T_Ttrace",
    "T_Utils",
    "T_Vs2l",
    "T_WinSocet",
    "T_xBarCodeInfo",
    "T_xTiffToBitmap",
    "",
};

constexpr size_t kMaxTopicWord = 64; // longer words match nothing
constexpr size_t kMaxQuoted = 64;    // outside text quoted in a configuration message

long ThreadId()
{
    thread_local const long id = static_cast<long>(plat::CurrentThreadId());
    return id;
}

struct LocalTime
{
    struct tm tm
    {
    };
    int ms = 0;
    bool ok = false;
};

LocalTime Now()
{
    LocalTime t;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const time_t secs = ts.tv_sec;
    t.ok = localtime_r(&secs, &t.tm) != nullptr;
    t.ms = static_cast<int>(ts.tv_nsec / 1000000);
    return t;
}

// "%02d/%02d %02d:%02d:%02d:%03d": month, day, hour, minute, second, millisecond.
void MakeStamp(char (&buf)[40])
{
    const LocalTime t = Now();
    std::snprintf(buf, sizeof buf, "%02d/%02d %02d:%02d:%02d:%03d", t.tm.tm_mon + 1, t.tm.tm_mday,
                  t.tm.tm_hour, t.tm.tm_min, t.tm.tm_sec, t.ms);
}

// Cuts the format and moves one leading line feed to its end ("\nText\n" -> "Text\n\n").
std::string_view PrepareFormat(const char* fmt, std::string& scratch)
{
    std::string_view f = fmt ? std::string_view(fmt) : std::string_view();
    if (f.size() > kTraceMaxFormat)
        f = f.substr(0, kTraceMaxFormat);
    if (!f.empty() && f[0] == '\n' && (f.size() < 2 || f[1] != '\n')) {
        scratch.assign(f.substr(1));
        scratch += '\n';
        return scratch;
    }
    return f;
}

std::string Quoted(std::string_view text)
{
    return std::string(text.substr(0, kMaxQuoted)) + (text.size() > kMaxQuoted ? "..." : "");
}

bool IsFileMode(int32_t mode)
{
    return mode == 0 || mode == 2;
}

void AppendPadded(std::string* out, std::string_view field, size_t width, bool left)
{
    if (!left && field.size() < width)
        out->append(width - field.size(), ' ');
    out->append(field);
    if (left && field.size() < width)
        out->append(width - field.size(), ' ');
}

void AppendHex8(std::string* out, uint32_t v, bool upper, bool groups)
{
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (int k = 7; k >= 0; --k) {
        out->push_back(digits[(v >> (k * 4)) & 0xF]);
        if (groups && k == 4)
            out->push_back(':');
    }
}

// The size letters of a conversion at *i (moved past them): the width in bits that the argument is
// taken with. A lone l or L is 32 bits, as a long is on Windows.
int SizeBits(std::string_view fmt, size_t* i)
{
    const std::string_view rest = fmt.substr(*i);
    struct Size
    {
        std::string_view letters;
        int bits;
    };
    static constexpr Size kSizes[] = {
        {"hh", 8},
        {"h", 16},
        {"H", 16},
        {"ll", 64},
        {"l", 32},
        {"L", 32},
        {"z", static_cast<int>(8 * sizeof(size_t))},
        {"j", static_cast<int>(8 * sizeof(intmax_t))},
        {"t", static_cast<int>(8 * sizeof(ptrdiff_t))},
    };
    for (const Size& size : kSizes) {
        if (rest.starts_with(size.letters)) {
            *i += size.letters.size();
            return size.bits;
        }
    }
    return 32;
}

struct ProcessTraceHolder
{
    std::mutex lock;
    std::shared_ptr<COposTrace> trace;
};

ProcessTraceHolder& ProcessHolder()
{
    // Lives to the very end of the process, in the library's own storage: nothing of it stays on the
    // heap when the library is unloaded.
    alignas(ProcessTraceHolder) static unsigned char storage[sizeof(ProcessTraceHolder)];
    static ProcessTraceHolder* h = new (storage) ProcessTraceHolder;
    return *h;
}

} // namespace

// ---- construction

COposTrace::COposTrace()
{
    for (auto& f : m_topics)
        f.store(1, std::memory_order_relaxed);
}

COposTrace::~COposTrace()
{
    std::lock_guard<std::mutex> g(m_lock);
    CloseLocked();
}

std::string COposTrace::FileName() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_fileName;
}

std::string COposTrace::KeyPath() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_keyPath;
}

std::string COposTrace::LinePrefix() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_prefix;
}

const char* COposTrace::TopicName(int topic)
{
    return topic >= 0 && topic < kTraceTopicCount ? kTopicWords[topic] : "";
}

// ---- configuration

int COposTrace::Configure(const char* deviceClass, const char* deviceName)
{
    return ConfigureFrom(deviceClass, deviceName, nullptr);
}

int COposTrace::Configure(const char* deviceClass, const char* deviceName, const TraceConfigValues& values)
{
    return ConfigureFrom(deviceClass, deviceName, &values);
}

int COposTrace::ConfigureFrom(const char* deviceClass, const char* deviceName,
                              const TraceConfigValues* values)
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_fileOpen.load())
            return 0;
        const char* cls = deviceClass ? deviceClass : "";
        if (deviceName) {
            m_prefix = plat::PrintableFormat("OPOS-Service:%s/%s:", cls, deviceName);
            m_keyPath = plat::Format("SOFTWARE\\OLEforRetail\\ServiceOPOS\\%s\\%s\\Trace", cls, deviceName);
        } else {
            m_prefix = plat::PrintableFormat("OPOS-Control:%s:", cls);
            m_keyPath = plat::Format("SOFTWARE\\OLEforRetail\\ControlOPOS\\%s\\Trace", cls);
        }
    }
    const int r = values ? ApplyTraceConfig(*values) : ReadTraceConfig();
    if (Level() >= 1) {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_fileOpen.load() && !m_fileName.empty())
            OpenTraceFileLocked(true);
    }
    return r < 0 ? -1 : 0;
}

int COposTrace::ReadTraceConfig()
{
    namespace reg = plat::reg;
    const std::string keyPath = KeyPath();
    reg::HKey key = 0;
    const int32_t r = reg::OpenKey(reg::kLocalMachine, keyPath, &key);
    if (r != reg::kOk) {
        ConfigError(plat::Format("cannot open registry '%s', lret=0x%08lx", keyPath, r));
        return -1;
    }
    // each value is read into a buffer of 4096 bytes; a larger one counts as unreadable
    std::string buf(4096, '\0');
    auto read = [&](const ConfigName& name) -> std::optional<std::string> {
        uint32_t type = 0;
        uint32_t size = static_cast<uint32_t>(buf.size());
        if (reg::QueryValue(key, name.name, &type, buf.data(), &size) != reg::kOk)
            return std::nullopt;
        if (type == reg::kTypeDword && size == sizeof(uint32_t)) {
            uint32_t v = 0;
            std::memcpy(&v, buf.data(), sizeof v);
            return std::to_string(v);
        }
        std::string_view text(buf.data(), std::min<size_t>(size, buf.size()));
        return std::string(text.substr(0, text.find('\0')));
    };
    TraceConfigValues v;
    v.level = read(cfg::trace::kLevel);
    v.fileName = read(cfg::trace::kFileName);
    v.topics = read(cfg::trace::kTopics);
    v.debugView = read(cfg::trace::kDebugView);
    v.fileLenMax = read(cfg::trace::kFileLenMax);
    v.dynamic = read(cfg::trace::kDynamic);
    reg::CloseKey(key);
    return ApplyTraceConfig(v);
}

int COposTrace::ApplyTraceConfig(const TraceConfigValues& values)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_configured.store(true);
    const bool missing = !values.level || !values.fileName;
    if (missing || values.fileName->empty()) {
        ConfigError(plat::Format("%s:cannot read '%s'\\%s entry", m_prefix, m_keyPath,
                                 !values.level ? cfg::trace::kLevel.name : cfg::trace::kFileName.name));
        m_configured.store(false);
        m_level.store(0);
        m_fileName.clear();
        m_keyPath.clear();
        m_prefix.clear();
        return missing ? -2 : -3;
    }
    m_level.store(ConfigNumber(cfg::trace::kLevel.name, *values.level));
    m_fileName = *values.fileName;
    if (values.topics) {
        std::string ignored;
        ApplyTopics(*values.topics, &ignored);
        if (!ignored.empty())
            ConfigError(plat::Format("%s:Topics: unknown words ignored: %s", m_prefix, Quoted(ignored)));
    }
    if (values.debugView)
        m_debugView.store(ConfigNumber(cfg::trace::kDebugView.name, *values.debugView));
    m_sizeLimitSet = false;
    m_sizeLimit = 0;
    if (values.fileLenMax) {
        const int32_t kb = ConfigNumber(cfg::trace::kFileLenMax.name, *values.fileLenMax);
        if (kb > 0) {
            m_sizeLimitSet = true;
            m_sizeLimit = static_cast<uint64_t>(kb) * 1024u;
        }
    }
    if (values.dynamic)
        m_dynamic.store(ConfigNumber(cfg::trace::kDynamic.name, *values.dynamic) > 0);
    return 0;
}

// Decimal text as the C library reads it (leading blanks, a sign, digits up to the first other
// character); a value that is not a plain number, or does not fit 32 bits, is reported and read as
// far as it goes (clamped).
int32_t COposTrace::ConfigNumber(const char* name, const std::string& text) const
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    const size_t firstDigit = i;
    int64_t v = 0;
    bool clamped = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        if (v > INT64_C(2147483648)) {
            v = INT64_C(2147483648);
            clamped = true;
        }
    }
    if (negative)
        v = -v;
    if (v > INT32_MAX) {
        v = INT32_MAX;
        clamped = true;
    }
    if (i == firstDigit || i != text.size() || clamped)
        ConfigError(plat::Format("%s:trace value '%s' is not a 32-bit number: \"%s\", read as %ld", m_prefix,
                                 name, Quoted(text), v));
    return static_cast<int32_t>(v);
}

// One line of the debugger output; the values from the store in it are made printable.
void COposTrace::ConfigError(const std::string& text) const
{
    plat::OutputDebugText(plat::Printable(text) + "\n");
}

void COposTrace::SetTopics(std::string_view list)
{
    ApplyTopics(list, nullptr);
}

void COposTrace::ApplyTopics(std::string_view list, std::string* ignored)
{
    auto lookup = [](std::string_view w) -> int {
        for (int t = 0; t < kTraceTopicCount; ++t) {
            if (t != 1 && t != 64 && w == kTopicWords[t])
                return t;
        }
        return -1;
    };
    auto apply = [&](std::string_view w) {
        if (w.empty())
            return;
        if (w[0] != '!') {
            if (w == "ALL" || w == "All" || w == "all") {
                for (auto& f : m_topics)
                    f.store(1, std::memory_order_relaxed);
                return;
            }
            if (const int t = lookup(w); t >= 0) {
                m_topics[t].store(1, std::memory_order_relaxed);
                return;
            }
        } else {
            if (w == "!ALL") {
                for (int t = 1; t < kTraceTopicCount; ++t)
                    m_topics[t].store(0, std::memory_order_relaxed);
                m_topics[0].store(1, std::memory_order_relaxed);
                return;
            }
            if (const int t = lookup(w.substr(1)); t >= 0) {
                m_topics[t].store(0, std::memory_order_relaxed);
                return;
            }
        }
        if (ignored) {
            if (!ignored->empty())
                *ignored += ", ";
            *ignored += w.substr(0, kMaxQuoted);
        }
    };
    char word[kMaxTopicWord + 2];
    size_t len = 0;
    for (size_t i = 0; i <= list.size(); ++i) {
        const char c = i < list.size() ? list[i] : ',';
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        if (c == ',') {
            apply(std::string_view(word, len));
            len = 0;
            continue;
        }
        if (len < sizeof word)
            word[len++] = c; // a word longer than any topic word stays longer and matches nothing
    }
    m_topics[0].store(1, std::memory_order_relaxed);
}

std::string COposTrace::TopicsText() const
{
    constexpr int kWordsPerLine = 6;
    std::string list;
    for (int t = 0; t < 64; ++t) {
        if (t > 0)
            list += t % kWordsPerLine == 0 ? ",\n" + std::string(19, ' ') : std::string(", ");
        if (!TopicOn(t))
            list += '!';
        list += kTopicWords[t];
    }
    return plat::Format("Topics: %s", list);
}

// ---- the file

int COposTrace::IsUsable()
{
    if (DebugView() == 1)
        return 1;
    std::lock_guard<std::mutex> g(m_lock);
    return IsUsableLocked();
}

int COposTrace::IsUsableLocked()
{
    const bool fileReady = IsConfigured() && Level() >= 1 && IsFileOpen();
    const int32_t mode = DebugView();
    if (mode == 1)
        return 1;
    if (IsFileMode(mode)) {
        if (fileReady)
            CheckFileSizeLocked();
        return 1;
    }
    return fileReady ? 1 : 0;
}

void COposTrace::CheckFileSize()
{
    std::lock_guard<std::mutex> g(m_lock);
    CheckFileSizeLocked();
}

void COposTrace::CheckFileSizeLocked()
{
    if (!IsFileMode(DebugView()) || !m_sizeLimitSet || m_sizeLimit == 0 || !m_file.IsOpen() ||
        m_rotationDeclined)
        return;
    uint64_t size = 0;
    if (m_file.Size(size) && size < m_sizeLimit)
        return;
    // the folder that was judged at the open is the one the file is renamed in (never looked up again
    // by its path); the file made anew in its place is judged as at the open
    const std::string rotated = plat::PosixPath(RotatedName(m_fileName));
    const size_t cut = rotated.find_last_of('/');
    const std::string refused = m_file.Rotate(cut == std::string::npos ? rotated : rotated.substr(cut + 1));
    m_fileOpen.store(m_file.IsOpen());
    if (!m_file.IsOpen()) {
        ReportUnusable(refused);
        return;
    }
    if (!refused.empty()) {
        // the old name holds a file that is not ours to replace: the trace goes on here, past its
        // size limit, until it is opened again
        m_rotationDeclined = true;
        SayLocked(refused + ": the trace goes on in this file");
        return;
    }
    WriteHeaderLocked(false);
}

// Said once, in the trace and where an administrator looks.
void COposTrace::SayLocked(const std::string& text)
{
    char stamp[40];
    MakeStamp(stamp);
    const std::string line = plat::Printable(text);
    WriteFileLocked(m_prefix, ": ", stamp, ": " + line, "\r\n");
    plat::ReportToAdministrator(m_prefix + " " + line);
}

std::string COposTrace::RotatedName(std::string_view fileName)
{
    const size_t pos = fileName.find_last_of(".\\/:");
    if (pos != std::string_view::npos && fileName[pos] == '.')
        return std::string(fileName.substr(0, pos + 1)) + "old";
    return std::string(fileName) + ".old";
}

void COposTrace::OpenTraceFile(bool start)
{
    std::lock_guard<std::mutex> g(m_lock);
    OpenTraceFileLocked(start);
}

void COposTrace::OpenTraceFileLocked(bool start)
{
    CloseLocked();
    if (m_fileName.empty())
        return;
    // Exclusive appending: an existing file, else a new one; a file another trace holds is refused.
    // The name comes from the store, which others may write: the file is taken only where every
    // writer of the store could write it anyway (platform/file.h), and why none is written is said
    // once.
    const std::string refused =
        m_file.Open(plat::PosixPath(m_fileName), plat::reg::WhoMayChangeTheStore(), kOwnFileStart);
    if (!m_file.IsOpen()) {
        ReportUnusable(refused);
        return;
    }
    m_refusedName.clear(); // a later refusal of the same name is said again
    m_fileOpen.store(true);
    WriteHeaderLocked(start);
}

// Says why the configured file is not written, once per file name, on the debugger output and in the
// system log (the device's name is in the prefix): a refusal by the rules (errno EPERM) with its
// reason, any other failure as the trace always said it, with the system's reason.
void COposTrace::ReportUnusable(const std::string& refused)
{
    const int error = errno;
    m_fileRefused.store(true);
    if (m_refusedName == m_fileName)
        return;
    m_refusedName = m_fileName;
    const std::string line = error == EPERM
                                 ? plat::Format("%s no trace file: %s", m_prefix, refused)
                                 : plat::Format("%s no trace file: ERROR in file '%s':open file error: %s",
                                                m_prefix, m_fileName, refused);
    plat::ReportToAdministrator(plat::Printable(line));
}

plat::File COposTrace::OpenDump(std::string_view suffix, std::string* why)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_file.IsOpen()) {
        if (why)
            *why = "no trace file";
        return plat::File();
    }
    return m_file.MakeSibling(suffix, why);
}

// A section's opening lines: the start (or the continuation after a rotation) with the day and time,
// then who writes it (the file may be shared by several users' programs); and what the open took from
// the file's mode, when it took something.
void COposTrace::WriteHeaderLocked(bool start)
{
    const char* which = start ? "Start" : "Continueing..";
    const LocalTime t = Now();
    const std::string header =
        t.ok ? plat::Format("\r\n\r\n\r\n%s: -------------------%s of tracing: day: %02d/%02d/%04d, time: "
                            "%02d:%02d:%02d \r\n",
                            m_prefix, which, t.tm.tm_mon + 1, t.tm.tm_mday, t.tm.tm_year + 1900, t.tm.tm_hour,
                            t.tm.tm_min, t.tm.tm_sec)
             : plat::Format("\r\n\r\n\r\n%s: -------------------%s of tracing: day: ????? \r\n", m_prefix,
                            which);
    const std::string writer =
        plat::PrintableFormat("%s: program %s, pid %u, user %s\r\n", m_prefix, plat::ProgramName(),
                              plat::CurrentProcessId(), plat::UserShown(plat::EffectiveUser()));
    WriteFileLocked(header, writer);
    if (const std::string narrowed = m_file.Narrowed(); !narrowed.empty())
        SayLocked(narrowed);
}

int COposTrace::CloseTraceFile()
{
    std::lock_guard<std::mutex> g(m_lock);
    CloseLocked();
    return 0;
}

void COposTrace::CloseLocked()
{
    m_file.CloseAll();
    m_fileOpen.store(false);
    m_fileRefused.store(false);
    m_rotationDeclined = false;
}

// One write per line (appending makes it land whole at the end); no sync, the kernel has the bytes.
// A failed write is not reported.
void COposTrace::WriteFileLocked(std::string_view a, std::string_view b, std::string_view c,
                                 std::string_view d, std::string_view e)
{
    if (m_file.IsOpen())
        m_file.WriteAll({a, b, c, d, e});
}

// ---- writing

int COposTrace::WriteLine(const char* stamp, const char* fmt, std::span<const plat::FmtArg> args, bool prefix,
                          bool error)
{
    const int32_t mode = DebugView();
    if (Level() < 1) {
        if (mode > 0)
            plat::OutputDebugText("Trace Error C\n");
        return 0;
    }
    std::string scratch; // per call: a thread-local string would keep the library loaded
    const std::string_view f = PrepareFormat(fmt, scratch);
    if (mode == 1 || mode == 2 || (mode == 0 && error && m_fileRefused.load())) {
        const std::string msg = plat::FormatPrintf(f, args, kTraceMaxMessage, plat::Fields::Printable);
        const plat::FmtArg dbg[] = {ThreadId(), msg};
        plat::OutputDebugText(plat::FormatPrintf("{%9ld} %s", dbg, kTraceMaxMessage + 32));
    }
    if (IsFileMode(mode)) {
        std::string text;
        FormatToFile(&text, f, args);
        if (!text.ends_with("\r\n"))
            text += "\r\n"; // a text without its line end, or cut, still ends its line
        std::lock_guard<std::mutex> g(m_lock);
        if (!prefix)
            WriteFileLocked(text);
        else if (stamp)
            WriteFileLocked(m_prefix, ": ", stamp, ": ", text);
        else
            WriteFileLocked(m_prefix, ": ", text);
    }
    return 0;
}

// The file's formatting rules: a line feed of the format becomes CR LF; the bytes of string and
// character arguments are made printable (plat::AppendPrintable: C0 but tab, DEL and C1 controls as
// \xNN), so that text from outside stays on its line and cannot steer a terminal; flags "-+0 #", a
// width, a size: hh (8-bit), h/H (16-bit), l/L (32-bit, as a Windows long, and the default), ll, z,
// j, t (64-bit: long long, size_t, intmax_t, ptrdiff_t); conversions c, s ("%hs" in double quotes),
// d, u, x/X (always eight hex digits, sixteen for the 64-bit sizes), p/P (eight hex digits as
// "xxxx:xxxx"); any other conversion letter q is written as "%??q?" and takes no argument.
void COposTrace::FormatToFile(std::string* out, std::string_view fmt, std::span<const plat::FmtArg> args)
{
    const size_t limit = out->size() + kTraceMaxMessage;
    size_t next = 0;
    std::string field;
    for (size_t i = 0; i < fmt.size() && out->size() < limit; ++i) {
        const char ch = fmt[i];
        if (ch == '\n') {
            out->append("\r\n");
            continue;
        }
        if (ch != '%') {
            out->push_back(ch);
            continue;
        }
        if (++i >= fmt.size()) {
            out->push_back('%');
            break;
        }
        if (fmt[i] == '%') {
            out->push_back('%');
            continue;
        }
        bool left = false, plus = false, zero = false, blank = false, alt = false;
        for (; i < fmt.size(); ++i) {
            const char f = fmt[i];
            if (f == '-')
                left = true;
            else if (f == '+')
                plus = true;
            else if (f == '0')
                zero = true;
            else if (f == ' ')
                blank = true;
            else if (f == '#')
                alt = true;
            else
                break;
        }
        size_t width = 0;
        for (; i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9'; ++i)
            width = std::min<size_t>(width * 10 + static_cast<size_t>(fmt[i] - '0'), kTraceMaxMessage);
        const size_t sizeAt = i;
        const int sizeBits = SizeBits(fmt, &i);
        const bool half = i == sizeAt + 1 && (fmt[sizeAt] == 'h' || fmt[sizeAt] == 'H');
        const char conv = i < fmt.size() ? fmt[i] : '?';
        auto take = [&]() -> const plat::FmtArg* {
            return next < args.size() ? &args[next++] : (++next, nullptr);
        };
        const uint64_t mask = sizeBits >= 64 ? ~uint64_t{0} : (uint64_t{1} << sizeBits) - 1;
        // the argument by its value (an int -1 is -1 at any size), cut to the size
        auto bits = [&](const plat::FmtArg* a) -> uint64_t { return (a ? static_cast<uint64_t>(a->AsInt()) : 0u) & mask; };
        field.clear();
        if (std::string_view("csduxXpP").find(conv) != std::string_view::npos && next >= args.size()) {
            ++next; // a missing argument writes nothing
            continue;
        }
        switch (conv) {
        case 'c': {
            const plat::FmtArg* a = take();
            if (a && a->kind != plat::FmtArg::Kind::Str) {
                const char c = static_cast<char>(a->AsInt());
                plat::AppendPrintable(&field, std::string_view(&c, 1));
            }
            AppendPadded(out, field, width, left);
            break;
        }
        case 's': {
            const plat::FmtArg* a = take();
            const std::string_view s = a && a->kind == plat::FmtArg::Kind::Str ? a->s : std::string_view();
            const size_t room = limit > out->size() ? limit - out->size() : 0;
            if (half)
                field.push_back('"');
            plat::AppendPrintable(&field, s.substr(0, room));
            if (half)
                field.push_back('"');
            AppendPadded(out, field, width, left);
            break;
        }
        case 'd':
        case 'u': {
            const uint64_t v = bits(take());
            // %d: the top bit of the size is the sign
            const bool negative = conv == 'd' && ((v >> (sizeBits - 1)) & 1u) != 0;
            const uint64_t magnitude = negative ? (uint64_t{0} - v) & mask : v;
            std::string sign;
            if (negative)
                sign = "-";
            else if (conv == 'd' && plus)
                sign = "+";
            else if (conv == 'd' && blank)
                sign = " ";
            const std::string digits = std::to_string(magnitude);
            if (zero && !left && sign.size() + digits.size() < width)
                field = sign + std::string(width - sign.size() - digits.size(), '0') + digits;
            else
                field = sign + digits;
            AppendPadded(out, field, width, left);
            break;
        }
        case 'x':
        case 'X': {
            if (alt)
                out->append(conv == 'x' ? "0x" : "0X");
            const uint64_t v = bits(take());
            if (sizeBits > 32)
                AppendHex8(out, static_cast<uint32_t>(v >> 32), conv == 'X', false);
            AppendHex8(out, static_cast<uint32_t>(v), conv == 'X', false);
            break;
        }
        case 'p':
        case 'P': {
            const plat::FmtArg* a = take();
            AppendHex8(out, a ? static_cast<uint32_t>(a->AsUInt()) : 0u, conv == 'P', true);
            break;
        }
        default:
            out->append("%??");
            out->push_back(conv);
            out->push_back('?');
            break;
        }
    }
    if (out->size() > limit)
        out->resize(limit);
}

// ---- file-only result lines

int COposTrace::TraceFileResult(const std::string& text)
{
    if (!IsFileMode(DebugView()) || Level() < 1)
        return 0;
    std::lock_guard<std::mutex> g(m_lock);
    if (IsUsableLocked())
        WriteFileLocked(text);
    return 0;
}

int COposTrace::TraceResult(long result, const char* caller)
{
    return TraceFileResult(plat::PrintableFormat(" %s returns %s(%ld)\r\n", caller ? caller : "",
                                                 ResultCodeName(static_cast<int32_t>(result)), result));
}

int COposTrace::TraceResultBool(bool value, const char* caller)
{
    return TraceFileResult(
        plat::PrintableFormat(" %s returns %s\r\n", caller ? caller : "", value ? "TRUE" : "FALSE"));
}

int COposTrace::TraceResultVoid(const char* caller)
{
    return TraceFileResult(plat::PrintableFormat(" %s returns \r\n", caller ? caller : ""));
}

int COposTrace::TraceResultString(const char* text, const char* caller)
{
    return TraceFileResult(
        plat::PrintableFormat(" %s returns \"%s\"\r\n", caller ? caller : "", text ? text : ""));
}

// ---- dumps

int COposTrace::TraceHexRows(const void*, long length, const uint8_t* bytes)
{
    if (length < 1 || !bytes || !IsUsable() || !TopicOn(T_Dev_prt))
        return 0;
    std::string row;
    char cell[8];
    for (long start = 0; start < length; start += 16) {
        row.clear();
        for (long k = start; k < length && k < start + 16; ++k) {
            if (k > start)
                row += ", ";
            std::snprintf(cell, sizeof cell, " %02X", bytes[k]);
            row += cell;
        }
        Trace(this, T_Dev_prt, 1, "             %s\n", row);
    }
    return 0;
}

void COposTrace::TraceDump(const char* rowFormat, const char* caption, long length, const uint8_t* bytes)
{
    if (length < 1 || !bytes || !IsUsable())
        return;
    TraceText(this, "%s(len=%d)\n", caption ? caption : "", length);
    std::string hex, chars;
    char cell[8];
    for (long start = 0, rowNo = 0; start < length; start += 16, ++rowNo) {
        hex.clear();
        chars.clear();
        for (long k = start; k < length && k < start + 16; ++k) {
            std::snprintf(cell, sizeof cell, "%02x ", bytes[k]);
            hex += cell;
            chars.push_back(bytes[k] >= 32 && bytes[k] <= 125 ? static_cast<char>(bytes[k]) : '.');
        }
        TraceText(this, rowFormat, rowNo, hex, chars);
    }
}

int COposTrace::TraceInput(const char* caption, long length, const uint8_t* bytes)
{
    TraceDump("  INPUT: <%03d> %s | %s\n", caption, length, bytes);
    return 0;
}

int COposTrace::TraceOutput(const char* caption, long length, const uint8_t* bytes)
{
    TraceDump("  OUTPUT: <%03d> %s | %s\n", caption, length, bytes);
    return 0;
}

int COposTrace::TraceBytes(const char* caption, long length, const uint8_t* bytes)
{
    TraceDump(":<%03d> %s | %s\n", caption, length, bytes);
    return 0;
}

// ---- the free entry points

namespace {

// `level`: the line's level, or nothing for a text without one.
int WriteStamped(COposTrace* t, const char* fmt, std::span<const plat::FmtArg> args, std::optional<int> level)
{
    char stamp[40] = "";
    if (IsFileMode(t->DebugView()))
        MakeStamp(stamp); // the clock is only read for the file line
    return t->WriteLine(stamp, fmt, args, true, level && *level <= kTraceDefaultLevel);
}

} // namespace

int TraceV(COposTrace* t, int topic, int level, const char* fmt, std::span<const plat::FmtArg> args)
{
    if (!t || !t->Wanted(topic, level) || !t->IsUsable())
        return 0;
    return WriteStamped(t, fmt, args, level);
}

int TraceLevelV(COposTrace* t, int level, const char* fmt, std::span<const plat::FmtArg> args)
{
    if (!t || !t->LevelWanted(level) || !t->IsUsable())
        return 0;
    return WriteStamped(t, fmt, args, level);
}

int TraceTextV(COposTrace* t, const char* fmt, std::span<const plat::FmtArg> args)
{
    if (!t || !t->TextWanted() || !t->IsUsable())
        return 0;
    return WriteStamped(t, fmt, args, std::nullopt);
}

int TraceRawV(COposTrace* t, const char* fmt, std::span<const plat::FmtArg> args)
{
    if (!t)
        return 0;
    return t->WriteLine(nullptr, fmt, args, false);
}

int TraceDiagnosticsV(COposTrace* t, const char* fmt, std::span<const plat::FmtArg> args)
{
    if (!t || !t->IsUsable())
        return 0;
    return t->WriteLine("DIAGNOSTICS:", fmt, args, true);
}

// ---- the process trace

std::shared_ptr<COposTrace> GetProcessTrace()
{
    ProcessTraceHolder& h = ProcessHolder();
    std::lock_guard<std::mutex> g(h.lock);
    return h.trace;
}

void SetProcessTrace(std::shared_ptr<COposTrace> trace)
{
    ProcessTraceHolder& h = ProcessHolder();
    std::shared_ptr<COposTrace> old;
    {
        std::lock_guard<std::mutex> g(h.lock);
        old = std::exchange(h.trace, std::move(trace));
    }
    // `old` may be the last pointer: it is destroyed here, outside the lock
}

bool SetProcessTraceIfNone(std::shared_ptr<COposTrace> trace)
{
    ProcessTraceHolder& h = ProcessHolder();
    std::lock_guard<std::mutex> g(h.lock);
    if (h.trace)
        return false;
    h.trace = std::move(trace);
    return true;
}

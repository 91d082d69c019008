// The trace of a service object: every unit writes its diagnostic lines through the trace object of
// its service object, with a topic number, a level, a printf-style format and its arguments (by
// convention the first argument is the source line number).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "platform/format.h"

class COposTrace;

// Topic numbers used by the library (the full word table lives with the trace).
enum TraceTopic : int {
    T_None = 0,
    T_COM_Traffic = 3,
    T_ChkTags = 9,
    T_CircularBuffer = 10,
    T_Code128Parse = 11,
    T_DataMove = 13,
    T_Dev_chk = 14,
    T_Dev_draw = 15,
    T_Dev_micr = 16,
    T_Dev_prt = 17,
    T_Dev_prt_AsyncSend = 18,
    T_Dev_prt_Transaction = 19,
    T_Frame_e = 22,
    T_Helper = 23,
    T_HighLightEntry = 24,
    T_image = 25,
    T_imageio = 26,
    T_MakeBlock = 28,
    T_Olesodev = 29,
    T_Oledevco = 30,
    T_Nexus = 36,
    T_PtrClassRead = 38,
    T_Quantize = 39,
    T_regkey = 41,
    T_RS232Thread = 43,
    T_SendCmdSequence = 44,
    T_Sh_com = 45,
    T_Sodev = 46,
    T_SysWide = 50,
    T_tcp = 51,
    T_TcpThread = 52,
    T_TcpThread2 = 53,
    T_tif2bmp = 54,
    T_tiff6 = 56,
    T_WinSocet = 61,
    T_xBarCodeInfo = 62,
    T_xTiffToBitmap = 63,
};

constexpr int kTraceTopicCount = 65;      // topic flags 0..64
constexpr int kTraceDefaultLevel = 100;   // without a trace key: errors and the main steps
constexpr size_t kTraceMaxMessage = 4095; // longer messages are cut
constexpr size_t kTraceMaxFormat = 2047;  // longer formats are cut

// The values of a trace key as they were read: text, or nothing when the value is missing or
// cannot be read.
struct TraceConfigValues
{
    std::optional<std::string> level;
    std::optional<std::string> fileName;
    std::optional<std::string> topics;
    std::optional<std::string> debugView;
    std::optional<std::string> fileLenMax;
    std::optional<std::string> dynamic;
};

// One per service object; shared by whoever keeps a pointer to it. Output goes to a file, to the
// debugger output, to both or to neither (DebugView 0, 1, 2, other), and the file rotates by size.
// Every method may be called from any thread: the filter state is atomic and the file, its texts and
// the rotation are guarded by one lock per trace object.
class COposTrace
{
  public:
    COposTrace();
    ~COposTrace();
    COposTrace(const COposTrace&) = delete;
    COposTrace& operator=(const COposTrace&) = delete;

    // Builds the line prefix and the trace key from the device class and name (name null: the
    // control's form), reads the key and opens the file with the "Start" header when Level >= 1.
    // Answers 0, or -1 when the configuration could not be read; does nothing while the file is open.
    int Configure(const char* deviceClass, const char* deviceName);
    // The same with values already read instead of the registry.
    int Configure(const char* deviceClass, const char* deviceName, const TraceConfigValues& values);
    // Reads the trace key: 0; -1 key cannot be opened; -2 "Level" or "FileName" missing; -3 empty
    // "FileName".
    int ReadTraceConfig();
    // Applies values read from a trace key (results as ReadTraceConfig, without -1).
    int ApplyTraceConfig(const TraceConfigValues& values);
    // Applies a comma list of topic words to the topic flags.
    void SetTopics(std::string_view list);
    // The mode test; in the file modes it rotates the file when it has reached its size limit.
    int IsUsable();
    void CheckFileSize();
    // Opens (or creates) the file for exclusive appending and writes the "Start" or the
    // "Continueing.." header with the program, its pid and its user.
    void OpenTraceFile(bool start);
    int CloseTraceFile();
    // A file made anew beside the open trace file, `<trace file>.<suffix>`, by the trace file's rules
    // (plat::LogFile::MakeSibling): where a trace writes what does not fit its lines (a picture's
    // dump). Not open when no trace file is open or it cannot be made; then `why` says why.
    plat::File OpenDump(std::string_view suffix, std::string* why);

    // Writes one message: the debugger copy in modes 1 and 2, the file line in modes 0 and 2 (with
    // the line prefix, and `stamp` when not null, if `prefix` is wanted; ended with CR LF where the
    // text does not end so, so that every text is a line of its own). In mode 0 with its file
    // refused, an `error` line (of kTraceDefaultLevel or less) goes to the debugger output instead,
    // as without a trace key: a port that does not open is still said somewhere.
    int WriteLine(const char* stamp, const char* fmt, std::span<const plat::FmtArg> args, bool prefix,
                  bool error = false);

    int TraceHexRows(const void* ignored, long length, const uint8_t* bytes);
    int TraceInput(const char* caption, long length, const uint8_t* bytes);
    int TraceOutput(const char* caption, long length, const uint8_t* bytes);
    int TraceBytes(const char* caption, long length, const uint8_t* bytes);
    int TraceResult(long result, const char* caller);
    int TraceResultBool(bool value, const char* caller);
    int TraceResultVoid(const char* caller);
    int TraceResultString(const char* text, const char* caller);
    // "Topics: ..." with every topic word 0..63, "!" before those that are off.
    std::string TopicsText() const;

    // The file's own formatting rules (see trace.cpp); appends at most kTraceMaxMessage bytes.
    static void FormatToFile(std::string* out, std::string_view fmt, std::span<const plat::FmtArg> args);
    // The name a file is moved to when it rotates (trace.log -> trace.old, trace -> trace.old).
    static std::string RotatedName(std::string_view fileName);
    // The word of a topic ("T_Dev_prt"), or "" for 64 and numbers outside the table.
    static const char* TopicName(int topic);

    // Filters, without formatting or clock.
    bool Wanted(int topic, int level) const
    {
        return ModeUsable() && LevelPasses(level) &&
               (topic == 0 || (topic > 0 && topic < kTraceTopicCount &&
                               m_topics[topic].load(std::memory_order_relaxed) == 1));
    }
    bool LevelWanted(int level) const { return ModeUsable() && LevelPasses(level); }
    bool TextWanted() const
    {
        const int32_t lv = m_level.load(std::memory_order_relaxed);
        return ModeUsable() && lv >= 1 && lv <= 2000;
    }

    int32_t Level() const { return m_level.load(std::memory_order_relaxed); }
    int32_t DebugView() const { return m_debugView.load(std::memory_order_relaxed); }
    bool TopicOn(int topic) const
    {
        return topic >= 0 && topic < kTraceTopicCount && m_topics[topic].load(std::memory_order_relaxed) == 1;
    }
    bool IsConfigured() const { return m_configured.load(std::memory_order_relaxed); }
    bool IsDynamic() const { return m_dynamic.load(std::memory_order_relaxed); }
    bool IsFileOpen() const { return m_fileOpen.load(std::memory_order_relaxed); }
    std::string FileName() const;
    std::string KeyPath() const;
    std::string LinePrefix() const;

  private:
    // Modes 0..2 can write; the other modes write nothing, so no line needs to be made for them.
    bool ModeUsable() const
    {
        return static_cast<uint32_t>(m_debugView.load(std::memory_order_relaxed)) <= 2;
    }
    bool LevelPasses(int level) const
    {
        const int32_t lv = m_level.load(std::memory_order_relaxed);
        return lv >= 1 && level <= lv;
    }
    int ConfigureFrom(const char* deviceClass, const char* deviceName, const TraceConfigValues* values);
    void ApplyTopics(std::string_view list, std::string* ignored);
    int IsUsableLocked();
    void CheckFileSizeLocked();
    void OpenTraceFileLocked(bool start);
    // The "Start" or "Continueing.." header, who writes the file, and what its open took from the
    // file's mode (said once).
    void WriteHeaderLocked(bool start);
    // One line, said once: in the file (with the prefix and a time stamp) and to the administrator.
    void SayLocked(const std::string& text);
    void ReportUnusable(const std::string& refused);
    void CloseLocked();
    void WriteFileLocked(std::string_view a, std::string_view b = {}, std::string_view c = {},
                         std::string_view d = {}, std::string_view e = {});
    void ConfigError(const std::string& text) const;
    int32_t ConfigNumber(const char* name, const std::string& text) const;
    void TraceDump(const char* rowFormat, const char* caption, long length, const uint8_t* bytes);
    int TraceFileResult(const std::string& text);

    std::atomic<uint8_t> m_topics[kTraceTopicCount];
    std::atomic<int32_t> m_debugView{1};
    std::atomic<int32_t> m_level{kTraceDefaultLevel};
    std::atomic<bool> m_configured{false};
    std::atomic<bool> m_dynamic{false};
    std::atomic<bool> m_fileOpen{false};
    std::atomic<bool> m_fileRefused{false}; // the last open (or rotation) left no file

    mutable std::mutex m_lock; // the texts, the file and the size limit
    std::string m_fileName;
    std::string m_refusedName; // the file name whose refusal was said (once)
    std::string m_keyPath;
    std::string m_prefix;
    plat::LogFile m_file; // holds its folder too: rotation renames through it
    bool m_rotationDeclined = false; // the old name holds a file not ours: no rotation until reopened
    bool m_sizeLimitSet = false;
    uint64_t m_sizeLimit = 0;
};

// The process trace: the trace object of the first service object created in the process, used by
// helpers that belong to no service object.
std::shared_ptr<COposTrace> GetProcessTrace();
void SetProcessTrace(std::shared_ptr<COposTrace> trace);
// Sets it only when none is set; true when `trace` became the process trace.
bool SetProcessTraceIfNone(std::shared_ptr<COposTrace> trace);

// Non-template entry points; a null trace object writes nothing.
int TraceV(COposTrace* t, int topic, int level, const char* fmt, std::span<const plat::FmtArg> args);
int TraceLevelV(COposTrace* t, int level, const char* fmt, std::span<const plat::FmtArg> args);
int TraceTextV(COposTrace* t, const char* fmt, std::span<const plat::FmtArg> args);
int TraceRawV(COposTrace* t, const char* fmt, std::span<const plat::FmtArg> args);
int TraceDiagnosticsV(COposTrace* t, const char* fmt, std::span<const plat::FmtArg> args);

// Cheap filter tests done before the arguments are captured (no formatting, no clock).
inline bool TraceWanted(const COposTrace* t, int topic, int level)
{
    return t && t->Wanted(topic, level);
}
inline bool TraceLevelWanted(const COposTrace* t, int level)
{
    return t && t->LevelWanted(level);
}
inline bool TraceTextWanted(const COposTrace* t)
{
    return t && t->TextWanted();
}

#define KRV_TRACE_FORWARD(call, ...)                                                                         \
    if constexpr (sizeof...(A) == 0) {                                                                       \
        return call(__VA_ARGS__, {});                                                                        \
    } else {                                                                                                 \
        const plat::FmtArg arr[] = {plat::FmtArg(a)...};                                                     \
        return call(__VA_ARGS__, arr);                                                                       \
    }

template <class... A> int Trace(COposTrace* t, int topic, int level, const char* fmt, const A&... a)
{
    if (!TraceWanted(t, topic, level))
        return 0;
    KRV_TRACE_FORWARD(TraceV, t, topic, level, fmt)
}

template <class... A> int TraceLevel(COposTrace* t, int level, const char* fmt, const A&... a)
{
    if (!TraceLevelWanted(t, level))
        return 0;
    KRV_TRACE_FORWARD(TraceLevelV, t, level, fmt)
}

template <class... A> int TraceText(COposTrace* t, const char* fmt, const A&... a)
{
    if (!TraceTextWanted(t))
        return 0;
    KRV_TRACE_FORWARD(TraceTextV, t, fmt)
}

template <class... A> int TraceRaw(COposTrace* t, const char* fmt, const A&... a)
{
    if (!t)
        return 0;
    KRV_TRACE_FORWARD(TraceRawV, t, fmt)
}

template <class... A> int TraceDiagnostics(COposTrace* t, const char* fmt, const A&... a)
{
    if (!t)
        return 0;
    KRV_TRACE_FORWARD(TraceDiagnosticsV, t, fmt)
}

#undef KRV_TRACE_FORWARD

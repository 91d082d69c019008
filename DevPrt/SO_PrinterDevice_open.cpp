// The printer's open: its whole configuration from the device entry, by printer type; the claim
// semaphore; its place in the peer registry and the callbacks that link the cash drawer, MICR and
// check scanner services of the same printer entry; and the question whether a check scanner is fitted.
//
// Every value of the device entry is outside input. Numbers are decimal text; a value that is missing
// or of another type takes its default. Numbers with a range are clamped to it (traced) where a value
// outside it still names a setting, and refused with the open's result where it does not (printer
// type, line characters). A text longer than its field, or a command longer than kCommandMax, is
// refused (traced) and takes its default.
#include "DevPrt/SO_PrinterDevice.h"

#include "DevPrt/PrtHelpers.h"
#include "DevPrt/config_names_printer.h"
#include "comm/nexus.h"
#include "comm/scanner_probe.h"
#include "comm/service_pointer.h"
#include "comm/shared_port.h"
#include "core/opos.h"
#include "core/service_info.h"
#include "core/regvalue.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/kernel_object.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <span>
#include <string_view>

namespace reg = plat::reg;

// One value for the whole process: each open that reads the large-size setting overwrites it, and
// an open of a type without that setting leaves it as it was. It holds 0, 1 or 2, since the open
// turns any other number into 0.
std::atomic<int32_t> g_tbLargeSizeMode{0};

namespace {

// ---------------------------------------------------------------- trace lines

enum TraceId {
    // Each id is the index of its line in kTraceLines, so a new id goes in at the same position in
    // both lists.
    kTxEnter,
    kTxTraceLevel,
    kTxAlreadyOpen,
    kTxNameCut,
    kTxInitPrtSO,
    kTxOpenRegistry,
    kTxChannelRange,
    kTxHasScanner,
    kTxBadType,
    kTxEmulation,
    kTxTorvane,
    kTxCode128Parse,
    kTxConfigFail,
    kTxSemName,
    kTxFeedBeforeCut,
    kTxLargeSize,
    kTxRecChars,
    kTxSlpChars,
    kTxJrnChars,
    kTxSingleDevice,
    kTxClamped,
    kTxCodePages,
    kTxFlag,
    kTxRefused,
    kTxCut,
    kTxRefusedBytes,
    kTxRegisterNexus,
    kTxExit,
    kTxScanEnter,
    kTxScanExit,
    kTxScanKeyFailed,
    kTxScanPerform,
    kTxScanNotLocked,
    kTxScanModel,
    kTxScanInstalled,
    kTxScanNotInstalled,
    kTxScanMaybe,
    kTxScanShort,
};

// A line's level and text are kept together under its id, so a call names only the id and the
// arguments.
struct TraceLine
{
    TraceId id;
    int level;
    // A printf-style format. Texts with "[%9d]" expect the caller's __LINE__ as their first
    // argument; those without it are called without a line number.
    const char* text;
};

constexpr TraceLine kTraceLines[] = {
    {kTxEnter, 1000, "+Dev_Ptr        [%9d] : xOpenService ^%s\n"},
    {kTxTraceLevel, 1000, " Dev_Ptr        [%9d] : Trace Level = %ld\n"},
    {kTxAlreadyOpen, 100, "-Dev_Ptr        [%9d] : xOpenService: Already open -\n"},
    {kTxNameCut, 100, " Dev_Ptr        [%9d] : xOpenService: %s longer than %lu characters, cut\n"},
    {kTxInitPrtSO, 500, " Dev_Ptr        [%9d] : xOpenService: Initializing pPrtSO\n"},
    {kTxOpenRegistry, 100, "Dev_Ptr : xOpenService: Open registry -\n"},
    {kTxChannelRange, 100,
     " Dev_Ptr        [%9d] : POSPrinter.xOpenService: Error CommChannel=%d out of range\n"},
    {kTxHasScanner, 500, " Dev_Ptr        [%9d] : xOpenService Reg: HasScanner=%ld\n"},
    {kTxBadType, 100, "Dev_Ptr : xOpenService: Not a valid Printer Type -\n"},
    {kTxEmulation, 500, " Dev_Ptr        [%9d] : xOpenService Reg : Emulation = %s\n"},
    {kTxTorvane, 500, " Dev_Ptr        [%9d] : xOpenService : Printer Architecture = torvane\n"},
    {kTxCode128Parse, 500, " Dev_Ptr        [%9d] : **!! xOpenService m_Code128Parse=%d >> \n"},
    {kTxConfigFail, 100,
     "-DevPrt[%ld] : SO_POSPrinter, xOpenService: Registry: Comm Port Configuration fail\n"},
    {kTxSemName, 500, " Dev_Ptr        [%9d] : xOpenService: SemName = %s \n"},
    {kTxFeedBeforeCut, 500, " Dev_Ptr        [%9d] : xOpenService Reg: m_FeedBeforeCut = %ld \n"},
    {kTxLargeSize, 500, " Dev_Ptr        [%9d] : xOpenService Reg: tbLargeSize=%ld\n"},
    {kTxRecChars, 100, "Dev_Ptr : xOpenService: Value: ReceiptLineChars -\n"},
    {kTxSlpChars, 100, "Dev_Ptr : xOpenService: Value: SlipLineChars -\n"},
    {kTxJrnChars, 100, "Dev_Ptr : xOpenService: Value: JournalLineChars -\n"},
    {kTxSingleDevice, 500, " Dev_Ptr        [%9d] : xOpenService Reg: SingleDeviceOption = %ld\n"},
    {kTxClamped, 100, " Dev_Ptr        [%9d] : xOpenService Reg: %s=%ld out of range, %ld used\n"},
    {kTxCodePages, 500, " Dev_Ptr        [%9d] : xOpenService Reg: tbCodePages=%s\n"},
    {kTxFlag, 500, " Dev_Ptr        [%9d] : xOpenService Reg: %s = %s\n"},
    {kTxRefused, 100,
     " Dev_Ptr        [%9d] : xOpenService Reg: %s refused (%lu characters, at most %lu), default used\n"},
    {kTxCut, 100, " Dev_Ptr        [%9d] : xOpenService Reg: %s cut to its first %lu of %lu characters\n"},
    {kTxRefusedBytes, 100,
     " Dev_Ptr        [%9d] : xOpenService Reg: %s refused (%lu bytes, at most %lu), default used\n"},
    {kTxRegisterNexus, 500, " Dev_Ptr        [%9d] : POSPrinter : Register nexus\n"},
    {kTxExit, 1000, "-Dev_Ptr        [%9d] : xOpenService rc=%ld\n"},
    {kTxScanEnter, 1000, "+Dev_Ptr        [%9d] : OPOSDev.CheckForScanner() \n"},
    {kTxScanExit, 1000, "-Dev_Ptr        [%9d] : OPOSDev.CheckForScanner() \n"},
    {kTxScanKeyFailed, 100, " Dev_Ptr        [%9d] : CheckForScanner - RegOpenKeyEx failed. buf=%s\n"},
    {kTxScanPerform, 500, " Dev_Ptr        [%9d] : CheckForScanner - Performing check\n"},
    {kTxScanNotLocked, 100, " Dev_Ptr        [%9d] : CheckForScanner - port not locked, no check\n"},
    {kTxScanModel, 500, " Dev_Ptr        [%9d] : OPOSDev.CheckForScanner() model read recBuff=%s\n"},
    {kTxScanInstalled, 500, " Dev_Ptr        [%9d] : OPOSDev.CheckScanner()= Is installed\n"},
    {kTxScanNotInstalled, 500, " Dev_Ptr        [%9d] : OPOSDev.CheckScanner()= Not installed\n"},
    {kTxScanMaybe, 500, " Dev_Ptr        [%9d] : OPOSDev.CheckScanner()= Maybe installed\n"},
    {kTxScanShort, 100,
     " Dev_Ptr        [%9d] : OPOSDev.CheckForScanner() failed: bytesRead=%ld, lngResult=%d\n"},
};
// Tx picks a line by index and does not compare ids at run time. A line out of place would be
// printed with another line's arguments, so the mismatch stops the build here instead.
static_assert([] {
    for (size_t i = 0; i < std::size(kTraceLines); ++i)
        if (kTraceLines[i].id != static_cast<TraceId>(i))
            return false;
    return true;
}());

// The arguments must match the placeholders of the line's text in number, order and type. They are
// handed on as they are, after the topic, level and text taken from the table.
template <class... A> void Tx(COposTrace* trace, TraceId id, const A&... args)
{
    Trace(trace, T_Dev_prt, kTraceLines[id].level, kTraceLines[id].text, args...);
}

// ---------------------------------------------------------------- limits of the entry's texts

constexpr size_t kNameMax = 79;         // device class and device name
// Upper bound used by OpenReader::Timeout. A longer value is not cut to this bound but replaced by
// the default of the setting.
constexpr int32_t kMaxTimeoutMs = 300000; // the longest time-out a device entry may set (5 minutes)
constexpr size_t kDescriptionMax = 159; // DeviceDescription
constexpr size_t kShortTextMax = 79;    // Emulation, Country, flags, ratios
constexpr size_t kListTextMax = 1023;   // the lists and "tbCodePages"
// Counted in bytes without any terminator, so a command of exactly 64 bytes is accepted and one of
// 65 is refused.
constexpr uint32_t kCommandMax = 64;    // command byte strings

// The device class, a backslash and the device name are appended to form the entry's path, which
// is why the root ends in a backslash.
constexpr char kServiceRoot[] = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\";

// ---------------------------------------------------------------- tables by printer type

// One accepted line-character count: its width in dots and, for the types whose lists follow the
// count, the list it gives.
struct Width
{
    int32_t chars;
    int32_t dots;
    // Null when the list does not depend on the chosen count; the station's own list is used then.
    const char* list;
};
// The dots are not one fixed width per character: 44 characters give 440 dots (10 each), 56 give
// 448 (8 each).
constexpr Width kRecThermal44[] = {{44, 440, nullptr}, {56, 448, nullptr}};
// The same counts as kRecThermal44 on a wider line: 44 characters at 13 dots give 572, 56 at 10
// dots give 560.
constexpr Width kRecThermal58[] = {{44, 572, nullptr}, {56, 560, nullptr}};
// Both counts share the full line of 440 dots, so the width here is not a multiple of the
// character count.
constexpr Width kRecType2[] = {{42, 440, nullptr}, {56, 440, nullptr}};
// 5 dots per character: 66 give 330 and 80 give 400.
constexpr Width kSlipImpact[] = {{66, 330, nullptr}, {80, 400, nullptr}};
constexpr Width kSlipFull[] = {
    {42, 210, nullptr}, {51, 255, nullptr}, {66, 330, nullptr}, {80, 400, nullptr}};
// 6 dots per character: 33 give 198, 35 give 210 and 42 give 252. The list follows the count, so
// an entry set to 42 offers "42, 51" by default.
constexpr Width kType7[] = {{33, 198, "33, 40"}, {35, 210, "35, 42"}, {42, 252, "42, 51"}};
constexpr Width kType8[] = {{33, 165, "33, 40"}, {35, 175, "35, 42"}};

// A station's line characters: the default count and the accepted ones (empty: no station).
struct Station
{
    // Must be one of the accepted counts. An entry without the value takes this default, which is
    // then looked up like any other count, and a miss refuses the open.
    int32_t defaultChars = 0;
    // A view, not a copy: the width tables it points to must live as long as the profiles, which
    // namespace-scope constants do.
    std::span<const Width> accepted;
    const char* list = ""; // the lines list; null: from the accepted count
};

// These texts are the default character set lists handed to the application. Code pages are
// separated by a comma and a space, the same form in which the open appends further ones.
constexpr const char kL1[] = "437, 850, 858, 998, 101";
constexpr const char kL2[] = "437, 850, 998, 101";
constexpr const char kL6T[] =
    "437, 720, 737, 775, 850, 852, 857, 858, 860, 862, 863, 864, 865, 866, 874, 998, 999, "
    "101, 1250, 1251, 1252, 1254, 1253, 1255, 1256, 1257, 28591, 28592, 28594, 28596, "
    "28599, 28605, 10, 1048, 997, 197, 65001";
constexpr const char kL6[] =
    "437, 850, 852, 857, 858, 860, 862, 863, 865, 866, 737, 998, 999, 101, 1251, 1252, 1255, "
    "1048";
constexpr const char kL7[] = "437, 850, 852, 865, 998, 101";
constexpr const char kL8[] = "437, 850, 860, 863, 865, 998, 101, 199";
constexpr const char kL9[] = "437, 850, 852, 858, 860, 862, 863, 865, 866, 737, 998, 999, 101, 1252";
constexpr const char kL10[] = "437, 850, 852, 858, 860, 863, 865, 866, 998, 999, 101, 1252";
constexpr const char kLA[] =
    "437, 850, 852, 857, 858, 860, 862, 863, 864, 865, 866, 874, 720, 737, 775, 1048, 1250, "
    "1251, 1255, 998, 999, 101, 1252, 1253, 1254, 1256, 1257, 28591, 28592, 28594, 28596, "
    "28599, 28605, 10, 997, 197, 65001";
constexpr const char kL11[] =
    "437, 850, 852, 858, 860, 862, 863, 865, 866, 737, 857, 998, 999, 101, 1048, 1251, 1252, "
    "1255";
constexpr const char kL12T[] =
    "437, 850, 852, 857, 858, 860, 862, 863, 864, 865, 866, 874, 720, 737, 775, 1048, 1250, "
    "1251, 1255, 998, 999, 101, 1252, 1253, 1254, 1256, 1257, 28591, 28592, 28594, 28596, "
    "28599, 28605, 10";
constexpr const char kLE[] =
    "437, 850, 852, 857, 858, 860, 862, 863, 865, 866, 737, 1048, 1251, 1255, 998, 999, 101, "
    "1252";

// Marks a setting that the type does not read from the entry. It is a marker only and must not
// reach the member itself, so the open tests for it before using the number.
constexpr int8_t kNotRead = -1;

// One row per printer type. The three station flags are applied as they stand; the other numbers
// and texts are mostly defaults that a value in the device entry overrides.
struct TypeProfile
{
    // The search key. FindProfile takes the first match, so a number may appear in one row only.
    int32_t type;
    int8_t jrn, rec, slp;                     // CapJrnPresent, CapRecPresent, CapSlpPresent
    int8_t realTime;                          // "RealTimeCommands"
    // For the near-end sensor kNotRead leaves the property untouched in the per-type step.
    int8_t coverSensor, recNearEnd, papercut; // "CapCoverSensor", "CapRecNearEndSensor", "CapRecPapercut"
    int8_t code128, code93, pdf417, ean128;
    // With kNotRead the member keeps the 0 given to it at the start of the configuration.
    int8_t density;              // "DownloadedBitImageDensity"
    const char* charSets;        // CharacterSetList
    // Equal to charSets for the types whose list does not change with the platform.
    const char* charSetsTorvane; // on the Torvane platform
    // The receipt needs accepted counts in every row, because its width is looked up without
    // asking whether the station exists. Slip and journal may be kNoStation and are skipped then.
    Station receipt, slip, journal;
};

constexpr Station kRec44{44, kRecThermal44, "44, 56"};
constexpr Station kRec58{44, kRecThermal58, "44, 56"};
// Its list is an empty text, not null. A null list would make the open take the list from an
// accepted count that does not exist.
constexpr Station kNoStation{};

// Type 2 reads no "RealTimeCommands"; it takes 3, as the other single-station types.
constexpr TypeProfile kProfiles[] = {
    {0, 0, 1, 0, 3, 1, 0, 1, 1, 0, 0, 1, 0, kL1, kL1, kRec44, kNoStation, kNoStation},
    {1, 0, 1, 1, 3, 1, kNotRead, 1, 1, 0, 0, 1, 0, kL1, kL1, kRec44, {66, kSlipImpact, "66, 80"}, kNoStation},
    {2,
     0,
     1,
     0,
     3,
     1,
     kNotRead,
     1,
     0,
     0,
     0,
     0,
     0,
     kL2,
     kL2,
     {42, kRecType2, "42, 56"},
     kNoStation,
     kNoStation},
    {3, 0, 1, 0, 3, 1, kNotRead, 1, 1, 1, 0, 1, 0, kL2, kL2, kRec58, kNoStation, kNoStation},
    {4, 0, 1, 1, 3, 1, kNotRead, 1, 1, 0, 0, 1, 0, kL1, kL1, kRec44, {66, kSlipImpact, "66, 80"}, kNoStation},
    {5, 0, 1, 1, 0, 1, kNotRead, 1, 1, 0, 0, 1, 0, kL1, kL1, kRec44, {66, kSlipImpact, "66, 80"}, kNoStation},
    {6, 0, 1, 0, 3, 1, 1, 1, 1, 1, 1, 1, 0, kL6, kL6T, kRec58, kNoStation, kNoStation},
    {7,
     1,
     1,
     1,
     7,
     0,
     kNotRead,
     0,
     1,
     0,
     0,
     1,
     1,
     kL7,
     kL7,
     {33, kType7, nullptr},
     {33, kType7, nullptr},
     {33, kType7, nullptr}},
    {8,
     0,
     1,
     0,
     3,
     1,
     kNotRead,
     1,
     0,
     0,
     0,
     0,
     kNotRead,
     kL8,
     kL8,
     {33, kType8, nullptr},
     kNoStation,
     kNoStation},
    {9, 0, 1, 1, 3, 1, 1, 1, 1, 1, 1, 1, 0, kL9, kL9, kRec58, {66, kSlipFull, "66, 80"}, kNoStation},
    {10, 0, 1, 0, 3, 1, 1, 1, 1, 1, 1, 1, 0, kL10, kL10, kRec58, kNoStation, kNoStation},
    {11, 0, 1, 0, 3, 1, 1, 1, 1, 1, 1, 1, 0, kL11, kLA, kRec58, kNoStation, kNoStation},
    {12, 0, 1, 1, 3, 1, 1, 1, 1, 1, 1, 1, 0, kLE, kL12T, kRec58, {66, kSlipFull, "66, 80"}, kNoStation},
    {43, 0, 1, 1, 3, 1, 1, 1, 1, 1, 1, 1, 0, kLE, kLA, kRec58, {42, kSlipFull, "42, 51"}, kNoStation},
    {44, 0, 1, 1, 3, 1, 1, 1, 1, 1, 1, 1, 0, kLE, kLE, kRec58, {42, kSlipFull, "42, 51"}, kNoStation},
};

// Returns null for a number without a row. The pointer leads into the constant table, so it stays
// valid and is not to be freed.
const TypeProfile* FindProfile(int32_t type)
{
    // The loop variable must be a reference: its address is returned, and a copy would be gone by
    // then.
    for (const TypeProfile& p : kProfiles)
        if (p.type == type)
            return &p;
    return nullptr;
}

// The count must match exactly; nothing is rounded to the nearest one. For example, 44 in
// kRecThermal58 gives the row with 572 dots, while 50 gives null.
const Width* FindWidth(std::span<const Width> accepted, int32_t chars)
{
    for (const Width& w : accepted)
        if (w.chars == chars)
            return &w;
    return nullptr;
}

// "Country" of types 7 and 8 (exact comparison; anything else is 0).
int32_t CountryIndex(const std::string& text)
{
    // The position in the table is the result: "USA" gives 0, "Japan" 8 and "Korean" 13. Inserting
    // or sorting names would change the index of existing entries.
    static constexpr const char* kCountries[] = {
        "USA",     "France", "Germany", "UK",         "Denmark I", "Sweden",        "Italy",
        "Spain I", "Japan",  "Norway",  "Denmark II", "Spain II",  "Latin America", "Korean"};
    for (size_t i = 0; i < std::size(kCountries); ++i)
        if (text == kCountries[i])
            return static_cast<int32_t>(i);
    // An unknown name cannot be told apart from "USA", which has index 0 as well.
    return 0;
}

// ---------------------------------------------------------------- reading the device entry

// The value readers of the open, bound to the open device key; refusals are traced.
class OpenReader
{
  public:
    // Takes the key as a plain handle, so the reader may be used only while the holder of the
    // device key is open.
    OpenReader(reg::HKey key, COposTrace* trace) : m_key(key), m_trace(trace) {}

    // No range is checked here. Callers that need one use Bounded or Timeout, or test the number
    // themselves.
    int32_t Number(const ConfigName& name, int32_t def, bool writeBack) const
    {
        return CRegIntValue(def, m_key, name.name, writeBack).Get();
    }

    // A number bounded to lo..hi (traced when it was outside).
    int32_t Bounded(const ConfigName& name, int32_t def, int32_t lo, int32_t hi, bool writeBack) const
    {
        const int32_t v = Number(name, def, writeBack);
        // With the range 0 to 32, an entry of 40 gives 32 and one of -1 gives 0.
        const int32_t used = std::clamp(v, lo, hi);
        if (used != v)
            Tx(m_trace, kTxClamped, __LINE__, name.name, v, used);
        return used;
    }

    // A time-out in ms: a negative one, or one longer than kMaxTimeoutMs, gives the default
    // (traced); the entry keeps what it holds.
    int32_t Timeout(const ConfigName& name, int32_t def, bool writeBack) const
    {
        const int32_t v = Number(name, def, writeBack);
        // The default passes even when it lies outside the range, because it may be a marker: the
        // minimum claim time-out uses -5. With a default of 10000, an entry of 400000 or -1 gives
        // 10000.
        if (v == def || (v >= 0 && v <= kMaxTimeoutMs))
            return v;
        Tx(m_trace, kTxClamped, __LINE__, name.name, v, def);
        return def;
    }

    // A text of at most `max` characters; a longer one is refused and the default taken.
    std::string Text(const ConfigName& name, std::string_view def, size_t max, bool writeBack) const
    {
        uint32_t type = 0;
        uint32_t size = 0;
        // Asks for type and size only, without a buffer, so an overlong text is refused before it
        // is read. The size includes the terminator: with a maximum of 79, a size of 80 passes and
        // 81 is refused as 80 characters. A missing value, or one of another type, goes on to the
        // reader below.
        if (reg::QueryValue(m_key, name.name, &type, nullptr, &size) == reg::kOk && type == reg::kTypeString &&
            size > max + 1)
            return Refuse(name, size - 1, max, def); // the size counts the terminator
        std::string text = CRegStringValue(def, m_key, name.name, writeBack).Get();
        if (text.size() > max) // changed meanwhile
            return Refuse(name, text.size(), max, def);
        return text;
    }

    // A command byte string (REG_BINARY) of at most kCommandMax bytes, not written back.
    std::vector<uint8_t> Bytes(const ConfigName& name, std::initializer_list<uint8_t> def) const
    {
        // Copied into a vector because the default is needed both for the reader and for the two
        // refusals.
        const std::vector<uint8_t> fallback(def);
        uint32_t type = 0;
        uint32_t size = 0;
        // Binary data has no terminator, so the size is compared directly, unlike in Text.
        if (reg::QueryValue(m_key, name.name, &type, nullptr, &size) == reg::kOk && type == reg::kTypeBinary &&
            size > kCommandMax) {
            Tx(m_trace, kTxRefusedBytes, __LINE__, name.name, size, kCommandMax);
            return fallback;
        }
        CRegBinaryValue value(fallback.data(), static_cast<uint32_t>(fallback.size()), m_key, name.name, false);
        // The value can grow between the size query and the read, so the bytes actually read are
        // measured again.
        if (value.Size() > kCommandMax) {
            Tx(m_trace, kTxRefusedBytes, __LINE__, name.name, value.Size(), kCommandMax);
            return fallback;
        }
        return value.Get();
    }

    // A text of which the first `max` characters are kept (the cut is traced).
    std::string Cut(const ConfigName& name, std::string_view def, size_t max, bool writeBack) const
    {
        // Unlike Text, a long value is still usable in part here, so no size is asked beforehand
        // and the default is not taken for it.
        std::string text = CRegStringValue(def, m_key, name.name, writeBack).Get();
        if (text.size() > max) {
            Tx(m_trace, kTxCut, __LINE__, name.name, max, text.size());
            text.resize(max);
        }
        return text;
    }

    // A flag text: set exactly when the text is "1".
    uint8_t Flag(const ConfigName& name) const
    {
        // The comparison is on text, not on a number: "01", "true" and " 1" all count as not set.
        // A missing or refused text becomes "0".
        const std::string text = Text(name, "0", kShortTextMax, false);
        Tx(m_trace, kTxFlag, __LINE__, name.name, text);
        return text == "1" ? 1 : 0;
    }

  private:
    // Both refusals of Text end here, so they trace the same way; the length passed in excludes
    // the terminator.
    std::string Refuse(const ConfigName& name, size_t length, size_t max, std::string_view def) const
    {
        Tx(m_trace, kTxRefused, __LINE__, name.name, length, max);
        return std::string(def);
    }

    reg::HKey m_key;
    COposTrace* m_trace;
};

} // namespace

int32_t SO_PrinterDevice::xOpenService(const char* deviceClass, const char* deviceName)
{
    Tx(Tr(), kTxEnter, __LINE__, m_InstanceTag);
    // Tr() can be null, so the level is asked for only when there is a trace, and 0 is reported
    // otherwise.
    Tx(Tr(), kTxTraceLevel, __LINE__, Tr() ? Tr()->Level() : 0);

    // A refused open changes nothing of the open object.
    if (State != OPOS_S_CLOSED) {
        Tx(Tr(), kTxAlreadyOpen, __LINE__);
        return Answer(OPOS_E_ILLEGAL);
    }

    // These defaults are set before the configuration is read, because ReadConfiguration can
    // return early, for example on an unknown device name, before it reaches their values.
    m_bUseMinClaimTimeout = 0;
    // -5 stands for "no minimum claim time-out set"; ReadConfiguration compares against the same
    // number.
    m_MinClaimTimeoutValue = -5;
    m_bAutoLF = 0;
    m_bUseUSM = 0;
    m_bBatchWaitOption = 0;
    m_bBatchStatusHeartbeat = 0;
    m_bCapMapCharacterSet = 0;
    // The trace is handed on before the configuration is read, so that the steps below can already
    // use it.
    if (m_pTrace) {
        GetNexus().SetTrace(m_pTrace);
        SetProcessTrace(m_pTrace);
    }
    m_bFirstClaim = 0;
    m_bUSMEnabled = 0;

    // Every result other than success goes through FailOpen, which takes back what was set up so
    // far. Code added after this point that can fail has to do the same.
    const int32_t rc = ReadConfiguration(deviceClass, deviceName);
    if (rc != OPOS_SUCCESS)
        return FailOpen(rc);

    // Only the first printer open in the process joins the peer registry, which links the siblings
    // open already; the one that joined leaves it again (Close, or destruction).
    Tx(Tr(), kTxRegisterNexus, __LINE__);
    // Cleared before joining the registry. Joining can call LinkSiblingDevice for siblings that
    // are already open, and clearing the pointers afterwards would lose those links.
    CashDrawerObject1 = nullptr;
    CashDrawerObject2 = nullptr;
    MICRObject = nullptr;
    CheckScannerObject = nullptr;
    // A function-local static, so one counter serves all printer objects of the process; the 1
    // passed with it to Join is the limit.
    static std::atomic<int32_t> registeredPrinters{0};
    m_Peers.Join(this, &LinkSiblingDevice, &UnlinkSiblingDevice, registeredPrinters, 1);

    m_HasScanner = 0;
    m_bLogoInfoRead = 0;
    Tx(Tr(), kTxInitPrtSO, __LINE__);
    // Set last, after the configuration has succeeded and the links are made, so a refused open
    // does not put its object here.
    pPrtSO.Set(this);
    ResultCode = OPOS_SUCCESS;
    Tx(Tr(), kTxExit, __LINE__, OPOS_SUCCESS);
    return OPOS_SUCCESS;
}

int32_t SO_PrinterDevice::FailOpen(int32_t result)
{
    // Kept across InitProperty, so that the extended code belonging to the failure is still there
    // for the caller.
    const int32_t extended = ResultCodeExtended;
    // Gives up this object's handle on the claim semaphore, so a printer that failed to open does
    // not keep the named object in existence.
    m_hClaimSemaphore.reset();
    m_Peers.Leave(this);
    InitProperty();
    ResultCodeExtended = extended;
    Tx(Tr(), kTxExit, __LINE__, result);
    // Answered after InitProperty, so that resetting the properties cannot replace the failure
    // code.
    return Answer(result);
}

int32_t SO_PrinterDevice::ReadConfiguration(const char* deviceClass, const char* deviceName)
{
    // A null name becomes an empty one, and the test below refuses it together with names given as
    // empty.
    std::string_view cls = deviceClass ? deviceClass : "";
    const std::string_view name = deviceName ? deviceName : "";
    // Both names become parts of a registry path. A backslash in either would lead to a key at
    // another depth, so it is refused instead of being followed.
    if (cls.empty() || name.empty() || cls.find('\\') != cls.npos || name.find('\\') != name.npos) {
        Tx(Tr(), kTxOpenRegistry); // names no device entry
        return OPOS_E_NOEXIST;
    }
    // The device class and the device name are kept to their first 79 characters; the entry is
    // the one of the class kept and of the name given.
    if (cls.size() > kNameMax || name.size() > kNameMax)
        Tx(Tr(), kTxNameCut, __LINE__, cls.size() > kNameMax ? "device class" : "device name", kNameMax);
    // Done before the class is stored, because the stored name is used for the registry path here
    // and again in CheckForScanner.
    cls = cls.substr(0, kNameMax);

    // Identity.
    m_pLinkCallback = &LinkSiblingDevice;
    m_pUnlinkCallback = &UnlinkSiblingDevice;
    m_ServiceName = cls;
    m_DeviceModelName = ResolvedModelName(m_ServiceName, std::string(name));
    CapMapCharacterSet = 1;
    MapCharacterSet = 0;
    CapUpdateStatistics = 1;
    CapStatisticsReporting = 1;
    // Registry key names ignore case, so for a name of up to 79 characters the upper-case copy
    // still leads to the same key when CheckForScanner builds its path from it.
    m_DeviceName = Upper(name.substr(0, kNameMax));
    ServiceObjectDescription = ServiceDescriptionText();
    ServiceObjectVersion = kPrinterServiceVersion;

    CRegKeyHolder device(false);
    if (device.Open(reg::kLocalMachine,
                    std::string(kServiceRoot) + m_ServiceName + "\\" + std::string(name)) != reg::kOk) {
        Tx(Tr(), kTxOpenRegistry);
        return OPOS_E_NOEXIST;
    }
    // Bound to the key held by the device holder, so every read through it must come before the
    // key is closed near the end of this method.
    const OpenReader r(device.Get(), Tr());
    WriteServiceInfo(device.Get());

    // Every configuration value starts afresh: nothing of an earlier open survives a changed entry.
    m_ZQ71EmulatingZQ72 = 0;
    m_ZQ68EmulatingZQ62 = 0;
    m_tbLargeSize = 0;
    m_tbLargeSizeDB = 0;
    m_DownloadedBitImageDensity = 0;
    m_NCRCompatible = 0;
    m_SlipPaperStatusBits = 0;
    m_WaitDoc = 0;
    m_WaitDocStart = 0;
    m_SlipAutoPosition = 0;
    m_BarCodeRatio = 0;
    m_BarCodeRatioText.clear();
    m_LoadBitmapsToFlash = 0;
    m_SlipJrnConcurrent = 0;
    m_PrintZone = 0;
    m_StopPrintOnPaperLow = 0;
    m_PaperCategory = 0;
    m_PaperFormVersion = 0;
    m_TopOfSlipPosition = 0;
    m_BeginInsertionTimeout = 0;
    m_BeginRemovalTimeout = 0;
    // A station the type does not have keeps 0 characters and 0 dots.
    m_ReceiptLineChars = m_SlipLineChars = m_JournalLineChars = 0;
    m_RecLineDots = m_SlpLineDots = m_JrnLineDots = 0;
    // The command strings are filled only for types with a slip, so for the others they stay
    // empty.
    m_CmdOpenSlipJaws.clear();
    m_CmdSelectReceiptPaper.clear();
    m_CmdSelectSlipPaper.clear();
    m_CmdSelectJrnSlipPaper.clear();

    // ---- the values before the printer type is known
    int32_t channel = r.Number(cfg::port::kCommChannel, 0, true);
    // A channel out of range becomes 0 and is not moved to the nearest end: both -1 and
    // kMaxCommChannels give channel 0.
    if (channel < 0 || channel >= kMaxCommChannels) {
        Tx(Tr(), kTxChannelRange, __LINE__, channel);
        channel = 0;
    }
    CommChannel = channel;
    m_MinClaimTimeoutValue = r.Timeout(cfg::printer::kMinClaimTimeoutValue, -5, true);
    // Any value other than -5 switches the minimum on, even 0. A negative entry such as -1 is
    // turned into -5 by Timeout and leaves it off.
    m_bUseMinClaimTimeout = m_MinClaimTimeoutValue != -5 ? 1 : 0;
    m_bISZQ7X = r.Number(cfg::printer::kISZQ7X, 0, true);
    m_HasScanner = r.Number(cfg::port::kHasScanner, 0, true);
    Tx(Tr(), kTxHasScanner, __LINE__, m_HasScanner.load());
    // The default of 0 is itself a type with a profile, so an entry without the value opens as
    // type 0 and is not refused.
    m_myPrinter_type = r.Number(cfg::printer::kPrinterType, 0, true);
    m_DefaultCodePage = r.Number(cfg::printer::kDefaultCodePage, 999, true);
    m_Renderer.m_myRegCharSet = m_DefaultCodePage;
    const TypeProfile* profile = FindProfile(m_myPrinter_type);
    const int32_t type = m_myPrinter_type;
    // The default depends on the type, so the type has to be read first. The text is read even for
    // a type without a profile, which is refused just below.
    m_Emulation = r.Text(cfg::printer::kEmulation, PrinterTypeHas(type, PrinterCap::kTorvaneByDefault) ? "2.0" : "1.0", kShortTextMax, false);
    // Must stay ahead of the reference taken below, which dereferences the profile.
    if (!profile) {
        Tx(Tr(), kTxBadType);
        return OPOS_E_NOSERVICE;
    }
    const TypeProfile& tp = *profile;

    // ---- the platform
    Tx(Tr(), kTxEmulation, __LINE__, m_Emulation);
    m_bTorvanePlatform = 0;
    // Only these three texts select the platform; "2" or "2.3" does not. The choice decides the
    // default character sets and code pages and, for some types, whether the large-size setting is
    // read.
    if (m_Emulation == "2.0" || m_Emulation == "2.1" || m_Emulation == "2.2") {
        Tx(Tr(), kTxTorvane, __LINE__);
        m_bTorvanePlatform = 1;
    }
    const bool torvane = m_bTorvanePlatform != 0;

    // Runs once type and platform are known and before the per-type step, so that the values read
    // from the entry below are written over what it sets.
    SetOpenProperty();

    // Governs the reads below that pass wb: with false, their defaults are not asked to be written
    // to the entry. Reads that pass a literal true are not affected. CheckForScanner uses the
    // member later.
    m_bWriteBackDefaults = false;
    const bool wb = m_bWriteBackDefaults;
    m_Code128CheckIncl = r.Number(cfg::printer::kCode128CheckIncl, 0, wb);
    // Two settings packed into three bits: the low two from the first value, bit 2 from the
    // second. Values 3 and 1 give 3 | 4 = 7; values 6 and 0 give 2, as higher bits are dropped.
    m_Code128Parse = (r.Number(cfg::printer::kCode128Parse, 0, wb) & 3) | ((r.Number(cfg::printer::kCode128Parse18, 0, wb) & 1) << 2);
    m_Code128DefaultStart = r.Number(cfg::printer::kCode128DefaultStart, 0, wb);
    m_BestFitCP1252 = r.Number(cfg::printer::kBestFitCP1252, 1, wb);
    m_CCFlag = r.Number(cfg::printer::kCCFlag, 0, wb);
    Tx(Tr(), kTxCode128Parse, __LINE__, m_Code128Parse);

    if (ConfigCom(CommChannel, device.Get(), 0) != OPOS_SUCCESS) {
        Tx(Tr(), kTxConfigFail, __LINE__);
        // The result handed on is the ResultCode member, not the value returned by ConfigCom.
        return ResultCode.load();
    }

    DeviceDescription = r.Cut(cfg::printer::kDeviceDescription, "KRV POSPrinter", kDescriptionMax, true);
    m_CommTimeout = r.Timeout(cfg::printer::kCommTimeout, 10000, true);
    m_RetryTimeout = r.Timeout(cfg::printer::kRetryTimeout, 1000, true);
    // Converts milliseconds into ticks of 250 ms by integer division: 2000 gives 8, 1999 gives 7
    // and anything below 250 gives 0.
    m_WatchTicks = r.Timeout(cfg::printer::kWatchTime, 2000, true) / 250;

    // The claim semaphore of the port, shared by every process that opens a printer on it. A
    // semaphore that cannot be made makes every claim answer 112.
    const std::string semName = plat::Format("KRV_OPOS_PRINTER_COM%ld", m_PortNumber - 1);
    Tx(Tr(), kTxSemName, __LINE__, semName);
    CreateClaimSemaphore(semName);

    m_FeedBeforeCut = r.Number(cfg::printer::kFeedBeforeCut, 1, true);
    Tx(Tr(), kTxFeedBeforeCut, __LINE__, m_FeedBeforeCut);
    m_SlipEmptyDelay = r.Number(cfg::printer::kSlipEmptyDelay, 0, true);

    // Three ways lead to the setting: the type family, the entry's own m_bISZQ7X value, or a
    // capable type on the Torvane platform. This is why both the flag and the platform are read
    // earlier.
    if (PrinterTypeHas(type, PrinterCap::kZq61Family) || m_bISZQ7X ||
        (torvane && PrinterTypeHas(type, PrinterCap::kTorvaneLargeSize))) {
        m_tbLargeSize = r.Number(cfg::printer::kTbLargeSize, 1, false);
        m_tbLargeSizeDB = m_tbLargeSize;
        // The members keep the number as read, while the process-wide mode accepts only 1 and 2:
        // an entry of 3 leaves m_tbLargeSize at 3 and sets the mode to 0.
        g_tbLargeSizeMode = (m_tbLargeSize == 2 || m_tbLargeSize == 1) ? m_tbLargeSize : 0;
        Tx(Tr(), kTxLargeSize, __LINE__, m_tbLargeSize);
    }

    // The counts are only read here. They are checked further down, because the accepted receipt
    // widths can depend on a flag that has not been read yet.
    if (!tp.receipt.accepted.empty()) {
        m_ReceiptLineChars = r.Number(cfg::printer::kReceiptLineChars, tp.receipt.defaultChars, true);
        m_Renderer.RecLCharsChanged = 1;
    }
    if (!tp.slip.accepted.empty()) {
        m_SlipLineChars = r.Number(cfg::printer::kSlipLineChars, tp.slip.defaultChars, true);
        m_Renderer.m_mySlpLCharsChanged = 1;
    }
    if (!tp.journal.accepted.empty()) {
        m_JournalLineChars = r.Number(cfg::printer::kJournalLineChars, tp.journal.defaultChars, true);
        m_Renderer.m_myJrnLCharsChanged = 1;
    }
    // Types without a full slip have both properties set to 0 explicitly, and the two values of
    // the entry are ignored.
    if (PrinterTypeHas(type, PrinterCap::kFullSlip)) {
        CapSlpFullslip = r.Number(cfg::printer::kSlipFull, 1, true);
        CapSlpBothSidesPrint = r.Number(cfg::printer::kSlipBothSides, 0, true);
    } else {
        CapSlpFullslip = 0;
        CapSlpBothSidesPrint = 0;
    }
    m_CountryText = r.Text(cfg::printer::kCountry, "USA", kShortTextMax, true);

    // ---- the per-type step
    CapJrnPresent = tp.jrn;
    CapRecPresent = tp.rec;
    CapSlpPresent = tp.slp;
    // Types with the narrow receipt take the number from the profile and ignore the entry; the
    // others use it as the default.
    m_RealTimeCommands =
        PrinterTypeHas(type, PrinterCap::kNarrowReceipt) ? tp.realTime : r.Number(cfg::printer::kRealTimeCommands, tp.realTime, wb);
    CapCoverSensor = r.Number(cfg::printer::kCapCoverSensor, tp.coverSensor, wb);
    if (tp.recNearEnd != kNotRead)
        CapRecNearEndSensor = r.Number(cfg::printer::kCapRecNearEndSensor, tp.recNearEnd, wb);
    CapRecPapercut = r.Number(cfg::printer::kCapRecPapercut, tp.papercut, wb);
    m_bCode128 = r.Number(cfg::printer::kCode128, tp.code128, wb);
    m_bCode93 = r.Number(cfg::printer::kCode93, tp.code93, wb);
    m_bPDF417 = r.Number(cfg::printer::kPDF417, tp.pdf417, wb);
    m_bEAN128 = r.Number(cfg::printer::kEAN128, tp.ean128, wb);
    if (tp.density != kNotRead)
        m_DownloadedBitImageDensity = r.Number(cfg::printer::kDownloadedBitImageDensity, tp.density, wb);

    if (PrinterTypeHas(type, PrinterCap::kEmulatesZq72))
        m_ZQ71EmulatingZQ72 = r.Number(cfg::printer::kZQ71EmulatingZQ72, 0, wb);
    if (PrinterTypeHas(type, PrinterCap::kSlip)) {
        m_NCRCompatible = r.Number(cfg::printer::kNCR_Compatible, 1, true);
        // The default is 0 with a journal and 96 (bits 5 and 6) without one.
        m_SlipPaperStatusBits = r.Number(cfg::printer::kSlipPaperStatusBits, PrinterTypeHas(type, PrinterCap::kJournal) ? 0 : 96, wb);
        m_WaitDoc = r.Number(cfg::printer::kWaitDoc, 1, true);
        m_WaitDocStart = r.Number(cfg::printer::kWaitDocStart, 1, true);
    }
    if (PrinterTypeHas(type, PrinterCap::kStandardSlip))
        m_SlipAutoPosition = r.Number(cfg::printer::kSlipAutoPosition, 0, true);
    if (PrinterTypeHas(type, PrinterCap::kReceipt203Forms)) {
        m_BarCodeRatioText = r.Text(cfg::printer::kBarCodeRatio, "5:2", kShortTextMax, wb);
        // "2:1" gives 0 and "3:1" gives 1. Every other text gives 2, which covers the default
        // "5:2" as well as texts that are not known.
        m_BarCodeRatio = m_BarCodeRatioText == "2:1" ? 0 : m_BarCodeRatioText == "3:1" ? 1 : 2;
    }
    if (PrinterTypeHas(type, PrinterCap::kFlashImages))
        m_LoadBitmapsToFlash = r.Number(cfg::printer::kLoadBitmapsToFlash, 0, wb);
    // Comes after the read above on purpose: for a type with both capabilities the fixed 1 has to
    // win over a 0 in the entry.
    if (PrinterTypeHas(type, PrinterCap::kExtendedCommands))
        m_LoadBitmapsToFlash = 1;
    if (PrinterTypeHas(type, PrinterCap::kRec2ColorEntry))
        CapRec2Color = r.Number(cfg::printer::kCapRec2Color, 0, wb);
    if (PrinterTypeHas(type, PrinterCap::kJournal)) {
        m_SlipJrnConcurrent = r.Number(cfg::printer::kSlipJrnConcurrent, 0, true);
        m_PrintZone = r.Number(cfg::printer::kKRVPrintZone, 0, true);
        m_StopPrintOnPaperLow = r.Number(cfg::printer::kStopPrintOnPaperLow, 1, true);
    }
    if (PrinterTypeHas(type, PrinterCap::kStoredImages)) {
        // For a type that also has kRec2ColorEntry this second read replaces the first, so a
        // missing value then counts as 1.
        CapRec2Color = r.Number(cfg::printer::kCapRec2Color, 1, wb);
        m_PaperCategory = r.Number(cfg::printer::kKRVPaperCategoryM, 0, wb);
        m_PaperFormVersion = r.Number(cfg::printer::kKRVPaperFormVersionN, 0, wb);
    }
    // Type 4 takes its receipt widths from this flag as well, so it reads it too.
    if (PrinterTypeHas(type, PrinterCap::kFullSlip))
        m_ZQ68EmulatingZQ62 = r.Number(cfg::printer::kZQ68EmulatingZQ62, 0, wb);
    if (PrinterTypeHas(type, PrinterCap::kZq61Family)) {
        m_TopOfSlipPosition = r.Number(cfg::printer::kTopOfSlipPosition, 0, wb);
        m_BeginInsertionTimeout = r.Timeout(cfg::printer::kBeginInsertionTimeout, 0, wb);
        m_BeginRemovalTimeout = r.Timeout(cfg::printer::kBeginRemovalTimeout, 0, wb);
    }
    // The text is read for every type, but the index is worked out only for types that use it.
    if (PrinterTypeHas(type, PrinterCap::kJournal) || PrinterTypeHas(type, PrinterCap::kDleStatus))
        m_CountryIndex = CountryIndex(m_CountryText);

    // Line widths in dots by the accepted counts.
    const std::span<const Width> recAccepted =
        (PrinterTypeHas(type, PrinterCap::kEmulatesZq62) && m_ZQ68EmulatingZQ62) ? std::span<const Width>(kRecThermal58)
                                                                                 : tp.receipt.accepted;
    // The same count can mean different widths: 44 characters are 440 dots in kRecThermal44 and
    // 572 in kRecThermal58. The table chosen above therefore matters even when the count is
    // accepted by both.
    const Width* rec = FindWidth(recAccepted, m_ReceiptLineChars);
    // A count outside the table has no width in dots, so the open is refused and no neighbouring
    // count is tried.
    if (!rec) {
        Tx(Tr(), kTxRecChars);
        return OPOS_E_NOSERVICE;
    }
    m_RecLineDots = rec->dots;
    // Stays null for a type without a slip, and must not be dereferenced unless the profile's slip
    // list is null.
    const Width* slp = nullptr;
    if (!tp.slip.accepted.empty()) {
        slp = FindWidth(tp.slip.accepted, m_SlipLineChars);
        if (!slp) {
            Tx(Tr(), kTxSlpChars);
            return OPOS_E_NOSERVICE;
        }
        m_SlpLineDots = slp->dots;
    }
    const Width* jrn = nullptr;
    if (!tp.journal.accepted.empty()) {
        jrn = FindWidth(tp.journal.accepted, m_JournalLineChars);
        if (!jrn) {
            Tx(Tr(), kTxJrnChars);
            return OPOS_E_NOSERVICE;
        }
        m_JrnLineDots = jrn->dots;
    }

    CharacterSetList =
        r.Text(cfg::printer::kCharacterSetList, torvane ? tp.charSetsTorvane : tp.charSets, kListTextMax, wb);
    RecLineCharsList =
        r.Text(cfg::printer::kRecLineCharsList, tp.receipt.list ? tp.receipt.list : rec->list, kListTextMax, wb);
    // slp->list is evaluated only when the profile has no list of its own, which occurs only with
    // a slip station present. A type without a slip has the empty list of kNoStation and stops
    // there. The journal line below relies on the same rule.
    SlpLineCharsList = r.Text(cfg::printer::kSlpLineCharsList, tp.slip.list ? tp.slip.list : slp->list, kListTextMax, wb);
    JrnLineCharsList =
        r.Text(cfg::printer::kJrnLineCharsList, tp.journal.list ? tp.journal.list : jrn->list, kListTextMax, wb);

    if (PrinterTypeHas(type, PrinterCap::kSlip)) {
        // The default command differs with the journal; bytes given in the entry replace the whole
        // default string, not parts of it.
        m_CmdOpenSlipJaws =
            PrinterTypeHas(type, PrinterCap::kJournal) ? r.Bytes(cfg::printer::kCmdOpenSlipJaws, {0x1B, 0x71}) : r.Bytes(cfg::printer::kCmdOpenSlipJaws, {0x18});
        m_CmdSelectReceiptPaper = r.Bytes(cfg::printer::kCmdSelectReceiptPaper, {0x0A, 0x1B, 0x63, 0x30, 0x01});
        if (PrinterTypeHas(type, PrinterCap::kJournal)) {
            m_CmdSelectSlipPaper = r.Bytes(cfg::printer::kCmdSelectSlipPaper, {0x0A, 0x1B, 0x63, 0x30, 0x04});
            m_CmdSelectJrnSlipPaper = r.Bytes(cfg::printer::kCmdSelectJrnSlipPaper, {0x0A, 0x1B, 0x63, 0x30, 0x05});
        } else if (PrinterTypeHas(type, PrinterCap::kZq61Family) && m_TopOfSlipPosition != 0) {
            const int32_t n = m_TopOfSlipPosition & 3;
            // Reduces the position to 0, 1 or 2 for the command: 1 and 2 stay, 3 becomes 0, 4
            // becomes 0 and 5 becomes 1.
            const uint8_t top = static_cast<uint8_t>(n == 3 ? 0 : n);
            m_CmdSelectSlipPaper =
                r.Bytes(cfg::printer::kCmdSelectSlipPaper, {0x1F, 0x7E, 0x01, top, 0x1B, 0x63, 0x30, 0x04, 0x1C});
        } else {
            m_CmdSelectSlipPaper = r.Bytes(cfg::printer::kCmdSelectSlipPaper, {0x11, 0x1C});
        }
    }

    // ---- the values after the per-type step
    const int32_t single = r.Number(cfg::port::kSingleDevice, 0, false);
    // The cast turns negative numbers into large ones, so a single comparison covers both ends: 0
    // and 1 are kept, while 2 and -1 both give 1.
    SingleDeviceOption = static_cast<uint32_t>(single) > 1 ? 1 : single;
    Tx(Tr(), kTxSingleDevice, __LINE__, SingleDeviceOption);
    m_improvedPrintBitmap = r.Number(cfg::printer::kImprovedPrintBitmap, 0, false);
    m_USBAccept = r.Number(cfg::printer::kUSBAccept, 1, false);
    RecLinesBeforePaperCut = r.Bounded(cfg::printer::kRecLinesBeforePaperCut, 0, 0, 32, false);
    m_QRBarcodeErrorCorrectionLevel = r.Bounded(cfg::printer::kQRBarcodeErrorCorrectionLevel, 0, 0, 3, false);
    const std::string alignment = r.Text(cfg::printer::kDefaultBitmapAlignment, "C", kShortTextMax, false);
    // Only the first character counts, so "Left" gives 'L'. An entry that holds an empty text is
    // treated like the default 'C'.
    m_BitmapAlignment.fill(alignment.empty() ? 'C' : alignment[0]);
    // Element 0 is taken out of the fill again, so the default alignment applies from element 1
    // on.
    m_BitmapAlignment[0] = 0;
    m_Code93ssSuppress = r.Number(cfg::printer::kCode93ssSuppress, 0, false);
    m_OptionCancelCutOnZero = r.Number(cfg::printer::kOptionCancelCutOnZero, 0, false);
    const PrinterTypeValues& values = PrinterTypeValuesOf(type);
    const char* codePages = torvane ? values.codePagesOnTorvane : values.codePages;
    m_tbCodePages = r.Text(cfg::printer::kTbCodePages, codePages, kListTextMax, false);
    Tx(Tr(), kTxCodePages, __LINE__, m_tbCodePages);
    // A text of up to two characters adds nothing, so an empty list leaves no stray comma; "437"
    // is added as ", 437". The length limit applies to each of the two texts before joining, so
    // the joined list can reach 1023 + 2 + 1023 = 2048 characters.
    if (m_tbCodePages.size() > 2)
        CharacterSetList += ", " + m_tbCodePages;
    // The counts count as applied from the start, so they are copied after the checks above have
    // accepted them.
    m_Renderer.m_AppliedRecLineChars = m_ReceiptLineChars;
    m_Renderer.m_AppliedSlpLineChars = m_SlipLineChars;
    m_Renderer.m_AppliedJrnLineChars = m_JournalLineChars;

    // ---- the station models
    const int32_t models = ReadStationModels(device.Get());
    // Cleared before the result is tested, so the text is empty after a failure too.
    CheckHealthText.clear();
    if (models != OPOS_SUCCESS)
        return models;

    // The flags are read after the station models, so a failure there leaves them at the zeros set
    // by xOpenService.
    m_bAutoLF = r.Flag(cfg::printer::kAutoLF);
    m_bUseUSM = r.Flag(cfg::printer::kUseUSM);
    m_bBatchWaitOption = r.Flag(cfg::printer::kBatchWaitOption);
    m_bBatchStatusHeartbeat = r.Flag(cfg::printer::kBatchStatusHeatbeat);
    const std::string mapText = r.Text(cfg::printer::kCapMapCharacterSet, "1", kShortTextMax, false);
    Tx(Tr(), kTxFlag, __LINE__, cfg::printer::kCapMapCharacterSet.name, mapText);
    // Read as a number, unlike the flags above: "2" counts as set here, while "0", "-1" and text
    // without digits give 0.
    const int32_t map = std::atoi(mapText.c_str()) >= 1 ? 1 : 0;
    m_bCapMapCharacterSet = static_cast<uint8_t>(map);
    CapMapCharacterSet = map;
    MapCharacterSet = map;
    // The reader r holds the same key and cannot be used after this.
    device.Close();

    // Both sensor properties follow the one setting, whose default is 1, and they overwrite
    // whatever was in them before.
    if (PrinterTypeHas(type, PrinterCap::kJournal)) {
        CapRecEmptySensor = m_StopPrintOnPaperLow ? 1 : 0;
        CapJrnEmptySensor = m_StopPrintOnPaperLow ? 1 : 0;
    }
    return OPOS_SUCCESS;
}

// ---------------------------------------------------------------- peers

void SO_PrinterDevice::LinkSiblingDevice(SO_DeviceCommon* peer, SO_DeviceCommon* own)
{
    // The registry hands over the common base type. The cast holds because Join registers this
    // callback together with a printer as the own object.
    auto* printer = static_cast<SO_PrinterDevice*>(own);
    if (!peer || !printer)
        return;
    if (IsPeerOf(peer, printer, kClassDrawer)) {
        // A drawer at a position other than 1 or 2 gets no pointer of its own but is still added
        // as a peer at the end.
        const int32_t position = DrawerPosition(peer);
        if (position == 1)
            printer->CashDrawerObject1 = peer;
        else if (position == 2)
            printer->CashDrawerObject2 = peer;
    } else if (IsPeerOf(peer, printer, kClassMICR)) {
        printer->MICRObject = peer;
    } else if (IsPeerOf(peer, printer, kClassScanner)) {
        printer->CheckScannerObject = peer;
    }
    // Reached for every peer that is not null, whichever branch ran; UnlinkSiblingDevice undoes
    // both the pointer and this entry.
    AddPeer(printer, peer);
}

void SO_PrinterDevice::UnlinkSiblingDevice(SO_DeviceCommon* peer, SO_DeviceCommon* own)
{
    auto* printer = static_cast<SO_PrinterDevice*>(own);
    if (!peer || !printer)
        return;
    // The class of the leaving peer is not asked: each of the four pointers is offered to
    // ForgetPeer, so all the places LinkSiblingDevice can fill are covered.
    ForgetPeer(printer->CashDrawerObject1, peer);
    ForgetPeer(printer->CashDrawerObject2, peer);
    ForgetPeer(printer->MICRObject, peer);
    ForgetPeer(printer->CheckScannerObject, peer);
    RemovePeer(printer, peer);
}

// ---------------------------------------------------------------- check scanner

bool SO_PrinterDevice::CheckForScanner()
{
    // Built on the first call and shared by all printers afterwards; C++ guarantees that this runs
    // once even with several threads. The texts point to string literals in kTraceLines, so they
    // stay valid.
    static const ScannerProbeTexts kTexts = [] {
        // Copies level and text from the trace table, so the probe's lines are kept in the same
        // place as those of the open.
        const auto line = [](TraceId id) { return ScannerProbeLine{kTraceLines[id].level, kTraceLines[id].text}; };
        ScannerProbeTexts t;
        t.topic = T_Dev_prt;
        t.enter = line(kTxScanEnter);
        t.exit = line(kTxScanExit);
        t.keyFailed = line(kTxScanKeyFailed);
        t.perform = line(kTxScanPerform);
        t.notLocked = line(kTxScanNotLocked);
        t.model = line(kTxScanModel);
        t.installed = line(kTxScanInstalled);
        t.notInstalled = line(kTxScanNotInstalled);
        t.maybe = line(kTxScanMaybe);
        t.shortReply = line(kTxScanShort);
        return t;
    }();
    // The leading :: is needed: without it the name would find this method and not the free
    // function. The path uses the class and device name stored by ReadConfiguration, so an open
    // has to have set them first.
    return ::CheckForScanner(*this, std::string(kServiceRoot) + m_ServiceName + "\\" + m_DeviceName,
                             m_bWriteBackDefaults, kTexts);
}

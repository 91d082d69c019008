// The printer's statistics methods: every counter is reset, read or written with one remote
// diagnostics DirectIO that the service issues to itself. The state of a request (which tables, the
// document being built) lives in the call; one request runs at a time per printer.
#include "DevPrt/PrtStatistics.h"

#include "DevPrt/PrtDirectIO.h"
#include "DevPrt/SO_PrinterDevice.h"
#include "comm/shared_port.h"
#include "core/narrow_text.h"
#include "core/opos.h"
#include "core/trace.h"
#include "platform/clock.h"
#include "platform/debug_output.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

namespace prtstats {

namespace {

// Row order is the order of the elements in the retrieved document. A row with -1 can still be
// selected: retrieval gives it an empty value, while reset and update pass over it. Some counters
// also stand in the manufacturer table, such as HoursPoweredCount and HoursOnCount with 4093, 4090
// and 4092, so a request for all tallies reaches them twice.
constexpr Row kUpos[] = {
    {"HoursPoweredCount", 0x4093, 0x4090, 0x4092, false},
    {"BarcodePrintedCount", 0x40BB, 0x40B8, 0x40BA, false},
    {"FormInsertionCount", -1, -1, -1, false},
    {"HomeErrorCount", -1, -1, -1, false},
    {"JournalCharacterPrintedCount", -1, -1, -1, false},
    {"JournalLinePrintedCount", -1, -1, -1, false},
    {"MaximumTempReachedCount", -1, -1, -1, false},
    {"NVRAMWriteCount", 0x40A7, 0x40A4, 0x40A6, false},
    {"PaperCutCount", 0x4087, 0x4084, 0x4086, false},
    {"FailedPaperCutCount", 0x40AB, 0x40A8, 0x40AA, false},
    {"PrinterFaultCount", 0x40C3, 0x40C0, 0x40C2, false},
    {"PrintSideChangeCount", -1, -1, -1, false},
    {"FailedPrintSideChangeCount", -1, -1, -1, false},
    {"ReceiptCharacterPrintedCount", 0x40BF, 0x40BC, 0x40BE, false},
    {"ReceiptCoverOpenCount", 0x40AF, 0x40AC, 0x40AE, false},
    {"ReceiptLineFeedCount", -1, -1, -1, false},
    {"ReceiptLinePrintedCount", 0x4083, 0x4080, 0x4082, false},
    {"SlipCharacterPrintedCount", 0x408B, 0x4088, 0x408A, true},
    {"SlipCoverOpenCount", -1, -1, -1, true},
    {"SlipLineFeedCount", -1, -1, -1, true},
    {"SlipLinePrintedCount", 0x40B7, 0x40B4, 0x40B6, true},
    {"StampFiredCount", -1, -1, -1, false},
};

// kManufacturerShort picks rows from here by index, so a row inserted before the last one would
// change what it holds. MaxTemperatureReached has only a read sub-command, so resets and updates
// skip it.
constexpr Row kManufacturer[] = {
    {"HoursOnCount", 0x4093, 0x4090, 0x4092, false},
    {"FlashCyclesCount", 0x40A7, 0x40A4, 0x40A6, false},
    {"DotsPrintedCount", 0x40C7, 0x40C4, 0x40C6, false},
    {"DotsPrintedCurrentPrintHeadCount", 0x40CB, 0x40C8, 0x40CA, false},
    {"PrintedHeadChangesCount", 0x40CF, 0x40CC, 0x40CE, false},
    {"LinesPrintedCurrentMechanismCount", 0x40D3, 0x40D0, 0x40D2, false},
    {"KnifeCutsCurrentBladeCount", 0x40D7, 0x40D4, 0x40D6, false},
    {"BlackMarkErrorCount", 0x40DB, 0x40D8, 0x40DA, false},
    {"ThermistorErrorCount", 0x40DF, 0x40DC, 0x40DE, false},
    {"LowVoltageCount", 0x40E3, 0x40E0, 0x40E2, false},
    {"HighVoltageCount", 0x40E7, 0x40E4, 0x40E6, false},
    {"FirmwareStartsCount", 0x40EB, 0x40E8, 0x40EA, false},
    {"MaxTemperatureReached", 0x40B3, -1, -1, false},
};

// Copies of HoursOnCount, FlashCyclesCount and MaxTemperatureReached. Where this table is used,
// the other manufacturer names count as unknown.
constexpr Row kManufacturerShort[] = {kManufacturer[0], kManufacturer[1], kManufacturer[12]};

constexpr Row kMicr[] = {
    {"GoodReadCount", 0x408F, 0x408C, 0x408E, false},
    {"FailedReadCount", -1, -1, -1, false},
    {"FailedDataParseCount", -1, -1, -1, false},
};

// Document fills this text by searching for markers, so the first occurrence of each marker has to
// be the one at its own field. The empty UPOS attribute, for instance, is the first place where a
// quote is followed by a slash.
constexpr char kTemplate[] = "<?xml version='1.0'?>\n"
                             "<UPOSStat version=\"1.14.1\"\n"
                             "    xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
                             "    xmlns=\"http://www.nrf-arts.org/UnifiedPOS/namespace/\"\n"
                             "    xsi:schemaLocation=\"http://www.nrf-arts.org/UnifiedPOS/namespace/UPOSStat.xsd\">\n"
                             "  <Event>\n"
                             "  </Event>\n"
                             "  <Equipment>\n"
                             "    <UnifiedPOSVersion>1.14.1</UnifiedPOSVersion>\n"
                             "    <DeviceCategory UPOS=\"\"/>  \n"
                             "    <ManufacturerName>Velmora</ManufacturerName>\n"
                             "    <ModelName></ModelName>\n"
                             "    <SerialNumber></SerialNumber>\n"
                             "    <ManufactureDate></ManufactureDate>\n"
                             "    <MechanicalRevision></MechanicalRevision>\n"
                             "    <FirmwareRevision></FirmwareRevision>\n"
                             "    <Interface></Interface>\n"
                             "    <InstallationDate></InstallationDate>\n"
                             "  </Equipment>\n"
                             "</UPOSStat>\n";

// Inserts `text` before the first occurrence of `marker` (nothing when there is none).
void InsertBefore(std::string& doc, std::string_view marker, std::string_view text)
{
    const size_t at = doc.find(marker);
    if (at != std::string::npos)
        doc.insert(at, text);
}

// A slip-only row is left out silently when the printer has no slip, so a group name still
// succeeds there, whereas Find treats the same row, asked for by name, as unknown.
bool SelectAll(std::span<const Row> rows, bool manufacturer, bool slip, std::vector<Selected>& out)
{
    for (const Row& r : rows)
        if (!r.slipOnly || slip)
            out.push_back({&r, manufacturer});
    return true;
}

const Row* Find(std::span<const Row> rows, std::string_view name, bool slip)
{
    for (const Row& r : rows)
        if (name == r.name && (!r.slipOnly || slip))
            return &r;
    return nullptr;
}

} // namespace

// The spans refer to the constant arrays above, so the result may be kept. For MICR the slip flag
// has no effect, because no row of that table is slip-only.
Tables TablesFor(bool micr, bool torvane, bool slip)
{
    if (micr)
        return {kMicr, {}, true};
    return {kUpos, torvane ? std::span<const Row>(kManufacturer) : std::span<const Row>(kManufacturerShort), slip};
}

// The tokens are views into text, which must outlive them. Spaces are kept, so "A, B" gives " B",
// which matches no name. The last piece is stored before the end is tested, hence at least one
// token.
std::vector<std::string_view> Tokens(std::string_view text)
{
    std::vector<std::string_view> out;
    for (;;) {
        const size_t comma = text.find(',');
        out.push_back(text.substr(0, comma));
        if (comma == std::string_view::npos)
            return out;
        text.remove_prefix(comma + 1);
    }
}

// Group names are tested before single names, and rows are appended without clearing out. "All
// Tallies" and the empty name set both flags, UnifiedPOS rows first. For MICR, "M_" succeeds with
// no rows, because its manufacturer table is empty.
bool Select(const Tables& t, std::string_view name, std::vector<Selected>& out)
{
    const bool all = name.empty() || name == "All Tallies";
    const bool upos = all || name == "U_" || name == "All UPOS Tallies";
    const bool manufacturer = all || name == "M_" || name == "All KRV Tallies";
    if (upos || manufacturer) {
        if (upos)
            SelectAll(t.upos, false, t.slip, out);
        if (manufacturer)
            SelectAll(t.manufacturer, true, t.slip, out);
        return true;
    }
    if (const Row* r = Find(t.upos, name, t.slip)) {
        out.push_back({r, false});
        return true;
    }
    if (const Row* r = Find(t.manufacturer, name, t.slip)) {
        out.push_back({r, true});
        return true;
    }
    return false;
}

// Only the length is checked: "123" becomes "00000123", an empty value becomes "00000000", and
// nine characters give nothing.
std::optional<std::string> CounterText(std::string_view value)
{
    constexpr size_t kDigits = 8;
    if (value.size() > kDigits)
        return std::nullopt;
    return std::string(kDigits - value.size(), '0') + std::string(value);
}

// An empty value still gives a Value element, so a statistic that cannot be read is listed rather
// than left out.
std::string Element(bool manufacturer, std::string_view name, std::string_view value)
{
    const std::string tag = manufacturer ? "ManufacturerSpecific" : "Parameter";
    std::string out;
    out += "    <" + tag + ">\n";
    out += "      <Name>" + std::string(name) + "</Name>\n";
    out += "      <Value>" + std::string(value) + "</Value>\n";
    out += "    </" + tag + ">\n";
    return out;
}

// The elements go in last, so nothing in them can be taken for one of the equipment markers. The
// date of manufacture is cut from the serial: "0123456789" gives "1234". The size test is needed
// because substr past the end of an empty serial would throw.
std::string Document(const Equipment& e, std::string_view elements)
{
    std::string doc = kTemplate;
    InsertBefore(doc, "\"/>", e.category);
    InsertBefore(doc, "</Interface>", e.interface);
    InsertBefore(doc, "</ModelName>", e.model);
    InsertBefore(doc, "</SerialNumber>", e.serial);
    // characters 2 to 5 of the serial number: the year and week of manufacture
    InsertBefore(doc, "</ManufactureDate>", e.serial.size() > 1 ? std::string_view(e.serial).substr(1, 4) : "");
    InsertBefore(doc, "</FirmwareRevision>", e.firmware);
    InsertBefore(doc, "  </Event>", elements);
    return doc;
}

} // namespace prtstats

namespace {

using prtstats::Selected;

constexpr uint32_t kRowPauseMs = 100; // the printer writes its non-volatile memory
constexpr int kUsmExtraTries = 2;     // switch attempts beyond the count, for a port held elsewhere

// Unsolicited status off on the printer's channel for a statistics read, and back as it was on
// every path. Each switch is bounded: a port held elsewhere makes a switch fail without changing
// the count, and the attempts end.
class UsmPause {
public:
    // Brings the channel's count down to 0 by repeated EnableUSM calls. With a count of 2 there
    // are at most four attempts; with 0 the loop does not run. m_bUSMEnabled is cleared at the end
    // even when attempts failed, so the printer's methods treat automatic status as off during the
    // read.
    explicit UsmPause(SO_PrinterDevice& p) : m_p(p), m_channel(p.CommChannel)
    {
        if (OPOS_SharedComPort* port = GetSharedComPort(m_channel)) {
            port->USM_Enabled = false;
            port->m_bUSMError = false;
        }
        // Saved before the switch-off, which clears it: what was on comes back on.
        m_enabled = m_p.m_bUSMEnabled.load();
        m_count = SO_DeviceCommon::GetUSMRefCount(m_channel);
        for (int i = 0; i < m_count + kUsmExtraTries && SO_DeviceCommon::GetUSMRefCount(m_channel) > 0; ++i)
            m_p.EnableUSM(m_channel, false, false);
        m_p.m_bUSMEnabled = 0;
    }
    // Brings the count back to its saved value and not beyond. The port's own flags are raised
    // again only if automatic status was on for this printer and the count is above 0.
    ~UsmPause()
    {
        m_p.m_bUSMEnabled = m_enabled;
        for (int i = 0; i < m_count + kUsmExtraTries && SO_DeviceCommon::GetUSMRefCount(m_channel) < m_count; ++i)
            m_p.EnableUSM(m_channel, true, false);
        m_p.m_bUSMEnabled = m_enabled; // a switch-on that the printer did not confirm leaves it as it was
        if (m_enabled != 0 && SO_DeviceCommon::GetUSMRefCount(m_channel) > 0) {
            if (OPOS_SharedComPort* port = GetSharedComPort(m_channel)) {
                port->USM_Enabled = true;
                port->m_bUSMError = false;
            }
        }
    }
    UsmPause(const UsmPause&) = delete;
    UsmPause& operator=(const UsmPause&) = delete;

private:
    SO_PrinterDevice& m_p;
    int32_t m_channel;
    int32_t m_count = 0;
    int32_t m_enabled = 0;
};

// One statistics request: the common checks, the tables, the remote-diagnostics calls.
class StatisticsCall {
public:
    StatisticsCall(SO_PrinterDevice& p, bool micr, const char* method) : m_p(p), m_micr(micr), m_method(method) {}

    // 0 when the request may run, else its refusal.
    int32_t Check()
    {
        // The order decides which refusal wins: a printer both closed and unclaimed answers
        // OPOS_E_CLOSED. ResultCode is reset only once these state tests have passed. The tables
        // are chosen last, so Check must succeed before Select is called.
        int32_t rc = OPOS_SUCCESS;
        if (m_p.State == OPOS_S_CLOSED)
            rc = OPOS_E_CLOSED;
        else if (m_p.Claimed == 0)
            rc = OPOS_E_NOTCLAIMED;
        else if (m_p.DeviceEnabled == 0)
            rc = OPOS_E_DISABLED;
        else if (m_p.m_myPageModeControl != 0)
            rc = Refuse("not available in Page Mode");
        if (rc != OPOS_SUCCESS)
            return rc;
        m_p.ResultCode = OPOS_SUCCESS;
        if (m_p.m_AsyncMode.load() == 1)
            return Refuse("not available in AsyncMode");
        m_tables = prtstats::TablesFor(m_micr, m_p.m_bTorvanePlatform.load() != 0, m_p.CapSlpPresent.load() != 0);
        return OPOS_SUCCESS;
    }

    int32_t Refuse(const char* why)
    {
        Trace(m_p.Tr(), T_Dev_prt, 100, " Dev_Ptr        [%9d] : %s: %s\n", __LINE__, m_method, why);
        return OPOS_E_ILLEGAL;
    }

    // The rows `name` selects; false (traced) when it names nothing.
    bool Select(std::string_view name, std::vector<Selected>& rows)
    {
        if (prtstats::Select(m_tables, name, rows))
            return true;
        // The name is a view that need not end in a null character, so the trace gets a string of
        // its own.
        Trace(m_p.Tr(), T_Dev_prt, 100, " Dev_Ptr        [%9d] : %s: unknown statistic %s\n", __LINE__, m_method,
              std::string(name));
        return false;
    }

    // Remote diagnostics `sub` with `text` (in and out); a failure is kept as the request's result.
    int32_t Diagnostics(int32_t sub, std::string& text)
    {
        // The size of text on entry is the room offered for the reply, and on success text is cut
        // to the length DirectIO reports. Only the first failure is kept and later calls still
        // run, so a request with several counters carries on after one of them fails.
        int32_t data = sub;
        int32_t length = static_cast<int32_t>(text.size());
        const int32_t rc = m_p.DirectIO(kDirectIORemoteDiagnostics, &data, text.data(), &length);
        if (rc == OPOS_SUCCESS)
            text.resize(static_cast<size_t>(length));
        else if (m_result == OPOS_SUCCESS)
            m_result = rc;
        return rc;
    }

    int32_t Result() const { return m_result; }
    bool Micr() const { return m_micr; }

private:
    SO_PrinterDevice& m_p;
    bool m_micr;
    const char* m_method;
    prtstats::Tables m_tables;
    int32_t m_result = OPOS_SUCCESS;
};

// These are the read sub-commands of BarcodePrintedCount, ReceiptCharacterPrintedCount and
// PrinterFaultCount. On other platforms a retrieval lists the three with an empty value and sends
// nothing for them.
bool IsTorvaneOnly(int32_t sub)
{
    return sub == 0x40BB || sub == 0x40BF || sub == 0x40C3;
}

} // namespace

int32_t SO_PrinterDevice::ResetStatistics(const char* names)
{
    return ResetTallies(names, false);
}

int32_t SO_PrinterDevice::RetrieveStatistics(char** pText)
{
    return RetrieveTallies(pText, false);
}

int32_t SO_PrinterDevice::UpdateStatistics(const char* settings)
{
    return UpdateTallies(settings, false);
}

// Reset and Update: for every token (a name, or with `withValue` a name, "=" and a value) the rows
// it selects that have the sub-command `column` get it with `text(value)`, 100 ms apart. A token
// found nowhere, or a value `text` refuses, ends the request with 106; what came before stays done.
namespace {

template <class Text>
int32_t WriteTallies(SO_PrinterDevice& p, const char* method, const char* in, bool micr, bool withValue,
                     int32_t prtstats::Row::*column, Text text)
{
    // The lock is taken before Check, so the state is judged after an earlier request has
    // finished, and it is held through all pauses. A full reset with slip on the Torvane platform
    // sends 11 UnifiedPOS and 12 manufacturer commands, hence at least 2.3 seconds.
    std::lock_guard hold(p.m_statisticsLock);
    StatisticsCall call(p, micr, method);
    if (const int32_t rc = call.Check())
        return rc;
    // A null text counts as empty and so selects all rows, as does the empty token after a
    // trailing comma: "PaperCutCount," resets that counter and then the whole tables.
    for (std::string_view token : prtstats::Tokens(in ? in : "")) {
        // "PaperCutCount=42" gives the name, the value "42" and the bytes "00000042". Without "="
        // the value is empty, which UpdateStatistics writes as "00000000".
        const size_t equals = withValue ? token.find('=') : std::string_view::npos;
        const std::string_view name = token.substr(0, equals);
        const std::string_view value = equals == std::string_view::npos ? std::string_view() : token.substr(equals + 1);
        std::vector<Selected> rows;
        if (!call.Select(name, rows))
            return OPOS_E_ILLEGAL;
        const std::optional<std::string> bytes = text(value);
        if (!bytes)
            return call.Refuse("a value longer than 8 characters");
        for (const Selected& s : rows) {
            if (s.row->*column < 0)
                continue;
            // A fresh copy for each row, because Diagnostics may overwrite or shorten the text it
            // is given.
            std::string io = *bytes;
            call.Diagnostics(s.row->*column, io);
            plat::SleepMs(kRowPauseMs);
        }
    }
    return call.Result();
}

} // namespace

int32_t SO_PrinterDevice::ResetTallies(const char* names, bool micr)
{
    return Answer(WriteTallies(*this, "ResetStatistics", names, micr, false, &prtstats::Row::clear,
                               [](std::string_view) { return std::optional<std::string>("z"); }));
}

int32_t SO_PrinterDevice::UpdateTallies(const char* settings, bool micr)
{
    return Answer(WriteTallies(*this, "UpdateStatistics", settings, micr, true, &prtstats::Row::write,
                               prtstats::CounterText));
}

// On entry *pText holds the names, on return the document, in a block from malloc that is released
// with free. On a refusal *pText is left as it was. A failed read does not stop the request: the
// document is still delivered and the first failure is returned.
int32_t SO_PrinterDevice::RetrieveTallies(char** pText, bool micr)
{
    std::lock_guard hold(m_statisticsLock);
    StatisticsCall call(*this, micr, "RetrieveStatistics");
    if (const int32_t rc = call.Check())
        return Answer(rc);
    const std::string names = pText && *pText ? *pText : "";
    std::string elements;
    prtstats::Equipment equipment;
    {
        // The pause covers the counter and equipment reads and ends with this block, also through
        // the early return for an unknown name.
        UsmPause pause(*this);
        for (std::string_view token : prtstats::Tokens(names)) {
            std::vector<Selected> rows;
            if (!call.Select(token, rows))
                return Answer(OPOS_E_ILLEGAL);
            for (const Selected& s : rows) {
                std::string value;
                if (s.row->read >= 0 && (m_bTorvanePlatform.load() != 0 || !IsTorvaneOnly(s.row->read))) {
                    // The eight zeros give the reply its room of eight characters; the serial and
                    // firmware below get ten and twelve in the same way.
                    value = "00000000";
                    call.Diagnostics(s.row->read, value);
                }
                elements += prtstats::Element(s.manufacturer, s.row->name, value);
            }
        }
        equipment.category = micr ? "MICR" : "POSPrinter";
        equipment.interface = GetLastProtocolText();
        equipment.model = GetDeviceNameAbbreviation();
        equipment.serial = "0000000000";
        call.Diagnostics(0x4023, equipment.serial);
        equipment.firmware = "000000000000";
        call.Diagnostics(0x4033, equipment.firmware);
    }
    const std::string doc = prtstats::Document(equipment, elements);
    char* out = static_cast<char*>(std::malloc(doc.size() + 1));
    if (!out)
        return Answer(OPOS_E_FAILURE);
    std::memcpy(out, doc.c_str(), doc.size() + 1);
    if (pText) {
        // The old text must itself come from malloc, or be null, since it is freed here.
        std::free(*pText);
        *pText = out;
    } else {
        std::free(out);
    }
    return Answer(call.Result());
}

// ---------------------------------------------------------------- the MICR service's entries

namespace {

// The cast is unchecked, so the caller must pass a printer service. A null pointer stays null, and
// the three entries then return 1 without running a request.
SO_PrinterDevice* MicrPrinter(SO_DeviceCommon* printer)
{
    if (!printer)
        plat::OutputDebugText("PVOID void");
    return static_cast<SO_PrinterDevice*>(printer);
}

} // namespace

int32_t ResetMICRStatistics(const char* names, SO_DeviceCommon* printer)
{
    SO_PrinterDevice* p = MicrPrinter(printer);
    return p ? p->ResetTallies(names, true) : 1;
}

int32_t RetrieveMICRStatistics(char** pText, SO_DeviceCommon* printer)
{
    SO_PrinterDevice* p = MicrPrinter(printer);
    return p ? p->RetrieveTallies(pText, true) : 1;
}

int32_t UpdateMICRStatistics(const char* settings, SO_DeviceCommon* printer)
{
    SO_PrinterDevice* p = MicrPrinter(printer);
    return p ? p->UpdateTallies(settings, true) : 1;
}

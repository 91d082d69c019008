// The read side of the printer's properties: GetPropertyNumber and GetPropertyString by OPOS property
// index. Each index has one row: where its value lives and in which state it is answered (always,
// open, claimed, or claimed and enabled). A getter that does not answer writes nothing and leaves
// ResultCode, except where a row says otherwise.
//
// RecEmpty is read after a status request, SlpEmpty after a slip test. The page-mode rows are
// answered by the page-mode unit (DevPrt/PageMode.cpp).
#include "DevPrt/SO_PrinterDevice.h"

#include "core/opos.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using P = SO_PrinterDevice;

// Handed to GetPrtStatus before RecEmpty is answered; the other rows of the number table make no
// such request.
constexpr int32_t kRecEmptyStatusMs = 500;

// When a row is answered.
enum class Gate : uint8_t {
    // Tested before State is looked at, so these rows still answer when the closed service refuses
    // the rest.
    kAlways,  // ResultCode and State, in every state
    kOpen,    // while the service is open
    // Needs the claim but not the enabling: behind kEnabled, DeviceEnabled could never be read as
    // 0.
    kClaimed, // while it is claimed (DeviceEnabled)
    // GetPropertyNumber has no test for this value. It is what remains after the other three, so a
    // gate added without a branch of its own would behave like this one.
    kEnabled, // while it is claimed and enabled
};

// What a row answers.
enum class Source : uint8_t {
    kMember,      // the member
    // The request still counts as answered once its gate is passed, but the caller's variable
    // keeps the number it held before the call.
    kNothing,     // nothing is written (DataEventEnabled, AutoDisable, DataCount)
    kRecEmpty,    // after a status request of the printer
    kSlpEmpty,    // 0 without a slip empty sensor, else after a slip test
    kPageMode,    // recomputed from the page
};

using NumberRead = int32_t (*)(const P&);

// Instantiated once per property, with the member pointer as template argument. This gives fields
// of different types one plain function signature, which a constexpr table can hold as a pointer.
// The cast brings the field's own type to the 32-bit result.
template <auto Member> int32_t Read(const P& p)
{
    return static_cast<int32_t>(p.*Member);
}

// A status property, which the status component keeps.
template <auto Member> int32_t ReadStatus(const P& p)
{
    // The member pointer is applied to m_status and not to the printer, so the row reports what
    // the component holds at the moment of the call.
    return (p.m_status.*Member).load();
}

// One row drives a whole answer: it is found by index, its gate is tested, then its source decides
// how the value is made. The fields are filled by position, both in the helpers below and in the
// literal rows 3, 6 and 9, so a field added or moved must be matched in all of them.
struct NumberRow {
    int32_t index;
    const char* name;
    Gate gate;
    Source source;
    // Called without a null test, so a kMember row must supply it. The rows built by Special leave
    // it null, as their sources never reach that call.
    NumberRead read;    // kMember only
    // Looked at only in the kMember branch. When false, a read leaves the result of the previous
    // operation in ResultCode.
    bool setsResult;    // ResultCode becomes 0 with the answer
};

// For values that need no claim. The flag is passed as true by rows 504, 505 and 8559 to 8563; the
// other rows keep the default.
constexpr NumberRow Open(int32_t index, const char* name, NumberRead read, bool setsResult = false)
{
    return {index, name, Gate::kOpen, Source::kMember, read, setsResult};
}
constexpr NumberRow Enabled(int32_t index, const char* name, NumberRead read)
{
    return {index, name, Gate::kEnabled, Source::kMember, read, false};
}
// Takes the gate as a parameter because its rows differ in it: the page-mode rows answer while
// open, the two paper rows and the silent ones only when enabled.
constexpr NumberRow Special(int32_t index, const char* name, Gate gate, Source source)
{
    return {index, name, gate, source, nullptr, false};
}

// FreezeEvents is obtained through a method, so Read, which applies a pointer to a data member, is
// not used for it; this wrapper gives the call the table's signature.
int32_t ReadFreezeEvents(const P& p)
{
    return p.GetFreezeEvents();
}

// Every number index, in ascending order (looked up by binary search).
constexpr NumberRow kNumbers[] = {
    Open(1, "Claimed", &Read<&P::Claimed>),
    Special(2, "DataEventEnabled", Gate::kEnabled, Source::kNothing),
    {3, "DeviceEnabled", Gate::kClaimed, Source::kMember, &Read<&P::DeviceEnabled>, false},
    Open(4, "FreezeEvents", &ReadFreezeEvents),
    Open(5, "OutputID", &Read<&P::OutputID>),
    {6, "ResultCode", Gate::kAlways, Source::kMember, &Read<&P::ResultCode>, false},
    Open(7, "ResultCodeExtended", &Read<&P::ResultCodeExtended>),
    Open(8, "ServiceObjectVersion", &Read<&P::ServiceObjectVersion>),
    {9, "State", Gate::kAlways, Source::kMember, &Read<&P::State>, false},
    Special(10, "AutoDisable", Gate::kEnabled, Source::kNothing),
    Open(11, "BinaryConversion", &Read<&P::BinaryConversion>),
    Special(12, "DataCount", Gate::kEnabled, Source::kNothing),
    // 501 CapPowerReporting is answered by the base and never reaches the printer.
    Open(502, "CapStatisticsReporting", &Read<&P::CapStatisticsReporting>),
    Open(503, "CapUpdateStatistics", &Read<&P::CapUpdateStatistics>),
    Open(504, "CapCompareFirmwareVersion", &Read<&P::CapCompareFirmwareVersion>, true),
    Open(505, "CapUpdateFirmware", &Read<&P::CapUpdateFirmware>, true),

    Open(8001, "AsyncMode", &Read<&P::m_AsyncMode>),
    Enabled(8002, "CharacterSet", &Read<&P::CharacterSet>),
    Enabled(8003, "CoverOpen", &ReadStatus<&CPrinterStatus::m_CoverOpen>),
    Open(8004, "ErrorStation", &Read<&P::ErrorStation>),
    Open(8005, "FlagWhenIdle", &Read<&P::FlagWhenIdle>),
    Enabled(8006, "JrnEmpty", &Read<&P::JrnEmpty>),
    Enabled(8007, "JrnLetterQuality", &Read<&P::JrnLetterQuality>),
    Enabled(8008, "JrnLineChars", &Read<&P::JrnLineChars>),
    Enabled(8009, "JrnLineHeight", &Read<&P::JrnLineHeight>),
    Enabled(8010, "JrnLineSpacing", &Read<&P::JrnLineSpacing>),
    Enabled(8011, "JrnLineWidth", &Read<&P::JrnLineWidth>),
    Enabled(8012, "JrnNearEnd", &Read<&P::JrnNearEnd>),
    Open(8013, "MapMode", &Read<&P::MapMode>),
    Special(8014, "RecEmpty", Gate::kEnabled, Source::kRecEmpty),
    Enabled(8015, "RecLetterQuality", &Read<&P::RecLetterQuality>),
    Enabled(8016, "RecLineChars", &Read<&P::RecLineChars>),
    Enabled(8017, "RecLineHeight", &Read<&P::RecLineHeight>),
    Enabled(8018, "RecLineSpacing", &Read<&P::RecLineSpacing>),
    Enabled(8019, "RecLinesToPaperCut", &Read<&P::RecLinesToPaperCut>),
    Enabled(8020, "RecLineWidth", &Read<&P::RecLineWidth>),
    Enabled(8021, "RecNearEnd", &ReadStatus<&CPrinterStatus::m_RecNearEnd>),
    Enabled(8022, "RecSidewaysMaxChars", &Read<&P::RecSidewaysMaxChars>),
    Enabled(8023, "RecSidewaysMaxLines", &Read<&P::RecSidewaysMaxLines>),
    Special(8024, "SlpEmpty", Gate::kEnabled, Source::kSlpEmpty),
    Enabled(8025, "SlpLetterQuality", &Read<&P::SlpLetterQuality>),
    Enabled(8026, "SlpLineChars", &Read<&P::SlpLineChars>),
    Enabled(8027, "SlpLineHeight", &Read<&P::SlpLineHeight>),
    Enabled(8028, "SlpLinesNearEndToEnd", &Read<&P::SlpLinesNearEndToEnd>),
    Enabled(8029, "SlpLineSpacing", &Read<&P::SlpLineSpacing>),
    Enabled(8030, "SlpLineWidth", &Read<&P::SlpLineWidth>),
    Enabled(8031, "SlpMaxLines", &Read<&P::SlpMaxLines>),
    Enabled(8032, "SlpNearEnd", &ReadStatus<&CPrinterStatus::m_SlpNearEnd>),
    Enabled(8033, "SlpSidewaysMaxChars", &Read<&P::SlpSidewaysMaxChars>),
    Enabled(8034, "SlpSidewaysMaxLines", &Read<&P::SlpSidewaysMaxLines>),
    Open(8035, "ErrorLevel", &Read<&P::ErrorLevel>),
    Open(8036, "RotateSpecial", &Read<&P::RotateSpecial>),
    Open(8037, "CartridgeNotify", &Read<&P::CartridgeNotify>),
    Enabled(8038, "JrnCartridgeState", &Read<&P::JrnCartridgeState>),
    Enabled(8039, "JrnCurrentCartridge", &Read<&P::JrnCurrentCartridge>),
    Enabled(8040, "RecCartridgeState", &Read<&P::RecCartridgeState>),
    Enabled(8041, "RecCurrentCartridge", &Read<&P::RecCurrentCartridge>),
    Enabled(8042, "SlpPrintSide", &Read<&P::SlpPrintSide>),
    Enabled(8043, "SlpCartridgeState", &Read<&P::SlpCartridgeState>),
    Enabled(8044, "SlpCurrentCartridge", &Read<&P::SlpCurrentCartridge>),
    Open(8045, "MapCharacterSet", &Read<&P::MapCharacterSet>),
    Special(8046, "PageModeDescriptor", Gate::kOpen, Source::kPageMode),
    Special(8047, "PageModeHorizontalPosition", Gate::kOpen, Source::kPageMode),
    Special(8048, "PageModePrintDirection", Gate::kOpen, Source::kPageMode),
    Special(8049, "PageModeStation", Gate::kOpen, Source::kPageMode),
    Special(8050, "PageModeVerticalPosition", Gate::kOpen, Source::kPageMode),

    Open(8501, "CapConcurrentJrnRec", &Read<&P::CapConcurrentJrnRec>),
    Open(8502, "CapConcurrentJrnSlp", &Read<&P::CapConcurrentJrnSlp>),
    Open(8503, "CapConcurrentRecSlp", &Read<&P::CapConcurrentRecSlp>),
    Open(8504, "CapCoverSensor", &Read<&P::CapCoverSensor>),
    Open(8505, "CapJrn2Color", &Read<&P::CapJrn2Color>),
    Open(8506, "CapJrnBold", &Read<&P::CapJrnBold>),
    Open(8507, "CapJrnDhigh", &Read<&P::CapJrnDhigh>),
    Open(8508, "CapJrnDwide", &Read<&P::CapJrnDwide>),
    Open(8509, "CapJrnDwideDhigh", &Read<&P::CapJrnDwideDhigh>),
    Open(8510, "CapJrnEmptySensor", &Read<&P::CapJrnEmptySensor>),
    Open(8511, "CapJrnItalic", &Read<&P::CapJrnItalic>),
    Open(8512, "CapJrnNearEndSensor", &Read<&P::CapJrnNearEndSensor>),
    Open(8513, "CapJrnPresent", &Read<&P::CapJrnPresent>),
    Open(8514, "CapJrnUnderline", &Read<&P::CapJrnUnderline>),
    Open(8515, "CapRec2Color", &Read<&P::CapRec2Color>),
    Open(8516, "CapRecBarCode", &Read<&P::CapRecBarCode>),
    Open(8517, "CapRecBitmap", &Read<&P::CapRecBitmap>),
    Open(8518, "CapRecBold", &Read<&P::CapRecBold>),
    Open(8519, "CapRecDhigh", &Read<&P::CapRecDhigh>),
    Open(8520, "CapRecDwide", &Read<&P::CapRecDwide>),
    Open(8521, "CapRecDwideDhigh", &Read<&P::CapRecDwideDhigh>),
    Open(8522, "CapRecEmptySensor", &Read<&P::CapRecEmptySensor>),
    Open(8523, "CapRecItalic", &Read<&P::CapRecItalic>),
    Open(8524, "CapRecLeft90", &Read<&P::CapRecLeft90>),
    Open(8525, "CapRecNearEndSensor", &Read<&P::CapRecNearEndSensor>),
    Open(8526, "CapRecPapercut", &Read<&P::CapRecPapercut>),
    Open(8527, "CapRecPresent", &Read<&P::CapRecPresent>),
    Open(8528, "CapRecRight90", &Read<&P::CapRecRight90>),
    Open(8529, "CapRecRotate180", &Read<&P::CapRecRotate180>),
    Open(8530, "CapRecStamp", &Read<&P::CapRecStamp>),
    Open(8531, "CapRecUnderline", &Read<&P::CapRecUnderline>),
    Open(8532, "CapSlp2Color", &Read<&P::CapSlp2Color>),
    Open(8533, "CapSlpBarCode", &Read<&P::CapSlpBarCode>),
    Open(8534, "CapSlpBitmap", &Read<&P::CapSlpBitmap>),
    Open(8535, "CapSlpBold", &Read<&P::CapSlpBold>),
    Open(8536, "CapSlpDhigh", &Read<&P::CapSlpDhigh>),
    Open(8537, "CapSlpDwide", &Read<&P::CapSlpDwide>),
    Open(8538, "CapSlpDwideDhigh", &Read<&P::CapSlpDwideDhigh>),
    Open(8539, "CapSlpEmptySensor", &Read<&P::CapSlpEmptySensor>),
    Open(8540, "CapSlpFullslip", &Read<&P::CapSlpFullslip>),
    Open(8541, "CapSlpItalic", &Read<&P::CapSlpItalic>),
    Open(8542, "CapSlpLeft90", &Read<&P::CapSlpLeft90>),
    Open(8543, "CapSlpNearEndSensor", &Read<&P::CapSlpNearEndSensor>),
    Open(8544, "CapSlpPresent", &Read<&P::CapSlpPresent>),
    Open(8545, "CapSlpRight90", &Read<&P::CapSlpRight90>),
    Open(8546, "CapSlpRotate180", &Read<&P::CapSlpRotate180>),
    Open(8547, "CapSlpUnderline", &Read<&P::CapSlpUnderline>),
    Open(8548, "CapCharacterSet", &Read<&P::CapCharacterSet>),
    Open(8549, "CapTransaction", &Read<&P::CapTransaction>),
    Open(8550, "CapJrnCartridgeSensor", &Read<&P::CapJrnCartridgeSensor>),
    Open(8551, "CapJrnColor", &Read<&P::CapJrnColor>),
    Open(8552, "CapRecCartridgeSensor", &Read<&P::CapRecCartridgeSensor>),
    Open(8553, "CapRecColor", &Read<&P::CapRecColor>),
    Open(8554, "CapRecMarkFeed", &Read<&P::CapRecMarkFeed>),
    Open(8555, "CapSlpBothSidesPrint", &Read<&P::CapSlpBothSidesPrint>),
    Open(8556, "CapSlpCartridgeSensor", &Read<&P::CapSlpCartridgeSensor>),
    Open(8557, "CapSlpColor", &Read<&P::CapSlpColor>),
    Open(8558, "CapMapCharacterSet", &Read<&P::CapMapCharacterSet>),
    Open(8559, "CapConcurrentPageMode", &Read<&P::CapConcurrentPageMode>, true),
    Open(8560, "CapRecPageMode", &Read<&P::CapRecPageMode>, true),
    Open(8561, "CapSlpPageMode", &Read<&P::CapSlpPageMode>, true),
    Open(8562, "CapRecRuledLine", &Read<&P::CapRecRuledLine>, true),
    Open(8563, "CapSlpRuledLine", &Read<&P::CapSlpRuledLine>, true),
};

// Has no gate, unlike NumberRow: GetPropertyString tests only that the service is not closed, and
// claim or enabling play no part.
struct StringRow {
    int32_t index;
    const char* name;
    // The null rows are told apart by index in GetPropertyString. A new null row that is not added
    // to the page test there would return the ErrorString text.
    std::string P::*text; // null: recomputed from the page, or ErrorString (the status component's)
};

// Every text index, in ascending order; all are answered while the service is open.
constexpr StringRow kStrings[] = {
    {PIDX_CheckHealthText, "CheckHealthText", &P::CheckHealthText},
    {PIDX_DeviceDescription, "DeviceDescription", &P::DeviceDescription},
    {PIDX_DeviceName, "DeviceName", &P::m_DeviceName},
    {PIDX_ServiceObjectDescription, "ServiceObjectDescription", &P::ServiceObjectDescription},
    {1008001, "CharacterSetList", &P::CharacterSetList},
    {1008002, "JrnLineCharsList", &P::JrnLineCharsList},
    {1008003, "RecLineCharsList", &P::RecLineCharsList},
    {1008004, "SlpLineCharsList", &P::SlpLineCharsList},
    {1008005, "ErrorString", nullptr},
    {1008006, "FontTypefaceList", &P::FontTypefaceList},
    {1008007, "RecBarCodeRotationList", &P::RecBarCodeRotationList},
    {1008008, "SlpBarCodeRotationList", &P::SlpBarCodeRotationList},
    {1008009, "RecBitmapRotationList", &P::RecBitmapRotationList},
    {1008010, "SlpBitmapRotationList", &P::SlpBitmapRotationList},
    {1008011, "PageModeArea", nullptr},
    {1008012, "PageModePrintArea", nullptr},
};

// Strict order, so two rows with the same index fail as well as two in the wrong order: 12 then
// 502 passes, 504 then 504 does not.
template <class Row, size_t N> constexpr bool Ascending(const Row (&rows)[N])
{
    for (size_t i = 1; i < N; ++i)
        if (rows[i - 1].index >= rows[i].index)
            return false;
    return true;
}
// A misplaced or duplicate row stops the build here; otherwise the binary search could miss rows
// that exist. It also covers the PIDX_ constants, which must ascend and stay below 1008001.
static_assert(Ascending(kNumbers) && Ascending(kStrings), "the lookup needs the rows in index order");

// The search yields the first row whose index is not below the wanted one, so the index has to be
// compared again. Asking for 501 lands on row 502 and gives null; asking for 9000 gives the end,
// which must be ruled out before the row is read.
template <class Row, size_t N> const Row* Find(const Row (&rows)[N], int32_t index)
{
    const Row* end = rows + N;
    const Row* row = std::lower_bound(rows, end, index, [](const Row& r, int32_t i) { return r.index < i; });
    return row != end && row->index == index ? row : nullptr;
}

} // namespace

// Works in three steps: find the row, decide from its gate whether the present state allows an
// answer, then produce the value from its source. Nothing is returned, so a caller that must
// recognise a refusal has to set *value beforehand and see whether it changed.
void SO_PrinterDevice::GetPropertyNumber(int32_t index, int32_t* value)
{
    const NumberRow* row = Find(kNumbers, index);
    if (!row) {
        Trace(Tr(), T_Dev_prt, 100, "-Dev_Ptr        [%9d] : GetPropertyNumber:illegal PropIndex:%ld -\n", __LINE__,
              index);
        return;
    }
    // Comes before the null test, so a call without a place for the value still shows in the
    // trace.
    Trace(Tr(), T_Dev_prt, 1000, "+Dev_Ptr        [%9d] : GetPropertyNumber: %s (%ld)\n", __LINE__, row->name, index);
    if (!value)
        return;

    // The tests below run from the weakest condition to the strongest, and each one relies on
    // those before it. With the service open and claimed but not enabled, row 3 is answered at its
    // own gate, while row 8015 falls through to the DeviceEnabled test and is refused.
    bool answered = false;
    if (row->gate == Gate::kAlways) {
        answered = true;
    } else if (State == OPOS_S_CLOSED) {
        // nothing but ResultCode and State while closed
    } else if (row->gate == Gate::kOpen) {
        answered = true;
    } else if (Claimed == 0) {
        // the claimed and enabled rows wait for the claim
    } else if (row->gate == Gate::kClaimed) {
        answered = true;
    } else if (DeviceEnabled != 0) {
        answered = true;
    }

    // The gate is settled before any source is touched, so a refused RecEmpty or SlpEmpty starts
    // no status request and no slip test.
    if (answered) {
        // There is no default: a source added to the enum without a case would count as answered
        // and write nothing.
        switch (row->source) {
        case Source::kMember:
            *value = row->read(*this);
            // Done after the read, and only for flagged rows. Row 6 must stay unflagged, since
            // reading ResultCode would otherwise reset it.
            if (row->setsResult)
                ResultCode = OPOS_SUCCESS;
            break;
        case Source::kNothing:
            break;
        // With a sensor, this read has a side effect: the outcome of the slip test replaces
        // ResultCode, even when the slip is simply present. The value is then derived from that
        // outcome, so a result of 112 gives 0 and a result of 0 gives 1.
        case Source::kSlpEmpty:
            // Without the sensor no test is made and ResultCode stays as it was.
            if (CapSlpEmptySensor == 0) {
                *value = 0;
                break;
            }
            // one look for an absent slip: 0 absent, 112 present
            ResultCode = VerifySlipPaper(false, 0);
            *value = ResultCode.load() == OPOS_SUCCESS ? 1 : 0;
            break;
        case Source::kRecEmpty:
            // Has to precede the read of m_RecEmpty below, or the caller would get the state from
            // before this request. The value comes from the printer's own m_RecEmpty, whereas
            // CoverOpen and the near-end rows for receipt and slip read m_status.
            GetPrtStatus(kRecEmptyStatusMs);
            SetFireEvent(0);
            *value = m_RecEmpty.load();
            break;
        // One call serves all five page-mode rows, so the index goes along to select the property.
        case Source::kPageMode:
            *value = GetPageModeNumber(index);
            break;
        }
    }
    // As the function returns nothing, a refusal is told from an answer only in this trace. State
    // is logged with it, but a missing claim or DeviceEnabled may equally be the reason.
    if (answered)
        Trace(Tr(), T_Dev_prt, 1000, "-Dev_Ptr        [%9d] : GetPropertyNumber: %s=%ld\n", __LINE__, row->name,
              *value);
    else
        Trace(Tr(), T_Dev_prt, 1000, "-Dev_Ptr        [%9d] : GetPropertyNumber: %s not answered (State=%ld)\n",
              __LINE__, row->name, State.load());
}

// *pLength works both ways: on entry it is the size of the buffer in bytes, on return the number
// of bytes copied including the terminating zero. A successful empty text therefore gives 1, which
// keeps it apart from the 0 of a refusal.
void SO_PrinterDevice::GetPropertyString(int32_t index, char* buffer, int32_t* pLength)
{
    if (!pLength)
        return;
    // Whatever is refused comes back with length 0: nothing was copied, so the caller converts
    // nothing (it would otherwise take its own untouched buffer for the text).
    const int32_t size = *pLength;
    *pLength = 0;
    const StringRow* row = Find(kStrings, index);
    if (!row) {
        Trace(Tr(), T_Dev_prt, 100, "-Dev_Ptr        [%9d] : GetPropertyString:illegal PropIndex:%ld -\n", __LINE__,
              index);
        return;
    }
    Trace(Tr(), T_Dev_prt, 1000, "+Dev_Ptr        [%9d] : GetPropertyString: %s (%ld)\n", __LINE__, row->name, index);
    // Reached with *pLength already 0, so both cases end as refusals. No page text is recomputed
    // for them.
    if (State == OPOS_S_CLOSED || !buffer)
        return;
    // These two rows have a null text pointer like ErrorString, so they are recognised by index
    // before that pointer is considered.
    const bool pageText = index == 1008011 || index == 1008012;
    // Called for their effect on PageModeArea and PageModePrintArea, which are read just below;
    // with the order reversed the caller would get the text of an earlier call.
    if (pageText) // recomputed from the page
        index == 1008011 ? GetPageModeArea() : GetPageModePrintArea();
    // A copy of its own, so the length that is checked and the bytes that are copied belong to the
    // same text. The page test comes first, because the null test alone would send the page rows
    // to ErrorText.
    const std::string text = pageText     ? (index == 1008011 ? PageModeArea : PageModePrintArea)
                             : !row->text ? ErrorText()
                                          : this->*(row->text);
    // The text must leave room for its zero: a size of 10 takes 9 characters and refuses 10.
    // Nothing is truncated, the whole text is refused. Testing for less than 1 first keeps a
    // negative size from turning into a huge unsigned one in the cast.
    if (size < 1 || text.size() >= static_cast<size_t>(size)) {
        Trace(Tr(), T_Dev_prt, 100, "Dev_Ptr : GetPropertyString:%s illegal length -\n", row->name);
        return;
    }
    // The extra byte is the terminator that c_str guarantees. The copy goes by length, so a zero
    // inside the text would be carried over too, while the trace below would stop at it.
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    *pLength = static_cast<int32_t>(text.size() + 1);
    Trace(Tr(), T_Dev_prt, 1000, "-Dev_Ptr        [%9d] : GetPropertyString: %s=%s\n", __LINE__, row->name,
          text.c_str());
}

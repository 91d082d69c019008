/*
 * Moves a printer service object between its closed, open and enabled states by writing whole sets
 * of property values, and tears the object down at the end. InitProperty writes the closed values,
 * SetOpenProperty lays common open values down and then adjusts them by printer type, and
 * SetEnableProperty derives line metrics from the station models. ReadStationModels fills those
 * models and consults the presence capabilities, so they must be current before it runs, and the
 * models must be loaded before enabling. MapModeToDots uses the same models to convert units, and
 * Answer records the result code of an operation.
 */
#include "DevPrt/SO_PrinterDevice.h"

#include "DevPrt/PrtHelpers.h"
#include "DevPrt/config_names_printer.h"
#include "comm/buffers.h"
#include "comm/service_pointer.h"
#include "core/opos.h"
#include "platform/kernel_object.h"

#include <cmath>

namespace {

// Text that string properties show in the closed state. SetOpenProperty replaces only some of
// them, such as CheckHealthText and FontTypefaceList, so RecLineCharsList or DeviceDescription
// keeps this text until something else assigns it.
constexpr const char* kError = "[Error]";

using CapMember = std::atomic<int32_t> SO_PrinterDevice::*;

// The slip capabilities that the per-type rules of the open set together, in the order of the
// value rows below. A value of -1 leaves the capability as it is.
constexpr CapMember kSlipCaps[] = {
    &SO_PrinterDevice::CapSlpPresent,     &SO_PrinterDevice::CapSlpFullslip,
    &SO_PrinterDevice::CapSlp2Color,      &SO_PrinterDevice::CapSlpBarCode,
    &SO_PrinterDevice::CapSlpBitmap,      &SO_PrinterDevice::CapSlpBold,
    &SO_PrinterDevice::CapSlpDhigh,       &SO_PrinterDevice::CapSlpDwide,
    &SO_PrinterDevice::CapSlpDwideDhigh,  &SO_PrinterDevice::CapSlpEmptySensor,
    &SO_PrinterDevice::CapSlpItalic,      &SO_PrinterDevice::CapSlpLeft90,
    &SO_PrinterDevice::CapSlpNearEndSensor, &SO_PrinterDevice::CapSlpRight90,
    &SO_PrinterDevice::CapSlpRotate180,   &SO_PrinterDevice::CapSlpUnderline,
};
// Taken from the member list, so a row type always has one slot per capability, 16 here. A row
// with too many values does not compile, but one with too few is filled up with 0, and SetSlipCaps
// writes that 0 instead of leaving the capability alone as -1 would.
constexpr size_t kSlipCapCount = sizeof kSlipCaps / sizeof kSlipCaps[0];
using SlipCapRow = int32_t[kSlipCapCount];
//                                   Prs Full 2C  BC  Bmp Bld Dh  Dw  DwDh Emp It  L90 NE  R90 180 Und
constexpr SlipCapRow kSlipImpact =  {1,  1,   0,  0,  1,  1,  0,  1,  0,   1,  0,  1,  1,  1,  1,  0};
// Not the same as applying no row: these zeros are written over whatever the slip capabilities
// held before.
constexpr SlipCapRow kSlipNone =    {0,  0,   0,  0,  0,  0,  0,  0,  0,   0,  0,  0,  0,  0,  0,  0};
// The -1 stands in the second column, so CapSlpFullslip keeps the value it had before the open,
// which is 0 after InitProperty.
constexpr SlipCapRow kSlipType7 =   {1,  -1,  0,  1,  1,  1,  1,  1,  1,   1,  0,  1,  0,  1,  1,  1};
// Differs from kSlipImpact in two columns only: bar code and underline are 1 here.
constexpr SlipCapRow kSlipFullSlip = {1, 1,   0,  1,  1,  1,  0,  1,  0,   1,  0,  1,  1,  1,  1,  1};

// Every capability of a station that the closed state sets to 0 (the colour and page-mode
// capabilities have rules of their own).
constexpr CapMember kJrnCapsClosed[] = {
    &SO_PrinterDevice::CapJrnPresent,     &SO_PrinterDevice::CapJrn2Color,     &SO_PrinterDevice::CapJrnBold,
    &SO_PrinterDevice::CapJrnCartridgeSensor, &SO_PrinterDevice::CapJrnDhigh, &SO_PrinterDevice::CapJrnDwide,
    &SO_PrinterDevice::CapJrnDwideDhigh,  &SO_PrinterDevice::CapJrnEmptySensor, &SO_PrinterDevice::CapJrnItalic,
    &SO_PrinterDevice::CapJrnNearEndSensor, &SO_PrinterDevice::CapJrnUnderline,
};
// Used for the closed state only. SetOpenProperty assigns the receipt capabilities one by one, so
// a capability added here also needs a line there if its open value is not 0.
constexpr CapMember kRecCapsClosed[] = {
    &SO_PrinterDevice::CapRecPresent,     &SO_PrinterDevice::CapRec2Color,     &SO_PrinterDevice::CapRecBarCode,
    &SO_PrinterDevice::CapRecBitmap,      &SO_PrinterDevice::CapRecBold,  &SO_PrinterDevice::CapRecCartridgeSensor,
    &SO_PrinterDevice::CapRecColor,       &SO_PrinterDevice::CapRecDhigh,      &SO_PrinterDevice::CapRecDwide,
    &SO_PrinterDevice::CapRecDwideDhigh,  &SO_PrinterDevice::CapRecEmptySensor, &SO_PrinterDevice::CapRecItalic,
    &SO_PrinterDevice::CapRecLeft90,      &SO_PrinterDevice::CapRecMarkFeed,   &SO_PrinterDevice::CapRecNearEndSensor,
    &SO_PrinterDevice::CapRecPapercut,    &SO_PrinterDevice::CapRecRight90,    &SO_PrinterDevice::CapRecRotate180,
    &SO_PrinterDevice::CapRecRuledLine,   &SO_PrinterDevice::CapRecStamp,      &SO_PrinterDevice::CapRecUnderline,
};
// The open state leans on these zeros: the bitmap receipt, DLE receipt and plain types apply no
// slip row, so apart from the few slip capabilities that SetOpenProperty writes for every type,
// theirs stay as this list left them.
constexpr CapMember kSlpCapsClosed[] = {
    &SO_PrinterDevice::CapSlpPresent,     &SO_PrinterDevice::CapSlpFullslip,   &SO_PrinterDevice::CapSlp2Color,
    &SO_PrinterDevice::CapSlpBarCode,     &SO_PrinterDevice::CapSlpBitmap,     &SO_PrinterDevice::CapSlpBold,
    &SO_PrinterDevice::CapSlpBothSidesPrint, &SO_PrinterDevice::CapSlpCartridgeSensor, &SO_PrinterDevice::CapSlpDhigh,
    &SO_PrinterDevice::CapSlpDwide,       &SO_PrinterDevice::CapSlpDwideDhigh, &SO_PrinterDevice::CapSlpEmptySensor,
    &SO_PrinterDevice::CapSlpItalic,      &SO_PrinterDevice::CapSlpLeft90,     &SO_PrinterDevice::CapSlpNearEndSensor,
    &SO_PrinterDevice::CapSlpRight90,     &SO_PrinterDevice::CapSlpRotate180,  &SO_PrinterDevice::CapSlpRuledLine,
    &SO_PrinterDevice::CapSlpUnderline,
};

} // namespace

// ---------------------------------------------------------------- construction

SO_PrinterDevice::SO_PrinterDevice(std::shared_ptr<COposTrace> trace) : SO_DeviceCommon(std::move(trace))
{
    // Also gives State its closed value, which the destructor tests, so a printer that was never
    // opened is destroyed without a call to Close.
    InitProperty(); // the events of the printer's threads are made with m_output
}

SO_PrinterDevice::~SO_PrinterDevice()
{
    // A peer's call in flight keeps the printer; then no thread of the printer outlives it (they
    // stop while their events can still be delivered).
    CloseUses();
    StopPowerWatch();
    StopPrinterThreads();
    LeaveEventDelivery(); // no delivery reaches a service being taken apart
    // Destroyed while open: closed as its Close would, so that its claim and its use of the port
    // go with it and nothing names it any more.
    if (State.load() != OPOS_S_CLOSED)
        Close();
    // Outside the condition on purpose: a printer that is already closed, or was never opened,
    // still has to drop out of the registry and the process-wide pointer before its memory goes.
    LeaveProcess();
}

void SO_PrinterDevice::LeaveProcess()
{
    // By identity: the registry is left only by the printer that joined it (its siblings forget it),
    // and the process-wide pointer is emptied only when it names this printer; once cleared, no hook
    // call is inside this printer any more. So nothing keeps a pointer to a closed or destroyed
    // printer however many printers were opened and closed in whatever order.
    m_Peers.Leave(this);
    // The links run both ways. Leave makes the siblings forget this printer, and these four
    // assignments make this printer forget them, so neither side can follow a pointer to an object
    // that has gone.
    CashDrawerObject1 = nullptr;
    CashDrawerObject2 = nullptr;
    MICRObject = nullptr;
    CheckScannerObject = nullptr;
    pPrtSO.Clear(this);
}

// ---------------------------------------------------------------- property values by state

namespace {

// Stores one value through each member pointer. Every store is atomic by itself but the group is
// not, so another thread may see some members changed and others not yet.
void SetAll(SO_PrinterDevice* p, std::initializer_list<CapMember> caps, int32_t value)
{
    for (CapMember m : caps)
        p->*m = value;
}

template <size_t N> void SetAll(SO_PrinterDevice* p, const CapMember (&caps)[N], int32_t value)
{
    for (CapMember m : caps)
        p->*m = value;
}

void SetSlipCaps(SO_PrinterDevice* p, const SlipCapRow& row)
{
    // Row position and capability are tied by index alone, so the columns must stay in the order
    // of kSlipCaps. For kSlipType7, index 0 writes 1 to CapSlpPresent, index 1 is skipped because
    // it is -1, and index 2 writes 0 to CapSlp2Color.
    for (size_t i = 0; i < kSlipCapCount; ++i)
        if (row[i] >= 0)
            p->*kSlipCaps[i] = row[i];
}

// CapRecPageMode and CapSlpPageMode of the closed and the open state.
void SetPageModeCaps(SO_PrinterDevice* p)
{
    // These two follow the printer type even in the closed state, which is why they are missing
    // from the closed lists. The receipt has two ways to get page mode: the type has it outright,
    // or the type has it only on the platform that m_bTorvanePlatform marks.
    const int32_t type = p->m_myPrinter_type;
    p->CapRecPageMode = (PrinterTypeHas(type, PrinterCap::kRecPageMode) ||
                         (PrinterTypeHas(type, PrinterCap::kTorvanePageMode) && p->m_bTorvanePlatform))
                            ? 1
                            : 0;
    p->CapSlpPageMode = PrinterTypeHas(type, PrinterCap::kSlpPageMode) ? 1 : 0;
}

} // namespace

// Writes every closed value without looking at the previous state, so it can serve both a new
// object and one that was open. Later steps build on it: SetOpenProperty does not repeat each
// assignment made here.
void SO_PrinterDevice::InitProperty()
{
    // base
    SetCOFreezeEvents(0);
    CheckHealthText = kError;
    ServiceObjectDescription = kError;
    Claimed = 0;
    DeviceEnabled = 0;
    SetFreezeEvents(0);
    OutputID = 0;
    ResultCode = OPOS_E_CLOSED;
    ResultCodeExtended = 0;
    State = OPOS_S_CLOSED;
    ServiceObjectVersion = 0;
    DeviceDescription = kError;
    m_DeviceName = kError;

    // general capabilities
    CapCharacterSet = 998;
    SetAll(this, {&SO_PrinterDevice::CapTransaction, &SO_PrinterDevice::CapConcurrentJrnRec,
                  &SO_PrinterDevice::CapConcurrentJrnSlp, &SO_PrinterDevice::CapConcurrentRecSlp,
                  &SO_PrinterDevice::CapCoverSensor, &SO_PrinterDevice::CapCompareFirmwareVersion,
                  &SO_PrinterDevice::CapUpdateFirmware, &SO_PrinterDevice::CapConcurrentPageMode},
           0);

    SetPageModeCaps(this);

    // The journal and slip colour capabilities are 1 while closed and go to 0 in SetOpenProperty,
    // the reverse of the usual direction, so they cannot join the lists that are set to 0.
    CapJrnColor = 1;
    SetAll(this, kJrnCapsClosed, 0);
    SetAll(this, kRecCapsClosed, 0);
    m_Renderer.m_myKRVColorTest = 0;
    CapSlpColor = 1;
    SetAll(this, kSlpCapsClosed, 0);
    SlpPrintSide = 0;

    // properties
    m_AsyncMode = 0;
    CartridgeNotify = 0;
    CharacterSet = 850;
    CharacterSetList = kError;
    m_CoverOpen = 0;
    ErrorLevel = 0;
    ErrorStation = 0;
    SetErrorText(kError);
    FontTypefaceList = kError;
    FlagWhenIdle = 0;
    MapMode = 0;
    RotateSpecial = 0;

    JrnCartridgeState = kCartridgeOK;
    JrnLineChars = 0;
    JrnLineCharsList = kError;
    SetAll(this, {&SO_PrinterDevice::JrnLineHeight, &SO_PrinterDevice::JrnLineSpacing, &SO_PrinterDevice::JrnLineWidth,
                  &SO_PrinterDevice::JrnLetterQuality, &SO_PrinterDevice::JrnEmpty, &SO_PrinterDevice::JrnNearEnd},
           0);

    RecCartridgeState = kCartridgeOK;
    RecLineChars = 0;
    RecLineCharsList = kError;
    SetAll(this, {&SO_PrinterDevice::RecLineHeight, &SO_PrinterDevice::RecLineSpacing, &SO_PrinterDevice::RecLineWidth,
                  &SO_PrinterDevice::RecLetterQuality, &SO_PrinterDevice::RecSidewaysMaxLines,
                  &SO_PrinterDevice::RecSidewaysMaxChars, &SO_PrinterDevice::RecLinesToPaperCut},
           0);
    m_RecEmpty = 0;
    m_RecNearEnd = 0;
    // 0 means no override. SetEnableProperty replaces its computed RecLinesToPaperCut only when
    // this is above 0.
    RecLinesBeforePaperCut = 0;
    RecBarCodeRotationList = kError;

    SlpCartridgeState = kCartridgeOK;
    SlpLineChars = 0;
    SlpLineCharsList = kError;
    SetAll(this, {&SO_PrinterDevice::SlpLineHeight, &SO_PrinterDevice::SlpLineSpacing, &SO_PrinterDevice::SlpLineWidth,
                  &SO_PrinterDevice::SlpLetterQuality},
           0);
    m_SlpEmpty = 0;
    m_SlpNearEnd = 0;
    Trace(Tr(), T_Dev_prt, 500, " Dev_Ptr        [%9d] : InitProperty: SlpNearEnd=%ld\n", __LINE__, m_SlpNearEnd.load());
    SetAll(this, {&SO_PrinterDevice::SlpSidewaysMaxLines, &SO_PrinterDevice::SlpSidewaysMaxChars,
                  &SO_PrinterDevice::SlpMaxLines, &SO_PrinterDevice::SlpLinesNearEndToEnd},
           0);
    SlpBarCodeRotationList = kError;

    // output flags
    m_bDataWritten = 0;
    m_bPrintNormal = 0;

    // page mode
    PageModeArea = "---";
    // The print area is held twice, as text for the property and as a rectangle in
    // m_PageModePrintRect. Both are reset together so that they describe the same empty area.
    PageModePrintArea = "0,0,0,0";
    m_PageModePrintRect = PrintArea{};
    SetAll(this, {&SO_PrinterDevice::PageModeStation, &SO_PrinterDevice::PageModeDescriptor,
                  &SO_PrinterDevice::PageModeHorizontalPosition, &SO_PrinterDevice::PageModeVerticalPosition},
           0);
    PageModePrintDirection = 1;
    m_PageModeBuffer.clear();
    m_PageModeTimeout = 0;
    m_PageModeDotsPerInch = -1;

    // status
    m_bUSMError = 0;
}

// Needs m_myPrinter_type to be set already, because both the page-mode capabilities and the switch
// below depend on it. The values up to the switch are the defaults for all types and the switch
// then overwrites some of them, so a default moved below it would undo a type's rule.
void SO_PrinterDevice::SetOpenProperty()
{
    Trace(Tr(), T_Dev_prt, 1000, "+Dev_Ptr        [%9d] : SetOpenProperty\n", __LINE__);

    CheckHealthText.clear();
    Claimed = 0;
    SetFreezeEvents(0);
    OutputID = 0;
    ResultCodeExtended = 0;

    CapCharacterSet = 998;
    SetAll(this, {&SO_PrinterDevice::CapConcurrentJrnRec, &SO_PrinterDevice::CapConcurrentJrnSlp,
                  &SO_PrinterDevice::CapConcurrentRecSlp},
           0);
    CapCoverSensor = 1;
    CapTransaction = 1;

    SetAll(this, {&SO_PrinterDevice::CapJrnCartridgeSensor, &SO_PrinterDevice::CapJrnColor},
           0);
    // Clears the journal for every type first; only the journal printer case below raises some of
    // these again.
    SetAll(this, kJrnCapsClosed, 0);

    CapRecCartridgeSensor = 0;
    CapRecColor = 0;
    CapRecPresent = 1;
    CapRec2Color = 0;
    CapRecBarCode = 1;
    CapRecBitmap = 1;
    CapRecBold = 0;
    CapRecDhigh = 1;
    CapRecDwide = 1;
    CapRecDwideDhigh = 1;
    CapRecEmptySensor = 1;
    CapRecItalic = 0;
    CapRecLeft90 = 1;
    CapRecMarkFeed = 0;
    CapRecNearEndSensor = 1;
    CapRecPapercut = 1;
    CapRecRight90 = 1;
    CapRecRotate180 = 1;
    CapRecStamp = 0;
    CapRecUnderline = 0;

    RecBarCodeRotationList = "0";
    // Must be cleared before the switch, since rotatingReceipt adds its bits with an OR. Starting
    // from 0 the result is exactly 0x103, while bits from an earlier open would otherwise remain.
    m_RotationCapBits = 0;
    RecBitmapRotationList = "0";

    SetAll(this, {&SO_PrinterDevice::CapCompareFirmwareVersion, &SO_PrinterDevice::CapUpdateFirmware,
                  &SO_PrinterDevice::CapConcurrentPageMode},
           0);
    SetPageModeCaps(this);
    SetAll(this, {&SO_PrinterDevice::CapRecRuledLine, &SO_PrinterDevice::CapSlpRuledLine,
                  &SO_PrinterDevice::CapSlpCartridgeSensor, &SO_PrinterDevice::CapSlpColor},
           0);

    m_AsyncMode = 0;
    CartridgeNotify = 0;
    ErrorLevel = 1;
    ErrorStation = 0;
    SetErrorText("");
    FontTypefaceList.clear();
    SlpBarCodeRotationList = "0";
    FlagWhenIdle = 0;
    // In map mode 1 MapModeToDots hands values back unchanged, so a newly opened printer works in
    // dots and needs no valid dot size for that conversion.
    MapMode = 1;
    RotateSpecial = 1;
    SlpBitmapRotationList = "0";
    PageModeArea.clear();
    PageModeDescriptor = 3;
    SetCOFreezeEvents(0);

    // The rules shared by the text printers with rotation, bold, underline and italics.
    auto rotatingReceipt = [this] {
        // Replaces the default "0" for bar codes only; RecBitmapRotationList keeps its "0". The
        // lambda touches no slip capability, so the two cases that use it pick their slip row
        // independently.
        RecBarCodeRotationList = "0,R90,L90,180";
        CapRecBold = 1;
        CapRecUnderline = 1;
        CapRecItalic = 1;
        m_bRecBitmapSupported = 1;
        m_RotationCapBits |= 0x103;
        m_bSuperscriptSupported = 1;
        m_bSubscriptSupported = 1;
        CapRec2Color = 0;
    };

    // The table maps many printer types to a few rule sets. A type with kNone keeps the defaults
    // above exactly as they are.
    switch (PrinterTypeValuesOf(m_myPrinter_type).openCaps) {
    case OpenCaps::kBitmapReceipt:
        m_bRecBitmapSupported = 1;
        CapRecNearEndSensor = 0;
        break;
    case OpenCaps::kImpactSlip:
        CapSlpBothSidesPrint = 0;
        SetSlipCaps(this, kSlipImpact);
        m_bRecBitmapSupported = 1;
        break;
    case OpenCaps::kRotatingReceipt:
        SetSlipCaps(this, kSlipNone);
        rotatingReceipt();
        break;
    // This case also takes defaults away: the cover sensor and the paper cut go to 0, while the
    // three concurrent-printing capabilities go from 0 to 1.
    case OpenCaps::kJournalPrinter:
        SlpBarCodeRotationList = "0";
        SetAll(this, {&SO_PrinterDevice::CapConcurrentJrnRec, &SO_PrinterDevice::CapConcurrentJrnSlp,
                      &SO_PrinterDevice::CapConcurrentRecSlp},
               1);
        m_bRecBitmapSupported = 1;
        m_bSlpBitmapSupported = 1;
        CapCoverSensor = 0;
        CapJrnPresent = 1;
        CapJrn2Color = 0;
        CapJrnBold = 1;
        CapJrnDhigh = 1;
        CapJrnDwide = 1;
        CapJrnDwideDhigh = 1;
        CapJrnItalic = 0;
        CapJrnNearEndSensor = 1;
        CapJrnUnderline = 1;
        CapRecBold = 1;
        CapRecPapercut = 0;
        CapRecUnderline = 1;
        CapRecLeft90 = 1;
        SetSlipCaps(this, kSlipType7);
        break;
    // Bar codes and both 90 degree rotations are withdrawn, but CapRecRotate180 is not touched and
    // stays at its default of 1.
    case OpenCaps::kDleReceipt:
        CapRec2Color = 1;
        CapRecBarCode = 0;
        CapRecBold = 1;
        CapRecUnderline = 1;
        CapRecLeft90 = 0;
        CapRecRight90 = 0;
        CapRecNearEndSensor = 0;
        break;
    case OpenCaps::kRotatingFullSlip:
        SlpBarCodeRotationList = "0,180";
        SetSlipCaps(this, kSlipFullSlip);
        rotatingReceipt();
        break;
    case OpenCaps::kNone:
        break;
    }
    // Stored last, so State does not report idle before the capabilities and defaults of the type
    // are in place.
    State = OPOS_S_IDLE;
}

// Brings the properties to their start values for an enabled device. It reads the station models,
// the character counts and the capabilities but does not load them, so the open must have
// completed first. Values a station may have had from an earlier enable are overwritten.
void SO_PrinterDevice::SetEnableProperty()
{
    Trace(Tr(), T_Dev_prt, 1000, "+Dev_Ptr        [%9d] : SetEnableProperty  ^%s\n", __LINE__, m_InstanceTag);
    const int32_t type = m_myPrinter_type;
    const StationModel& jrn = m_StationModel[kModelJournal];
    const StationModel& rec = m_StationModel[kModelReceipt];
    const StationModel& slp = m_StationModel[kModelSlip];

    m_myBegRemoval = 0;
    m_myBegInsertion = 0;
    m_CoverOpen = 0;
    m_iSlpLinesCount = 0;
    m_iSlpLinesRemaining = 0;
    {
        // the glyphs are loaded again with the next text that needs them
        CCritSecLock lock(&m_Renderer.m_RenderLock, __func__, __LINE__);
        // The render lock covers just these two flags and is released at the closing brace, so it
        // is not held during the property assignments that follow.
        m_Renderer.m_bGlyphs999Loaded = false;
        m_Renderer.m_bGlyphs858Loaded = false;
    }

    RecLineChars = m_ReceiptLineChars;
    JrnCartridgeState = kCartridgeOK;
    RecCartridgeState = kCartridgeOK;
    // Journal values are zeroed for every type here and filled in again further down only for
    // types with a journal, so a printer without one reports 0 throughout.
    SetAll(this, {&SO_PrinterDevice::JrnCurrentCartridge, &SO_PrinterDevice::JrnLineChars,
                  &SO_PrinterDevice::JrnLineHeight, &SO_PrinterDevice::JrnLineSpacing, &SO_PrinterDevice::JrnLineWidth,
                  &SO_PrinterDevice::JrnLetterQuality, &SO_PrinterDevice::JrnEmpty, &SO_PrinterDevice::JrnNearEnd,
                  &SO_PrinterDevice::RecCurrentCartridge},
           0);

    m_RecLineHeightDots = TruncToInt32(rec.DotsPerCharHeight);
    RecLineHeight = m_RecLineHeightDots;
    m_RecLineSpacingDots = TruncToInt32(rec.DotsPerLinespace);
    RecLineSpacing = m_RecLineSpacingDots;
    RecLineWidth = m_RecLineDots;
    RecLetterQuality = 0;
    m_RecEmpty = 0;
    m_RecNearEnd = 0;
    // First of several values for this property, where the last matching rule wins: 7 by default,
    // then 0 or 5 for the 203 forms, 10 with a journal, 7 again for slip types with extended
    // commands, and finally RecLinesBeforePaperCut. A type with journal, slip properties and
    // extended commands thus goes 7, 10, 7.
    RecLinesToPaperCut = 7;
    RecSidewaysMaxLines = rec.SidewaysMaxLines;
    RecSidewaysMaxChars = rec.SidewaysMaxChars;
    SlpCartridgeState = kCartridgeOK;
    SlpCurrentCartridge = 0;

    if (PrinterTypeHas(type, PrinterCap::kReceipt203Forms))
        RecLinesToPaperCut = CapRecPapercut == 1 ? 0 : 5;

    if (PrinterTypeHas(type, PrinterCap::kJournal)) {
        JrnLineChars = m_JournalLineChars;
        m_JrnLineHeightDots = TruncToInt32(jrn.DotsPerCharHeight);
        JrnLineHeight = m_JrnLineHeightDots;
        m_JrnLineSpacingDots = TruncToInt32(jrn.DotsPerLinespace);
        JrnLineSpacing = m_JrnLineSpacingDots;
        RecLinesToPaperCut = 10;
        JrnLineWidth = m_JrnLineDots;
    }

    if (PrinterTypeHas(type, PrinterCap::kSlipProperties)) {
        SlpLineChars = m_SlipLineChars;
        SlpPrintSide = 0;
        m_SlpLineHeightDots = TruncToInt32(slp.DotsPerCharHeight);
        SlpLineHeight = m_SlpLineHeightDots;
        m_SlpLineSpacingDots = TruncToInt32(slp.DotsPerLinespace);
        SlpLineSpacing = m_SlpLineSpacingDots;
        SlpLineWidth = m_SlpLineDots;
        SlpLetterQuality = 0;
        // Empty and near end both start at 1, so a slip station reports no paper from the moment
        // of enabling until something changes these values. The receipt starts the other way
        // round, with both at 0.
        m_SlpEmpty = 1;
        Trace(Tr(), T_Dev_prt, 500, " Dev_Ptr        [%9d] : SetEnableProperty: m_SlpEmpty=%ld\n", __LINE__,
              m_SlpEmpty.load());
        m_SlipEmptyDelayCopy = m_SlipEmptyDelay;
        m_SlpNearEnd = 1;
        Trace(Tr(), T_Dev_prt, 500, " Dev_Ptr        [%9d] : SetEnableProperty: SlpNearEnd=%ld\n", __LINE__,
              m_SlpNearEnd.load());
        SlpSidewaysMaxLines = slp.SidewaysMaxLines;
        SlpSidewaysMaxChars = slp.SidewaysMaxChars;
        SlpMaxLines = 0;
        SlpLinesNearEndToEnd = PrinterTypeHas(type, PrinterCap::kJournal) ? 0 : 4;
        // The running count starts from the property just set, 4 lines or 0 with a journal. Types
        // without slip properties keep the 0 assigned at the top of the method.
        m_iSlpLinesRemaining = SlpLinesNearEndToEnd.load();
        if (PrinterTypeHas(type, PrinterCap::kExtendedCommands))
            RecLinesToPaperCut = 7;
    }

    // Has to stay behind all the type rules, or they would overwrite the configured number. With
    // RecLinesBeforePaperCut at 3 on a supporting type the property ends as 3; with 0 or a
    // negative number the type's value stands.
    if (RecLinesBeforePaperCut > 0 && SupportsLinesToPaperCut(type)) {
        RecLinesToPaperCut = RecLinesBeforePaperCut;
        Trace(Tr(), T_Dev_prt, 500, " Dev_Ptr        [%9d] : Set RecLinesToPaperCut= %ld\n", __LINE__,
              RecLinesToPaperCut.load());
    }
    Trace(Tr(), T_Dev_prt, 1000, "-Dev_Ptr        [%9d] : SetEnableProperty\n", __LINE__);
}

// ---------------------------------------------------------------- units and events

int32_t SO_PrinterDevice::MapModeToDots(int32_t value, bool horizontal) const
{
    const int32_t mode = MapMode.load();
    if (mode == 1)
        return value;
    const int32_t station = m_myStation.load();
    // Any station other than receipt or slip falls through to the journal model, so an unexpected
    // station number yields journal units instead of an error.
    const StationModel& model = station == kStationReceipt ? m_StationModel[kModelReceipt]
                                : station == kStationSlip  ? m_StationModel[kModelSlip]
                                                           : m_StationModel[kModelJournal];
    const double d = horizontal ? model.DotWidth_Mm : model.DotHeight_Mm;
    // Written as a negated comparison because NaN fails every comparison and is caught along with
    // 0 and negative sizes. An infinite size passes that test and needs the second one.
    if (!(d > 0) || !std::isfinite(d))
        return 0;
    const double f = 1.0 / d;
    double r;
    // Each mode turns the value into millimetres and multiplies by dots per millimetre. With a dot
    // of 0.125 mm the factor is 8: in mode 2 a value of 1440 is 25.4 mm or 203.2 dots, in mode 3 a
    // value of 1000 gives the same, and in mode 4 a value of 500 is 5 mm or 40 dots.
    switch (mode) {
    case 2:
        r = (value * 25.4 / 1440) * f;
        break;
    case 3:
        r = (value * 25.4 / 1000) * f;
        break;
    case 4:
        r = (value / 100.0) * f;
        break;
    default:
        return 0;
    }
    // Outside the 64-bit range (a dot size next to 0) the conversion has no value: 0 as for no size.
    if (!std::isfinite(r) || std::fabs(r) >= 9.2e18)
        return 0;
    // The fraction is cut towards 0, so 203.2 becomes 203 and -3.7 becomes -3. Going through 64
    // bits and unsigned types keeps the low 32 bits of a large result, so 4294967301 comes out as
    // 5, where a direct cast from double to int32_t would be undefined.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(r))));
}

// Either of the two freeze flags is enough to hold events back. Both InitProperty and
// SetOpenProperty clear the pair, so a newly opened printer starts unblocked.
bool SO_PrinterDevice::IsEventDeliveryBlocked() const
{
    return GetCOFreezeEvents() != 0 || GetFreezeEvents() != 0;
}

// ---------------------------------------------------------------- station models

int32_t SO_PrinterDevice::ReadStationModels(plat::reg::HKey deviceKey)
{
    // Every open starts from fresh records: a value an earlier open read must not survive.
    for (StationModel& m : m_StationModel)
        m = StationModel{};

    // Selects the zone code handed to ReadPrinterModel from the receipt's characters per line.
    // Only 35 characters needs the m_PrintZone setting to decide, giving 4 when it is 1 and 2
    // otherwise; a count not listed keeps 0.
    int32_t printZone = 0;
    switch (m_ReceiptLineChars) {
    case 33:
        printZone = 1;
        break;
    case 35:
        printZone = m_PrintZone == 1 ? 4 : 2;
        break;
    case 42:
        printZone = 8;
        break;
    default:
        break;
    }

    CRegKeyHolder generic(false);
    const bool haveGeneric = generic.Open(deviceKey, cfg::station::kGenericKey) == plat::reg::kOk;
    struct Station {
        int32_t model;
        const char* keyName;
        const std::atomic<int32_t>* present;
    };
    const Station stations[] = {{kModelJournal, cfg::station::kJournalKey, &CapJrnPresent},
                                {kModelReceipt, cfg::station::kReceiptKey, &CapRecPresent},
                                {kModelSlip, cfg::station::kSlipKey, &CapSlpPresent}};
    // With the generic key all three stations are read from it, present or not. Without it each
    // station uses its own key, and one whose presence capability is 0 is skipped and keeps the
    // fresh default record.
    for (const Station& s : stations) {
        if (!haveGeneric && s.present->load() == 0)
            continue;
        CRegKeyHolder own(true);
        plat::reg::HKey key = generic.Get();
        if (!haveGeneric) {
            own.Open(deviceKey, s.keyName);
            key = own.Get(); // 0 when it cannot be created: every value takes its default
        }
        StationModel& m = m_StationModel[s.model];
        // The receipt's capability is applied to every station read. A value other than 0 or 1 is
        // ignored and the record keeps its default.
        const int32_t twoColor = CapRec2Color.load();
        if (twoColor == 0 || twoColor == 1)
            m.TwoColor = twoColor;
        m.ReadPrinterModel(key, s.model, m_myPrinter_type, false, printZone, Tr());
    }

    m_JrnLineSpacingDots = TruncToInt32(m_StationModel[kModelJournal].DotsPerLinespace);
    m_RecLineSpacingDots = TruncToInt32(m_StationModel[kModelReceipt].DotsPerLinespace);
    m_SlpLineSpacingDots = TruncToInt32(m_StationModel[kModelSlip].DotsPerLinespace);

    // Other types are finished here. A journal printer goes on to the checks below, which need
    // equal counts on all stations: receipt 42 and slip 42 with journal 35 is refused. By then the
    // models and line spacings are already filled in, so an illegal answer does not mean they are
    // untouched.
    if (!PrinterTypeHas(m_myPrinter_type, PrinterCap::kJournal))
        return OPOS_SUCCESS;

    // Type 7: one font for all three stations, its dot width by the character count.
    if (m_SlipLineChars != m_ReceiptLineChars) {
        Trace(Tr(), T_Dev_prt, 100, " Dev_Ptr        [%9ld] SO_POSPrinter, SlpLineChars: Value: ILLEGAL \n", __LINE__);
        return OPOS_E_ILLEGAL;
    }
    if (m_JournalLineChars != m_ReceiptLineChars) {
        Trace(Tr(), T_Dev_prt, 100, "Dev_Ptr : JrnLineChars: Value: ILLEGAL -\n");
        return OPOS_E_ILLEGAL;
    }
    double width;
    switch (m_ReceiptLineChars) {
    case 33:
        width = 12.6;
        break;
    case 35:
        width = m_PrintZone != 0 ? 14.4 : 11.9;
        break;
    case 42:
        width = 11.95;
        break;
    default:
        Trace(Tr(), T_Dev_prt, 100, "Dev_Ptr : RecLineChars: Value: ILLEGAL -\n");
        return OPOS_E_ILLEGAL;
    }
    // Replaces the width the records held after reading, for all three stations alike. With 42
    // characters per line each of them ends with 11.95.
    for (StationModel& m : m_StationModel)
        m.DotWidth1000th_inch = width;
    return OPOS_SUCCESS;
}

// ---------------------------------------------------------------- virtual operations

int32_t SO_PrinterDevice::Answer(int32_t result)
{
    // Returns what it stores, so a caller can record and return a result in one expression.
    // ResultCodeExtended is left as it was.
    ResultCode = result;
    return result;
}

// Close, Claim, xRelease and CheckHealth: DevPrt/PrtClaim.cpp.

// COFreezeEvents and ClearOutput: DevPrt/PrtEvents.cpp.

// DirectIO: DevPrt/PrtDirectIO.cpp.

// SetPropertyNumber: DevPrt/PrtSetters.cpp.

void SO_PrinterDevice::SetPropertyString(int32_t index, const char* text, int32_t /*length*/)
{
    constexpr int32_t kPageModePrintArea = 1008012;
    if (index == kPageModePrintArea) {
        // The closed state is tested for this property only; every other index is answered as
        // illegal whatever the state. Once open, the setter receives the text and deals with the
        // result.
        State == OPOS_S_CLOSED ? Answer(OPOS_E_CLOSED) : SetPageModePrintArea(text);
        return;
    }
    // Affects the trace alone. A known string property such as 1008011 and an unknown index such
    // as 1000005 both end as illegal, but only the unknown one is written to the trace.
    const bool known = (index >= 1000001 && index <= 1000004) || (index >= 1008001 && index <= 1008011);
    if (!known)
        Trace(Tr(), T_Dev_prt, 100, "- Dev_Ptr        [%9d] : SetPropertyString:illegal index: PropIndex=%ld \n",
              __LINE__, index);
    Answer(OPOS_E_ILLEGAL);
}

// GetPropertyNumber and GetPropertyString: DevPrt/PrtProperties.cpp.

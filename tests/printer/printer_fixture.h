// Shared pieces of the printer tests: a printer object, a text snapshot of its property values and
// golden files under tests/printer/golden (KRV_UPDATE_GOLDEN=1 rewrites them instead of comparing).
#pragma once

#include "DevPrt/SO_PrinterDevice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace prttest {

using Number = const std::atomic<int32_t>& (*)(const SO_PrinterDevice&);
using Text = std::string (*)(const SO_PrinterDevice&);

// Pairs the member's own name, as text, with a lambda that captures nothing and so converts to a
// plain function pointer. It returns a reference because an atomic cannot be copied; the value is
// read only when the caller loads it. Renaming a member therefore also changes its line in the
// golden files.
#define KRV_NUM(name) {#name, [](const SO_PrinterDevice& p) -> const std::atomic<int32_t>& { return p.name; }}
// Unlike the number form, this returns a copy, so the text is read at the moment of the call.
#define KRV_TXT(name) {#name, [](const SO_PrinterDevice& p) -> std::string { return p.name; }}

// Every number and text property the printer keeps, with the status members that stand for
// CoverOpen, RecEmpty, RecNearEnd, SlpEmpty, SlpNearEnd and AsyncMode.
inline const std::pair<const char*, Number> kNumbers[] = {
    KRV_NUM(State), KRV_NUM(ResultCode), KRV_NUM(ResultCodeExtended), KRV_NUM(Claimed), KRV_NUM(DeviceEnabled),
    KRV_NUM(OutputID), KRV_NUM(CharacterSet), KRV_NUM(m_bFreezeEvents), KRV_NUM(m_bCOFreezeEvents),
    KRV_NUM(CapCharacterSet), KRV_NUM(CapConcurrentJrnRec), KRV_NUM(CapConcurrentJrnSlp),
    KRV_NUM(CapConcurrentPageMode), KRV_NUM(CapConcurrentRecSlp), KRV_NUM(CapCompareFirmwareVersion),
    KRV_NUM(CapCoverSensor), KRV_NUM(CapMapCharacterSet), KRV_NUM(CapTransaction), KRV_NUM(CapUpdateFirmware),
    KRV_NUM(CapJrnPresent), KRV_NUM(CapJrn2Color), KRV_NUM(CapJrnBold), KRV_NUM(CapJrnCartridgeSensor),
    KRV_NUM(CapJrnColor), KRV_NUM(CapJrnDhigh), KRV_NUM(CapJrnDwide), KRV_NUM(CapJrnDwideDhigh),
    KRV_NUM(CapJrnEmptySensor), KRV_NUM(CapJrnItalic), KRV_NUM(CapJrnNearEndSensor), KRV_NUM(CapJrnUnderline),
    KRV_NUM(CapRecPresent), KRV_NUM(CapRec2Color), KRV_NUM(CapRecBarCode), KRV_NUM(CapRecBitmap),
    KRV_NUM(CapRecBold), KRV_NUM(CapRecCartridgeSensor), KRV_NUM(CapRecColor), KRV_NUM(CapRecDhigh),
    KRV_NUM(CapRecDwide), KRV_NUM(CapRecDwideDhigh), KRV_NUM(CapRecEmptySensor), KRV_NUM(CapRecItalic),
    KRV_NUM(CapRecLeft90), KRV_NUM(CapRecMarkFeed), KRV_NUM(CapRecNearEndSensor), KRV_NUM(CapRecPageMode),
    KRV_NUM(CapRecPapercut), KRV_NUM(CapRecRight90), KRV_NUM(CapRecRotate180), KRV_NUM(CapRecRuledLine),
    KRV_NUM(CapRecStamp), KRV_NUM(CapRecUnderline), KRV_NUM(CapSlpPresent), KRV_NUM(CapSlpFullslip),
    KRV_NUM(CapSlp2Color), KRV_NUM(CapSlpBarCode), KRV_NUM(CapSlpBitmap), KRV_NUM(CapSlpBold),
    KRV_NUM(CapSlpBothSidesPrint), KRV_NUM(CapSlpCartridgeSensor), KRV_NUM(CapSlpColor), KRV_NUM(CapSlpDhigh),
    KRV_NUM(CapSlpDwide), KRV_NUM(CapSlpDwideDhigh), KRV_NUM(CapSlpEmptySensor), KRV_NUM(CapSlpItalic),
    KRV_NUM(CapSlpLeft90), KRV_NUM(CapSlpNearEndSensor), KRV_NUM(CapSlpPageMode), KRV_NUM(CapSlpRight90),
    KRV_NUM(CapSlpRotate180), KRV_NUM(CapSlpRuledLine), KRV_NUM(CapSlpUnderline), KRV_NUM(m_AsyncMode),
    KRV_NUM(CartridgeNotify), KRV_NUM(m_CoverOpen), KRV_NUM(ErrorLevel), KRV_NUM(ErrorStation),
    KRV_NUM(FlagWhenIdle), KRV_NUM(MapCharacterSet), KRV_NUM(MapMode), KRV_NUM(RotateSpecial),
    KRV_NUM(JrnCartridgeState), KRV_NUM(JrnCurrentCartridge), KRV_NUM(JrnEmpty), KRV_NUM(JrnLetterQuality),
    KRV_NUM(JrnLineChars), KRV_NUM(JrnLineHeight), KRV_NUM(JrnLineSpacing), KRV_NUM(JrnLineWidth),
    KRV_NUM(JrnNearEnd), KRV_NUM(RecCartridgeState), KRV_NUM(RecCurrentCartridge), KRV_NUM(m_RecEmpty),
    KRV_NUM(RecLetterQuality), KRV_NUM(RecLineChars), KRV_NUM(RecLineHeight), KRV_NUM(RecLineSpacing),
    KRV_NUM(RecLineWidth), KRV_NUM(RecLinesToPaperCut), KRV_NUM(m_RecNearEnd), KRV_NUM(RecSidewaysMaxChars),
    KRV_NUM(RecSidewaysMaxLines), KRV_NUM(SlpCartridgeState), KRV_NUM(SlpCurrentCartridge), KRV_NUM(m_SlpEmpty),
    KRV_NUM(SlpLetterQuality), KRV_NUM(SlpLineChars), KRV_NUM(SlpLineHeight), KRV_NUM(SlpLinesNearEndToEnd),
    KRV_NUM(SlpLineSpacing), KRV_NUM(SlpLineWidth), KRV_NUM(SlpMaxLines), KRV_NUM(m_SlpNearEnd),
    KRV_NUM(SlpPrintSide), KRV_NUM(SlpSidewaysMaxChars), KRV_NUM(SlpSidewaysMaxLines), KRV_NUM(PageModeDescriptor),
    KRV_NUM(PageModeHorizontalPosition), KRV_NUM(PageModePrintDirection), KRV_NUM(PageModeStation),
    KRV_NUM(PageModeVerticalPosition),
};

// ErrorString is written out by hand because its text comes from a method, ErrorText(), and not
// from a member of that name. The order of the entries is the order of the lines in the snapshot,
// so moving one changes the golden files.
inline const std::pair<const char*, Text> kTexts[] = {
    KRV_TXT(CheckHealthText), KRV_TXT(DeviceDescription), KRV_TXT(m_DeviceName), KRV_TXT(ServiceObjectDescription),
    KRV_TXT(CharacterSetList), KRV_TXT(JrnLineCharsList), KRV_TXT(RecLineCharsList), KRV_TXT(SlpLineCharsList),
    {"ErrorString", [](const SO_PrinterDevice& p) { return p.ErrorText(); }}, KRV_TXT(FontTypefaceList),
    KRV_TXT(RecBarCodeRotationList),
    KRV_TXT(SlpBarCodeRotationList), KRV_TXT(RecBitmapRotationList), KRV_TXT(SlpBitmapRotationList),
    KRV_TXT(PageModeArea), KRV_TXT(PageModePrintArea),
};

#undef KRV_NUM
#undef KRV_TXT

// "name=value" lines of every property, with the internal flags the open sets beside them.
inline std::string Snapshot(const SO_PrinterDevice& p)
{
    std::ostringstream s;
    // Each number is loaded on its own, so the snapshot is not one atomic picture: if another
    // thread changes the printer meanwhile, earlier lines may show the old state and later ones
    // the new.
    for (const auto& [name, member] : kNumbers)
        s << name << '=' << member(p).load() << '\n';
    // These members stand outside the two tables and are written one by one. Their place, after
    // the numbers and before the texts, is part of the golden format.
    s << "ServiceObjectVersion=" << p.ServiceObjectVersion << '\n';
    s << "RecLinesBeforePaperCut=" << p.RecLinesBeforePaperCut << '\n';
    s << "m_bRecBitmapSupported=" << p.m_bRecBitmapSupported << '\n';
    s << "m_bSlpBitmapSupported=" << p.m_bSlpBitmapSupported << '\n';
    s << "m_bSuperscriptSupported=" << p.m_bSuperscriptSupported << '\n';
    s << "m_bSubscriptSupported=" << p.m_bSubscriptSupported << '\n';
    s << "m_RotationCapBits=" << p.m_RotationCapBits << '\n';
    // The quotes make an empty text or a trailing space visible, as in PageModeArea="". Quotes and
    // line feeds inside a value are not escaped.
    for (const auto& [name, member] : kTexts)
        s << name << "=\"" << member(p) << "\"\n";
    return s.str();
}

// The folder is the test folder's name below tests, not a path: the name a.txt with the default
// folder gives tests/printer/golden/a.txt below KRV_SOURCE_DIR.
inline std::string GoldenPath(const std::string& name, const std::string& folder = "printer")
{
    // The std::string around the macro is needed for the concatenation, since two character
    // pointers cannot be added.
    return std::string(KRV_SOURCE_DIR) + "/tests/" + folder + "/golden/" + name;
}

// Compares `text` with the golden file of tests/<folder>/golden, or writes it when KRV_UPDATE_GOLDEN
// is set.
inline void ExpectGolden(const std::string& name, const std::string& text, const std::string& folder = "printer")
{
    const std::string path = GoldenPath(name, folder);
    const char* update = std::getenv("KRV_UPDATE_GOLDEN");
    // Unset, empty or any value starting with 0 means compare; 1 or yes means rewrite. Only the
    // first character is looked at, so 01 also compares.
    if (update && *update && *update != '0') {
        // The temporary stream is flushed and closed at the end of this statement. It replaces an
        // existing file but creates no folder, so the golden folder must exist beforehand. Nothing
        // is compared in this mode.
        std::ofstream(path, std::ios::binary) << text;
        return;
    }
    // Binary on both the writing and the reading side keeps line ends byte for byte as the
    // snapshot made them.
    std::ifstream in(path, std::ios::binary);
    // A fatal assertion needs a function returning void, and it leaves only this helper: the
    // calling test goes on unless it checks for the failure itself.
    ASSERT_TRUE(in) << "missing golden file " << path;
    std::ostringstream want;
    // An empty golden file makes this insertion set the stream's fail bit, but the collected text
    // is then simply empty and still compares correctly with an empty snapshot.
    want << in.rdbuf();
    EXPECT_EQ(text, want.str()) << "golden file " << path;
}

// Every call builds a separate printer owned by the caller, so tests share no printer object
// through this helper. Without an argument the constructor receives a null trace pointer.
inline std::unique_ptr<SO_PrinterDevice> NewPrinter(std::shared_ptr<COposTrace> trace = nullptr)
{
    // The pointer was taken by value, so moving it hands on this function's share without another
    // change to the reference count.
    return std::make_unique<SO_PrinterDevice>(std::move(trace));
}

// The printer types the open accepts.
inline constexpr int32_t kTypes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 43, 44};

} // namespace prttest

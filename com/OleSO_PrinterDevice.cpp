/*
 * Carries automation calls to the printer service, turning text arguments into printer bytes on
 * the way. A typical printing call runs through ConvertedCall: Convert makes the bytes, RuledCall
 * applies the state test and the asks, and a lambda then hands the bytes to the printer. Just
 * before that last step StandIn gets the chance to answer in the printer's place, so state tests
 * and conversions run the same with or without it. Because conversion comes before the state test,
 * text that cannot be converted is reported ahead of a closed service. Methods the printer does
 * not offer are answered here.
 */
#include "com/OleSO_PrinterDevice.h"

#include "DevPrt/SO_PrinterDevice.h"
#include "com/so_interface_table.h"
#include "core/trace.h"
#include "com/type_library.h"

namespace {

using B = plat::DispBuilder<OleSO_PrinterDevice>;
using P = OleSO_PrinterDevice;
// The ids run from 13 to 39 in the order of the rows, and the parameter strings follow the C++
// parameter order. A new method needs a new id at the end, since moving a row's id would send
// existing clients to a different method.
constexpr plat::MemberInfo kDeviceMembers[] = {
    B::Method<&P::BeginInsertion>("BeginInsertion", SoDispId(13), "Timeout"),
    B::Method<&P::BeginRemoval>("BeginRemoval", SoDispId(14), "Timeout"),
    B::Method<&P::EndInsertion>("EndInsertion", SoDispId(15)),
    B::Method<&P::EndRemoval>("EndRemoval", SoDispId(16)),
    B::Method<&P::CutPaper>("CutPaper", SoDispId(17), "Percentage"),
    B::Method<&P::PrintBarCode>("PrintBarCode", SoDispId(18),
                                "Station, Data, Symbology, Height, Width, Alignment, TextPosition"),
    B::Method<&P::PrintBitmap>("PrintBitmap", SoDispId(19), "Station, FileName, Width, Alignment"),
    B::Method<&P::PrintMemoryBitmap>("PrintMemoryBitmap", SoDispId(20), "Station, Data, Type, Width, Alignment"),
    B::Method<&P::PrintImmediate>("PrintImmediate", SoDispId(21), "Station, Data"),
    B::Method<&P::PrintNormal>("PrintNormal", SoDispId(22), "Station, Data"),
    B::Method<&P::PrintTwoNormal>("PrintTwoNormal", SoDispId(23), "Station, Data1, Data2"),
    B::Method<&P::RotatePrint>("RotatePrint", SoDispId(24), "Station, Rotation"),
    B::Method<&P::SetBitmap>("SetBitmap", SoDispId(25), "BitmapNumber, Station, FileName, Width, Alignment"),
    B::Method<&P::SetLogo>("SetLogo", SoDispId(26), "Location, Data"),
    B::Method<&P::TransactionPrint>("TransactionPrint", SoDispId(27), "Station, Control"),
    B::Method<&P::ValidateData>("ValidateData", SoDispId(28), "Station, Data"),
    B::Method<&P::ChangePrintSide>("ChangePrintSide", SoDispId(29), "Side"),
    B::Method<&P::MarkFeed>("MarkFeed", SoDispId(30), "Type"),
    B::Method<&P::ResetStatistics>("ResetStatistics", SoDispId(31), "String"),
    B::Method<&P::RetrieveStatistics>("RetrieveStatistics", SoDispId(32), "pString"),
    B::Method<&P::UpdateStatistics>("UpdateStatistics", SoDispId(33), "String"),
    B::Method<&P::CompareFirmwareVersion>("CompareFirmwareVersion", SoDispId(34), "FirmwareFileName, pResult"),
    B::Method<&P::UpdateFirmware>("UpdateFirmware", SoDispId(35), "FirmwareFileName"),
    B::Method<&P::ClearPrintArea>("ClearPrintArea", SoDispId(36)),
    B::Method<&P::PageModePrint>("PageModePrint", SoDispId(37), "Control"),
    B::Method<&P::ClearInputProperties>("ClearInputProperties", SoDispId(38)),
    B::Method<&P::DrawRuledLine>("DrawRuledLine", SoDispId(39),
                                 "Station, PositionList, LineDirection, LineWidth, LineStyle, LineColor"),
};
// This has to come before kInfo, which is built at compile time from its members array.
constexpr auto kMembers = MakeSoMembers<OleSO_PrinterDevice>(kDeviceMembers);
constexpr plat::InterfaceInfo kInfo =
    B::Interface("_I_SO_PrinterDevice", kSoClasses[kSoPrinter].customIid, kMembers.members);

} // namespace

const plat::InterfaceInfo& OleSO_PrinterDevice::TypeInfo()
{
    return kInfo;
}

SO_PrinterDevice* OleSO_PrinterDevice::Printer() const
{
    // The result is null while there is no device. Convert can meet that case and tests for it;
    // the lambdas below run only after the device test and use the pointer directly.
    return static_cast<SO_PrinterDevice*>(Device());
}

// Trace and instance tag are set before any conversion starts, so that the converter has them if
// it needs to report something. The method changes nothing in this object and may be called with
// no device present, as it runs ahead of the state test.
bool OleSO_PrinterDevice::Convert(CNarrowText& out, plat::BSTR text, Conversion how) const
{
    out.SetTrace(Tr());
    out.SetTag(m_InstanceTag);
    const SO_PrinterDevice* printer = Printer();
    const int32_t characterSet = CharacterSet();
    switch (how) {
    case Conversion::Mapped:
        // The first flag says that mapping is switched on, the second that the printer lacks the
        // capability. With MapCharacterSet 1 and CapMapCharacterSet 1 the pair is true, false;
        // with the capability 0 it is true, true; with no printer it is false, true.
        out.SetMapFlags(printer && printer->MapCharacterSet.load() != 0,
                        !printer || printer->CapMapCharacterSet.load() == 0);
        return out.MapCharacterSet(text, characterSet);
    case Conversion::Raw:
        // Both flags are cleared whatever the printer's properties say, so bar code data and data
        // to validate do not depend on the mapping setting.
        out.SetMapFlags(false, false);
        return out.MapCharacterSet(text, characterSet);
    case Conversion::Narrow:
        return out.Convert(text, characterSet);
    }
    // Reached only for a value outside the enumeration; the caller then treats it as a failed
    // conversion.
    return false;
}

// The converted bytes live in this function's frame, so the pointers that `call` passes on are
// good only until it returns. A closed service given text that fails to convert answers 104, not
// 101, because the rule is never reached. Text that converts gets the rule's answer or that of
// `call`.
template <class Call>
int32_t OleSO_PrinterDevice::ConvertedCall(const char* method, plat::BSTR text, Conversion how, bool traceResult,
                                           Call&& call)
{
    CNarrowText bytes;
    int32_t result = OPOS_E_NOSERVICE;
    // RuledCall is skipped altogether on a failure, so the exit is traced here in its place. The
    // result still holds the 104 it started with.
    if (Convert(bytes, text, how))
        result = RuledCall(method, true, [&] { return call(bytes); });
    else
        TraceExit(method, result);
    if (traceResult)
        TraceResult(result, method);
    return result;
}

std::optional<int32_t> OleSO_PrinterDevice::StandIn(const char* method, std::initializer_list<int32_t> numbers,
                                                    std::initializer_list<std::string_view> texts) const
{
    if (!m_deviceStandIn)
        return std::nullopt;
    DeviceCall call{method, numbers, {}};
    // Each text is copied with its length, so embedded NULs survive and the record stays valid
    // after the views are gone.
    for (std::string_view t : texts)
        call.texts.emplace_back(t);
    return m_deviceStandIn(call);
}

namespace {

// The view points into t and must not outlive it. It takes the stored length instead of searching
// for a NUL, so binary data is not cut short.
std::string_view Bytes(const CNarrowText& t)
{
    return {t.Text(), static_cast<size_t>(t.Length())};
}

} // namespace

// ---- positions 13-17: slip handling and the cutter

int32_t OleSO_PrinterDevice::BeginInsertion(int32_t timeout)
{
    return RuledCall("BeginInsertion", true, [&] {
        if (const auto r = StandIn("BeginInsertion", {timeout}))
            return *r;
        return Printer()->BeginInsertion(timeout);
    });
}

int32_t OleSO_PrinterDevice::BeginRemoval(int32_t timeout)
{
    return RuledCall("BeginRemoval", true, [&] {
        if (const auto r = StandIn("BeginRemoval", {timeout}))
            return *r;
        return Printer()->BeginRemoval(timeout);
    });
}

int32_t OleSO_PrinterDevice::EndInsertion()
{
    return RuledCall("EndInsertion", true, [&] {
        if (const auto r = StandIn("EndInsertion", {}))
            return *r;
        return Printer()->EndInsertion();
    });
}

int32_t OleSO_PrinterDevice::EndRemoval()
{
    return RuledCall("EndRemoval", true, [&] {
        if (const auto r = StandIn("EndRemoval", {}))
            return *r;
        return Printer()->EndRemoval();
    });
}

int32_t OleSO_PrinterDevice::CutPaper(int32_t percentage)
{
    return RuledCall("CutPaper", true, [&] {
        if (const auto r = StandIn("CutPaper", {percentage}))
            return *r;
        return Printer()->CutPaper(percentage);
    });
}

// ---- positions 18-28: printing

int32_t OleSO_PrinterDevice::PrintBarCode(int32_t station, plat::BSTR data, int32_t symbology, int32_t height,
                                          int32_t width, int32_t alignment, int32_t textPosition)
{
    // The length passed on counts bytes, not characters. A single U+00C9 is one byte, C9, in most
    // character sets, but under 997 or 197 it becomes the two UTF-8 bytes C3 89 and the length is
    // 2.
    return ConvertedCall("PrintBarCode", data, Conversion::Raw, false, [&](CNarrowText& t) {
        if (const auto r = StandIn("PrintBarCode", {station, symbology, height, width, alignment, textPosition}, {Bytes(t)}))
            return *r;
        return Printer()->PrintBarCode(station, t.Text(), t.Length(), symbology, height, width, alignment,
                                       textPosition);
    });
}

int32_t OleSO_PrinterDevice::PrintBitmap(int32_t station, plat::BSTR fileName, int32_t width, int32_t alignment)
{
    return ConvertedCall("PrintBitmap", fileName, Conversion::Narrow, false, [&](CNarrowText& t) {
        if (const auto r = StandIn("PrintBitmap", {station, width, alignment}, {Bytes(t)}))
            return *r;
        // A file name goes on without its length, so the printer gets it as plain NUL-terminated
        // text.
        return Printer()->PrintBitmap(station, t.Text(), width, alignment);
    });
}

int32_t OleSO_PrinterDevice::PrintMemoryBitmap(int32_t station, plat::BSTR data, int32_t type, int32_t width,
                                               int32_t alignment)
{
    // The data goes to the printer as the BSTR itself (embedded NULs and all).
    return RuledCall("PrintMemoryBitmap", true, [&] {
        if (m_deviceStandIn) {
            std::string chars; // each character's low byte, for the stand-in to compare
            for (char16_t c : plat::BstrView(data))
                chars.push_back(static_cast<char>(c));
            if (const auto r = StandIn("PrintMemoryBitmap", {station, type, width, alignment}, {chars}))
                return *r;
        }
        return Printer()->PrintMemoryBitmap(station, data, type, width, alignment);
    });
}

int32_t OleSO_PrinterDevice::PrintImmediate(int32_t station, plat::BSTR data)
{
    return ConvertedCall("PrintImmediate", data, Conversion::Mapped, false, [&](CNarrowText& t) {
        if (const auto r = StandIn("PrintImmediate", {station}, {Bytes(t)}))
            return *r;
        return Printer()->PrintImmediate(station, t.Text(), t.Length());
    });
}

int32_t OleSO_PrinterDevice::PrintNormal(int32_t station, plat::BSTR data)
{
    // Written before the conversion, so the call shows in the trace even when its text is refused.
    // The text itself is left out.
    Trace(Tr(), T_Olesodev, 100, "+Olesodev       [%9ld] : PrintNormal:  Station= %ld, BSTR=...  ^%s\n", __LINE__,
          station, m_InstanceTag);
    return ConvertedCall("PrintNormal", data, Conversion::Mapped, false, [&](CNarrowText& t) {
        if (const auto r = StandIn("PrintNormal", {station}, {Bytes(t)}))
            return *r;
        return Printer()->PrintNormal(station, t.Text(), t.Length(), false);
    });
}

int32_t OleSO_PrinterDevice::PrintTwoNormal(int32_t stations, plat::BSTR data1, plat::BSTR data2)
{
    CNarrowText first;
    // The first text is converted here because ConvertedCall takes only one. If it fails, the
    // second is not looked at and the printer gets neither, so two stations are never printed with
    // half the data. `first` stays alive in this frame while the lambda below uses it.
    if (!Convert(first, data1, Conversion::Narrow)) {
        TraceResult(OPOS_E_NOSERVICE, "PrintTwoNormal");
        return TraceExit("PrintTwoNormal", OPOS_E_NOSERVICE);
    }
    return ConvertedCall("PrintTwoNormal", data2, Conversion::Narrow, true, [&](CNarrowText& second) {
        if (const auto r = StandIn("PrintTwoNormal", {stations}, {Bytes(first), Bytes(second)}))
            return *r;
        return Printer()->PrintTwoNormal(stations, first.Text(), first.Length(), second.Text(), second.Length());
    });
}

int32_t OleSO_PrinterDevice::RotatePrint(int32_t station, int32_t rotation)
{
    const int32_t result = RuledCall("RotatePrint", true, [&] {
        if (const auto r = StandIn("RotatePrint", {station, rotation}))
            return *r;
        return Printer()->RotatePrint(station, rotation);
    });
    // The result is kept in a variable so that it can be traced once more after RuledCall is done;
    // this covers 104 and 101 as well.
    TraceResult(result, "RotatePrint");
    return result;
}

int32_t OleSO_PrinterDevice::SetBitmap(int32_t bitmapNumber, int32_t station, plat::BSTR fileName, int32_t width,
                                       int32_t alignment)
{
    return ConvertedCall("SetBitmap", fileName, Conversion::Narrow, false, [&](CNarrowText& t) {
        if (const auto r = StandIn("SetBitmap", {bitmapNumber, station, width, alignment}, {Bytes(t)}))
            return *r;
        return Printer()->SetBitmap(bitmapNumber, station, t.Text(), width, alignment);
    });
}

int32_t OleSO_PrinterDevice::SetLogo(int32_t location, plat::BSTR data)
{
    // Logo data is mapped like normal print data, so the same text gives the same bytes in both.
    return ConvertedCall("SetLogo", data, Conversion::Mapped, false, [&](CNarrowText& t) {
        if (const auto r = StandIn("SetLogo", {location}, {Bytes(t)}))
            return *r;
        return Printer()->SetLogo(location, t.Text(), t.Length());
    });
}

int32_t OleSO_PrinterDevice::TransactionPrint(int32_t station, int32_t control)
{
    return RuledCall("TransactionPrint", true, [&] {
        if (const auto r = StandIn("TransactionPrint", {station, control}))
            return *r;
        return Printer()->TransactionPrint(station, control);
    });
}

int32_t OleSO_PrinterDevice::ValidateData(int32_t station, plat::BSTR data)
{
    // Validation takes the raw conversion, whereas PrintNormal and PrintImmediate take the mapped
    // one.
    return ConvertedCall("ValidateData", data, Conversion::Raw, false, [&](CNarrowText& t) {
        if (const auto r = StandIn("ValidateData", {station}, {Bytes(t)}))
            return *r;
        return Printer()->ValidateData(station, t.Text(), t.Length());
    });
}

// ---- positions 29-39

int32_t OleSO_PrinterDevice::ChangePrintSide(int32_t side)
{
    const int32_t result = RuledCall("ChangePrintSide", true, [&] {
        if (const auto r = StandIn("ChangePrintSide", {side}))
            return *r;
        return Printer()->ChangePrintSide(side);
    });
    TraceResult(result, "ChangePrintSide");
    return result;
}

int32_t OleSO_PrinterDevice::MarkFeed(int32_t)
{
    TraceEnter("MarkFeed");
    // The state still decides first: 104 without a device, 101 while closed, and 106 only when the
    // service is open. The printer is never called and the type is ignored.
    int32_t result = StateRule();
    if (result == OPOS_SUCCESS)
        result = OPOS_E_ILLEGAL;
    TraceResult(result, "MarkFeed");
    return TraceExit("MarkFeed", result);
}

int32_t OleSO_PrinterDevice::ResetStatistics(plat::BSTR text)
{
    // NarrowCall does the conversion and the device test but no state test, so this also works
    // while the service is closed.
    return NarrowCall("ResetStatistics", text, [&](const CNarrowText& t) {
        if (const auto r = StandIn("ResetStatistics", {}, {Bytes(t)}))
            return *r;
        return Printer()->ResetStatistics(t.Text());
    });
}

int32_t OleSO_PrinterDevice::RetrieveStatistics(plat::BSTR* pString)
{
    return RetrieveStatisticsText(pString, [this](SO_DeviceCommon* device, char** text) {
        if (const auto r = StandIn("RetrieveStatistics", {}, {*text}))
            return *r;
        return static_cast<SO_PrinterDevice*>(device)->RetrieveStatistics(text);
    });
}

int32_t OleSO_PrinterDevice::UpdateStatistics(plat::BSTR text)
{
    return NarrowCall("UpdateStatistics", text, [&](const CNarrowText& t) {
        if (const auto r = StandIn("UpdateStatistics", {}, {Bytes(t)}))
            return *r;
        return Printer()->UpdateStatistics(t.Text());
    });
}

int32_t OleSO_PrinterDevice::CompareFirmwareVersion(plat::BSTR firmwareFileName, int32_t* pResult)
{
    CNarrowText fileName; // converted, then dropped
    // The outcome is ignored on purpose of the answer: a name that fails to convert still gives
    // 106.
    Convert(fileName, firmwareFileName, Conversion::Narrow);
    return CompareFirmwareNotSupported(pResult);
}

int32_t OleSO_PrinterDevice::UpdateFirmware(plat::BSTR)
{
    return NotSupported("UpdateFirmware");
}

int32_t OleSO_PrinterDevice::ClearPrintArea()
{
    // PlainCall leaves out the state test and both asks, so a closed service does not stop this
    // call here; only a missing device does.
    return PlainCall("ClearPrintArea", [&] {
        if (const auto r = StandIn("ClearPrintArea", {}))
            return *r;
        return Printer()->ClearPrintArea();
    });
}

int32_t OleSO_PrinterDevice::PageModePrint(int32_t control)
{
    return PlainCall("PageModePrint", [&] {
        if (const auto r = StandIn("PageModePrint", {control}))
            return *r;
        return Printer()->PageModePrint(control);
    });
}

int32_t OleSO_PrinterDevice::ClearInputProperties()
{
    return NotSupported("ClearInputProperties");
}

int32_t OleSO_PrinterDevice::DrawRuledLine(int32_t, plat::BSTR, int32_t, int32_t, int32_t, int32_t)
{
    // The code is stored even while the service is closed, since no state test comes first.
    // Without a device there is nowhere to store it, and the answer is 106 all the same.
    if (SO_PrinterDevice* printer = Printer())
        printer->ResultCode = OPOS_E_ILLEGAL;
    return NotSupported("DrawRuledLine");
}

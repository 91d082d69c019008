/*
 * Exposes the check scanner to automation clients and forwards their calls to the SO_ScannerDevice
 * that the base class holds. Insertion, removal and RetrieveImage go through the state test of
 * RuledCall, and the statistics calls go through PlainCall without one. The remaining methods are
 * still listed in the table, so a client can find and call them, but they are answered here
 * without touching the scanner. Nothing is stored between calls.
 */
#include "com/OleSO_ScannerDevice.h"

#include "devices/DevChk/SO_ScannerDevice.h"
#include "com/so_interface_table.h"
#include "com/type_library.h"

namespace {

using B = plat::DispBuilder<OleSO_ScannerDevice>;
// The ids run from 13 to 27. The methods that answer 106 keep their rows too, because dropping one
// would turn a plain result code into a failed lookup for the client.
constexpr plat::MemberInfo kDeviceMembers[] = {
    B::Method<&OleSO_ScannerDevice::BeginInsertion>("BeginInsertion", SoDispId(13), "Timeout"),
    B::Method<&OleSO_ScannerDevice::BeginRemoval>("BeginRemoval", SoDispId(14), "Timeout"),
    B::Method<&OleSO_ScannerDevice::ClearImage>("ClearImage", SoDispId(15), "By"),
    B::Method<&OleSO_ScannerDevice::DefineCropArea>("DefineCropArea", SoDispId(16), "CropAreaID, X, Y, Cx, Cy"),
    B::Method<&OleSO_ScannerDevice::EndInsertion>("EndInsertion", SoDispId(17)),
    B::Method<&OleSO_ScannerDevice::EndRemoval>("EndRemoval", SoDispId(18)),
    B::Method<&OleSO_ScannerDevice::RetrieveImage>("RetrieveImage", SoDispId(19), "CropAreaID"),
    B::Method<&OleSO_ScannerDevice::RetrieveMemory>("RetrieveMemory", SoDispId(20), "By"),
    B::Method<&OleSO_ScannerDevice::StoreImage>("StoreImage", SoDispId(21), "CropAreaID"),
    B::Method<&OleSO_ScannerDevice::ResetStatistics>("ResetStatistics", SoDispId(22), "String"),
    B::Method<&OleSO_ScannerDevice::RetrieveStatistics>("RetrieveStatistics", SoDispId(23), "pString"),
    B::Method<&OleSO_ScannerDevice::UpdateStatistics>("UpdateStatistics", SoDispId(24), "String"),
    B::Method<&OleSO_ScannerDevice::CompareFirmwareVersion>("CompareFirmwareVersion", SoDispId(25),
                                                            "FirmwareFileName, pResult"),
    B::Method<&OleSO_ScannerDevice::UpdateFirmware>("UpdateFirmware", SoDispId(26), "FirmwareFileName"),
    B::Method<&OleSO_ScannerDevice::ClearInputProperties>("ClearInputProperties", SoDispId(27)),
};
// Built before kInfo, which takes its members array at compile time.
constexpr auto kMembers = MakeSoMembers<OleSO_ScannerDevice>(kDeviceMembers);
constexpr plat::InterfaceInfo kInfo =
    B::Interface("_I_SO_ScannerDevice", kSoClasses[kSoScanner].customIid, kMembers.members);

} // namespace

const plat::InterfaceInfo& OleSO_ScannerDevice::TypeInfo()
{
    return kInfo;
}

SO_ScannerDevice* OleSO_ScannerDevice::Scanner() const
{
    // The base knows only the common device type, so this cast relies on the object having been
    // given a scanner. Null passes through unchanged.
    return static_cast<SO_ScannerDevice*>(Device());
}

int32_t OleSO_ScannerDevice::BeginInsertion(int32_t timeout)
{
    // With false, RuledCall asks before the scanner call and not again afterwards, as for the MICR
    // class.
    return RuledCall("BeginInsertion", false, [&] { return Scanner()->BeginInsertion(timeout); });
}

int32_t OleSO_ScannerDevice::BeginRemoval(int32_t timeout)
{
    return RuledCall("BeginRemoval", false, [&] { return Scanner()->BeginRemoval(timeout); });
}

int32_t OleSO_ScannerDevice::ClearImage(int32_t)
{
    // The argument is not looked at, so a value out of range gets the same 106 as a good one.
    return NotSupported("ClearImage");
}

int32_t OleSO_ScannerDevice::DefineCropArea(int32_t, int32_t, int32_t, int32_t, int32_t)
{
    return NotSupported("DefineCropArea");
}

int32_t OleSO_ScannerDevice::EndInsertion()
{
    return RuledCall("EndInsertion", false, [&] { return Scanner()->EndInsertion(); });
}

int32_t OleSO_ScannerDevice::EndRemoval()
{
    // The result is held back so that TraceResult can record it after RuledCall has finished;
    // EndInsertion does without this extra trace.
    const int32_t result = RuledCall("EndRemoval", false, [&] { return Scanner()->EndRemoval(); });
    TraceResult(result, "EndRemoval");
    return result;
}

int32_t OleSO_ScannerDevice::RetrieveImage(int32_t cropAreaId)
{
    // The crop area id goes to the scanner unchecked by this layer, even though DefineCropArea
    // answers 106. Whatever comes back, including 104 or 101 from the rule, is traced and returned
    // unchanged.
    const int32_t result = RuledCall("RetrieveImage", false, [&] { return Scanner()->RetrieveImage(cropAreaId); });
    TraceResult(result, "RetrieveImage");
    return result;
}

int32_t OleSO_ScannerDevice::RetrieveMemory(int32_t)
{
    return NotSupported("RetrieveMemory");
}

int32_t OleSO_ScannerDevice::StoreImage(int32_t)
{
    return NotSupported("StoreImage");
}

// The check scanner keeps no statistics text: the string is not used, and not changed.
int32_t OleSO_ScannerDevice::ResetStatistics(plat::BSTR)
{
    // Only a missing device stops this call here, with 104; a closed service does not.
    return PlainCall("ResetStatistics", [&] { return Scanner()->ResetStatistics(); });
}

int32_t OleSO_ScannerDevice::RetrieveStatistics(plat::BSTR*)
{
    // The caller's string pointer is never read or written, so a null one does no harm here.
    return PlainCall("RetrieveStatistics", [&] { return Scanner()->RetrieveStatistics(); });
}

int32_t OleSO_ScannerDevice::UpdateStatistics(plat::BSTR)
{
    return PlainCall("UpdateStatistics", [&] { return Scanner()->UpdateStatistics(); });
}

int32_t OleSO_ScannerDevice::CompareFirmwareVersion(plat::BSTR, int32_t* pResult)
{
    // The helper needs only pResult, as no file is opened or compared.
    return CompareFirmwareNotSupported(pResult);
}

int32_t OleSO_ScannerDevice::UpdateFirmware(plat::BSTR)
{
    return NotSupported("UpdateFirmware");
}

int32_t OleSO_ScannerDevice::ClearInputProperties()
{
    // No device is needed for this answer, since Scanner() is not called.
    return NotSupported("ClearInputProperties");
}

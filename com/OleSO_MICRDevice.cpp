/*
 * Exposes the MICR reader to automation clients and forwards their calls to the SO_MICRDevice that
 * the base class holds. The insertion and removal calls pass the state test of RuledCall, while
 * statistics and ClearInputProperties work in any state as long as a device is there. Statistics
 * text is converted between the client's BSTR and the device's char text by base class helpers, so
 * the lambdas here see only narrow text.
 */
#include "com/OleSO_MICRDevice.h"

#include "devices/SO_MICRDevice.h"
#include "com/so_interface_table.h"
#include "com/type_library.h"

namespace {

using B = plat::DispBuilder<OleSO_MICRDevice>;
// The ids run from 13 to 22 and belong to this class alone: 17 is ResetStatistics here but
// CutPaper in the printer's table, so rows cannot be copied between classes without renumbering.
constexpr plat::MemberInfo kDeviceMembers[] = {
    B::Method<&OleSO_MICRDevice::BeginInsertion>("BeginInsertion", SoDispId(13), "Timeout"),
    B::Method<&OleSO_MICRDevice::BeginRemoval>("BeginRemoval", SoDispId(14), "Timeout"),
    B::Method<&OleSO_MICRDevice::EndInsertion>("EndInsertion", SoDispId(15)),
    B::Method<&OleSO_MICRDevice::EndRemoval>("EndRemoval", SoDispId(16)),
    B::Method<&OleSO_MICRDevice::ResetStatistics>("ResetStatistics", SoDispId(17), "String"),
    B::Method<&OleSO_MICRDevice::RetrieveStatistics>("RetrieveStatistics", SoDispId(18), "pString"),
    B::Method<&OleSO_MICRDevice::UpdateStatistics>("UpdateStatistics", SoDispId(19), "String"),
    B::Method<&OleSO_MICRDevice::CompareFirmwareVersion>("CompareFirmwareVersion", SoDispId(20),
                                                         "FirmwareFileName, pResult"),
    B::Method<&OleSO_MICRDevice::UpdateFirmware>("UpdateFirmware", SoDispId(21), "FirmwareFileName"),
    B::Method<&OleSO_MICRDevice::ClearInputProperties>("ClearInputProperties", SoDispId(22)),
};
constexpr auto kMembers = MakeSoMembers<OleSO_MICRDevice>(kDeviceMembers);
constexpr plat::InterfaceInfo kInfo = B::Interface("_I_SO_MICRDevice", kSoClasses[kSoMICR].customIid, kMembers.members);

} // namespace

const plat::InterfaceInfo& OleSO_MICRDevice::TypeInfo()
{
    return kInfo;
}

SO_MICRDevice* OleSO_MICRDevice::Micr() const
{
    return static_cast<SO_MICRDevice*>(Device());
}

int32_t OleSO_MICRDevice::BeginInsertion(int32_t timeout)
{
    // The false leaves out the second ask after the device call, unlike the drawer and the
    // printer. Micr() is called inside the lambda, so it is used only once the rule has found a
    // device.
    return RuledCall("BeginInsertion", false, [&] { return Micr()->BeginInsertion(timeout); });
}

int32_t OleSO_MICRDevice::BeginRemoval(int32_t timeout)
{
    return RuledCall("BeginRemoval", false, [&] { return Micr()->BeginRemoval(timeout); });
}

int32_t OleSO_MICRDevice::EndInsertion()
{
    return RuledCall("EndInsertion", false, [&] { return Micr()->EndInsertion(); });
}

int32_t OleSO_MICRDevice::EndRemoval()
{
    return RuledCall("EndRemoval", false, [&] { return Micr()->EndRemoval(); });
}

int32_t OleSO_MICRDevice::ResetStatistics(plat::BSTR text)
{
    // The narrowed text belongs to t, so the pointer given to the device is good only during this
    // call.
    return NarrowCall("ResetStatistics", text, [&](const CNarrowText& t) { return Micr()->ResetStatistics(t.Text()); });
}

int32_t OleSO_MICRDevice::RetrieveStatistics(plat::BSTR* pString)
{
    // The helper hands over the device as its common base type, hence the cast back; the device
    // may change the text through the char**.
    return RetrieveStatisticsText(pString, [](SO_DeviceCommon* device, char** text) {
        return static_cast<SO_MICRDevice*>(device)->RetrieveStatistics(text);
    });
}

int32_t OleSO_MICRDevice::UpdateStatistics(plat::BSTR text)
{
    return NarrowCall("UpdateStatistics", text,
                      [&](const CNarrowText& t) { return Micr()->UpdateStatistics(t.Text()); });
}

int32_t OleSO_MICRDevice::CompareFirmwareVersion(plat::BSTR, int32_t* pResult)
{
    return CompareFirmwareNotSupported(pResult);
}

int32_t OleSO_MICRDevice::UpdateFirmware(plat::BSTR)
{
    return NotSupported("UpdateFirmware");
}

int32_t OleSO_MICRDevice::ClearInputProperties()
{
    // This goes to the device with no state test, where the other classes answer 106.
    return PlainCall("ClearInputProperties", [&] { return Micr()->ClearInputProperties(); });
}

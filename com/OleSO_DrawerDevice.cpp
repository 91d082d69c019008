/*
 * Exposes the cash drawer to automation clients as a table of named methods and forwards their
 * calls to the SO_DrawerDevice that the base class holds. Calls that act on the drawer go through
 * RuledCall, which tests the state first; the statistics calls go through PlainCall, which does
 * not. The firmware calls and ClearInputProperties are answered here and never reach the drawer.
 * No state is kept in this class: the device pointer is fetched anew inside each call.
 */
#include "com/OleSO_DrawerDevice.h"

#include "devices/SO_DrawerDevice.h"
#include "core/opos.h"
#include "com/so_interface_table.h"
#include "com/type_library.h"

namespace {

using B = plat::DispBuilder<OleSO_DrawerDevice>;
// The ids run from 13 to 20 without a gap, and each parameter string lists the names in the order
// of the C++ parameters. Clients can hold on to an id, so it has to stay with its method.
constexpr plat::MemberInfo kDeviceMembers[] = {
    B::Method<&OleSO_DrawerDevice::OpenDrawer>("OpenDrawer", SoDispId(13)),
    B::Method<&OleSO_DrawerDevice::WaitForDrawerClose>("WaitForDrawerClose", SoDispId(14),
                                                       "BeepTimeout, BeepFrequency, BeepDuration, BeepDelay"),
    B::Method<&OleSO_DrawerDevice::ResetStatistics>("ResetStatistics", SoDispId(15), "String"),
    B::Method<&OleSO_DrawerDevice::RetrieveStatistics>("RetrieveStatistics", SoDispId(16), "pString"),
    B::Method<&OleSO_DrawerDevice::UpdateStatistics>("UpdateStatistics", SoDispId(17), "String"),
    B::Method<&OleSO_DrawerDevice::CompareFirmwareVersion>("CompareFirmwareVersion", SoDispId(18),
                                                           "FirmwareFileName, pResult"),
    B::Method<&OleSO_DrawerDevice::UpdateFirmware>("UpdateFirmware", SoDispId(19), "FirmwareFileName"),
    B::Method<&OleSO_DrawerDevice::ClearInputProperties>("ClearInputProperties", SoDispId(20)),
};
constexpr auto kMembers = MakeSoMembers<OleSO_DrawerDevice>(kDeviceMembers);
constexpr plat::InterfaceInfo kInfo =
    B::Interface("_I_SO_DrawerDevice", kSoClasses[kSoDrawer].customIid, kMembers.members);

} // namespace

const plat::InterfaceInfo& OleSO_DrawerDevice::TypeInfo()
{
    return kInfo;
}

SO_DrawerDevice* OleSO_DrawerDevice::Drawer() const
{
    // The cast makes no run-time check, so the base must hold a drawer object; a null pointer
    // stays null.
    return static_cast<SO_DrawerDevice*>(Device());
}

int32_t OleSO_DrawerDevice::OpenDrawer()
{
    // The true makes RuledCall ask once more after the drawer has answered.
    return RuledCall("OpenDrawer", true, [&] { return Drawer()->OpenDrawer(); });
}

int32_t OleSO_DrawerDevice::WaitForDrawerClose(int32_t beepTimeout, int32_t beepFrequency, int32_t beepDuration,
                                               int32_t beepDelay)
{
    return RuledCall("WaitForDrawerClose", true, [&] {
        return Drawer()->WaitForDrawerClose(beepTimeout, beepFrequency, beepDuration, beepDelay);
    });
}

// The drawer keeps no statistics text: the string is not used, and not changed.
int32_t OleSO_DrawerDevice::ResetStatistics(plat::BSTR)
{
    return PlainCall("ResetStatistics", [&] { return Drawer()->ResetStatistics(); });
}

int32_t OleSO_DrawerDevice::RetrieveStatistics(plat::BSTR*)
{
    return PlainCall("RetrieveStatistics", [&] { return Drawer()->RetrieveStatistics(); });
}

int32_t OleSO_DrawerDevice::UpdateStatistics(plat::BSTR)
{
    return PlainCall("UpdateStatistics", [&] { return Drawer()->UpdateStatistics(); });
}

int32_t OleSO_DrawerDevice::CompareFirmwareVersion(plat::BSTR, int32_t* pResult)
{
    // The file name is ignored; the caller gets 106 both in *pResult and as the answer.
    return CompareFirmwareNotSupported(pResult);
}

int32_t OleSO_DrawerDevice::UpdateFirmware(plat::BSTR)
{
    return NotSupported("UpdateFirmware");
}

int32_t OleSO_DrawerDevice::ClearInputProperties()
{
    return NotSupported("ClearInputProperties");
}

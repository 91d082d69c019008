// OleSO_DrawerDevice: the interface object of the cash drawer class (_I_SO_DrawerDevice). Slots 0-15
// follow the scheme of OleSO_DeviceInterface; the device methods go to SO_DrawerDevice.
//
//   position  method                                  behaviour
//   13        OpenDrawer                              104/101 rule; ask; OpenDrawer; ask
//   14        WaitForDrawerClose (BeepTimeout, BeepFrequency, BeepDuration, BeepDelay)
//                                                     104/101 rule; ask; WaitForDrawerClose; ask
//   15        ResetStatistics (String)                the device's, without the string
//   16        RetrieveStatistics (pString)            the device's; *pString left as it was
//   17        UpdateStatistics (String)               the device's, without the string
//   18        CompareFirmwareVersion (FirmwareFileName, pResult)   *pResult = 106; 106
//   19        UpdateFirmware (FirmwareFileName)       106
//   20        ClearInputProperties                    106
//
// The statistics methods have no state test and ask for nothing; without a device they answer 104.
#pragma once

#include "com/OleSO_DeviceInterface.h"

class SO_DrawerDevice;

class OleSO_DrawerDevice final : public OleSO_DeviceInterface
{
public:
    int32_t OpenDrawer();
    int32_t WaitForDrawerClose(int32_t beepTimeout, int32_t beepFrequency, int32_t beepDuration, int32_t beepDelay);
    int32_t ResetStatistics(plat::BSTR text);
    int32_t RetrieveStatistics(plat::BSTR* pString);
    int32_t UpdateStatistics(plat::BSTR text);
    int32_t CompareFirmwareVersion(plat::BSTR firmwareFileName, int32_t* pResult);
    int32_t UpdateFirmware(plat::BSTR firmwareFileName);
    int32_t ClearInputProperties();

    // The member table of _I_SO_DrawerDevice.
    static const plat::InterfaceInfo& TypeInfo();

private:
    SO_DrawerDevice* Drawer() const;
};

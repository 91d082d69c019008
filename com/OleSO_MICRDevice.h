// OleSO_MICRDevice: the interface object of the MICR class (_I_SO_MICRDevice). Slots 0-15 follow the
// scheme of OleSO_DeviceInterface; the device methods go to SO_MICRDevice.
//
//   position  method                                  behaviour
//   13        BeginInsertion (Timeout)                104/101 rule; ask; BeginInsertion
//   14        BeginRemoval (Timeout)                  104/101 rule; ask; BeginRemoval
//   15        EndInsertion                            104/101 rule; ask; EndInsertion
//   16        EndRemoval                              104/101 rule; ask; EndRemoval
//   17        ResetStatistics (String)                the text narrowed; ResetStatistics; no state test
//   18        RetrieveStatistics (pString)            the text in and out (RetrieveStatisticsText)
//   19        UpdateStatistics (String)               the text narrowed; UpdateStatistics
//   20        CompareFirmwareVersion (FirmwareFileName, pResult)   *pResult = 106; 106
//   21        UpdateFirmware (FirmwareFileName)       106
//   22        ClearInputProperties                    the device's ClearInputProperties
//
// A string that cannot be converted answers 104, as does a missing device.
#pragma once

#include "com/OleSO_DeviceInterface.h"

class SO_MICRDevice;

class OleSO_MICRDevice final : public OleSO_DeviceInterface
{
public:
    int32_t BeginInsertion(int32_t timeout);
    int32_t BeginRemoval(int32_t timeout);
    int32_t EndInsertion();
    int32_t EndRemoval();
    int32_t ResetStatistics(plat::BSTR text);
    int32_t RetrieveStatistics(plat::BSTR* pString);
    int32_t UpdateStatistics(plat::BSTR text);
    int32_t CompareFirmwareVersion(plat::BSTR firmwareFileName, int32_t* pResult);
    int32_t UpdateFirmware(plat::BSTR firmwareFileName);
    int32_t ClearInputProperties();

    // The member table of _I_SO_MICRDevice.
    static const plat::InterfaceInfo& TypeInfo();

private:
    SO_MICRDevice* Micr() const;
};

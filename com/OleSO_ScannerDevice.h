// OleSO_ScannerDevice: the interface object of the check scanner class (_I_SO_ScannerDevice). Slots
// 0-15 follow the scheme of OleSO_DeviceInterface; the device methods go to SO_ScannerDevice.
//
//   position  method                                  behaviour
//   13        BeginInsertion (Timeout)                104/101 rule; ask; BeginInsertion
//   14        BeginRemoval (Timeout)                  104/101 rule; ask; BeginRemoval
//   15        ClearImage (By)                         106
//   16        DefineCropArea (CropAreaID, X, Y, Cx, Cy)  106
//   17        EndInsertion                            104/101 rule; ask; EndInsertion
//   18        EndRemoval                              104/101 rule; ask; EndRemoval; TraceResult
//   19        RetrieveImage (CropAreaID)              104/101 rule; ask; RetrieveImage; TraceResult
//   20        RetrieveMemory (By)                     106
//   21        StoreImage (CropAreaID)                 106
//   22        ResetStatistics (String)                the device's, without the string
//   23        RetrieveStatistics (pString)            the device's; *pString left as it was
//   24        UpdateStatistics (String)               the device's, without the string
//   25        CompareFirmwareVersion (FirmwareFileName, pResult)   *pResult = 106; 106
//   26        UpdateFirmware (FirmwareFileName)       106
//   27        ClearInputProperties                    106
#pragma once

#include "com/OleSO_DeviceInterface.h"

class SO_ScannerDevice;

class OleSO_ScannerDevice final : public OleSO_DeviceInterface
{
public:
    int32_t BeginInsertion(int32_t timeout);
    int32_t BeginRemoval(int32_t timeout);
    int32_t ClearImage(int32_t by);
    int32_t DefineCropArea(int32_t cropAreaId, int32_t x, int32_t y, int32_t cx, int32_t cy);
    int32_t EndInsertion();
    int32_t EndRemoval();
    int32_t RetrieveImage(int32_t cropAreaId);
    int32_t RetrieveMemory(int32_t by);
    int32_t StoreImage(int32_t cropAreaId);
    int32_t ResetStatistics(plat::BSTR text);
    int32_t RetrieveStatistics(plat::BSTR* pString);
    int32_t UpdateStatistics(plat::BSTR text);
    int32_t CompareFirmwareVersion(plat::BSTR firmwareFileName, int32_t* pResult);
    int32_t UpdateFirmware(plat::BSTR firmwareFileName);
    int32_t ClearInputProperties();

    // The member table of _I_SO_ScannerDevice.
    static const plat::InterfaceInfo& TypeInfo();

private:
    SO_ScannerDevice* Scanner() const;
};

/*
 * Both switches run a lambda on the open printer service through pPrtSO: one calls the printer's
 * own method, the other only stores three fields.
 */
#include "DevPrt/PrtStationSwitch.h"

#include "DevPrt/SO_PrinterDevice.h"
#include "comm/service_pointer.h"

void SetMyPrtStation()
{
    pPrtSO.Call([](SO_DeviceCommon* device) { static_cast<SO_PrinterDevice*>(device)->SetMyPrtStation(); });
}

void SelectReceiptStation()
{
    pPrtSO.Call([](SO_DeviceCommon* device) {
        auto* p = static_cast<SO_PrinterDevice*>(device);
        p->m_myPrintStation = kStationReceipt;
        p->m_myStation = kStationReceipt;
        p->m_myBegRemoval = 0;
    });
}

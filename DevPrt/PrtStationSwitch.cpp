#include "DevPrt/PrtStationSwitch.h"

#include "DevPrt/SO_PrinterDevice.h"
#include "comm/service_pointer.h"
#include "frame/trace.h"

void SetMyPrtStation()
{
    pPrtSO.Call([](SO_DeviceCommon* device) {
        auto* p = static_cast<SO_PrinterDevice*>(device);
        Trace(p->m_pTrace.get(), T_Dev_prt, 1000, "+SetMyPrtStation(%ld)\n", static_cast<long>(p->CommChannel));
        const int32_t rc = p->SendSynchron(kStationSlip, static_cast<uint32_t>(p->m_CommTimeout.load()), {0x1C});
        Trace(p->m_pTrace.get(), T_Dev_prt, 1000, " SetMyPrtStation: send status=%ld\n", static_cast<long>(rc));
        p->SlipSelected();
    });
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

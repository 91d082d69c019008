// DeviceEnabled: switching the printer on and off. Enabling checks that the printer answers, resets
// it, takes its first status, starts its threads, registers the service on the shared port, arms
// the automatic status and selects the character set; disabling undoes that within bounded waits.
//
// An enable that fails at any step undoes what the steps before it started, in reverse order, and
// leaves DeviceEnabled 0: no thread of a failed enable outlives it (disabling a disabled printer
// does nothing, and Close disables only an enabled one, so nothing else would stop them).
//
// Threads: runs on the application's thread. The printer's threads are started and stopped by
// StartPrinterThreads and StopPrinterThreads (DevPrt/PrtThreads.cpp); the stop answers every wait of
// theirs for the application as clear, so disabling never waits for the application.
#include "DevPrt/SO_PrinterDevice.h"

#include "DevPrt/PrtHelpers.h"
#include "DevPrt/PrtPropertyIndex.h"
#include "comm/shared_port.h"
#include "core/opos.h"

namespace {

// The first poll: 1B 76, one status byte back.
constexpr uint8_t kFirstPoll[] = {0x1B, 0x76};
constexpr plat::COMMTIMEOUTS kFirstPollTimeouts{0, 1, 1000, 10000, 10};
constexpr int32_t kPortLockMs = 2000; // for the type's own commands after the enable

} // namespace

uint32_t SO_PrinterDevice::ServiceBit() const
{
    return PrinterTypeHas(m_myPrinter_type, PrinterCap::kPrinterByTypeService) ? 2u : 1u;
}

bool SO_PrinterDevice::WriteLocked(const std::vector<uint8_t>& bytes)
{
    if (LockCom(CommChannel, kPortLockMs) != 1)
        return false;
    uint32_t n = 0;
    const bool ok = WriteCom(CommChannel, bytes.data(), static_cast<uint32_t>(bytes.size()), &n, m_CommTimeouts) == 1;
    UnLockCom(CommChannel);
    return ok;
}

bool SO_PrinterDevice::EnableFault(EnableStep step) const
{
    return Hooks().enableFault && Hooks().enableFault(step);
}

void SO_PrinterDevice::SetDeviceEnabled(int32_t value)
{
    const int32_t on = value != 0 ? 1 : 0;
    if (on == DeviceEnabled.load()) {
        Answer(OPOS_SUCCESS);
        return;
    }
    if (Claimed.load() == 0) {
        Trace(Tr(), T_Dev_prt, 100, "-Dev_Ptr        [%9d] : SetPropertyNumber: DeviceEnabled not claimed\n",
              __LINE__);
        Answer(OPOS_E_NOTCLAIMED);
        return;
    }
    if (on)
        EnablePrinter();
    else
        DisablePrinter();
}

int32_t SO_PrinterDevice::EnablePrinter()
{
    Trace(Tr(), T_Dev_prt, 1000, "+Dev_Ptr        [%9d] : SetPropertyNumber: DeviceEnabled=1 ^%s\n", __LINE__,
          m_InstanceTag);
    ResultCode = OPOS_SUCCESS;
    m_status.m_myLastSlipSUE = -1;

    // The printer must answer its status request (one retry).
    uint8_t status = 0;
    uint32_t read = 0;
    bool answered = false;
    for (int attempt = 0; attempt < 2 && !answered; ++attempt) {
        uint32_t written = 0;
        read = 0;
        answered = WriteAndWaitForAnswer(CommChannel, kFirstPoll, sizeof kFirstPoll, &written, &status, 1, &read,
                                         kFirstPollTimeouts) != 0;
    }
    if (!answered) {
        m_CommError = 2;
        Trace(Tr(), T_Dev_prt, 100, "-Dev_Ptr        [%9d] : SetPropertyNumber: printer does not answer ^%s\n",
              __LINE__, m_InstanceTag);
        return Answer(OPOS_E_NOHARDWARE);
    }
    if (read == 1) {
        m_myPrtStatus = status;
        m_myPrevPrtStatus = status;
        InitialStatus = 1;
    }
    SetEnableProperty();
    if (!m_output.m_myHAsyncEvent)
        m_output.m_myHAsyncEvent = std::make_shared<plat::Event>(plat::Event::kAutoReset);
    m_status.m_mySUE_Cover = 0;
    m_status.m_mySUE_Receipt = 0;
    m_status.m_mySUE_Slip = 0;
    m_myPrtStatus = 0;
    m_myStation = kStationReceipt;
    m_myPrintStation = kStationReceipt;

    ResultCodes reset{OPOS_SUCCESS, ResultCodeExtended.load()};
    const bool resetFailed = EnableFault(EnableStep::kReset) || PrtResetInit(true, reset) != OPOS_SUCCESS;
    StoreResult(reset);
    if (resetFailed) {
        Trace(Tr(), T_Dev_prt, 100, "-Dev_Ptr        [%9d] : SetPropertyNumber: PrtResetInit failed ^%s\n", __LINE__,
              m_InstanceTag);
        return Answer(OPOS_E_FAILURE);
    }
    SetFireEvent(0);

    // The threads (a status timer that cannot start leaves 111 and the enable goes on).
    if (StartPrinterThreads() != OPOS_SUCCESS) {
        StopPrinterThreads();
        return Answer(OPOS_E_FAILURE);
    }

    OPOS_SharedComPort* port = StatusPort();
    if (port)
        port->RegisterService(ServiceBit());
    if (m_bUseUSM) {
        if (port) {
            port->USM_Enabled = true;
            port->m_bUSMError = false;
        }
        EnableUSM(CommChannel, true, false);
    }
    DeviceEnabled = 1;

    // The character set, with the printer's error properties out of the way meanwhile.
    m_powerLost = false;
    const int32_t coverOpen = m_CoverOpen.exchange(0);
    const int32_t recEmpty = m_RecEmpty.exchange(0);
    const int32_t offline = m_myOfflineFlag.exchange(0);
    SetPropertyNumber(prtidx::kCharacterSet, m_DefaultCodePage);
    m_CoverOpen = coverOpen;
    m_RecEmpty = recEmpty;
    m_myOfflineFlag = offline;
    if (CharacterSet.load() != m_DefaultCodePage) {
        const int32_t type = m_myPrinter_type;
        const int32_t fallback =
            PrinterTypeHas(type, PrinterCap::kOlderCommands) || PrinterTypeHas(type, PrinterCap::kJournal) ? 850 : 999;
        SetPropertyNumber(prtidx::kCharacterSet, fallback);
        // neither is listed (type 8's default 999): the list's first set, not a failed enable of an
        // enabled printer
        if (ResultCode.load() == OPOS_E_ILLEGAL && CharacterSet.load() != fallback)
            SelectFirstListedCharacterSet();
    }

    const int32_t type = m_myPrinter_type;
    if (PrinterTypeHas(type, PrinterCap::kDleStatus)) {
        WriteLocked({0x1B, 0x52, static_cast<uint8_t>(m_CountryIndex)}); // its outcome is not tested
    } else if (PrinterTypeHas(type, PrinterCap::kJournal) && m_StopPrintOnPaperLow) {
        if (EnableFault(EnableStep::kPaperLowWrite) || !WriteLocked({0x1B, 0x63, 0x34, 0x01})) {
            Trace(Tr(), T_Dev_prt, 100,
                  " Dev_Ptr        [%9d] : SO_Device:DirectIO: Write to Printer for Stop Print On Paper Low: Failed >> \n",
                  __LINE__);
            // the enable fails as a whole: nothing it started stays
            DisablePrinter();
            return Answer(OPOS_E_FAILURE);
        }
    }
    Trace(Tr(), T_Dev_prt, 1000, "-Dev_Ptr        [%9d] : SetPropertyNumber: DeviceEnabled=1 ResultCode=%ld ^%s\n",
          __LINE__, ResultCode.load(), m_InstanceTag);
    return ResultCode.load();
}

int32_t SO_PrinterDevice::DisablePrinter()
{
    Trace(Tr(), T_Dev_prt, 1000, "+Dev_Ptr        [%9d] : SetPropertyNumber: DeviceEnabled=0 ^%s\n", __LINE__,
          m_InstanceTag);
    // The power watch goes first (a failed enable comes here too, not through the base's disable).
    if (m_PowerWatchRun.load() != 0)
        StopPowerWatch();
    OPOS_SharedComPort* port = StatusPort();
    if (port)
        port->UnRegisterService(ServiceBit());
    if (m_bUSMEnabled.load() || m_bUseUSM) {
        EnableUSM(CommChannel, false, false);
        if (port && GetUSMRefCount(CommChannel) == 0) {
            port->USM_Enabled = false;
            port->m_bUSMError = false;
        }
    }
    const int32_t stopped = StopPrinterThreads();
    m_myBegInsertion = 0;
    m_myBegRemoval = 0;
    DeviceEnabled = 0;
    Trace(Tr(), T_Dev_prt, 1000, "-Dev_Ptr        [%9d] : SetPropertyNumber: DeviceEnabled=0 ResultCode=%ld ^%s\n",
          __LINE__, stopped, m_InstanceTag);
    return Answer(stopped);
}

#include "comm/SO_DeviceCommon.h"

#include "frame/opos.h"

SO_DeviceCommon::SO_DeviceCommon(std::shared_ptr<COposTrace> trace) : m_pTrace(std::move(trace)) {}

SO_DeviceCommon::~SO_DeviceCommon()
{
    LeaveEventDelivery(); // a service that did not already
}

void SO_DeviceCommon::SetPropertyNumber_Common(int32_t index, int32_t value)
{
    if (index == PIDX_PowerNotify) {
        int32_t enabled = 0;
        GetPropertyNumber(PIDX_DeviceEnabled, &enabled);
        if (CapPowerReporting.load() == OPOS_PR_NONE || enabled != 0) {
            ResultCode = OPOS_E_ILLEGAL;
            return;
        }
        ResultCode = OPOS_SUCCESS;
        m_PowerNotify = value != 0 ? 1 : 0;
        return;
    }

    SetPropertyNumber(index, value);
    if (index != PIDX_DeviceEnabled)
        return;

    if (value == 1) {
        PowerDetected = false;
        UpdateModemStatus(CommChannel);
        // The power watch runs only for a device that did become enabled.
        int32_t enabled = 0;
        GetPropertyNumber(PIDX_DeviceEnabled, &enabled);
        if (enabled == 1 && CapPowerReporting.load() != OPOS_PR_NONE && m_PowerWatchRun.load() == 0) {
            m_PowerWatchRun = 1;
            StartPowerWatch();
        }
        return;
    }
    if (m_PowerWatchRun.load() != 0) {
        m_PowerWatchRun = 0;
        StopPowerWatch();
    }
    PowerState = OPOS_PS_UNKNOWN;
}

void SO_DeviceCommon::GetPropertyNumber_Common(int32_t index, int32_t* value)
{
    switch (index) {
    case PIDX_PowerNotify:
        *value = m_PowerNotify.load();
        return;
    case PIDX_PowerState:
        *value = PowerState.load();
        return;
    case PIDX_CapPowerReporting:
        *value = CapPowerReporting.load();
        return;
    default:
        GetPropertyNumber(index, value);
    }
}

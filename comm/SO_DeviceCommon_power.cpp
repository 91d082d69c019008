// The power watch of SO_DeviceCommon: while the device is enabled with power reporting, a thread
// reads the modem lines of the service's channel every 2000 ms and keeps PowerState, raising a
// status update event on each change when PowerNotify is set. A device gone from the channel wakes it
// at once (the port's gone event); while it is gone the watch looks every kGonePollMs, opening the
// channel again by its name, so that its return is reported as soon.
#include "comm/SO_DeviceCommon.h"

#include "core/opos.h"
#include "core/trace.h"
#include "comm/shared_port.h"
#include "platform/event.h"
#include "platform/thread.h"

namespace {

constexpr int32_t kPowerPollMs = 2000;
constexpr int32_t kGonePollMs = 250;
// A pass waits at most this long for the port's named mutex, in slices that watch the stop.
constexpr int32_t kPowerLockMs = 1000;
constexpr int32_t kPowerLockSliceMs = 50;

bool LockForPass(SO_DeviceCommon& s, int32_t channel, plat::ThreadControl& control)
{
    for (int32_t waited = 0; waited < kPowerLockMs && !control.StopRequested(); waited += kPowerLockSliceMs)
        if (s.LockCom(channel, kPowerLockSliceMs))
            return true;
    return false;
}

void PowerWatch(SO_DeviceCommon& s, plat::ThreadControl& control)
{
    COposTrace* const t = s.m_pTrace.get();
    int32_t last = s.PowerState.load();
    s.m_PowerWatchAlive = 1;
    while (s.m_PowerWatchRun.load() && !control.StopRequested()) {
        const int32_t channel = s.CommChannel;
        if (!LockForPass(s, channel, control)) {
            Trace(t, T_Oledevco, 100, "unable to get lock on com channel %d", channel);
        } else {
            s.UpdateModemStatus(channel);
            s.UnLockCom(channel);
            const int32_t state = s.PowerDetected.load()                      ? OPOS_PS_ONLINE
                                  : s.CapPowerReporting.load() == OPOS_PR_ADVANCED ? OPOS_PS_OFF
                                                                                  : OPOS_PS_OFF_OFFLINE;
            s.PowerState = state;
            if (state != last) {
                last = state;
                if (s.m_PowerNotify.load())
                    s.Fire_StatusUpdateEvent(state, 0, 0);
                s.OnPowerStateChanged();
            }
        }
        OPOS_SharedComPort* port = GetSharedComPort(channel);
        if (port && !port->DeviceGone())
            plat::WaitAny({&control.StopEvent(), &port->GoneEvent()}, kPowerPollMs);
        else
            control.Sleep(port ? kGonePollMs : kPowerPollMs);
    }
    s.m_PowerWatchAlive = 0;
}

} // namespace

void SO_DeviceCommon::StartPowerWatch()
{
    if (!m_hPowerWatchThread.Create([this](plat::ThreadControl& control) { PowerWatch(*this, control); })) {
        Trace(Tr(), T_Oledevco, 1, " OleDevco       [%9ld] : PowerWatch: cannot create the thread ^%s\n", __LINE__,
              m_InstanceTag);
        m_PowerWatchRun = 0;
        return;
    }
    m_hPowerWatchThread.Start();
}

void SO_DeviceCommon::StopPowerWatch()
{
    m_PowerWatchRun = 0;
    // The thread reaches this service: it must have ended before the service disables or goes.
    StopWorker(m_hPowerWatchThread);
}

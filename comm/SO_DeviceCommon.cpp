#include "comm/SO_DeviceCommon.h"

#include "core/opos.h"

#include <algorithm>
#include <chrono>
#include <thread>

SO_DeviceCommon::SO_DeviceCommon(std::shared_ptr<COposTrace> trace) : m_pTrace(std::move(trace)) {}

SO_DeviceCommon::~SO_DeviceCommon()
{
    LeaveEventDelivery(); // a service that did not already
}

void SO_DeviceCommon::StopWorker(plat::Worker& worker, const std::function<void()>& release)
{
    using Steady = std::chrono::steady_clock;
    auto next = Steady::now() + std::chrono::milliseconds(kWorkerStopTraceMs);
    const uint32_t id = worker.Id();
    worker.Stop([&] {
        if (release)
            release();
        if (Steady::now() < next)
            return;
        next += std::chrono::milliseconds(kWorkerStopTraceMs);
        Trace(Tr(), T_Oledevco, 1, " OleDevco       [%9ld] : waiting for thread %u to end ^%s\n", __LINE__, id,
              m_InstanceTag);
    });
}

bool SO_DeviceCommon::EnterUse()
{
    std::lock_guard g(m_UseLock);
    if (m_UsesClosed)
        return false;
    m_UseThreads.push_back(plat::CurrentThreadId());
    return true;
}

void SO_DeviceCommon::LeaveUse()
{
    std::lock_guard g(m_UseLock);
    // a use ends on the thread that took it (CPeerUse is a scope)
    if (m_UseThreads.empty())
        return;
    const auto it = std::find(m_UseThreads.begin(), m_UseThreads.end(), plat::CurrentThreadId());
    m_UseThreads.erase(it != m_UseThreads.end() ? it : m_UseThreads.begin());
}

void SO_DeviceCommon::CloseUses()
{
    AwaitUses(true);
}

void SO_DeviceCommon::WaitForUses()
{
    AwaitUses(false);
}

void SO_DeviceCommon::AwaitUses(bool closing)
{
    using Steady = std::chrono::steady_clock;
    auto next = Steady::now() + std::chrono::milliseconds(kWorkerStopTraceMs);
    std::unique_lock g(m_UseLock);
    if (closing)
        m_UsesClosed = true;
    if (!m_UseThreads.empty() && m_testHooks.useWait) {
        g.unlock();
        m_testHooks.useWait();
        g.lock();
    }
    while (!m_UseThreads.empty()) {
        const std::vector<uint32_t> holders = m_UseThreads;
        g.unlock();
        // A use that waits for the delivery of an event of this service, which may need this very
        // thread, goes on; nobody else's wait is let go here (an answer the application owes stays
        // owed: no release stands in for it).
        m_Events.ReleaseWaitersOn(holders);
        std::this_thread::sleep_for(std::chrono::milliseconds(plat::Worker::kStopSliceMs));
        if (Steady::now() >= next) {
            next += std::chrono::milliseconds(kWorkerStopTraceMs);
            Trace(Tr(), T_Oledevco, 1, " OleDevco       [%9ld] : waiting for a peer's use to end ^%s\n", __LINE__,
                  m_InstanceTag);
        }
        g.lock();
    }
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

    // A disable stops the power watch before the service disables: the watch's report that the
    // device is back would switch the automatic status on again behind the disable, and its hold on
    // the port's mutex would outlast the service's connection.
    if (index == PIDX_DeviceEnabled && value == 0 && m_PowerWatchRun.load() != 0)
        StopPowerWatch();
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
    if (m_PowerWatchRun.load() != 0)
        StopPowerWatch();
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

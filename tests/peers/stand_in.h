// A stand-in service for the peer tests: a POS printer (or any class) on a channel, whose link
// callbacks keep its peer list as the services do and record what reached them, and whose status
// hooks record their calls.
#pragma once

#include "comm/SO_DeviceCommon.h"
#include "devices/neighbour.h"
#include "core/opos.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Port settings of a service of channel 0 on COM3 (the simulator's pseudo-terminal, or a fake port).
inline void ConfigureCom3(SO_DeviceCommon& s, int32_t protocol)
{
    s.CommChannel = 0;
    s.m_PortNumber = 3;
    s.m_flowProtocol = protocol;
    s.m_flowOffTimeout = 1000;
    s.m_flowBlocksize = 64;
    s.m_Dcb.BaudRate = 9600;
    s.m_CommTimeouts = {0, 50, 250, 1, 1000};
}

class StandIn final : public SO_DeviceCommon {
public:
    StandIn(const char* serviceName, int32_t channel, const char* entry, const char* name = "STANDIN")
        : SO_DeviceCommon(nullptr)
    {
        m_ServiceName = serviceName;
        m_DeviceModelName = entry;
        m_DeviceName = name;
        CommChannel = channel;
        m_pLinkCallback = &Link;
        m_pUnlinkCallback = &Unlink;
    }
    ~StandIn() = default;

    int32_t OpenService(const char*, const char*) override { return OPOS_SUCCESS; }
    int32_t Close() override { return OPOS_SUCCESS; }
    int32_t Claim(int32_t) override { return OPOS_SUCCESS; }
    int32_t Release() override { return OPOS_SUCCESS; }
    int32_t CheckHealth(int32_t) override { return OPOS_SUCCESS; }
    int32_t COFreezeEvents(int32_t) override { return OPOS_SUCCESS; }
    int32_t ClearInput() override { return OPOS_SUCCESS; }
    int32_t ClearOutput() override { return OPOS_SUCCESS; }
    int32_t DirectIO(int32_t, int32_t*, char*, int32_t*) override { return OPOS_SUCCESS; }
    void SetPropertyNumber(int32_t index, int32_t value) override
    {
        if (index == PIDX_DeviceEnabled && value == 0)
            watchRanAtDisable = m_hPowerWatchThread.Running();
        if (index == PIDX_DeviceEnabled)
            DeviceEnabled = value != 0 ? 1 : 0;
        ResultCode = OPOS_SUCCESS;
    }
    // Whether the power watch still ran when the service itself disabled last.
    std::atomic<bool> watchRanAtDisable{false};
    void SetPropertyString(int32_t, const char*, int32_t) override {}
    void GetPropertyNumber(int32_t index, int32_t* value) override
    {
        *value = index == PIDX_DeviceEnabled ? DeviceEnabled.load() : 0;
    }
    void GetPropertyString(int32_t, char*, int32_t*) override {}

    // Hooks: each records its slot number.
    void OnPowerStateChanged() override { Hook(15); }
    void OnPrinterRecCoverOpened() override { Hook(16); }
    void OnPrinterRecPaperEmpty() override { Hook(17); }
    void OnCashDrawerOpen() override { Hook(18); }
    void OnCashDrawerClose() override { Hook(19); }
    void OnPrinterSlipPaperEmpty() override { Hook(20); }
    void OnPrinterSlipPaperLow() override { Hook(21); }

    // Status update events are recorded instead of queued.
    void Fire_StatusUpdateEvent(int32_t data, int32_t, int32_t) override
    {
        std::lock_guard lock(m_lock);
        m_statusEvents.push_back(data);
    }
    std::vector<int32_t> StatusEvents()
    {
        std::lock_guard lock(m_lock);
        return m_statusEvents;
    }

    std::vector<int> Hooks()
    {
        std::lock_guard lock(m_lock);
        return m_hooks;
    }

    // (other, own) of every link and unlink callback, in order.
    std::vector<SO_DeviceCommon*> links;
    std::vector<SO_DeviceCommon*> unlinks;
    std::atomic<int> hookDelayMs{0};
    // Called with the slot at the start of every hook, on the hook's thread (set before the work it
    // watches, cleared after).
    std::function<void(int)> inHook;

    static void Link(SO_DeviceCommon* other, SO_DeviceCommon* own)
    {
        static_cast<StandIn*>(own)->links.push_back(other);
        AddPeer(own, other);
    }
    static void Unlink(SO_DeviceCommon* other, SO_DeviceCommon* own)
    {
        static_cast<StandIn*>(own)->unlinks.push_back(other);
        RemovePeer(own, other);
    }

private:
    void Hook(int slot)
    {
        if (inHook)
            inHook(slot);
        if (const int ms = hookDelayMs.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        std::lock_guard lock(m_lock);
        m_hooks.push_back(slot);
    }

    std::mutex m_lock;
    std::vector<int> m_hooks;
    std::vector<int32_t> m_statusEvents;
};

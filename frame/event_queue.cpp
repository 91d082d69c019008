#include "frame/event_queue.h"

#include "comm/SO_DeviceCommon.h"
#include "frame/OleSO_DeviceCommon.h"
#include "frame/UnkSO_DeviceCommon.h"
#include "platform/thread.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <new>
#include <unordered_map>
#include <vector>

namespace {

struct EventGlobals
{
    std::mutex lock;
    std::condition_variable deliveryEnded; // a delivery of some device ended (with the lock)
    uint32_t sequence = 0;
    std::unordered_map<int32_t, CEventDeviceSlot*> devices;
    int32_t lastId = 0;
    std::atomic<plat::Hwnd> hwnd{0};
    std::atomic<uint32_t> ownerTid{0};
    std::atomic<int64_t> refused{0};
};

// Lives until the process ends: devices and threads may still use it while statics go away. It is
// built in the library's own storage, so that nothing of it stays on the heap when the library is
// unloaded (DeleteEventLock gives back what its list of devices holds).
EventGlobals& G()
{
    alignas(EventGlobals) static unsigned char storage[sizeof(EventGlobals)];
    static EventGlobals* globals = new (storage) EventGlobals;
    return *globals;
}

// The devices whose delivery loop runs on this thread (innermost last); present only while one
// runs. A plain pointer: a thread-local object with a destructor would keep the library loaded.
thread_local std::vector<int32_t>* t_delivering = nullptr;

} // namespace

std::mutex& EventLock()
{
    return G().lock;
}

void DeleteEventLock()
{
    EventGlobals& g = G();
    std::lock_guard lock(g.lock);
    if (g.devices.empty())
        decltype(g.devices)().swap(g.devices);
}

int32_t NextEventSequence()
{
    return static_cast<int32_t>(G().sequence++);
}

int64_t RefusedNestedDeliveries()
{
    return G().refused.load();
}

void CountRefusedNestedDelivery()
{
    G().refused.fetch_add(1);
}

bool CreateEventWindow()
{
    EventGlobals& g = G();
    if (g.hwnd.load() != 0)
        return false;
    const plat::Hwnd hwnd = plat::CreateWindow(&MyWinProc);
    if (hwnd == 0)
        return false;
    g.ownerTid.store(plat::CurrentThreadId());
    plat::Hwnd expected = 0;
    if (!g.hwnd.compare_exchange_strong(expected, hwnd)) {
        plat::DestroyWindow(hwnd);
        return false;
    }
    return true;
}

void DestroyEventWindow()
{
    EventGlobals& g = G();
    const plat::Hwnd hwnd = g.hwnd.exchange(0);
    g.ownerTid.store(0);
    if (hwnd != 0)
        plat::DestroyWindow(hwnd);
}

plat::Hwnd GetEventWindow()
{
    return G().hwnd.load();
}

bool IsEventWindowThread()
{
    EventGlobals& g = G();
    return g.hwnd.load() != 0 && g.ownerTid.load() == plat::CurrentThreadId();
}

bool RequestDelivery(CEventDeviceSlot& slot, bool always)
{
    const plat::Hwnd hwnd = GetEventWindow();
    if (hwnd == 0)
        return false;
    // Set before the post: the window procedure clears it when it takes the message, and an event
    // queued before that clear is delivered by the pass that follows it.
    const plat::Hwnd before = slot.m_posted.exchange(hwnd);
    if (before == hwnd && !always)
        return true;
    if (plat::PostMessage(hwnd, plat::WM_USER, kDeliveryWParam, slot.m_id))
        return true;
    plat::Hwnd expected = hwnd;
    slot.m_posted.compare_exchange_strong(expected, 0);
    return false;
}

size_t RemoveDeliveryMessages()
{
    const plat::Hwnd hwnd = GetEventWindow();
    if (hwnd == 0)
        return 0;
    const size_t removed = plat::RemoveMessages(plat::MsgFilter{hwnd, plat::WM_USER, plat::WM_USER});
    if (IsEventWindowThread()) {
        // the hidden window's queue is this thread's: none of its delivery messages is left
        std::lock_guard lock(EventLock());
        for (auto& [id, slot] : G().devices) {
            plat::Hwnd expected = hwnd;
            slot->m_posted.compare_exchange_strong(expected, 0);
        }
    }
    return removed;
}

intptr_t MyWinProc(plat::Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (message == plat::WM_CLOSE) {
        plat::PostQuitMessage(0);
        return 0;
    }
    if (message == plat::WM_USER)
        SODeviceWndProc(wParam, lParam);
    return plat::DefWindowProc(hwnd, message, wParam, lParam);
}

intptr_t SODeviceWndProc(uintptr_t wParam, intptr_t lParam)
{
    if (wParam != kDeliveryWParam || lParam < INT32_MIN || lParam > INT32_MAX)
        return 0;
    const auto id = static_cast<int32_t>(lParam);
    SO_DeviceCommon* device = nullptr;
    CEventDeviceSlot* slot = nullptr;
    UnkSO_DeviceCommon* keepAlive = nullptr;
    {
        std::lock_guard lock(EventLock());
        slot = FindEventDeviceLocked(id);
        if (!slot)
            return 0; // the device is gone
        slot->m_posted.store(0);
        device = slot->Device();
        // A callback may release the last reference of the service object; it stays whole until
        // this delivery is over. A service object whose last reference is being released on another
        // thread gets no delivery: it is being taken apart.
        if (OleSO_DeviceCommon* ole = device->m_pOleDevice.load()) {
            if (UnkSO_DeviceCommon* unknown = ole->Unknown()) {
                if (!unknown->TryAddRef())
                    return 0;
                keepAlive = unknown;
            }
        }
        ++slot->m_delivering; // the device's Leave waits for this delivery
    }
    device->ConditionalFire_Event(1);
    {
        EventGlobals& g = G();
        std::lock_guard lock(g.lock);
        if (--slot->m_delivering == 0)
            g.deliveryEnded.notify_all();
    }
    if (keepAlive)
        keepAlive->Release();
    return 0;
}

void MessagePump()
{
    plat::Msg msg;
    while (plat::PeekMessage(&msg, plat::MsgFilter{}, plat::Peek::Remove)) {
        if (msg.message == plat::WM_QUIT) {
            plat::PostQuitMessage(static_cast<int>(static_cast<intptr_t>(msg.wParam)));
            break;
        }
        plat::DispatchMessage(msg);
    }
}

CEventDeviceSlot* FindEventDeviceLocked(int32_t id)
{
    EventGlobals& g = G();
    auto it = g.devices.find(id);
    return it == g.devices.end() ? nullptr : it->second;
}

bool IsDeliveringOnThisThread(int32_t deviceId)
{
    return t_delivering && std::find(t_delivering->begin(), t_delivering->end(), deviceId) != t_delivering->end();
}

DeliveringScope::DeliveringScope(int32_t deviceId)
{
    if (!t_delivering)
        t_delivering = new std::vector<int32_t>;
    t_delivering->push_back(deviceId);
}

DeliveringScope::~DeliveringScope()
{
    t_delivering->pop_back();
    if (t_delivering->empty()) {
        delete t_delivering;
        t_delivering = nullptr;
    }
}

CEventDeviceSlot::CEventDeviceSlot(SO_DeviceCommon* device) : m_device(device), m_id(0)
{
    EventGlobals& g = G();
    std::lock_guard lock(g.lock);
    do {
        g.lastId = g.lastId == INT32_MAX ? 1 : g.lastId + 1;
    } while (g.devices.count(g.lastId) != 0);
    m_id = g.lastId;
    g.devices.emplace(m_id, this);
}

void CEventDeviceSlot::Leave()
{
    EventGlobals& g = G();
    std::unique_lock lock(g.lock);
    if (!m_left) {
        g.devices.erase(m_id);
        m_left = true;
    }
    // A delivery under way on the window's thread runs the application's callback; the device stays
    // whole until it returns (slices of a second, so that nothing sleeps on a lost wake-up).
    if (!IsDeliveringOnThisThread(m_id))
        while (m_delivering > 0)
            g.deliveryEnded.wait_for(lock, std::chrono::seconds(1));
    m_device->FlushEventsLocked();
}

CEventDeviceSlot::~CEventDeviceSlot()
{
    Leave();
}

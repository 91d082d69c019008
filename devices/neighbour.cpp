/*
 * Lets device services link to each other as peers, lend their channel to the printer and answer
 * in a common way. Join enters a service and its peer list in the registry, and Leave takes it out
 * and unlinks the peers left in that list. CPeerUse and ForgetPeer share one lock around a
 * remembered peer. The two channel functions are a pair, tied together by the closedByPrinter
 * mark.
 */
#include "devices/neighbour.h"

#include "comm/nexus.h"
#include "core/opos.h"
#include "core/trace.h"

#include <algorithm>
#include <cstring>
#include <mutex>

bool SameText(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // The sizes are compared first, since std::equal would otherwise read past the end of a
    // shorter b.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::string Upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool IsPeerOf(const SO_DeviceCommon* peer, const SO_DeviceCommon* own, const char* serviceName)
{
    return peer && own && SameText(peer->m_ServiceName, serviceName) &&
           SameText(peer->m_DeviceModelName, own->m_DeviceModelName);
}

void AddPeer(SO_DeviceCommon* own, SO_DeviceCommon* peer)
{
    auto& list = own->m_PeerList;
    if (std::find(list.begin(), list.end(), peer) == list.end())
        list.push_back(peer);
}

void RemovePeer(SO_DeviceCommon* own, SO_DeviceCommon* peer)
{
    own->m_PeerList.remove(peer);
}

namespace {
std::mutex g_PeerSlotLock; // a remembered peer's change and its take-up for a use
} // namespace

void ForgetPeer(std::atomic<SO_DeviceCommon*>& slot, SO_DeviceCommon* peer)
{
    std::lock_guard g(g_PeerSlotLock);
    // The slot is cleared only while it still holds this peer; another one stored meanwhile stays.
    slot.compare_exchange_strong(peer, nullptr);
}

CPeerUse::CPeerUse(const std::atomic<SO_DeviceCommon*>& slot)
{
    // The lock covers both the load and EnterUse, so ForgetPeer cannot empty the slot between
    // them.
    std::lock_guard g(g_PeerSlotLock);
    SO_DeviceCommon* peer = slot.load();
    if (peer && peer->EnterUse())
        m_peer = peer;
}

CPeerUse::~CPeerUse()
{
    // LeaveUse answers only an EnterUse that succeeded; a refused peer was never kept.
    if (m_peer)
        m_peer->LeaveUse();
}

bool CPeerMembership::Join(SO_DeviceCommon* service, SO_DeviceCommon::PeerCallback link,
                           SO_DeviceCommon::PeerCallback unlink, std::atomic<int32_t>& registered, int32_t limit)
{
    // Already a member: the registry may be reading its callbacks on another thread right now.
    if (m_pCount)
        return true;
    // The callbacks must be in place before Register makes the service visible to other threads.
    service->m_pLinkCallback = link;
    service->m_pUnlinkCallback = unlink;
    // The place is taken first and given back if there was none, so two threads cannot both get
    // the last one. With a limit of 2, a count of 1 lets the service in and a count of 2 refuses
    // it.
    if (registered.fetch_add(1) >= limit) {
        registered.fetch_sub(1);
        return false;
    }
    m_pCount = &registered;
    GetNexus().Register(service, &service->m_PeerList);
    return true;
}

void CPeerMembership::Leave(SO_DeviceCommon* service)
{
    if (m_pCount) {
        GetNexus().UnRegister(service);
        // Out of the registry nobody links it any more: it forgets its peers, so that none it keeps
        // can be gone by the time it opens again.
        const std::list<SO_DeviceCommon*> peers = service->m_PeerList;
        // The loop walks a copy, because a callback that removes the peer from m_PeerList would
        // invalidate the iterator.
        for (SO_DeviceCommon* peer : peers)
            service->m_pUnlinkCallback(peer, service);
        m_pCount->fetch_sub(1);
        m_pCount = nullptr;
    }
    service->m_pLinkCallback = nullptr;
    service->m_pUnlinkCallback = nullptr;
}

const std::string* CommonPropertyText(const SO_DeviceCommon& service, int32_t index)
{
    switch (index) {
    case 1000001: return &service.CheckHealthText;
    case 1000002: return &service.DeviceDescription;
    case 1000003: return &service.m_DeviceName;
    case 1000004: return &service.ServiceObjectDescription;
    default: return nullptr;
    }
}

int32_t HandChannelToPrinter(SO_DeviceCommon& service, std::atomic<int32_t>& closedByPrinter,
                             std::atomic<int32_t>& comOpened)
{
    int32_t rc = 0;
    try {
        rc = service.CloseCom(service.CommChannel);
    } catch (...) {
        rc = 0;
    }
    // Both flags stay untouched on failure, so a later TakeChannelBack finds no hand-over to undo.
    // An exception counts as failure.
    if (rc == 0)
        return OPOS_E_FAILURE;
    closedByPrinter = 1;
    comOpened = 0;
    return rc;
}

int32_t TakeChannelBack(SO_DeviceCommon& service, std::atomic<int32_t>& closedByPrinter,
                        std::atomic<int32_t>& comOpened)
{
    // The exchange reads and clears the mark in one step, so one hand-over leads to one reopening
    // at most. The mark is gone even if OpenCom then fails.
    if (!closedByPrinter.exchange(0))
        return 0;
    if (const int32_t open = comOpened.load())
        return open;
    int32_t rc = 0;
    try {
        rc = service.OpenCom(service.CommChannel);
    } catch (...) {
        rc = 0;
    }
    if (rc != 0)
        comOpened = 1;
    return rc;
}

void CopyPropertyText(std::string_view text, char* buffer, int32_t* pLength)
{
    if (!buffer || !pLength || *pLength < 1)
        return;
    // For "MICR" and a length of 10, n is 5: four characters and the terminator. For a length of
    // 3, n is 3 and the buffer gets "MI".
    const size_t n = std::min(text.size() + 1, static_cast<size_t>(*pLength));
    std::memcpy(buffer, text.data(), n - 1);
    buffer[n - 1] = 0;
    *pLength = static_cast<int32_t>(n);
}

int32_t Answer(SO_DeviceCommon& service, int32_t rc)
{
    service.ResultCode = rc;
    return rc;
}

int32_t ClosedAnswer(SO_DeviceCommon& service)
{
    return service.State.load() == OPOS_S_CLOSED ? Answer(service, OPOS_E_CLOSED) : OPOS_SUCCESS;
}

int32_t StatisticsResult(SO_DeviceCommon& service, bool retrieve, const char* caller)
{
    const bool capable = service.CapStatisticsReporting && (retrieve || service.CapUpdateStatistics);
    const int32_t rc = Answer(service, capable ? OPOS_SUCCESS : OPOS_E_ILLEGAL);
    if (COposTrace* t = service.m_pTrace.get())
        t->TraceResult(rc, caller);
    return rc;
}


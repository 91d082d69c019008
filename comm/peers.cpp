#include "comm/peers.h"

#include "comm/nexus.h"
#include "comm/service_pointer.h"

#include <algorithm>
#include <mutex>

bool SameText(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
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
    slot.compare_exchange_strong(peer, nullptr);
}

CPeerUse::CPeerUse(const std::atomic<SO_DeviceCommon*>& slot, const SO_DeviceCommon* caller)
{
    {
        std::lock_guard g(g_PeerSlotLock);
        SO_DeviceCommon* peer = slot.load();
        if (peer && peer->EnterUse())
            m_peer = peer;
    }
    if (m_peer && caller && caller->Hooks().peerCall)
        caller->Hooks().peerCall(m_peer);
}

CPeerUse::~CPeerUse()
{
    if (m_peer)
        m_peer->LeaveUse();
}

bool CPeerMembership::Join(SO_DeviceCommon* service, SO_DeviceCommon::PeerCallback link,
                           SO_DeviceCommon::PeerCallback unlink, std::atomic<int32_t>& registered, int32_t limit)
{
    // Already a member: the registry may be reading its callbacks on another thread right now.
    if (m_pCount)
        return true;
    service->m_pLinkCallback = link;
    service->m_pUnlinkCallback = unlink;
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
        for (SO_DeviceCommon* peer : peers)
            service->m_pUnlinkCallback(peer, service);
        m_pCount->fetch_sub(1);
        m_pCount = nullptr;
    }
    service->m_pLinkCallback = nullptr;
    service->m_pUnlinkCallback = nullptr;
    // No peer takes it up any more; a call of a peer that still holds it ends first.
    service->WaitForUses();
}

// ---------------------------------------------------------------- the faces

IPrinterPeer* PrinterPeer(SO_DeviceCommon* service)
{
    return dynamic_cast<IPrinterPeer*>(service);
}

IChannelPeer* ChannelPeer(SO_DeviceCommon* service)
{
    return dynamic_cast<IChannelPeer*>(service);
}

IDrawerPeer* DrawerPeer(SO_DeviceCommon* service)
{
    return dynamic_cast<IDrawerPeer*>(service);
}

int32_t DrawerPosition(const SO_DeviceCommon* service)
{
    const auto* drawer = dynamic_cast<const IDrawerPeer*>(service);
    return drawer ? drawer->GetDrawerPosition() : -1;
}

void SetMyPrtStation()
{
    pPrtSO.Call([](SO_DeviceCommon* device) {
        if (IPrinterPeer* printer = PrinterPeer(device))
            printer->SetMyPrtStation();
    });
}

void SelectReceiptStation()
{
    pPrtSO.Call([](SO_DeviceCommon* device) {
        if (IPrinterPeer* printer = PrinterPeer(device))
            printer->SelectReceiptStation();
    });
}

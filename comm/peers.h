// How the services of one physical device meet: their membership of the peer registry, the peers
// they remember, and the narrow faces they show each other. The printer (DevPrt/) and the cash
// drawer, MICR and check scanner (devices/) include nothing of each other: each side implements its
// face here, and the other reaches it only through a face handed out for a linked peer.
#pragma once

#include "comm/SO_DeviceCommon.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

// Service names (the OPOS device classes) that the link callbacks test.
constexpr char kClassPrinter[] = "POSPrinter";
constexpr char kClassDrawer[] = "CashDrawer";
constexpr char kClassMICR[] = "MICR";
constexpr char kClassScanner[] = "CheckScanner";

// ASCII letters compared without regard to case.
bool SameText(std::string_view a, std::string_view b);
// `text` with its ASCII letters in upper case.
std::string Upper(std::string_view text);

// True when `peer` is a service of class `serviceName` (any case) whose configuration entry name
// equals `own`'s (any case): a part of the same physical device.
bool IsPeerOf(const SO_DeviceCommon* peer, const SO_DeviceCommon* own, const char* serviceName);

// Appends `peer` to `own`'s peer list unless it is there already; RemovePeer takes every entry out.
void AddPeer(SO_DeviceCommon* own, SO_DeviceCommon* peer);
void RemovePeer(SO_DeviceCommon* own, SO_DeviceCommon* peer);
// Empties a remembered peer when it is `peer`.
void ForgetPeer(std::atomic<SO_DeviceCommon*>& slot, SO_DeviceCommon* peer);

// The peer remembered in `slot`, taken up for one use: entered (EnterUse) under the lock ForgetPeer
// takes too, so that it lives until the use ends. Empty when there is none or it is going. This is
// the one way in which a service reaches a linked peer: the use is taken before the call and held
// across every wait inside it (the peer's close and destructor wait for it), and no pointer to the
// peer is kept beyond it. `caller`, the service that calls, is for its test hook (peerCall).
class CPeerUse {
public:
    explicit CPeerUse(const std::atomic<SO_DeviceCommon*>& slot, const SO_DeviceCommon* caller = nullptr);
    ~CPeerUse();
    CPeerUse(const CPeerUse&) = delete;
    CPeerUse& operator=(const CPeerUse&) = delete;
    SO_DeviceCommon* get() const { return m_peer; }

private:
    SO_DeviceCommon* m_peer = nullptr;
};

// A service's place in the peer registry. At most `limit` services of one kind (counted by
// `registered`, one counter per kind) are registered at a time. A service unregisters only itself,
// and only when it did register.
class CPeerMembership {
public:
    // Installs the link callbacks and registers `service` unless `limit` of its kind are registered.
    bool Join(SO_DeviceCommon* service, SO_DeviceCommon::PeerCallback link, SO_DeviceCommon::PeerCallback unlink,
              std::atomic<int32_t>& registered, int32_t limit);
    // Unregisters `service` when it registered (it then forgets its peers through its own unlink
    // callback, and they forget it), and removes its link callbacks in any case; then waits until
    // the uses of it that peers still hold have ended (SO_DeviceCommon::WaitForUses).
    void Leave(SO_DeviceCommon* service);
    bool Joined() const { return m_pCount != nullptr; }

private:
    std::atomic<int32_t>* m_pCount = nullptr; // the kind's counter while registered
};

// ---------------------------------------------------------------- the faces

// The printer, as the MICR and check scanner services that hold a cheque in its slip path see it.
class IPrinterPeer {
public:
    // Selects the slip (1C through the synchronous send); the printer's insertion ends.
    virtual void SetMyPrtStation() = 0;
    // Marks receipt as the printer's current station and ends its removal, sending nothing.
    virtual void SelectReceiptStation() = 0;
    // The validation switch (1C): slip selected, slip present, the slip path taken as fitted.
    virtual void SetPOSPrinterValidation() = 0;
    // Back to receipt (1E).
    virtual void SetPOSPrinterSetReceipt() = 0;
    // The MICR service's statistics: the printer's three MICR tallies under its state rules.
    virtual int32_t ResetMICRStatistics(const char* names) = 0;
    virtual int32_t RetrieveMICRStatistics(char** pText) = 0;
    virtual int32_t UpdateMICRStatistics(const char* settings) = 0;

protected:
    ~IPrinterPeer() = default;
};

// A service that gives its channel to the printer while the printer is claimed (the single-device
// option): the cash drawer and the MICR.
class IChannelPeer {
public:
    // Hands the channel over: 1 when there is nothing to hand; CloseCom's result, or OPOS_E_FAILURE.
    virtual int32_t CloseComWithPrinter() = 0;
    // Takes it back: OpenCom's result, 1 when still open, 0 without a hand-over or when it failed.
    virtual int32_t ReopenComWithPrinter() = 0;

protected:
    ~IChannelPeer() = default;
};

// The cash drawer, as the printer sees it.
class IDrawerPeer : public IChannelPeer {
public:
    // The drawer's position: 1 or 2.
    virtual int32_t GetDrawerPosition() const = 0;
    // pause: the drawer's status poll stops at its next wait and no longer talks on the shared
    // channel; otherwise it goes on.
    virtual void PauseStatusThread(int32_t pause) = 0;

protected:
    ~IDrawerPeer() = default;
};

// The face of a linked peer (or of pPrtSO's service): null for null or a service without that face.
IPrinterPeer* PrinterPeer(SO_DeviceCommon* service);
IChannelPeer* ChannelPeer(SO_DeviceCommon* service);
IDrawerPeer* DrawerPeer(SO_DeviceCommon* service);
// The linked drawer's position, -1 when `service` is no drawer.
int32_t DrawerPosition(const SO_DeviceCommon* service);

// The printer's station switches for the services that hold a cheque in its slip path, on the open
// printer service pPrtSO; nothing happens while no printer is open.
void SetMyPrtStation();
void SelectReceiptStation();

// What the cash drawer, MICR and check scanner services share: their membership of the peer
// registry, the tests of their link callbacks, the copy rule of their text properties, and the answer
// of operations whose device work this build does not have yet.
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
// takes too, so that it lives until the use ends. Empty when there is none or it is going.
class CPeerUse {
public:
    explicit CPeerUse(const std::atomic<SO_DeviceCommon*>& slot);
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
    // callback), and removes its link callbacks in any case.
    void Leave(SO_DeviceCommon* service);
    bool Joined() const { return m_pCount != nullptr; }

private:
    std::atomic<int32_t>* m_pCount = nullptr; // the kind's counter while registered
};

// The common text properties: CheckHealthText (1000001), DeviceDescription, DeviceName and
// ServiceObjectDescription (1000004); null for any other index.
const std::string* CommonPropertyText(const SO_DeviceCommon& service, int32_t index);

// The channel hand-over of the printer's single-device option. HandChannelToPrinter closes the
// service's channel: CloseCom's result, or OPOS_E_FAILURE when that failed; on success the service
// is marked closed by the printer. TakeChannelBack, after such a hand-over only: 1 when the channel
// is still open, else OpenCom's result (0 when it failed); 0 without a hand-over.
int32_t HandChannelToPrinter(SO_DeviceCommon& service, std::atomic<int32_t>& closedByPrinter,
                             std::atomic<int32_t>& comOpened);
int32_t TakeChannelBack(SO_DeviceCommon& service, std::atomic<int32_t>& closedByPrinter,
                        std::atomic<int32_t>& comOpened);

// Copies a text property: at most *pLength bytes, the terminator in the last place copied; *pLength
// becomes the number of bytes copied, the terminator included. Nothing happens for a length below 1.
void CopyPropertyText(std::string_view text, char* buffer, int32_t* pLength);

// Leaves `rc` in ResultCode and answers it.
int32_t Answer(SO_DeviceCommon& service, int32_t rc);
// OPOS_E_CLOSED (left in ResultCode) while the service is closed, else 0.
int32_t ClosedAnswer(SO_DeviceCommon& service);
// A statistics method past its state checks: 0 when the service can (RetrieveStatistics:
// CapStatisticsReporting; the others: both statistics capabilities), else OPOS_E_ILLEGAL; left in
// ResultCode and written with TraceResult.
int32_t StatisticsResult(SO_DeviceCommon& service, bool retrieve, const char* caller);


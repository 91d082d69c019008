// SO_DrawerDevice: the service object of the device class "CashDrawer". It reaches its drawer through
// the drawer port of a POS printer (sharing the printer's channel), the signal lines of a serial port
// of its own, the drawer driver of a POS terminal, or a simulation section.
//
// This build carries the service's frame: construction and destruction, the state answers of its
// operations, its place among the peers of its channel (peer registry, pDrawerSO), and the calls the
// printer service makes on it. The device work (configuration, enabling, the status and beep threads,
// OpenDrawer and WaitForDrawerClose) answers OPOS_E_FAILURE until it is built.
#pragma once

#include "comm/SO_DeviceCommon.h"
#include "devices/neighbour.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class SO_DrawerDevice final : public SO_DeviceCommon {
public:
    explicit SO_DrawerDevice(std::shared_ptr<COposTrace> trace);
    // Closes the service when it is still open.
    ~SO_DrawerDevice();

    // ---- virtual operations 0-12
    int32_t OpenService(const char* deviceClass, const char* deviceName) override;
    int32_t Close() override;
    int32_t Claim(int32_t timeoutMs) override;
    int32_t Release() override;
    int32_t CheckHealth(int32_t level) override;
    int32_t COFreezeEvents(int32_t freeze) override;
    int32_t ClearInput() override;
    int32_t ClearOutput() override;
    int32_t DirectIO(int32_t command, int32_t* pData, char* text, int32_t* pLength) override;
    void SetPropertyNumber(int32_t index, int32_t value) override;
    void SetPropertyString(int32_t index, const char* text, int32_t length) override;
    void GetPropertyNumber(int32_t index, int32_t* value) override;
    void GetPropertyString(int32_t index, char* buffer, int32_t* pLength) override;
    int32_t GetPropertyDataLength(int32_t, int32_t defaultLength) override { return defaultLength; }

    // ---- device methods
    int32_t OpenDrawer();
    int32_t WaitForDrawerClose(int32_t beepTimeout, int32_t beepFrequency, int32_t beepDuration, int32_t beepDelay);
    int32_t ResetStatistics();
    int32_t RetrieveStatistics();
    int32_t UpdateStatistics();

    // ---- peers (the open's last step and the close's first step)
    // Registers the drawer with the peer registry while fewer than two drawers are registered, and
    // makes it the process's current drawer (pDrawerSO).
    void JoinPeers();
    // Peer registry callbacks: (peer, drawer).
    static void LinkDrawerPeer(SO_DeviceCommon* peer, SO_DeviceCommon* drawer);
    static void UnlinkDrawerPeer(SO_DeviceCommon* peer, SO_DeviceCommon* drawer);

    // ---- called by the printer service
    // The drawer's position (1 or 2), or -1 for no drawer.
    static int32_t GetDrawerPosition(const SO_DrawerDevice* drawer);
    // pause: the status thread stops at its next wait and no longer talks on the shared channel;
    // otherwise it goes on.
    void PauseStatusThread(int32_t pause);
    // Hands the drawer's channel to the printer (single-device option): 1 for no drawer; CloseCom's
    // result, or OPOS_E_FAILURE when the close failed.
    static int32_t CloseComWithPrinter(SO_DrawerDevice* drawer);
    // Takes the channel back after CloseComWithPrinter: OpenCom's result, 1 when the channel is still
    // open, 0 for no drawer, no hand-over or a failed open.
    static int32_t ReopenComWithPrinter(SO_DrawerDevice* drawer);

    // ---- configuration and state
    int32_t m_CashDrawerTyp = 1; // 1 printer's drawer port, 2 serial lines, 3 terminal driver, 4 simulation
    int32_t m_Position = 1;      // drawer 1 or 2
    uint8_t m_PulseOnTime = 50;
    uint8_t m_PulseOffTime = 50;
    int32_t m_CmdLine = 2;    // 1 DTR, 2 /DTR, 3 RTS, 4 /RTS, 5 TxD
    int32_t m_StatusLine = 2; // 1 DSR, 2 /DSR, 3 CTS, 4 /CTS
    bool m_UseMinClaimTimeout = false;
    int32_t m_MinClaimTimeoutValue = -5;
    int32_t m_SingleDeviceOption = 0;
    int32_t m_UseUSBAccept = 0;
    int32_t m_UseUSM = 0;
    int32_t CapStatus = 0;
    std::atomic<int32_t> DrawerOpened{0};
    std::atomic<int32_t> bComOpened{0};        // the drawer holds its channel open
    std::atomic<int32_t> m_ClosedByPrinter{0}; // the printer has closed the channel
    std::atomic<int32_t> m_KeepRunning{0};
    // Manual-reset, set while the status thread may go on.
    std::shared_ptr<plat::Event> m_hStatusWait;
    std::atomic<SO_DeviceCommon*> m_PeerScanner{nullptr}; // the check scanner of the same device

private:
    // The answers before a device method reaches the drawer: 101, 105, or 0 to go on.
    int32_t StateAnswer();

    std::mutex m_FreezeLock; // the writes of the two freeze flags
    CPeerMembership m_Peers;
    bool m_bCurrent = false; // this drawer was made the current drawer
};

// SO_DrawerDevice: the service object of the device class "CashDrawer". It reaches its drawer over
// one of four connections, chosen by its registry entry (m_CashDrawerTyp):
//   1 the drawer port of a POS printer, through the printer's shared channel ("Uses");
//   2 the signal lines of a serial port of its own ("Port" COM1-COM8): a pulse line and a sensor line;
//   3 the drawer driver of a POS terminal ("Port" CASHDRW1-CASHDRW2), a device opened by name;
//   4 a simulation: the first word of another program's section "DE69DrawerShared" ("EmulatorTest" 1).
//
// Every kind reports its sensor as a status byte (0x10, plus 0x04 when the sensor is active), which
// ReceiveStatus turns into DrawerOpened and a StatusUpdateEvent ("CashDrawer_Open" "HIGH" inverts).
//
// Threads: the application's thread (methods, enabling), the status thread (a poll loop while
// enabled), the beep thread (warning tones of WaitForDrawerClose), the unsolicited-status thread and
// the power watch of the base (slots 18, 19 and 15), and the printer's threads (PauseStatusThread).
// The status and beep threads are owned: every wait of theirs ends on their stop request, and
// disabling and Close join them with a bound before they let go of anything the threads use.
//
// Lock order: claim semaphore, then the port's named mutex (LockPort), then the port's own lock
// (inside the port operations), then m_StatusLock (ReceiveStatus), then the event-list lock. The
// status lock is never held while the port mutex is waited for.
#pragma once

#include "comm/SO_DeviceCommon.h"
#include "devices/micr_reading.h"
#include "devices/neighbour.h"
#include "devices/service_life.h"
#include "platform/serial.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class OPOS_SharedComPort;
namespace plat {
class DeviceFile;
class SharedSection;
class ThreadControl;
} // namespace plat

// Property indexes of the drawer.
constexpr int32_t PIDX_CapStatus = 1501;
constexpr int32_t PIDX_CapStatusMultiDrawerDetect = 1502;
constexpr int32_t PIDX_DrawerOpened = 1001;

// Connection kinds.
constexpr int32_t kDrawerPrinter = 1;
constexpr int32_t kDrawerLines = 2;
constexpr int32_t kDrawerDriver = 3;
constexpr int32_t kDrawerSimulation = 4;

// Bounds of the waits the drawer sets itself.
constexpr int32_t kDrawerCycleWaitMs = 5000;     // OpenDrawer waits this long for a status cycle to end
constexpr int32_t kDrawerPortLockMs = 10000;     // an application call waits this long for the port
constexpr int32_t kDrawerClaimWaitMs = 1000;     // an unclaimed OpenDrawer waits this long for the claim
constexpr int32_t kDrawerDriverTimeoutMs = 2000; // one request to the drawer driver
constexpr int32_t kDrawerToneMs = 300;           // one warning tone
constexpr int32_t kDrawerMinPollGapMs = 10;      // the shortest pause between two status polls

// The status byte a sensor value makes for kinds 2 to 4: bit 0x10 (valid) and 0x04 when active.
constexpr uint8_t DrawerSensorByte(bool active)
{
    return static_cast<uint8_t>(0x10 | (active ? 0x04 : 0));
}

// The drawer's reading of a status byte: -1 when it does not count (bit 0x10 clear), else 1 open
// or 0 closed (bit 0x04 is open, or closed with openHigh).
constexpr int32_t DrawerOpenedFromStatus(uint8_t status, bool openHigh)
{
    if ((status & 0x10) == 0)
        return -1;
    const bool bit = (status & 0x04) != 0;
    return bit != openHigh ? 1 : 0;
}

class SO_DrawerDevice final : public SO_DeviceCommon, public IDrawerPeer {
public:
    explicit SO_DrawerDevice(std::shared_ptr<COposTrace> trace);
    // Waits for the uses of it that peers hold (CloseUses), then closes the service when it is still
    // open.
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

    // ---- notifications of the base's threads
    void OnPowerStateChanged() override;
    void OnCashDrawerOpen() override;
    void OnCashDrawerClose() override;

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
    int32_t GetDrawerPosition() const override { return GetDrawerPosition(this); }
    // pause: the status thread stops at its next wait and no longer talks on the shared channel;
    // otherwise it goes on.
    void PauseStatusThread(int32_t pause) override;
    // Hands the drawer's channel to the printer (single-device option): 1 for no drawer; CloseCom's
    // result, or OPOS_E_FAILURE when the close failed.
    static int32_t CloseComWithPrinter(SO_DrawerDevice* drawer);
    // Takes the channel back after CloseComWithPrinter: OpenCom's result, 1 when the channel is still
    // open, 0 for no drawer, no hand-over or a failed open.
    static int32_t ReopenComWithPrinter(SO_DrawerDevice* drawer);
    int32_t CloseComWithPrinter() override { return CloseComWithPrinter(this); }
    int32_t ReopenComWithPrinter() override { return ReopenComWithPrinter(this); }

    // ---- status (the status thread, CheckHealth, the notifications)
    // Reads the drawer's state once: the status byte (kind 1), the sensor byte (kinds 2-4), or 3
    // for a failed read (m_Error set). `portLocked`: the caller holds the port (the status poll).
    int32_t GetStatus(bool portLocked, plat::ThreadControl* control = nullptr);
    // Evaluates a status byte: DrawerOpened, m_StatusValid, and one StatusUpdateEvent per change.
    int32_t ReceiveStatus(int32_t status);
    // One poll: port lock, GetStatus, ReceiveStatus, unlock. 0 when the port was not had.
    int32_t UpdateStatus(plat::ThreadControl* control = nullptr);

    // ---- configuration and state
    int32_t m_CashDrawerTyp = kDrawerPrinter;
    int32_t m_Position = 1; // drawer 1 or 2
    uint8_t m_PulseOnTime = 50;
    uint8_t m_PulseOffTime = 50;
    int32_t m_PollInterval = 0;
    int32_t m_StatusDelay = 0;
    int32_t m_DisableImmedPoll = 0;
    bool m_OpenHigh = false;
    int32_t m_BeepAtPrinter = 0;
    int32_t m_myConnectedPrinter_type = 0;
    int32_t m_CmdLine = 2;    // 1 DTR, 2 /DTR, 3 RTS, 4 /RTS, 5 TxD
    int32_t m_StatusLine = 2; // 1 DSR, 2 /DSR, 3 CTS, 4 /CTS
    std::string m_DriverOpenName;
    bool m_DE69Link = false;
    bool m_UseMinClaimTimeout = false;
    int32_t m_MinClaimTimeoutValue = -5;
    int32_t m_SingleDeviceOption = 0;
    int32_t m_UseUSBAccept = 0;
    int32_t m_UseUSM = 0;
    int32_t CapStatus = 0;
    std::string m_ClaimName; // the claim semaphore's name
    std::atomic<int32_t> DrawerOpened{0};
    std::atomic<int32_t> m_StatusChanged{0};
    std::atomic<int32_t> m_StatusValid{0};
    std::atomic<int32_t> m_Error{0};
    std::atomic<int32_t> bComOpened{0};        // the drawer holds its channel open
    std::atomic<int32_t> m_ClosedByPrinter{0}; // the printer has closed the channel
    std::atomic<int32_t> m_KeepRunning{0};
    std::atomic<int32_t> m_StopBeep{0};
    // Manual-reset, set while the status thread may go on.
    std::shared_ptr<plat::Event> m_hStatusWait;
    // Auto-reset, set at the end of each status cycle.
    std::shared_ptr<plat::Event> m_hOpenDrawerWait;
    // Auto-reset: the status thread polls at once instead of waiting out PollInterval.
    std::shared_ptr<plat::Event> m_hPollNow;
    std::atomic<SO_DeviceCommon*> m_PeerScanner{nullptr}; // the check scanner of the same device
    // StatusUpdateEvents this drawer has fired (whether or not an application was there to get them).
    std::atomic<uint32_t> m_StatusUpdatesFired{0};
    // Hooks().statusUpdate sees the value of every StatusUpdateEvent as it is fired, under the status
    // lock (tests set it before enabling and clear it after Close).

    // The DCB of a kind-2 drawer's own port (9600 8N1, or the 110 baud of "TxD").
    plat::DCB m_LineDcb{};

private:
    // The answers before a device method reaches the drawer: 101, 105, or 0 to go on.
    int32_t StateAnswer();
    // The life cycle the three small services share, with this service's texts.
    CServiceLife Life();
    // The claim semaphore for a method of an unclaimed drawer: true when the drawer is claimed or
    // the semaphore was had within kDrawerClaimWaitMs (*held tells whether to release it).
    bool TakeClaimForCall(bool* held);

    // Configuration (OpenService steps 5-9): 0 or 104.
    int32_t ReadConfiguration(const char* deviceClass, const char* deviceName);
    // The open's own part: the fixed values, the configuration and the claim semaphore (0, or the
    // open's failure).
    int32_t Configure(const char* deviceClass, const char* deviceName);
    // The close's own part: the waits end, the drawer is disabled and released, its threads end.
    void StopForClose();

    // Enabling and disabling (SetPropertyNumber of DeviceEnabled).
    void Enable();
    void Disable();
    // Opens the connection of the kind: 0, or the result code (the connection closed again).
    int32_t OpenConnection();
    void CloseConnection();
    // The enabling's status request of kind 1 (1B 76): 0, or 107.
    int32_t RequestPrinterStatus();
    // Starts `body` on `worker`.
    bool StartOwnedThread(plat::Worker& worker, void (SO_DrawerDevice::*body)(plat::ThreadControl&));
    bool StartStatusThread();
    // Stops the status thread and waits until it has ended (StopWorker).
    void StopStatusThread();
    void StatusThread(plat::ThreadControl& control);

    // The port of the kind: kind 1 the shared channel's named mutex, kind 2 the own port's; kinds 3
    // and 4 have none (always had). Waits in slices so that the control's stop ends the wait.
    bool LockPort(int32_t timeoutMs, plat::ThreadControl* control);
    void UnlockPort();

    // Kind 1 exchanges.
    int32_t xWriteAndWaitForAnswer(const uint8_t* request, uint32_t* written, uint8_t* reply, uint32_t* read,
                                   const plat::COMMTIMEOUTS& timeouts, plat::ThreadControl* control);
    // The fall-back status exchange without the flow-control test: up to 51 tries 500 ms apart
    // while writes fail, each pause ending on the control's stop.
    int32_t OmitDtrExchange(const uint8_t* request, uint32_t* written, uint8_t* reply, uint32_t* read,
                            const plat::COMMTIMEOUTS& timeouts, plat::ThreadControl* control);
    int32_t GetPrinterStatus(bool portLocked, plat::ThreadControl* control);
    // Sensor readings of kinds 2-4: true with the sensor's value in *active.
    bool ReadLineSensor(bool* active);
    bool ReadDriverSensor(bool* active);
    bool ReadSimulationSensor(bool* active);

    // OpenDrawer by kind: 0 or 111.
    int32_t OpenPrinterDrawer();
    int32_t PulseLines();
    int32_t OpenDriverDrawer();
    int32_t OpenSimulationDrawer();
    // A stoppable sleep of the application's thread (ends early on Close).
    void Pause(uint32_t ms);

    // The beep thread of WaitForDrawerClose.
    bool StartBeepThread();
    void StopBeepThread();
    void BeepThread(plat::ThreadControl& control);
    bool DrawerClosedForWait() const;

    std::mutex m_FreezeLock; // the writes of the two freeze flags
    std::mutex m_StatusLock; // ReceiveStatus
    CPeerMembership m_Peers;
    bool m_bCurrent = false; // this drawer was made the current drawer
    bool m_bOpenCounted = false;
    std::atomic<bool> m_Closing{false}; // Close disables even during the printer's hand-over

    plat::Worker m_hStatusThread;
    plat::Worker m_hBeepThread;
    std::atomic<int32_t> m_BeepFrequency{0};
    std::atomic<uint32_t> m_BeepDuration{0};
    std::atomic<uint32_t> m_BeepDelay{0};
    // Set by Close, so that a sleep of the application's thread ends at once.
    std::shared_ptr<plat::Event> m_hCloseEvent;

    // Kind 2: the drawer's own port and its named mutex.
    std::unique_ptr<OPOS_SharedComPort> m_LinePort;
    std::shared_ptr<plat::NamedMutex> m_LineMutex;
    // Kind 3: the driver.
    std::shared_ptr<plat::DeviceFile> m_hDriver;
    // Kind 4: the simulation section while this drawer is one of its users.
    std::shared_ptr<plat::SharedSection> m_Simulation;
    // The printer's unsolicited status was switched on by the enabling.
    bool m_USMOn = false;
};

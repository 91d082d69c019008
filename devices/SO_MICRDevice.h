// SO_MICRDevice: the service object of the MICR reader in the slip path of a POS printer. It has no
// connection of its own: it talks to the reader over the printer's channel, whose settings its
// registry entry names through "Uses".
//
// A cheque goes through BeginInsertion (the jaws open, the cheque comes in), EndInsertion (a read
// thread of its own sends the read command and reads the status byte and the code line), then
// BeginRemoval and EndRemoval (the cheque is let out). The read's outcome waits in the service's
// data-event queue (devices/micr_events.h) until DataEventEnabled lets it go as a DataEvent or an
// ErrorEvent. A check scanner hands the MICR text of its images in through DeliverMICR.
//
// Threads: the application's thread calls every OPOS method; the read thread shares the record and
// the queue (the queue's lock) and the channel (the port's named mutex for the whole read); the
// check scanner's image thread calls DeliverMICR. The read thread is owned and joined by the service:
// Close, Release and the next EndInsertion stop or wait for it (with a bound), after they released
// the delivery wait it may block in. The read thread reaches the printer only through pPrtSO.
//
// Lock order: the claim semaphore, the port's named mutex, the port's lock, the queue's
// lock, the event-list lock. The queue's lock is never held while an event is raised nor while the
// port's mutex is awaited.
#pragma once

#include "comm/SO_DeviceCommon.h"
#include "devices/micr_data.h"
#include "devices/micr_events.h"
#include "devices/micr_reader.h"
#include "devices/neighbour.h"
#include "devices/service_life.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace plat {
class ThreadControl;
} // namespace plat

// The MICR's service bit in the shared port's mask of services.
constexpr uint32_t kMicrServiceBit = 8;

class SO_MICRDevice final : public SO_DeviceCommon, public IChannelPeer {
public:
    // The bound of the wait for a read thread of EndInsertion, and how often the wait for a
    // DeliverMICR call in flight (the destructor) traces that it goes on.
    static constexpr int32_t kReadJoinMs = 30000;
    static constexpr int32_t kDeliverWaitMs = 30000;
    // The read's deadline and the steps by which a read waits, so that a stop is seen soon.
    static constexpr int32_t kReadDeadlineMs = 10000;
    static constexpr int32_t kReadSliceMs = 100;

    explicit SO_MICRDevice(std::shared_ptr<COposTrace> trace);
    // Waits for the uses of it that peers hold (CloseUses), then closes the service when it is still
    // open.
    ~SO_MICRDevice();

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
    void OnPowerStateChanged() override;
    int32_t GetPropertyDataLength(int32_t, int32_t defaultLength) override { return defaultLength; }

    // ---- device methods
    int32_t BeginInsertion(int32_t timeoutMs);
    int32_t EndInsertion();
    int32_t BeginRemoval(int32_t timeoutMs);
    int32_t EndRemoval();
    int32_t ResetStatistics(const char* names);
    // *pText: in, the statistics asked for; out, the statistics document (unchanged without printer).
    int32_t RetrieveStatistics(char** pText);
    int32_t UpdateStatistics(const char* settings);
    // Empties the MICR data record (check type and country code 99); answers 0 in any state.
    int32_t ClearInputProperties();

    // ---- called by the check scanner service (its image thread): the MICR text of a scanned image,
    // its first byte the status byte. Parsed and queued like a read, whatever the service's claim
    // and enable; flag 0, a closing or closed service, or no service do nothing. waitToken as for
    // CMICRDataEvents (non-zero: the caller blocks until its event was delivered or released).
    static void DeliverMICR(int32_t flag, SO_MICRDevice* service, const char* text, int32_t length, int32_t waitToken);
    // A use of the service by a peer's thread: while entered (true), the service is not destroyed
    // (its destructor waits for every use to leave). False once the service is closing.
    bool EnterDelivery();
    void LeaveDelivery();

    // ---- the status routines of the read (answers as the OPOS methods use them)
    // 1B 76 with 3000 ms time-outs: 0, or 111 (*status 0).
    int32_t GetStatus(uint8_t* status);
    // Under the port's mutex (1000 ms): 1B 76 and ReceiveMICRStatus; 0 when no byte came.
    int32_t GetMICRStatus();
    // Waits up to 1000 ms for a status byte without the busy bit 0x10 (the last byte read is kept
    // in m_myMICRStatus); 0 when no byte came.
    int32_t ReceiveMICRStatus();
    // Waits until the cheque is present (or absent): 0, or 112 after `timeoutMs` (-1: for ever,
    // 0: one look).
    int32_t VerifySlipPaper(bool present, int32_t timeoutMs);

    // ---- peers (the open's last step)
    // Registers the first MICR service opened in the process with the peer registry.
    void JoinPeers();
    // Peer registry callbacks: (peer, MICR).
    static void LinkMICRPeer(SO_DeviceCommon* peer, SO_DeviceCommon* micr);
    static void UnlinkMICRPeer(SO_DeviceCommon* peer, SO_DeviceCommon* micr);

    // ---- called by the printer service (single-device option)
    // Gives the channel to the printer: 1 for no MICR; CloseCom's result, or OPOS_E_FAILURE.
    static int32_t CloseComWithPrinter(SO_MICRDevice* micr);
    // Takes it back: OpenCom's result, 1 when still open, 0 for no MICR, no hand-over or failure.
    static int32_t ReopenComWithPrinter(SO_MICRDevice* micr);
    int32_t CloseComWithPrinter() override { return CloseComWithPrinter(this); }
    int32_t ReopenComWithPrinter() override { return ReopenComWithPrinter(this); }

    // Whether a check scanner is fitted (asked at claim; the device entry keeps the answer).
    bool CheckForScanner();

    // True while a read thread exists that has not been joined (tests).
    bool ReadThreadRunning();

    // ---- configuration (set at open, read by the read thread)
    CMICRData m_MICRData; // guarded by m_Events' lock
    bool m_UseMinClaimTimeout = false;
    int32_t m_MinClaimTimeoutValue = -5;
    int32_t m_bPartRemoval = 0;
    int32_t MICRType = 43;
    int32_t AllowPartialData = 0;
    int32_t SlpPaperStatusBits = 96;
    int32_t UseKrvMICRStatusCodes = 0;
    int32_t UseNewParse1 = 0;
    std::vector<uint8_t> CmdInitiateMicr;
    std::vector<uint8_t> CmdOpenSlipJaws;
    int32_t m_SingleDeviceOption = 0;
    int32_t m_UseUSBAccept = 0;

    // ---- state
    std::atomic<int32_t> AutoDisable{0};
    std::atomic<int32_t> HasScanner{0};
    std::atomic<int32_t> bComOpened{0};        // the claim opened the shared channel
    std::atomic<int32_t> m_ClosedByPrinter{0}; // the printer has closed the channel
    std::atomic<int32_t> m_myBeginInsertion{0};
    std::atomic<int32_t> m_myBeginRemoval{0};
    std::atomic<int32_t> m_IsMicrCancel{0};
    std::atomic<uint8_t> m_myMICRStatus{0};
    std::atomic<SO_DeviceCommon*> mPOSPrinterServiceObject{nullptr};
    std::atomic<SO_DeviceCommon*> mCheckScannerServiceObject{nullptr};

    CMICRDataEvents m_Events{*this, m_MICRData};

private:
    // The answers before a device method reaches the device: 101, 103, 105, or 0 to go on.
    int32_t StateAnswer();
    // The life cycle the three small services share, with this service's texts.
    CServiceLife Life();
    int32_t TimeoutAnswer(int32_t timeoutMs);
    // Reads the device entry and its "Uses" entry. 0, or the open's failure.
    int32_t ReadConfiguration(const char* deviceClass, const char* deviceName);
    int32_t EnableDevice(int32_t enable);
    // Unsolicited status on the channel: whether this process holds it, and switching it.
    bool HoldsUSM();
    // Switches the printer's automatic status off for a cheque (when the process holds it), and
    // back on once the cheque's cycle ends (only when it was switched off here).
    void UsmOffForCheque();
    void RestoreUSM();
    CheckFormatMap CheckFormats();

    // The read thread's body and its steps.
    void ReceiveMICR(plat::ThreadControl& control);
    // The end of a read that raises nothing (BeginRemoval(0), or the service's stop).
    void CancelRead();
    // Stops the read thread (stop: until it has ended) or waits for it up to kReadJoinMs, releasing
    // its delivery wait meanwhile. True when no read thread runs.
    bool FinishReadThread(bool stop);
    // Takes the port's mutex within `deadlineTick`, in steps that watch the stop event.
    bool LockUntil(plat::ThreadControl& control, uint32_t deadlineTick);

    // Refuses new DeliverMICR calls and waits until those in flight have left.
    void CloseDelivery();

    CPeerMembership m_Peers;
    plat::Worker m_hReceiveThread;
    std::mutex m_FormatsLock; // m_CheckFormats
    CheckFormatMap m_CheckFormats;

    std::mutex m_DeliverLock; // the two below
    std::condition_variable m_DeliverDone;
    int32_t m_DeliverCalls = 0;
    bool m_DeliverOpen = false;
    bool m_OpenSucceeded = false;
    std::atomic<bool> m_USMForcedOff{false};
};

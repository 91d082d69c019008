// SO_ScannerDevice: the service object of the check scanner, a unit of a receipt printer with a slip
// path. It talks to the scanner over the printer's channel (the port settings of the printer entry
// its "Uses" names) and receives the scanned images over an image channel of its own: a TCP
// connection per image, which the service makes (client role) or takes (server role, port 9000).
//
// Threads, all owned by the service (workers held by value) and stopped through StopWorker:
// - the image thread (enabled period): client role, it connects when a scan asks for it and reads
//   one image per connection; server role, it accepts connections on one listening socket (with
//   the scanner's address named, only that peer's: other peers are closed as they come, also
//   while an image is read; a connection without a byte raises nothing). Each image ends with the
//   status update 11 (waiting for its delivery), and in server role the image's MICR text goes to
//   the MICR service (DeliverMICR).
// - the request thread (enabled period): takes the scan and eject request blocks, writes each
//   command on the printer's link, reads its reply and runs the block's routine (a block with a
//   repeat interval runs again when the interval passes without a new request). In single-channel
//   mode it holds the port's lock for the block and the scan's image follows its reply on the link.
// - the eject thread (one at a time, after a validation-capable EndInsertion): waits for the image
//   and queues the eject request.
// Every wait of theirs ends on the stop request. Disable, Release and Close stop them and wait for their end,
// releasing first the delivery waits only the application's thread could end (the status update,
// the input queue's events, DeliverMICR on the MICR service). A stopping worker raises nothing more.
//
// Lock order: the claim semaphore, the port's named mutex, the port's lock, then m_ImageLock (the
// last received image and the scan result) or the input queue's lock (the current image), never
// both across an event, then the event-list lock. m_PeerLock guards the MICR peer for the workers.
#pragma once

#include "comm/SO_DeviceCommon.h"
#include "devices/DevChk/chk_directio.h"
#include "devices/DevChk/chk_image.h"
#include "devices/DevChk/chk_reply.h"
#include "devices/input_events.h"
#include "devices/neighbour.h"
#include "devices/service_life.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace plat {
class Event;
class ThreadControl;
} // namespace plat

// One image: its bytes, owned (a copy is a deep copy), and the trace its end is written to (not
// owned).
struct CChkData {
    CChkData() = default;
    explicit CChkData(COposTrace* trace) : m_pTrace(trace) {}
    CChkData(const CChkData&) = default;
    CChkData& operator=(const CChkData&) = default;
    CChkData(CChkData&&) noexcept = default;
    CChkData& operator=(CChkData&&) noexcept = default;
    // Traces the bytes it frees.
    ~CChkData();

    std::vector<uint8_t> m_pImageData;
    COposTrace* m_pTrace = nullptr;
};

// The scanner's input queue traces its steps.
template <>
struct InputEventsTrace<CChkData> {
    static void Constructed(COposTrace* trace);
    static void Destroyed(COposTrace* trace);
    static void Enable(COposTrace* trace, int32_t enable);
    static void AddData(COposTrace* trace);
    static void TryFire(COposTrace* trace, bool entering);
};
using CChkDataEvents = CInputEvents<CChkData>;

class SO_ScannerDevice;
class SO_MICRDevice;
struct ChkSideWatch;

// A queued request: the command, the reply header and length it expects, a repeat interval and the
// routine for its reply.
struct CCmdSequence {
    std::vector<uint8_t> command;
    std::vector<uint8_t> header;
    uint32_t replyLength = 0;
};
class CRequestBlock {
public:
    using Routine = void (*)(CRequestBlock&);
    int32_t interval = -1; // ms between runs; -1 once
    CCmdSequence sequence;
    std::vector<uint8_t> reply; // room for the reply (replyLength bytes)
    SO_ScannerDevice* owner = nullptr;
    Routine routine = nullptr;
};

class SO_ScannerDevice final : public SO_DeviceCommon {
public:
    // The slices of every socket wait.
    static constexpr int32_t kSliceMs = 50;
    static constexpr int32_t kWorkerWaitToken = 1;

    explicit SO_ScannerDevice(std::shared_ptr<COposTrace> trace);
    // Waits for the uses of it that peers hold (CloseUses), then closes the service when it is still
    // open.
    ~SO_ScannerDevice();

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
    int32_t GetPropertyDataLength(int32_t index, int32_t defaultLength) override;
    bool IsBinaryProperty(int32_t index) override;

    // ---- device methods
    int32_t BeginInsertion(int32_t timeoutMs);
    int32_t EndInsertion();
    int32_t BeginRemoval(int32_t timeoutMs);
    int32_t EndRemoval();
    int32_t RetrieveImage(int32_t cropAreaId);
    int32_t ResetStatistics();
    int32_t RetrieveStatistics();
    int32_t UpdateStatistics();

    // ---- status requests (0 or 111)
    // 1D B7: exactly 10 bytes within timeoutMs; stores the answer's fields.
    int32_t GetChkStatus(uint8_t* sensor, int32_t timeoutMs);
    // 1B 76: one byte within 1000 ms.
    int32_t GetStatus(uint8_t* status);
    // 0 once the document is present (or the path empty), 112 after timeoutMs (-1 for ever, 0 one
    // round). `stop` ends the wait early with 112.
    int32_t VerifySlipPaper(bool present, int32_t timeoutMs, plat::ThreadControl* stop = nullptr);

    // ---- requests
    int32_t SendCmdSequence(const CCmdSequence& sequence, CRequestBlock::Routine routine);
    int32_t SendScanSequence(const CCmdSequence& sequence, CRequestBlock::Routine routine);
    // Completion routines: the request thread calls a block's routine with its reply.
    static void ScanResponse(CRequestBlock& block);
    static void ScanCmdResponse(CRequestBlock& block);
    static void NoResponse(CRequestBlock&) {}
    // Single-channel mode's scan: ScanResponse, then the image that follows the reply on the
    // printer's link (its transfer count), the status update 11 and the image's MICR text.
    static void ReceiveRS232Data(CRequestBlock& block);
    // The same after matching the header and keeping the response index (bytes 4-5).
    static void RetrieveRS232Data(CRequestBlock& block);
    // The request thread's result: 0, or 111 after the single-channel lock failed.
    int32_t RequestThreadResult() const { return m_RequestThreadResult.load(); }

    // ---- peers (the open's last step)
    void JoinPeers();
    static void NexusRegister(SO_DeviceCommon* peer, SO_DeviceCommon* scanner);
    static void NexusUnregister(SO_DeviceCommon* peer, SO_DeviceCommon* scanner);

    // ---- tests
    bool WorkersRunning();
    ChkScanResult ScanResult();
    void SetScanResult(const ChkScanResult& r);
    // The last received image (a copy).
    std::vector<uint8_t> LastImage();
    size_t RequestsQueued();
    // Queues a block that runs again each time `intervalMs` passes without a new request.
    int32_t QueueRepeating(const CCmdSequence& sequence, CRequestBlock::Routine routine, int32_t intervalMs)
    {
        return QueueRequest(sequence, routine, intervalMs);
    }
    // Sets the new-request signal with nothing queued.
    void SignalRequests();
    uint16_t ListeningPort() const { return m_ListenPort.load(); }
    // Server role's port (9000; tests may move it to a free one before enabling).
    std::atomic<uint16_t> m_ServerPort{9000};

    // ---- configuration (set at open)
    int32_t CapValidationDevice = 0;
    int32_t CapMICRDevice = 1;
    int32_t CapConcurrentMICR = 1;
    int32_t CapColor = 2;
    int32_t CheckScannerPort = 9000;
    int32_t ConnectionTimeout = 20000;
    std::string CheckScannerIPAddress = "127.0.0.1";
    int32_t CheckScannerIPBlockSize = 576;
    int32_t CheckScannerIsSingleChannel = 0;
    int32_t CheckScannerRotate = 1;
    std::atomic<int32_t> CheckScannerScanTimeout{-1};
    int32_t CheckScannerType = 1;
    int32_t SlpPaperStatusBits = 96;
    int32_t SlpTopStatusBits = 2;
    std::vector<uint8_t> CmdOpenSlipJaws{0x18};

    // ---- properties
    std::atomic<int32_t> AutoDisable{0};
    int32_t Color = 2;
    std::atomic<int32_t> ConcurrentMICR{1};
    int32_t MapMode = 3;
    int32_t Quality = 200;
    std::atomic<int32_t> m_bInsertion{0}; // a BeginInsertion succeeded
    std::atomic<int32_t> m_bRemoval{0};   // a BeginRemoval was made
    std::atomic<uint8_t> m_myChkSensorStatus{0};
    std::atomic<SO_DeviceCommon*> m_PeerMICR{nullptr};
    std::atomic<SO_DeviceCommon*> m_PeerPrinter{nullptr};
    std::atomic<SO_DeviceCommon*> m_PeerDrawer{nullptr};

    CChkData m_ChkData{Tr()}; // the current image: guarded by m_Events' lock
    CChkDataEvents m_Events{*this, m_ChkData};

private:
    int32_t StateAnswer(bool needEnabled = true);
    // The life cycle the three small services share, with this service's texts.
    CServiceLife Life();
    int32_t ReadConfiguration(const char* deviceClass, const char* deviceName);
    int32_t EnableDevice(bool enable);
    ChkDirectIOSettings Settings();
    void SetFreezeHolds();

    // Workers.
    bool StartWorkers();
    void StopImageAndRequest();
    void StopEject();
    // Stops `worker` until it has ended, releasing this service's and the MICR's delivery waits
    // meanwhile.
    void StopReleasing(plat::Worker& worker);
    void ImageThreadClient(plat::ThreadControl& control);
    // Server role: the listening socket on the image port, or -1 after the failure was traced and
    // reported to the administrator (the port and who holds it).
    int ListenForImages(bool named);
    // Server role's image thread; it owns `listenFd` and closes it when it ends.
    void ImageThreadServer(plat::ThreadControl& control, int listenFd);
    void RequestThread(plat::ThreadControl& control);
    void EjectThread(plat::ThreadControl& control, std::shared_ptr<plat::Event> scanComplete);
    // Receives one connection's image on `fd` from `peer` (its address, for the trace) and delivers
    // it; false when the stop ended it. `lastError`: the receive's socket error (0 without one).
    // `side`: a descriptor the receive watches too (the listening socket, server role). In server
    // role a connection without a byte is closed and traced, and raises nothing.
    bool ReceiveConnection(plat::ThreadControl& control, int fd, bool server, const std::string& peer,
                           int* lastError, const ChkSideWatch* side = nullptr);
    // Closes the listening socket (when not -1) and the data socket, tracing each step with the
    // last socket error.
    void CloseTCPComm(int listenFd, int dataFd, int lastError);
    void DeliverImage(plat::ThreadControl& control, bool server);
    // A worker's end of a scan: the status update 11 (waiting for its delivery), what the
    // application's handler queued, and (setEvent) the eject thread's scan-complete event.
    void RaiseScanComplete(bool setEvent);
    // Hands an image's MICR text to the MICR service beside this one (when there is one).
    void DeliverMICRText(const char* text, long length);

    // The request thread's parts (chk_serial.cpp). Queues a block without touching ResultCode.
    int32_t QueueRequest(const CCmdSequence& sequence, CRequestBlock::Routine routine, int32_t intervalMs = -1);
    // Writes the block's command and reads its reply, then runs its routine; false when the
    // single-channel lock was not had (the thread ends).
    bool RunBlock(CRequestBlock& block);
    // A block whose reply did not come: a scan's result says so.
    void ReplyMissing(CRequestBlock& block);
    void ReleaseSingleChannel();
    // The serial image receiver from the transfer count on (reply checked).
    void ReceiveSerialImage(CRequestBlock& block);
    void RetrieveResponse(CRequestBlock& block);
    // Reads up to `count` bytes of the image from the printer's link, bounded by a deadline from
    // the count and the port's speed and by a second without a byte; answers what arrived.
    uint32_t ReceiveScanData(uint8_t* buffer, uint32_t count);
    // The request thread's own: its stop control while it runs, and the single-channel lock held.
    plat::ThreadControl* m_RequestControl = nullptr;
    bool m_SingleChannelHeld = false;
    std::atomic<int32_t> m_RequestThreadResult{0};
    std::atomic<int32_t> m_BlocksMade{0};

    CPeerMembership m_Peers;
    bool m_OpenSucceeded = false;

    std::mutex m_SettingsLock; // m_Settings
    ChkDirectIOSettings m_Settings;

    std::mutex m_ImageLock; // the last received image and the scan result
    std::vector<uint8_t> m_LastImage;
    ChkScanResult m_ScanResult;
    ChkDeviceStatus m_DeviceStatus;

    std::mutex m_WorkerLock; // the image thread's events
    plat::Worker m_ImageThread;
    plat::Worker m_RequestThread;
    plat::Worker m_EjectThread;
    std::shared_ptr<plat::Event> m_TransmitSignal; // a scan asks the client thread to connect
    std::shared_ptr<plat::Event> m_ConnectOk;
    std::shared_ptr<plat::Event> m_ConnectFailed;
    std::shared_ptr<plat::Event> m_ScanComplete;
    std::atomic<bool> m_ClientChannelLost{false};
    std::atomic<uint16_t> m_ListenPort{0};
    std::string m_ChannelAddress; // copied at enable
    bool m_ChannelAddressNamed = false; // the address was named: in server role only it is taken
    uint16_t m_ChannelPort = 9000;
    bool m_EnabledAsServer = false;
    std::atomic<bool> m_ListenRefusalReported{false}; // once per open to the administrator

    std::mutex m_RequestLock; // the request queue
    std::deque<std::unique_ptr<CRequestBlock>> m_Requests;
    std::shared_ptr<plat::Event> m_NewRequest;

    std::mutex m_PeerLock; // m_MICRInUse, and the MICR peer as the workers take it up
    SO_MICRDevice* m_MICRInUse = nullptr; // entered (EnterDelivery) by the image thread
};

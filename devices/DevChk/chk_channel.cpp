// The check scanner's workers: enabling and disabling with the image and request threads, the TCP
// image channel in client and server role, the request queue and its completion routines.
#include "devices/DevChk/SO_ScannerDevice.h"

#include "DevPrt/SO_PrinterDevice.h"
#include "comm/service_pointer.h"
#include "devices/DevChk/chk_receive.h"
#include "devices/SO_MICRDevice.h"
#include "devices/tiff_directory.h"
#include "frame/opos.h"
#include "frame/trace.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/event.h"
#include "platform/format.h"
#include "platform/socket.h"
#include "platform/thread.h"

#include <cerrno>
#include <chrono>

namespace {
constexpr uint8_t kStatusRequest[] = {0x1B, 0x76};
// {ReadInterval, ReadMultiplier, ReadConstant, WriteMultiplier, WriteConstant}
constexpr plat::COMMTIMEOUTS kEnableTimeouts{0, 1, 10000, 10000, 10};
constexpr int32_t kSingleChannelLockMs = 100;
} // namespace

// ---------------------------------------------------------------- enable, disable

int32_t SO_ScannerDevice::EnableDevice(bool enable)
{
    if ((DeviceEnabled.load() != 0) == enable)
        return OPOS_SUCCESS;
    if (!Claimed.load()) {
        Trace(Tr(), T_Dev_chk, 100, "\n<< SO_POSPrinter, SetPropertyNumber:not claimed >>");
        return Answer(*this, OPOS_E_NOTCLAIMED);
    }
    if (!enable) {
        StopImageAndRequest();
        StopEject();
        DeviceEnabled = 0;
        return OPOS_SUCCESS;
    }
    uint8_t status = 0;
    uint32_t written = 0;
    uint32_t read = 0;
    WriteAndWaitForAnswer(CommChannel, kStatusRequest, sizeof kStatusRequest, &written, &status, 1, &read,
                          kEnableTimeouts);
    if (read != 1 || (CheckScannerType != 43 && CheckScannerType != 44)) {
        Trace(Tr(), T_Dev_chk, 100, "\n<<:Status Request: DeviceEnabled: failed >> ");
        return Answer(*this, OPOS_E_NOHARDWARE);
    }
    if (!StartWorkers())
        return Answer(*this, OPOS_E_FAILURE);
    DeviceEnabled = 1;
    return OPOS_SUCCESS;
}

bool SO_ScannerDevice::StartWorkers()
{
    // Threads of an earlier enable (a failed scan stops them) are gone before new ones start.
    StopImageAndRequest();
    const ChkDirectIOSettings settings = Settings();
    {
        std::lock_guard g(m_WorkerLock);
        m_ChannelAddress = settings.address;
        m_ChannelPort = static_cast<uint16_t>(CheckScannerPort);
        m_EnabledAsServer = settings.isServer != 0;
        m_TransmitSignal = std::make_shared<plat::Event>(plat::Event::kAutoReset);
        m_ConnectOk = std::make_shared<plat::Event>(plat::Event::kAutoReset);
        m_ConnectFailed = std::make_shared<plat::Event>(plat::Event::kAutoReset);
        m_NewRequest = std::make_shared<plat::Event>(plat::Event::kAutoReset);
        m_ListenPort = 0;
    }
    Trace(Tr(), T_Dev_chk, 500, "\n<< Setting worker thread m_IsServer=%d %s >> ", settings.isServer,
          settings.isServer ? "Server" : "Client");
    const bool server = settings.isServer != 0;
    if (!m_ImageThread.Create([this, server](plat::ThreadControl& c) {
            if (server)
                ImageThreadServer(c);
            else
                ImageThreadClient(c);
        })) {
        Trace(Tr(), T_Dev_chk, 100, "\n<<:Status Request: DeviceEnabled: Failed to create Image thread >> ");
        return false;
    }
    if (!m_RequestThread.Create([this](plat::ThreadControl& c) { RequestThread(c); })) {
        Trace(Tr(), T_Dev_chk, 100, "\n<<:Status Request: DeviceEnabled: Failed to create RS-232 thread >> ");
        m_ImageThread.Stop(); // never started: it ends at once
        return false;
    }
    m_RequestThread.Start();
    Trace(Tr(), T_Dev_chk, 1000, "\n<< Resumed RS-232 Thread >>");
    m_ImageThread.Start();
    Trace(Tr(), T_Dev_chk, 1000, "\n<< Resumed Image Thread >>");
    return true;
}

void SO_ScannerDevice::StopReleasing(plat::Worker& worker)
{
    StopWorker(worker, [this] {
        // A worker may wait for the delivery of its event on the application's thread, which is
        // this one: let it go on (its entry stays queued). The same for its DeliverMICR.
        ReleaseOneWaiter();
        std::lock_guard g(m_PeerLock);
        if (m_MICRInUse)
            m_MICRInUse->ReleaseOneWaiter();
    });
}

void SO_ScannerDevice::StopImageAndRequest()
{
    m_ImageThread.RequestStop();
    m_RequestThread.RequestStop();
    StopReleasing(m_ImageThread);
    StopReleasing(m_RequestThread);
    std::lock_guard g(m_WorkerLock);
    m_TransmitSignal.reset();
    m_ConnectOk.reset();
    m_ConnectFailed.reset();
    m_NewRequest.reset();
    std::lock_guard r(m_RequestLock);
    m_Requests.clear();
}

void SO_ScannerDevice::StopEject()
{
    StopReleasing(m_EjectThread);
    std::lock_guard g(m_WorkerLock);
    m_ScanComplete.reset();
}

bool SO_ScannerDevice::WorkersRunning()
{
    return m_ImageThread.Running() || m_RequestThread.Running() || m_EjectThread.Running();
}

// ---------------------------------------------------------------- the image channel

void SO_ScannerDevice::ImageThreadClient(plat::ThreadControl& control)
{
    Trace(Tr(), T_Dev_chk, 1000, "\n<< Starting ReceiveImageThreadProc >>");
    std::shared_ptr<plat::Event> transmit;
    std::shared_ptr<plat::Event> ok;
    std::shared_ptr<plat::Event> failed;
    std::string address;
    uint16_t port = 0;
    {
        std::lock_guard g(m_WorkerLock);
        transmit = m_TransmitSignal;
        ok = m_ConnectOk;
        failed = m_ConnectFailed;
        address = m_ChannelAddress;
        port = m_ChannelPort;
    }
    {
        std::lock_guard g(m_ImageLock);
        m_LastImage.clear();
    }
    if (!transmit || !ok || !failed)
        return;
    for (;;) {
        Trace(Tr(), T_Dev_chk, 1000, "\n<< TCP Thread: Waiting for transmission signal >>");
        const int which = plat::WaitAny({&control.StopEvent(), transmit.get()}, -1);
        if (which != 1)
            break;
        Trace(Tr(), T_Dev_chk, 1000, "\n<< TCP Thread: Entering OpenTCPComm >>");
        const int fd = plat::TcpSocket();
        int err = fd < 0 ? errno : 0;
        if (err == 0)
            // The scan waits ConnectionTimeout for the connection; the connect itself has the
            // socket layer's usual bound and ends early on the stop request.
            err = plat::TcpConnect(fd, address, port, plat::kDefaultConnectTimeoutMs,
                                   [&] { return control.StopRequested(); }, kSliceMs);
        if (err == 0 && !plat::ShutdownSend(fd))
            err = errno;
        if (err != 0) {
            plat::CloseSocket(fd);
            if (control.StopRequested())
                break;
            Trace(Tr(), T_Dev_chk, 100, "\n<< TCP Thread: Setting Bad Event >> %d", err);
            failed->Set();
            continue;
        }
        Trace(Tr(), T_Dev_chk, 1000, "\n<< TCP Thread: Setting Ok Event >> ");
        ok->Set();
        const bool go = ReceiveConnection(control, fd, false);
        plat::CloseSocket(fd);
        if (!go)
            break;
    }
    Trace(Tr(), T_Dev_chk, 1000, "\n<< TCP Thread: Closing thread >> ");
}

void SO_ScannerDevice::ImageThreadServer(plat::ThreadControl& control)
{
    Trace(Tr(), T_Dev_chk, 1000, "\n<< Starting ThreadProc *** >>");
    {
        std::lock_guard g(m_ImageLock);
        m_LastImage.clear();
    }
    Trace(Tr(), T_Dev_chk, 1000, "\n<< +SetListenTCPParam >> ");
    uint16_t bound = 0;
    // One listening socket (address reuse) for the whole enabled period, on every local address.
    const int listenFd = plat::TcpListen("0.0.0.0", m_ServerPort.load(), 1, &bound);
    if (listenFd < 0) {
        Trace(Tr(), T_Dev_chk, 100, "\n<< SetListenTCPParam 3 err=%d>> ", errno);
        Trace(Tr(), T_Dev_chk, 100, "\n<< TCP Thread: Setting Bad Event >> ");
        return;
    }
    m_ListenPort = bound;
    Trace(Tr(), T_Dev_chk, 1000, "\n<< -SetListenTCPParam >> ");
    while (!control.StopRequested()) {
        const int fd = plat::Accept(listenFd, static_cast<uint32_t>(kSliceMs));
        if (fd < 0) {
            if (errno != ETIMEDOUT && errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
                Trace(Tr(), T_Dev_chk, 100, "\n<< ThreadProc. errornumber: %d >> ", errno);
                control.Sleep(kSliceMs);
            }
            continue;
        }
        const bool go = ReceiveConnection(control, fd, true);
        plat::CloseSocket(fd);
        if (!go)
            break;
    }
    m_ListenPort = 0;
    plat::CloseSocket(listenFd);
    Trace(Tr(), T_Dev_chk, 1000, "\n<< TCP Thread: Closing TCP channel >> ");
}

bool SO_ScannerDevice::ReceiveConnection(plat::ThreadControl& control, int fd, bool server)
{
    CChkImageAssembler assembler(CheckScannerIPBlockSize, server);
    int err = 0;
    // A stalled peer ends its connection after the connection time-out without a byte.
    const ChkReceiveEnd end =
        ReceiveImageStream(fd, assembler, [&] { return control.StopRequested(); }, static_cast<uint32_t>(kSliceMs),
                           static_cast<uint64_t>(ConnectionTimeout), &err);
    const bool failed = end != ChkReceiveEnd::Complete;
    switch (end) {
    case ChkReceiveEnd::Error: plat::OutputDebugText(plat::Format("Receive Error=%d", err)); break;
    case ChkReceiveEnd::TooLarge:
        Trace(Tr(), T_Dev_chk, 100, "\n<< TCP Thread: image above %zu bytes >> ", kChkMaxImage);
        break;
    case ChkReceiveEnd::Idle:
        Trace(Tr(), T_Dev_chk, 100, "\n<< TCP Thread: no data for %d ms >> ", ConnectionTimeout);
        break;
    default: break;
    }
    if (control.StopRequested())
        return false;
    Trace(Tr(), T_Dev_chk, 1000, "\n<< TCP Thread: Received last data ByteCount=%zu>> ", assembler.Received());
    CChkImageAssembler::Image image;
    if (failed)
        image.scan = ChkImageFailure();
    else
        image = assembler.Finish();
    std::unique_ptr<char[]> micrText;
    long micrLength = 0;
    if (server && image.bytes)
        GetMICRString(image.bytes->data(), image.bytes->size(), micrText, micrLength, Tr());
    const size_t received = image.bytes ? image.bytes->size() : 0;
    {
        std::lock_guard g(m_ImageLock);
        if (image.bytes)
            m_LastImage = std::move(*image.bytes);
        m_ScanResult = image.scan;
    }
    Trace(Tr(), T_Dev_chk, 1000, "\n<< TCP Thread: sending CHK_SUE_SCANCOMPLETE Bytes received=%zu>> ", received);
    if (control.StopRequested())
        return false;
    Fire_StatusUpdateEvent(CHK_SUE_SCANCOMPLETE, kWorkerWaitToken, 1);
    // What the application queued meanwhile (RetrieveImage in its handler) goes now.
    m_Events.TryFire(kWorkerWaitToken);
    {
        std::lock_guard g(m_WorkerLock);
        if (m_ScanComplete)
            m_ScanComplete->Set();
    }
    if (control.StopRequested())
        return false;
    if (server && micrText && micrLength > 0) {
        // The use keeps the MICR alive: entered under the peer lock (its unlink takes the lock
        // too), the MICR's destructor waits until it has left.
        SO_MICRDevice* micr = nullptr;
        {
            std::lock_guard g(m_PeerLock);
            micr = static_cast<SO_MICRDevice*>(m_PeerMICR.load());
            if (micr && micr->EnterDelivery())
                m_MICRInUse = micr;
            else
                micr = nullptr;
        }
        if (micr) {
            SO_MICRDevice::DeliverMICR(ConcurrentMICR.load(), micr, micrText.get(), static_cast<int32_t>(micrLength),
                                       kWorkerWaitToken);
            {
                std::lock_guard g(m_PeerLock);
                m_MICRInUse = nullptr;
            }
            micr->LeaveDelivery();
        }
    }
    return !control.StopRequested();
}

// ---------------------------------------------------------------- requests

int32_t SO_ScannerDevice::SendCmdSequence(const CCmdSequence& sequence, CRequestBlock::Routine routine)
{
    Trace(Tr(), T_Dev_chk, 1000, "\n<< +SendCmdSequence >>");
    std::shared_ptr<plat::Event> wake;
    {
        std::lock_guard g(m_WorkerLock);
        wake = m_NewRequest;
    }
    if (!wake) {
        Trace(Tr(), T_Dev_chk, 100, "\n<< SendScanSequence: setting RS232 event failed. >>");
        return Answer(*this, OPOS_E_FAILURE);
    }
    auto block = std::make_unique<CRequestBlock>();
    block->sequence = sequence;
    block->reply.assign(sequence.replyLength, 0);
    block->owner = this;
    block->routine = routine;
    {
        std::lock_guard g(m_RequestLock);
        m_Requests.push_back(std::move(block));
    }
    wake->Set();
    Trace(Tr(), T_Dev_chk, 1000, "\n<< SendScanSequence: set RS232 event. >>");
    Trace(Tr(), T_Dev_chk, 1000, "\n<< -SendCmdSequence >>");
    return Answer(*this, OPOS_SUCCESS);
}

int32_t SO_ScannerDevice::SendScanSequence(const CCmdSequence& sequence, CRequestBlock::Routine routine)
{
    Trace(Tr(), T_Dev_chk, 1000, "\n<< +SendScanSequence >>");
    std::shared_ptr<plat::Event> transmit;
    std::shared_ptr<plat::Event> ok;
    std::shared_ptr<plat::Event> failed;
    std::shared_ptr<plat::ThreadControl> image;
    {
        std::lock_guard g(m_WorkerLock);
        transmit = m_TransmitSignal;
        ok = m_ConnectOk;
        failed = m_ConnectFailed;
        image = m_ImageThread.Control();
    }
    if (!transmit || !ok || !failed || !image) {
        Trace(Tr(), T_Dev_chk, 100, "\n<< SendScanSequence: Unable to set event. Error: %x >>", 0);
        return Answer(*this, OPOS_E_FAILURE);
    }
    ok->Reset();
    failed->Reset();
    transmit->Set();
    if (!Settings().isServer) {
        Trace(Tr(), T_Dev_chk, 1000, "\n<< SendScanSequence: Not a server; wait for multiple objects. >> ");
        const int which = plat::WaitAny({ok.get(), failed.get(), &image->StopEvent()}, ConnectionTimeout);
        if (which == 2) {
            // Disabled meanwhile: the one who stopped the image thread joins it.
            return Answer(*this, OPOS_E_FAILURE);
        }
        if (which != 0) {
            // No connection: both workers stop; the device stays enabled and later scans fail.
            Trace(Tr(), T_Dev_chk, 100, "\n<< SendScanSequence: CloseTCPComm:shutdown: %d >>", 0);
            StopImageAndRequest();
            return Answer(*this, OPOS_E_FAILURE);
        }
    }
    const int32_t rc = SendCmdSequence(sequence, routine);
    Trace(Tr(), T_Dev_chk, 1000, "\n<< -SendScanSequence >>");
    return rc;
}

size_t SO_ScannerDevice::RequestsQueued()
{
    std::lock_guard g(m_RequestLock);
    return m_Requests.size();
}

void SO_ScannerDevice::RequestThread(plat::ThreadControl& control)
{
    Trace(Tr(), T_Dev_chk, 1000, "\n<< SO CheckScanner Starting RS232ThreadProc >>");
    std::shared_ptr<plat::Event> wake;
    {
        std::lock_guard g(m_WorkerLock);
        wake = m_NewRequest;
    }
    if (!wake)
        return;
    for (;;) {
        if (plat::WaitAny({&control.StopEvent(), wake.get()}, -1) != 1)
            break;
        // Every block queued so far runs at this wake.
        for (;;) {
            std::unique_ptr<CRequestBlock> block;
            {
                std::lock_guard g(m_RequestLock);
                if (m_Requests.empty())
                    break;
                block = std::move(m_Requests.front());
                m_Requests.pop_front();
            }
            if (control.StopRequested())
                break;
            Trace(Tr(), T_Dev_chk, 1000, "\n<< RS232ThreadProc: Awaiting response >>");
            if (block->sequence.command.empty()) {
                Trace(Tr(), T_Dev_chk, 1000, "Zero-length sequence");
                continue;
            }
            const bool single = CheckScannerIsSingleChannel != 0;
            if (single && LockCom(CommChannel, kSingleChannelLockMs) != 1) {
                Trace(Tr(), T_Dev_chk, 100, "\n<< RS232ThreadProc Failed to lock communications >> ");
                continue;
            }
            // The command is not written and no reply is read: the image comes over the image
            // channel. A block without a reply runs its routine.
            Trace(Tr(), T_Dev_chk, 1000, "\n<< RS232ThreadProc: exited WriteAndWaitForAnswer Number read=%d >> ", 0);
            if (block->sequence.replyLength > 0) {
                Trace(Tr(), T_Dev_chk, 1000, "RS232Thread. Expected response y length=%u; Actual response length=%d",
                      block->sequence.replyLength, 0);
            } else if (block->routine) {
                Trace(Tr(), T_Dev_chk, 1000, "Response being processed");
                try {
                    block->routine(*block);
                } catch (...) {
                    Trace(Tr(), T_Dev_chk, 100, "\n<< RS232Thread: unknown exception, line %d >> ", __LINE__);
                }
            }
            if (single)
                UnLockCom(CommChannel);
        }
    }
    Trace(Tr(), T_Dev_chk, 1000, "\n<< RS232ThreadProc: leaving. errorNumber=%d >> ", 0);
}

void SO_ScannerDevice::ScanResponse(CRequestBlock& block)
{
    SO_ScannerDevice& self = *block.owner;
    std::lock_guard g(self.m_ImageLock);
    try {
        const ChkScanStatusOutcome o = ChkScanResponse(block.reply.data(), block.reply.size(),
                                                       block.sequence.header.data(), self.m_DeviceStatus,
                                                       self.m_ScanResult);
        self.m_ScanResult = o.scan;
        if (o.thrown114)
            throw 114;
    } catch (const CChkException&) {
        Trace(self.Tr(), T_Dev_chk, 100, "\n<< ScanResponse: Not a response header >> ");
        throw;
    }
}

void SO_ScannerDevice::ScanCmdResponse(CRequestBlock& block)
{
    SO_ScannerDevice& self = *block.owner;
    Trace(self.Tr(), T_Dev_chk, 1000, "\n<< +ScanCmdResponse >> ");
    // From a worker the printer is reached only through the guarded pointer.
    pPrtSO.Call([](SO_DeviceCommon* printer) { static_cast<SO_PrinterDevice*>(printer)->SetPOSPrinterValidation(); });
}

// The check scanner's workers: enabling and disabling with the image and request threads, the TCP
// image channel in client and server role, the request queue and its completion routines.
#include "devices/DevChk/SO_ScannerDevice.h"

#include "comm/peers.h"
#include "comm/printer_types.h"
#include "comm/service_pointer.h"
#include "devices/DevChk/chk_receive.h"
#include "devices/SO_MICRDevice.h"
#include "devices/tiff_directory.h"
#include "core/opos.h"
#include "core/trace.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/event.h"
#include "platform/format.h"
#include "platform/socket.h"
#include "platform/system_log.h"
#include "platform/thread.h"

#include <cerrno>
#include <chrono>
#include <deque>
#include <memory>
#include <new>
#include <utility>

namespace {
constexpr uint8_t kStatusRequest[] = {0x1B, 0x76};
// {ReadInterval, ReadMultiplier, ReadConstant, WriteMultiplier, WriteConstant}
constexpr plat::COMMTIMEOUTS kEnableTimeouts{0, 1, 10000, 10000, 10};

// Server role with the scanner's address named: every connection is taken as soon as it comes and
// another peer's closed at once, so the listening queue only bridges the moments between two takes;
// a longer one than the single place keeps a burst of other peers from leaving the scanner's
// connect unanswered (the kernel drops a connect that finds the queue full).
constexpr int kNamedBacklog = 64;
// The scanner's own connections taken while one of its images is read wait here, at most this many
// (further ones wait in the listening queue).
constexpr size_t kKeptMax = 4;

// The listening socket on its way from the enable to the server role's image thread, which takes
// it; closed with the last copy of the thread's body when the body never took it (a thread stopped
// before it started ends without its body).
struct ListeningSocket {
    int fd;
    explicit ListeningSocket(int listenFd) : fd(listenFd) {}
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;
    ~ListeningSocket() { plat::CloseSocket(fd); }
    int Take() { return std::exchange(fd, -1); }
};

// Connections taken from the listening socket and not yet read: closed with the image thread.
struct KeptConnections {
    std::deque<std::pair<int, std::string>> list; // descriptor, peer's address
    KeptConnections() = default;
    KeptConnections(const KeptConnections&) = delete;
    KeptConnections& operator=(const KeptConnections&) = delete;
    ~KeptConnections()
    {
        for (const auto& k : list)
            plat::CloseSocket(k.first);
    }
};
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
    if (read != 1 || !PrinterTypeHas(CheckScannerType, PrinterCap::kZq61Family)) {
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
        m_ChannelAddressNamed = settings.addressNamed;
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
    // In server role the port is taken here, so that an enable whose port another program holds
    // fails (111) instead of leaving the scanner's images to that program.
    const auto listening = std::make_shared<ListeningSocket>(server ? ListenForImages(settings.addressNamed) : -1);
    if (server && listening->fd < 0)
        return false;
    if (!m_ImageThread.Create([this, server, listening](plat::ThreadControl& c) {
            if (server)
                ImageThreadServer(c, listening->Take());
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
        Trace(Tr(), T_Dev_chk, 1000, "\n<< TCP Thread: WAIT_OBJECT_0 >> ");
        Trace(Tr(), T_Dev_chk, 1000, "\n<< TCP Thread: Entering OpenTCPComm >>");
        const int fd = plat::TcpSocket();
        int err = fd < 0 ? errno : 0;
        if (err != 0)
            Trace(Tr(), T_Dev_chk, 100, "\n<< SetImageTCPParam: %d >>", err);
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
            Trace(Tr(), T_Dev_chk, 100, "\n<< TCP Thread: Setting Bad Event >> ");
            failed->Set();
            continue;
        }
        Trace(Tr(), T_Dev_chk, 1000, "\n<< TCP Thread: Setting Ok Event >> ");
        ok->Set();
        int lastError = 0;
        const bool go = ReceiveConnection(control, fd, false, address + ":" + std::to_string(port), &lastError);
        CloseTCPComm(-1, fd, lastError);
        if (!go)
            break;
    }
    Trace(Tr(), T_Dev_chk, 1000, "\n<< TCP Thread: Closing thread >> ");
}

int SO_ScannerDevice::ListenForImages(bool named)
{
    Trace(Tr(), T_Dev_chk, 1000, "\n<< +SetListenTCPParam >> ");
    const uint16_t port = m_ServerPort.load();
    uint16_t bound = 0;
    // One listening socket (address reuse) for the whole enabled period, on every local address.
    plat::ListenStep step = plat::ListenStep::kAddress;
    const auto listen = [&] {
        return plat::TcpListen("0.0.0.0", port, named ? kNamedBacklog : 1, &bound, [&](plat::ListenStep s) {
            step = s;
            if (s == plat::ListenStep::kBind)
                Trace(Tr(), T_Dev_chk, 1000, "\n<< SetListenTCPParam Entering bind>> ");
            else if (s == plat::ListenStep::kListen)
                Trace(Tr(), T_Dev_chk, 1000, "\n<< SetListenTCPParam Entering listen>> ");
        });
    };
    int listenFd = listen();
    // A closed connection in TIME_WAIT on the port blocks the bind when its socket was bound without
    // address reuse (another user's, made so on purpose), for up to 60 s: where the kernel lets this
    // program end it (root), it ends and the bind is tried once more. A program's socket stays.
    if (listenFd < 0 && errno == EADDRINUSE && step == plat::ListenStep::kBind) {
        const int ended = plat::EndTimeWaits(port);
        if (ended > 0) {
            Trace(Tr(), T_Dev_chk, 100, "\n<< SetListenTCPParam ended %d connection(s) in TIME_WAIT on port %u >> ",
                  ended, unsigned{port});
            listenFd = listen();
        } else {
            errno = EADDRINUSE;
        }
    }
    if (listenFd < 0) {
        const int err = errno;
        // 1: before a socket exists (the address), 2: the socket, 3: bind, 4: listen.
        const char* text = step == plat::ListenStep::kAddress  ? "\n<< SetListenTCPParam 1 err=%d>> "
                           : step == plat::ListenStep::kSocket ? "\n<< SetListenTCPParam 2 err=%d>> "
                           : step == plat::ListenStep::kBind   ? "\n<< SetListenTCPParam 3 err=%d>> "
                                                               : "\n<< SetListenTCPParam 4 err=%d>> ";
        Trace(Tr(), T_Dev_chk, 100, text, err);
        // Whoever holds the port would get the scanner's images: the administrator hears who (once
        // per open; the trace has every refused enable).
        const std::string why = m_DeviceName + ": the check scanner's images cannot be received: " +
                                plat::TcpListenFailure(port, err) + "; the enable fails (111)";
        Trace(Tr(), T_Dev_chk, 100, "\n<< %s >> ", why);
        if (!m_ListenRefusalReported.exchange(true))
            plat::ReportToAdministrator(why);
        return -1;
    }
    m_ListenPort = bound;
    Trace(Tr(), T_Dev_chk, 1000, "\n<< -SetListenTCPParam >> ");
    return listenFd;
}

void SO_ScannerDevice::ImageThreadServer(plat::ThreadControl& control, int listenFd)
{
    Trace(Tr(), T_Dev_chk, 1000, "\n<< Starting ThreadProc *** >>");
    {
        std::lock_guard g(m_ImageLock);
        m_LastImage.clear();
    }
    std::string address;
    bool named = false;
    {
        std::lock_guard g(m_WorkerLock);
        address = m_ChannelAddress;
        named = m_ChannelAddressNamed;
    }
    // With the scanner's address named, only that peer is taken. It must be a dotted IPv4 address
    // (a peer's address is what is compared, and a name lookup here would not end on the stop);
    // any other text matches no peer.
    uint32_t scanner = 0;
    const bool scannerKnown = named && plat::ParseIPv4(address, scanner);
    if (scannerKnown)
        Trace(Tr(), T_Dev_chk, 500, "\n<< TCP Thread: connections from %s only >> ", address);
    else if (named)
        Trace(Tr(), T_Dev_chk, 100,
              "\n<< TCP Thread: CheckScannerIPAddress %s is no IPv4 address: every connection is refused >> ", address);
    Trace(Tr(), T_Dev_chk, 1000, "\n<< TCP Thread: Entering OpenTCPCommServer >>");
    // Takes one connection, waiting at most waitMs: the scanner's, or any peer's while no address is
    // named. Another peer's is closed at once (nothing read, a reset) and traced: -1, errno EAGAIN.
    const auto take = [&](uint32_t waitMs, std::string& peer) {
        uint32_t from = 0;
        const int fd = plat::Accept(listenFd, waitMs, &peer, &from);
        if (fd < 0 || !named || (scannerKnown && from == scanner))
            return fd;
        plat::AbortSocket(fd);
        Trace(Tr(), T_Dev_chk, 100, "\n<< TCP Thread: connection from %s refused: only %s is taken >> ", peer,
              address);
        errno = EAGAIN;
        return -1;
    };
    KeptConnections kept;
    // While one of the scanner's connections is read, the listening socket is watched too: other
    // peers are closed as they come, the scanner's next connections kept for their turn.
    ChkSideWatch side;
    if (named) {
        side.fd = listenFd;
        side.ready = [&] {
            std::string peer;
            const int fd = take(0, peer);
            if (fd >= 0) {
                kept.list.emplace_back(fd, std::move(peer));
                return kept.list.size() < kKeptMax;
            }
            // a refused peer or nothing more: go on watching; a failing socket (no descriptor left)
            // is not watched again during this connection
            return errno == EAGAIN || errno == ETIMEDOUT || errno == EINTR || errno == ECONNABORTED;
        };
    }
    while (!control.StopRequested()) {
        int fd = -1;
        std::string peer;
        if (!kept.list.empty()) {
            fd = kept.list.front().first;
            peer = std::move(kept.list.front().second);
            kept.list.pop_front();
        } else {
            Trace(Tr(), T_Dev_chk, 1000, "\n<< WaitIncomingCall entering accept >>");
            while (fd < 0 && !control.StopRequested()) {
                fd = take(static_cast<uint32_t>(kSliceMs), peer);
                if (fd < 0 && errno != ETIMEDOUT && errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
                    Trace(Tr(), T_Dev_chk, 100, "\n<< WaitIncomingCall INVALID SOCKET >>");
                    Trace(Tr(), T_Dev_chk, 100, "\n<< ThreadProc. errornumber: %d >> ", errno);
                    control.Sleep(kSliceMs);
                }
            }
            if (fd < 0) { // the stop took the accept's place: the listening socket goes below
                Trace(Tr(), T_Dev_chk, 1000, "\n<< WaitIncomingCall INVALID SOCKET >>");
                break;
            }
            Trace(Tr(), T_Dev_chk, 1000, "\n<< WaitIncomingCall left accept >>");
        }
        // Whoever can reach port 9000 can connect unless the address is named: the trace names each one.
        Trace(Tr(), T_Dev_chk, 500, "\n<< TCP Thread: connection from %s >> ", peer);
        int lastError = 0;
        const bool go = ReceiveConnection(control, fd, true, peer, &lastError, named ? &side : nullptr);
        if (!go) {
            CloseTCPComm(listenFd, fd, lastError);
            m_ListenPort = 0;
            return;
        }
        CloseTCPComm(-1, fd, lastError);
    }
    m_ListenPort = 0;
    CloseTCPComm(listenFd, -1, 0);
}

void SO_ScannerDevice::CloseTCPComm(int listenFd, int dataFd, int lastError)
{
    if (listenFd >= 0) {
        Trace(Tr(), T_Dev_chk, 1000, "\n<< CloseTCPComm:before listen shutdown: %d >>", lastError);
        plat::ShutdownBoth(listenFd);
        Trace(Tr(), T_Dev_chk, 1000, "\n<< CloseTCPComm:After listen shutdown: %d >>", lastError);
        plat::CloseSocket(listenFd);
        Trace(Tr(), T_Dev_chk, 1000, "\n<< CloseTCPComm:After listen closesocket: %d >>", lastError);
    }
    Trace(Tr(), T_Dev_chk, 1000, "\n<< CloseTCPComm:before shutdown: %d >>", lastError);
    if (dataFd >= 0)
        plat::ShutdownBoth(dataFd);
    Trace(Tr(), T_Dev_chk, 1000, "\n<< CloseTCPComm:shutdown: %d >>", lastError);
    plat::CloseSocket(dataFd);
    Trace(Tr(), T_Dev_chk, 1000, "\n<< CloseTCPComm:closesocket: %d >>", lastError);
    // Nothing to release beyond the sockets here.
    Trace(Tr(), T_Dev_chk, 1000, "\n<< CloseTCPComm:WSACleanup: %d >>", lastError);
}

bool SO_ScannerDevice::ReceiveConnection(plat::ThreadControl& control, int fd, bool server, const std::string& peer,
                                         int* lastError, const ChkSideWatch* side)
{
    CChkImageAssembler assembler(CheckScannerIPBlockSize, server);
    int err = 0;
    // A stalled peer ends its connection after the connection time-out without a byte, a slow one
    // when its image takes longer than the connection time-out and the time its size implies.
    const ChkReceiveEnd end =
        ReceiveImageStream(fd, assembler, [&] { return control.StopRequested(); }, static_cast<uint32_t>(kSliceMs),
                           static_cast<uint64_t>(ConnectionTimeout), &err, side ? *side : ChkSideWatch{});
    const bool failed = end != ChkReceiveEnd::Complete;
    if (lastError)
        *lastError = err;
    // The connection's end: the data socket is closed by the caller; a stop (the socket's close
    // under the thread, as disabling does) needs nothing more.
    const auto closing = [&](bool go) {
        Trace(Tr(), T_Dev_chk, 1000, "\n<< TCP Thread: Closing TCP channel >> ");
        if (go)
            Trace(Tr(), T_Dev_chk, 1000, "\n<< TCP Thread: Close Required >> ");
        return go;
    };
    switch (end) {
    case ChkReceiveEnd::Error:
        plat::OutputDebugText(plat::Format("Receive Error=%d", err));
        if (!server)
            Trace(Tr(), T_Dev_chk, 100, "\n<< TCP Thread: Unknown Socket Error 1>> ");
        else if (err == 0)
            Trace(Tr(), T_Dev_chk, 100, "\n<< TCP Thread: Unknown Socket Error 0 >> ");
        else
            Trace(Tr(), T_Dev_chk, 100, "\n<< TCP Thread: Unknown Socket Error 1 >> ");
        break;
    case ChkReceiveEnd::Stopped: Trace(Tr(), T_Dev_chk, 1000, "\n<< TCP Thread: Socket Error 10004 >> "); break;
    case ChkReceiveEnd::TooLarge:
        Trace(Tr(), T_Dev_chk, 100, "\n<< TCP Thread: image above %zu bytes >> ", kChkMaxImage);
        break;
    case ChkReceiveEnd::Idle:
        Trace(Tr(), T_Dev_chk, 100, "\n<< TCP Thread: no data for %d ms >> ", ConnectionTimeout);
        break;
    case ChkReceiveEnd::Overdue:
        Trace(Tr(), T_Dev_chk, 100,
              "\n<< TCP Thread: %s sent %zu bytes and no complete image within %llu ms: connection closed >> ", peer,
              assembler.Received(),
              static_cast<unsigned long long>(
                  ChkImageBoundMs(static_cast<uint64_t>(ConnectionTimeout), assembler.Received())));
        break;
    default: break;
    }
    if (control.StopRequested())
        return closing(false);
    // In server role a connection that brought no byte carried no scan (a probe, a peer that gave up
    // or only held the port): nothing is raised, the next connection is taken.
    if (server && assembler.Received() == 0) {
        Trace(Tr(), T_Dev_chk, 100, "\n<< TCP Thread: %s brought no byte: connection closed, no scan >> ", peer);
        return closing(true);
    }
    Trace(Tr(), T_Dev_chk, 1000, "\n<< TCP Thread: Received last data ByteCount=%zu>> ", assembler.Received());
    CChkImageAssembler::Image image;
    if (failed)
        image.scan = ChkImageFailure();
    else
        image = assembler.Finish();
    if (image.bytes)
        Trace(Tr(), T_Dev_chk, 1000, "\n<< TCP Thread: Copied %d buffers containing %d bytes>> ",
              static_cast<int32_t>(image.blocks), static_cast<int32_t>(image.bytes->size()));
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
        return closing(false);
    RaiseScanComplete(true);
    if (control.StopRequested())
        return closing(false);
    if (server && micrText && micrLength > 0)
        DeliverMICRText(micrText.get(), micrLength);
    return closing(!control.StopRequested());
}

void SO_ScannerDevice::RaiseScanComplete(bool setEvent)
{
    Fire_StatusUpdateEvent(CHK_SUE_SCANCOMPLETE, kWorkerWaitToken, 1);
    // What the application queued meanwhile (RetrieveImage in its handler) goes now.
    m_Events.TryFire(kWorkerWaitToken);
    if (!setEvent)
        return;
    std::lock_guard g(m_WorkerLock);
    if (m_ScanComplete)
        m_ScanComplete->Set();
}

void SO_ScannerDevice::DeliverMICRText(const char* text, long length)
{
    // The use keeps the MICR alive: entered under the peer lock (its unlink takes the lock too),
    // the MICR's destructor waits until it has left.
    SO_MICRDevice* micr = nullptr;
    {
        std::lock_guard g(m_PeerLock);
        micr = static_cast<SO_MICRDevice*>(m_PeerMICR.load());
        if (micr && micr->EnterDelivery())
            m_MICRInUse = micr;
        else
            micr = nullptr;
    }
    if (!micr)
        return;
    SO_MICRDevice::DeliverMICR(ConcurrentMICR.load(), micr, text, static_cast<int32_t>(length), kWorkerWaitToken);
    {
        std::lock_guard g(m_PeerLock);
        m_MICRInUse = nullptr;
    }
    micr->LeaveDelivery();
}

// ---------------------------------------------------------------- requests

int32_t SO_ScannerDevice::SendCmdSequence(const CCmdSequence& sequence, CRequestBlock::Routine routine)
{
    Trace(Tr(), T_Dev_chk, 1000, "\n<< +SendCmdSequence >>");
    const int32_t rc = QueueRequest(sequence, routine);
    Trace(Tr(), T_Dev_chk, 1000, "\n<< -SendCmdSequence >>");
    return Answer(*this, rc);
}

int32_t SO_ScannerDevice::QueueRequest(const CCmdSequence& sequence, CRequestBlock::Routine routine, int32_t intervalMs)
{
    std::shared_ptr<plat::Event> wake;
    {
        std::lock_guard g(m_WorkerLock);
        // A request thread that has ended (the single-channel lock failed) runs nothing more until
        // the next enable: a block queued now would be reported as sent and never run.
        if (m_RequestThread.Running())
            wake = m_NewRequest;
    }
    if (!wake) {
        Trace(Tr(), T_Dev_chk, 100, "\n<< SendScanSequence: setting RS232 event failed. >>");
        return OPOS_E_FAILURE;
    }
    std::unique_ptr<CRequestBlock> block;
    try {
        block = std::make_unique<CRequestBlock>();
        block->sequence = sequence;
        block->reply.assign(sequence.replyLength, 0);
    } catch (const std::bad_alloc&) {
        Trace(Tr(), T_Dev_chk, 100, "\n<< SendScanSequence failed to allocate RequestBlock >>");
        return OPOS_E_FAILURE;
    }
    block->owner = this;
    block->routine = routine;
    block->interval = intervalMs;
    {
        std::lock_guard g(m_RequestLock);
        m_Requests.push_back(std::move(block));
    }
    wake->Set();
    Trace(Tr(), T_Dev_chk, 1000, "\n<< SendScanSequence: set RS232 event. >>");
    return OPOS_SUCCESS;
}

int32_t SO_ScannerDevice::SendScanSequence(const CCmdSequence& sequence, CRequestBlock::Routine routine)
{
    Trace(Tr(), T_Dev_chk, 1000, "\n<< +SendScanSequence >>");
    // In single-channel mode the image follows the reply on the printer's link: no image connection
    // is prepared (a client-role scan would wait for a connection that never comes).
    if (CheckScannerIsSingleChannel == 0) {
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
    }
    Trace(Tr(), T_Dev_chk, 1000, "\n<< %d SendScanSequence: Allocating CRequestBlock number=%d rlen=%d>> ", __LINE__,
          static_cast<int32_t>(++m_BlocksMade), static_cast<int32_t>(sequence.replyLength));
    const int32_t rc = QueueRequest(sequence, routine);
    Trace(Tr(), T_Dev_chk, 1000, "\n<< -SendScanSequence >>");
    return Answer(*this, rc);
}

size_t SO_ScannerDevice::RequestsQueued()
{
    std::lock_guard g(m_RequestLock);
    return m_Requests.size();
}

void SO_ScannerDevice::SignalRequests()
{
    std::lock_guard g(m_WorkerLock);
    if (m_NewRequest)
        m_NewRequest->Set();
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
    m_RequestControl = &control;
    m_RequestThreadResult = 0;
    // The current block stays while its repeat interval runs; a new request replaces it.
    std::unique_ptr<CRequestBlock> current;
    int32_t wait = -1;
    for (;;) {
        const int which = plat::WaitAny({&control.StopEvent(), wake.get()}, wait);
        if (which == 0 || which == plat::kWaitFailed || control.StopRequested()) {
            Trace(Tr(), T_Dev_chk, 1000, "Terminating.. >>");
            break;
        }
        if (which == plat::kWaitTimeout) { // the interval passed without a new request
            if (!current) {
                Trace(Tr(), T_Dev_chk, 1000, "Timeout with no request");
                wait = -1;
                continue;
            }
        } else {
            std::unique_ptr<CRequestBlock> next;
            {
                std::lock_guard g(m_RequestLock);
                if (!m_Requests.empty()) {
                    next = std::move(m_Requests.front());
                    m_Requests.pop_front();
                }
            }
            if (!next) {
                Trace(Tr(), T_Dev_chk, 1000, "Signal with no request");
                wait = current ? current->interval : -1;
                continue;
            }
            current = std::move(next);
            Trace(Tr(), T_Dev_chk, 1000, "New Request");
            Trace(Tr(), T_Dev_chk, 1000, "\n<< RS232ThreadProc: %d pRqBlk=%p request length %d>> ", __LINE__,
                  static_cast<const void*>(current.get()), static_cast<int32_t>(current->sequence.command.size()));
            // Blocks queued behind it run one at a time, each at a wake of its own.
            {
                std::lock_guard g(m_RequestLock);
                if (!m_Requests.empty())
                    wake->Set();
            }
        }
        wait = current->interval;
        if (!RunBlock(*current)) {
            m_RequestThreadResult = OPOS_E_FAILURE;
            break;
        }
        if (current->interval == -1) {
            current.reset();
            wait = -1;
        }
    }
    current.reset();
    m_RequestControl = nullptr;
    Trace(Tr(), T_Dev_chk, 1000, "\n<< RS232ThreadProc: leaving. errorNumber=%d >> ", m_RequestThreadResult.load());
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
    pPrtSO.Call([](SO_DeviceCommon* service) {
        if (IPrinterPeer* printer = PrinterPeer(service))
            printer->SetPOSPrinterValidation();
    });
}

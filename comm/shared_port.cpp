#include "comm/shared_port.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "comm/channel.h"
#include "comm/handle_manager.h"
#include "comm/winsock.h"
#include "platform/clock.h"
#include "platform/deadline.h"
#include "platform/format.h"

namespace {

std::atomic<ReceiveProcedure> g_receiveProcedure{nullptr};

// Polls without waiting: what is buffered, at once.
constexpr plat::COMMTIMEOUTS kReturnAtOnce = {plat::MAXDWORD, 0, 0, 0, 0};

// The recoverable-error wait of a write: a check every second, at most 900 s.
constexpr uint32_t kRecoverablePollMs = 1000;
// A wait for the USB reader's data looks this often whether the device went away.
constexpr uint32_t kGoneLookMs = 50;
constexpr int64_t kRecoverableLimitMs = 900000;

// Polls a purge of an "XON" channel takes at most (a device that never stops sending).
constexpr uint32_t kPurgePollLimit = 65536;

// Flow bytes in a row that a read of an "XON" channel takes before it gives up.
constexpr uint32_t kReadFlowRunLimit = 4096;

constexpr uint32_t kDefaultBlockSize = 64;

// The flow-off time-out of a channel configured without one that ends.
constexpr int32_t kDefaultFlowOffMs = 4000;

// The read time-outs cut to the calling thread's call deadline: a read never waits past it, and once
// it has passed a read only takes what is already there.
plat::COMMTIMEOUTS BoundReadTimeouts(const plat::COMMTIMEOUTS& t, uint32_t length)
{
    const int64_t left = plat::CallDeadline::RemainingMs();
    if (left == INT64_MAX)
        return t;
    if (left == 0)
        return kReturnAtOnce;
    const plat::ReadPlan plan = plat::MakeReadPlan(t, length);
    if (plan.returnAtOnce || (plan.totalLimited && plan.totalMs <= static_cast<uint64_t>(left)))
        return t;
    plat::COMMTIMEOUTS bounded = t;
    bounded.ReadTotalTimeoutMultiplier = 0;
    bounded.ReadTotalTimeoutConstant = static_cast<uint32_t>(std::min<int64_t>(left, plat::MAXDWORD - 1));
    return bounded;
}

// The write time-outs cut to the call deadline (never to 0, which would mean no limit).
plat::COMMTIMEOUTS BoundWriteTimeouts(const plat::COMMTIMEOUTS& t, uint32_t length)
{
    const int64_t left = plat::CallDeadline::RemainingMs();
    if (left == INT64_MAX)
        return t;
    uint64_t total = 0;
    if (plat::WriteTotalMs(t, length, total) && total <= static_cast<uint64_t>(left))
        return t;
    plat::COMMTIMEOUTS bounded = t;
    bounded.WriteTotalTimeoutMultiplier = 0;
    bounded.WriteTotalTimeoutConstant = static_cast<uint32_t>(std::clamp<int64_t>(left, 1, plat::MAXDWORD - 1));
    return bounded;
}

bool Usable(plat::Handle h)
{
    return h != plat::kNoHandle && h != plat::kInvalidHandle;
}

// Leaves a section entered with TryEnter at the end of the scope.
class Entered
{
  public:
    explicit Entered(plat::CriticalSection& cs) : m_cs(cs) {}
    ~Entered() { m_cs.Leave(); }
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;

  private:
    plat::CriticalSection& m_cs;
};

} // namespace

void SetReceiveProcedure(ReceiveProcedure procedure)
{
    g_receiveProcedure.store(procedure);
}

bool InstallReceiveProcedure(ReceiveProcedure procedure)
{
    ReceiveProcedure none = nullptr;
    return g_receiveProcedure.compare_exchange_strong(none, procedure) || none == procedure;
}

// The receive machinery and reader of a USB printing-class channel, moved out of the port by the
// last close so that the reader can be awaited without the port's lock.
struct OPOS_SharedComPort::Receiver
{
    std::unique_ptr<plat::Worker> thread;
    std::shared_ptr<CCircularBuffer> ring;
    std::shared_ptr<plat::Event> data;
    std::shared_ptr<plat::Event> quit;
    std::shared_ptr<plat::Event> terminated;
};

OPOS_SharedComPort::OPOS_SharedComPort()
{
    m_kind.store(&SerialChannel());
    const uint32_t now = plat::TickCount32();
    m_writeStartTick.store(now);
    m_writeEndTick.store(now);
    for (auto& e : m_usmEvents)
        e.store(plat::kNoHandle);
}

OPOS_SharedComPort::~OPOS_SharedComPort()
{
    Receiver r;
    {
        CCritSecLock lock(&m_lock, __func__, __LINE__);
        if (m_ref.load() <= 0)
            return;
        m_ref.store(0);
        TakeReceiver(r);
        GiveBackHandles();
    }
    StopReceiver(r);
}

// ---- helpers

COposTrace* OPOS_SharedComPort::PortTrace(std::shared_ptr<COposTrace>& keep)
{
    keep = GetTrace();
    return keep.get();
}

void OPOS_SharedComPort::SetTrace(std::shared_ptr<COposTrace> trace)
{
    std::lock_guard g(m_traceLock);
    m_trace = std::move(trace);
}

std::shared_ptr<COposTrace> OPOS_SharedComPort::GetTrace()
{
    std::lock_guard g(m_traceLock);
    return m_trace;
}

void OPOS_SharedComPort::TraceHolder(COposTrace* trace)
{
    if (!TraceWanted(trace, T_Sh_com, 1000))
        return;
    const std::string holder =
        plat::Format("Function: %s, line:%d", m_lock.HolderName(), m_lock.HolderLine());
    Trace(trace, T_Sh_com, 1000, "+SH_Com         [%9ld] : TraceCriticalSection: %s\n", __LINE__, holder);
}

bool OPOS_SharedComPort::TryLock(COposTrace* trace, const char* holder, int32_t line)
{
    if (m_lock.TryEnter(holder, line))
        return true;
    TraceHolder(trace);
    return false;
}

void OPOS_SharedComPort::TraceBytes(COposTrace* trace, const uint8_t* bytes, uint32_t n)
{
    if (n == 0 || !TraceWanted(trace, T_COM_Traffic, 0))
        return;
    for (uint32_t row = 0; row < n; row += 20) {
        std::string line;
        for (uint32_t i = row; i < n && i < row + 20; ++i) {
            if (i != row)
                line += ", ";
            line += plat::Format("%02x", bytes[i]);
        }
        Trace(trace, T_COM_Traffic, 0, "%s\n", line);
    }
}

void OPOS_SharedComPort::TakeReceiver(Receiver& out)
{
    out.thread = std::move(m_readThread);
    out.ring = std::move(m_pCCBuffer);
    out.data = std::move(m_hPCLSDataEvent);
    out.quit = std::move(m_QuitEvent);
    out.terminated = std::move(m_ReadThreadTerminated);
    if (out.quit)
        out.quit->Set();
    if (out.thread)
        out.thread->RequestStop();
    if (out.data)
        out.data->Set(); // a reader waiting for data looks again and finds the port closed
}

bool OPOS_SharedComPort::StopReceiver(Receiver& r)
{
    // A reader that was never started is not waited for. One stuck in the system's read is given
    // up after the bound: it holds the port, its ring and its events by shared pointers.
    if (!r.thread || r.thread->Join(kReaderJoinMs))
        return true;
    r.thread->Abandon();
    return false;
}

void OPOS_SharedComPort::GiveBackHandles()
{
    m_UsbHandlesValid.store(false);
    const plat::Handle h = mHandle.exchange(plat::kNoHandle);
    HandleR.store(plat::kNoHandle);
    if (Usable(h))
        GetSyswideHandleManager().Release(h);
}

bool OPOS_SharedComPort::StartReceiver(COposTrace* trace)
{
    const ReceiveProcedure procedure = g_receiveProcedure.load();
    if (procedure == nullptr)
        return true;
    auto thread = std::make_unique<plat::Worker>();
    const ReceiveContext context{m_pCCBuffer, m_hPCLSDataEvent, m_QuitEvent, m_ReadThreadTerminated};
    // The reader shares the port with the table (a port of the table is owned by shared pointers),
    // so that a reader that overruns its join never reads a port that is gone.
    const std::shared_ptr<OPOS_SharedComPort> shared = weak_from_this().lock();
    if (!thread->Create([this, shared, procedure, context](plat::ThreadControl& control) {
            procedure(shared ? *shared : *this, context, control);
        })) {
        Trace(trace, T_Sh_com, 1000, " SH_Com         [%9ld] : CreateThread failed. Status=%d\n", __LINE__,
              errno);
        return false;
    }
    m_readThread = std::move(thread);
    plat::SleepMs(25);
    m_readThread->Start();
    return true;
}

// ---- open and close

plat::Handle OPOS_SharedComPort::CriticalOpenCom(int32_t index, int32_t protocol, int32_t flowOffTimeout,
                                                 uint32_t blockSize, const char* address)
{
    std::shared_ptr<COposTrace> keep;
    COposTrace* trace = PortTrace(keep);
    Trace(trace, T_Sh_com, 1000, "+SH_Com         [%9ld] : CriticalOpenCom port=%ld\n", __LINE__, index);
    CCritSecLock lock(&m_lock, __func__, __LINE__);
    if (m_ref.load() <= 0) {
        m_bUSMError.store(false);
        USM_Enabled.store(false);
        m_bRecoverableError.store(false);
    }
    if (m_ref.fetch_add(1) > 0) {
        // already open: a second user of the same channel, which leaves the first one's handles as
        // they are (a write of the first may be under way)
        const plat::Handle h = mHandle.load();
        if (m_idx.load() != index || !Usable(h)) {
            m_ref.fetch_sub(1);
            Trace(trace, T_Sh_com, 1000, "-SH_Com         [%9ld] : CriticalOpenCom hret=%08x\n", __LINE__,
                  plat::kInvalidHandle);
            return plat::kInvalidHandle;
        }
        Trace(trace, T_Sh_com, 1000, "-SH_Com         [%9ld] : CriticalOpenCom hret=%08x\n", __LINE__, h);
        return h;
    }
    m_UsbHandlesValid.store(false);

    m_idx.store(index);
    const plat::Handle h = GetSyswideHandleManager().Get(static_cast<uint32_t>(index) + 1, protocol, address);
    if (h == plat::kInvalidHandle) {
        m_ref.fetch_sub(1);
        PCLSPowerStatus.store(false);
        Trace(trace, T_Sh_com, 1000, "-SH_Com         [%9ld] : CriticalOpenCom hret=%08x\n", __LINE__, h);
        return h;
    }
    mHandle.store(h);
    CommPurge(h, plat::PURGE_TXCLEAR);
    CommPurge(h, plat::PURGE_RXCLEAR);
    m_haveSettings = CommGetState(h, m_dcb);
    m_settings = m_dcb;
    CommGetTimeouts(h, m_timeouts);
    m_deviceGone.store(false);
    m_goneEvent.Reset();
    m_protocol.store(protocol);
    m_kind.store(&ChannelKindOf(protocol, index + 1));
    m_flowOffTimeout.store(flowOffTimeout);
    if (blockSize == 0) {
        Trace(trace, T_Sh_com, 1000, " SH_Com         [%9ld] : CriticalOpenCom flow block size 0 -> %ld\n",
              __LINE__, kDefaultBlockSize);
        blockSize = kDefaultBlockSize;
    }
    m_flowBlocksize.store(blockSize);
    m_address = address ? address : "";
    m_xoffReceived.store(false);
    m_xonPollBuffer.clear();
    m_xonPollHead = 0;

    if (protocol == kProtocolUSB) {
        HandleR.store(GetSyswideHandleManager().GetSecondHandle(static_cast<uint32_t>(index) + 1));
        if (g_UsbType.load() == 1) {
            try {
                m_QuitEvent = std::make_shared<plat::Event>(plat::Event::kAutoReset);
                m_ReadThreadTerminated = std::make_shared<plat::Event>(plat::Event::kAutoReset);
                m_hPCLSDataEvent = std::make_shared<plat::Event>(plat::Event::kManualReset);
                m_pCCBuffer = std::make_shared<CCircularBuffer>();
            } catch (const std::exception&) {
                Receiver dropped;
                TakeReceiver(dropped);
                m_ref.fetch_sub(1);
                GiveBackHandles();
                Trace(trace, T_Sh_com, 1000, "-SH_Com         [%9ld] : CriticalOpenCom hret=%08x\n", __LINE__,
                      plat::kInvalidHandle);
                return plat::kInvalidHandle;
            }
            StartReceiver(trace); // without a reader the channel works, its ring stays empty
        }
        m_UsbHandlesValid.store(true);
        const plat::Handle r = HandleR.load();
        if (!CommPurge(h, plat::PURGE_TXCLEAR | plat::PURGE_RXCLEAR) || !CommFlush(r) || !CommFlush(h))
            Trace(trace, T_Sh_com, 1000,
                  " SH_Com         [%9ld] : CriticalOpenCom purge/flush of the pipes failed\n", __LINE__);
    }
    Trace(trace, T_Sh_com, 1000, "-SH_Com         [%9ld] : CriticalOpenCom hret=%08x\n", __LINE__, h);
    return h;
}

int32_t OPOS_SharedComPort::CriticalCloseCom()
{
    std::shared_ptr<COposTrace> keep;
    COposTrace* trace = PortTrace(keep);
    TraceHolder(trace);
    Receiver r;
    int32_t ref = 0;
    {
        CCritSecLock lock(&m_lock, __func__, __LINE__);
        if (m_ref.load() <= 0) {
            Trace(trace, T_Sh_com, 1000, "-SH_Com         [%9ld] : CriticalCloseCom %s\n", __LINE__,
                  plat::Format("line= %ld, ret= %ld, ref=%ld", __LINE__, 0, m_ref.load()));
            return 0;
        }
        ref = m_ref.fetch_sub(1) - 1;
        if (ref > 0) {
            Trace(trace, T_Sh_com, 1000, "-SH_Com         [%9ld] : CriticalCloseCom %s\n", __LINE__,
                  plat::Format("line= %ld, ret= %ld, ref=%ld", __LINE__, 1, ref));
            return 1;
        }
        CommFlush(mHandle.load());
        TakeReceiver(r);
        GiveBackHandles();
    }
    const int32_t result = StopReceiver(r) ? 1 : 0;
    Trace(trace, T_Sh_com, 1000, "-SH_Com         [%9ld] : CriticalCloseCom %s\n", __LINE__,
          plat::Format("line= %ld, ret= %ld, ref=%ld", __LINE__, result, ref));
    return result;
}

plat::Handle OPOS_SharedComPort::GetHandle()
{
    return IsOpen() ? mHandle.load() : plat::kInvalidHandle;
}

// ---- settings and control

bool OPOS_SharedComPort::CriticalGetCommState(plat::DCB& dcb)
{
    CCritSecLock lock(&m_lock, __func__, __LINE__);
    if (!IsOpen())
        return false;
    return Kind().GetState(mHandle.load(), dcb);
}

bool OPOS_SharedComPort::CriticalSetCommState(const plat::DCB& dcb)
{
    CCritSecLock lock(&m_lock, __func__, __LINE__);
    if (!IsOpen())
        return false;
    bool applied = false;
    if (!Kind().SetState(mHandle.load(), dcb, applied))
        return false;
    if (!applied)
        return true; // the settings are in force already, or the channel has none
    m_settings = dcb;
    m_haveSettings = true;
    return true;
}

bool OPOS_SharedComPort::CriticalGetCommTimeouts(plat::COMMTIMEOUTS& t)
{
    CCritSecLock lock(&m_lock, __func__, __LINE__);
    if (!IsOpen())
        return false;
    return Kind().GetTimeouts(*this, mHandle.load(), t);
}

bool OPOS_SharedComPort::CriticalSetCommTimeouts(const plat::COMMTIMEOUTS& t)
{
    CCritSecLock lock(&m_lock, __func__, __LINE__);
    if (!IsOpen())
        return false;
    return Kind().SetTimeouts(*this, mHandle.load(), t);
}

bool OPOS_SharedComPort::CriticalEscapeCommFunction(uint32_t function)
{
    CCritSecLock lock(&m_lock, __func__, __LINE__);
    if (!IsOpen())
        return false;
    return Kind().Escape(mHandle.load(), function);
}

bool OPOS_SharedComPort::CriticalGetCommModemStatus(COposTrace* trace, uint32_t& status)
{
    if ((Kind().HandlesLost(*this, false) && !PacedReopen(trace)) || !ReopenIfGone(trace)) {
        status = 0;
        return false;
    }
    bool ret = false;
    {
        CCritSecLock lock(&m_lock, __func__, __LINE__);
        if (!IsOpen())
            return false;
        ret = Kind().ModemStatus(*this, mHandle.load(), status, trace);
    }
    Trace(trace, T_Sh_com, 1000,
          "-SH_Com         [%9ld] : OPOS_SharedComPort::CriticalGetCommModemStatus Exit ret=%d\n", __LINE__,
          ret);
    return ret;
}

bool OPOS_SharedComPort::CriticalPurgeComm(COposTrace* trace, uint32_t)
{
    if (!TryLock(trace, __func__, __LINE__))
        return false;
    Entered entered(m_lock);
    const int32_t protocol = m_protocol.load();
    if (protocol == kProtocolXON) {
        // what waits is read through the flow control, so that an XOFF among it is seen
        for (uint32_t i = 0; i < kPurgePollLimit && PollCom_XonXoff(trace, kReturnAtOnce); ++i) {
        }
        m_xonPollBuffer.clear();
        m_xonPollHead = 0;
    } else {
        // what is discarded goes by the protocol the channel was opened with (a DTR or RTS line on the
        // USB port number purges its handle; any other protocol discards nothing)
        const ChannelKind* purge = protocol == kProtocolDTR || protocol == kProtocolRTS ? &SerialChannel()
                                   : protocol == kProtocolUSB                          ? &UsbChannel()
                                   : protocol == kProtocolETHERNET                     ? &TcpChannel()
                                                                                       : nullptr;
        if (purge)
            purge->Purge(*this, mHandle.load(), trace);
    }
    if (m_hPCLSDataEvent)
        m_hPCLSDataEvent->Reset();
    return true;
}

// ---- flow control

bool OPOS_SharedComPort::Flowing(COposTrace* trace, bool& progress)
{
    uint32_t status = 0;
    progress = false;
    switch (m_protocol.load()) {
    case kProtocolDTR:
    case kProtocolRTS:
        if (!CommGetModemStatus(mHandle.load(), status)) {
            CheckGone(mHandle.load(), trace);
            return false;
        }
        return (status & (m_protocol.load() == kProtocolDTR ? plat::MS_DSR_ON : plat::MS_CTS_ON)) != 0;
    case kProtocolXON:
        progress = PollCom_XonXoff(trace, kReturnAtOnce);
        return !m_xoffReceived.load();
    default:
        return true;
    }
}

bool OPOS_SharedComPort::FlowOnVerify(COposTrace* trace)
{
    CCritSecLock lock(&m_lock, __func__, __LINE__);
    int32_t flowOff = m_flowOffTimeout.load();
    if (flowOff < 0) {
        // "no limit" would let a device that holds its flow off keep the port for ever
        Trace(trace, T_Sh_com, 1000, " SH_Com         [%9ld] : FlowOnVerify: flow-off time-out %ld, %ld used\n",
              __LINE__, flowOff, kDefaultFlowOffMs);
        flowOff = kDefaultFlowOffMs;
    }
    const CTimeoutTimer timer(plat::CallDeadline::Bound(flowOff));
    for (;;) {
        bool progress = false;
        if (Flowing(trace, progress))
            return true;
        if (timer.IsExpired() || m_deviceGone.load())
            return false;
        if (!progress) // bytes still buffered are looked at without a pause
            plat::SleepMs(1);
    }
}

bool OPOS_SharedComPort::TakeXonByte(uint8_t& b)
{
    if (m_xonPollHead >= m_xonPollBuffer.size())
        return false;
    b = static_cast<uint8_t>(m_xonPollBuffer[m_xonPollHead++]);
    if (m_xonPollHead == m_xonPollBuffer.size()) {
        m_xonPollBuffer.clear();
        m_xonPollHead = 0;
    }
    return true;
}

void OPOS_SharedComPort::KeepXonByte(uint8_t b, COposTrace* trace)
{
    if (m_xonPollBuffer.size() - m_xonPollHead >= kXonPollBufferMax) {
        Trace(trace, T_Sh_com, 1000,
              " SH_Com         [%9ld] : PollCom_XonXoff: buffer full, byte %02x dropped\n", __LINE__, b);
        return;
    }
    if (m_xonPollHead > kXonPollBufferMax) { // drop what was taken already
        m_xonPollBuffer.erase(0, m_xonPollHead);
        m_xonPollHead = 0;
    }
    m_xonPollBuffer.push_back(static_cast<char>(b));
}

bool OPOS_SharedComPort::PollCom_XonXoff(COposTrace* trace, const plat::COMMTIMEOUTS& timeouts)
{
    CCritSecLock lock(&m_lock, __func__, __LINE__);
    uint8_t b = 0;
    uint32_t n = 0;
    BasicReadCom(&b, 1, n, timeouts, trace);
    if (n != 1)
        return false;
    if (b == kXoffByte)
        m_xoffReceived.store(true);
    else if (b == kXonByte)
        m_xoffReceived.store(false);
    else
        KeepXonByte(b, trace);
    return true;
}

// ---- reads

bool OPOS_SharedComPort::CriticalReadCom(void* buffer, uint32_t length, uint32_t& count,
                                         const plat::COMMTIMEOUTS& timeouts, COposTrace* trace)
{
    count = 0;
    if (length == 0)
        return true;
    // no answer to a request written to a device gone can come from the one that may be back: a
    // read fails at once, and the next write opens the channel again
    if (m_deviceGone.load())
        return false;
    CCritSecLock lock(&m_lock, __func__, __LINE__);
    auto* out = static_cast<uint8_t*>(buffer);
    if (m_protocol.load() == kProtocolXON) {
        // A device that sends nothing but flow bytes must not hold the read (and the port) for ever:
        // the read ends once `length` polls of one byte could all have waited their time-out, and
        // after a long run of flow bytes without data.
        const uint64_t perPoll =
            uint64_t{timeouts.ReadTotalTimeoutMultiplier} + uint64_t{timeouts.ReadTotalTimeoutConstant};
        const uint64_t bound = std::min<uint64_t>(perPoll * length, INT32_MAX);
        const CTimeoutTimer timer(plat::CallDeadline::Bound(bound > 0 ? static_cast<int32_t>(bound) : -1));
        uint32_t flowRun = 0;
        while (count < length) {
            uint8_t b = 0;
            if (TakeXonByte(b)) {
                out[count++] = b;
                flowRun = 0;
                continue;
            }
            if (flowRun >= kReadFlowRunLimit || timer.IsExpired()) {
                Trace(trace, T_Sh_com, 1000,
                      " SH_Com         [%9ld] : CriticalReadCom: flow bytes only, %ld of %ld bytes read\n",
                      __LINE__, count, length);
                break;
            }
            if (!PollCom_XonXoff(trace, timeouts))
                break;
            ++flowRun; // a data byte waits in the poll buffer and resets the run above
        }
        return count == length;
    }
    return BasicReadCom(buffer, length, count, timeouts, trace) && count == length;
}

bool OPOS_SharedComPort::BasicReadCom(void* buffer, uint32_t length, uint32_t& count,
                                      const plat::COMMTIMEOUTS& given, COposTrace* trace)
{
    const plat::COMMTIMEOUTS timeouts = BoundReadTimeouts(given, length);
    count = 0;
    CCritSecLock lock(&m_lock, __func__, __LINE__);
    if (!IsOpen())
        return false;
    const plat::Handle h = mHandle.load();
    auto* out = static_cast<uint8_t*>(buffer);
    const bool ok = Kind().Read(*this, h, out, length, count, timeouts, trace);
    TraceBytes(trace, out, count);
    return ok && (count == 1 || count == length);
}

bool OPOS_SharedComPort::GetPCLSData(void* buffer, uint32_t size, uint32_t& count, int32_t waitMs)
{
    count = 0;
    CCritSecLock lock(&m_lock, __func__, __LINE__);
    const auto ring = m_pCCBuffer;
    const auto data = m_hPCLSDataEvent;
    if (ring && ring->GetCount() > 0) {
        uint32_t got = 0;
        ring->ReadLocked(buffer, size, got);
        if (got > 0) {
            if (data)
                data->Reset();
            count = got;
            return true;
        }
    }
    if (!data)
        return false;
    // The wait holds the port's lock, which the reader's reopen only tries: a device that went away
    // sends nothing, and waiting on for it would keep the reader from taking the device back when
    // it returns (every look of the application holding the lock for its whole read time-out).
    plat::Clock& clock = plat::GetClock();
    const uint64_t end = clock.NowMs() + static_cast<uint64_t>(std::max(0, waitMs));
    for (;;) {
        const uint64_t now = clock.NowMs();
        const auto slice = static_cast<int32_t>(std::min<uint64_t>(end > now ? end - now : 0, kGoneLookMs));
        if (data->Wait(slice))
            break;
        if (now + static_cast<uint64_t>(slice) >= end || m_deviceGone.load() || !PCLSPowerStatus.load()) {
            data->Reset();
            return false;
        }
    }
    uint32_t got = 0;
    if (ring)
        ring->ReadLocked(buffer, size, got);
    data->Reset();
    count = got;
    return true;
}

uint32_t OPOS_SharedComPort::GetBytesUnread()
{
    CCritSecLock lock(&m_lock, __func__, __LINE__);
    return m_pCCBuffer ? m_pCCBuffer->GetCount() : 0;
}

// ---- writes

bool OPOS_SharedComPort::CriticalWriteCom(const void* data, uint32_t length, uint32_t& count,
                                          const plat::COMMTIMEOUTS& timeouts, COposTrace* trace)
{
    m_sendCancelled.store(false);
    count = 0;
    if (length == 0)
        return true;
    if (Kind().HandlesLost(*this, true)) {
        if (!PacedReopen(trace)) {
            Trace(trace, T_Sh_com, 1000,
                  "-SH_Com         [%9ld] : CriticalWriteCom: CriticalReopenCom() failed\n", __LINE__);
            return false;
        }
    }
    if (!ReopenIfGone(trace))
        return false;
    if (m_protocol.load() == kProtocolDTR) {
        uint32_t status = 0;
        if (!CriticalGetCommModemStatus(trace, status) || (status & plat::MS_DSR_ON) == 0) {
            Trace(trace, T_Sh_com, 1000,
                  "-SH_Com         [%9ld] : CriticalWriteCom: GetCommModemStatus failed\n", __LINE__);
            return false;
        }
    }

    bool result = true;
    {
        CCritSecLock lock(&m_lock, __func__, __LINE__);
        const uint32_t blockSize = m_flowBlocksize.load();
        const auto* in = static_cast<const uint8_t*>(data);
        while (count < length && !m_sendCancelled.load()) {
            const uint32_t block = std::min(length - count, blockSize);
            if (!FlowOnVerify(trace)) {
                Trace(trace, T_Sh_com, 1000,
                      " SH_Com         [%9ld] : CriticalWriteCom (bytesToWrite == m_flowBlocksize)=%d -- "
                      "!FlowOnVerify()=%d\n",
                      __LINE__, block == blockSize, 1);
                result = false;
                break;
            }
            if (USM_Enabled.load()) {
                if (m_bUSMError.load() && m_bRecoverableError.load()) {
                    bool stopped = false;
                    if (!AwaitRecoverable(stopped)) {
                        m_sendCancelled.store(true);
                        result = false;
                        Trace(trace, T_Sh_com, 1000,
                              " SH_Com         [%9ld] : CriticalWriteCom -recoverable error timeout\n",
                              __LINE__);
                        if (stopped)
                            break;
                    }
                    // this block is still sent
                } else if (m_bUSMError.load() && m_dataType.load() != 1) {
                    m_sendCancelled.store(true);
                    result = false;
                    break;
                }
            }
            uint32_t written = 0;
            const bool ok = BasicWriteCom(in + count, block, written, timeouts, trace);
            count += written;
            if (!ok || written != block) {
                result = false;
                break;
            }
            if (m_bUSMError.load() && m_dataType.load() != 1) {
                result = false;
                break;
            }
        }
    }
    if (m_sendCancelled.load()) {
        Trace(trace, T_Sh_com, 1000, "-SH_Com         [%9ld] : CriticalWriteCom send canceled externally\n",
              __LINE__);
        result = false;
    }
    return result;
}

bool OPOS_SharedComPort::AwaitRecoverable(bool& stopped)
{
    stopped = false;
    CCritSecUnlock unlocked(&m_lock); // other exchanges and stops go on meanwhile
    ++m_waitingRecoverable;
    struct Leave {
        std::atomic<int32_t>& count;
        ~Leave() { --count; }
    } leave{m_waitingRecoverable};
    const int64_t left = std::min<int64_t>(kRecoverableLimitMs, plat::CallDeadline::RemainingMs());
    const plat::Deadline end(static_cast<int32_t>(left));
    for (bool first = true; m_bRecoverableError.load() || first; first = false) {
        if (end.Expired())
            break;
        const int32_t pollMs = static_cast<int32_t>(std::min<int64_t>(kRecoverablePollMs, left));
        if (plat::PauseUnlessStopped(pollMs)) {
            stopped = true;
            return false;
        }
    }
    return !m_bRecoverableError.load();
}

bool OPOS_SharedComPort::CriticalWriteComOmitDTR(const void* data, uint32_t length, uint32_t& count,
                                                 const plat::COMMTIMEOUTS& timeouts, COposTrace* trace)
{
    count = 0;
    if (length == 0)
        return true;
    if (Kind().HandlesLost(*this, false) && !PacedReopen(trace)) {
        Trace(trace, T_Sh_com, 1000,
              "-SH_Com         [%9ld] : CriticalWriteCom: CriticalReopenCom() failed\n", __LINE__);
        return false;
    }
    if (!ReopenIfGone(trace))
        return false;
    CCritSecLock lock(&m_lock, __func__, __LINE__);
    const uint32_t blockSize = m_flowBlocksize.load();
    const auto* in = static_cast<const uint8_t*>(data);
    while (count < length) {
        const uint32_t block = std::min(length - count, blockSize);
        uint32_t written = 0;
        const bool ok = BasicWriteCom(in + count, block, written, timeouts, trace);
        count += written;
        if (!ok || written != block)
            return false;
    }
    return true;
}

bool OPOS_SharedComPort::BasicWriteCom(const void* data, uint32_t length, uint32_t& count,
                                       const plat::COMMTIMEOUTS& given, COposTrace* trace)
{
    const plat::COMMTIMEOUTS timeouts = BoundWriteTimeouts(given, length);
    count = 0;
    CCritSecLock lock(&m_lock, __func__, __LINE__);
    if (!IsOpen())
        return false;
    const plat::Handle h = mHandle.load();
    const bool ok = Kind().Write(*this, h, data, length, count, timeouts, trace);
    TraceBytes(trace, static_cast<const uint8_t*>(data), count);
    return ok && count == length;
}

// ---- reopen

bool OPOS_SharedComPort::CriticalReopenCom()
{
    std::shared_ptr<COposTrace> keep;
    COposTrace* trace = PortTrace(keep);
    if (!TryLock(trace, __func__, __LINE__))
        return false;
    Entered entered(m_lock);
    if (!IsOpen())
        return false; // closed meanwhile: nothing to reopen
    m_UsbHandlesValid.store(false);
    m_lastReopenTick.store(plat::TickCount32());
    m_reopenAttempts.fetch_add(1);
    const ChannelKind& kind = Kind();
    plat::DCB dcb = m_settings;
    const bool haveDcb = kind.KeepsSettings() && (CommGetState(mHandle.load(), dcb) || m_haveSettings);
    CommFlush(mHandle.load());
    GiveBackHandles();

    SyswideHandleManager& manager = GetSyswideHandleManager();
    const uint32_t portNumber = static_cast<uint32_t>(m_idx.load()) + 1;
    const plat::Handle h = manager.Get(portNumber, kind.ReopenProtocol(m_protocol.load()), m_address.c_str());
    if (h == plat::kInvalidHandle) {
        mHandle.store(plat::kInvalidHandle); // fails clearly until the channel is closed or reopened
        PCLSPowerStatus.store(false);
        Trace(trace, T_Sh_com, 1000, " SH_Com         [%9ld] : CriticalReopenCom failed port=%ld\n", __LINE__,
              portNumber);
        return false;
    }
    mHandle.store(h);
    // a serial port comes back with the settings it had
    if (haveDcb && CommSetState(h, dcb)) {
        m_settings = dcb;
        m_haveSettings = true;
    }
    HandleR.store(kind.Reopened(manager, h, portNumber));
    if (kind.KeepsSettings())
        m_xoffReceived.store(false);
    m_UsbHandlesValid.store(true);
    // the device answered the open: whichever path opened it again, the channel is no longer lost
    // (the USB reader notices a device that does not answer at its next read)
    PCLSPowerStatus.store(true);
    if (m_deviceGone.exchange(false)) {
        m_returns.fetch_add(1);
        m_goneEvent.Reset();
        Trace(trace, T_Sh_com, 100, " SH_Com         [%9ld] : CriticalReopenCom: the device is back, port=%ld\n",
              __LINE__, portNumber);
    }
    return true;
}

void OPOS_SharedComPort::NoteDeviceGone(COposTrace* trace, int error)
{
    if (m_deviceGone.exchange(true))
        return;
    m_goneEvent.Set();
    Trace(trace, T_Sh_com, 100, " SH_Com         [%9ld] : device gone (%s), port=%ld: opened again by its name\n",
          __LINE__, std::strerror(error), m_idx.load() + 1);
}

void OPOS_SharedComPort::CheckGone(plat::Handle h, COposTrace* trace)
{
    const int error = Kind().LastError(h);
    if (plat::IsDeviceGone(error))
        NoteDeviceGone(trace, error);
}

bool OPOS_SharedComPort::Lost() const
{
    const ChannelKind* kind = m_kind.load();
    return m_deviceGone.load() || (kind && kind->HandlesLost(*this, true));
}

uint32_t OPOS_SharedComPort::ReopenDueInMs() const
{
    if (m_lookAtOnce.load())
        return 0;
    const int32_t since = plat::TickDiff(plat::TickCount32(), m_lastReopenTick.load());
    return since >= static_cast<int32_t>(kReopenEveryMs) || since < 0 ? 0 : kReopenEveryMs - static_cast<uint32_t>(since);
}

bool OPOS_SharedComPort::PacedReopen(COposTrace* trace)
{
    // tried a moment ago: fail at once (an application's retry may look now)
    if (ReopenDueInMs() > 0)
        return false;
    const bool atOnce = m_lookAtOnce.exchange(false);
    const uint32_t attempts = m_reopenAttempts.load();
    const bool back = CriticalReopenCom();
    if (m_reopenAttempts.load() == attempts) {
        // no attempt: another thread held the port (or it was closed). Such a try is not counted:
        // a path that holds the port for a while would otherwise push every attempt of the others
        // back, one pause after another, and a device that came back would stay unused.
        if (atOnce)
            m_lookAtOnce.store(true);
        return false;
    }
    m_lastReopenTick.store(plat::TickCount32()); // the pause runs from the attempt's end
    if (!back)
        Trace(trace, T_Sh_com, 1000, " SH_Com         [%9ld] : reopen failed, the next in %lu ms, port=%ld\n",
              __LINE__, static_cast<unsigned long>(kReopenEveryMs), m_idx.load() + 1);
    return back;
}

bool OPOS_SharedComPort::ReopenIfGone(COposTrace* trace)
{
    if (!m_deviceGone.load())
        return true;
    if (ReopenDueInMs() > 0)
        return false; // tried a moment ago: fail at once
    if (PacedReopen(trace))
        return true;
    Trace(trace, T_Sh_com, 1000, " SH_Com         [%9ld] : the device is still gone, port=%ld\n", __LINE__,
          m_idx.load() + 1);
    return false;
}

// ---- services

void OPOS_SharedComPort::RegisterService(uint32_t service)
{
    const uint32_t now = m_registeredServices.fetch_or(service) | service;
    std::shared_ptr<COposTrace> keep;
    Trace(PortTrace(keep), T_Sh_com, 1000, "-SH_Com         [%9ld] : RegisterService=0x%02x\n", __LINE__,
          now);
}

void OPOS_SharedComPort::UnRegisterService(uint32_t service)
{
    const uint32_t now = m_registeredServices.fetch_and(~service) & ~service;
    std::shared_ptr<COposTrace> keep;
    Trace(PortTrace(keep), T_Sh_com, 1000, "-SH_Com         [%9ld] : UnRegisterService=0x%02x\n", __LINE__,
          now);
}

// ---- the port table

namespace {

constexpr uint32_t kMinPorts = 32;
constexpr uint32_t kMaxPorts = 4096; // a larger configured count is bad input

struct PortTable
{
    std::mutex lock;
    // Shared: a receive thread that outlives the table (it overran its join) keeps its port.
    std::vector<std::shared_ptr<OPOS_SharedComPort>> ports;
    uint32_t count = 0;

    void Build(uint32_t n)
    {
        count = n;
        ports.reserve(n);
        for (uint32_t i = 0; i < n; ++i)
            ports.push_back(std::make_shared<OPOS_SharedComPort>());
    }
};

PortTable& ThePortTable()
{
    // the handle manager is built first, so it outlives the ports (they give their handles back)
    GetSyswideHandleManager();
    static PortTable table;
    return table;
}

} // namespace

uint32_t CreateSharedComPorts(uint32_t requested)
{
    PortTable& t = ThePortTable();
    std::lock_guard g(t.lock);
    if (t.ports.empty())
        t.Build(std::clamp(requested, kMinPorts, kMaxPorts));
    return t.count;
}

OPOS_SharedComPort* GetSharedComPort(int32_t channel)
{
    PortTable& t = ThePortTable();
    std::lock_guard g(t.lock);
    if (t.ports.empty())
        t.Build(kMinPorts);
    if (channel < 0 || static_cast<uint32_t>(channel) >= t.count)
        return nullptr;
    return t.ports[channel].get();
}

uint32_t SharedComPortCount()
{
    PortTable& t = ThePortTable();
    std::lock_guard g(t.lock);
    return t.count;
}

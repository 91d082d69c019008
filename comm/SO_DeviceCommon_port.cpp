// Port operations of SO_DeviceCommon.
#include "comm/SO_DeviceCommon.h"

#include "comm/handle_manager.h"
#include "comm/shared_port.h"
#include "comm/usb_receive.h"
#include "platform/clock.h"
#include "platform/deadline.h"
#include "platform/format.h"
#include "platform/kernel_object.h"
#include "platform/thread.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The port mutexes the calling thread holds through LockCom, innermost last: UnLockCom releases the
// very mutex its LockCom took, even when the service has let go of its channel meanwhile (a disable
// closing the connection while another of its threads holds the port).
struct HeldPortMutex {
    // Serves only as an identity to compare in UnLockCom; it is not followed.
    const SO_DeviceCommon* service;
    int32_t channel;
    // This reference keeps the mutex alive after CloseComMutex has dropped the service's own, so
    // it can still be released.
    std::shared_ptr<plat::NamedMutex> mutex;
};
// Being per thread, the list needs no lock of its own, but an UnLockCom must run on the thread of
// its LockCom. Nested locks add one entry each.
thread_local std::vector<HeldPortMutex> t_heldPortMutexes;

// One first try and up to 50 repeats; with the pause below that is up to 25 seconds of pauses
// alone.
constexpr int kOmitDtrTries = 51;
constexpr uint32_t kOmitDtrPauseMs = 500;
constexpr int kAnswerTries = 11;

// What `tries` exchanges and the pauses between them may take by their comm time-outs; computed in
// 64 bits and kept to a 32-bit wait.
int32_t ExchangeBoundMs(const plat::COMMTIMEOUTS& t, uint32_t writeLength, uint32_t readLength, int tries,
                        uint32_t pauseMs)
{
    // Each try is counted with one pause. With 1500 ms for the exchange, a pause of 500 ms and 51
    // tries the bound is 2000 * 51 = 102000 ms.
    const uint64_t one = static_cast<uint64_t>(SO_DeviceCommon::ExchangeMs(t, writeLength, readLength)) + pauseMs;
    // The lower limits of 1 keep the bound above zero when all time-outs are zero, so the caller
    // still gets a real wait.
    const uint64_t all = std::max<uint64_t>(one, 1) * static_cast<uint64_t>(std::max(tries, 1));
    return static_cast<int32_t>(std::min<uint64_t>(all, INT32_MAX));
}

// Must hold before m_hComMutex is indexed; the channel comes from the caller unchecked.
bool ChannelInRange(int32_t channel)
{
    return channel >= 0 && channel < kMaxCommChannels;
}

// The bytes as "[%.2X]" groups.
std::string HexGroups(const void* data, uint32_t n)
{
    std::string out;
    // Four characters a byte: 1B 40 becomes "[1B][40]".
    out.reserve(n * 4);
    const auto* p = static_cast<const uint8_t*>(data);
    for (uint32_t i = 0; i < n; ++i)
        out += plat::Format("[%.2X]", p[i]);
    return out;
}

} // namespace

// How long one write and one read may take by their time-outs. It is used to choose how long to
// wait for the port, not to limit the exchange itself.
int32_t SO_DeviceCommon::ExchangeMs(const plat::COMMTIMEOUTS& t, uint32_t writeLength, uint32_t readLength)
{
    uint64_t write = 0;
    plat::WriteTotalMs(t, writeLength, write);
    const plat::ReadPlan plan = plat::MakeReadPlan(t, readLength);
    // A read without a total limit adds nothing, so the result then covers the write part only.
    const uint64_t read = plan.totalLimited ? plan.totalMs : 0;
    return static_cast<int32_t>(std::min<uint64_t>(write + read, INT32_MAX));
}

// The pointer is copied under the lock and used outside it: a thread can wait on the mutex for
// long without blocking others here, and a CloseComMutex meanwhile does not destroy it. Null means
// a channel out of range or without a mutex, and LockCom then fails.
std::shared_ptr<plat::NamedMutex> SO_DeviceCommon::ComMutex(int32_t channel) const
{
    if (!ChannelInRange(channel))
        return nullptr;
    std::lock_guard<std::mutex> g(m_hComMutexLock);
    return m_hComMutex[channel];
}

bool SO_DeviceCommon::OpenComMutex(int32_t channel)
{
    if (!ChannelInRange(channel))
        return false;
    // Named by port number and not by channel, so that users of the same port meet at one mutex
    // even in different processes. Port 3 gives KRVOPOS_CommMC3.
    const std::string name = plat::Format("KRVOPOS_CommMC%u", static_cast<uint32_t>(m_PortNumber));
    int error = 0;
    auto mutex = plat::NamedMutex::Create(name, nullptr, &error);
    if (!mutex) {
        Trace(Tr(), T_Oledevco, 100, " OleDevco       [%9ld] : OpenCom: cannot create mutex %s, error=%d: %s ^%s\n",
              __LINE__, name, error, plat::KernelObjectError(), m_InstanceTag);
        return false;
    }
    // The mutex is created before this lock is taken, so the lock covers just the change of the
    // pointer.
    std::lock_guard<std::mutex> g(m_hComMutexLock);
    m_hComMutex[channel] = std::move(mutex);
    return true;
}

bool SO_DeviceCommon::CreateClaimSemaphore(const std::string& name)
{
    m_ClaimObjectName = name;
    m_hClaimSemaphore = plat::NamedSemaphore::Create(name, 1);
    // Kept because ClaimNotHadText builds its message later, when the reason could no longer be
    // asked for reliably. Success empties it, so no reason from an earlier attempt remains.
    m_ClaimObjectError = m_hClaimSemaphore ? std::string() : plat::KernelObjectError();
    if (!m_hClaimSemaphore)
        Trace(Tr(), T_Oledevco, 1, " OleDevco       [%9ld] : OpenService: no claim semaphore %s: %s ^%s\n", __LINE__,
              name, m_ClaimObjectError, m_InstanceTag);
    return m_hClaimSemaphore != nullptr;
}

std::string SO_DeviceCommon::ClaimNotHadText(int32_t timeoutMs) const
{
    // Two different failures are told apart: the semaphore does not exist, with the reason
    // CreateClaimSemaphore kept, or it exists but was not had in time. "not made" stands in when
    // no reason was recorded.
    if (!m_hClaimSemaphore)
        return plat::Format("no claim semaphore %s: %s", m_ClaimObjectName,
                            m_ClaimObjectError.empty() ? std::string("not made") : m_ClaimObjectError);
    return plat::Format("claim semaphore %s not had within %ld ms: %s", m_ClaimObjectName, timeoutMs,
                        m_hClaimSemaphore->Describe());
}

void SO_DeviceCommon::CloseComMutex(int32_t channel)
{
    // Declared before the guard and so destroyed after it: if this was the last reference, the
    // mutex is closed with m_hComMutexLock already free. A thread still holding the port has its
    // own reference in t_heldPortMutexes.
    std::shared_ptr<plat::NamedMutex> old;
    if (!ChannelInRange(channel))
        return;
    std::lock_guard<std::mutex> g(m_hComMutexLock);
    old.swap(m_hComMutex[channel]);
}

// Returns 1 only when this thread owns the port's mutex, and notes the mutex for UnLockCom. Each 1
// needs one UnLockCom on the same thread; a 0 needs none. A channel without a mutex gives 0 at
// once, without waiting.
int32_t SO_DeviceCommon::LockCom(int32_t channel, int32_t timeoutMs)
{
    Trace(Tr(), T_Oledevco, 1100, "+OleDevco       [%9ld] : LockCom(%ld, %ld) ^%s\n", __LINE__, channel, timeoutMs,
          m_InstanceTag);
    int32_t ret = 0;
    // the caller's deadline, when one covers this thread, bounds the wait too
    const int32_t waitMs = plat::CallDeadline::Bound(timeoutMs);
    auto mutex = ComMutex(channel);
    if (mutex) {
        switch (mutex->Wait(waitMs)) {
        case plat::WaitResult::kAcquired:
            ret = 1;
            break;
        case plat::WaitResult::kAbandoned:
            // Its former owner ended while holding it: this thread owns it now.
            Trace(Tr(), T_Oledevco, 100, " OleDevco       [%9ld] : LockCom(%ld): mutex was abandoned, now owned ^%s\n",
                  __LINE__, channel, m_InstanceTag);
            ret = 1;
            break;
        case plat::WaitResult::kTimeout:
            Trace(Tr(), T_Oledevco, 100,
                  " OleDevco       [%9ld] : LockCom(%ld): port held by another thread or process, gave up after "
                  "%ld ms ^%s\n",
                  __LINE__, channel, waitMs, m_InstanceTag);
            break;
        case plat::WaitResult::kFailed:
            break;
        }
    }
    if (ret)
        t_heldPortMutexes.push_back({this, channel, std::move(mutex)});
    Trace(Tr(), T_Oledevco, 1100, "-OleDevco       [%9ld] : LockCom(%ld) ret=%ld ^%s\n", __LINE__, channel, ret,
          m_InstanceTag);
    return ret;
}

// Searches from the newest entry back, so nested locks come off in reverse order. The service and
// channel are tried first, then the mutex itself.
int32_t SO_DeviceCommon::UnLockCom(int32_t channel)
{
    auto& held = t_heldPortMutexes;
    auto it = std::find_if(held.rbegin(), held.rend(),
                           [&](const HeldPortMutex& h) { return h.service == this && h.channel == channel; });
    if (it == held.rend()) { // taken through another service of the same port
        const auto mine = ComMutex(channel);
        it = std::find_if(held.rbegin(), held.rend(), [&](const HeldPortMutex& h) { return mine && h.mutex == mine; });
    }
    if (it == held.rend()) {
        Trace(Tr(), T_Oledevco, 1, " OleDevco       [%9ld] : UnLockCom(%ld): this thread holds no lock of it ^%s\n",
              __LINE__, channel, m_InstanceTag);
        return 0;
    }
    // Taken out of the entry first, so the mutex lives until Release has returned although the
    // entry is erased before. The entry goes even when the release fails.
    const std::shared_ptr<plat::NamedMutex> mutex = std::move(it->mutex);
    // A reverse iterator points one element past the one it stands for, so it.base() would be the
    // element after the lock found; std::next(it).base() is the lock itself.
    held.erase(std::next(it).base());
    const int32_t ret = mutex->Release() ? 1 : 0;
    if (!ret)
        Trace(Tr(), T_Oledevco, 1, " OleDevco       [%9ld] : UnLockCom(%ld): the release failed ^%s\n", __LINE__,
              channel, m_InstanceTag);
    Trace(Tr(), T_Oledevco, 1100, " OleDevco       [%9ld] : UnLockCom(%ld) ret=%ld ^%s\n", __LINE__, channel, ret,
          m_InstanceTag);
    return ret;
}


// ---- the shared port of a channel

OPOS_SharedComPort* SO_DeviceCommon::Port(int32_t channel, const char* operation) const
{
    // Callers must test for null, which is traced here with the name of their operation.
    OPOS_SharedComPort* port = GetSharedComPort(channel);
    if (!port)
        Trace(Tr(), T_Oledevco, 100, " OleDevco       [%9ld] : %s: no port for channel %ld ^%s\n", __LINE__,
              operation, channel, m_InstanceTag);
    return port;
}

// Needs a successful ConfigCom first, which sets the port number, protocol, time-out, block size
// and DCB used here. A result of 1 calls for one CloseCom, as the port may be open for several
// users at once.
int32_t SO_DeviceCommon::OpenCom(int32_t channel)
{
    Trace(Tr(), T_Oledevco, 1000, "+OleDevco       [%9ld] : SO_DeviceCommon:OpenCom(%ld) port=%ld ^%s\n", __LINE__,
          channel, m_PortNumber, m_InstanceTag);
    OPOS_SharedComPort* port = ChannelInRange(channel) ? Port(channel, "OpenCom") : nullptr;
    if (!port)
        return 0;
    port->SetTrace(m_pTrace);
    GetSyswideHandleManager().SetTrace(m_pTrace);
    if (m_flowProtocol == kProtocolUSB)
        InstallUsbReceiver(); // the reader of printing-class channels

    // The port number goes in less one: COM1 as 0, and in the same way TCP port 9100 as 9099.
    const plat::Handle h = port->CriticalOpenCom(m_PortNumber - 1, m_flowProtocol, m_flowOffTimeout,
                                                 m_flowBlocksize, m_PrinterAddress.c_str());
    if (h == plat::kInvalidHandle) {
        Trace(Tr(), T_Oledevco, 100, "-OleDevco       [%9ld] : SO_DeviceCommon:OpenCom MC Failed exit\n", __LINE__);
        return 0;
    }
    port->CriticalSetCommState(m_Dcb);
    if (!OpenComMutex(channel)) {
        // Without its mutex no exchange could ever take place: give the port back and fail.
        port->CriticalCloseCom();
        Trace(Tr(), T_Oledevco, 100, "-OleDevco       [%9ld] : SO_DeviceCommon:OpenCom MC Failed exit\n", __LINE__);
        return 0;
    }
    Trace(Tr(), T_Oledevco, 1000, "-OleDevco       [%9ld] : SO_DeviceCommon:OpenCom(%ld) ret=1 ^%s\n", __LINE__,
          channel, m_InstanceTag);
    return 1;
}

// The mutex goes first, so new LockCom calls on this service fail before its port is closed. A
// thread that already has the port can still release it.
int32_t SO_DeviceCommon::CloseCom(int32_t channel)
{
    Trace(Tr(), T_Oledevco, 1000, "+OleDevco       [%9ld] : SO_DeviceCommon:CloseCom(%ld) ^%s\n", __LINE__, channel,
          m_InstanceTag);
    CloseComMutex(channel);
    OPOS_SharedComPort* port = Port(channel, "CloseCom");
    const int32_t ret = port ? port->CriticalCloseCom() : 0;
    // Asked after the close, since other users may still have the channel open and need its status
    // thread.
    if (port && port->OpenCount() == 0)
        CloseUSMThread(channel); // no status event can come any more
    Trace(Tr(), T_Oledevco, 1000, "-OleDevco       [%9ld] : SO_DeviceCommon:CloseCom(%ld) ret=%ld ^%s\n", __LINE__,
          channel, ret, m_InstanceTag);
    return ret;
}

// Takes no lock itself: a caller that needs write and read to belong together holds LockCom around
// both. *count is set even when the result is 0, so bytes that came before a failure can be seen;
// without a port it is 0.
int32_t SO_DeviceCommon::ReadCom(int32_t channel, void* buffer, uint32_t length, uint32_t* count,
                                 const plat::COMMTIMEOUTS& timeouts)
{
    uint32_t got = 0;
    Trace(Tr(), T_Oledevco, 1000, "+OleDevco       [%9ld] : ReadCom(%ld) len=%lu ^%s\n", __LINE__, channel, length,
          m_InstanceTag);
    OPOS_SharedComPort* port = Port(channel, "ReadCom");
    const int32_t ret = port && port->CriticalReadCom(buffer, length, got, timeouts, Tr()) ? 1 : 0;
    if (count)
        *count = got;
    // Asked beforehand so that the hex text is not built for a trace nobody takes.
    if (got > 0 && TraceWanted(Tr(), T_Oledevco, 1001))
        Trace(Tr(), T_Oledevco, 1001, " OleDevco       [%9ld] : ReadCom from printer: (%d bytes) [%s]\n", __LINE__, got,
              HexGroups(buffer, got));
    Trace(Tr(), T_Oledevco, 1000, "-OleDevco       [%9ld] : ReadCom(%ld) read=%lu ret=%ld ^%s\n", __LINE__, channel,
          got, ret, m_InstanceTag);
    return ret;
}

int32_t SO_DeviceCommon::WriteCom(int32_t channel, const void* data, uint32_t length, uint32_t* count,
                                  const plat::COMMTIMEOUTS& timeouts)
{
    uint32_t sent = 0;
    Trace(Tr(), T_Oledevco, 1000, "+OleDevco       [%9ld] : WriteCom(%ld) len=%lu ^%s\n", __LINE__, channel, length,
          m_InstanceTag);
    OPOS_SharedComPort* port = Port(channel, "WriteCom");
    int32_t ret = 0;
    if (port) {
        // The two stamps enclose the write whatever its result, so the end is marked for a failed
        // write too.
        port->StampWriteStart(plat::TickCount32());
        ret = port->CriticalWriteCom(data, length, sent, timeouts, Tr()) ? 1 : 0;
        port->StampWriteEnd(plat::TickCount32());
    }
    if (count)
        *count = sent;
    Trace(Tr(), T_Oledevco, 1000, "-OleDevco       [%9ld] : WriteCom(%ld) written=%lu ret=%ld ^%s\n", __LINE__,
          channel, sent, ret, m_InstanceTag);
    return ret;
}

// Reports like WriteCom, but sets no write stamps on the port.
int32_t SO_DeviceCommon::WriteComOmitDTR(int32_t channel, const void* data, uint32_t length, uint32_t* count,
                                         const plat::COMMTIMEOUTS& timeouts)
{
    uint32_t sent = 0;
    Trace(Tr(), T_Oledevco, 1000, "+OleDevco       [%9ld] : WriteComOmitDTR(%ld) len=%lu ^%s\n", __LINE__, channel,
          length, m_InstanceTag);
    OPOS_SharedComPort* port = Port(channel, "WriteComOmitDTR");
    const int32_t ret = port && port->CriticalWriteComOmitDTR(data, length, sent, timeouts, Tr()) ? 1 : 0;
    if (count)
        *count = sent;
    Trace(Tr(), T_Oledevco, 1000, "-OleDevco       [%9ld] : WriteComOmitDTR(%ld) written=%lu ret=%ld ^%s\n", __LINE__,
          channel, sent, ret, m_InstanceTag);
    return ret;
}

void SO_DeviceCommon::PurgeCom(int32_t channel)
{
    if (OPOS_SharedComPort* port = Port(channel, "PurgeCom"))
        port->CriticalPurgeComm(Tr());
}

// Only a failed write is tried again. Once the command is out, the one read decides the result, so
// a command whose answer fails to come is not sent twice. The lock is held over all tries, which
// keeps other exchanges from coming in between.
int32_t SO_DeviceCommon::WriteAndWaitForAnswer(int32_t channel, const void* data, uint32_t length,
                                               uint32_t* written, void* answer, uint32_t answerLength,
                                               uint32_t* read, const plat::COMMTIMEOUTS& timeouts)
{
    Trace(Tr(), T_Oledevco, 1000, "+OleDevco       [%9ld] : WriteAndWaitForAnswer(%ld) len=%lu answer=%lu ^%s\n",
          __LINE__, channel, length, answerLength, m_InstanceTag);
    if (read)
        *read = 0;
    // Nobody chose to wait without limit: the port is waited for as long as the exchange itself may
    // take by its comm time-outs.
    if (LockCom(channel, ExchangeBoundMs(timeouts, length, answerLength, kAnswerTries, 0)) != 1) {
        Trace(Tr(), T_Oledevco, 100, "-OleDevco       [%9ld] : WriteAndWaitForAnswer(%ld): port not had ^%s\n",
              __LINE__, channel, m_InstanceTag);
        return 0;
    }
    int32_t ret = 0;
    // The first try is made even when the caller's deadline has passed; the repeats are not. No
    // pause lies between them.
    for (int attempt = 0; attempt < kAnswerTries && (attempt == 0 || !plat::CallDeadline::Passed()); ++attempt) {
        // Removes bytes left over from an earlier exchange, which would otherwise be read as this
        // answer.
        PurgeCom(channel);
        if (WriteCom(channel, data, length, written, timeouts)) {
            ret = ReadCom(channel, answer, answerLength, read, timeouts);
            break;
        }
        if (DeviceGone(channel)) {
            Trace(Tr(), T_Oledevco, 100, " OleDevco       [%9ld] : WriteAndWaitForAnswer(%ld): device gone, no more tries ^%s\n",
                  __LINE__, channel, m_InstanceTag);
            break;
        }
    }
    // Every way out of the loop leads here, so the lock taken above is released once.
    UnLockCom(channel);
    Trace(Tr(), T_Oledevco, 1000, "-OleDevco       [%9ld] : WriteAndWaitForAnswer(%ld) ret=%ld ^%s\n", __LINE__,
          channel, ret, m_InstanceTag);
    return ret;
}

// The two lengths are ignored: command must hold at least 3 bytes and answer must have room for 1.
// Unlike WriteAndWaitForAnswer it locks the port anew for each try, so others can use it during
// the pauses. The result feeds m_CommError, by which UpdateModemStatus judges an Ethernet device.
int32_t SO_DeviceCommon::WriteAndWaitForAnswerOmitDTR(int32_t channel, const void* command, uint32_t /*length*/,
                                                      uint32_t* written, void* answer, uint32_t /*answerLength*/,
                                                      uint32_t* read, const plat::COMMTIMEOUTS& timeouts,
                                                      int32_t purge)
{
    Trace(Tr(), T_Oledevco, 1000, "+OleDevco       [%9ld] : WriteAndWaitForAnswerOmitDTR(%ld) purge=%ld ^%s\n",
          __LINE__, channel, purge, m_InstanceTag);
    if (read)
        *read = 0;
    int32_t ret = 0;
    // The 3 and 1 are the byte counts used below. The bound covers a complete run of tries by
    // another holder, at least 51 * 500 = 25500 ms; LockCom shortens it to the caller's deadline.
    const int32_t lockBound = ExchangeBoundMs(timeouts, 3, 1, kOmitDtrTries, kOmitDtrPauseMs);
    for (int attempt = 0; attempt < kOmitDtrTries; ++attempt) {
        if (attempt > 0) {
            // a caller's deadline and the calling worker's stop end the tries; the pause never runs
            // past either
            plat::ThreadControl* const worker = plat::CurrentWorker();
            if (plat::CallDeadline::Passed() || (worker && worker->StopRequested()))
                break;
            const int32_t pause = plat::CallDeadline::Bound(static_cast<int32_t>(kOmitDtrPauseMs));
            if (plat::PauseUnlessStopped(pause))
                break;
            // The pause may have been cut to what was left of the deadline, so it is checked again
            // before the port is locked.
            if (plat::CallDeadline::Passed())
                break;
        }
        if (LockCom(channel, lockBound) != 1) {
            Trace(Tr(), T_Oledevco, 100,
                  "-OleDevco       [%9ld] : WriteAndWaitForAnswerOmitDTR(%ld): port not had ^%s\n", __LINE__, channel,
                  m_InstanceTag);
            // m_CommError stays as it is when the port was not had.
            return 0;
        }
        if (purge)
            PurgeCom(channel);
        if (!WriteComOmitDTR(channel, command, 3, written, timeouts)) {
            // Released before the next try, so the pause is spent without holding the port.
            UnLockCom(channel);
            if (DeviceGone(channel)) {
                Trace(Tr(), T_Oledevco, 100,
                      " OleDevco       [%9ld] : WriteAndWaitForAnswerOmitDTR(%ld): device gone, no more tries ^%s\n",
                      __LINE__, channel, m_InstanceTag);
                break;
            }
            continue;
        }
        // A written command ends the tries whether or not its byte arrives, as a repeat could make
        // the device act twice.
        ret = ReadCom(channel, answer, 1, read, timeouts);
        UnLockCom(channel);
        break;
    }
    // A failed call counts once, however many tries it made, and one success sets the count back
    // to 0. So m_CommError holds the failed calls in a row.
    if (ret == 0) {
        ++m_CommError;
        Trace(Tr(), T_Dev_prt, 100, " OleDevco       [%9ld] : CommError++   !!!!!!   !!!!!!\n", __LINE__);
    } else {
        m_CommError = 0;
    }
    Trace(Tr(), T_Oledevco, 1000, "-OleDevco       [%9ld] : WriteAndWaitForAnswerOmitDTR(%ld) ret=%ld ^%s\n", __LINE__,
          channel, ret, m_InstanceTag);
    return ret;
}

// The lengths are ignored here too: command must hold at least 6 bytes and answer must have room
// for 3. There is a single try, without a purge before it.
int32_t SO_DeviceCommon::WriteCmdReadReply(int32_t channel, const void* command, uint32_t /*length*/,
                                           uint32_t* written, void* answer, uint32_t /*answerLength*/,
                                           uint32_t* read, const plat::COMMTIMEOUTS& timeouts)
{
    Trace(Tr(), T_Oledevco, 1000, "+OleDevco       [%9ld] : WriteCmdReadReply(%ld) ^%s\n", __LINE__, channel,
          m_InstanceTag);
    if (read)
        *read = 0;
    // Uses the constant parts only: 1000 for writing and 250 for reading make a wait of 1250 ms.
    // Added in 64 bits because the sum of two 32-bit values could wrap to a short wait.
    const uint64_t wait = uint64_t{timeouts.WriteTotalTimeoutConstant} + timeouts.ReadTotalTimeoutConstant;
    if (LockCom(channel, static_cast<int32_t>(std::min<uint64_t>(wait, INT32_MAX))) != 1)
        return 0;
    int32_t ret = 0;
    if (WriteCom(channel, command, 6, written, timeouts))
        ret = ReadCom(channel, answer, 3, read, timeouts);
    UnLockCom(channel);
    Trace(Tr(), T_Oledevco, 1000, "-OleDevco       [%9ld] : WriteCmdReadReply(%ld) ret=%ld ^%s\n", __LINE__, channel,
          ret, m_InstanceTag);
    return ret;
}

// Derives PowerDetected and m_LineStatus from what the protocol can tell; without a port both keep
// their last values. Branches that set only PowerDetected leave m_LineStatus as it was.
void SO_DeviceCommon::UpdateModemStatus(int32_t channel)
{
    OPOS_SharedComPort* port = Port(channel, "UpdateModemStatus");
    if (!port)
        return;
    uint32_t status = 0;
    const bool ok = port->CriticalGetCommModemStatus(Tr(), status);
    const bool cts = (status & plat::MS_CTS_ON) != 0;
    const bool dsr = (status & plat::MS_DSR_ON) != 0;
    // Must come before the switch: the Ethernet branch does not look at the lines and would still
    // report power for a lost device with fewer than two counted failures.
    if (port->DeviceGone()) {
        PowerDetected = false;
        m_LineStatus = false;
        Trace(Tr(), T_Oledevco, 1000, " OleDevco       [%9ld] : UpdateModemStatus(%ld) device gone ^%s\n", __LINE__,
              channel, m_InstanceTag);
        return;
    }
    switch (port->Protocol()) {
    case kProtocolRTS:
        // The other way round than in the default branch: here DSR stands for power and CTS for
        // the line status.
        PowerDetected = dsr;
        m_LineStatus = cts;
        break;
    case kProtocolETHERNET:
        // the failures counted were the old connection's once the device came back
        if (m_CommErrorReturns.exchange(port->Returns()) != port->Returns())
            m_CommError = 0;
        // One failed exchange is tolerated; the second in a row reports the power as lost. A
        // successful WriteAndWaitForAnswerOmitDTR brings it back at the next update.
        if (m_CommError.load() < 2) {
            PowerDetected = true;
        } else {
            PowerDetected = false;
            Trace(Tr(), T_Dev_prt, 100, "CommError=0   !!!!!!   !!!!!!  No Status update !!!!!!    !!!!!!");
        }
        break;
    case kProtocolUSB:
        if (g_UsbType.load() == 0) {
            // Both need the query to have succeeded, so a failed one reads as no power and no
            // line.
            PowerDetected = ok && cts;
            m_LineStatus = ok && dsr;
            break;
        }
        if (g_UsbType.load() == 1) {
            // Here the power state comes from the port's own status flag, and the modem lines are
            // not used.
            PowerDetected = port->PCLSPowerStatus.load();
            break;
        }
        [[fallthrough]];
    default: // "DTR", "XON", USB with another USB type
        PowerDetected = cts;
        m_LineStatus = dsr;
        break;
    }
    Trace(Tr(), T_Oledevco, 1000, " OleDevco       [%9ld] : UpdateModemStatus(%ld) status=0x%lx PowerDetected=%d ^%s\n",
          __LINE__, channel, status, PowerDetected.load(), m_InstanceTag);
}

// Asks GetSharedComPort directly and not Port, so no trace is written when there is no port. That
// case gives false, so false does not prove that a device is present.
bool SO_DeviceCommon::DeviceGone(int32_t channel) const
{
    const OPOS_SharedComPort* port = GetSharedComPort(channel);
    return port && port->DeviceGone();
}

void SO_DeviceCommon::setDataType(int32_t channel, int32_t type)
{
    if (OPOS_SharedComPort* port = Port(channel, "setDataType"))
        port->setDataType(type);
}

void SO_DeviceCommon::ClearCommUSMError(int32_t channel)
{
    if (OPOS_SharedComPort* port = Port(channel, "ClearCommUSMError")) {
        port->m_bUSMError = false;
        port->m_bRecoverableError = false;
    }
}

// A channel without a port also gives 0, the same as no recoverable error. The flag stays set
// after reading; ClearCommUSMError resets it.
int32_t SO_DeviceCommon::GetCommRecoverableError(int32_t channel)
{
    OPOS_SharedComPort* port = Port(channel, "GetCommRecoverableError");
    return port && port->m_bRecoverableError.load() ? 1 : 0;
}

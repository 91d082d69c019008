// The comm time-out rules shared by every serial port, the open hook and the fake port.
#include "platform/serial.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/clock.h"
#include "platform/devices.h"
#include "platform/format.h"

namespace plat {

namespace {

// A wait with no deadline still wakes now and then to look again.
constexpr uint64_t kUnboundedSliceMs = 100;

// Guards g_hook. OpenSerialPort copies the hook under this lock and calls the copy after letting
// go, so a slow hook holds nobody up and a hook may itself call SetSerialOpenHook.
std::mutex g_hookLock;
SerialOpenHook g_hook;

} // namespace

// Turns the Windows time-out fields into the few facts that Read acts on. With interval 20,
// multiplier 2, constant 100 and len 10, the plan is a gap limit of 20 ms and a total limit of 2 *
// 10 + 100 = 120 ms. With all three fields zero nothing is set, and a read waits until len bytes
// have come or the port fails.
ReadPlan MakeReadPlan(const COMMTIMEOUTS& t, uint32_t len)
{
    ReadPlan p;
    const uint64_t mult = t.ReadTotalTimeoutMultiplier;
    const uint64_t cons = t.ReadTotalTimeoutConstant;
    if (t.ReadIntervalTimeout == MAXDWORD) {
        // MAXDWORD as the interval with both totals zero means no waiting: the read takes what is
        // buffered, possibly nothing, and succeeds.
        if (mult == 0 && cons == 0) {
            p.returnAtOnce = true;
            return p;
        }
        // Here the first bytes end the read, and the total only limits the wait for them. A
        // multiplier of MAXDWORD is a marker and not a factor, so the constant alone is the limit.
        if (cons != MAXDWORD) {
            p.returnOnFirstBytes = true;
            p.totalLimited = true;
            p.totalMs = mult == MAXDWORD ? cons : mult * len + cons;
            return p;
        }
        // any other combination with an interval of MAXDWORD follows the ordinary rules below
    } else {
        p.intervalMs = t.ReadIntervalTimeout;
    }
    if (mult != 0 || cons != 0) {
        p.totalLimited = true;
        p.totalMs = mult * len + cons; // 64-bit: no wrap for any 32-bit inputs
    }
    return p;
}

// Expects a positive errno value; the negative results of ReadSome and WriteSome must be negated
// first.
bool IsDeviceGone(int error)
{
    switch (error) {
    case EIO:
    case ENXIO:
    case ENODEV:
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN:
    case ESHUTDOWN:
        return true;
    default:
        return false;
    }
}

// The upper bounds admit no, odd and even parity, but not mark or space, and 1, 1.5 or 2 stop
// bits.
bool DcbSupported(const DCB& dcb)
{
    return dcb.BaudRate != 0 && dcb.ByteSize >= 5 && dcb.ByteSize <= 8 && dcb.Parity <= EVENPARITY &&
           dcb.StopBits <= TWOSTOPBITS;
}

// False means that the write has no time limit, and ms is then left untouched. Multiplier 1,
// constant 50 and len 200 give 250 ms.
bool WriteTotalMs(const COMMTIMEOUTS& t, uint32_t len, uint64_t& ms)
{
    const uint64_t mult = t.WriteTotalTimeoutMultiplier;
    const uint64_t cons = t.WriteTotalTimeoutConstant;
    if (mult == 0 && cons == 0)
        return false;
    ms = mult * len + cons;
    return true;
}

bool SerialPort::GetTimeouts(COMMTIMEOUTS& t)
{
    std::lock_guard g(m_timeoutsLock);
    t = m_timeouts;
    SetError(0);
    return true;
}

bool SerialPort::SetTimeouts(const COMMTIMEOUTS& t)
{
    std::lock_guard g(m_timeoutsLock);
    m_timeouts = t;
    SetError(0);
    return true;
}

// Time-outs are a success with a short count, so callers must look at count as well as the result.
// On failure count still tells how many bytes had arrived before the error.
bool SerialPort::Read(void* buf, uint32_t len, uint32_t& count)
{
    count = 0;
    SetError(0);
    if (len == 0)
        return true;
    // One copy of the time-outs serves the whole read; a SetTimeouts call from another thread
    // takes effect with the next read.
    COMMTIMEOUTS t;
    GetTimeouts(t);
    const ReadPlan plan = MakeReadPlan(t, len);
    Clock& clock = GetClock();
    const uint64_t start = clock.NowMs();
    uint64_t lastByte = start;
    auto* out = static_cast<uint8_t*>(buf);
    for (;;) {
        const long n = ReadSome(out + count, len - count);
        if (n < 0) {
            SetError(static_cast<int>(-n));
            return false;
        }
        const uint64_t now = clock.NowMs();
        if (n > 0) {
            count += static_cast<uint32_t>(n);
            lastByte = now;
            if (count == len || plan.returnOnFirstBytes)
                return true;
            continue; // take whatever else is buffered before waiting
        }
        // Tested only after ReadSome came back empty, so an immediate read still drains the buffer
        // or fills len.
        if (plan.returnAtOnce)
            return true;
        bool limited = false;
        uint64_t deadline = 0;
        if (plan.totalLimited) {
            limited = true;
            deadline = start + plan.totalMs;
        }
        // The gap limit starts with the first byte; before that only the total limit can end the
        // read. With start 0, a total of 120, an interval of 20 and the last byte at 40, the gap
        // ends at 60 and wins over 120.
        if (plan.intervalMs != 0 && count > 0) {
            const uint64_t gapEnd = lastByte + plan.intervalMs;
            deadline = limited ? std::min(deadline, gapEnd) : gapEnd;
            limited = true;
        }
        // This test also keeps the unsigned subtraction below from wrapping.
        if (limited && now >= deadline)
            return true; // time-out: success with the bytes that came
        const uint64_t waitMs = limited ? deadline - now : kUnboundedSliceMs;
        // Waking proves nothing about data: the loop asks ReadSome again and works out the
        // deadline afresh.
        WaitReady(false, clock.RealSlice(waitMs));
    }
}

bool SerialPort::Write(const void* data, uint32_t len, uint32_t& count)
{
    count = 0;
    SetError(0);
    if (len == 0)
        return true;
    COMMTIMEOUTS t;
    GetTimeouts(t);
    uint64_t totalMs = 0;
    const bool limited = WriteTotalMs(t, len, totalMs);
    Clock& clock = GetClock();
    const uint64_t start = clock.NowMs();
    const auto* in = static_cast<const uint8_t*>(data);
    for (;;) {
        // The last argument says whether this piece continues a write already begun; the fake port
        // uses it to keep one Write call as one record.
        const long n = WriteSome(in + count, len - count, count != 0);
        if (n < 0) {
            SetError(static_cast<int>(-n));
            return false;
        }
        if (n > 0) {
            count += static_cast<uint32_t>(n);
            if (count == len)
                return true;
            continue;
        }
        const uint64_t now = clock.NowMs();
        // Reached only when WriteSome took nothing, so even a very short limit allows one attempt.
        if (limited && now >= start + totalMs)
            return true; // time-out: success with the bytes that went
        WaitReady(true, clock.RealSlice(limited ? start + totalMs - now : kUnboundedSliceMs));
    }
}

// ---- opening

void SetSerialOpenHook(SerialOpenHook hook)
{
    std::lock_guard g(g_hookLock);
    g_hook = std::move(hook);
}

// The hook is asked first, and a null port from it means going on to the real device. On failure
// the result is null, with the reason in *whyNot when given.
std::shared_ptr<SerialPort> OpenSerialPort(const std::string& name, std::string* whyNot, std::string* fallback)
{
    if (fallback)
        fallback->clear();
    SerialOpenHook hook;
    {
        std::lock_guard g(g_hookLock);
        hook = g_hook;
    }
    if (hook) {
        if (auto port = hook(name))
            return port;
    }
    std::string path;
    std::string fellBack;
    if (!ResolveDeviceName(name, path, &fellBack)) {
        if (whyNot)
            *whyNot = name + ": no such device name";
        // Set after the message is built, because building strings may change errno.
        errno = ENOENT;
        return nullptr;
    }
    if (fallback)
        *fallback = fellBack;
    auto port = OpenTermiosPort(path, whyNot);
    if (!port && whyNot) {
        // Saved before the calls below, which may overwrite errno, and put back once the message
        // is complete.
        const int e = errno;
        const unsigned com = ComPortNumber(name); // "\\.\COM12" as configured: COM12
        const std::string shown = com != 0 ? Format("COM%u", com) : name;
        // A COM name without its link says both facts at once: the missing link first (no simulator
        // running, a real device not linked), then what its fallback device answered.
        *whyNot = fellBack.empty() ? shown + " at " + *whyNot
                                   : Format("%s: %s, and its fallback %s", shown, NoLinkText(com), *whyNot);
        errno = e;
    }
    return port;
}

// ---- the fake

bool FakeSerialPort::Alive()
{
    // Takes no lock itself: callers hold m_lock. It also clears the error left by an earlier call
    // while the port is there.
    SetError(m_gone ? EIO : 0);
    return !m_gone;
}

FakeSerialPort::FakeSerialPort()
{
    m_dcb.BaudRate = 9600;
    m_dcb.Flags = kDcbBinary;
    m_dcb.SetDtrControl(DTR_CONTROL_ENABLE);
    m_dcb.SetRtsControl(RTS_CONTROL_ENABLE);
    // The line states must agree with the control modes set above, as SetState keeps them.
    m_dtr = true;
    m_rts = true;
}

bool FakeSerialPort::GetState(DCB& dcb)
{
    std::lock_guard g(m_lock);
    if (!Alive())
        return false;
    dcb = m_dcb;
    return true;
}

bool FakeSerialPort::SetState(const DCB& dcb)
{
    std::lock_guard g(m_lock);
    // Counted before the checks, so refused calls and calls on a vanished port count too.
    ++m_setStateCalls;
    if (!Alive())
        return false;
    if (!DcbSupported(dcb)) {
        SetError(EINVAL);
        return false;
    }
    m_dcb = dcb;
    m_dcb.DCBlength = sizeof(DCB);
    // Any mode other than disabled raises the line, handshake included.
    m_dtr = dcb.DtrControl() != DTR_CONTROL_DISABLE;
    m_rts = dcb.RtsControl() != RTS_CONTROL_DISABLE;
    return true;
}

bool FakeSerialPort::Purge(uint32_t flags)
{
    std::lock_guard g(m_lock);
    m_purges.push_back(flags);
    if (!Alive())
        return false;
    // Only the receive queue is emptied; other flags are merely recorded.
    if (flags & PURGE_RXCLEAR)
        m_rx.clear();
    return true;
}

bool FakeSerialPort::Flush()
{
    std::lock_guard g(m_lock);
    ++m_flushes;
    return Alive();
}

bool FakeSerialPort::Escape(uint32_t function)
{
    std::lock_guard g(m_lock);
    if (!Alive())
        return false;
    switch (function) {
    case SETDTR: m_dtr = true; break;
    case CLRDTR: m_dtr = false; break;
    case SETRTS: m_rts = true; break;
    case CLRRTS: m_rts = false; break;
    // Accepted without any effect on the fake's state.
    case SETXOFF:
    case SETXON:
    case SETBREAK:
    case CLRBREAK: break;
    default: SetError(EINVAL); return false;
    }
    return true;
}

bool FakeSerialPort::GetModemStatus(uint32_t& status)
{
    std::lock_guard g(m_lock);
    if (!Alive())
        return false;
    status = m_modem;
    return true;
}

void FakeSerialPort::SetModemStatus(uint32_t status)
{
    std::lock_guard g(m_lock);
    m_modem = status & (MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON);
}

void FakeSerialPort::Feed(std::span<const uint8_t> bytes)
{
    {
        std::lock_guard g(m_lock);
        m_rx.insert(m_rx.end(), bytes.begin(), bytes.end());
    }
    // Notified after the lock is released, so that a woken WaitReady can take it at once.
    m_changed.notify_all();
}

void FakeSerialPort::SetResponder(std::function<std::vector<uint8_t>(std::span<const uint8_t>)> responder)
{
    std::lock_guard g(m_lock);
    m_responder = std::move(responder);
}

void FakeSerialPort::SetStalled(bool stalled)
{
    {
        std::lock_guard g(m_lock);
        // While stalled, WriteSome takes nothing, and a Write waits until its limit passes, the
        // stall ends or the port vanishes.
        m_stalled = stalled;
    }
    m_changed.notify_all();
}

void FakeSerialPort::Vanish()
{
    {
        std::lock_guard g(m_lock);
        // Bytes still unread are lost to readers, since ReadSome tests this flag before it looks
        // at the queue.
        m_gone = true;
    }
    m_changed.notify_all();
}

std::vector<std::vector<uint8_t>> FakeSerialPort::Writes()
{
    std::lock_guard g(m_lock);
    return m_writes;
}

std::vector<uint8_t> FakeSerialPort::WrittenBytes()
{
    std::lock_guard g(m_lock);
    std::vector<uint8_t> all;
    for (const auto& w : m_writes)
        all.insert(all.end(), w.begin(), w.end());
    return all;
}

size_t FakeSerialPort::Unread()
{
    std::lock_guard g(m_lock);
    return m_rx.size();
}

unsigned FakeSerialPort::SetStateCalls()
{
    std::lock_guard g(m_lock);
    return m_setStateCalls;
}

std::vector<uint32_t> FakeSerialPort::Purges()
{
    std::lock_guard g(m_lock);
    return m_purges;
}

unsigned FakeSerialPort::Flushes()
{
    std::lock_guard g(m_lock);
    return m_flushes;
}

bool FakeSerialPort::Dtr()
{
    std::lock_guard g(m_lock);
    return m_dtr;
}

bool FakeSerialPort::Rts()
{
    std::lock_guard g(m_lock);
    return m_rts;
}

// Never waits: 0 means nothing is queued, and a negative errno value means failure.
long FakeSerialPort::ReadSome(void* buf, size_t len)
{
    std::lock_guard g(m_lock);
    if (m_gone)
        return -EIO;
    const size_t n = std::min(len, m_rx.size());
    std::copy_n(m_rx.begin(), n, static_cast<uint8_t*>(buf));
    m_rx.erase(m_rx.begin(), m_rx.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<long>(n);
}

long FakeSerialPort::WriteSome(const void* data, size_t len, bool continuing)
{
    std::function<std::vector<uint8_t>(std::span<const uint8_t>)> responder;
    {
        std::lock_guard g(m_lock);
        if (m_gone)
            return -EIO;
        if (m_stalled)
            return 0;
        const auto* p = static_cast<const uint8_t*>(data);
        // A new Write opens a new record. The empty test protects back() below.
        if (!continuing || m_writes.empty())
            m_writes.emplace_back();
        m_writes.back().insert(m_writes.back().end(), p, p + len);
        responder = m_responder;
    }
    // Called without the lock, because Feed takes m_lock itself and the responder may call the
    // port too. The answer is queued before the write returns, so a following Read finds it.
    if (responder) {
        const std::vector<uint8_t> answer = responder(std::span<const uint8_t>(static_cast<const uint8_t*>(data), len));
        if (!answer.empty())
            Feed(answer);
    }
    return static_cast<long>(len);
}

void FakeSerialPort::WaitReady(bool forWrite, std::chrono::nanoseconds slice)
{
    std::unique_lock g(m_lock);
    // A vanished port counts as ready, so that the caller's next ReadSome or WriteSome reports EIO
    // instead of sleeping out the slice.
    m_changed.wait_for(g, slice, [&] { return m_gone || (forWrite ? !m_stalled : !m_rx.empty()); });
}

} // namespace plat

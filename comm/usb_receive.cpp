#include "comm/usb_receive.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "comm/channel.h"
#include "comm/handle_manager.h"
#include "comm/usb_status.h"
#include "platform/clock.h"
#include "platform/usb_pipe.h"

namespace {

constexpr uint32_t kPassSize = 64;
constexpr uint64_t kSliceMs = 100;          // one wait for input
constexpr uint32_t kSlicesPerTrace = 50;    // a "still waiting" line every 5 s
constexpr int32_t kQuitLookMs = 20;
constexpr int32_t kReopenPauseMs = 25;
constexpr int32_t kBadHandlePauseMs = 500;
constexpr int32_t kAccessDeniedPauseMs = 300;
constexpr int32_t kOtherErrorPauseMs = 10;
constexpr int32_t kEventPauseMs = 50;       // after each signalled status event

bool Usable(plat::Handle h)
{
    return h != plat::kNoHandle && h != plat::kInvalidHandle && h != STATUS_INVALID_HANDLE;
}

class Receiver {
public:
    Receiver(OPOS_SharedComPort& port, const ReceiveContext& context, plat::ThreadControl& control)
        : m_port(port), m_ctx(context), m_control(control), m_keepTrace(port.GetTrace()), m_trace(m_keepTrace.get())
    {
        m_data.reserve(kPassSize + 3);
    }

    void Run();

private:
    // Waits up to `ms` for the quit event or the thread's stop; true when the thread is to end.
    bool QuitWithin(int32_t ms)
    {
        plat::Event* events[] = {m_ctx.quit.get(), &m_control.StopEvent()};
        return plat::WaitAny(events, ms) >= 0;
    }
    bool Pause(int32_t ms) { return !m_control.Sleep(ms); } // true when the thread is to end
    // The pause before the next try to open the channel again: the port's pace (one try every
    // kReopenEveryMs, whichever path makes it) and at least `ms`. True when the thread is to end.
    bool PauseBeforeReopen(int32_t ms)
    {
        return Pause(std::max<int32_t>(ms, static_cast<int32_t>(m_port.ReopenDueInMs())));
    }
    void Reopen()
    {
        // another path had the channel open again meanwhile
        if (m_port.PCLSPowerStatus.load() && m_port.m_UsbHandlesValid.load() && !m_port.DeviceGone() &&
            Usable(m_port.ReadHandle()))
            return;
        // an attempt sets PCLSPowerStatus by its outcome; a try that made none (the pace, or another
        // thread holds the port) leaves it: another path may just have had the device back
        const bool ok = m_port.PacedReopen(m_trace);
        Trace(m_trace, T_PtrClassRead, 1000, " PtrCR_Rec_Data [%9ld] : ReceiveData - CriticalReopenCom ret=%d\n",
              __LINE__, ok);
    }
    // One read pass on the pipe; false when the thread is to end.
    bool Pass();
    bool ReadError(int error);
    void Process(const uint8_t* bytes, size_t n);
    // Signals a status event of the port when monitoring is on; true when one was signalled.
    bool Signal(int slot);
    void Findings(const AsbBlock& block);

    OPOS_SharedComPort& m_port;
    const ReceiveContext& m_ctx;
    plat::ThreadControl& m_control;
    std::shared_ptr<COposTrace> m_keepTrace;
    COposTrace* m_trace;
    UsbStreamSplitter m_splitter;
    std::vector<uint8_t> m_data;
    std::vector<UsbStreamSplitter::Block> m_blocks;
    uint32_t m_idleSlices = 0;
    uint32_t m_otherErrors = 0;
};

void Receiver::Run()
{
    Trace(m_trace, T_PtrClassRead, 1000, "+PtrCR_Rec_Data [%9ld] : ReceiveData -  Thread Entry\n", __LINE__);
    m_port.PCLSPowerStatus.store(true);
    while (!m_control.StopRequested() && Pass()) {
    }
}

bool Receiver::Pass()
{
    const plat::Handle h = m_port.ReadHandle();
    const auto pipe = Usable(h) ? std::dynamic_pointer_cast<plat::UsbPipePort>(CommPortOf(h)) : nullptr;
    if (!pipe) {
        // no read pipe (gone with a failed reopen): look again after a pause
        if (QuitWithin(kQuitLookMs) || PauseBeforeReopen(kReopenPauseMs))
            return false;
        Reopen();
        return true;
    }
    uint8_t buf[kPassSize];
    const long n = pipe->ReceiveSome(buf, sizeof buf, plat::GetClock().RealSlice(kSliceMs));
    if (n == 0) {
        if (m_ctx.quit->Wait(0))
            return false;
        if (!m_port.PCLSPowerStatus.load()) {
            if (PauseBeforeReopen(kReopenPauseMs))
                return false;
            Reopen();
        } else if (++m_idleSlices % kSlicesPerTrace == 0) {
            Trace(m_trace, T_PtrClassRead, 1001, " PTRCLSRead     [%9ld] : ReceiveData - waiting for data\n", __LINE__);
        }
        return true;
    }
    if (n > 0) {
        m_idleSlices = 0;
        Process(buf, static_cast<size_t>(n));
        return true;
    }
    return ReadError(static_cast<int>(-n)); // ENODEV: the device (or the stand-in's peer) went away
}

bool Receiver::ReadError(int error)
{
    switch (error) {
    case EAGAIN:
    case EINTR:
        return true;
    case ENODEV:
    case ENOENT:
    case ENXIO:
    case EIO:
    case ECONNRESET:
    case EPIPE:
        if (m_port.PCLSPowerStatus.exchange(false))
            Trace(m_trace, T_PtrClassRead, 1000, " PtrCR_Rec_Data [%9ld] : ReceiveData - device gone, error=%d\n",
                  __LINE__, error);
        if (error != ENOENT)
            m_port.NoteDeviceGone(m_trace, error);
        if (PauseBeforeReopen(kReopenPauseMs))
            return false;
        Reopen();
        return true;
    case EBADF:
        if (PauseBeforeReopen(0))
            return false;
        Reopen();
        return !QuitWithin(kBadHandlePauseMs);
    case EACCES:
    case EBUSY: {
        if (Pause(kAccessDeniedPauseMs) || QuitWithin(kQuitLookMs))
            return false;
        uint32_t status = 0;
        if (m_port.CriticalGetCommModemStatus(m_trace, status)) {
            m_port.PCLSPowerStatus.store(true);
            return true;
        }
        if (PauseBeforeReopen(0))
            return false;
        Reopen();
        return m_port.PCLSPowerStatus.load() || !QuitWithin(kQuitLookMs);
    }
    default:
        if (QuitWithin(kQuitLookMs))
            return false;
        if (++m_otherErrors % 10 == 0)
            Trace(m_trace, T_PtrClassRead, 1000, " PtrCR_Rec_Data [%9ld] : Default timeout_count=%ld\n", __LINE__,
                  m_otherErrors);
        return !Pause(kOtherErrorPauseMs);
    }
}

void Receiver::Process(const uint8_t* bytes, size_t n)
{
    m_data.clear();
    m_blocks.clear();
    m_splitter.Feed(std::span<const uint8_t>(bytes, n), m_port.USM_Enabled.load(), m_data, m_blocks);
    // the data goes first, so that the pauses after status events never hold an answer back
    if (!m_data.empty()) {
        const auto size = static_cast<uint32_t>(m_data.size());
        const uint32_t written = m_ctx.ring->Write(m_data.data(), size);
        if (written < size)
            Trace(m_trace, T_PtrClassRead, 1000,
                  " PtrCR_Rec_Data [%9ld] : ReceiveData - receive buffer full, %lu bytes dropped\n", __LINE__,
                  size - written);
        if (written > 0)
            m_ctx.data->Set();
    }
    for (const auto& b : m_blocks)
        Findings(b.bytes);
}

bool Receiver::Signal(int slot)
{
    if (!m_port.USM_Enabled.load())
        return false;
    const auto event = plat::LookupHandleAs<plat::Event>(m_port.m_usmEvents[slot].load());
    if (!event)
        return false;
    event->Set();
    Pause(kEventPauseMs);
    return true;
}

void Receiver::Findings(const AsbBlock& block)
{
    const AsbFindings f = DecodeAsb(block.data());
    const uint32_t services = m_port.RegisteredServices();
    const bool printer = (services & (kServicePrinter | kServicePrinterByType)) != 0;
    const bool slip = (services & kServicePrinterByType) != 0;
    const bool drawer = (services & kServiceCashDrawer) != 0;
    const bool usm = m_port.USM_Enabled.load();
    Trace(m_trace, T_PtrClassRead, 1001, " PtrCR_Rec_Data [%9ld] : ReceiveData - ASB %02x %02x %02x %02x\n", __LINE__,
          block[0], block[1], block[2], block[3]);

    if (printer && usm && f.receipt != AsbFindings::kReceiptNone) {
        m_port.m_bUSMError.store(true);
        Signal(f.receipt == AsbFindings::kReceiptPaperEnd ? kUsmReceiptPaper : kUsmCover);
    }
    if (f.slip != AsbFindings::kSlipNone) {
        if (!slip || !Signal(f.slip == AsbFindings::kSlipEmpty ? kUsmSlipPaperEmpty : kUsmSlipPaperLow))
            Pause(kEventPauseMs);
    }
    if (printer && usm && f.recoverable) {
        m_port.m_bUSMError.store(true);
        m_port.m_bRecoverableError.store(true);
        Signal(kUsmRecoverableError);
    }
    if (drawer && (f.drawerOpen || f.drawerClosed)) {
        m_port.m_drawerSensed.store(f.drawerOpen ? kDrawerSensedOpen : kDrawerSensedClosed);
        Signal(f.drawerOpen ? kUsmDrawerOpen : kUsmDrawerClosed);
    }
    if (printer && usm && f.errorClear) {
        m_port.m_bRecoverableError.store(false);
        m_port.m_bUSMError.store(false);
        Signal(kUsmErrorClear);
    }
}

} // namespace

void ReceiveData(OPOS_SharedComPort& port, const ReceiveContext& context, plat::ThreadControl& control)
{
    std::shared_ptr<COposTrace> keep = port.GetTrace();
    if (context.ring && context.data && context.quit) {
        Receiver r(port, context, control);
        r.Run();
    }
    // from here on no port operation is called
    Trace(keep.get(), T_PtrClassRead, 1000, "-PtrCR_Rec_Data [%9ld] : ReceiveData -  Thread Exiting\n", __LINE__);
    if (context.terminated)
        context.terminated->Set();
}

void InstallUsbReceiver()
{
    InstallReceiveProcedure(&ReceiveData);
}

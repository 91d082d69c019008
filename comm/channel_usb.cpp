// The USB kind of channel: the printer's pipe pair. With the USB printing class (UsbType 1) a reader
// thread fills the port's receive ring and the device's answering stands for the modem lines; with
// the maker's own driver the pipes are read and polled like a serial port. A failed call on a pipe
// leaves the handles to be opened again.
#include "comm/channel.h"

#include <algorithm>

#include "comm/handle_manager.h"
#include "comm/shared_port.h"

namespace {

class UsbChannelKind final : public ChannelKind
{
  public:
    bool GetState(plat::Handle, plat::DCB&) const override { return true; }

    bool SetState(plat::Handle, const plat::DCB&, bool& applied) const override
    {
        applied = false;
        return true;
    }

    bool GetTimeouts(OPOS_SharedComPort& port, plat::Handle h, plat::COMMTIMEOUTS& t) const override
    {
        if (g_UsbType.load() == 1)
            return true;
        const bool ok = CommGetTimeouts(h, t);
        if (!ok)
            port.m_UsbHandlesValid.store(false);
        return ok;
    }

    bool SetTimeouts(OPOS_SharedComPort& port, plat::Handle h, const plat::COMMTIMEOUTS& t) const override
    {
        if (g_UsbType.load() == 1)
            return true;
        const bool ok = CommSetTimeouts(h, t);
        if (!ok)
            port.m_UsbHandlesValid.store(false);
        return ok;
    }

    bool Escape(plat::Handle, uint32_t) const override { return true; }

    bool ModemStatus(OPOS_SharedComPort& port, plat::Handle h, uint32_t& status, COposTrace* trace) const override
    {
        const int32_t usbType = g_UsbType.load();
        if (usbType == 1)
            return port.PCLSPowerStatus.load();
        const bool ok = CommGetModemStatus(h, status);
        if (!ok) {
            if (usbType == 0)
                port.m_UsbHandlesValid.store(false);
            port.CheckGone(h, trace);
        }
        return ok;
    }

    void Purge(OPOS_SharedComPort& port, plat::Handle, COposTrace* trace) const override
    {
        if (port.m_pCCBuffer) {
            Trace(trace, T_Sh_com, 1000,
                  " SH_Com         [%9ld] : CriticalPurgeComm : Clear Recv Buffer - deleting %ld unread "
                  "bytes\n",
                  __LINE__, port.m_pCCBuffer->GetCount());
            port.m_pCCBuffer->Clear();
        }
    }

    bool Read(OPOS_SharedComPort& port, plat::Handle h, uint8_t* out, uint32_t length, uint32_t& count,
              const plat::COMMTIMEOUTS& t, COposTrace* trace) const override
    {
        const int32_t usbType = g_UsbType.load();
        if (usbType != 1 && !CommSetTimeouts(h, t))
            port.m_UsbHandlesValid.store(false);
        if (usbType == 0) {
            const plat::Handle r = port.ReadHandle();
            const bool ok = CommRead(r, out, length, count);
            if (!ok) {
                port.m_UsbHandlesValid.store(false);
                port.CheckGone(r, trace);
            }
            return ok;
        }
        if (usbType != 1)
            return false;
        // a wait of the ring, never "no limit" whatever the constant says
        const auto wait = static_cast<int32_t>(std::min<uint64_t>(t.ReadTotalTimeoutConstant, INT32_MAX));
        while (count < length) {
            uint32_t got = 0;
            if (!port.GetPCLSData(out + count, length - count, got, wait) || got == 0)
                break;
            count += got;
        }
        return true;
    }

    bool Write(OPOS_SharedComPort& port, plat::Handle h, const void* data, uint32_t length, uint32_t& count,
               const plat::COMMTIMEOUTS& t, COposTrace* trace) const override
    {
        // the time-outs bound the write on every USB type, so a device that stops reading cannot
        // hold the port for ever
        if (!CommSetTimeouts(h, t) && g_UsbType.load() != 1)
            port.m_UsbHandlesValid.store(false);
        const bool ok = CommWrite(h, data, length, count);
        if (!ok) {
            port.m_UsbHandlesValid.store(false);
            port.CheckGone(h, trace);
        }
        return ok;
    }

    int LastError(plat::Handle h) const override
    {
        const auto port = CommPortOf(h);
        return port ? port->LastError() : 0;
    }

    bool HandlesLost(const OPOS_SharedComPort& port, bool needPower) const override
    {
        return !port.m_UsbHandlesValid.load() || (needPower && !port.PCLSPowerStatus.load());
    }

    int32_t ReopenProtocol(int32_t) const override { return kProtocolUSB; }

    plat::Handle Reopened(SyswideHandleManager& manager, plat::Handle h, uint32_t portNumber) const override
    {
        CommPurge(h, plat::PURGE_TXCLEAR | plat::PURGE_RXCLEAR);
        return manager.GetSecondHandle(portNumber);
    }
};

} // namespace

const ChannelKind& UsbChannel()
{
    static const UsbChannelKind kind;
    return kind;
}

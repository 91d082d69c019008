// The serial kind of channel: a port with line settings, modem lines and time-outs of its own.
#include "comm/channel.h"

#include <cstring>

#include "comm/shared_port.h"

namespace {

// Holds no data of its own: each call works on the handle and port passed in, so one instance can
// serve every serial port.
class SerialChannelKind final : public ChannelKind
{
  public:
    bool GetState(plat::Handle h, plat::DCB& dcb) const override { return CommGetState(h, dcb); }

    bool SetState(plat::Handle h, const plat::DCB& dcb, bool& applied) const override
    {
        // Set first, so that the early return for unchanged settings reports that nothing was
        // written.
        applied = false;
        plat::DCB current{};
        // The comparison covers the whole structure byte by byte, so a difference in any field
        // leads to a write. If the current settings cannot be read, the new ones are written
        // without comparing.
        if (CommGetState(h, current) && std::memcmp(&current, &dcb, sizeof current) == 0)
            return true; // the settings are in force already
        applied = CommSetState(h, dcb);
        return applied;
    }

    bool KeepsSettings() const override { return true; }

    bool GetTimeouts(OPOS_SharedComPort&, plat::Handle h, plat::COMMTIMEOUTS& t) const override
    {
        return CommGetTimeouts(h, t);
    }

    bool SetTimeouts(OPOS_SharedComPort&, plat::Handle h, const plat::COMMTIMEOUTS& t) const override
    {
        return CommSetTimeouts(h, t);
    }

    bool Escape(plat::Handle h, uint32_t function) const override { return CommEscape(h, function); }

    bool ModemStatus(OPOS_SharedComPort& port, plat::Handle h, uint32_t& status, COposTrace* trace) const override
    {
        // The result is kept before CheckGone runs, so the caller gets false for a failed query
        // whatever that check finds.
        const bool ok = CommGetModemStatus(h, status);
        if (!ok)
            port.CheckGone(h, trace);
        return ok;
    }

    // Discards received bytes only; output still waiting to be sent stays queued, unlike in
    // Reopened.
    void Purge(OPOS_SharedComPort&, plat::Handle h, COposTrace*) const override { CommPurge(h, plat::PURGE_RXCLEAR); }

    bool Read(OPOS_SharedComPort& port, plat::Handle h, uint8_t* out, uint32_t length, uint32_t& count,
              const plat::COMMTIMEOUTS& t, COposTrace* trace) const override
    {
        // The time-outs belong to the port and not to the single call, so they are set before each
        // read. If that fails, nothing is read and `count` is left as it was.
        if (!CommSetTimeouts(h, t))
            return false;
        const bool ok = CommRead(h, out, length, count);
        if (!ok)
            port.CheckGone(h, trace);
        return ok;
    }

    bool Write(OPOS_SharedComPort& port, plat::Handle h, const void* data, uint32_t length, uint32_t& count,
               const plat::COMMTIMEOUTS& t, COposTrace* trace) const override
    {
        // Replaces the time-outs an earlier read may have left on the port; without them in place
        // no byte is sent.
        if (!CommSetTimeouts(h, t))
            return false;
        const bool ok = CommWrite(h, data, length, count);
        if (!ok)
            port.CheckGone(h, trace);
        return ok;
    }

    int LastError(plat::Handle h) const override
    {
        const auto port = CommPortOf(h);
        // A handle that no longer leads to a port answers 0, the same value as no error.
        return port ? port->LastError() : 0;
    }

    plat::Handle Reopened(SyswideHandleManager&, plat::Handle h, uint32_t) const override
    {
        // Both directions are emptied, so bytes from before the reopen do not mix with new
        // traffic. A serial channel uses one handle for reading and writing, hence no second one.
        CommPurge(h, plat::PURGE_TXCLEAR | plat::PURGE_RXCLEAR);
        return plat::kNoHandle;
    }
};

} // namespace

const ChannelKind& SerialChannel()
{
    static const SerialChannelKind kind;
    return kind;
}

const ChannelKind& ChannelKindOf(int32_t protocol, int32_t portNumber)
{
    // The USB test comes first because the port number outranks the protocol: kProtocolETHERNET
    // with port number 10 still gives the USB kind. Protocols not named here, such as kProtocolDTR
    // or kProtocolXON, fall through to serial.
    if (protocol == kProtocolUSB || portNumber == kUsbPortNumber)
        return UsbChannel();
    if (protocol == kProtocolETHERNET)
        return TcpChannel();
    return SerialChannel();
}

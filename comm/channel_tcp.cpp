// The TCP kind of channel: a connection to a networked device. It has no line settings, modem lines
// or escape functions; its time-outs go with each read and write.
#include "comm/channel.h"

#include <cstring>

#include "comm/shared_port.h"
#include "comm/winsock.h"

namespace {

// Calls about line settings, time-outs and escape functions answer false without touching the
// connection; only draining, reading and writing reach the socket layer.
class TcpChannelKind final : public ChannelKind
{
  public:
    bool GetState(plat::Handle, plat::DCB&) const override { return false; }

    bool SetState(plat::Handle, const plat::DCB&, bool& applied) const override
    {
        // Cleared even though the call fails, so the caller never reads an old value as a
        // completed change.
        applied = false;
        return false;
    }

    bool GetTimeouts(OPOS_SharedComPort&, plat::Handle, plat::COMMTIMEOUTS&) const override { return false; }
    bool SetTimeouts(OPOS_SharedComPort&, plat::Handle, const plat::COMMTIMEOUTS&) const override { return false; }
    bool Escape(plat::Handle, uint32_t) const override { return false; }

    // Answers true without testing the connection and leaves `status` as the caller set it, so the
    // caller should give it a value beforehand.
    bool ModemStatus(OPOS_SharedComPort&, plat::Handle, uint32_t&, COposTrace*) const override { return true; }

    void Purge(OPOS_SharedComPort&, plat::Handle h, COposTrace*) const override { AxWinsockDrain(h); }

    bool Read(OPOS_SharedComPort& port, plat::Handle h, uint8_t* out, uint32_t length, uint32_t& count,
              const plat::COMMTIMEOUTS& t, COposTrace* trace) const override
    {
        AxWinsockSetCommTimeouts(t);
        // Clears the whole buffer, so `out` must have room for `length` bytes. After a short read
        // the part that was not filled holds zeros and not old data.
        std::memset(out, 0, length);
        // Reset before the read, so an error found afterwards comes from this call and not from an
        // earlier one.
        AxWinsockSetLastError(0);
        const bool ok = AxWinsockReadWith(h, out, length, &count, t);
        if (!ok)
            port.CheckGone(h, trace);
        return ok;
    }

    bool Write(OPOS_SharedComPort& port, plat::Handle h, const void* data, uint32_t length, uint32_t& count,
               const plat::COMMTIMEOUTS& t, COposTrace* trace) const override
    {
        AxWinsockSetCommTimeouts(t);
        // The same reset as in Read, so that LastError does not report an error from before this
        // write.
        AxWinsockSetLastError(0);
        const bool ok = AxWinsockWriteWith(h, data, length, &count, t);
        if (!ok)
            port.CheckGone(h, trace);
        return ok;
    }

    // The handle is ignored: the error comes from the socket layer's own record, which Read and
    // Write reset before each transfer.
    int LastError(plat::Handle) const override { return AxWinsockGetLastError(); }

    // Nothing is drained here, and the one connection carries both directions, so there is no
    // second handle to return.
    plat::Handle Reopened(SyswideHandleManager&, plat::Handle, uint32_t) const override { return plat::kNoHandle; }
};

} // namespace

const ChannelKind& TcpChannel()
{
    static const TcpChannelKind kind;
    return kind;
}

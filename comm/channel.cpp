/*
 * Turns handles into the port or descriptor objects behind them and makes the port calls on what
 * it finds. The calls share one helper that looks the port up anew each time, so no port pointer
 * is kept between calls. A handle without a port ends in false before any port method runs.
 */
#include "comm/channel.h"

#include "platform/socket.h"

namespace {

// The local shared pointer keeps the port alive until `call` returns, even if the handle is closed
// meanwhile. A null port stops at the &&, so `call` may rely on a valid reference.
template <class F> bool OnPort(plat::Handle h, F&& call)
{
    const auto port = CommPortOf(h);
    return port && call(*port);
}

} // namespace

plat::Handle AddCommPortHandle(std::shared_ptr<plat::SerialPort> port)
{
    // Refused here so that no handle is entered for an object without a port.
    if (!port)
        return plat::kInvalidHandle;
    return plat::AddHandle(std::make_shared<CommPortObject>(std::move(port)));
}

std::shared_ptr<plat::SerialPort> CommPortOf(plat::Handle h)
{
    const auto object = plat::LookupHandleAs<CommPortObject>(h);
    // The result is a copy of the shared pointer, so the port outlives the table object released
    // on return.
    return object ? object->Port() : nullptr;
}

std::shared_ptr<plat::FdObject> SocketOf(plat::Handle h)
{
    return plat::LookupFd(h);
}

bool CommGetState(plat::Handle h, plat::DCB& dcb)
{
    return OnPort(h, [&](plat::SerialPort& p) { return p.GetState(dcb); });
}

bool CommSetState(plat::Handle h, const plat::DCB& dcb)
{
    return OnPort(h, [&](plat::SerialPort& p) { return p.SetState(dcb); });
}

bool CommGetTimeouts(plat::Handle h, plat::COMMTIMEOUTS& t)
{
    return OnPort(h, [&](plat::SerialPort& p) { return p.GetTimeouts(t); });
}

bool CommSetTimeouts(plat::Handle h, const plat::COMMTIMEOUTS& t)
{
    return OnPort(h, [&](plat::SerialPort& p) { return p.SetTimeouts(t); });
}

bool CommPurge(plat::Handle h, uint32_t flags)
{
    return OnPort(h, [&](plat::SerialPort& p) { return p.Purge(flags); });
}

bool CommFlush(plat::Handle h)
{
    return OnPort(h, [&](plat::SerialPort& p) { return p.Flush(); });
}

bool CommEscape(plat::Handle h, uint32_t function)
{
    return OnPort(h, [&](plat::SerialPort& p) { return p.Escape(function); });
}

bool CommGetModemStatus(plat::Handle h, uint32_t& status)
{
    return OnPort(h, [&](plat::SerialPort& p) { return p.GetModemStatus(status); });
}

bool CommRead(plat::Handle h, void* buf, uint32_t len, uint32_t& count)
{
    // Cleared before the lookup, so a handle without a port reports 0 bytes and not the caller's
    // old value.
    count = 0;
    return OnPort(h, [&](plat::SerialPort& p) { return p.Read(buf, len, count); });
}

bool CommWrite(plat::Handle h, const void* data, uint32_t len, uint32_t& count)
{
    // As in CommRead, a failed lookup must leave a count of 0.
    count = 0;
    return OnPort(h, [&](plat::SerialPort& p) { return p.Write(data, len, count); });
}

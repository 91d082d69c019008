// The handles of a channel and the calls the library makes on them. A serial port and a USB pipe are
// handles that own a port object (platform/serial.h, platform/usb_pipe.h); a socket is a handle
// that owns its descriptor.
// A call on a handle of the wrong kind, on 0, on the invalid value or on a stale value fails and
// changes nothing, as the system's calls do on such handles.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "comm/channel_kinds.h"
#include "platform/handle.h"
#include "platform/serial.h"

// A serial port or USB pipe in the handle table.
class CommPortObject final : public plat::HandleObject
{
  public:
    explicit CommPortObject(std::shared_ptr<plat::SerialPort> port) : m_port(std::move(port)) {}
    const std::shared_ptr<plat::SerialPort>& Port() const { return m_port; }

  private:
    std::shared_ptr<plat::SerialPort> m_port;
};

// Enters a port into the handle table; kInvalidHandle when the port is null or the table is full.
plat::Handle AddCommPortHandle(std::shared_ptr<plat::SerialPort> port);
// The port of a serial or USB handle, null for anything else.
std::shared_ptr<plat::SerialPort> CommPortOf(plat::Handle h);
// The descriptor of a socket handle (keep the object while using it), null for anything else.
std::shared_ptr<plat::FdObject> SocketOf(plat::Handle h);

// The calls on a serial or USB handle; false for any other handle.
bool CommGetState(plat::Handle h, plat::DCB& dcb);
bool CommSetState(plat::Handle h, const plat::DCB& dcb);
bool CommGetTimeouts(plat::Handle h, plat::COMMTIMEOUTS& t);
bool CommSetTimeouts(plat::Handle h, const plat::COMMTIMEOUTS& t);
bool CommPurge(plat::Handle h, uint32_t flags);
bool CommFlush(plat::Handle h);
bool CommEscape(plat::Handle h, uint32_t function);
bool CommGetModemStatus(plat::Handle h, uint32_t& status);
bool CommRead(plat::Handle h, void* buf, uint32_t len, uint32_t& count);
bool CommWrite(plat::Handle h, const void* data, uint32_t len, uint32_t& count);

class COposTrace;
class OPOS_SharedComPort;
class SyswideHandleManager;

// What one kind of channel does for the shared port: a serial port, the USB pipe pair of the
// printer, or a TCP connection. The port picks the kind at its first open and calls it with its lock
// held; a call that means nothing to a kind answers as its device would (the USB pipes take any line
// settings and escape function, a TCP connection has neither). Calls that fail on a device that is
// gone say so through the port's CheckGone.
class ChannelKind
{
  public:
    virtual ~ChannelKind() = default;

    // The line settings. SetState writes them only when they differ from those in force;
    // `applied` tells whether it did.
    virtual bool GetState(plat::Handle h, plat::DCB& dcb) const = 0;
    virtual bool SetState(plat::Handle h, const plat::DCB& dcb, bool& applied) const = 0;
    // True for the kind whose line settings the port keeps and a reopen restores.
    virtual bool KeepsSettings() const { return false; }
    virtual bool GetTimeouts(OPOS_SharedComPort& port, plat::Handle h, plat::COMMTIMEOUTS& t) const = 0;
    virtual bool SetTimeouts(OPOS_SharedComPort& port, plat::Handle h, const plat::COMMTIMEOUTS& t) const = 0;
    virtual bool Escape(plat::Handle h, uint32_t function) const = 0;
    // The modem lines; for the USB printing class whether the device answers.
    virtual bool ModemStatus(OPOS_SharedComPort& port, plat::Handle h, uint32_t& status,
                             COposTrace* trace) const = 0;
    // Discards pending input.
    virtual void Purge(OPOS_SharedComPort& port, plat::Handle h, COposTrace* trace) const = 0;
    // One read or write with time-outs already bounded; `count` tells how many bytes went.
    virtual bool Read(OPOS_SharedComPort& port, plat::Handle h, uint8_t* out, uint32_t length, uint32_t& count,
                      const plat::COMMTIMEOUTS& t, COposTrace* trace) const = 0;
    virtual bool Write(OPOS_SharedComPort& port, plat::Handle h, const void* data, uint32_t length,
                       uint32_t& count, const plat::COMMTIMEOUTS& t, COposTrace* trace) const = 0;
    // The error of the last call that failed on `h`.
    virtual int LastError(plat::Handle h) const = 0;

    // True when the channel's handles must be opened again before a write or a status request (the
    // USB pipes after a call on them failed; with `needPower`, also while the device is not known to
    // answer).
    virtual bool HandlesLost(const OPOS_SharedComPort&, bool /*needPower*/) const { return false; }
    // The protocol the handle manager opens the channel with again.
    virtual int32_t ReopenProtocol(int32_t protocol) const { return protocol; }
    // The channel was opened again on `h` (port number `portNumber`): pending bytes go; the second
    // handle (the USB read pipe), or none.
    virtual plat::Handle Reopened(SyswideHandleManager& manager, plat::Handle h, uint32_t portNumber) const = 0;
};

const ChannelKind& SerialChannel();
const ChannelKind& UsbChannel();
const ChannelKind& TcpChannel();
// The kind of a channel: USB for the USB port number or protocol, TCP for "ETHERNET", else serial.
const ChannelKind& ChannelKindOf(int32_t protocol, int32_t portNumber);

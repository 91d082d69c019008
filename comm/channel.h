// The handles of a channel and the calls the library makes on them. A serial port and a USB pipe are
// handles that own a port object (platform/serial.h, platform/usb_pipe.h); a socket is a handle
// that owns its descriptor.
// A call on a handle of the wrong kind, on 0, on the invalid value or on a stale value fails and
// changes nothing, as the system's calls do on such handles.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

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

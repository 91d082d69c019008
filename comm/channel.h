// The handles of a channel and the calls the library makes on them. A serial port and a USB pipe are
// handles that own a port object (platform/serial.h); a socket is a handle that owns its descriptor.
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

// One USB pipe: a descriptor of the printer's device node (or of its stand-in, a unix socket). One
// descriptor serves both directions, so the two pipes of a channel share one UsbPipePort. Reads and
// writes follow the comm time-outs like a serial port. The device has no settings record and no
// escape functions; purge and flush succeed without effect. The modem status is the one the maker's
// driver reports (see SetUsbModemStatus).
class UsbPipePort final : public plat::SerialPort
{
  public:
    // Opens an interface path (optionally with "\" and a pipe name); null with errno on failure.
    static std::shared_ptr<UsbPipePort> Open(const std::string& interfacePath);
    ~UsbPipePort() override;

    bool GetState(plat::DCB& dcb) override;
    bool SetState(const plat::DCB& dcb) override;
    bool Purge(uint32_t flags) override;
    bool Flush() override;
    bool Escape(uint32_t function) override;
    bool GetModemStatus(uint32_t& status) override;

    int Fd() const { return m_fd; }
    // The interface path the pipe was opened by, without the pipe name.
    const std::string& InterfacePath() const { return m_path; }

    UsbPipePort(int fd, bool isSocket, std::string path);

  protected:
    long ReadSome(void* buf, size_t len) override;
    long WriteSome(const void* data, size_t len, bool continuing) override;
    void WaitReady(bool forWrite, std::chrono::nanoseconds slice) override;

  private:
    const int m_fd;
    const bool m_isSocket;
    const std::string m_path;
};

// The modem status word the maker's USB driver reports for its device (MS_CTS_ON | MS_DSR_ON while
// the printer answers). Nothing on this system drives it, so it is a process-wide value, all lines
// on unless set otherwise.
void SetUsbModemStatus(uint32_t status);
uint32_t GetUsbModemStatus();

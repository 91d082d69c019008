// USB printing-class pipes: a port backend beside the termios one (platform/serial.h). A pipe is a
// descriptor of the printer's device node (/dev/usb/lp<N>) or of its stand-in, a unix socket (see
// platform/devices.h). One descriptor serves both directions, so the two pipes of a channel may
// share one UsbPipePort. Reads and writes follow the comm time-outs like a serial port. The device
// has no settings record and no escape functions; purge and flush succeed without effect. The modem
// status is the one the maker's driver reports (see SetUsbModemStatus).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/serial.h"

namespace plat {

class UsbPipePort final : public SerialPort
{
  public:
    // Opens an interface path (optionally with "\" and a pipe name); null with errno on failure.
    static std::shared_ptr<UsbPipePort> Open(const std::string& interfacePath);
    ~UsbPipePort() override;

    bool GetState(DCB& dcb) override;
    bool SetState(const DCB& dcb) override;
    bool Purge(uint32_t flags) override;
    bool Flush() override;
    bool Escape(uint32_t function) override;
    bool GetModemStatus(uint32_t& status) override;

    // The interface path the pipe was opened by, without the pipe name.
    const std::string& InterfacePath() const { return m_path; }

    // The receive thread's read, outside the comm time-outs: waits at most `slice` of real time for
    // input and reads what is there. > 0 bytes read; 0 nothing came within the slice; < 0 -errno,
    // -ENODEV when the device went away (end of file).
    long ReceiveSome(void* buf, size_t len, std::chrono::nanoseconds slice);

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

} // namespace plat

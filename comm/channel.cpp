#include "comm/channel.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/devices.h"
#include "platform/socket.h"

namespace {

std::atomic<uint32_t> g_usbModemStatus{plat::MS_CTS_ON | plat::MS_DSR_ON};

template <class F> bool OnPort(plat::Handle h, F&& call)
{
    const auto port = CommPortOf(h);
    return port && call(*port);
}

} // namespace

plat::Handle AddCommPortHandle(std::shared_ptr<plat::SerialPort> port)
{
    if (!port)
        return plat::kInvalidHandle;
    return plat::AddHandle(std::make_shared<CommPortObject>(std::move(port)));
}

std::shared_ptr<plat::SerialPort> CommPortOf(plat::Handle h)
{
    const auto object = plat::LookupHandleAs<CommPortObject>(h);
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
    count = 0;
    return OnPort(h, [&](plat::SerialPort& p) { return p.Read(buf, len, count); });
}

bool CommWrite(plat::Handle h, const void* data, uint32_t len, uint32_t& count)
{
    count = 0;
    return OnPort(h, [&](plat::SerialPort& p) { return p.Write(data, len, count); });
}

// ---- USB pipes

std::shared_ptr<UsbPipePort> UsbPipePort::Open(const std::string& interfacePath)
{
    const int fd = plat::OpenUsbInterface(interfacePath);
    if (fd < 0)
        return nullptr;
    struct stat st
    {
    };
    const bool isSocket = fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        const int e = errno;
        close(fd);
        errno = e;
        return nullptr;
    }
    std::string path = interfacePath;
    if (const size_t bs = path.rfind('\\'); bs != std::string::npos)
        path.resize(bs);
    return std::make_shared<UsbPipePort>(fd, isSocket, std::move(path));
}

UsbPipePort::UsbPipePort(int fd, bool isSocket, std::string path)
    : m_fd(fd), m_isSocket(isSocket), m_path(std::move(path))
{
}

UsbPipePort::~UsbPipePort()
{
    close(m_fd);
}

bool UsbPipePort::GetState(plat::DCB&)
{
    SetError(ENOTTY);
    return false;
}

bool UsbPipePort::SetState(const plat::DCB&)
{
    SetError(ENOTTY);
    return false;
}

bool UsbPipePort::Purge(uint32_t)
{
    SetError(0);
    return true;
}

bool UsbPipePort::Flush()
{
    SetError(0);
    return true;
}

bool UsbPipePort::Escape(uint32_t)
{
    SetError(ENOTTY);
    return false;
}

bool UsbPipePort::GetModemStatus(uint32_t& status)
{
    SetError(0);
    status = GetUsbModemStatus();
    return true;
}

long UsbPipePort::ReadSome(void* buf, size_t len)
{
    for (;;) {
        const ssize_t n = m_isSocket ? recv(m_fd, buf, len, MSG_DONTWAIT) : read(m_fd, buf, len);
        if (n > 0)
            return static_cast<long>(n);
        if (n == 0)
            return -EIO; // the device went away (the stand-in's peer closed)
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -errno;
    }
}

long UsbPipePort::WriteSome(const void* data, size_t len, bool)
{
    for (;;) {
        const ssize_t n =
            m_isSocket ? send(m_fd, data, len, MSG_NOSIGNAL | MSG_DONTWAIT) : write(m_fd, data, len);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -errno;
    }
}

void UsbPipePort::WaitReady(bool forWrite, std::chrono::nanoseconds slice)
{
    plat::PollOnce(m_fd, forWrite, slice);
}

void SetUsbModemStatus(uint32_t status)
{
    g_usbModemStatus.store(status, std::memory_order_relaxed);
}

uint32_t GetUsbModemStatus()
{
    return g_usbModemStatus.load(std::memory_order_relaxed);
}

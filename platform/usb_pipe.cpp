/*
 * Moves raw bytes over one non-blocking descriptor, either a device node or a socket. Open
 * prepares the descriptor and hands it to the port, which closes it when destroyed. ReadSome and
 * WriteSome each try one transfer and report "would block" as 0, so the caller can pause in
 * WaitReady and try again; ReceiveSome does its own poll and read. The modem status belongs to no
 * port: it is one atomic word shared by the whole process.
 */
#include "platform/usb_pipe.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/devices.h"
#include "platform/socket.h"

namespace plat {

namespace {

// Relaxed order is enough in the accessors because the word stands alone: no other data is
// published through it.
std::atomic<uint32_t> g_usbModemStatus{MS_CTS_ON | MS_DSR_ON};

} // namespace

std::shared_ptr<UsbPipePort> UsbPipePort::Open(const std::string& interfacePath)
{
    const int fd = OpenUsbInterface(interfacePath);
    if (fd < 0)
        return nullptr;
    struct stat st
    {
    };
    // If fstat fails the descriptor counts as a non-socket, and plain read and write are used.
    const bool isSocket = fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        // close may overwrite errno, which the caller reads to learn why Open returned null.
        const int e = errno;
        close(fd);
        errno = e;
        return nullptr;
    }
    std::string path = interfacePath;
    // Cuts at the last backslash: "/dev/usb/lp0\x" is kept as "/dev/usb/lp0".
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

bool UsbPipePort::GetState(DCB&)
{
    SetError(ENOTTY);
    return false;
}

bool UsbPipePort::SetState(const DCB&)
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
        // End of file becomes an error here, since a result of 0 already means that nothing has
        // arrived yet.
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
        // Without MSG_NOSIGNAL a closed peer would raise SIGPIPE, which by default ends the
        // process; with it the call returns -EPIPE. A short write is returned as it is, so the
        // caller must send the rest.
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
    PollOnce(m_fd, forWrite, slice);
}

long UsbPipePort::ReceiveSome(void* buf, size_t len, std::chrono::nanoseconds slice)
{
    const int ready = PollOnce(m_fd, false, slice);
    if (ready == 0)
        return 0;
    if (ready < 0)
        return -errno;
    // Plain read also works on a socket, so the two kinds of descriptor need no separate branches
    // here.
    const ssize_t n = ::read(m_fd, buf, len);
    if (n > 0)
        return static_cast<long>(n);
    if (n == 0)
        return -ENODEV; // end of file: the device (or the stand-in's peer) went away
    return -errno;
}

void SetUsbModemStatus(uint32_t status)
{
    g_usbModemStatus.store(status, std::memory_order_relaxed);
}

uint32_t GetUsbModemStatus()
{
    return g_usbModemStatus.load(std::memory_order_relaxed);
}

} // namespace plat

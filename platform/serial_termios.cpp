// Serial ports on termios: raw mode, no driver flow control (the library does its own), the speed
// through the termios constants or, for the rates they lack, through termios2.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "platform/serial.h"
#include "platform/serial_termios2.h"
#include "platform/socket.h"

namespace plat {

namespace {

struct SpeedEntry {
    uint32_t baud;
    speed_t constant;
};

constexpr SpeedEntry kSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

uint32_t BaudForSpeed(speed_t s)
{
    for (const auto& e : kSpeeds)
        if (e.constant == s)
            return e.baud;
    return 0;
}

// Device numbers of pseudo-terminal slaves (/dev/pts/N).
constexpr unsigned kPtySlaveMajorFirst = 136;
constexpr unsigned kPtySlaveMajorLast = 143;

bool NoModemLines(int e)
{
    return e == ENOTTY || e == EINVAL;
}

class TermiosSerialPort final : public SerialPort {
public:
    TermiosSerialPort(int fd, bool pseudo) : m_fd(fd), m_pseudo(pseudo) {}
    ~TermiosSerialPort() override
    {
        // the exclusive mark belongs to the terminal, not to our descriptor: take it off, or the
        // device would stay closed to every opener while anyone else still holds it open
        ioctl(m_fd, TIOCNXCL);
        close(m_fd); // lets go of the lock on the node too
    }

    // Settings a port gets when it is opened: raw 8N1 at the speed the device has.
    bool Init()
    {
        termios t{};
        if (tcgetattr(m_fd, &t) != 0)
            return false;
        DCB dcb;
        dcb.BaudRate = BaudForSpeed(cfgetospeed(&t));
        uint32_t odd = 0;
        if (dcb.BaudRate == 0 && detail::GetArbitraryBaud(m_fd, odd) == 0)
            dcb.BaudRate = odd;
        if (dcb.BaudRate == 0)
            dcb.BaudRate = 9600;
        dcb.Flags = kDcbBinary;
        dcb.SetDtrControl(DTR_CONTROL_ENABLE);
        dcb.SetRtsControl(RTS_CONTROL_ENABLE);
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
        return SetState(dcb);
    }

    bool GetState(DCB& dcb) override
    {
        std::lock_guard g(m_lock);
        dcb = m_dcb;
        SetError(0);
        return true;
    }

    bool SetState(const DCB& dcb) override
    {
        std::lock_guard g(m_lock);
        const int e = Apply(dcb);
        SetError(e);
        if (e != 0)
            return false;
        m_dcb = dcb;
        m_dcb.DCBlength = sizeof(DCB);
        return true;
    }

    bool Purge(uint32_t flags) override
    {
        const bool tx = (flags & PURGE_TXCLEAR) != 0;
        const bool rx = (flags & PURGE_RXCLEAR) != 0;
        int rc = 0;
        if (tx && rx)
            rc = tcflush(m_fd, TCIOFLUSH);
        else if (tx)
            rc = tcflush(m_fd, TCOFLUSH);
        else if (rx)
            rc = tcflush(m_fd, TCIFLUSH);
        SetError(rc == 0 ? 0 : errno);
        return rc == 0;
    }

    // Waits until the output queue is empty, for as long as its bytes take at the line's speed and
    // a second more: a tcdrain would wait for ever on a line held off (and the caller holds the
    // port's lock). ETIMEDOUT when the bytes did not go.
    bool Flush() override
    {
        uint32_t baud = 0;
        {
            std::lock_guard g(m_lock);
            baud = m_dcb.BaudRate;
        }
        int queued = 0;
        if (ioctl(m_fd, TIOCOUTQ, &queued) != 0) {
            SetError(errno);
            return false;
        }
        const auto bytesMs = std::chrono::milliseconds(uint64_t(std::max(queued, 0)) * 10000u / std::max(baud, 1u));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1) + bytesMs;
        while (queued > 0) {
            if (std::chrono::steady_clock::now() >= end) {
                SetError(ETIMEDOUT);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (ioctl(m_fd, TIOCOUTQ, &queued) != 0) {
                SetError(errno);
                return false;
            }
        }
        SetError(0);
        return true;
    }

    bool Escape(uint32_t function) override
    {
        std::lock_guard g(m_lock);
        int e = 0;
        switch (function) {
        case SETDTR: e = SetLine(TIOCM_DTR, true); break;
        case CLRDTR: e = SetLine(TIOCM_DTR, false); break;
        case SETRTS: e = SetLine(TIOCM_RTS, true); break;
        case CLRRTS: e = SetLine(TIOCM_RTS, false); break;
        case SETXOFF: e = tcflow(m_fd, TCOOFF) == 0 ? 0 : errno; break;
        case SETXON: e = tcflow(m_fd, TCOON) == 0 ? 0 : errno; break;
        case SETBREAK: e = ioctl(m_fd, TIOCSBRK) == 0 ? 0 : errno; break;
        case CLRBREAK: e = ioctl(m_fd, TIOCCBRK) == 0 ? 0 : errno; break;
        default: e = EINVAL; break;
        }
        SetError(e);
        return e == 0;
    }

    bool GetModemStatus(uint32_t& status) override
    {
        std::lock_guard g(m_lock);
        int bits = 0;
        if (!m_noLines && ioctl(m_fd, TIOCMGET, &bits) != 0) {
            const int e = errno;
            if (!NoModemLines(e)) {
                SetError(e);
                return false;
            }
            m_noLines = true;
        }
        if (m_noLines) {
            if (HungUp()) { // the peer left: no lines are there to read
                SetError(EIO);
                return false;
            }
            // null-modem peer: its DSR and DCD follow our DTR, its CTS our RTS
            bits = (m_dtr ? TIOCM_DSR | TIOCM_CAR : 0) | (m_rts ? TIOCM_CTS : 0);
        }
        status = ((bits & TIOCM_CTS) ? MS_CTS_ON : 0) | ((bits & TIOCM_DSR) ? MS_DSR_ON : 0) |
                 ((bits & TIOCM_RNG) ? MS_RING_ON : 0) | ((bits & TIOCM_CAR) ? MS_RLSD_ON : 0);
        SetError(0);
        return true;
    }

protected:
    long ReadSome(void* buf, size_t len) override
    {
        const ssize_t n = read(m_fd, buf, len);
        if (n > 0)
            return static_cast<long>(n);
        if (n == 0) {
            // VMIN 0: nothing waiting, unless the line hung up (the peer of a pseudo-terminal left)
            return HungUp() ? -EIO : 0;
        }
        if (errno == EAGAIN || errno == EINTR)
            return 0;
        return -errno;
    }

    long WriteSome(const void* data, size_t len, bool) override
    {
        const ssize_t n = write(m_fd, data, len);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno == EAGAIN || errno == EINTR)
            return 0;
        return -errno;
    }

    void WaitReady(bool forWrite, std::chrono::nanoseconds slice) override
    {
        PollOnce(m_fd, forWrite, slice);
    }

private:
    // The line hung up: a pseudo-terminal's peer left, a device was removed.
    bool HungUp() const
    {
        pollfd p{m_fd, POLLIN, 0};
        return poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }

    // Returns 0 or an errno.
    int Apply(const DCB& dcb)
    {
        if (!DcbSupported(dcb))
            return EINVAL;
        termios t{};
        if (tcgetattr(m_fd, &t) != 0)
            return errno;
        t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                             IXON | IXOFF | IXANY | INPCK | IGNPAR);
        t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CIBAUD);
        t.c_cflag |= CLOCAL | CREAD;
        // a pseudo-terminal carries 8 bits without parity and refuses anything else: the settings
        // are kept (and read back) but not applied
        const uint8_t byteSize = m_pseudo ? 8 : dcb.ByteSize;
        const uint8_t parity = m_pseudo ? NOPARITY : dcb.Parity;
        switch (byteSize) {
        case 5: t.c_cflag |= CS5; break;
        case 6: t.c_cflag |= CS6; break;
        case 7: t.c_cflag |= CS7; break;
        default: t.c_cflag |= CS8; break;
        }
        if (parity != NOPARITY) {
            t.c_cflag |= PARENB;
            if (parity == ODDPARITY)
                t.c_cflag |= PARODD;
            if (dcb.Flags & kDcbParity)
                t.c_iflag |= INPCK;
            else
                t.c_iflag |= IGNPAR;
        }
        if (dcb.StopBits != ONESTOPBIT)
            t.c_cflag |= CSTOPB;
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        const unsigned speed = TermiosSpeedFor(dcb.BaudRate);
        const speed_t s = speed != 0 ? static_cast<speed_t>(speed) : B38400;
        cfsetispeed(&t, s);
        cfsetospeed(&t, s);
        if (tcsetattr(m_fd, TCSANOW, &t) != 0)
            return errno;
        if (speed == 0) {
            const int rc = detail::SetArbitraryBaud(m_fd, dcb.BaudRate);
            if (rc != 0)
                return -rc;
        }
        const bool dtr = dcb.DtrControl() != DTR_CONTROL_DISABLE;
        const bool rts = dcb.RtsControl() != RTS_CONTROL_DISABLE;
        if (int e = SetLine(TIOCM_DTR, dtr))
            return e;
        return SetLine(TIOCM_RTS, rts);
    }

    // Raises or drops one of our lines; a device without lines only remembers it. 0 or an errno.
    int SetLine(int bit, bool on)
    {
        if (!m_noLines && ioctl(m_fd, on ? TIOCMBIS : TIOCMBIC, &bit) != 0) {
            if (!NoModemLines(errno))
                return errno;
            m_noLines = true;
        }
        (bit == TIOCM_DTR ? m_dtr : m_rts) = on;
        return 0;
    }

    const int m_fd;
    const bool m_pseudo;
    std::mutex m_lock;
    DCB m_dcb{};
    bool m_dtr = false;
    bool m_rts = false;
    bool m_noLines = false;
};

// The process that holds a device node: the owner of a lock on it, else another process that has
// it open (as far as /proc lets us see). Empty when none is found.
std::string HolderOf(const std::string& path)
{
    struct stat node {};
    if (stat(path.c_str(), &node) != 0)
        return {};
    long pid = 0;
    // lines like "1: FLOCK  ADVISORY  WRITE 4711 00:19:7 0 EOF" (waiters carry "->")
    if (FILE* f = std::fopen("/proc/locks", "re")) {
        char line[256];
        while (pid == 0 && std::fgets(line, sizeof line, f)) {
            char kind[16] = {};
            long owner = 0;
            unsigned maj = 0, min = 0;
            unsigned long ino = 0;
            if (std::strstr(line, "->") == nullptr &&
                std::sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%lu", kind, &owner, &maj, &min, &ino) == 5 &&
                std::strcmp(kind, "FLOCK") == 0 && maj == major(node.st_dev) && min == minor(node.st_dev) &&
                ino == node.st_ino)
                pid = owner;
        }
        std::fclose(f);
    }
    if (pid == 0) {
        if (DIR* proc = opendir("/proc")) {
            while (pid == 0) {
                const dirent* e = readdir(proc);
                if (!e)
                    break;
                char* end = nullptr;
                const long candidate = std::strtol(e->d_name, &end, 10);
                // our own opens lock the node (found above); another open of ours is no holder
                if (candidate <= 0 || *end != '\0' || candidate == static_cast<long>(getpid()))
                    continue;
                const std::string fds = "/proc/" + std::string(e->d_name) + "/fd";
                DIR* dir = opendir(fds.c_str());
                if (!dir)
                    continue; // another user's process: not ours to look into
                while (const dirent* fe = readdir(dir)) {
                    struct stat st {};
                    if (fe->d_name[0] != '.' && stat((fds + "/" + fe->d_name).c_str(), &st) == 0 &&
                        st.st_rdev == node.st_rdev && S_ISCHR(st.st_mode) && S_ISCHR(node.st_mode)) {
                        pid = candidate;
                        break;
                    }
                }
                closedir(dir);
            }
            closedir(proc);
        }
    }
    if (pid == 0)
        return {};
    std::string name;
    if (FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "re")) {
        char buf[64] = {};
        if (std::fgets(buf, sizeof buf, f))
            name.assign(buf, strcspn(buf, "\n"));
        std::fclose(f);
    }
    return "process " + std::to_string(pid) + (name.empty() ? "" : " (" + name + ")");
}

std::string OpenFailureText(const std::string& path, int e)
{
    std::string text = path;
    if (char* real = realpath(path.c_str(), nullptr)) {
        if (path != real)
            text += std::string(" (") + real + ")";
        std::free(real);
    } else {
        char target[4096]; // a link to nothing names what it points at
        const ssize_t n = readlink(path.c_str(), target, sizeof target);
        if (n > 0 && static_cast<size_t>(n) < sizeof target)
            text += " (" + std::string(target, static_cast<size_t>(n)) + ")";
    }
    text += std::string(": ") + std::strerror(e);
    if (e == EBUSY) {
        const std::string holder = HolderOf(path);
        text += holder.empty() ? ", held by another program" : ", held by " + holder;
    }
    return text;
}

} // namespace

unsigned TermiosSpeedFor(uint32_t baud)
{
    for (const auto& e : kSpeeds)
        if (e.baud == baud)
            return static_cast<unsigned>(e.constant);
    return 0;
}

std::shared_ptr<SerialPort> OpenTermiosPort(const std::string& path, std::string* whyNot)
{
    auto fail = [&](int e) -> std::shared_ptr<SerialPort> {
        if (whyNot)
            *whyNot = OpenFailureText(path, e);
        errno = e;
        return nullptr;
    };
    // A port is ours alone, as a COM port is: a device marked exclusive refuses the open (EBUSY),
    // and so does a lock another program keeps on the device node. The lock reaches programs of
    // every user that lock the node as we do; the mark keeps out every later open but root's.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(errno);
    if (!isatty(fd)) {
        close(fd);
        return fail(ENOTTY);
    }
    int rc;
    do {
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int e = errno == EWOULDBLOCK ? EBUSY : errno;
        close(fd);
        return fail(e);
    }
    if (ioctl(fd, TIOCEXCL) != 0) {
        const int e = errno;
        close(fd);
        return fail(e);
    }
    struct stat st {};
    const bool pseudo = fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= kPtySlaveMajorFirst &&
                        major(st.st_rdev) <= kPtySlaveMajorLast;
    auto port = std::make_shared<TermiosSerialPort>(fd, pseudo);
    if (!port->Init()) {
        const int e = port->LastError() != 0 ? port->LastError() : errno;
        port.reset();
        return fail(e);
    }
    return port;
}

} // namespace plat

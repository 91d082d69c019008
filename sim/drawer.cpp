#include "sim/drawer.h"

#include "platform/devices.h"
#include "platform/kernel_object.h"
#include "platform/socket.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kControlCode = 1;
constexpr size_t kMessageMax = 4096;

uint32_t Le32(const uint8_t* p)
{
    // Each byte is widened before its shift, so a top byte of 80 or more cannot overflow a signed
    // int.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The answer is a success byte, the output length as four little-endian bytes, then the output:
// one byte C0 becomes 01 01 00 00 00 C0. Even a failure is five bytes long, which leaves the empty
// vector free to mean "send nothing".
std::vector<uint8_t> Reply(bool success, std::vector<uint8_t> output)
{
    std::vector<uint8_t> r(5 + output.size());
    r[0] = success ? 1 : 0;
    const uint32_t n = static_cast<uint32_t>(output.size());
    for (size_t i = 0; i < 4; ++i)
        r[1 + i] = static_cast<uint8_t>(n >> (8 * i));
    std::copy(output.begin(), output.end(), r.begin() + 5);
    return r;
}

// m_lock does not bind other programs that map this memory, so each access is an atomic one on the
// mapping itself.
std::atomic_ref<uint32_t> Word0(const plat::SharedSection& s)
{
    return std::atomic_ref<uint32_t>(*static_cast<uint32_t*>(s.Data()));
}

} // namespace

// ---- the driver

DrawerDriver::DrawerDriver()
{
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

DrawerDriver::~DrawerDriver()
{
    // The flag goes up before the wake-up, so the thread leaving poll finds it set. Without the
    // write it could sleep up to 100 ms more. The descriptors are closed only after the join
    // because Run polls them.
    m_stop = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(m_wake, &one, sizeof one);
    if (m_thread.joinable())
        m_thread.join();
    plat::CloseSocket(m_listen);
    if (!m_path.empty())
        unlink(m_path.c_str());
    close(m_wake);
}

bool DrawerDriver::Listen(const std::string& name)
{
    std::string path;
    if (m_thread.joinable() || !plat::ResolveDeviceName(name, path)) {
        errno = EINVAL;
        return false;
    }
    // A socket file left at this path would make a bind there fail with EADDRINUSE.
    unlink(path.c_str());
    m_listen = plat::UnixPacketListen(path, 8);
    if (m_listen < 0)
        return false;
    m_path = path;
    m_thread = std::thread([this] { Run(); });
    return true;
}

void DrawerDriver::SetStatus(uint8_t status)
{
    std::lock_guard g(m_lock);
    m_status = status;
}

uint8_t DrawerDriver::Status() const
{
    std::lock_guard g(m_lock);
    return m_status;
}

void DrawerDriver::SetOpensOnPulse(bool opens, int32_t closeAfterMs)
{
    std::lock_guard g(m_lock);
    m_opensOnPulse = opens;
    m_closeAfterMs = closeAfterMs;
}

void DrawerDriver::SetSilent(bool silent)
{
    std::lock_guard g(m_lock);
    m_silent = silent;
}

std::vector<std::vector<uint8_t>> DrawerDriver::OpenRequests() const
{
    std::lock_guard g(m_lock);
    return m_openRequests;
}

size_t DrawerDriver::StatusRequests() const
{
    std::lock_guard g(m_lock);
    return m_statusRequests;
}

std::vector<uint8_t> DrawerDriver::Serve(const uint8_t* message, size_t length)
{
    std::lock_guard g(m_lock);
    if (m_silent)
        return {};
    // A request is the control code, the caller's output capacity and the input, so the input's
    // length alone tells the kinds apart: 16 bytes in all is an open request, 12 a status request.
    if (length < 8 || Le32(message) != kControlCode)
        return Reply(false, {});
    const uint32_t capacity = Le32(message + 4);
    const uint8_t* in = message + 8;
    const size_t inLength = length - 8;
    std::vector<uint8_t> out;
    if (inLength == 8) { // open request
        const uint8_t mask = in[4];
        m_openRequests.emplace_back(in, in + 8);
        if (m_opensOnPulse) {
            // A cleared bit means open: status C0 with mask 40 becomes 80. The answer below
            // already carries the new status.
            m_status = static_cast<uint8_t>(m_status & ~mask);
            if (m_closeAfterMs >= 0)
                m_closes.push_back({Clock::now() + std::chrono::milliseconds(m_closeAfterMs), mask});
        }
        out.push_back(m_status);
    } else if (inLength == 4) { // status request
        ++m_statusRequests;
        out.push_back(m_status);
    } else {
        return Reply(false, {});
    }
    // The output is cut to the caller's capacity; with capacity 0 the answer is still a success,
    // with no output.
    out.resize(std::min<size_t>(out.size(), capacity));
    return Reply(true, std::move(out));
}

void DrawerDriver::Run()
{
    std::vector<int> clients;
    while (!m_stop) {
        int waitMs = 100;
        {
            std::lock_guard g(m_lock);
            const auto now = Clock::now();
            for (auto it = m_closes.begin(); it != m_closes.end();) {
                if (it->first <= now) {
                    m_status = static_cast<uint8_t>(m_status | it->second);
                    it = m_closes.erase(it);
                } else {
                    // The cast drops fractions of a millisecond. Without the added 1, a close due
                    // in 0.4 ms would give a wait of 0 and the loop would spin until then.
                    waitMs = std::min<int>(
                        waitMs, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(it->first - now).count()) + 1);
                    ++it;
                }
            }
        }
        std::vector<pollfd> fds{{m_wake, POLLIN, 0}, {m_listen, POLLIN, 0}};
        for (int c : clients)
            fds.push_back({c, POLLIN, 0});
        poll(fds.data(), fds.size(), waitMs);
        if (fds[1].revents & POLLIN) {
            const int c = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (c >= 0)
                clients.push_back(c);
        }
        // Clients start at index 2, after the wake-up and the listener. The loop walks fds, not
        // clients, so erasing a closed client does not disturb it, and one accepted just now is
        // first polled in the next pass.
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            uint8_t buf[kMessageMax];
            const ssize_t n = recv(fds[i].fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0) {
                close(fds[i].fd);
                std::erase(clients, fds[i].fd);
                continue;
            }
            const std::vector<uint8_t> reply = Serve(buf, static_cast<size_t>(n));
            if (!reply.empty())
                send(fds[i].fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
    }
    for (int c : clients)
        close(c);
}

// ---- the simulation section

DrawerSection::DrawerSection() = default;

DrawerSection::~DrawerSection()
{
    {
        // The flag changes under the lock so that the thread cannot test it, miss the notification
        // and then go to sleep.
        std::lock_guard g(m_lock);
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

bool DrawerSection::Create(uint32_t word)
{
    if (m_section)
        return true;
    m_section = plat::SharedSection::Create("DE69DrawerShared", 16);
    if (!m_section)
        return false;
    // The word is stored before the thread takes its first sample, so a section that starts at 0
    // does not count as an opening.
    Word0(*m_section).store(word);
    m_thread = std::thread([this] { Run(); });
    return true;
}

uint32_t DrawerSection::Word() const
{
    return m_section ? Word0(*m_section).load() : 0;
}

void DrawerSection::SetWord(uint32_t word)
{
    if (m_section)
        Word0(*m_section).store(word);
}

void DrawerSection::SetCloseAfter(int32_t ms)
{
    {
        std::lock_guard g(m_lock);
        m_closeAfterMs = ms;
    }
    m_changed.notify_all();
}

size_t DrawerSection::Openings() const
{
    std::lock_guard g(m_lock);
    return m_openings;
}

void DrawerSection::Run()
{
    bool wasOpen = Word0(*m_section).load() == 0;
    std::unique_lock g(m_lock);
    while (!m_stop) {
        const bool open = Word0(*m_section).load() == 0;
        if (open && !wasOpen) {
            ++m_openings;
            if (m_closeAfterMs >= 0) {
                const auto due = Clock::now() + std::chrono::milliseconds(m_closeAfterMs);
                // The wait releases the lock, so the other methods stay usable. The due time is
                // already fixed: a new delay set meanwhile applies from the next opening on.
                m_changed.wait_until(g, due, [&] { return m_stop; });
                if (m_stop)
                    break;
                Word0(*m_section).store(1);
            }
        }
        // Sampled again because the store above may just have closed the drawer; the next 0 then
        // counts as a new opening.
        wasOpen = Word0(*m_section).load() == 0;
        m_changed.wait_for(g, std::chrono::milliseconds(2), [&] { return m_stop; });
    }
}

} // namespace sim

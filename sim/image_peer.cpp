/*
 * Plays scripted byte streams over loopback TCP in both directions. Listen starts a thread that
 * accepts one connection at a time and takes the next queued image for it, while Push connects out
 * on the caller's thread. Both hand the connected socket to Play, which applies the fault and
 * disposes of the socket, so neither closes it afterwards.
 */
#include "sim/image_peer.h"

#include "platform/clock.h"
#include "platform/socket.h"

#include <algorithm>
#include <cerrno>

namespace sim {

std::vector<uint8_t> WithHeader(const std::vector<uint8_t>& image, uint8_t headerByte)
{
    std::vector<uint8_t> out(14 + image.size(), headerByte);
    std::copy(image.begin(), image.end(), out.begin() + 14);
    return out;
}

ImagePeer::~ImagePeer()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    plat::CloseSocket(m_listen);
}

uint16_t ImagePeer::Listen(uint16_t wanted)
{
    uint16_t port = 0;
    m_listen = plat::TcpListen("127.0.0.1", wanted, 8, &port);
    if (m_listen < 0)
        return 0;
    m_thread = std::thread([this] { Serve(); });
    return port;
}

void ImagePeer::Queue(ScriptedImage image)
{
    std::lock_guard g(m_lock);
    m_queue.push_back(std::move(image));
}

void ImagePeer::Serve()
{
    while (!m_stop.load()) {
        // The short timeout lets the loop notice m_stop, on which the destructor's join depends.
        const int fd = plat::Accept(m_listen, 50);
        if (fd < 0)
            continue;
        ++m_connections;
        ScriptedImage image;
        image.fault = ScriptedImage::Fault::Empty;
        {
            std::lock_guard g(m_lock);
            if (!m_queue.empty()) {
                image = std::move(m_queue.front());
                m_queue.pop_front();
            }
        }
        // Played outside the lock, so a long stall does not block Queue.
        Play(fd, image);
    }
}

void ImagePeer::Play(int fd, const ScriptedImage& image)
{
    using Fault = ScriptedImage::Fault;
    constexpr uint32_t kSendMs = 10000;
    const std::vector<uint8_t>& b = image.bytes;
    // Clamped so that the remainder b.size() - at cannot wrap: 10 bytes with at 50 give 10 and an
    // empty rest.
    const size_t at = std::min(image.at, b.size());
    switch (image.fault) {
    case Fault::None: plat::Send(fd, b.data(), b.size(), kSendMs); break;
    case Fault::Empty: break;
    case Fault::CutShort: plat::Send(fd, b.data(), at, kSendMs); break;
    case Fault::Reset:
        plat::Send(fd, b.data(), at, kSendMs);
        plat::SleepMs(50); // the first part is on its way before the reset
        plat::AbortSocket(fd);
        return;
    case Fault::Stall:
        plat::Send(fd, b.data(), at, kSendMs);
        plat::SleepMs(static_cast<uint32_t>(image.stall.count()));
        plat::Send(fd, b.data() + at, b.size() - at, kSendMs);
        break;
    }
    plat::CloseSocket(fd);
}

bool ImagePeer::Push(uint16_t port, const ScriptedImage& image, uint32_t connectMs)
{
    const uint64_t start = plat::GetClock().NowMs();
    for (;;) {
        const int fd = plat::TcpSocket();
        if (fd < 0)
            return false;
        if (plat::TcpConnect(fd, "127.0.0.1", port, 1000) == 0) {
            Play(fd, image);
            return true;
        }
        plat::CloseSocket(fd);
        // Tested after the attempt, so even a connectMs of 0 gets one try.
        if (plat::GetClock().NowMs() - start >= connectMs)
            return false;
        plat::SleepMs(20);
    }
}

} // namespace sim

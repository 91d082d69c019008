/*
 * Turns a device name into a connected packet socket and trades one request packet for one reply
 * packet over it. Open resolves the name and connects, and the DeviceFile it returns owns the
 * descriptor until destruction. IoControl holds the lock from building the request to copying the
 * reply, so two threads cannot take each other's replies.
 */
#include "platform/device_io.h"

#include "platform/devices.h"
#include "platform/socket.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace plat {

namespace {

void PutLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetLe32(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

} // namespace

std::shared_ptr<DeviceFile> DeviceFile::Open(std::string_view name, int* error)
{
    constexpr std::string_view kPrefix = "\\\\.\\";
    // ResolveDeviceName drops this prefix only for COM names and refuses a backslash in other
    // plain names, so it is removed here first.
    if (name.substr(0, kPrefix.size()) == kPrefix)
        name.remove_prefix(kPrefix.size());
    std::string path;
    if (name.empty() || name.find('\\') != name.npos || !ResolveDeviceName(name, path)) {
        if (error)
            *error = ENOENT;
        return nullptr;
    }
    const int fd = UnixPacketConnect(path);
    if (fd < 0) {
        if (error)
            *error = errno;
        return nullptr;
    }
    if (error)
        *error = 0;
    return std::make_shared<DeviceFile>(fd);
}

DeviceFile::~DeviceFile()
{
    CloseSocket(m_fd);
}

bool DeviceFile::IoControl(uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outCapacity,
                           uint32_t* returned, uint32_t timeoutMs)
{
    if (returned)
        *returned = 0;
    // The headers are subtracted from the limit, not added to the lengths, so a huge length cannot
    // wrap: at most 4088 input and 4091 output bytes pass.
    if (inLength > kDeviceIoMax - 8 || outCapacity > kDeviceIoMax - 5 || (inLength && !in) || (outCapacity && !out))
        return false;
    std::lock_guard g(m_lock);
    std::vector<uint8_t> request(8 + inLength);
    PutLe32(request.data(), code);
    PutLe32(request.data() + 4, outCapacity);
    if (inLength)
        std::memcpy(request.data() + 8, in, inLength);
    Drain(m_fd); // a late reply of an earlier request that timed out
    if (Send(m_fd, request.data(), request.size(), timeoutMs) != static_cast<long>(request.size()))
        return false;
    if (WaitReadable(m_fd, timeoutMs) != 1)
        return false;
    // The spare byte exposes an oversized packet: with outCapacity 4 a valid reply has at most 9
    // bytes, and a longer one reads as 10 and fails the length check.
    std::vector<uint8_t> reply(5 + outCapacity + 1);
    const ssize_t n = recv(m_fd, reply.data(), reply.size(), MSG_DONTWAIT);
    if (n < 5)
        return false;
    const uint32_t count = GetLe32(reply.data() + 1);
    if (count > outCapacity || static_cast<size_t>(n) != 5 + size_t{count})
        return false;
    if (count)
        std::memcpy(out, reply.data() + 5, count);
    if (returned)
        *returned = count;
    return reply[0] != 0;
}

} // namespace plat

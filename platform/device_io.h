// A device opened by name and driven with control requests, as a POS terminal's drawer driver is.
// "\\.\NAME" (or plain NAME) is $KRV_DEVICES/NAME, a unix socket of sequenced packets served by the
// driver (or its stand-in). One message per request: the control code (32-bit little-endian), the
// output capacity (32-bit little-endian), the input bytes; one reply: a success byte (non-zero:
// success), the returned count (32-bit little-endian, never above the capacity) and that many
// output bytes.
//
// Requests of one device are made one at a time (any thread); each is bounded by its time-out.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

namespace plat {

// The largest request or reply this layer passes.
constexpr uint32_t kDeviceIoMax = 4096;

class DeviceFile {
public:
    // Opens an existing device; null with errno-style `error` (ENOENT for none).
    static std::shared_ptr<DeviceFile> Open(std::string_view name, int* error = nullptr);

    explicit DeviceFile(int fd) : m_fd(fd) {}
    ~DeviceFile();
    DeviceFile(const DeviceFile&) = delete;
    DeviceFile& operator=(const DeviceFile&) = delete;

    // One request: true when the device answered success; *returned tells how many output bytes
    // came (0 on failure). False also on time-out, a malformed reply, or a device gone.
    bool IoControl(uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outCapacity,
                   uint32_t* returned, uint32_t timeoutMs);

private:
    std::mutex m_lock; // one request at a time
    int m_fd;
};

} // namespace plat

// Fake serial ports handed out by name in place of the real devices, and small helpers of the
// shared-port tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/devices.h"
#include "platform/serial.h"

namespace krvtest {

// Installs the serial open hook for its lifetime: every name gets a fake port of its own (created
// at the first open, a fresh one after Vanish), every open is recorded. A name listed in `refuse`
// cannot be opened.
class FakePorts
{
  public:
    FakePorts()
    {
        plat::SetSerialOpenHook([this](const std::string& name) -> std::shared_ptr<plat::SerialPort> {
            std::lock_guard g(m_lock);
            m_opened.push_back(name);
            if (m_refused.count(name))
                return nullptr;
            auto& port = m_ports[name];
            if (!port || m_renew.count(name)) {
                m_renew.erase(name);
                port = std::make_shared<plat::FakeSerialPort>();
                port->SetModemStatus(m_modem);
            }
            return port;
        });
    }
    ~FakePorts() { plat::SetSerialOpenHook({}); }
    FakePorts(const FakePorts&) = delete;
    FakePorts& operator=(const FakePorts&) = delete;

    // The port of a name ("COM1"), created when not opened yet.
    std::shared_ptr<plat::FakeSerialPort> Port(const std::string& name)
    {
        std::lock_guard g(m_lock);
        auto& port = m_ports[name];
        if (!port) {
            port = std::make_shared<plat::FakeSerialPort>();
            port->SetModemStatus(m_modem);
        }
        return port;
    }
    // The next open of the name gets a new port.
    void Renew(const std::string& name)
    {
        std::lock_guard g(m_lock);
        m_renew.insert({name, true});
    }
    // The name can no longer be opened: the hook passes it on to the device folder, where it is a
    // link to nothing.
    void Refuse(const std::string& name)
    {
        std::lock_guard g(m_lock);
        m_refused.insert({name, true});
        const std::string link = plat::DevicesFolder() + "/com" + std::to_string(plat::ComPortNumber(name));
        unlink(link.c_str());
        EXPECT_EQ(symlink("/nonexistent/krv-device", link.c_str()), 0);
    }
    std::vector<std::string> Opened()
    {
        std::lock_guard g(m_lock);
        return m_opened;
    }
    // Modem lines of the ports made from now on.
    void SetModem(uint32_t status)
    {
        std::lock_guard g(m_lock);
        m_modem = status;
    }

  private:
    std::mutex m_lock;
    std::map<std::string, std::shared_ptr<plat::FakeSerialPort>> m_ports;
    std::map<std::string, bool> m_renew;
    std::map<std::string, bool> m_refused;
    std::vector<std::string> m_opened;
    uint32_t m_modem = plat::MS_CTS_ON | plat::MS_DSR_ON;
};

// The sizes of the write calls a fake port saw.
inline std::vector<size_t> WriteSizes(plat::FakeSerialPort& port)
{
    std::vector<size_t> sizes;
    for (const auto& w : port.Writes())
        sizes.push_back(w.size());
    return sizes;
}

inline std::vector<uint8_t> Bytes(size_t n, uint8_t first = 0x20)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(first + i % 64);
    return v;
}

// Time-outs of a 9600 baud device as the port configuration builds them.
inline plat::COMMTIMEOUTS DeviceTimeouts()
{
    return plat::COMMTIMEOUTS{0, 50, 250, 1, 1000};
}

} // namespace krvtest

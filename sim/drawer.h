// The drawers outside the printer: the stand-in of a POS terminal's drawer driver, and the other
// program that owns the drawer simulation section.
//
// DrawerDriver serves the device $KRV_DEVICES/<name> (a unix socket of sequenced packets, see
// platform/device_io.h) on a thread of its own. It knows the two requests of control code 1: an
// open request (8 input bytes, the drawer mask in bytes 4 and 5), which it logs, and a status
// request (4 input bytes), answered with its status byte: bit 0x40 drawer 1 closed, 0x80 drawer 2
// closed. With opensOnPulse an open request clears the drawer's bits and, closeAfterMs later, sets
// them again.
//
// DrawerSection creates the section "DE69DrawerShared" (16 bytes) in the current kernel-object
// namespace. Its first word is the drawer: 0 open, any other value closed. With closeAfterMs not
// negative, the section's own thread closes the drawer (writes 1) that long after it saw it opened.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace plat {
class SharedSection;
}

namespace sim {

class DrawerDriver {
public:
    DrawerDriver();
    ~DrawerDriver();
    DrawerDriver(const DrawerDriver&) = delete;
    DrawerDriver& operator=(const DrawerDriver&) = delete;

    // Serves $KRV_DEVICES/<name>; false (errno) when it cannot.
    bool Listen(const std::string& name);

    void SetStatus(uint8_t status);
    uint8_t Status() const;
    void SetOpensOnPulse(bool opens, int32_t closeAfterMs);
    // While silent the driver answers nothing (the caller's request times out).
    void SetSilent(bool silent);
    // The input bytes of the open requests received, in order.
    std::vector<std::vector<uint8_t>> OpenRequests() const;
    size_t StatusRequests() const;

private:
    void Run();
    std::vector<uint8_t> Serve(const uint8_t* message, size_t length);

    mutable std::mutex m_lock;
    uint8_t m_status = 0xC0;
    bool m_opensOnPulse = false;
    int32_t m_closeAfterMs = -1;
    bool m_silent = false;
    std::vector<std::vector<uint8_t>> m_openRequests;
    size_t m_statusRequests = 0;
    std::vector<std::pair<std::chrono::steady_clock::time_point, uint8_t>> m_closes; // (due, mask)

    std::string m_path;
    int m_listen = -1;
    int m_wake = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class DrawerSection {
public:
    DrawerSection();
    ~DrawerSection();
    DrawerSection(const DrawerSection&) = delete;
    DrawerSection& operator=(const DrawerSection&) = delete;

    // Creates (or opens) the section with its word at `word`; false when it cannot.
    bool Create(uint32_t word = 1);
    uint32_t Word() const;
    void SetWord(uint32_t word);
    void SetCloseAfter(int32_t ms);
    // How often the word went from closed to open.
    size_t Openings() const;

private:
    void Run();

    std::shared_ptr<plat::SharedSection> m_section;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    int32_t m_closeAfterMs = -1;
    size_t m_openings = 0;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace sim

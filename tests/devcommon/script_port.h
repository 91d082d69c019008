// A serial device for the port tests: it logs purges and writes in order, fails writes on request,
// drives the modem lines the test sets, and answers writes through a responder.
#pragma once

#include "platform/serial.h"

#include <cerrno>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

// Keeps a serial port entirely in memory. What WriteSome receives goes to the responder, and its
// reply is queued in m_rx until ReadSome takes it out or a purge drops it. The log, the settings
// and the queue share one mutex, so a test thread can change the port's behaviour while another
// thread is using it. The log also gets a "state" entry for each SetState.
class ScriptPort final : public plat::SerialPort {
public:
    using Responder = std::function<std::vector<uint8_t>(std::span<const uint8_t>)>;

    bool GetState(plat::DCB& dcb) override
    {
        std::lock_guard g(m_lock);
        dcb = m_dcb;
        return true;
    }
    bool SetState(const plat::DCB& dcb) override
    {
        std::lock_guard g(m_lock);
        m_dcb = dcb;
        m_log.push_back("state");
        return true;
    }
    bool Purge(uint32_t flags) override
    {
        std::lock_guard g(m_lock);
        // A purge without PURGE_RXCLEAR is logged too, but leaves the unread reply in place.
        if (flags & plat::PURGE_RXCLEAR)
            m_rx.clear();
        m_log.push_back("purge");
        return true;
    }
    bool Flush() override { return true; }
    bool Escape(uint32_t) override { return true; }
    bool GetModemStatus(uint32_t& status) override
    {
        std::lock_guard g(m_lock);
        // On failure `status` is left as the caller had it.
        if (m_modemFails)
            return false;
        status = m_modem;
        return true;
    }

    void SetModem(uint32_t status, bool fails = false)
    {
        std::lock_guard g(m_lock);
        m_modem = status;
        m_modemFails = fails;
    }
    // Writes fail with `error`: EBUSY a port that refuses them, EIO a device gone.
    void SetFailWrites(bool fail, int error = EBUSY)
    {
        std::lock_guard g(m_lock);
        // Zero means that writes succeed, so `error` is ignored when `fail` is false.
        m_failWrites = fail ? error : 0;
    }
    void SetResponder(Responder r)
    {
        std::lock_guard g(m_lock);
        m_responder = std::move(r);
    }
    // "purge" and "write <n>" (also for a write that failed) in call order.
    std::vector<std::string> Log()
    {
        std::lock_guard g(m_lock);
        return m_log;
    }
    void ClearLog()
    {
        std::lock_guard g(m_lock);
        m_log.clear();
    }

protected:
    long ReadSome(void* buf, size_t len) override
    {
        std::lock_guard g(m_lock);
        size_t n = 0;
        auto* p = static_cast<uint8_t*>(buf);
        // Does not wait for data: an empty queue gives 0, a short one gives what it holds.
        while (n < len && !m_rx.empty()) {
            p[n++] = m_rx.front();
            m_rx.pop_front();
        }
        return static_cast<long>(n);
    }
    long WriteSome(const void* data, size_t len, bool continuing) override
    {
        std::lock_guard g(m_lock);
        // Only the first piece of a write is logged, with that piece's length; continuations go
        // unlogged.
        if (!continuing)
            m_log.push_back("write " + std::to_string(len));
        // The error goes back as a negative errno, such as -EBUSY, and the responder does not see
        // the data.
        if (m_failWrites)
            return -m_failWrites;
        if (m_responder) {
            // Runs with m_lock held, so a responder that calls back into this port would deadlock.
            auto reply = m_responder(std::span<const uint8_t>(static_cast<const uint8_t*>(data), len));
            m_rx.insert(m_rx.end(), reply.begin(), reply.end());
        }
        return static_cast<long>(len);
    }
    void WaitReady(bool, std::chrono::nanoseconds slice) override
    {
        // A plain sleep of at most 200 µs that takes no lock, so other threads can go on using the
        // port.
        std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(slice, std::chrono::microseconds(200)));
    }

private:
    std::mutex m_lock;
    plat::DCB m_dcb{};
    std::deque<uint8_t> m_rx;
    std::vector<std::string> m_log;
    Responder m_responder;
    uint32_t m_modem = plat::MS_CTS_ON | plat::MS_DSR_ON;
    bool m_modemFails = false;
    int m_failWrites = 0;
};

// A system log of the test's own: a datagram socket in the test's folder that the library's
// administrator messages go to while it lives (plat::SetSystemLogSocket), and the entries it got.
#pragma once

#include "platform/system_log.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/isolate.h"

namespace krvtest {

class SystemLog {
public:
    SystemLog()
    {
        m_path = TestDir() + "/syslog.sock";
        ::unlink(m_path.c_str());
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, m_path.c_str(), sizeof addr.sun_path - 1);
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
            plat::SetSystemLogSocket(m_path);
    }
    ~SystemLog()
    {
        plat::SetSystemLogSocket("");
        if (m_fd >= 0)
            ::close(m_fd);
        ::unlink(m_path.c_str());
    }
    SystemLog(const SystemLog&) = delete;
    SystemLog& operator=(const SystemLog&) = delete;

    const std::string& Path() const { return m_path; }

    // Every entry that arrived so far (waiting up to `limit` for the first when none has), whole
    // ("<12>Dec 14 16:00:00 krv[123]: text").
    std::vector<std::string> Entries(std::chrono::milliseconds limit = std::chrono::milliseconds(0))
    {
        Drain(limit);
        return m_entries;
    }
    // The text of every entry, after its "krv[pid]: ".
    std::vector<std::string> Texts(std::chrono::milliseconds limit = std::chrono::milliseconds(0))
    {
        std::vector<std::string> texts;
        for (const std::string& e : Entries(limit)) {
            const size_t at = e.find("]: ");
            texts.push_back(at == std::string::npos ? e : e.substr(at + 3));
        }
        return texts;
    }

private:
    void Drain(std::chrono::milliseconds limit)
    {
        if (m_fd < 0)
            return;
        int wait = m_entries.empty() ? static_cast<int>(limit.count()) : 0;
        for (;;) {
            pollfd p {m_fd, POLLIN, 0};
            if (::poll(&p, 1, wait) <= 0)
                return;
            char buf[8192];
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n < 0)
                return;
            m_entries.emplace_back(buf, static_cast<size_t>(n));
            wait = 0;
        }
    }

    std::string m_path;
    int m_fd = -1;
    std::vector<std::string> m_entries;
};

} // namespace krvtest

/*
 * Sends one message to two places: the debug output, as a printable line, and the system logger,
 * as a datagram with a syslog header. The logger's socket path is shared state behind a mutex;
 * each send copies it under the lock and does its socket work after release, so a path set later
 * applies from the next send. Logging is best effort: an entry that cannot be sent is dropped and
 * the caller is not told.
 */
#include "platform/system_log.h"

#include "platform/debug_output.h"
#include "platform/format.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace plat {

namespace {

constexpr const char* kSystemLog = "/dev/log";

struct LogTarget {
    std::mutex lock;
    std::string path; // "" -> kSystemLog
};

LogTarget& Target()
{
    // Never deleted, so a report made from a static destructor at exit still finds a valid mutex
    // and path.
    static LogTarget* t = new LogTarget; // lives to the very end of the process
    return *t;
}

// RFC 3164's form, which every system logger takes: <priority>Mmm dd hh:mm:ss ident[pid]: text.
// The library's own datagram, not syslog(3): openlog() is the application's, and its ident would
// change.
std::string Entry(std::string_view text)
{
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t now = ::time(nullptr);
    struct tm tm {};
    ::localtime_r(&now, &tm);
    char head[64];
    // The priority is facility plus severity: LOG_USER (8) | LOG_WARNING (4) gives "<12>".
    std::snprintf(head, sizeof head, "<%d>%s %2d %02d:%02d:%02d krv[%ld]: ", LOG_USER | LOG_WARNING,
                  kMonths[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<long>(::getpid()));
    std::string entry = head;
    AppendPrintable(&entry, text);
    return entry;
}

void SendToSystemLog(const std::string& entry)
{
    std::string path;
    {
        LogTarget& t = Target();
        std::lock_guard<std::mutex> g(t.lock);
        path = t.path.empty() ? kSystemLog : t.path;
    }
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // Equal length is refused too, as the copy below includes the terminating NUL: 107 characters
    // fit a 108-byte sun_path.
    if (path.size() >= sizeof addr.sun_path)
        return;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    (void)::sendto(fd, entry.data(), entry.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    ::close(fd);
}

} // namespace

void ReportToAdministrator(std::string_view text)
{
    std::string line = Printable(text);
    line += '\n';
    OutputDebugText(line);
    SendToSystemLog(Entry(text));
}

void SetSystemLogSocket(std::string path)
{
    LogTarget& t = Target();
    std::lock_guard<std::mutex> g(t.lock);
    t.path = std::move(path);
}

} // namespace plat

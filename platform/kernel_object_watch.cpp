// The wait for another process's release of a named object, and the watch of the holders' deaths
// (platform/kernel_object.h, kernel_object_parts.h).
//
// A waiter sleeps on the futex word in the object's memory, which a release bumps; a holder that
// dies releases nothing, so a thread of this process watches the processes its waiters wait for and
// bumps their words when one ends. The waiter also looks by itself now and then (every 1 to 8 ms).
#include "platform/kernel_object_parts.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace plat {

namespace kobject {

void FutexWait(uint32_t* word, uint32_t seen, std::chrono::nanoseconds slice)
{
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(slice);
    timespec ts{static_cast<time_t>(secs.count()), static_cast<long>((slice - secs).count())};
    if (syscall(SYS_futex, word, FUTEX_WAIT, seen, &ts, nullptr, 0) < 0 && errno != ETIMEDOUT &&
        errno != EAGAIN && errno != EINTR)
        std::this_thread::sleep_for(slice); // not a word to wait on: the slice all the same
}

// Wakes every process's waiters on the futex word `seq`.
void Bump(uint32_t* seq)
{
    Shared(*seq).fetch_add(1);
    syscall(SYS_futex, seq, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

namespace {

std::atomic<bool> g_waitersLook{true}; // detail::SetWaitersLookForDeadHolders

// The number of threads of this process (1 when it cannot be read).
int ThreadsOfThisProcess()
{
    char text[4096];
    const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd < 0 ? -1 : read(fd, text, sizeof text - 1);
    if (fd >= 0)
        close(fd);
    if (n <= 0)
        return 1;
    text[n] = '\0';
    const char* line = std::strstr(text, "\nThreads:");
    return line ? std::atoi(line + 9) : 1;
}

// The holders' deaths, seen at once. When a holder process ends, the kernel drops its locks but
// wakes nobody who sleeps on the object's futex word. One thread per process, started by the first
// wait that needs it and joined when the library is unloaded or the process exits, watches the
// processes that this process's waiters wait for (a pidfd each, in an epoll set) and, when one ends,
// bumps and wakes the futex words of the waiters that follow it. A waiter names a holder by the
// process id that the holder wrote into the object's memory, a number that a member may have
// spoiled: a wrong one costs one wake too many or one missed, and the waiter's own looks (1 to 8 ms)
// stay. A child made by fork of a process with several threads starts no such thread (its waits
// keep their looks).
class DeathWatch
{
  public:
    using Followed = FollowedProcess;

    static DeathWatch& The()
    {
        static DeathWatch* watch = new DeathWatch; // never destroyed: waits may end during exit
        return *watch;
    }

    // Makes `list` the processes `pids` (no others; 0, negative, `self` and those in `ended`
    // skipped) of a waiter that sleeps on the futex word `word`. A process seen ending joins `ended`,
    // so that a number that names one (a holder that has not yet written its own, or a number a member
    // wrote) costs the waiter one look, not a wake after every look. False when one has just been
    // found ended, so that the waiter looks once more before it sleeps.
    bool Track(std::vector<Followed>& list, std::vector<pid_t>& ended, std::span<const pid_t> pids, pid_t self,
               uint32_t* word)
    {
        auto has = [](const std::vector<pid_t>& v, pid_t pid) { return std::find(v.begin(), v.end(), pid) != v.end(); };
        std::lock_guard g(m_lock);
        for (size_t i = list.size(); i-- > 0;) {
            const bool seenEnding = !m_followers.count(list[i].id);
            if (seenEnding)
                ended.push_back(list[i].pid);
            if (seenEnding || std::find(pids.begin(), pids.end(), list[i].pid) == pids.end()) {
                Unfollow(list[i].id);
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        bool allAlive = true;
        for (const pid_t pid : pids) {
            if (pid <= 0 || pid == self || has(ended, pid) ||
                std::any_of(list.begin(), list.end(), [pid](const Followed& f) { return f.pid == pid; }))
                continue;
            if (!Start())
                return true;
            auto it = m_watched.find(pid);
            if (it == m_watched.end()) {
                const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
                if (pidfd < 0) {
                    if (errno == ESRCH) {
                        ended.push_back(pid);
                        allAlive = false;
                    }
                    continue;
                }
                fcntl(pidfd, F_SETFD, FD_CLOEXEC);
                epoll_event ev = {};
                ev.events = EPOLLIN;
                ev.data.u64 = Key(pid, pidfd);
                if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, pidfd, &ev) != 0) {
                    close(pidfd);
                    continue;
                }
                it = m_watched.emplace(pid, Watched{pidfd, 0}).first;
            }
            ++it->second.followers;
            m_followers.emplace(++m_lastId, Follower{pid, word});
            list.push_back({pid, m_lastId});
        }
        return allAlive;
    }

    // Ends the waiter's following of `list`.
    void Drop(std::vector<Followed>& list)
    {
        if (list.empty())
            return;
        std::lock_guard g(m_lock);
        for (const Followed& f : list)
            Unfollow(f.id);
        list.clear();
    }

    // Ends the thread for good: waits go on with their looks only.
    void Stop()
    {
        std::thread* thread = nullptr;
        {
            std::lock_guard g(m_lock);
            m_off = true;
            std::swap(thread, m_thread);
        }
        if (thread) {
            const uint64_t one = 1;
            (void)!write(m_stop, &one, sizeof one);
            thread->join();
            delete thread;
        }
        std::lock_guard g(m_lock);
        CloseAll();
    }

    // fork: the child gets a consistent copy; it has no thread of its parent's, and starts none of
    // its own when its parent had several threads.
    void BeforeFork()
    {
        m_lock.lock();
        m_forkedWithThreads = m_thread != nullptr || ThreadsOfThisProcess() > 1;
    }
    void AfterForkInParent() { m_lock.unlock(); }
    void AfterForkInChild()
    {
        if (m_thread) { // the parent's: never joined here (kept, so that it is not a leak)
            m_parentsThread = m_thread;
            m_thread = nullptr;
        }
        CloseAll(); // the copies of the parent's descriptors (the epoll set stays the parent's)
        m_off = m_off || m_forkedWithThreads;
        m_lock.unlock();
    }

  private:
    struct Watched
    {
        int pidfd;
        uint32_t followers;
    };
    struct Follower
    {
        pid_t pid;
        uint32_t* word;
    };
    // Processes kept watched with no follower, so that the next wait for the same holder needs no
    // new pidfd.
    static constexpr size_t kKeptIdle = 16;

    static uint64_t Key(pid_t pid, int pidfd)
    {
        return (static_cast<uint64_t>(static_cast<uint32_t>(pid)) << 32) | static_cast<uint32_t>(pidfd);
    }

    // Under m_lock: the thread runs (started now when it did not); false when there is none.
    bool Start()
    {
        if (m_thread)
            return true;
        if (m_off)
            return false;
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
        m_stop = eventfd(0, EFD_CLOEXEC);
        epoll_event ev = {};
        ev.events = EPOLLIN;
        ev.data.u64 = 0;
        if (m_epoll < 0 || m_stop < 0 || epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_stop, &ev) != 0) {
            CloseAll();
            m_off = true;
            return false;
        }
        try {
            m_thread = new std::thread([this] { Run(); });
        } catch (...) {
            CloseAll();
            m_off = true;
            return false;
        }
        return true;
    }

    void Run()
    {
        epoll_event events[16];
        for (;;) {
            const int n = epoll_wait(m_epoll, events, 16, -1);
            if (n < 0 && errno != EINTR)
                return;
            std::lock_guard g(m_lock);
            for (int i = 0; i < n; ++i) {
                if (events[i].data.u64 == 0)
                    return; // Stop
                Ended(static_cast<pid_t>(events[i].data.u64 >> 32), static_cast<int>(events[i].data.u64 & 0xFFFFFFFFu));
            }
        }
    }

    // Under m_lock: the process `pid` (its pidfd) ended: its followers' words are bumped.
    void Ended(pid_t pid, int pidfd)
    {
        auto it = m_watched.find(pid);
        if (it == m_watched.end() || it->second.pidfd != pidfd)
            return; // let go of meanwhile
        for (auto f = m_followers.begin(); f != m_followers.end();) {
            if (f->second.pid == pid) {
                Bump(f->second.word);
                f = m_followers.erase(f);
            } else {
                ++f;
            }
        }
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, pidfd, nullptr);
        close(pidfd);
        m_watched.erase(it);
    }

    // Under m_lock.
    void Unfollow(uint64_t id)
    {
        auto f = m_followers.find(id);
        if (f == m_followers.end())
            return; // seen ending
        auto it = m_watched.find(f->second.pid);
        m_followers.erase(f);
        if (it == m_watched.end() || --it->second.followers > 0 || m_watched.size() <= kKeptIdle)
            return;
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, it->second.pidfd, nullptr);
        close(it->second.pidfd);
        m_watched.erase(it);
    }

    // Under m_lock, with no thread running: every descriptor closed, nothing followed.
    void CloseAll()
    {
        for (const auto& w : m_watched)
            close(w.second.pidfd);
        m_watched.clear();
        m_followers.clear();
        for (int* fd : {&m_epoll, &m_stop}) {
            if (*fd >= 0)
                close(*fd);
            *fd = -1;
        }
    }

    std::mutex m_lock;
    std::thread* m_thread = nullptr;
    std::thread* m_parentsThread = nullptr; // in a child made by fork
    bool m_off = false;                     // stopped, or a child of a process with several threads
    bool m_forkedWithThreads = false;
    int m_epoll = -1;
    int m_stop = -1; // eventfd: Stop
    std::unordered_map<pid_t, Watched> m_watched;
    std::unordered_map<uint64_t, Follower> m_followers;
    uint64_t m_lastId = 0;
};

// The watch's thread ends with the library: at its unload or the process's exit.
struct DeathWatchStop
{
    ~DeathWatchStop() { DeathWatch::The().Stop(); }
} g_deathWatchStop;

} // namespace

// The real time a waiter sleeps before its next look (`look`), or until woken when looks are off.
std::chrono::nanoseconds UntilLook(std::chrono::milliseconds look)
{
    if (g_waitersLook.load(std::memory_order_relaxed))
        return look;
    return std::chrono::hours(1);
}

Following::~Following()
{
    DeathWatch::The().Drop(m_list);
}

bool Following::Follow(std::span<const pid_t> holders)
{
    return DeathWatch::The().Track(m_list, m_ended, holders, m_self, m_word);
}

void WatchBeforeFork()
{
    DeathWatch::The().BeforeFork();
}

void WatchAfterForkInParent()
{
    DeathWatch::The().AfterForkInParent();
}

void WatchAfterForkInChild()
{
    DeathWatch::The().AfterForkInChild();
}

} // namespace kobject

void detail::SetWaitersLookForDeadHolders(bool on)
{
    kobject::g_waitersLook.store(on, std::memory_order_relaxed);
}

} // namespace plat

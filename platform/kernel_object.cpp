#include "platform/kernel_object.h"

#include "platform/deadline.h"
#include "platform/format.h"
#include "platform/registry.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <linux/futex.h>
#include <mutex>
#include <pthread.h>
#include <span>
#include <sys/file.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Where an object is kept: a file in the folder "objects" beside the registry store, named
// "<namespace>.<kind>.<name>", that carries the object's locks and names its memory, a shared memory
// segment (System V) of the object's size. The store's folder belongs to the store's group (README:
// /var/lib/krv, root:krv 2770), so only the store's users can make an object there: the objects
// folder takes that group and mode 2770 (0700 beside a store whose group may not write its folder),
// an object the group's mode 0660 (0600). Every member of the group may write every object, so
// nothing in an object's file is trusted:
// - holds are kernel-held locks on the file's open file description, which the kernel drops when
//   the descriptor is closed, and so when its process dies;
// - the memory holds plain data only (numbers that every reader checks or takes as a hint), never
//   a pointer or a pthread object: spoiled, it may make a wait slower, a mutex look abandoned or a
//   claim be refused, never steer or crash another process;
// - the memory is one that a member may write but not take away: a segment's size is fixed when it
//   is made, and it stays while some process has it attached (a file that is mapped instead may be
//   truncated by any member, and whoever has it mapped dies of SIGBUS at its next access). The file
//   is only read and written (pread, pwrite), never mapped. The segment is marked for removal as
//   soon as its maker has attached it, so that the kernel removes it with its last user, a process
//   that dies included, and nothing is left behind. Its id, in the file, is a number that any member
//   may have written: a segment is used only when it is one that the file's maker made for an object
//   (its maker and owner the file's owner, the objects' group and mode, marked for removal, large
//   enough); any other is refused, and the object with it;
// - a file is used only when it is an object: a regular file with one link, opened through the
//   objects folder's descriptor without following a link, of the store's group and the objects'
//   mode (0660; 0600 and this user's beside a private store), of no owner outside the group;
// - a file is started fresh only when this open made it (O_EXCL); one that no live process holds
//   is removed and made again, never truncated;
// - a name is removed through the objects folder's descriptor, and only while it still names the
//   file that is being let go.
// Every wait for another process's hold on an object is bounded.
//
// The object's file holds its record (FileRecord) at byte 0, and these locks:
// - byte 0, the guard: an open-file-description write lock, held for the few system calls of an
//   open or a last close;
// - byte 1, the holders: every holder process keeps an open-file-description read lock on it. Under
//   the guard, a write lock on it that is granted tells that no other process holds the object;
// - a mutex: its owner process holds flock(LOCK_EX) on the file (flock and byte-range locks do not
//   meet; a flock pair costs half of a byte-range pair, and a named mutex is taken around every port
//   operation);
// - a semaphore: unit i is an open-file-description write lock on byte 16 + i.

namespace plat {

namespace detail {

struct KernelMapping
{
    std::string path;   // the object's file, for messages
    std::string file;   // its name in the objects folder
    int folderFd = -1;  // the objects folder it was opened in
    char kind = 0;
    int fd = -1;
    void* base = nullptr; // its segment, attached
    size_t size = 0;      // the segment's size
    pid_t pid = 0;
    uint64_t generation = 0; // of the process that opened it (a child made by fork has another)
    std::atomic<int> handles{0}; // NamedMutex objects on it

    // this process's side of a mutex or semaphore (under `lock`)
    std::mutex lock;
    std::condition_variable changed; // a thread of this process let the mutex go
    uint64_t owner = 0;              // mutex: the owning thread's token (0: none of this process)
    uint32_t depth = 0;              // mutex: its acquisitions
    bool processWaiting = false;     // mutex: a thread waits for another process's release
    uint32_t threadsWaiting = 0;     // mutex: threads that wait for this process's owner
    uint64_t units = 0;              // semaphore: the units (bits) this process holds

    ~KernelMapping();
};

} // namespace detail

using detail::KernelMapping;

namespace {

constexpr uint32_t kRecordMagic = 0x334F524Bu;    // "KRO3"
constexpr uint32_t kMutexMagic = 0x324D524Bu;     // "KRM2"
constexpr uint32_t kSemaphoreMagic = 0x3253524Bu; // "KRS2"
constexpr uint32_t kMaxUnits = 64;

constexpr off_t kGuardByte = 0;
constexpr off_t kHoldersByte = 1;
constexpr off_t kFirstUnitByte = 16;

// An object's file: the segment that holds the object. Numbers that any member may have written.
struct FileRecord
{
    uint32_t magic;
    int32_t segment;
};

// The start of a mutex's or semaphore's memory. Plain numbers that any member may have written.
struct Header
{
    uint32_t magic;
    uint32_t seq;     // futex word: bumped by a release that finds waiters
    uint32_t waiters; // threads of any process that wait for a release (a hint)
    uint32_t spare;
};

struct MutexBlock
{
    Header h;
    uint32_t held;    // 1 from an owner's acquisition to its release: found 1, the owner ended holding it
    int32_t ownerPid; // for messages
};

struct SemBlock
{
    Header h;
    uint32_t max;                 // the units it was made with (1..kMaxUnits)
    uint32_t spare;
    int32_t unitPid[kMaxUnits];   // the process that took unit i, for messages
};

static_assert(std::atomic_ref<uint32_t>::is_always_lock_free && std::atomic_ref<int32_t>::is_always_lock_free);

template <class T>
std::atomic_ref<T> Shared(T& word)
{
    return std::atomic_ref<T>(word);
}

// This process's generation: a child made by fork gets a new one, so that the objects it
// inherited (and their locks, which belong to the parent's descriptors too) are left alone.
std::atomic<uint64_t> g_generation{1};

uint64_t Generation()
{
    return g_generation.load(std::memory_order_relaxed);
}

bool OfThisProcess(const KernelMapping& m)
{
    return m.generation == Generation();
}

// ---- descriptor locks

int OfdLock(int fd, short type, off_t byte)
{
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    int rc;
    do
        rc = fcntl(fd, F_OFD_SETLK, &fl);
    while (rc < 0 && errno == EINTR);
    return rc;
}

// True when another open of the object holds a write lock on `byte`.
bool OfdLockedElsewhere(int fd, off_t byte)
{
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &fl) < 0)
        return false;
    return fl.l_type != F_UNLCK;
}

int FlockNoWait(int fd, int op)
{
    int rc;
    do
        rc = flock(fd, op | LOCK_NB);
    while (rc < 0 && errno == EINTR);
    return rc;
}

bool Busy(int e)
{
    return e == EAGAIN || e == EWOULDBLOCK || e == EACCES;
}

// How long an open or a close waits for another process's guard or hold of an object. Both are
// held for a few system calls; a process that keeps them longer is hung or hostile, and nobody waits
// for it without end. Real time: the other side is another process.
constexpr std::chrono::milliseconds kGuardBound(2000);

// The pauses between tries while another process (or thread) holds what an open needs: from
// 100 µs, doubling to 5 ms.
class Backoff
{
  public:
    void Pause()
    {
        std::this_thread::sleep_for(m_pause);
        m_pause = std::min<std::chrono::microseconds>(m_pause * 2, std::chrono::milliseconds(5));
    }

  private:
    std::chrono::microseconds m_pause{100};
};

// Runs `attempt` (true: done; false with errno EAGAIN/EWOULDBLOCK/EACCES/EINTR: try again) until
// it succeeds, fails otherwise, or `bound` has passed (false, errno ETIMEDOUT).
template <class F>
bool Retry(F&& attempt, std::chrono::milliseconds bound)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    Backoff backoff;
    for (;;) {
        if (attempt())
            return true;
        if (!Busy(errno) && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() >= end) {
            errno = ETIMEDOUT;
            return false;
        }
        backoff.Pause();
    }
}

class GuardLock
{
  public:
    explicit GuardLock(int fd) : m_fd(fd)
    {
        m_held = Retry([fd] { return OfdLock(fd, F_WRLCK, kGuardByte) == 0; }, kGuardBound);
    }
    ~GuardLock()
    {
        if (m_held)
            OfdLock(m_fd, F_UNLCK, kGuardByte);
    }
    GuardLock(const GuardLock&) = delete;
    GuardLock& operator=(const GuardLock&) = delete;
    bool Held() const { return m_held; }

  private:
    int m_fd;
    bool m_held = false;
};

// Under the guard: true when no other process holds the object. Leaves this open holding the
// holders' byte exclusively (a read lock taken later converts it).
bool NoOtherHolder(int fd)
{
    return OfdLock(fd, F_WRLCK, kHoldersByte) == 0;
}

// This process as a holder of the object, bounded: another process holds the holders' byte
// exclusively only for the moment of its open or last close.
bool HoldShared(int fd)
{
    return Retry([fd] { return OfdLock(fd, F_RDLCK, kHoldersByte) == 0; }, kGuardBound);
}

// Removes `file` from the folder when it still names the open file `fd` (a name that now names
// another file, or a folder moved away, is left alone: the folder is the one the file was opened in).
void RemoveIfStillNamed(int folderFd, const std::string& file, int fd)
{
    struct stat mine = {}, named = {};
    if (fstat(fd, &mine) == 0 && mine.st_nlink > 0 &&
        fstatat(folderFd, file.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && mine.st_dev == named.st_dev &&
        mine.st_ino == named.st_ino)
        unlinkat(folderFd, file.c_str(), 0);
}

// ---- waiting for another process's release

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

// After a release: wakes the waiters of every process, when there are any.
void WakeWaiters(Header* h)
{
    if (Shared(h->waiters).load() != 0)
        Bump(&h->seq);
}

// How long a waiter sleeps before it looks again whether the holder died (a release wakes it at
// once, and so does a death that the watch below sees): from 1 ms, doubling to 8 ms.
constexpr std::chrono::milliseconds kFirstLook(1);
constexpr std::chrono::milliseconds kLastLook(8);
std::atomic<bool> g_waitersLook{true}; // detail::SetWaitersLookForDeadHolders

// The real time a waiter sleeps before its next look (`look`), or until woken when looks are off.
std::chrono::nanoseconds UntilLook(std::chrono::milliseconds look)
{
    if (g_waitersLook.load(std::memory_order_relaxed))
        return look;
    return std::chrono::hours(1);
}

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
    // A process that a waiting thread follows (Track).
    struct Followed
    {
        pid_t pid;
        uint64_t id;
    };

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

// The holders that one wait of a thread follows (DeathWatch), let go when the wait ends.
class Following
{
  public:
    Following(uint32_t* word, pid_t self) : m_word(word), m_self(self) {}
    ~Following() { DeathWatch::The().Drop(m_list); }
    Following(const Following&) = delete;
    Following& operator=(const Following&) = delete;

    // Follows the processes `holders` (and no others); false when one of them has just been found
    // ended.
    bool Follow(std::span<const pid_t> holders)
    {
        return DeathWatch::The().Track(m_list, m_ended, holders, m_self, m_word);
    }

  private:
    uint32_t* m_word;
    pid_t m_self;
    std::vector<DeathWatch::Followed> m_list;
    std::vector<pid_t> m_ended; // seen ending during this wait
};

// One wait of a thread for another process's release: counted among the waiters while it looks
// once more (`take`: true when it got the object), follows the holders that `holders` names (a
// holder that has already ended: one more look), and then sleeps for at most `slice`.
template <class Take, class Holders>
bool WaitForRelease(Header* h, std::chrono::nanoseconds slice, Take&& take, Holders&& holders, Following& following,
                    std::unique_lock<std::mutex>* local)
{
    Shared(h->waiters).fetch_add(1);
    const uint32_t seen = Shared(h->seq).load();
    bool got = take();
    if (!got && slice.count() > 0 && !following.Follow(holders()))
        got = take();
    if (!got) {
        if (local)
            local->unlock();
        FutexWait(&h->seq, seen, slice);
        if (local)
            local->lock();
    }
    Shared(h->waiters).fetch_sub(1);
    return got;
}

// ---- one mapping per object per process

struct Cache
{
    std::mutex mutex;
    std::unordered_map<std::string, std::weak_ptr<KernelMapping>> map;
    std::unordered_set<std::string> opening; // names that a thread of this process is opening (Attach)

    Cache()
    {
        // A child made by fork must not share its parent's descriptors' locks: it starts its own.
        pthread_atfork(
            [] {
                TheCache().mutex.lock();
                DeathWatch::The().BeforeFork();
            },
            [] {
                DeathWatch::The().AfterForkInParent();
                TheCache().mutex.unlock();
            },
            [] {
                Cache& c = TheCache();
                g_generation.fetch_add(1, std::memory_order_relaxed);
                c.map.clear(); // the parent's entries stay the parent's
                c.opening.clear(); // and so do its opens under way
                DeathWatch::The().AfterForkInChild();
                c.mutex.unlock();
            });
    }
    static Cache& TheCache();
};

Cache& Cache::TheCache()
{
    static Cache* cache = new Cache; // never destroyed: objects may be let go during exit
    return *cache;
}

// The fork handlers are in place from the library's load: a child made by fork of a process with
// several threads must know it (and start no thread of its own) even when its parent had used no
// named object before the fork.
[[maybe_unused]] const bool g_forkHandlersInPlace = (Cache::TheCache(), true);

std::string Namespace()
{
    const char* ns = std::getenv("KRV_NAMESPACE");
    return ns && *ns ? ns : "krv";
}

void AppendEscaped(std::string& out, std::string_view text)
{
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
            c == '-' || c == '.') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
}

thread_local std::string t_lastError;

// A refusal or failure of the calling thread's open, with its reason kept for KernelObjectError.
void Fail(int* error, int code, std::string why = std::string())
{
    if (error)
        *error = code;
    t_lastError = why.empty() ? std::string(std::strerror(code)) : std::move(why);
}

// The folder the objects live in, open, with what a folder or object of it must be.
struct ObjectFolder
{
    int fd = -1;
    std::string path;
    gid_t group = 0;     // the store's group: the group of the store's folder
    bool shared = false; // the store's group may write the store's folder: objects are the group's
    ~ObjectFolder()
    {
        if (fd >= 0)
            close(fd);
    }
    mode_t ObjectMode() const { return shared ? 0660 : 0600; }
};

std::string ModeText(const struct stat& st)
{
    return Format("owner uid %u, group gid %u, mode %04o", static_cast<unsigned>(st.st_uid),
                  static_cast<unsigned>(st.st_gid), static_cast<unsigned>(st.st_mode & 07777));
}

// Whether a folder or object may have been made, or be written, by a user outside the store's
// group: its owner is neither root nor this process's effective user and its group is not the
// store's (no one outside a group can give a file that group), or others may write it.
bool Trusted(const struct stat& st, const ObjectFolder& folder)
{
    if (st.st_mode & S_IWOTH)
        return false;
    if ((st.st_mode & S_IWGRP) && st.st_gid != folder.group)
        return false;
    return st.st_uid == 0 || st.st_uid == geteuid() || st.st_gid == folder.group;
}

// Why an existing file of the objects folder is not an object to use ("" when it is one): it must
// be a regular file of no user outside the store's group, with one link (not a link to another
// file), of the store's group and the objects' mode (beside a private store: this user's, 0600).
std::string NotAnObject(const struct stat& st, const ObjectFolder& folder, const std::string& path)
{
    const char* why = nullptr;
    if (!S_ISREG(st.st_mode))
        why = "it is not a regular file";
    else if (!Trusted(st, folder))
        return Format("the named object %s (%s) is not used: a user outside the store's group (gid %u) may have "
                      "made it or may write it",
                      path, ModeText(st), static_cast<unsigned>(folder.group));
    else if (st.st_nlink != 1)
        return Format("the named object %s (%s) is not used: it has %lu links, so it is another file too", path,
                      ModeText(st), static_cast<unsigned long>(st.st_nlink));
    else if ((st.st_mode & 07777) != folder.ObjectMode() ||
             (folder.shared ? st.st_gid != folder.group : st.st_uid != geteuid()))
        return Format("the named object %s (%s) is not used: objects here are %s, mode %04o", path, ModeText(st),
                      folder.shared ? Format("of the store's group (gid %u)", static_cast<unsigned>(folder.group))
                                    : Format("this user's (uid %u)", static_cast<unsigned>(geteuid())),
                      static_cast<unsigned>(folder.ObjectMode()));
    return why ? Format("the named object %s (%s) is not used: %s", path, ModeText(st), why) : std::string();
}

// Opens (makes, the first time) the objects folder beside the store.
bool OpenObjectFolder(ObjectFolder* out, int* error)
{
    const std::string store = reg::StorePath();
    const size_t cut = store.find_last_of('/');
    const std::string storeFolder = cut == std::string::npos ? "." : cut == 0 ? "/" : store.substr(0, cut);
    out->path = (storeFolder == "/" ? "" : storeFolder) + "/objects";
    const int parent = open(storeFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st = {};
    if (parent < 0 || fstat(parent, &st) != 0) {
        const int e = errno;
        if (parent >= 0)
            close(parent);
        Fail(error, e, Format("named objects live beside the registry store, in %s: its folder %s: %s", out->path,
                              storeFolder, std::strerror(e)));
        return false;
    }
    out->group = st.st_gid;
    out->shared = (st.st_mode & S_IWGRP) != 0;
    constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    out->fd = openat(parent, "objects", kFolderFlags);
    if (out->fd < 0 && errno == ENOENT) {
        if (mkdirat(parent, "objects", 0700) == 0) {
            out->fd = openat(parent, "objects", kFolderFlags);
            // made here: the store's group and its mode, whatever the umask
            if (out->fd >= 0 && fstat(out->fd, &st) == 0 && st.st_uid == geteuid()) {
                if (out->shared && st.st_gid != out->group)
                    (void)!fchown(out->fd, static_cast<uid_t>(-1), out->group);
                fchmod(out->fd, out->shared ? 02770 : 0700);
            }
        } else if (errno == EEXIST) {
            out->fd = openat(parent, "objects", kFolderFlags);
        }
    }
    const int e = errno;
    close(parent);
    if (out->fd < 0) {
        Fail(error, e, Format("the named objects' folder %s: %s", out->path, std::strerror(e)));
        return false;
    }
    if (fstat(out->fd, &st) != 0 || !Trusted(st, *out)) {
        Fail(error, EPERM,
             Format("the named objects' folder %s (%s) is not used: a user outside the store's group (gid %u) may "
                    "have made it or may write it",
                    out->path, ModeText(st), static_cast<unsigned>(out->group)));
        return false;
    }
    return true;
}

using InitFn = std::function<void(void* base)>;
using CheckFn = bool (*)(const void* base);

// The object's file name in the objects folder.
std::string ObjectFileName(char kind, std::string_view name)
{
    std::string out;
    AppendEscaped(out, Namespace());
    out += '.';
    out += kind;
    out += '.';
    AppendEscaped(out, name);
    return out;
}

// What became of one try to open an object's file: use it, try again (kAgain: it was removed, or
// left by holders that are gone; kLater: its memory is gone while a holder still holds it, as when
// the holder is ending), or fail with `err` (and `why`).
constexpr int kAgain = -1;
constexpr int kLater = -2;

struct Opened
{
    int err = 0;
    std::string why;
    void* base = nullptr; // the segment, attached
    size_t size = 0;
};

// What shmat answers on failure.
void* const kNotAttached = reinterpret_cast<void*>(-1);

// Makes the memory of an object that this open made: a segment of `size` zero bytes, of the
// objects' group and mode, attached. It is marked for removal at once, so that the kernel removes it
// with its last user (one that dies included); until then others attach it by its id. Its id (-1 and
// errno on failure).
int MakeSegment(size_t size, const ObjectFolder& folder, void** base)
{
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | IPC_EXCL | 0600);
    if (id < 0)
        return -1;
    struct shmid_ds ds = {};
    bool ok = true;
    if (folder.shared) {
        ok = shmctl(id, IPC_STAT, &ds) == 0;
        ds.shm_perm.gid = folder.group;
        ds.shm_perm.mode = folder.ObjectMode();
        ok = ok && shmctl(id, IPC_SET, &ds) == 0;
    }
    void* at = ok ? shmat(id, nullptr, 0) : kNotAttached;
    const int e = errno;
    shmctl(id, IPC_RMID, nullptr);
    if (at == kNotAttached) {
        errno = e;
        return -1;
    }
    *base = at;
    return id;
}

// Why an attached segment is not the memory of the object whose file is `file` ("" when it is): it
// must be one that the file's owner made (who made the file made it) and still owns, of the objects'
// group and mode, marked for removal with its last user (as every object's is), and hold at least
// `size` bytes (`*tooSmall` then).
std::string NotItsMemory(int id, const struct stat& file, const ObjectFolder& folder, size_t size, size_t* segSize,
                         bool* tooSmall)
{
    struct shmid_ds ds = {};
    if (shmctl(id, IPC_STAT, &ds) != 0)
        return Format("shared memory segment %d: %s", id, std::strerror(errno));
    const auto& perm = ds.shm_perm;
    *segSize = ds.shm_segsz;
    *tooSmall = false;
    if (perm.cuid != file.st_uid || perm.uid != file.st_uid || (perm.mode & 0777) != folder.ObjectMode() ||
        (folder.shared && perm.gid != folder.group) || !(perm.mode & SHM_DEST) || ds.shm_segsz == 0)
        return Format("its memory, shared memory segment %d (made by uid %u, owner uid %u, group gid %u, mode "
                      "%04o%s), is not one made for it",
                      id, static_cast<unsigned>(perm.cuid), static_cast<unsigned>(perm.uid),
                      static_cast<unsigned>(perm.gid), static_cast<unsigned>(perm.mode & 0777),
                      perm.mode & SHM_DEST ? "" : ", kept after its last user");
    *tooSmall = ds.shm_segsz < size;
    return std::string();
}

// Attaches the memory that the file `fd` of an existing object names (see NotItsMemory).
void AttachItsMemory(int fd, const struct stat& st, const ObjectFolder& folder, const std::string& path,
                     size_t size, Opened* o)
{
    FileRecord record = {};
    if (pread(fd, &record, sizeof record, 0) != static_cast<ssize_t>(sizeof record) || record.magic != kRecordMagic) {
        o->err = EPROTO;
        o->why = Format("the named object %s (%s) is not used: its file does not name its memory (another user "
                        "may have written it)",
                        path, ModeText(st));
        return;
    }
    // Attached first and then checked, so that what is checked is what stays attached. Attaching
    // another segment changes nothing in it.
    void* at = shmat(record.segment, nullptr, 0);
    if (at == kNotAttached) {
        // No such segment: its holders end (a process's memory goes before its locks), or the file
        // names one that is gone.
        o->err = errno == EINVAL || errno == EIDRM ? kLater : errno == EACCES ? EPERM : errno;
        o->why = Format("the named object %s (%s) is not used: its memory, shared memory segment %d: %s", path,
                        ModeText(st), record.segment, std::strerror(errno));
        return;
    }
    o->base = at;
    bool tooSmall = false;
    const std::string why = NotItsMemory(record.segment, st, folder, size, &o->size, &tooSmall);
    if (!why.empty()) {
        o->err = EPERM;
        o->why = Format("the named object %s (%s) is not used: %s", path, ModeText(st), why);
    } else if (tooSmall) {
        o->err = EINVAL;
    }
}

// Takes the object `fd` (made by this open when `made`) under its guard: a file made here is
// started fresh (its memory made); an existing one is used when a live process holds it, else
// removed.
Opened Settle(int fd, bool made, const ObjectFolder& folder, const std::string& file, const std::string& path,
              size_t size, const InitFn& init, CheckFn check)
{
    Opened o;
    struct stat st = {};
    auto notAnObject = [&] { // a link may have been made since the first look
        o.why = NotAnObject(st, folder, path);
        o.err = o.why.empty() ? 0 : EPERM;
        return o.err != 0;
    };
    auto keptLocked = [&] {
        o.why = Format("the named object %s (%s): another process keeps it locked; gave up after %ld ms", path,
                       ModeText(st), static_cast<long>(kGuardBound.count()));
    };
    if (fstat(fd, &st) != 0) {
        o.err = errno;
        return o;
    }
    if (!made && notAnObject())
        return o;
    GuardLock guard(fd);
    if (!guard.Held()) {
        o.err = ETIMEDOUT;
        keptLocked();
        return o;
    }
    if (fstat(fd, &st) != 0) {
        o.err = errno;
        return o;
    }
    if (st.st_nlink == 0) { // removed by its last holder (or as left behind) meanwhile
        o.err = kAgain;
        return o;
    }
    if (!made) {
        if (notAnObject())
            return o;
        if (NoOtherHolder(fd)) { // left behind by holders that are gone: made again, never reused
            RemoveIfStillNamed(folder.fd, file, fd);
            o.err = kAgain;
            return o;
        }
        AttachItsMemory(fd, st, folder, path, size, &o);
        if (o.err)
            return o;
    } else {
        const FileRecord record = {kRecordMagic, MakeSegment(size, folder, &o.base)};
        if (record.segment < 0) {
            o.err = errno;
            o.base = nullptr;
            return o;
        }
        o.size = size;
        if (init)
            init(o.base);
        if (pwrite(fd, &record, sizeof record, 0) != static_cast<ssize_t>(sizeof record)) {
            o.err = errno ? errno : EIO;
            return o;
        }
    }
    if (check && !check(o.base))
        o.err = EPROTO;
    else if (!HoldShared(fd))
        o.err = errno;
    if (o.err == ETIMEDOUT)
        keptLocked();
    return o;
}

// Opens (create: or creates) the object `file` of `folder` and attaches its memory, at least `size`
// bytes (0: an existing one whatever its size), for this process's first open of it.
std::shared_ptr<KernelMapping> OpenObject(char kind, const ObjectFolder& folder, const std::string& file,
                                          const std::string& path, size_t size, bool create, const InitFn& init,
                                          CheckFn check, bool* existed, int* error)
{
    const mode_t mode = folder.ObjectMode();
    constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    // an object whose memory is gone while a holder still holds it is tried again for as long as an
    // open waits for another process's hold
    const auto giveUp = std::chrono::steady_clock::now() + kGuardBound;
    Backoff backoff;
    for (int attempt = 0;;) {
        if (attempt == 100) { // removed and made again under our hands every time
            Fail(error, EBUSY, Format("the named object %s keeps being removed and made again", path));
            return nullptr;
        }
        bool made = false;
        int fd = openat(folder.fd, file.c_str(), kFlags);
        if (fd < 0 && errno == ENOENT && create) {
            fd = openat(folder.fd, file.c_str(), kFlags | O_CREAT | O_EXCL, mode);
            if (fd < 0 && errno == EEXIST) {
                ++attempt;
                continue; // made by another process between the two opens
            }
            if (fd >= 0) {
                made = true;
                // the store's group and mode, whatever the umask
                struct stat st = {};
                if (folder.shared && fstat(fd, &st) == 0 && st.st_gid != folder.group)
                    (void)!fchown(fd, static_cast<uid_t>(-1), folder.group);
                fchmod(fd, mode);
            }
        }
        if (fd < 0) {
            const int e = errno;
            Fail(error, e, e == ENOENT ? std::string() : Format("the named object %s: %s", path, std::strerror(e)));
            return nullptr;
        }
        Opened o = Settle(fd, made, folder, file, path, size, init, check);
        if (o.err) {
            if (o.base)
                shmdt(o.base);
            close(fd);
            if (o.err == kLater && std::chrono::steady_clock::now() < giveUp) {
                backoff.Pause();
                continue;
            }
            if (o.err == kLater)
                o.err = EPROTO;
            if (o.err == kAgain) {
                ++attempt;
                if (create)
                    continue;
                o.err = ENOENT; // only one that no live process holds
            }
            Fail(error, o.err,
                 o.why.empty() && o.err != ENOENT ? Format("the named object %s: %s", path, std::strerror(o.err))
                                                  : o.why);
            return nullptr;
        }
        auto m = std::make_shared<KernelMapping>();
        m->path = path;
        m->file = file;
        m->folderFd = fcntl(folder.fd, F_DUPFD_CLOEXEC, 0);
        m->kind = kind;
        m->fd = fd;
        m->base = o.base;
        m->size = o.size;
        m->pid = getpid();
        m->generation = Generation();
        if (existed)
            *existed = !made;
        t_lastError.clear();
        return m;
    }
}

// Opens (create: or creates) the object and attaches its memory, at least `size` bytes (0: an
// existing one whatever its size). Every open of one name in this process shares one mapping: a
// thread that finds another opening the same name waits for that open; opens of other names go on
// meanwhile (an open may wait seconds for another process's hold).
std::shared_ptr<KernelMapping> Attach(char kind, std::string_view name, size_t size, bool create,
                                      const InitFn& init, CheckFn check, bool* existed, int* error)
{
    const std::string file = ObjectFileName(kind, name);
    if (file.size() > NAME_MAX) {
        Fail(error, ENAMETOOLONG);
        return nullptr;
    }
    ObjectFolder folder;
    if (!OpenObjectFolder(&folder, error))
        return nullptr;
    const std::string path = folder.path + "/" + file;
    Cache& cache = Cache::TheCache();
    std::shared_ptr<KernelMapping> cached; // may be the last reference: let go after the lock
    std::unique_lock lock(cache.mutex);
    Backoff backoff;
    for (;;) {
        if (auto it = cache.map.find(path); it != cache.map.end() && (cached = it->second.lock())) {
            if (size > cached->size) {
                Fail(error, EINVAL);
                return nullptr;
            }
            if (existed)
                *existed = true;
            return cached;
        }
        if (cache.opening.insert(path).second)
            break;
        lock.unlock(); // another thread opens it: its open ends by its own bounds
        backoff.Pause();
        lock.lock();
    }
    lock.unlock();
    // the name's mark goes with this open however it ends (a throw included): the threads that wait
    // for it then find the mapping, or open the name themselves
    struct Opening
    {
        Cache& cache;
        const std::string& path;
        std::shared_ptr<KernelMapping> m;
        ~Opening()
        {
            std::lock_guard g(cache.mutex);
            cache.opening.erase(path);
            if (m)
                cache.map[path] = m;
        }
    } opening{cache, path, nullptr};
    opening.m = OpenObject(kind, folder, file, path, size, create, init, check, existed, error);
    return opening.m;
}

} // namespace

std::string KernelObjectPath(char kind, std::string_view name)
{
    const std::string store = reg::StorePath();
    const size_t cut = store.find_last_of('/');
    const std::string folder = cut == std::string::npos ? "." : store.substr(0, cut);
    return folder + "/objects/" + ObjectFileName(kind, name);
}

std::string KernelObjectError()
{
    return t_lastError;
}

void detail::SetWaitersLookForDeadHolders(bool on)
{
    g_waitersLook.store(on, std::memory_order_relaxed);
}

// ---- shared sections

std::shared_ptr<SharedSection> SharedSection::Create(std::string_view name, size_t size, bool* existed,
                                                     int* error)
{
    if (size == 0) {
        Fail(error, EINVAL);
        return nullptr;
    }
    auto m = Attach('s', name, size, true, nullptr, nullptr, existed, error);
    return m ? std::make_shared<SharedSection>(std::move(m)) : nullptr;
}

std::shared_ptr<SharedSection> SharedSection::OpenExisting(std::string_view name, int* error)
{
    auto m = Attach('s', name, 0, false, nullptr, nullptr, nullptr, error);
    return m ? std::make_shared<SharedSection>(std::move(m)) : nullptr;
}

void* SharedSection::Data() const
{
    return m_map->base;
}

size_t SharedSection::Size() const
{
    return m_map->size;
}

// ---- mutexes

namespace {

MutexBlock* Block(const KernelMapping& m)
{
    return static_cast<MutexBlock*>(m.base);
}

bool CheckMutexBlock(const void* base)
{
    return static_cast<const MutexBlock*>(base)->h.magic == kMutexMagic;
}

// The calling thread as the owner of a named mutex: a number no other thread of the process has
// had or gets (0 until its first wait). Trivially destructible, so that it can be read while the
// thread ends.
thread_local uint64_t t_token = 0;
thread_local bool t_ending = false; // the thread's owned list below is gone

uint64_t ThreadToken()
{
    static std::atomic<uint64_t> last{0};
    if (t_token == 0)
        t_token = last.fetch_add(1, std::memory_order_relaxed) + 1;
    return t_token;
}

// The mutexes the calling thread owns, each with its mapping, kept until it is released. A thread
// that ends owning some abandons them: the next owner, of this process or another, is told so.
struct OwnedMutexes
{
    std::vector<std::shared_ptr<KernelMapping>> list;

    ~OwnedMutexes();
    // Takes the entry of `m` out of the list (null when there is none).
    std::shared_ptr<KernelMapping> Take(const KernelMapping* m)
    {
        for (size_t i = list.size(); i-- > 0;) {
            if (list[i].get() == m) {
                std::shared_ptr<KernelMapping> out = std::move(list[i]);
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
                return out;
            }
        }
        return nullptr;
    }
};

thread_local OwnedMutexes t_owned;

enum class Take { kTaken, kBusy, kError };

// The calling thread (with `m.lock` held, the mutex not owned in this process) takes the mutex when
// no other process holds it; `*result` tells whether its last owner ended holding it.
Take TakeMutex(KernelMapping& m, WaitResult* result)
{
    if (FlockNoWait(m.fd, LOCK_EX) != 0)
        return Busy(errno) ? Take::kBusy : Take::kError;
    MutexBlock* b = Block(m);
    const uint32_t was = Shared(b->held).exchange(1);
    Shared(b->ownerPid).store(m.pid, std::memory_order_relaxed);
    m.owner = t_token;
    m.depth = 1;
    *result = was != 0 ? WaitResult::kAbandoned : WaitResult::kAcquired;
    return Take::kTaken;
}

// Lets the mutex go (with `m.lock` held, owned by a thread of this process): released, or, when
// its owner ended holding it, abandoned (its 'held' mark stays for the next owner to find).
void LetGo(KernelMapping& m, bool abandoned)
{
    if (!abandoned)
        Shared(Block(m)->held).store(0);
    flock(m.fd, LOCK_UN);
    m.owner = 0;
    m.depth = 0;
    WakeWaiters(&Block(m)->h);
    if (m.threadsWaiting)
        m.changed.notify_all();
}

OwnedMutexes::~OwnedMutexes()
{
    t_ending = true;
    for (auto& m : list) {
        if (!OfThisProcess(*m))
            continue; // a copy in a child made by fork: the parent's, locks and all
        std::lock_guard g(m->lock);
        if (m->owner == t_token)
            LetGo(*m, true);
    }
}

// Waits (with `g` holding `m.lock`) until the calling thread takes the mutex, for at most `ms`.
Take WaitForMutex(KernelMapping& m, std::unique_lock<std::mutex>& g, int32_t ms, WaitResult* result)
{
    const Deadline deadline(ms);
    auto look = kFirstLook;
    Following following(&Block(m)->h.seq, m.pid);
    pid_t holder = 0;
    auto holders = [&] {
        holder = Shared(Block(m)->ownerPid).load(std::memory_order_relaxed);
        return std::span<const pid_t>(&holder, 1);
    };
    for (;;) {
        const bool processHolds = m.owner == 0 && !m.processWaiting;
        const auto slice = deadline.Slice(processHolds ? UntilLook(look) : std::chrono::hours(1));
        Take took = Take::kBusy;
        if (processHolds) {
            // another process holds it: this thread waits for its release, for the whole process
            m.processWaiting = true;
            WaitForRelease(
                &Block(m)->h, slice, [&] { return (took = TakeMutex(m, result)) != Take::kBusy; }, holders,
                following, &g);
            m.processWaiting = false;
            if (m.threadsWaiting)
                m.changed.notify_all();
            look = std::min(look * 2, kLastLook);
        } else if (slice.count() > 0) {
            // a thread of this process owns it, or waits for another process's release
            ++m.threadsWaiting;
            m.changed.wait_for(g, slice);
            --m.threadsWaiting;
        }
        if (took == Take::kBusy && m.owner == 0 && !m.processWaiting)
            took = TakeMutex(m, result);
        if (took != Take::kBusy)
            return took;
        if (slice.count() == 0 || deadline.Expired())
            return Take::kBusy;
    }
}

} // namespace

std::shared_ptr<NamedMutex> NamedMutex::Create(std::string_view name, bool* existed, int* error)
{
    auto init = [](void* base) { static_cast<MutexBlock*>(base)->h.magic = kMutexMagic; };
    auto m = Attach('m', name, sizeof(MutexBlock), true, init, CheckMutexBlock, existed, error);
    return m ? std::make_shared<NamedMutex>(std::move(m)) : nullptr;
}

NamedMutex::NamedMutex(std::shared_ptr<detail::KernelMapping> m) : m_map(std::move(m))
{
    m_map->handles.fetch_add(1);
}

NamedMutex::~NamedMutex()
{
    if (m_map->handles.fetch_sub(1) != 1)
        return;
    // the last handle: a mutex that this thread owns is released
    if (!OfThisProcess(*m_map))
        return; // a child made by fork: the parent's
    std::shared_ptr<KernelMapping> entry; // let go after the lock
    std::lock_guard g(m_map->lock);
    if (m_map->owner != 0 && m_map->owner == t_token) {
        LetGo(*m_map, false);
        entry = t_owned.Take(m_map.get());
    }
}

WaitResult NamedMutex::Wait(int32_t ms)
{
    KernelMapping& m = *m_map;
    if (t_ending || !OfThisProcess(m))
        return WaitResult::kFailed; // the thread ends (it could not give the mutex up), or a child's copy
    const uint64_t self = ThreadToken();
    WaitResult result = WaitResult::kFailed;
    {
        std::unique_lock g(m.lock);
        if (m.owner == self) {
            ++m.depth;
            return WaitResult::kAcquired;
        }
        Take took = m.owner == 0 ? TakeMutex(m, &result) : Take::kBusy;
        if (took == Take::kBusy)
            took = WaitForMutex(m, g, ms, &result);
        if (took != Take::kTaken)
            return took == Take::kBusy ? WaitResult::kTimeout : WaitResult::kFailed;
    }
    t_owned.list.push_back(m_map);
    return result;
}

bool NamedMutex::Release()
{
    KernelMapping& m = *m_map;
    if (!OfThisProcess(m))
        return false;
    std::shared_ptr<KernelMapping> entry; // let go after the lock
    std::lock_guard g(m.lock);
    if (m.owner == 0 || m.owner != t_token)
        return false; // not the owner: leave the mutex alone
    if (--m.depth > 0)
        return true;
    LetGo(m, false);
    entry = t_owned.Take(&m);
    return true;
}

// ---- semaphores

namespace {

SemBlock* Sem(const KernelMapping& m)
{
    return static_cast<SemBlock*>(m.base);
}

bool CheckSemBlock(const void* base)
{
    auto* b = static_cast<const SemBlock*>(base);
    return b->h.magic == kSemaphoreMagic && b->max >= 1 && b->max <= kMaxUnits;
}

// The units a process may take: as many as the semaphore was made with, never more than it asked
// for itself (a member who rewrites the maximum cannot make a claim admit two).
uint32_t Units(const KernelMapping& m, uint32_t asked)
{
    return std::min({Shared(Sem(m)->max).load(std::memory_order_relaxed), asked, kMaxUnits});
}

// Takes a free unit (with `m.lock` held); false when every unit is held.
bool TakeUnit(KernelMapping& m, uint32_t units)
{
    for (uint32_t i = 0; i < units; ++i) {
        if (m.units & (uint64_t{1} << i))
            continue;
        if (OfdLock(m.fd, F_WRLCK, kFirstUnitByte + i) == 0) {
            m.units |= uint64_t{1} << i;
            Shared(Sem(m)->unitPid[i]).store(m.pid, std::memory_order_relaxed);
            return true;
        }
    }
    return false;
}

// Gives back one unit (all: every unit) that this process holds (with `m.lock` held); false when
// it holds none.
bool GiveBackUnits(KernelMapping& m, bool all)
{
    if (m.units == 0)
        return false;
    do {
        const uint32_t i = 63 - static_cast<uint32_t>(__builtin_clzll(m.units));
        Shared(Sem(m)->unitPid[i]).store(0, std::memory_order_relaxed);
        OfdLock(m.fd, F_UNLCK, kFirstUnitByte + i);
        m.units &= ~(uint64_t{1} << i);
    } while (all && m.units != 0);
    WakeWaiters(&Sem(m)->h);
    return true;
}

} // namespace

std::shared_ptr<NamedSemaphore> NamedSemaphore::Create(std::string_view name, uint32_t maxCount,
                                                       bool* existed, int* error)
{
    if (maxCount == 0 || maxCount > kMaxUnits) {
        Fail(error, EINVAL);
        return nullptr;
    }
    auto init = [maxCount](void* base) { // the maximum counts only for a fresh semaphore
        auto* b = static_cast<SemBlock*>(base);
        b->h.magic = kSemaphoreMagic;
        b->max = maxCount;
    };
    auto m = Attach('e', name, sizeof(SemBlock), true, init, CheckSemBlock, existed, error);
    return m ? std::make_shared<NamedSemaphore>(std::move(m), maxCount) : nullptr;
}

WaitResult NamedSemaphore::Wait(int32_t ms)
{
    KernelMapping& m = *m_map;
    if (!OfThisProcess(m))
        return WaitResult::kFailed;
    std::unique_lock g(m.lock);
    if (TakeUnit(m, Units(m, m_maxCount)))
        return WaitResult::kAcquired;
    const Deadline deadline(ms);
    Following following(&Sem(m)->h.seq, m.pid);
    pid_t holder[kMaxUnits];
    auto holders = [&] {
        const uint32_t units = Units(m, m_maxCount);
        for (uint32_t i = 0; i < units; ++i)
            holder[i] = Shared(Sem(m)->unitPid[i]).load(std::memory_order_relaxed);
        return std::span<const pid_t>(holder, units);
    };
    for (auto look = kFirstLook;; look = std::min(look * 2, kLastLook)) {
        const auto slice = deadline.Slice(UntilLook(look));
        if (slice.count() == 0)
            return WaitResult::kTimeout;
        if (WaitForRelease(
                &Sem(m)->h, slice, [&] { return TakeUnit(m, Units(m, m_maxCount)); }, holders, following, &g))
            return WaitResult::kAcquired;
        if (TakeUnit(m, Units(m, m_maxCount)))
            return WaitResult::kAcquired;
    }
}

std::string NamedSemaphore::Describe() const
{
    KernelMapping& m = *m_map;
    struct stat st = {};
    std::string out = m.path;
    if (fstat(m.fd, &st) == 0)
        out += " (" + ModeText(st) + ")";
    if (!OfThisProcess(m))
        return out;
    std::lock_guard g(m.lock);
    std::string holders;
    for (uint32_t i = 0; i < Units(m, m_maxCount); ++i) {
        const bool mine = (m.units >> i) & 1;
        if (!mine && !OfdLockedElsewhere(m.fd, kFirstUnitByte + i))
            continue;
        // the process a holder wrote down (a number only, which another user may have written)
        const int32_t pid = mine ? m.pid : Shared(Sem(m)->unitPid[i]).load(std::memory_order_relaxed);
        holders += (holders.empty() ? "" : ", ") + (pid > 0 ? std::to_string(pid) : std::string("unknown"));
    }
    return out + (holders.empty() ? ", held by no process" : ", held by process " + holders);
}

bool NamedSemaphore::Release()
{
    KernelMapping& m = *m_map;
    if (!OfThisProcess(m))
        return false;
    std::lock_guard g(m.lock);
    return GiveBackUnits(m, false);
}

detail::KernelMapping::~KernelMapping()
{
    if (fd < 0)
        return;
    if (OfThisProcess(*this)) {
        if (kind == 'm' && owner != 0)
            LetGo(*this, false);
        else if (kind == 'e')
            GiveBackUnits(*this, true);
        {
            Cache& cache = Cache::TheCache();
            std::lock_guard lock(cache.mutex);
            auto it = cache.map.find(path);
            if (it != cache.map.end() && it->second.expired())
                cache.map.erase(it);
        }
        // The last holder removes the name, when it still names this object (a guard that another
        // process keeps past its bound leaves the file to the next opener, which makes it again).
        GuardLock guard(fd);
        if (guard.Held() && NoOtherHolder(fd))
            RemoveIfStillNamed(folderFd, file, fd);
        // this process's hold ends here, even where a child made by fork keeps the descriptor open
        OfdLock(fd, F_UNLCK, kHoldersByte);
    } // else inherited through fork: the parent's locks are not ours to touch
    shmdt(base);
    close(fd);
    if (folderFd >= 0)
        close(folderFd);
}

} // namespace plat

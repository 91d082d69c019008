#include "platform/kernel_object.h"

#include "platform/deadline.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <linux/futex.h>
#include <mutex>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_map>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

// How an object is kept (all on its shared-memory descriptor):
// - every holder process keeps flock(LOCK_SH), dropped with the descriptor when it closes or dies;
// - opening and the last close run under a guard: an open-file-description write lock on byte 0.
//   Under it an opener that gets flock(LOCK_EX|LOCK_NB) knows no one holds the object and starts it
//   fresh before taking LOCK_SH; a closer that gets LOCK_EX removes the name. An opener that finds
//   its descriptor already removed (no links) opens again;
// - a semaphore's holder process keeps an open-file-description write lock on byte 1 + its slot, so
//   that others can tell a live holder from a dead one.

namespace plat {

namespace detail {

struct KernelMapping
{
    std::string posix;
    char kind = 0;
    int fd = -1;
    void* base = nullptr;
    size_t size = 0;
    pid_t pid = 0;
    // mutexes: the thread of this process that owns it (its token, and its id for the look whether
    // it still runs) and how often
    std::atomic<uint64_t> ownerToken{0};
    std::atomic<uint32_t> ownerTid{0};
    uint32_t depth = 0;

    ~KernelMapping();
};

} // namespace detail

using detail::KernelMapping;

namespace {

// The calling thread as the owner of a named mutex: a number no other thread of the process has
// had or gets while the process lives (a thread id is given again once its thread has ended, and a
// new thread with an ended owner's id must not count as the owner).
uint64_t ThreadToken()
{
    static std::atomic<uint64_t> last{0};
    thread_local const uint64_t token = last.fetch_add(1, std::memory_order_relaxed) + 1;
    return token;
}

constexpr uint32_t kMutexMagic = 0x4B52564Du;     // "KRVM"
constexpr uint32_t kSemaphoreMagic = 0x4B525653u; // "KRVS"
constexpr uint32_t kMaxHolders = 64;

struct MutexBlock
{
    uint32_t magic;
    pthread_mutex_t mutex;
};

struct SemHolder
{
    int32_t pid;
    uint32_t units;
};

struct SemBlock
{
    uint32_t magic;
    uint32_t max;
    std::atomic<uint32_t> seq; // futex word: bumped on every release
    pthread_mutex_t guard;
    SemHolder holders[kMaxHolders];
};
static_assert(std::atomic<uint32_t>::is_always_lock_free);

// ---- descriptor locks

struct flock OneByte(short type, off_t byte)
{
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    return fl;
}

int OfdLock(int fd, short type, off_t byte, bool wait)
{
    struct flock fl = OneByte(type, byte);
    int rc;
    do
        rc = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
    while (rc < 0 && errno == EINTR);
    return rc;
}

// True when another open of the object holds a write lock on `byte`.
bool OfdLockedElsewhere(int fd, off_t byte)
{
    struct flock fl = OneByte(F_WRLCK, byte);
    if (fcntl(fd, F_OFD_GETLK, &fl) < 0)
        return true; // cannot tell: keep the holder
    return fl.l_type != F_UNLCK;
}

class GuardLock
{
  public:
    explicit GuardLock(int fd) : m_fd(fd) { OfdLock(m_fd, F_WRLCK, 0, true); }
    ~GuardLock() { OfdLock(m_fd, F_UNLCK, 0, false); }
    GuardLock(const GuardLock&) = delete;
    GuardLock& operator=(const GuardLock&) = delete;

  private:
    int m_fd;
};

int FlockRetry(int fd, int op)
{
    int rc;
    do
        rc = flock(fd, op);
    while (rc < 0 && errno == EINTR);
    return rc;
}

// ---- one mapping per object per process

struct Cache
{
    std::mutex mutex;
    std::unordered_map<std::string, std::weak_ptr<KernelMapping>> map;

    Cache()
    {
        // A child made by fork must not share its parent's descriptors' locks: it starts its own.
        pthread_atfork([] { TheCache().mutex.lock(); }, [] { TheCache().mutex.unlock(); },
                       [] {
                           Cache& c = TheCache();
                           c.map.clear(); // the parent's entries stay the parent's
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

using InitFn = std::function<void(void* base)>;
using CheckFn = bool (*)(void* base, bool fresh);

void Fail(int* error, int code)
{
    if (error)
        *error = code;
}

// Opens (create: or creates) the object and maps `size` bytes of it (0: all of an existing one).
std::shared_ptr<KernelMapping> Attach(char kind, std::string_view name, size_t size, bool create,
                                      const InitFn& init, CheckFn check, bool* existed, int* error)
{
    const std::string posix = KernelObjectPosixName(kind, name);
    if (posix.size() > NAME_MAX) {
        Fail(error, ENAMETOOLONG);
        return nullptr;
    }
    Cache& cache = Cache::TheCache();
    std::shared_ptr<KernelMapping> cached; // may be the last reference: let go after the lock
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.map.find(posix); it != cache.map.end() && (cached = it->second.lock())) {
        if (size > cached->size) {
            Fail(error, EINVAL);
            return nullptr;
        }
        if (existed)
            *existed = true;
        return cached;
    }

    for (;;) {
        const int fd = shm_open(posix.c_str(), O_RDWR | (create ? O_CREAT : 0), 0600);
        if (fd < 0) {
            Fail(error, errno);
            return nullptr;
        }
        int err = 0;
        void* base = MAP_FAILED;
        size_t mapSize = size;
        bool fresh = false;
        {
            GuardLock guard(fd);
            struct stat st = {};
            if (fstat(fd, &st) < 0) {
                err = errno;
            } else if (st.st_nlink == 0) { // removed by its last holder meanwhile: open again
                close(fd);
                continue;
            } else {
                fresh = FlockRetry(fd, LOCK_EX | LOCK_NB) == 0;
                if (fresh && !create) {
                    shm_unlink(posix.c_str()); // left behind by holders that are gone
                    err = ENOENT;
                } else if (fresh) {
                    if (ftruncate(fd, 0) < 0 || ftruncate(fd, static_cast<off_t>(size)) < 0)
                        err = errno;
                } else if (static_cast<size_t>(st.st_size) < size || st.st_size == 0) {
                    err = EINVAL;
                } else if (size == 0) {
                    mapSize = static_cast<size_t>(st.st_size);
                }
            }
            if (!err) {
                base = mmap(nullptr, mapSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
                if (base == MAP_FAILED)
                    err = errno;
            }
            if (!err) {
                if (fresh && init)
                    init(base);
                if (check && !check(base, fresh))
                    err = EPROTO;
            }
            if (!err && FlockRetry(fd, LOCK_SH) < 0) // with LOCK_EX held this converts it
                err = errno;
        }
        if (err) {
            if (base != MAP_FAILED)
                munmap(base, mapSize);
            close(fd);
            Fail(error, err);
            return nullptr;
        }
        auto m = std::make_shared<KernelMapping>();
        m->posix = posix;
        m->kind = kind;
        m->fd = fd;
        m->base = base;
        m->size = mapSize;
        m->pid = getpid();
        cache.map[posix] = m;
        if (existed)
            *existed = !fresh;
        return m;
    }
}

} // namespace

std::string KernelObjectPosixName(char kind, std::string_view name)
{
    std::string out = "/krv." + std::to_string(getuid()) + ".";
    AppendEscaped(out, Namespace());
    out += '.';
    out += kind;
    out += '.';
    AppendEscaped(out, name);
    return out;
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

void InitRobust(pthread_mutex_t* mutex, int type)
{
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&a, type);
    pthread_mutex_init(mutex, &a);
    pthread_mutexattr_destroy(&a);
}

void InitMutexBlock(void* base)
{
    auto* b = static_cast<MutexBlock*>(base);
    InitRobust(&b->mutex, PTHREAD_MUTEX_RECURSIVE);
    b->magic = kMutexMagic;
}

bool CheckMutexBlock(void* base, [[maybe_unused]] bool fresh)
{
    auto* b = static_cast<MutexBlock*>(base);
#if defined(__SANITIZE_THREAD__)
    if (!fresh) // initialised by another process: tell the sanitizer it is recursive
        __tsan_mutex_create(&b->mutex, __tsan_mutex_write_reentrant);
#endif
    return b->magic == kMutexMagic;
}

// pthread_mutex_clocklock, made known to the thread sanitizer (it does not intercept it)
int ClockLock(pthread_mutex_t* mutex, std::chrono::nanoseconds slice)
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const auto total = std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec) + slice;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(total);
    ts.tv_sec = static_cast<time_t>(secs.count());
    ts.tv_nsec = static_cast<long>((total - secs).count());
#if defined(__SANITIZE_THREAD__)
    __tsan_mutex_pre_lock(mutex, __tsan_mutex_try_lock);
#endif
    const int rc = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &ts);
#if defined(__SANITIZE_THREAD__)
    const bool got = rc == 0 || rc == EOWNERDEAD;
    __tsan_mutex_post_lock(mutex, __tsan_mutex_try_lock | (got ? 0 : __tsan_mutex_try_lock_failed), 0);
#endif
    return rc;
}

} // namespace

std::shared_ptr<NamedMutex> NamedMutex::Create(std::string_view name, bool* existed, int* error)
{
    auto m = Attach('m', name, sizeof(MutexBlock), true, InitMutexBlock, CheckMutexBlock, existed, error);
    return m ? std::make_shared<NamedMutex>(std::move(m)) : nullptr;
}

WaitResult NamedMutex::Wait(int32_t ms)
{
    KernelMapping& m = *m_map;
    if (m.pid != getpid())
        return WaitResult::kFailed;
    pthread_mutex_t* mutex = &static_cast<MutexBlock*>(m.base)->mutex;
    const Deadline deadline(ms);
    int rc;
    if (deadline.Unlimited()) {
        rc = pthread_mutex_lock(mutex);
    } else {
        for (;;) {
            rc = pthread_mutex_trylock(mutex);
            if (rc != EBUSY)
                break;
            const auto slice = deadline.Slice();
            if (slice.count() == 0) {
                rc = ETIMEDOUT;
                break;
            }
            rc = ClockLock(mutex, slice);
            if (rc != ETIMEDOUT)
                break;
        }
    }
    WaitResult result;
    if (rc == 0) {
        result = WaitResult::kAcquired;
    } else if (rc == EOWNERDEAD) {
        pthread_mutex_consistent(mutex);
        result = WaitResult::kAbandoned;
    } else {
        return rc == ETIMEDOUT ? WaitResult::kTimeout : WaitResult::kFailed;
    }
    const uint64_t self = ThreadToken();
    if (result == WaitResult::kAcquired && m.ownerToken.load(std::memory_order_relaxed) == self) {
        ++m.depth;
    } else {
        m.depth = 1;
        m.ownerTid.store(static_cast<uint32_t>(gettid()), std::memory_order_relaxed);
        m.ownerToken.store(self, std::memory_order_release);
    }
    return result;
}

bool NamedMutex::Release()
{
    KernelMapping& m = *m_map;
    const uint64_t self = ThreadToken();
    if (m.pid != getpid() || m.ownerToken.load(std::memory_order_acquire) != self)
        return false; // not the owner: leave the mutex alone
    // the bookkeeping changes while the mutex is still held: once it is unlocked the next owner
    // writes it
    if (--m.depth == 0)
        m.ownerToken.store(0, std::memory_order_release);
    if (pthread_mutex_unlock(&static_cast<MutexBlock*>(m.base)->mutex) != 0) {
        if (m.depth++ == 0)
            m.ownerToken.store(self, std::memory_order_release);
        return false;
    }
    return true;
}

// ---- semaphores

namespace {

void InitSemBlock(void* base)
{
    auto* b = static_cast<SemBlock*>(base);
    InitRobust(&b->guard, PTHREAD_MUTEX_NORMAL);
    b->magic = kSemaphoreMagic;
}

bool CheckSemBlock(void* base, bool)
{
    auto* b = static_cast<SemBlock*>(base);
    return b->magic == kSemaphoreMagic && b->max >= 1;
}

// The semaphore's state lock (robust: a holder that died inside leaves it consistent enough, since
// its slot is swept by its missing descriptor lock anyway).
class SemLock
{
  public:
    explicit SemLock(SemBlock* b) : m_b(b)
    {
        if (pthread_mutex_lock(&m_b->guard) == EOWNERDEAD)
            pthread_mutex_consistent(&m_b->guard);
    }
    ~SemLock() { pthread_mutex_unlock(&m_b->guard); }
    SemLock(const SemLock&) = delete;
    SemLock& operator=(const SemLock&) = delete;

  private:
    SemBlock* m_b;
};

void FutexWait(std::atomic<uint32_t>* word, uint32_t seen, std::chrono::nanoseconds slice)
{
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(slice);
    timespec ts{static_cast<time_t>(secs.count()), static_cast<long>((slice - secs).count())};
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT, seen, &ts, nullptr, 0);
}

void FutexWakeAll(std::atomic<uint32_t>* word)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// Gives back one unit (all: every unit) that process `pid` holds; false when it holds none.
bool GiveBackUnits(SemBlock* b, int fd, pid_t pid, bool all)
{
    {
        SemLock lock(b);
        uint32_t i = 0;
        while (i < kMaxHolders && !(b->holders[i].pid == pid && b->holders[i].units > 0))
            ++i;
        if (i == kMaxHolders)
            return false;
        SemHolder& h = b->holders[i];
        h.units = all ? 0 : h.units - 1;
        if (h.units == 0) {
            h.pid = 0;
            OfdLock(fd, F_UNLCK, 1 + i, false);
        }
        b->seq.fetch_add(1, std::memory_order_release);
    }
    FutexWakeAll(&b->seq);
    return true;
}

// How long a waiter sleeps before it looks for holders that died.
constexpr std::chrono::milliseconds kHolderPoll(10);

} // namespace

std::shared_ptr<NamedSemaphore> NamedSemaphore::Create(std::string_view name, uint32_t maxCount,
                                                       bool* existed, int* error)
{
    if (maxCount == 0 || maxCount > INT32_MAX) {
        Fail(error, EINVAL);
        return nullptr;
    }
    auto init = [maxCount](void* base) { // the maximum counts only for a fresh semaphore
        InitSemBlock(base);
        static_cast<SemBlock*>(base)->max = maxCount;
    };
    auto m = Attach('e', name, sizeof(SemBlock), true, init, CheckSemBlock, existed, error);
    return m ? std::make_shared<NamedSemaphore>(std::move(m)) : nullptr;
}

WaitResult NamedSemaphore::Wait(int32_t ms)
{
    KernelMapping& m = *m_map;
    if (m.pid != getpid())
        return WaitResult::kFailed;
    auto* b = static_cast<SemBlock*>(m.base);
    const Deadline deadline(ms);
    for (;;) {
        uint32_t seen;
        {
            SemLock lock(b);
            uint32_t used = 0;
            SemHolder* own = nullptr;
            SemHolder* freeSlot = nullptr;
            for (uint32_t i = 0; i < kMaxHolders; ++i) {
                SemHolder& h = b->holders[i];
                if (h.pid != 0 && h.pid != m.pid && !OfdLockedElsewhere(m.fd, 1 + i))
                    h = SemHolder{}; // its process is gone, and its units with it
                if (h.pid == m.pid)
                    own = &h;
                else if (h.pid == 0 && !freeSlot)
                    freeSlot = &h;
                used += h.units;
            }
            if (used < b->max) {
                if (!own) {
                    if (!freeSlot || OfdLock(m.fd, F_WRLCK, 1 + (freeSlot - b->holders), false) < 0)
                        return WaitResult::kFailed;
                    own = freeSlot;
                    own->pid = m.pid;
                }
                ++own->units;
                return WaitResult::kAcquired;
            }
            seen = b->seq.load(std::memory_order_acquire);
        }
        const auto slice = deadline.Slice(kHolderPoll);
        if (slice.count() == 0)
            return WaitResult::kTimeout;
        FutexWait(&b->seq, seen, slice);
    }
}

bool NamedSemaphore::Release()
{
    KernelMapping& m = *m_map;
    return m.pid == getpid() && GiveBackUnits(static_cast<SemBlock*>(m.base), m.fd, m.pid, false);
}

namespace {
// True while the thread `tid` of this process has not ended.
bool ThreadOfThisProcessRuns(uint32_t tid)
{
    return syscall(SYS_tgkill, getpid(), static_cast<pid_t>(tid), 0) == 0 || errno != ESRCH;
}
} // namespace

detail::KernelMapping::~KernelMapping()
{
    if (fd < 0)
        return;
    if (pid != getpid()) { // inherited through fork: the parent's locks are not ours to touch
        munmap(base, size);
        close(fd);
        return;
    }
    if (kind == 'm') {
        const uint64_t owner = ownerToken.load(std::memory_order_acquire);
        const bool own = owner != 0 && owner == ThreadToken();
        if (owner != 0 && !own && ThreadOfThisProcessRuns(ownerTid.load(std::memory_order_relaxed)))
            return; // another thread owns it and runs on: the mutex stays mapped for good
        // An owner that has ended left the mutex abandoned (robust): the next waiter is told so,
        // and this mapping goes like any other.
        auto* block = static_cast<MutexBlock*>(base);
        for (; own && depth > 0; --depth)
            pthread_mutex_unlock(&block->mutex);
    } else if (kind == 'e') {
        GiveBackUnits(static_cast<SemBlock*>(base), fd, pid, true);
    }
    {
        Cache& cache = Cache::TheCache();
        std::lock_guard lock(cache.mutex);
        auto it = cache.map.find(posix);
        if (it != cache.map.end() && it->second.expired())
            cache.map.erase(it);
    }
    {
        GuardLock guard(fd);
        if (FlockRetry(fd, LOCK_EX | LOCK_NB) == 0)
            shm_unlink(posix.c_str()); // the last holder
    }
    munmap(base, size);
    close(fd);
}

} // namespace plat

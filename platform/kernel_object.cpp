#include "platform/kernel_object.h"

#include "platform/deadline.h"
#include "platform/format.h"
#include "platform/registry.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <thread>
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

// Where an object is kept: a file in the folder "objects" beside the registry store, named
// "<namespace>.<kind>.<name>", mapped shared. The store's folder belongs to the store's group (README:
// /var/lib/krv, root:krv 2770), so only the store's users can make an object there: the objects
// folder takes that group and mode 2770 (0700 beside a store whose group may not write its folder),
// an object the group's mode 0660 (0600). A folder or object that a user outside the group may have
// made or may write (owner neither root nor the effective user, group not the store's; or writable
// by others) is not used. Every wait for another process's hold on an object is bounded.
//
// How an object is kept (all on its descriptor):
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
    std::string path; // the object's file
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

// How long an open or a close waits for another process's guard or hold of an object. Both are
// held for a few system calls; a process that keeps them longer is hung or hostile, and nobody waits
// for it without end. Real time: the other side is another process.
constexpr std::chrono::milliseconds kGuardBound(2000);

// Runs `attempt` (true: done; false with errno EAGAIN/EWOULDBLOCK/EACCES/EINTR: try again) until
// it succeeds, fails otherwise, or `bound` has passed (false, errno ETIMEDOUT).
template <class F>
bool Retry(F&& attempt, std::chrono::milliseconds bound)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    auto pause = std::chrono::microseconds(100);
    for (;;) {
        if (attempt())
            return true;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EACCES && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() >= end) {
            errno = ETIMEDOUT;
            return false;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(5));
    }
}

class GuardLock
{
  public:
    explicit GuardLock(int fd) : m_fd(fd)
    {
        m_held = Retry([fd] { return OfdLock(fd, F_WRLCK, 0, false) == 0; }, kGuardBound);
    }
    ~GuardLock()
    {
        if (m_held)
            OfdLock(m_fd, F_UNLCK, 0, false);
    }
    GuardLock(const GuardLock&) = delete;
    GuardLock& operator=(const GuardLock&) = delete;
    bool Held() const { return m_held; }

  private:
    int m_fd;
    bool m_held = false;
};

int FlockRetry(int fd, int op)
{
    int rc;
    do
        rc = flock(fd, op);
    while (rc < 0 && errno == EINTR);
    return rc;
}

// A shared hold, bounded: another process may hold the object exclusively only for a moment.
bool FlockShared(int fd)
{
    return Retry([fd] { return flock(fd, LOCK_SH | LOCK_NB) == 0; }, kGuardBound);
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
using CheckFn = bool (*)(void* base, bool fresh);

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

// Opens (create: or creates) the object and maps `size` bytes of it (0: all of an existing one).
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
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.map.find(path); it != cache.map.end() && (cached = it->second.lock())) {
        if (size > cached->size) {
            Fail(error, EINVAL);
            return nullptr;
        }
        if (existed)
            *existed = true;
        return cached;
    }

    const mode_t mode = folder.shared ? 0660 : 0600;
    constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    for (int attempt = 0;; ++attempt) {
        if (attempt == 100) { // removed and made again under our hands every time
            Fail(error, EBUSY, Format("the named object %s keeps being removed and made again", path));
            return nullptr;
        }
        int fd = create ? openat(folder.fd, file.c_str(), kFlags | O_CREAT | O_EXCL, mode) : -1;
        if (fd >= 0) {
            // made here: the store's group and mode, whatever the umask
            struct stat made = {};
            if (folder.shared && fstat(fd, &made) == 0 && made.st_gid != folder.group)
                (void)!fchown(fd, static_cast<uid_t>(-1), folder.group);
            fchmod(fd, mode);
        } else if (!create || errno == EEXIST) {
            fd = openat(folder.fd, file.c_str(), kFlags);
        }
        if (fd < 0) {
            if (create && errno == ENOENT)
                continue; // removed by its last holder between the two opens
            const int e = errno;
            Fail(error, e, e == ENOENT ? std::string() : Format("the named object %s: %s", path, std::strerror(e)));
            return nullptr;
        }
        int err = 0;
        std::string why;
        void* base = MAP_FAILED;
        size_t mapSize = size;
        bool fresh = false;
        struct stat st = {};
        if (fstat(fd, &st) != 0) {
            err = errno;
        } else if (!S_ISREG(st.st_mode) || !Trusted(st, folder)) {
            err = EPERM;
            why = Format("the named object %s (%s) is not used: a user outside the store's group (gid %u) may have "
                         "made it or may write it",
                         path, ModeText(st), static_cast<unsigned>(folder.group));
        }
        if (!err) {
            GuardLock guard(fd);
            if (!guard.Held()) {
                err = ETIMEDOUT;
            } else if (fstat(fd, &st) < 0) {
                err = errno;
            } else if (st.st_nlink == 0) { // removed by its last holder meanwhile: open again
                err = -1;
            } else {
                fresh = FlockRetry(fd, LOCK_EX | LOCK_NB) == 0;
                if (fresh && !create) {
                    unlinkat(folder.fd, file.c_str(), 0); // left behind by holders that are gone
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
            // with LOCK_EX held this converts it; without, another process holds LOCK_EX for the
            // moment of its last close
            if (!err && !(fresh ? FlockRetry(fd, LOCK_SH) == 0 : FlockShared(fd)))
                err = errno;
            if (err == ETIMEDOUT)
                why = Format("the named object %s (%s): another process keeps it locked; gave up after %ld ms", path,
                             ModeText(st), static_cast<long>(kGuardBound.count()));
        }
        if (err) {
            if (base != MAP_FAILED)
                munmap(base, mapSize);
            close(fd);
            if (err == -1)
                continue;
            Fail(error, err, why.empty() && err != ENOENT ? Format("the named object %s: %s", path, std::strerror(err))
                                                          : why);
            return nullptr;
        }
        auto m = std::make_shared<KernelMapping>();
        m->path = path;
        m->kind = kind;
        m->fd = fd;
        m->base = base;
        m->size = mapSize;
        m->pid = getpid();
        cache.map[path] = m;
        if (existed)
            *existed = !fresh;
        t_lastError.clear();
        return m;
    }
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
// its slot is swept by its missing descriptor lock anyway). It is held for a look at the holders;
// a process that keeps it longer is hung or hostile, so it is waited for until the caller's deadline
// (`deadline`), or for kGuardBound of real time (null).
class SemLock
{
  public:
    SemLock(SemBlock* b, const Deadline* deadline) : m_b(b)
    {
        const auto realEnd = std::chrono::steady_clock::now() + kGuardBound;
        int rc;
        for (;;) {
            rc = pthread_mutex_trylock(&m_b->guard);
            if (rc != EBUSY)
                break;
            std::chrono::nanoseconds slice = std::chrono::milliseconds(20);
            if (deadline) {
                slice = deadline->Slice(slice);
            } else {
                const auto left = realEnd - std::chrono::steady_clock::now();
                slice = left.count() > 0 ? std::min<std::chrono::nanoseconds>(slice, left) : std::chrono::nanoseconds(0);
            }
            if (slice.count() == 0)
                break;
            rc = ClockLock(&m_b->guard, slice);
            if (rc != ETIMEDOUT)
                break;
        }
        if (rc == EOWNERDEAD) {
            pthread_mutex_consistent(&m_b->guard);
            rc = 0;
        }
        m_held = rc == 0;
    }
    ~SemLock()
    {
        if (m_held)
            pthread_mutex_unlock(&m_b->guard);
    }
    SemLock(const SemLock&) = delete;
    SemLock& operator=(const SemLock&) = delete;
    bool Held() const { return m_held; }

  private:
    SemBlock* m_b;
    bool m_held = false;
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
        SemLock lock(b, nullptr);
        if (!lock.Held())
            return false;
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
            SemLock lock(b, &deadline);
            if (!lock.Held())
                return WaitResult::kTimeout; // the state lock held past the deadline by another process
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

std::string NamedSemaphore::Describe() const
{
    const KernelMapping& m = *m_map;
    struct stat st = {};
    std::string out = m.path;
    if (fstat(m.fd, &st) == 0)
        out += " (" + ModeText(st) + ")";
    auto* b = static_cast<SemBlock*>(m.base);
    SemLock lock(b, nullptr);
    if (!lock.Held())
        return out + ", its state kept locked by another process";
    std::string holders;
    for (const SemHolder& h : b->holders)
        if (h.pid != 0 && h.units > 0)
            holders += (holders.empty() ? "" : ", ") + std::to_string(h.pid);
    return out + (holders.empty() ? ", held by no process" : ", held by process " + holders);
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
        auto it = cache.map.find(path);
        if (it != cache.map.end() && it->second.expired())
            cache.map.erase(it);
    }
    {
        // the last holder removes the name, when it still names this object (a guard that another
        // process keeps past its bound leaves the file to the next opener, which starts it fresh)
        GuardLock guard(fd);
        struct stat mine = {}, named = {};
        if (guard.Held() && FlockRetry(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &mine) == 0 &&
            lstat(path.c_str(), &named) == 0 && mine.st_dev == named.st_dev && mine.st_ino == named.st_ino)
            unlink(path.c_str());
    }
    munmap(base, size);
    close(fd);
}

} // namespace plat

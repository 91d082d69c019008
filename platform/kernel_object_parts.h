// The inside of the named kernel objects (platform/kernel_object.h), shared by the three units that
// make them, one concern each:
// - kernel_object.cpp: the objects a caller uses (sections, mutexes, semaphores): what a mutex's or
//   a semaphore's memory holds, and how a thread takes one and gives it back;
// - kernel_object_file.cpp: an object's file, its record and its memory: where the file lives, what
//   a file must be to be used, how an open makes it, finds it or starts it again, how its memory is
//   made and checked, and the one mapping of an object per process;
// - kernel_object_watch.cpp: the wait for another process's release, and the watch that wakes a
//   waiter when the holder it waits for dies.
//
// Locks, in the order they are taken: an object's `lock` (this process's side of a mutex or
// semaphore), then the watch's. The cache's lock (one mapping per object) is held alone, but for a
// fork, when the watch's is taken after it.
#pragma once

#include "platform/kernel_object.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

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

} // namespace plat

namespace plat::kobject {

using detail::KernelMapping;

// The start of a mutex's or semaphore's memory. Plain numbers that any member may have written.
struct Header
{
    uint32_t magic;
    uint32_t seq;     // futex word: bumped by a release that finds waiters
    uint32_t waiters; // threads of any process that wait for a release (a hint)
    uint32_t spare;
};

static_assert(std::atomic_ref<uint32_t>::is_always_lock_free && std::atomic_ref<int32_t>::is_always_lock_free);

template <class T>
std::atomic_ref<T> Shared(T& word)
{
    return std::atomic_ref<T>(word);
}

// This process's generation (kernel_object_file.cpp): a child made by fork gets a new one, so that
// the objects it inherited (and their locks, which belong to the parent's descriptors too) are left
// alone.
uint64_t Generation();

inline bool OfThisProcess(const KernelMapping& m)
{
    return m.generation == Generation();
}

// ---- the object's file (kernel_object_file.cpp)

using InitFn = std::function<void(void* base)>;
using CheckFn = bool (*)(const void* base);

// Opens (create: or creates) the object and attaches its memory, at least `size` bytes (0: an
// existing one whatever its size), started by `init` when this open made it and checked by `check`.
// Every open of one name in this process shares one mapping.
std::shared_ptr<KernelMapping> Attach(char kind, std::string_view name, size_t size, bool create,
                                      const InitFn& init, CheckFn check, bool* existed, int* error);

// A refusal or failure of the calling thread's open, with its reason kept for KernelObjectError.
void Fail(int* error, int code, std::string why = std::string());

// A file's owner, group and mode, for messages.
std::string ModeText(const struct stat& st);

// An open-file-description lock of `type` on `byte` of `fd`, not waited for (fcntl's answer).
int OfdLock(int fd, short type, off_t byte);

// Whether an error of a lock not waited for means "held by another".
bool Busy(int e);

// ---- the objects a caller uses (kernel_object.cpp)

// Lets go of what this process holds of the object (a mutex it owns, the units of a semaphore),
// as its last mapping goes.
void LetGoOfHolds(KernelMapping& m);

// ---- waiting for another process's release (kernel_object_watch.cpp)

// Wakes every process's waiters on the futex word `seq`.
void Bump(uint32_t* seq);

// After a release: wakes the waiters of every process, when there are any.
inline void WakeWaiters(Header* h)
{
    if (Shared(h->waiters).load() != 0)
        Bump(&h->seq);
}

// Sleeps on the futex word `word` while it holds `seen`, for at most `slice`.
void FutexWait(uint32_t* word, uint32_t seen, std::chrono::nanoseconds slice);

// How long a waiter sleeps before it looks again whether the holder died (a release wakes it at
// once, and so does a death that the watch sees): from 1 ms, doubling to 8 ms.
constexpr std::chrono::milliseconds kFirstLook(1);
constexpr std::chrono::milliseconds kLastLook(8);

// The real time a waiter sleeps before its next look (`look`), or until woken when looks are off.
std::chrono::nanoseconds UntilLook(std::chrono::milliseconds look);

// A process that a waiting thread follows.
struct FollowedProcess
{
    pid_t pid;
    uint64_t id;
};

// The holders that one wait of a thread follows (the watch), let go when the wait ends.
class Following
{
  public:
    Following(uint32_t* word, pid_t self) : m_word(word), m_self(self) {}
    ~Following();
    Following(const Following&) = delete;
    Following& operator=(const Following&) = delete;

    // Follows the processes `holders` (and no others); false when one of them has just been found
    // ended.
    bool Follow(std::span<const pid_t> holders);

  private:
    uint32_t* m_word;
    pid_t m_self;
    std::vector<FollowedProcess> m_list;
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

// fork: the watch's side of the handlers that the object file's cache puts in place.
void WatchBeforeFork();
void WatchAfterForkInParent();
void WatchAfterForkInChild();

} // namespace plat::kobject

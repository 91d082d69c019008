// The named objects a caller uses (platform/kernel_object.h): shared sections, mutexes and
// semaphores. What a mutex's or a semaphore's memory holds, and how a thread takes one and gives it
// back; the object's file and memory are kernel_object_file.cpp's, the wait for another process's
// release kernel_object_watch.cpp's.
//
// A mutex: its owner process holds flock(LOCK_EX) on the object's file (flock and byte-range locks
// do not meet; a flock pair costs half of a byte-range pair, and a named mutex is taken around every
// port operation). A semaphore: unit i is an open-file-description write lock on byte 16 + i of the
// file. The memory holds plain numbers that any member of the store's group may have written: a
// hint for waiters and for messages, never what decides who holds what.
#include "platform/kernel_object_parts.h"

#include "platform/deadline.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace plat {

namespace kobject {

namespace {

constexpr uint32_t kMutexMagic = 0x324D524Bu;     // "KRM2"
constexpr uint32_t kSemaphoreMagic = 0x3253524Bu; // "KRS2"
constexpr uint32_t kMaxUnits = 64;

constexpr off_t kFirstUnitByte = 16;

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

} // namespace

} // namespace kobject

using namespace kobject;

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

void kobject::LetGoOfHolds(KernelMapping& m)
{
    if (m.kind == 'm' && m.owner != 0)
        LetGo(m, false);
    else if (m.kind == 'e')
        GiveBackUnits(m, true);
}

} // namespace plat

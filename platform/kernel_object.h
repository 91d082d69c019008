// Named kernel objects shared between processes: shared sections, mutexes and semaphores.
//
// Names: a name (case-sensitive, any bytes) lives in the namespace $KRV_NAMESPACE (default "krv")
// beside the registry store: it becomes the file "<store's folder>/objects/<namespace>.<kind>.<name>"
// (bytes other than letters, digits, '_', '-' and '.' escaped as %XX), which names the object's
// memory, a System V shared memory segment of the object's size. Every user of
// the store shares them: the objects folder takes the store folder's group (the store's group) and
// mode 2770, each object mode 0660, whatever the umask (0700 and 0600 beside a store whose folder
// its group may not write). A folder or object that a user outside the store's group may have made
// or may write (owner neither root nor the effective user and group not the store's, or writable by
// others) is not used, nor is a file there that is not an object of this kind: not a regular file,
// more than one link (a link to another file), or not the objects' group and mode (beside a private
// store: not this user's, mode 0600). Create then fails with EPERM and KernelObjectError names the
// file, its owner and why. Each kind has its own names: a mutex and a section may share one.
//
// Trust: every member of the store's group may write every object. Holds are locks that the kernel
// keeps for a descriptor (and drops when it is closed or its process dies); the files and the memory
// hold plain numbers, never a pointer: a member who rewrites or truncates one may deny the object (a
// wait that times out, a mutex that looks abandoned, a claim refused, an open refused) but neither
// crash nor steer another process. The memory cannot be shrunk or taken away from a process that has
// it (a segment's size is fixed), and an open uses only a segment that the file's maker made for the
// object (its maker and owner, group, mode, size): one that the file names otherwise is refused.
//
// Lifetime: an object lives while some process holds it open; a process that dies gives up its
// holds with its descriptors; the next opener of an object that no live process holds makes it
// again (a new file: zeroed section, free mutex, full semaphore), and the last holder to close
// removes it. The memory goes with its last user (the kernel removes it, whether that user closed
// it or died): nothing is left behind. Within a process every open of one name shares one mapping;
// the object is let go when the last of them is destroyed. Objects are meant for the process that
// opened them: a child made by fork cannot wait on its parent's (it opens its own). Every process
// that shares an object must share the kernel's System V IPC namespace (one machine, or one
// container).
//
// Waits take clock milliseconds, a negative value meaning no limit (platform/deadline.h); a wait
// with a limit ends by it whatever another process does with the object. A release wakes the
// waiters of every process at once, and so does a holder's death (once the kernel has let the
// holder's locks go) through a thread of the waiter's process that watches the holders its waiters
// wait for (started by the first such wait, joined when the library is unloaded or the process
// exits); a waiter also looks for a dead holder by itself, every 1 to 8 ms. Opening and closing
// wait for another process's hold of an object for at most two seconds of real time (Create then
// fails with ETIMEDOUT). Waits answer WaitResult:
// - kAcquired: the caller now owns the mutex / holds one unit of the semaphore;
// - kAbandoned (mutexes only): the owner ended (thread exit, process death) without releasing; the
//   caller now owns the mutex, and whatever it guards may be half-updated;
// - kTimeout; kFailed (bad object; errno-style detail is not kept).
//
// Mutex: recursive for its owner thread (each acquisition needs its own Release); Release by a
// thread that does not own it answers false and changes nothing. Destroying the last reference to a
// mutex that the destroying thread owns releases it; one that another thread of this process owns
// stays mapped until that thread releases it or ends.
//
// Semaphore: a count of units from 0 up to its maximum (at most 64), starting full. A unit is held
// by a process, not a thread (any thread of the holding process may release it); the units of a
// process that ends, or lets go of the object, are free again.
#pragma once

#include "platform/handle.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace plat {

enum class WaitResult { kAcquired, kAbandoned, kTimeout, kFailed };

namespace detail {
struct KernelMapping; // one process's view of one named object (kernel_object_parts.h)

// For tests: whether a waiter also looks by itself for a dead holder every 1 to 8 ms (on, the
// default). Off, only a release, a holder's death that the watch sees, or the wait's end wakes it.
void SetWaitersLookForDeadHolders(bool on);

// For tests: what makes an object's memory in place of shmget (null, the default: shmget itself),
// so that a test can find the system's shared memory segments used up.
using SegmentMaker = int (*)(key_t key, size_t size, int flags);
void SetSegmentMaker(SegmentMaker make);
}

// The file of a named object of the given kind ('s' section, 'm' mutex, 'e' semaphore).
std::string KernelObjectPath(char kind, std::string_view name);

// Why the calling thread's last Create or OpenExisting failed: the object or folder, its owner and
// the reason ("" after one that succeeded).
std::string KernelObjectError();

class SharedSection final : public HandleObject
{
  public:
    // Opens the section or creates it with `size` zero bytes. `existed` tells which. Null on
    // failure (errno-style code in `error`), e.g. when an existing section is smaller than `size`.
    static std::shared_ptr<SharedSection> Create(std::string_view name, size_t size, bool* existed = nullptr,
                                                 int* error = nullptr);
    // Opens a section that a live process holds; null (ENOENT) when there is none.
    static std::shared_ptr<SharedSection> OpenExisting(std::string_view name, int* error = nullptr);

    void* Data() const;
    size_t Size() const;

    explicit SharedSection(std::shared_ptr<detail::KernelMapping> m) : m_map(std::move(m)) {}

  private:
    std::shared_ptr<detail::KernelMapping> m_map;
};

class NamedMutex final : public HandleObject
{
  public:
    // Opens the mutex or creates it, not owned.
    static std::shared_ptr<NamedMutex> Create(std::string_view name, bool* existed = nullptr,
                                              int* error = nullptr);

    WaitResult Wait(int32_t ms);
    bool Release();

    explicit NamedMutex(std::shared_ptr<detail::KernelMapping> m);
    ~NamedMutex() override;

  private:
    std::shared_ptr<detail::KernelMapping> m_map;
};

class NamedSemaphore final : public HandleObject
{
  public:
    // Opens the semaphore or creates it with `maxCount` free units (1 to 64; EINVAL else). An
    // existing semaphore keeps its own maximum; this process takes no more units than `maxCount`.
    static std::shared_ptr<NamedSemaphore> Create(std::string_view name, uint32_t maxCount,
                                                  bool* existed = nullptr, int* error = nullptr);

    // kAcquired (one unit taken), kTimeout or kFailed.
    WaitResult Wait(int32_t ms);
    // Gives back one unit this process holds; false when it holds none.
    bool Release();

    // The semaphore for a trace line: its file, owner, group and mode, and the processes that hold
    // units ("held by process 123").
    std::string Describe() const;

    NamedSemaphore(std::shared_ptr<detail::KernelMapping> m, uint32_t maxCount)
        : m_map(std::move(m)), m_maxCount(maxCount)
    {
    }

  private:
    std::shared_ptr<detail::KernelMapping> m_map;
    uint32_t m_maxCount;
};

} // namespace plat

// Handles: opaque 32-bit ids from one table per process, each naming an object the table owns (a file
// descriptor with its closer, a kernel object, an event).
//
// Contract:
// - A handle is never 0 ("no handle") and never all ones ("invalid handle"), and never has its top
//   bit set, so it cannot be mistaken for either or for a negative status code. Code may store
//   handles in 32-bit fields, shared memory included (a value means something only in the process
//   that made it).
// - A handle that was closed never resolves again: every slot carries a generation that changes on
//   each reuse, and freed slots are reused oldest first, so a stale value (a handle closed twice, a
//   copy kept after close) finds nothing instead of someone else's descriptor. The generation has 15
//   bits; a stale value could only match again after 32767 reuses of its very slot.
// - Lookup hands out a shared_ptr: the object lives until the last user lets go, so a close on one
//   thread never pulls a descriptor from under a read on another; the closer runs when the last
//   reference goes, outside the table's lock.
// - Every call is thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace plat {

using Handle = uint32_t;
constexpr Handle kNoHandle = 0;
constexpr Handle kInvalidHandle = 0xFFFFFFFFu;

// What a handle owns; the owner's destructor releases it.
class HandleObject
{
  public:
    virtual ~HandleObject() = default;
};

// A file descriptor and the call that closes it (close(2) unless given).
class FdObject final : public HandleObject
{
  public:
    explicit FdObject(int fd, std::function<void(int)> closer = {});
    ~FdObject() override;
    FdObject(const FdObject&) = delete;
    FdObject& operator=(const FdObject&) = delete;
    int Fd() const { return m_fd; }

  private:
    int m_fd;
    std::function<void(int)> m_closer;
};

// Enters an object into the table. kInvalidHandle when the object is null or the table is full
// (65534 open handles).
Handle AddHandle(std::shared_ptr<HandleObject> object);
// Enters a descriptor with its closer; on kInvalidHandle the descriptor has been closed already.
Handle AddFdHandle(int fd, std::function<void(int)> closer = {});

// The object of a live handle, or null for 0, all ones, stale and unknown values.
std::shared_ptr<HandleObject> LookupHandle(Handle h);

// The object of a live handle when it is a T, else null.
template <class T> std::shared_ptr<T> LookupHandleAs(Handle h)
{
    return std::dynamic_pointer_cast<T>(LookupHandle(h));
}

// The descriptor object of a live fd handle (keep it while using the descriptor), else null.
inline std::shared_ptr<FdObject> LookupFd(Handle h)
{
    return LookupHandleAs<FdObject>(h);
}

// Removes a handle from the table; false when it is not live. The object is released when its last
// user lets go.
bool CloseHandle(Handle h);

// Live handles of this process (diagnostics and leak checks in tests).
size_t HandleCount();

} // namespace plat

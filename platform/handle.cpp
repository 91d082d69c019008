/*
 * Maps 32-bit handles to shared objects through one table per process, guarded by a mutex. The
 * free functions forward to that table, where Add fills a slot and packs its index and generation
 * into the handle, and Find checks both again for Lookup and Close. Closing a handle drops just
 * the table's reference, so FdObject closes its descriptor when the last holder lets go.
 */
#include "platform/handle.h"

#include <deque>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace plat {

FdObject::FdObject(int fd, std::function<void(int)> closer) : m_fd(fd), m_closer(std::move(closer)) {}

// A given closer replaces close(2) rather than preceding it; a negative descriptor is left alone,
// and its closer is not called.
FdObject::~FdObject()
{
    if (m_fd < 0)
        return;
    if (m_closer)
        m_closer(m_fd);
    else
        ::close(m_fd);
}

namespace {

// value = generation << 16 | (index + 1): the low half is never 0, the top bit never set.
constexpr uint32_t kMaxSlots = 0xFFFEu;
constexpr uint32_t kMaxGeneration = 0x7FFFu;

// A slot with a null object is free, but keeps its generation for the next use.
struct Slot
{
    uint32_t generation = 1;
    std::shared_ptr<HandleObject> object;
};

class Table
{
  public:
    Handle Add(std::shared_ptr<HandleObject> object)
    {
        if (!object)
            return kInvalidHandle;
        std::lock_guard lock(m_mutex);
        uint32_t index;
        if (!m_free.empty()) {
            index = m_free.front();
            m_free.pop_front();
        } else if (m_slots.size() < kMaxSlots) {
            index = static_cast<uint32_t>(m_slots.size());
            m_slots.emplace_back();
        } else {
            // `object` still owns its target here and, as a parameter, is destroyed after the lock
            // is released, so a closer it triggers runs unlocked.
            return kInvalidHandle;
        }
        Slot& s = m_slots[index];
        s.object = std::move(object);
        ++m_live;
        // The first handle is 1 << 16 | 1, or 0x10001.
        return s.generation << 16 | (index + 1);
    }

    std::shared_ptr<HandleObject> Lookup(Handle h)
    {
        std::lock_guard lock(m_mutex);
        Slot* s = Find(h);
        return s ? s->object : nullptr;
    }

    bool Close(Handle h)
    {
        std::shared_ptr<HandleObject> released; // let go outside the lock: closers may block
        {
            std::lock_guard lock(m_mutex);
            Slot* s = Find(h);
            if (!s)
                return false;
            released = std::move(s->object);
            // Changing the generation at close makes old copies stale at once; after 0x7FFF it
            // returns to 1, skipping 0.
            s->generation = s->generation == kMaxGeneration ? 1 : s->generation + 1;
            m_free.push_back((h & 0xFFFFu) - 1);
            --m_live;
        }
        return true;
    }

    size_t Count()
    {
        std::lock_guard lock(m_mutex);
        return m_live;
    }

  private:
    // The caller must hold m_mutex, also while it uses the returned pointer, since Add may move
    // the slots.
    Slot* Find(Handle h)
    {
        const uint32_t low = h & 0xFFFFu;
        if (low == 0 || low > m_slots.size() || (h >> 16) > kMaxGeneration)
            return nullptr;
        Slot& s = m_slots[low - 1];
        return s.object && s.generation == (h >> 16) ? &s : nullptr;
    }

    std::mutex m_mutex;
    std::vector<Slot> m_slots;
    std::deque<uint32_t> m_free; // oldest freed first, so a slot rests as long as possible
    size_t m_live = 0;
};

Table& TheTable()
{
    static Table* table = new Table; // never destroyed: handles may be closed during exit
    return *table;
}

} // namespace

Handle AddHandle(std::shared_ptr<HandleObject> object)
{
    return TheTable().Add(std::move(object));
}

Handle AddFdHandle(int fd, std::function<void(int)> closer)
{
    return AddHandle(std::make_shared<FdObject>(fd, std::move(closer)));
}

std::shared_ptr<HandleObject> LookupHandle(Handle h)
{
    return TheTable().Lookup(h);
}

bool CloseHandle(Handle h)
{
    return TheTable().Close(h);
}

size_t HandleCount()
{
    return TheTable().Count();
}

} // namespace plat

// CImmediateSlot: the bytes of PrintImmediate waiting to be written at once, by the asynchronous send
// between its jobs or by PrintImmediate itself. It owns the bytes and their lock. Each placing gets a
// ticket; whoever writes takes the bytes out (Take) and reports the write's result (Written), which
// PrintImmediate waits for by its ticket.
#pragma once

#include "comm/buffers.h"
#include "platform/critsec.h"

#include <cstdint>
#include <vector>

class CImmediateSlot {
public:
    // Puts bytes into the slot (replacing what waits there): the ticket of this placing.
    uint64_t Place(std::vector<uint8_t> bytes, int32_t station, uint32_t timeout);
    // Takes the waiting bytes out: false when the slot is empty.
    bool Take(std::vector<uint8_t>& bytes, int32_t& station, uint32_t& timeout);
    // The write of the bytes taken last ended with `result`.
    void Written(int32_t result);

    // What the placer of `ticket` finds when it looks.
    enum class Look {
        kWritten,  // the bytes were written, `result` holds the write's result
        kMine,     // the placer took its bytes back into `mine` to write them itself
        kWaiting,  // they still wait, or are being written
        kWithdrawn // `expired()`: the bytes were withdrawn (when still waiting), nobody writes them later
    };
    // `mayTake`: the placer may take its own bytes when they still wait. `expired` is asked only when
    // the bytes are neither written nor taken.
    template <class Expired>
    Look LookAt(uint64_t ticket, bool mayTake, Expired&& expired, std::vector<uint8_t>& mine, int32_t& result)
    {
        CCritSecLock lock(&m_lock, "SendImmediate", __LINE__);
        if (m_written == ticket) {
            result = m_result;
            return Look::kWritten;
        }
        if (mayTake && m_full && m_placed == ticket) {
            mine = TakeBytes();
            m_taken = ticket;
            return Look::kMine;
        }
        if (!expired())
            return Look::kWaiting;
        if (m_full && m_placed == ticket) {
            m_bytes.clear();
            m_full = false;
        }
        return Look::kWithdrawn;
    }
    // The placer wrote its own bytes of `ticket` with `result`.
    void WrittenByPlacer(uint64_t ticket, int32_t result);

private:
    std::vector<uint8_t> TakeBytes();

    plat::CriticalSection m_lock; // everything below
    std::vector<uint8_t> m_bytes;
    bool m_full = false;   // bytes wait to be taken
    uint64_t m_placed = 0; // tickets: of the bytes placed last, taken last and written last
    uint64_t m_taken = 0;
    uint64_t m_written = 0;
    int32_t m_station = 0;
    uint32_t m_timeout = 0;
    int32_t m_result = 0; // of the write of ticket m_written
};

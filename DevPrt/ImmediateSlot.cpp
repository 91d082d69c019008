/*
 * Hands one block of bytes from its placer to whoever writes it, and records the write's result
 * under the placing's ticket. TakeBytes relies on its caller for the lock.
 */
#include "DevPrt/ImmediateSlot.h"

#include <utility>

std::vector<uint8_t> CImmediateSlot::TakeBytes()
{
    std::vector<uint8_t> bytes = std::move(m_bytes);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    m_bytes.clear();
    m_full = false;
    return bytes;
}

uint64_t CImmediateSlot::Place(std::vector<uint8_t> bytes, int32_t station, uint32_t timeout)
{
    CCritSecLock lock(&m_lock, "SendImmediate", __LINE__);
    m_bytes = std::move(bytes);
    m_full = true;
    m_station = station;
    m_timeout = timeout;
    // The first ticket is 1, so the initial m_written of 0 matches no placing.
    return ++m_placed;
}

bool CImmediateSlot::Take(std::vector<uint8_t>& bytes, int32_t& station, uint32_t& timeout)
{
    CCritSecLock lock(&m_lock, "TakeImmediate", __LINE__);
    if (!m_full)
        return false;
    bytes = TakeBytes();
    m_taken = m_placed;
    station = m_station;
    timeout = m_timeout;
    return true;
}

void CImmediateSlot::Written(int32_t result)
{
    CCritSecLock lock(&m_lock, "ImmediateWritten", __LINE__);
    m_written = m_taken;
    m_result = result;
}

void CImmediateSlot::WrittenByPlacer(uint64_t ticket, int32_t result)
{
    CCritSecLock lock(&m_lock, "SendImmediate", __LINE__);
    m_written = ticket;
    m_result = result;
}

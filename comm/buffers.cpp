/*
 * Provides the waiting, locking and buffering pieces that received bytes pass through. The ring
 * keeps a byte count beside its two positions, because equal positions can mean either empty or
 * full and only the count tells which. The section guards set their pointer to null once they have
 * acted, so the destructor can repeat the call without effect. The block collector fills one
 * buffer at a time and moves each finished one out, which leaves its own pointer null until
 * another block is started.
 */
#include "comm/buffers.h"

#include "platform/clock.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

// ---- CTimeoutTimer

CTimeoutTimer::CTimeoutTimer(int32_t timeoutMs) : m_start(plat::TickCount32()), m_timeout(timeoutMs) {}

void CTimeoutTimer::Restart()
{
    m_start = plat::TickCount32();
}

bool CTimeoutTimer::IsExpired() const
{
    if (m_timeout == kInfinite)
        return false;
    // Zero needs its own answer: in the starting tick Remaining gives 0, which the test below does
    // not count as expired.
    if (m_timeout == 0)
        return true;
    return Remaining() < 0;
}

int32_t CTimeoutTimer::Remaining() const
{
    if (m_timeout == kInfinite)
        return kInfinite;
    // The sum is unsigned so that the deadline may wrap: a start of 0xFFFFFFF0 with 32 ms gives
    // the deadline 0x10.
    return plat::TickDiff(m_start + static_cast<uint32_t>(m_timeout), plat::TickCount32());
}

// ---- guards

void CCritSecLock::Unlock()
{
    if (m_cs)
        m_cs->Leave();
    m_cs = nullptr;
}

// The holder's name and line are read while the section is still held; after Leave another thread
// could enter and replace them. `cs` must not be null.
CCritSecUnlock::CCritSecUnlock(plat::CriticalSection* cs)
    : m_cs(cs->IsHeldByCurrentThread() ? cs : nullptr), m_holder(cs->HolderName()), m_line(cs->HolderLine())
{
    if (m_cs)
        m_cs->Leave();
}

void CCritSecUnlock::Relock()
{
    if (m_cs)
        m_cs->Enter(m_holder, m_line);
    m_cs = nullptr;
}

// ---- CCircularBuffer

const char* CBufferError::what() const noexcept
{
    switch (m_number) {
    case 1: return "receive ring full";
    case 2: return "receive ring empty";
    case 3: return "receive ring storage not allocated";
    default: return "receive ring error";
    }
}

CCircularBuffer::CCircularBuffer() : m_data(new (std::nothrow) uint8_t[kSize])
{
    if (!m_data)
        throw CBufferError(3);
}

uint32_t CCircularBuffer::Write(const void* data, uint32_t len)
{
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    // Limits the copy to the free space: with 4090 bytes unread, a write of 10 stores 6 and
    // returns 6.
    const uint32_t n = std::min(len, kSize - m_count);
    if (n == 0)
        return 0;
    const auto* src = static_cast<const uint8_t*>(data);
    // The copy has two parts when it crosses the end. With m_write at 4090 and n = 10, 6 bytes go
    // to 4090..4095 and 4 to 0..3, and the mask turns 4100 into 4.
    const uint32_t first = std::min(n, kSize - m_write);
    std::memcpy(m_data.get() + m_write, src, first);
    std::memcpy(m_data.get(), src + first, n - first);
    m_write = (m_write + n) & kMask;
    m_count += n;
    return n;
}

uint32_t CCircularBuffer::Read(void* dst, uint32_t size)
{
    const uint32_t n = std::min(size, m_count);
    if (n == 0)
        return 0;
    auto* out = static_cast<uint8_t*>(dst);
    const uint32_t first = std::min(n, kSize - m_read);
    std::memcpy(out, m_data.get() + m_read, first);
    std::memcpy(out + first, m_data.get(), n - first);
    m_read = (m_read + n) & kMask;
    m_count -= n;
    return n;
}

uint32_t CCircularBuffer::ReadLocked(void* dst, uint32_t size, uint32_t& got)
{
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    // Tested before Read, whose 0 would otherwise be stored in `got`. The mutex is recursive, so a
    // thread that already holds it through Lock may call this too.
    if (m_count == 0)
        return 0;
    got = Read(dst, size);
    return got;
}

void CCircularBuffer::PutByte(uint8_t b)
{
    // Checked before anything changes, so the ring is intact after the exception.
    if (m_count == kSize)
        throw CBufferError(1);
    m_data[m_write] = b;
    m_write = (m_write + 1) & kMask;
    ++m_count;
}

uint8_t CCircularBuffer::GetByte()
{
    if (m_count == 0)
        throw CBufferError(2);
    const uint8_t b = m_data[m_read];
    m_read = (m_read + 1) & kMask;
    --m_count;
    return b;
}

void CCircularBuffer::Clear()
{
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    m_count = m_write = m_read = 0;
}

uint32_t CCircularBuffer::GetCount()
{
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    return m_count;
}

// ---- CDataMove

DataBlock CDataMove::PopFront()
{
    if (m_queue.empty())
        return nullptr;
    DataBlock block = std::move(m_queue.front());
    m_queue.pop_front();
    return block;
}

// ---- CMakeBlock

CMakeBlock::CMakeBlock(int32_t blockSize) : m_blockSize(blockSize)
{
    // With a size of 0, Free would always be 0 and the loop in Add would never use up its input.
    if (blockSize < 1)
        throw std::invalid_argument("block size below 1");
    StartBlock();
}

void CMakeBlock::StartBlock()
{
    // The new bytes are left uninitialised; Add overwrites them and FinishBlock zeroes whatever
    // remains.
    m_current = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(m_blockSize));
    m_fill = 0;
}

std::vector<DataBlock> CMakeBlock::Add(const void* data, int32_t len)
{
    std::vector<DataBlock> done;
    const auto* src = static_cast<const uint8_t*>(data);
    while (len > 0) {
        if (!m_current)
            StartBlock();
        // With blocks of 4 and 3 bytes already in, adding 6 takes 1 to complete the first block, 4
        // for a second, and leaves 1 in the third.
        const int32_t n = std::min(len, Free());
        std::memcpy(m_current.get() + m_fill, src, static_cast<size_t>(n));
        m_fill += n;
        src += n;
        len -= n;
        if (Free() == 0) {
            done.push_back(std::move(m_current));
            StartBlock();
        }
    }
    return done;
}

DataBlock CMakeBlock::FinishBlock()
{
    // With nothing collected since the last FinishBlock, the result is a block of zeros only.
    if (!m_current)
        StartBlock();
    std::memset(m_current.get() + m_fill, 0, static_cast<size_t>(Free()));
    // Reset only after the memset, which needs the old fill for both its start and its length.
    m_fill = 0;
    return std::move(m_current);
}

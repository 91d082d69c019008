// Small building blocks of the communication side: a time-out timer on the tick counter, scoped
// critical-section guards, the receive ring of a shared port, a FIFO of data blocks and the
// collector that cuts a byte stream into fixed-size blocks (check scanner images).
#pragma once

#include "platform/critsec.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

// A time-out measured on the 32-bit tick counter; correct across its wrap after 2^32 ms.
class CTimeoutTimer {
public:
    static constexpr int32_t kInfinite = -1;

    // Stores the time-out (-1: never expires, 0: expired at once) and takes the start tick.
    explicit CTimeoutTimer(int32_t timeoutMs);
    void SetTimeout(int32_t timeoutMs) { m_timeout = timeoutMs; } // keeps the start tick
    void Restart();
    bool IsExpired() const;
    // -1 for no limit, else milliseconds left (negative once expired).
    int32_t Remaining() const;

private:
    uint32_t m_start;
    int32_t m_timeout;
};

// Enters the section for the guard's lifetime. Unlock leaves early; the destructor then does nothing.
class CCritSecLock {
public:
    explicit CCritSecLock(plat::CriticalSection* cs, const char* holder = "", int32_t line = -1) : m_cs(cs)
    {
        m_cs->Enter(holder, line);
    }
    ~CCritSecLock() { Unlock(); }
    void Unlock();
    CCritSecLock(const CCritSecLock&) = delete;
    CCritSecLock& operator=(const CCritSecLock&) = delete;

private:
    plat::CriticalSection* m_cs;
};

// Leaves a section the caller holds for the guard's lifetime and enters it again at the end
// (Relock enters early; the destructor then does nothing). The holder's name and line come back too.
// A section the caller does not hold is left alone.
class CCritSecUnlock {
public:
    explicit CCritSecUnlock(plat::CriticalSection* cs);
    ~CCritSecUnlock() { Relock(); }
    void Relock();
    CCritSecUnlock(const CCritSecUnlock&) = delete;
    CCritSecUnlock& operator=(const CCritSecUnlock&) = delete;

private:
    plat::CriticalSection* m_cs;
    const char* m_holder;
    int32_t m_line;
};

// Raised by the receive ring: 1 a byte stored into a full ring, 2 a byte taken from an empty one,
// 3 the storage could not be allocated.
class CBufferError : public std::exception {
public:
    explicit CBufferError(int32_t number) : m_number(number) {}
    int32_t Number() const { return m_number; }
    const char* what() const noexcept override;

private:
    int32_t m_number;
};

// The 4096-byte receive ring of a shared port. Written by the receive thread (Write takes the ring's
// mutex), read by the port's reader (ReadLocked, or Read between Lock and Unlock). The ring never
// grows and never overwrites unread bytes: Write drops what does not fit and says how much it stored.
class CCircularBuffer final {
public:
    static constexpr uint32_t kSize = 4096;

    CCircularBuffer(); // raises CBufferError(3) when the storage cannot be allocated
    CCircularBuffer(const CCircularBuffer&) = delete;
    CCircularBuffer& operator=(const CCircularBuffer&) = delete;

    uint32_t Write(const void* data, uint32_t len);
    // Without the mutex: the caller holds it (Lock/Unlock) when a writer shares the ring.
    uint32_t Read(void* dst, uint32_t size);
    // Under the mutex; on an empty ring answers 0 and leaves `got` as it was.
    uint32_t ReadLocked(void* dst, uint32_t size, uint32_t& got);
    // Without the mutex; raise CBufferError 1 (full) and 2 (empty).
    void PutByte(uint8_t b);
    uint8_t GetByte();

    void Lock() { m_mutex.lock(); }
    void Unlock() { m_mutex.unlock(); }
    void Clear();
    uint32_t GetCount();

private:
    static constexpr uint32_t kMask = kSize - 1;

    std::recursive_mutex m_mutex;
    std::unique_ptr<uint8_t[]> m_data;
    uint32_t m_count = 0;
    uint32_t m_write = 0; // next byte stored here
    uint32_t m_read = 0;  // next byte taken from here
};

// A block of received data; whoever holds the pointer owns the block.
using DataBlock = std::unique_ptr<uint8_t[]>;

// First-in first-out queue of data blocks with a tag for its owner. No lock: one thread uses it.
class CDataMove final {
public:
    void Push(DataBlock block) { m_queue.push_back(std::move(block)); }
    // The oldest block, or none when the queue is empty.
    DataBlock PopFront();
    bool IsEmpty() const { return m_queue.empty(); }
    size_t GetCount() const { return m_queue.size(); }
    void FreeAll() { m_queue.clear(); }
    void SetTag(uint32_t tag) { m_tag = tag; }
    uint32_t GetTag() const { return m_tag; }

private:
    uint32_t m_tag = 0;
    std::deque<DataBlock> m_queue;
};

// Collects a byte stream into blocks of a fixed size. Completed blocks are handed to the caller,
// who owns them from then on; the block being filled belongs to the collector and is freed with it.
class CMakeBlock final {
public:
    // Raises std::invalid_argument for a block size below 1.
    explicit CMakeBlock(int32_t blockSize);

    // Appends `len` bytes (nothing for len <= 0) and returns the blocks this completed, oldest first
    // (usually none or one; a long stretch of data completes several). The bytes after the last
    // completed block start the next current block.
    std::vector<DataBlock> Add(const void* data, int32_t len);
    // A fresh, empty current block; an unfinished one is discarded.
    void StartBlock();
    // Zeroes the free tail of the current block and hands the block out; the next Add or
    // FinishBlock starts a fresh one.
    DataBlock FinishBlock();

    int32_t BlockSize() const { return m_blockSize; }
    int32_t Fill() const { return m_fill; }
    int32_t Free() const { return m_blockSize - m_fill; }

private:
    int32_t m_blockSize;
    int32_t m_fill = 0;
    DataBlock m_current; // empty after FinishBlock until the next block starts
};

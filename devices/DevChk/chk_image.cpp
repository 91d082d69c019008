/*
 * Turns one connection's received bytes into an image and renders image bytes as text. Add cuts
 * the stream into blocks and queues them; Finish queues the last block, works out how many bytes
 * it holds, and copies the queue into one contiguous vector, splitting off the header in the
 * server role. The Add calls come first, then a single Finish, which empties the queue. For the
 * text forms, ChkImageTextLength gives the size of the buffer that ChkImageText fills.
 */
#include "devices/DevChk/chk_image.h"

#include <algorithm>
#include <cstring>
#include <new>

ChkScanResult ChkImageFailure()
{
    return ChkScanResult{111, 0, 2, 12};
}

int32_t ChkBlockSize(int32_t configured)
{
    return configured < kChkMinBlockSize || configured > kChkMaxBlockSize ? kChkDefaultBlockSize : configured;
}

// m_maker is built from m_blockSize, so m_blockSize must stay declared before it in the class.
CChkImageAssembler::CChkImageAssembler(int32_t blockSize, bool server)
    : m_blockSize(ChkBlockSize(blockSize)), m_server(server), m_maker(m_blockSize)
{
    m_maker.StartBlock();
}

bool CChkImageAssembler::Add(const void* data, size_t length)
{
    const size_t limit = kChkMaxImage + (m_server ? kChkHeaderSize : 0);
    // Comparing length with the room left, rather than adding it to m_total first, cannot wrap; a
    // refused call leaves the total and the queue as they were.
    if (length > limit - std::min(m_total, limit) || m_total > limit)
        return false;
    m_total += length;
    const auto* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        const auto piece = static_cast<int32_t>(std::min<size_t>(length, 1u << 30));
        for (DataBlock& block : m_maker.Add(p, piece))
            m_queue.Push(std::move(block));
        p += piece;
        length -= static_cast<size_t>(piece);
    }
    return true;
}

CChkImageAssembler::Image CChkImageAssembler::Finish()
{
    Image out;
    out.streamLength = m_total;
    m_queue.Push(m_maker.FinishBlock());
    out.blocks = m_queue.GetCount();
    const auto b = static_cast<size_t>(m_blockSize);
    const size_t n = out.blocks;
    // With B = 576, 1300 bytes make 3 blocks: last is 148, and 2 * 576 + 148 = 1300.
    const size_t last = m_total % b;
    // (n - 1) * B + L is the stream's length: a multiple of B leaves an empty last block.
    const size_t stream = (n - 1) * b + last;
    // Exactly 14 bytes pass and give an image that is present but empty; 13 fail.
    if (m_server && stream < kChkHeaderSize) {
        out.scan = ChkImageFailure();
        m_queue.FreeAll();
        return out;
    }
    const size_t skip = m_server ? kChkHeaderSize : 0;
    std::vector<uint8_t> image;
    try {
        image.resize(stream - skip);
    } catch (const std::bad_alloc&) {
        out.scan = ChkImageFailure();
        m_queue.FreeAll();
        return out;
    }
    size_t at = 0;       // position in the stream
    size_t written = 0;  // position in the image
    for (size_t i = 0; i < n; ++i) {
        DataBlock block = m_queue.PopFront();
        const size_t count = i + 1 == n ? last : b;
        size_t from = 0;
        if (at < skip) {
            // The header lies in the first block (B >= 14).
            uint8_t head[kChkHeaderSize];
            std::memcpy(head, block.get(), kChkHeaderSize);
            std::memcpy(out.header.first.data(), head, 8);
            std::memcpy(out.header.second.data(), head + 8, 4);
            std::memcpy(out.header.third.data(), head + 12, 2);
            from = skip;
        }
        // False for an empty last block, and for the first block when B is 14 and the header fills
        // it.
        if (count > from) {
            std::memcpy(image.data() + written, block.get() + from, count - from);
            written += count - from;
        }
        at += count;
    }
    out.bytes = std::move(image);
    return out;
}

size_t ChkImageTextLength(size_t n, int32_t conversion)
{
    return conversion == 1 ? n * 2 : conversion == 2 ? n * 3 : n;
}

void ChkImageText(const uint8_t* data, size_t n, int32_t conversion, char* out)
{
    // 0xB8 becomes 0x3B 0x38: halves above 9 give ':' to '?', not hex letters. Conversion 2 writes
    // the same byte as "184".
    if (conversion == 1) {
        for (size_t i = 0; i < n; ++i) {
            *out++ = static_cast<char>(0x30 + (data[i] >> 4));
            *out++ = static_cast<char>(0x30 + (data[i] & 0x0F));
        }
    } else if (conversion == 2) {
        for (size_t i = 0; i < n; ++i) {
            const unsigned v = data[i];
            *out++ = static_cast<char>('0' + v / 100);
            *out++ = static_cast<char>('0' + v / 10 % 10);
            *out++ = static_cast<char>('0' + v % 10);
        }
    } else if (n > 0) {
        std::memcpy(out, data, n);
    }
}

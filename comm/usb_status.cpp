/*
 * Separates the printer's 4-byte status blocks from the answers that arrive in the same stream,
 * and reads them. UsbStreamSplitter::Feed recognises a block by the shape of its bytes alone;
 * DecodeAsb then turns a block into findings through the predicates. The splitter's held bytes are
 * the one state kept between calls, so a splitter must see the reads of a single stream, in order.
 */
#include "comm/usb_status.h"

bool IsValidAsb(const uint8_t* asb)
{
    return IsAsbFirstByte(asb[0]) && IsAsbFollowByte(asb[1]) && IsAsbFollowByte(asb[2]) && IsAsbFollowByte(asb[3]);
}

bool IsASBCoverOpen(const uint8_t* asb)
{
    return IsValidAsb(asb) && (asb[0] & 0x20) != 0;
}

bool IsASBPaperOut(const uint8_t* asb)
{
    return IsValidAsb(asb) && (asb[2] & 0x0C) == 0x0C;
}

bool IsASBError(const uint8_t* asb)
{
    return IsASBCoverOpen(asb) || IsASBPaperOut(asb);
}

bool IsASBRecoverableError(const uint8_t* asb)
{
    return IsValidAsb(asb) && (asb[3] & 0x40) != 0;
}

bool IsASBDrawerOpen(const uint8_t* asb)
{
    return IsValidAsb(asb) && (asb[0] & 0x04) == 0;
}

bool IsASBDrawerClosed(const uint8_t* asb)
{
    return IsValidAsb(asb) && (asb[0] & 0x04) != 0;
}

bool IsASBSlipPaperEmpty(const uint8_t* asb)
{
    return IsValidAsb(asb) && (asb[2] & 0x60) == 0x60;
}

bool IsASBSlipPaperLow(const uint8_t* asb)
{
    return IsValidAsb(asb) && (asb[2] & 0x60) == 0x40;
}

AsbFindings DecodeAsb(const uint8_t* asb)
{
    AsbFindings f;
    // The receipt field holds one state, so paper end wins over an open cover: 30 00 0C 00 shows
    // both and yields kReceiptPaperEnd.
    if (IsASBPaperOut(asb))
        f.receipt = AsbFindings::kReceiptPaperEnd;
    else if (IsASBCoverOpen(asb))
        f.receipt = AsbFindings::kReceiptCoverOpen;
    if (IsASBSlipPaperEmpty(asb))
        f.slip = AsbFindings::kSlipEmpty;
    else if (IsASBSlipPaperLow(asb))
        f.slip = AsbFindings::kSlipLow;
    f.recoverable = IsASBRecoverableError(asb);
    f.drawerOpen = IsASBDrawerOpen(asb);
    f.drawerClosed = IsASBDrawerClosed(asb);
    // Validity is tested again here because the error predicates also answer false for an invalid
    // block, which would otherwise pass for a cleared error.
    f.errorClear = IsValidAsb(asb) && !IsASBError(asb) && !f.recoverable;
    return f;
}

void UsbStreamSplitter::Feed(std::span<const uint8_t> bytes, bool usmEnabled, std::vector<uint8_t>& data,
                             std::vector<Block>& blocks)
{
    const size_t start = data.size();
    // room for every byte of the call and the held ones: no reallocation inside the loop
    data.resize(start + bytes.size() + m_held);
    uint8_t* out = data.data() + start;
    size_t n = 0;
    auto releaseHeld = [&] {
        for (size_t i = 0; i < m_held; ++i)
            out[n++] = m_bytes[i];
        m_held = 0;
    };
    if (!usmEnabled) {
        releaseHeld();
        for (uint8_t b : bytes)
            out[n++] = b;
        data.resize(start + n);
        return;
    }
    const uint8_t* p = bytes.data();
    const uint8_t* const end = p + bytes.size();
    while (p != end) {
        if (m_held == 0) {
            // the common case: a run of data with no block in it
            while (p != end && !IsAsbFirstByte(*p))
                out[n++] = *p++;
            if (p == end)
                break;
            m_bytes[0] = *p++;
            m_held = 1;
            continue;
        }
        const uint8_t b = *p++;
        if (!IsAsbFollowByte(b)) {
            releaseHeld();
            out[n++] = b;
            continue;
        }
        if (m_held < 3) {
            m_bytes[m_held++] = b;
            continue;
        }
        // Example: 41 10 00 00 00 42 in one call gives one block with dataBefore 1, and the data
        // 41 42. Held bytes released during this call count in n as well.
        blocks.push_back(Block{{m_bytes[0], m_bytes[1], m_bytes[2], b}, n});
        m_held = 0;
    }
    // Trims the room set aside for bytes that went into blocks or are still held.
    data.resize(start + n);
}

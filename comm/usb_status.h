// The automatic status of the printer on a USB printing-class channel: the 4-byte automatic status
// block (ASB) the printer sends by itself when its state changes, the predicates that read it, and
// the splitter that separates those blocks from the answers to the library's own requests as the
// bytes come in from the read pipe.
//
// Everything here is pure: no port, no thread, no clock. The receive thread (usb_receive.cpp) and
// the printer service use these functions; tests and fuzzers feed them directly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// One automatic status block, byte 0 first as received.
using AsbBlock = std::array<uint8_t, 4>;

// A byte that opens a block: bit 0x10 set, bits 0x01, 0x02 and 0x80 clear.
constexpr bool IsAsbFirstByte(uint8_t b)
{
    return (b & 0x10) != 0 && (b & 0x83) == 0;
}
// A byte that may follow inside a block: bits 0x10 and 0x80 clear.
constexpr bool IsAsbFollowByte(uint8_t b)
{
    return (b & 0x90) == 0;
}
bool IsValidAsb(const uint8_t* asb);

// The predicates on a collected block; each is false for an invalid block.
bool IsASBCoverOpen(const uint8_t* asb);         // byte 0 bit 0x20
bool IsASBPaperOut(const uint8_t* asb);          // byte 2 bits 0x04 and 0x08 both set
bool IsASBError(const uint8_t* asb);             // cover open or receipt paper end
bool IsASBRecoverableError(const uint8_t* asb);  // byte 3 bit 0x40
bool IsASBDrawerOpen(const uint8_t* asb);        // byte 0 bit 0x04 clear
bool IsASBDrawerClosed(const uint8_t* asb);      // byte 0 bit 0x04 set
bool IsASBSlipPaperEmpty(const uint8_t* asb);    // byte 2 bits 0x20 and 0x40 both set
bool IsASBSlipPaperLow(const uint8_t* asb);      // byte 2 bit 0x40 set, 0x20 clear

// What a complete block asks of the receive thread, in the order it acts on it.
struct AsbFindings {
    enum Receipt : uint8_t { kReceiptNone, kReceiptPaperEnd, kReceiptCoverOpen };
    enum Slip : uint8_t { kSlipNone, kSlipEmpty, kSlipLow };
    Receipt receipt = kReceiptNone;
    Slip slip = kSlipNone;
    bool recoverable = false;
    bool drawerOpen = false;
    bool drawerClosed = false;
    bool errorClear = false; // neither an error nor a recoverable error
};
AsbFindings DecodeAsb(const uint8_t* asb);

// Splits the byte stream of the read pipe into data (answers to requests, for the receive ring) and
// complete status blocks. A block may straddle reads: up to three bytes of an unfinished block are
// held between calls.
//
// Rules, byte by byte: while status monitoring is off every byte is data. With nothing held, a byte
// that can open a block is held; any other byte is data. With bytes held, a byte with 0x10 or 0x80
// set abandons the block: the held bytes become data, and so does that byte itself (even one that
// could open a block). Any other byte is held, and the fourth completes the block.
class UsbStreamSplitter {
public:
    struct Block {
        AsbBlock bytes;
        size_t dataBefore; // data bytes of the same Feed call that came before the block
    };

    // Splits one read. Data bytes are appended to `data` in stream order (at most bytes.size() + 3
    // of them), complete blocks to `blocks`; neither is cleared first. Held bytes are handed on as
    // data when monitoring is off.
    void Feed(std::span<const uint8_t> bytes, bool usmEnabled, std::vector<uint8_t>& data,
              std::vector<Block>& blocks);

    size_t Held() const { return m_held; }
    void Reset() { m_held = 0; }

private:
    std::array<uint8_t, 3> m_bytes{};
    size_t m_held = 0;
};

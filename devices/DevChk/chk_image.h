// The check scanner's image channel, without the sockets: the block size rule, the assembly of one
// connection's byte stream into an image (client role: the whole stream; server role: a 14-byte
// header, then the image), the scan result a connection leaves, and the image's text forms for the
// ImageData property.
//
// One assembler per connection, used by one thread. The stream is collected in blocks of B bytes
// (CMakeBlock, CDataMove) and copied once into the image when the peer has closed the connection.
#pragma once

#include "comm/buffers.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Result code, extended code, error locus and error response that RetrieveImage turns into an
// error event when the code is not 0.
struct ChkScanResult {
    int32_t resultCode = 0;
    int32_t extended = 0;
    int32_t locus = 0;
    int32_t response = 0;
    bool operator==(const ChkScanResult&) const = default;
};

// The result of a failed image: 111, 0, locus 2 (input), response 12 (clear).
ChkScanResult ChkImageFailure();

constexpr int32_t kChkDefaultBlockSize = 576;
constexpr int32_t kChkMinBlockSize = 14;
constexpr int32_t kChkMaxBlockSize = 1 << 20;
constexpr size_t kChkHeaderSize = 14;
constexpr size_t kChkMaxImage = size_t{16} << 20;

// The receive block size for a configured one: below 14 or above 1 MiB gives 576.
int32_t ChkBlockSize(int32_t configured);

// The 14-byte head of a server-role stream: 8, 4 and 2 bytes, kept and not interpreted.
struct ChkStreamHeader {
    std::array<uint8_t, 8> first{};
    std::array<uint8_t, 4> second{};
    std::array<uint8_t, 2> third{};
};

class CChkImageAssembler {
public:
    // `blockSize` as ChkBlockSize gives it (a size out of range is taken through ChkBlockSize).
    CChkImageAssembler(int32_t blockSize, bool server);

    // Bytes received on the connection. False once the stream is longer than kChkMaxImage (plus
    // the header): the connection ends as an error.
    bool Add(const void* data, size_t length);

    struct Image {
        ChkScanResult scan;                          // 0s for an image, ChkImageFailure() without one
        std::optional<std::vector<uint8_t>> bytes;   // the image (absent on failure)
        ChkStreamHeader header;                      // server role
        size_t blocks = 0;                           // blocks queued, the last (partial or empty) one included
        size_t streamLength = 0;                     // bytes received
    };
    // The peer closed the connection: the stream is complete. Call once.
    Image Finish();

    size_t Received() const { return m_total; }
    int32_t BlockSize() const { return m_blockSize; }

private:
    int32_t m_blockSize;
    bool m_server;
    size_t m_total = 0;
    CMakeBlock m_maker;
    CDataMove m_queue;
};

// ImageData's forms of `n` bytes by BinaryConversion: 0 the bytes, 1 two characters 0x30 plus each
// half, 2 three decimal digits. The length each form takes (no terminator).
size_t ChkImageTextLength(size_t n, int32_t conversion);
// Writes the form into `out` (room for ChkImageTextLength bytes), in one pass.
void ChkImageText(const uint8_t* data, size_t n, int32_t conversion, char* out);

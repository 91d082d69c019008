/*
 * Decodes fixed-layout device replies into ChkDeviceStatus and maps the status byte to a scan
 * result. ChkScanResponse chains the two: it decodes, throws on a reply that does not match, then
 * looks up the outcome. The sensor tests are bit masks on the sensor byte. Multi-byte fields are
 * little-endian.
 */
#include "devices/DevChk/chk_reply.h"

#include <algorithm>
#include <cstring>

CChkException::CChkException(const std::string& message)
{
    // One byte is held back: m_message starts zeroed, so the text stays terminated even when cut
    // at 128 characters.
    const size_t n = std::min(message.size(), sizeof m_message - 1);
    std::memcpy(m_message, message.data(), n);
}

namespace {
uint16_t Le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
} // namespace

bool DecodeScanReply(const uint8_t* reply, size_t length, const uint8_t* header, ChkDeviceStatus& out)
{
    if (!reply || length < kChkScanReplyLength || std::memcmp(reply, header, 3) != 0)
        return false;
    out.status = reply[3];
    out.stored = reply[4];
    out.sensor = reply[5];
    out.first = Le16(reply + 6);
    out.second = Le16(reply + 8);
    // Each byte is widened before its shift; as a promoted int, reply[13] of 0x80 or more would
    // reach the sign bit.
    out.transfer = static_cast<uint32_t>(reply[10]) | static_cast<uint32_t>(reply[11]) << 8 |
                   static_cast<uint32_t>(reply[12]) << 16 | static_cast<uint32_t>(reply[13]) << 24;
    return true;
}

bool DecodeStatusAnswer(const uint8_t* answer, size_t length, ChkDeviceStatus& out)
{
    if (!answer || length != kChkStatusAnswerLength)
        return false;
    // transfer is not written here, so it keeps whatever the caller's struct held.
    out.status = answer[0];
    out.byte3 = answer[3];
    out.stored = answer[4];
    out.sensor = answer[5];
    out.first = Le16(answer + 6);
    out.second = Le16(answer + 8);
    return true;
}

ChkScanStatusOutcome ChkScanStatus(uint8_t status, const ChkScanResult& current)
{
    ChkScanStatusOutcome out{current, false};
    switch (status) {
    case 0: out.scan = ChkScanResult{}; break;
    case 1:
        out.scan = ChkScanResult{114, 3, 0, 0};
        out.thrown114 = true;
        break;
    case 2:
    case 8:
    case 9:
    case 10:
    case 16:
    case 17:
    case 19: break;
    case 7: out.scan = ChkScanResult{114, 49, 0, 0}; break;
    // Locus and response stay: {111, 0, 2, 12} becomes {114, 49, 2, 12}, while status 7 sets both
    // to 0.
    default:
        out.scan.resultCode = 114;
        out.scan.extended = 49;
        break;
    }
    return out;
}

ChkScanStatusOutcome ChkScanResponse(const uint8_t* reply, size_t length, const uint8_t* header,
                                     ChkDeviceStatus& status, const ChkScanResult& current)
{
    if (!DecodeScanReply(reply, length, header, status))
        throw CChkException("ScanResponse: Not a response header");
    return ChkScanStatus(status.status, current);
}

bool ChkCoverOpen(uint8_t sensor)
{
    return (sensor & kChkSensorCover) != 0;
}

bool ChkDocumentPresent(uint8_t sensor, int32_t entryPoint, int32_t paperBits, int32_t topBits)
{
    // When entryPoint has both bits set, either match is enough; with neither set the answer is
    // false.
    return ((sensor & kChkSensorSlip) == paperBits && (entryPoint & 1)) ||
           ((sensor & kChkSensorTop) == topBits && (entryPoint & 2));
}

bool ChkPathEmpty(uint8_t sensor)
{
    // The mask 0x63 leaves out the cover bit, so a sensor byte of 0x08 still counts as an empty
    // path.
    return (sensor & kChkSensorAny) == 0;
}

// The check scanner's answers: the 14-byte scan (or eject) reply, the 10-byte status answer, the
// sensor byte's tests, the scan status table of ScanResponse, and CChkException, which the reply
// routines throw.
#pragma once

#include "devices/DevChk/chk_image.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

// A reply routine's failure: a message of at most 128 characters and the result code 111.
class CChkException : public std::exception {
public:
    explicit CChkException(const std::string& message);
    const char* what() const noexcept override { return m_message; }
    int32_t ResultCode() const { return 111; }

private:
    char m_message[129] = {};
};

constexpr uint8_t kChkScanHeader[3] = {0x1D, 0x49, 0xB8};
constexpr uint8_t kChkEjectHeader[3] = {0x1D, 0x49, 0xBA};
constexpr size_t kChkScanReplyLength = 14;
constexpr size_t kChkStatusAnswerLength = 10;

// The fields the status answer and the scan reply share (bytes 3-9).
struct ChkDeviceStatus {
    uint8_t status = 0;  // byte 3 of a reply, byte 0 of a status answer (traced only)
    uint8_t stored = 0;  // byte 4
    uint8_t sensor = 0;  // byte 5
    uint16_t first = 0;  // bytes 6-7
    uint16_t second = 0; // bytes 8-9
    uint8_t byte3 = 0;   // status answer: byte 3
    uint32_t transfer = 0; // scan reply: bytes 10-13
};

// A scan (or eject) reply of exactly 14 bytes: false when it is shorter or its head differs from
// `header` (three bytes).
bool DecodeScanReply(const uint8_t* reply, size_t length, const uint8_t* header, ChkDeviceStatus& out);
// The answer to 1D B7: exactly 10 bytes, else false.
bool DecodeStatusAnswer(const uint8_t* answer, size_t length, ChkDeviceStatus& out);

// The scan status table: the scan result after status `status`, from `current`. thrown114: the
// routine ends with the number 114 (status 1).
struct ChkScanStatusOutcome {
    ChkScanResult scan;
    bool thrown114 = false;
};
ChkScanStatusOutcome ChkScanStatus(uint8_t status, const ChkScanResult& current);

// ScanResponse on a reply: checks the header (CChkException "ScanResponse: Not a response header"
// when it differs), stores the fields into `status`, and applies the table.
ChkScanStatusOutcome ChkScanResponse(const uint8_t* reply, size_t length, const uint8_t* header,
                                     ChkDeviceStatus& status, const ChkScanResult& current);

// The sensor byte.
constexpr uint8_t kChkSensorCover = 0x08;
constexpr uint8_t kChkSensorSlip = 0x60;
constexpr uint8_t kChkSensorTop = 0x02;
constexpr uint8_t kChkSensorAny = 0x63;
bool ChkCoverOpen(uint8_t sensor);
// A document is in place where the entry point's sensors say so (bit 0 slip, bit 1 top).
bool ChkDocumentPresent(uint8_t sensor, int32_t entryPoint, int32_t paperBits, int32_t topBits);
bool ChkPathEmpty(uint8_t sensor);

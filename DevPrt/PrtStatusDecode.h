// The printer's status bytes as the status requests get them, decoded without any port: the status
// byte m_myPrtStatus (the reply to 1B 76, or to 10 04 02 on printer type 8), the replies to the
// real-time status requests 1D 04 n, and the rules derived from them (error test, the result of a
// failed synchronous write, time-outs). Pure functions over small tables; SO_PrinterDevice makes the
// exchanges and applies what these return.
#pragma once

#include "comm/printer_types.h"

#include <cstdint>

namespace prtstatus {

// Bits of m_myPrtStatus (printer types other than 8).
constexpr uint8_t kNearEnd = 0x01;
constexpr uint8_t kCoverOpen = 0x02; // also the offline flag
constexpr uint8_t kReceiptEmpty = 0x04;
constexpr uint8_t kPrinterError = 0x08;
constexpr uint8_t kNotStatus = 0x10; // a reply with this bit is no status reply
constexpr uint8_t kSlipA = 0x20;
constexpr uint8_t kSlipB = 0x40;
constexpr uint8_t kError = 0x80;
// Printer type 8: the reply to 10 04 02.
constexpr uint8_t kType8Offline = 0x04;
constexpr uint8_t kType8Error = 0x20;

struct Codes {
    int32_t result = 0;
    int32_t extended = 0;
    bool operator==(const Codes&) const = default;
};

// A reply byte that answers a real-time request: 0x02 or 0x10 set, and not both 0x01 and 0x80.
constexpr bool IsRealTimeStatusByte(uint8_t b)
{
    return (b & 0x12) != 0 && (b & 0x81) != 0x81;
}

// The bit of the status byte that is the offline (cover) flag.
constexpr uint8_t OfflineBit(int32_t printerType)
{
    return PrinterTypeHas(printerType, PrinterCap::kDleStatus) ? kType8Offline : kCoverOpen;
}

// True when the status byte alone says the printer cannot print on the station (the error test
// before the flow-control lines are asked).
bool StatusBlocksStation(int32_t printerType, int32_t station, uint8_t status);

// The codes of a synchronous write that failed, from the status byte: cover 114/201, printer error
// 111/5, receipt empty 114/203 (receipt station), no slip document 114/204 (slip station), else 111/50.
Codes SendFailedCodes(uint8_t status, int32_t station);

// What one real-time reply means. `set` and `clear` are bits of m_myPrtStatus; the codes are 0/0
// when the reply reports nothing.
struct RealTimeEffect {
    Codes codes;
    uint8_t set = 0;
    uint8_t clear = 0;
    bool recoverable = false; // request 3: a recoverable error (the caller answers 111/111 at once)
    bool askRequest3 = false; // request 2: an error is pending; with automatic status, ask request 3
};

// Decodes the reply to real-time request 2, 3, 4 or 5 (any other request reports nothing). `status`
// is m_myPrtStatus before the reply; `reRead` tells that the reply came from the read after a failed
// or invalid first reply (printer type 6 then takes the cover bit as receipt empty as well).
RealTimeEffect DecodeRealTime(uint8_t request, uint8_t reply, uint8_t status, int32_t printerType, bool reRead);

inline uint8_t Apply(const RealTimeEffect& e, uint8_t status)
{
    return static_cast<uint8_t>((status | e.set) & ~e.clear);
}

// The completion-status wait: one read of `step` ms per cycle, step = timeout / 100 within
// 100..250, cycles = timeout / step.
struct CompletionPlan {
    uint32_t stepMs = 0;
    uint32_t cycles = 0;
};
CompletionPlan PlanCompletion(uint32_t timeoutMs);

// The completion time-out of a slip print: at least (length / 192) x 1500 ms with 42 characters a
// line, (length / 141) x 1500 ms with 51; other widths keep the time-out.
uint32_t SlipTimeout(uint32_t timeoutMs, uint32_t length, int32_t slipLineChars);

} // namespace prtstatus

/*
 * Turns printer status bytes into result codes and into changes for the kept status byte. Two row
 * tables share one matching test: the error test asks whether some row matches, while the lookup
 * for a failed write takes the first match. Replies to real-time requests are decoded by request
 * number into an effect, which the caller applies itself. The time-out rules are plain arithmetic.
 * Nothing here keeps state, so the order of calls does not matter.
 */
#include "DevPrt/PrtStatusDecode.h"

#include <algorithm>
#include <iterator>

#include "core/opos.h"

namespace prtstatus {

namespace {

constexpr int32_t kAnyStation = 0;

// A finding of the status byte: the row applies when the station matches (or any) and the masked
// bits equal `value`.
struct StatusRow {
    int32_t station;
    uint8_t mask;
    uint8_t value;
    Codes codes;
};

// Failed synchronous write, first matching row decides.
constexpr StatusRow kSendFailedRows[] = {
    {kAnyStation, kCoverOpen, kCoverOpen, {OPOS_E_EXTENDED, OPOS_EPTR_COVER_OPEN}},
    {kAnyStation, kPrinterError, kPrinterError, {OPOS_E_FAILURE, 5}},
    {2, kReceiptEmpty, kReceiptEmpty, {OPOS_E_EXTENDED, OPOS_EPTR_REC_EMPTY}},
    // either slip bit set reads as "no slip document" here
    {4, kSlipA, kSlipA, {OPOS_E_EXTENDED, OPOS_EPTR_SLP_EMPTY}},
    {4, kSlipB, kSlipB, {OPOS_E_EXTENDED, OPOS_EPTR_SLP_EMPTY}},
};
constexpr Codes kSendFailedOther = {OPOS_E_FAILURE, 50};

// The error test (printer types other than 8); the codes are unused.
constexpr StatusRow kErrorRows[] = {
    {2, kReceiptEmpty, kReceiptEmpty, {}},
    // 0x20 set reads as "slip paper present" here: neither bit is an empty slip
    {4, kSlipA | kSlipB, 0, {}},
    {kAnyStation, kCoverOpen, kCoverOpen, {}},
    {kAnyStation, kError, kError, {}},
};

// The masked comparison also lets a row ask for clear bits: mask 0x60 with value 0 matches status
// 0x02 but not 0x20.
bool Matches(const StatusRow& row, int32_t station, uint8_t status)
{
    return (row.station == kAnyStation || row.station == station) && (status & row.mask) == row.value;
}

// Request 3: the first bit set decides.
struct ErrorBit {
    uint8_t bit;
    int32_t extended;
};
// Reply 0x4C gives 6: 0x04 comes first, and the recoverable bit 0x40 is looked at only when none
// of these is set.
constexpr ErrorBit kRequest3Bits[] = {{0x04, 6}, {0x08, 7}, {0x20, 49}};
constexpr uint8_t kRequest3Recoverable = 0x40;

} // namespace

bool StatusBlocksStation(int32_t printerType, int32_t station, uint8_t status)
{
    if (printerType == 8)
        return (status & kType8Error) != 0;
    return std::any_of(std::begin(kErrorRows), std::end(kErrorRows),
                       [&](const StatusRow& r) { return Matches(r, station, status); });
}

Codes SendFailedCodes(uint8_t status, int32_t station)
{
    // Row order is priority: status 0x06 on station 2 reports the open cover, not the empty
    // receipt.
    for (const auto& r : kSendFailedRows)
        if (Matches(r, station, status))
            return r.codes;
    return kSendFailedOther;
}

RealTimeEffect DecodeRealTime(uint8_t request, uint8_t reply, uint8_t status, int32_t printerType, bool reRead)
{
    RealTimeEffect e;
    switch (request) {
    case 2: {
        const bool type6 = printerType == 6;
        // With type 6, a re-read and bit 0x04 set, the code is receipt empty and `set` is 0x06.
        if (reply & 0x04) {
            e.codes = {OPOS_E_EXTENDED, type6 ? OPOS_EPTR_REC_EMPTY : OPOS_EPTR_COVER_OPEN};
            e.set = static_cast<uint8_t>(kCoverOpen | (type6 && reRead ? kReceiptEmpty : 0));
        } else {
            e.clear = static_cast<uint8_t>(kCoverOpen | (type6 ? kReceiptEmpty : 0));
        }
        e.askRequest3 = (reply & 0x60) == 0x40;
        break;
    }
    case 3:
        for (const auto& b : kRequest3Bits) {
            if (reply & b.bit) {
                e.codes = {OPOS_E_FAILURE, b.extended};
                return e;
            }
        }
        if (reply & kRequest3Recoverable) {
            e.codes = {OPOS_E_FAILURE, OPOS_E_FAILURE};
            e.recoverable = true;
        }
        break;
    case 4: {
        const bool paperEnd = (reply & 0x60) != 0;
        if (paperEnd) {
            e.codes = {OPOS_E_EXTENDED, OPOS_EPTR_REC_EMPTY};
            e.set |= kReceiptEmpty;
        } else {
            e.clear |= kReceiptEmpty;
        }
        // The receipt bit as it will be once this effect is applied, so paper end always clears
        // near end.
        const uint8_t after = paperEnd ? static_cast<uint8_t>(status | kReceiptEmpty)
                                       : static_cast<uint8_t>(status & ~kReceiptEmpty);
        if ((reply & 0x0C) != 0 && (after & kReceiptEmpty) == 0)
            e.set |= kNearEnd;
        else
            e.clear |= kNearEnd;
        break;
    }
    case 5:
        // the printer reports the sensors inverted
        if (reply & 0x40)
            e.clear |= kSlipB;
        else
            e.set |= kSlipB;
        if (reply & 0x20)
            e.clear |= kSlipA;
        else
            e.set |= kSlipA;
        break;
    default:
        break;
    }
    return e;
}

CompletionPlan PlanCompletion(uint32_t timeoutMs)
{
    CompletionPlan p;
    // The lower limit keeps the divisor above zero. 5000 gives 50 cycles of 100 ms, 60000 gives
    // 240 of 250 ms, and below 100 there are no cycles.
    p.stepMs = std::clamp<uint32_t>(timeoutMs / 100, 100, 250);
    p.cycles = timeoutMs / p.stepMs;
    return p;
}

uint32_t SlipTimeout(uint32_t timeoutMs, uint32_t length, int32_t slipLineChars)
{
    uint32_t perBlock = 0;
    if (slipLineChars == 42)
        perBlock = 192;
    else if (slipLineChars == 51)
        perBlock = 141;
    if (perBlock == 0)
        return timeoutMs;
    // Multiplied in 64 bits, since the product can pass 32. 1000 bytes at 42 characters are 5
    // whole blocks, so 7500 ms.
    const uint64_t wanted = uint64_t{length / perBlock} * 1500u;
    return static_cast<uint32_t>(std::max<uint64_t>(timeoutMs, std::min<uint64_t>(wanted, UINT32_MAX)));
}

} // namespace prtstatus

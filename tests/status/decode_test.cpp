// The pure decoders of the status layer: real-time bytes, the status byte per printer type, the
// real-time replies, the automatic status block, and the completion and slip time-outs.
#include "DevPrt/PrtStatusDecode.h"
#include "DevPrt/SO_PrinterDevice.h"
#include "comm/usb_status.h"
#include "core/opos.h"

#include <gtest/gtest.h>

using namespace prtstatus;

namespace {

TEST(StatusDecode, RealTimeBytesOverAllValues)
{
    int count = 0;
    for (int v = 0; v < 256; ++v) {
        const auto b = static_cast<uint8_t>(v);
        // A real-time byte needs 0x02 or 0x10 and must not have 0x01 and 0x80 together. The device
        // class has its own entry point, which must agree for all 256 values.
        const bool expected = ((b & 0x02) || (b & 0x10)) && !((b & 0x01) && (b & 0x80));
        EXPECT_EQ(IsRealTimeStatusByte(b), expected) << std::hex << v;
        EXPECT_EQ(SO_PrinterDevice::IsRealTimeStatusByte(b), expected);
        count += expected;
    }
    // 192 bytes have 0x02 or 0x10; of those, 48 have both 0x01 and 0x80
    EXPECT_EQ(count, 144);
    EXPECT_FALSE(IsRealTimeStatusByte(0x93));
    EXPECT_TRUE(IsRealTimeStatusByte(0x12));
    EXPECT_TRUE(IsRealTimeStatusByte(0x02));
    EXPECT_FALSE(IsRealTimeStatusByte(0x00));
    // 0x91 has the required 0x10 but also both 0x01 and 0x80, and the exclusion wins.
    EXPECT_FALSE(IsRealTimeStatusByte(0x81 | 0x10));
}

TEST(StatusDecode, ErrorTestPerTypeAndStation)
{
    struct Case {
        int32_t type;
        int32_t station;
        uint8_t status;
        bool error;
    };
    // Type 43 is judged on the slip station by bits 0x60: either one is enough to print, and only
    // both clear is an error. Type 8 ignores the cover and paper bits that block type 1.
    const Case cases[] = {
        {1, 2, 0x00, false},  {1, 2, 0x04, true},  {1, 1, 0x04, false}, // receipt empty only on the receipt
        {1, 2, 0x01, false},  {1, 2, 0x02, true},  {1, 1, 0x80, true},  // cover and error on every station
        {1, 2, 0x08, false},                                             // 0x08 is no error to this test
        {43, 4, 0x00, true},  {43, 4, 0x20, false}, {43, 4, 0x40, false}, {43, 4, 0x60, false},
        {43, 2, 0x00, false}, {6, 2, 0x04, true},  {7, 2, 0x06, true},
        // printer type 8: only bit 0x20 (the reply to 10 04 02)
        {8, 2, 0x20, true},   {8, 2, 0x04, false}, {8, 2, 0x82, false}, {8, 4, 0x00, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StatusBlocksStation(c.type, c.station, c.status), c.error)
            << "type " << c.type << " station " << c.station << " status " << std::hex << int(c.status);
    // The offline bit depends on the type: type 8 uses 0x04, the bit that means an empty receipt
    // for types 1 and 6 in the table above.
    EXPECT_EQ(OfflineBit(8), 0x04);
    EXPECT_EQ(OfflineBit(6), 0x02);
}

TEST(StatusDecode, FailedWriteCodesFromTheStatusByte)
{
    struct Case {
        uint8_t status;
        int32_t station;
        Codes codes;
    };
    // The first match decides: 0x0A holds cover 0x02 and error 0x08 and gives the cover's 201,
    // while 0x0C holds 0x08 and 0x04 and gives the error's 5. With no match the codes are 111 and
    // 50. A set slip bit means a missing document here, the opposite of type 43 in the test above.
    const Case cases[] = {
        {0x02, 2, {114, 201}}, {0x0A, 4, {114, 201}}, // cover first
        {0x08, 2, {111, 5}},   {0x0C, 2, {111, 5}},   // printer error before receipt empty
        {0x04, 2, {114, 203}}, {0x04, 4, {111, 50}},  // receipt empty only for the receipt
        {0x20, 4, {114, 204}}, {0x40, 4, {114, 204}}, // either slip bit: no slip document
        {0x20, 2, {111, 50}},  {0x00, 2, {111, 50}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SendFailedCodes(c.status, c.station), c.codes) << std::hex << int(c.status) << " " << c.station;
}

TEST(StatusDecode, RealTimeRepliesPerTypeAndRequest)
{
    // `before` is the stored status byte and `after` the same byte once the reply is applied;
    // empty `codes` mean no error to report.
    struct Case {
        const char* what;
        uint8_t request;
        uint8_t reply;
        uint8_t before;
        int32_t type;
        bool reRead;
        uint8_t after;
        Codes codes;
        bool recoverable;
        bool ask3;
    };
    // Replies carry their findings on top of 0x12. For request 2, type 1 changes only 0x02 (0x06
    // becomes 0x04), but type 6 clears 0x04 as well (0x07 becomes 0x01). For request 3, 0x3A holds
    // 0x08 and 0x20, and the knife wins over fatal. For request 4, paper end and near end replace
    // each other. Request 5 is inverted: a sensor bit set in the reply clears that bit in the
    // status.
    const Case cases[] = {
        {"2 ready", 2, 0x12, 0x06, 1, false, 0x04, {}, false, false},
        {"2 cover", 2, 0x16, 0x00, 1, false, 0x02, {114, 201}, false, false},
        {"2 cover type 6", 2, 0x16, 0x00, 6, false, 0x02, {114, 203}, false, false},
        {"2 cover type 6 re-read", 2, 0x16, 0x00, 6, true, 0x06, {114, 203}, false, false},
        {"2 clear type 6", 2, 0x12, 0x07, 6, false, 0x01, {}, false, false},
        {"2 error pending", 2, 0x52, 0x00, 1, false, 0x00, {}, false, true},
        {"2 0x60 is not pending", 2, 0x72, 0x00, 1, false, 0x00, {}, false, false},
        {"3 slip jam", 3, 0x56, 0x00, 1, false, 0x00, {111, 6}, false, false},
        {"3 knife first of two", 3, 0x3A, 0x00, 1, false, 0x00, {111, 7}, false, false},
        {"3 fatal", 3, 0x32, 0x00, 1, false, 0x00, {111, 49}, false, false},
        {"3 recoverable", 3, 0x52, 0x00, 1, false, 0x00, {111, 111}, true, false},
        {"3 nothing", 3, 0x12, 0x00, 1, false, 0x00, {}, false, false},
        {"4 paper end", 4, 0x72, 0x01, 7, false, 0x04, {114, 203}, false, false},
        {"4 paper end and near end", 4, 0x7E, 0x00, 1, false, 0x04, {114, 203}, false, false},
        {"4 near end", 4, 0x1E, 0x04, 8, false, 0x01, {}, false, false},
        {"4 ready", 4, 0x12, 0x05, 43, false, 0x00, {}, false, false},
        {"5 sensors 0x12 set both", 5, 0x12, 0x00, 43, false, 0x60, {}, false, false},
        {"5 sensors 0x72 clear both", 5, 0x72, 0x60, 43, false, 0x00, {}, false, false},
        {"5 only 0x40", 5, 0x32, 0x00, 43, false, 0x40, {}, false, false},
        {"unknown request", 1, 0x1A, 0x33, 1, false, 0x33, {}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The decoder changes nothing itself: it returns bits to set and clear, and Apply merges
        // them into the old byte.
        const RealTimeEffect e = DecodeRealTime(c.request, c.reply, c.before, c.type, c.reRead);
        EXPECT_EQ(Apply(e, c.before), c.after);
        EXPECT_EQ(e.codes, c.codes);
        EXPECT_EQ(e.recoverable, c.recoverable);
        EXPECT_EQ(e.askRequest3, c.ask3);
        // No bit is both set and cleared, so the result cannot depend on which of the two is
        // applied first.
        EXPECT_EQ(e.set & e.clear, 0);
    }
}

// A model of the block's meaning, bit by bit, against the predicates.
TEST(StatusDecode, AutomaticStatusBlockPredicates)
{
    // 0x11, 0x12 and 0x90 each carry one forbidden bit and 0x04 lacks the required 0x10; the other
    // five are valid first bytes. Among `others`, 0x10 and 0x80 make the block invalid.
    const uint8_t firsts[] = {0x10, 0x14, 0x30, 0x34, 0x18, 0x11, 0x12, 0x90, 0x04};
    const uint8_t others[] = {0x00, 0x0C, 0x04, 0x60, 0x40, 0x20, 0x6C, 0x10, 0x80, 0x4F};
    for (uint8_t b0 : firsts)
        for (uint8_t b2 : others)
            for (uint8_t b3 : others) {
                // The second byte stays 0 in these loops; its effect on validity is checked by
                // `badFollow` below.
                const uint8_t asb[4] = {b0, 0x00, b2, b3};
                const bool valid = (b0 & 0x10) && !(b0 & 0x83) && !(b2 & 0x90) && !(b3 & 0x90);
                SCOPED_TRACE(testing::Message() << std::hex << int(b0) << " 00 " << int(b2) << " " << int(b3));
                EXPECT_EQ(IsValidAsb(asb), valid);
                // Each predicate demands a valid block first, so an invalid one reads as neither
                // drawer open nor drawer closed.
                EXPECT_EQ(IsASBCoverOpen(asb), valid && (b0 & 0x20));
                EXPECT_EQ(IsASBPaperOut(asb), valid && (b2 & 0x0C) == 0x0C);
                EXPECT_EQ(IsASBError(asb), IsASBCoverOpen(asb) || IsASBPaperOut(asb));
                EXPECT_EQ(IsASBRecoverableError(asb), valid && (b3 & 0x40));
                EXPECT_EQ(IsASBDrawerOpen(asb), valid && !(b0 & 0x04));
                EXPECT_EQ(IsASBDrawerClosed(asb), valid && (b0 & 0x04));
                EXPECT_EQ(IsASBSlipPaperEmpty(asb), valid && (b2 & 0x60) == 0x60);
                // Comparing under the mask keeps the slip states apart: 0x60 is empty, 0x40 is
                // low, and 0x20 alone is neither.
                EXPECT_EQ(IsASBSlipPaperLow(asb), valid && (b2 & 0x60) == 0x40);
            }
    const uint8_t open[4] = {0x10, 0, 0, 0};
    EXPECT_TRUE(IsASBDrawerOpen(open));
    EXPECT_FALSE(IsASBError(open));
    const uint8_t closed[4] = {0x14, 0, 0, 0};
    EXPECT_TRUE(IsASBDrawerClosed(closed));
    const uint8_t badFollow[4] = {0x14, 0x80, 0, 0};
    EXPECT_FALSE(IsASBDrawerClosed(badFollow));
    EXPECT_FALSE(IsASBDrawerOpen(badFollow));
}

TEST(StatusDecode, FindingsInTheReceiveThreadsOrder)
{
    struct Case {
        AsbBlock asb;
        AsbFindings::Receipt receipt;
        AsbFindings::Slip slip;
        bool recoverable, open, closed, clear;
    };
    // 0x34 with 0x0C has the cover open and the paper out at once, and paper end is the one
    // reported. A low slip still counts as free of errors. The last block is invalid through its
    // second byte: it yields no finding, and above all no `errorClear`, so a damaged block cannot
    // end an error.
    const Case cases[] = {
        {{0x14, 0, 0, 0}, AsbFindings::kReceiptNone, AsbFindings::kSlipNone, false, false, true, true},
        {{0x34, 0, 0x0C, 0}, AsbFindings::kReceiptPaperEnd, AsbFindings::kSlipNone, false, false, true, false},
        {{0x30, 0, 0, 0}, AsbFindings::kReceiptCoverOpen, AsbFindings::kSlipNone, false, true, false, false},
        {{0x14, 0, 0x60, 0x40}, AsbFindings::kReceiptNone, AsbFindings::kSlipEmpty, true, false, true, false},
        {{0x14, 0, 0x40, 0}, AsbFindings::kReceiptNone, AsbFindings::kSlipLow, false, false, true, true},
        {{0x14, 0x10, 0, 0}, AsbFindings::kReceiptNone, AsbFindings::kSlipNone, false, false, false, false},
    };
    for (const auto& c : cases) {
        const AsbFindings f = DecodeAsb(c.asb.data());
        EXPECT_EQ(f.receipt, c.receipt);
        EXPECT_EQ(f.slip, c.slip);
        EXPECT_EQ(f.recoverable, c.recoverable);
        EXPECT_EQ(f.drawerOpen, c.open);
        EXPECT_EQ(f.drawerClosed, c.closed);
        EXPECT_EQ(f.errorClear, c.clear);
    }
}

TEST(StatusDecode, CompletionAndSlipTimeouts)
{
    // The steps fit a hundredth of the time-out held between 100 and 250 ms: 5000 gives 50, raised
    // to 100; 15000 gives 150; 40000 gives 400, lowered to 250. The cycles are the time-out
    // divided by the step, so 50 ms leaves none.
    EXPECT_EQ(PlanCompletion(5000).stepMs, 100u);
    EXPECT_EQ(PlanCompletion(5000).cycles, 50u);
    EXPECT_EQ(PlanCompletion(40000).stepMs, 250u);
    EXPECT_EQ(PlanCompletion(40000).cycles, 160u);
    EXPECT_EQ(PlanCompletion(50).cycles, 0u);
    EXPECT_EQ(PlanCompletion(15000).stepMs, 150u);
    EXPECT_EQ(PlanCompletion(UINT32_MAX).stepMs, 250u);

    EXPECT_EQ(SlipTimeout(1000, 960, 42), 7500u); // 960 / 192 = 5, x 1500
    EXPECT_EQ(SlipTimeout(9000, 960, 42), 9000u); // never shorter
    EXPECT_EQ(SlipTimeout(1000, 960, 51), 9000u); // 960 / 141 = 6
    EXPECT_EQ(SlipTimeout(1000, 960, 40), 1000u);
    // The division drops the remainder: 191 / 192 is 0, so nothing is added to the caller's
    // time-out.
    EXPECT_EQ(SlipTimeout(1000, 191, 42), 1000u);
    // UINT32_MAX / 141 is about 30 million; times 1500 that is over ten times what 32 bits hold,
    // so the result has to stop at the maximum.
    EXPECT_EQ(SlipTimeout(0, UINT32_MAX, 51), UINT32_MAX); // no wrap
}

} // namespace

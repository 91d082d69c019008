/*
 * Turns a new status byte into updated status marks and an ordered list of status-update values,
 * and turns error replies into an error class, without doing any port work itself.
 * DecideStatusEvents picks the rules by printer type: 8 and 7 return early with bit layouts of
 * their own, the others pass through cover, receipt and then slip. The marks carry what was
 * already reported, so the caller must hand in the same StatusMarks on each call, with the
 * preceding byte as prev. The two classifiers and RotationResetBytes keep no state; in the
 * classifiers the order of the tests decides which cause wins.
 */
#include "DevPrt/StatusEvents.h"

#include "core/opos.h"

namespace prtevents {

namespace {

constexpr uint8_t kSlipBoth = 0x60;

// Cover and receipt-empty transitions of printer type 8 (and the cover of the others).
void CoverChange(bool open, StatusMarks& m, std::vector<int32_t>& out)
{
    // Opening looks at cover alone but closing at both marks, so a coverOpen left set while cover
    // is 0 still ends in one cover-ok. A byte that repeats the state raises nothing.
    if (open) {
        if (m.cover == 0) {
            m.cover = m.coverOpen = 1;
            out.push_back(PTR_SUE_COVER_OPEN);
        }
    } else if (m.cover != 0 || m.coverOpen != 0) {
        m.cover = m.coverOpen = 0;
        out.push_back(PTR_SUE_COVER_OK);
    }
}

// The two slip sensors as the marks keep them: each status bit ANDed with the configured bits.
void SlipSensors(uint8_t now, uint8_t bits, StatusMarks& m)
{
    // A sensor outside the configured bits reads as no paper: now 0x60 with bits 0x20 leaves only
    // 0x20. The other bits of slip must survive, because Type7 keeps its paper-ok latch (6) there.
    for (const uint8_t bit : {uint8_t{0x40}, uint8_t{0x20}}) {
        if ((now & bit) && (bits & bit))
            m.slip |= bit;
        else
            m.slip &= ~bit;
    }
}

// The initial flag does not reach these rules, so even the first byte raises only what differs
// from the marks.
void Type8(uint8_t now, StatusMarks& m, std::vector<int32_t>& out)
{
    CoverChange((now & 0x04) != 0, m, out);
    if (now & 0x20) {
        if (!(m.receipt & 2)) {
            m.receipt |= 2;
            m.recEmpty = 1;
            out.push_back(PTR_SUE_REC_EMPTY);
        }
    } else if (m.receipt != 0) {
        m.receipt = 0;
        m.recEmpty = 0;
        out.push_back(PTR_SUE_REC_PAPEROK);
    }
}

void Type7(uint8_t now, const StatusRules& r, StatusMarks& m, std::vector<int32_t>& out)
{
    // One sensor bit stands for receipt and journal together, so their marks move and their events
    // go out in pairs. m.receipt is the latch that stops a repeat.
    if (now & 0x01) {
        if (!(m.receipt & 1)) {
            m.receipt |= 1;
            m.recNearEnd = m.jrnNearEnd = 1;
            if (r.stopPrintOnPaperLow)
                m.recEmpty = m.jrnEmpty = 1;
            out.push_back(PTR_SUE_REC_NEAREMPTY);
            out.push_back(PTR_SUE_JRN_NEAREMPTY);
            if (r.stopPrintOnPaperLow) {
                out.push_back(PTR_SUE_REC_EMPTY);
                out.push_back(PTR_SUE_JRN_EMPTY);
            }
        }
    } else if (m.receipt != 0) {
        m.receipt = 0;
        m.recNearEnd = m.jrnNearEnd = m.recEmpty = m.jrnEmpty = 0;
        out.push_back(PTR_SUE_REC_PAPEROK);
        out.push_back(PTR_SUE_JRN_PAPEROK);
    }
    if (!r.slipReported)
        return;
    SlipSensors(now, r.slipPaperStatusBits, m);
    const int32_t sensors = m.slip & kSlipBoth;
    // Both sensors must agree before the state flips, and a single one changes nothing. From 0x60
    // slip becomes 0x66 and paper-ok goes out; a byte with 0x20 leaves 0x26, silent; one with
    // neither leaves 0x06, which raises empty and clears slip.
    if (sensors == kSlipBoth && (m.slip & 6) == 0) {
        m.slip |= 6;
        m.slpEmpty = 0;
        out.push_back(PTR_SUE_SLP_PAPEROK);
    } else if (sensors == 0 && (m.slip & 6) != 0) {
        m.slip = 0;
        m.slpEmpty = 1;
        out.push_back(PTR_SUE_SLP_EMPTY);
    }
}

// The receipt of printer type 43 without the initial report: by the change of the two bits.
void Receipt43(int32_t from, int32_t to, StatusMarks& m, std::vector<int32_t>& out)
{
    if (from == to)
        return;
    // A raise of 0 updates the marks without an event.
    auto set = [&](int32_t nearEnd, int32_t mark, int32_t empty, int32_t raise) {
        m.recNearEnd = nearEnd;
        m.receipt = mark;
        m.recEmpty = empty;
        if (raise)
            out.push_back(raise);
    };
    switch (to) {
    case 0:
        set(0, 0, 0, PTR_SUE_REC_PAPEROK);
        break;
    case 1:
        set(1, 1, 0, PTR_SUE_REC_NEAREMPTY);
        break;
    // Going from 5 to 4 only drops the near-end bit while the paper is still out, so empty is not
    // raised again; 4 to 5 is silent for the same reason.
    case 4:
        set(0, 2, 1, from == 5 ? 0 : PTR_SUE_REC_EMPTY);
        break;
    case 5:
        if (from == 0)
            set(1, m.receipt | 3, 1, PTR_SUE_REC_EMPTY);
        else
            set(1, 3, 1, from == 4 ? 0 : PTR_SUE_REC_EMPTY);
        break;
    default:
        break;
    }
}

// The receipt rules a to d of the other printer types without the initial report.
void ReceiptOther(uint8_t now, const StatusRules& r, StatusMarks& m, std::vector<int32_t>& out)
{
    // Near end is held back while the cover is open or the paper is out. The mark stays clear
    // then, so a later byte with the bit still set can report it.
    if ((now & 0x01) && !(m.receipt & 1) && r.capRecNearEndSensor && !m.coverOpen && !(now & 0x04)) {
        m.receipt |= 1;
        m.recNearEnd = 1;
        out.push_back(PTR_SUE_REC_NEAREMPTY);
    }
    if ((now & 0x04) && !(m.receipt & 2)) {
        m.receipt |= 2;
        m.recEmpty = 1;
        out.push_back(PTR_SUE_REC_EMPTY);
    }
    // Paper is back after empty. With receipt 2 and now 0x01, the first rule has already raised
    // near-empty if the cover is closed, and only recEmpty is cleared here; with the cover open,
    // near-empty is raised here and receipt becomes 1.
    if (!(now & 0x04) && (m.receipt & 2) && r.capRecNearEndSensor) {
        m.recEmpty = 0;
        if (now & 0x01) {
            m.recNearEnd = 1;
        } else {
            m.receipt = 0;
            m.recNearEnd = 0;
        }
        if (m.recNearEnd == 0) {
            out.push_back(PTR_SUE_REC_PAPEROK);
        } else if (!(m.receipt & 1)) {
            m.receipt = 1;
            out.push_back(PTR_SUE_REC_NEAREMPTY);
        }
    }
    // Covers near end that cleared without empty, and printers without the near-end sensor. The
    // rule above zeroes receipt when it raises paper-ok, so the event cannot go out twice.
    if ((now & 0x05) == 0 && m.receipt != 0) {
        m.receipt = m.recEmpty = m.recNearEnd = 0;
        out.push_back(PTR_SUE_REC_PAPEROK);
    }
}

void SlipOther(uint8_t now, uint8_t prev, const StatusRules& r, StatusMarks& m, std::vector<int32_t>& out)
{
    SlipSensors(now, r.slipPaperStatusBits, m);
    auto raiseOnce = [&](int32_t v) {
        if (m.lastSlipSUE != v) {
            m.lastSlipSUE = v;
            out.push_back(v);
        }
    };
    if (r.initial && r.capSlpPresent) {
        // The initial report reads the raw bits of now, not the configured ones. Without 0x20 the
        // slip counts as empty even if 0x40 is set.
        if (!(now & 0x20)) {
            m.slpEmpty = m.slpNearEnd = 1;
            m.slip = 0;
            m.lastSlipSUE = PTR_SUE_SLP_EMPTY;
            out.push_back(PTR_SUE_SLP_EMPTY);
        } else {
            m.slpEmpty = m.slpNearEnd = 0;
            if (!(now & 0x40)) {
                m.slip |= 0x20;
                m.slpNearEnd = 1;
                m.lastSlipSUE = PTR_SUE_SLP_NEAREMPTY;
                m.slpLinesRemaining = r.slpLinesNearEndToEnd;
                out.push_back(PTR_SUE_SLP_NEAREMPTY);
            } else {
                m.slip |= kSlipBoth;
                m.lastSlipSUE = PTR_SUE_SLP_PAPEROK;
                out.push_back(PTR_SUE_SLP_PAPEROK);
            }
        }
    }
    // The numbered steps compare m.slip, already updated from now, with p, the raw sensors of the
    // previous byte.
    const bool later = !r.initial;
    const int32_t p = prev & kSlipBoth;
    // 1. paper back
    if (later && (m.slip & kSlipBoth) == kSlipBoth && p != kSlipBoth) {
        m.slip |= kSlipBoth;
        m.slpEmpty = m.slpNearEnd = 0;
        raiseOnce(PTR_SUE_SLP_PAPEROK);
    }
    // 2. the second sensor dropped: near end
    if (later && !m.slpNearEnd && (m.slip & kSlipBoth) == 0x20 && p == kSlipBoth) {
        m.slip = 0x20;
        m.slpNearEnd = 1;
        if (m.lastSlipSUE != PTR_SUE_SLP_NEAREMPTY) {
            m.slpLinesRemaining = r.slpLinesNearEndToEnd;
            raiseOnce(PTR_SUE_SLP_NEAREMPTY);
        }
    }
    // 3. empty: both sensors gone, or the lines after near end used up
    if ((later && (((m.slip & kSlipBoth) == 0 && (p == kSlipBoth || p == 0x20)) || m.slpLinesRemaining < 1)) ||
        (!m.slpEmpty && (m.slip & kSlipBoth) == 0)) {
        // Reloading the count stops the lines test from holding again on the next call, provided
        // slpLinesNearEndToEnd is at least 1. The last condition also works on an initial call,
        // where the block above is skipped without capSlpPresent.
        m.slip = 0;
        m.slpEmpty = m.slpNearEnd = 1;
        m.slpLinesRemaining = r.slpLinesNearEndToEnd;
        raiseOnce(PTR_SUE_SLP_EMPTY);
    }
    // 4. a new slip seen by the second sensor first
    if (later && (m.slip & 0x40) && p == 0 && m.slpEmpty && m.slpNearEnd && m.slpLinesRemaining == 4) {
        // Step 3 zeroes slip, so both steps cannot run in one call. Recording paper-ok in
        // lastSlipSUE keeps step 1 silent when the other sensor follows.
        m.slip = 0;
        m.slpEmpty = m.slpNearEnd = 0;
        m.slpLinesRemaining = r.slpLinesNearEndToEnd;
        if (m.lastSlipSUE == PTR_SUE_SLP_EMPTY) {
            m.lastSlipSUE = PTR_SUE_SLP_PAPEROK;
            out.push_back(PTR_SUE_SLP_PAPEROK);
        }
    }
}

} // namespace

std::vector<int32_t> DecideStatusEvents(uint8_t now, uint8_t prev, const StatusRules& r, StatusMarks& m)
{
    std::vector<int32_t> out;
    // These types must leave before the common rules, which read the same bits differently: 0x04
    // is the cover for type 8 but receipt empty below.
    if (r.printerType == 8) {
        Type8(now, m, out);
        return out;
    }
    if (r.printerType == 7) {
        Type7(now, r, m, out);
        return out;
    }
    // cover
    if (r.initial) {
        // The initial report goes out whatever the marks held. The cover comes before the receipt
        // because ReceiptOther reads coverOpen.
        const bool open = (now & 0x02) != 0;
        m.cover = m.coverOpen = open ? 1 : 0;
        out.push_back(open ? PTR_SUE_COVER_OPEN : PTR_SUE_COVER_OK);
    } else {
        CoverChange((now & 0x02) != 0, m, out);
    }
    // receipt
    const int32_t receipt = now & 0x05;
    if (r.initial) {
        if (receipt == 0) {
            m.recNearEnd = m.receipt = m.recEmpty = 0;
            out.push_back(PTR_SUE_REC_PAPEROK);
        } else if (receipt == 1) {
            m.recNearEnd = m.receipt = 1;
            out.push_back(PTR_SUE_REC_NEAREMPTY);
        } else {
            // Reached for 4 and 5. The mark is 2 without 1, since near end itself has not been
            // reported yet.
            m.recNearEnd = 1;
            m.receipt = 2;
            m.recEmpty = 1;
            out.push_back(PTR_SUE_REC_EMPTY);
        }
    } else if (r.printerType == 43) {
        Receipt43(prev & 0x05, receipt, m, out);
    } else {
        ReceiptOther(now, r, m, out);
    }
    if (r.slipReported)
        SlipOther(now, prev, r, m, out);
    return out;
}

ErrorClass ClassifyRealTime(int32_t printerType, int32_t station, const AskRealTime& ask)
{
    const ErrorClass unknown{"Printer has an unknown error", OPOS_E_FAILURE, 50};
    // Only a failure of request 2 is tested. The later replies start at 0 and stay 0 on failure,
    // so they match no cause and end as unknown.
    uint8_t r2 = 0;
    if (!ask(2, r2))
        return unknown;
    if (r2 & 0x04)
        return {"Printer has an open cover", OPOS_E_EXTENDED,
                printerType == 6 ? OPOS_EPTR_REC_EMPTY : OPOS_EPTR_COVER_OPEN};
    // Bit 0x20 takes precedence: a reply of 0x60 skips this branch and is examined as a paper
    // problem.
    if ((r2 & 0x40) && !(r2 & 0x20)) {
        uint8_t r3 = 0;
        ask(3, r3);
        if (r3 & 0x04)
            return {"Printer has a Slip Motor/Head Jam", OPOS_E_FAILURE, 6};
        if (r3 & 0x08)
            return {"Printer has a Knife Error", OPOS_E_FAILURE, 7};
        if (r3 & 0x20)
            return {"Printer has suffered a FATAL Error", OPOS_E_FAILURE, 49, true};
        return unknown;
    }
    if (r2 & 0x20) {
        uint8_t r4 = 0;
        ask(4, r4);
        if (printerType == 7) {
            if (station == 2 && (r4 & 0x12))
                return {"Receipt/Journal is out of paper", OPOS_E_EXTENDED, OPOS_EPTR_REC_EMPTY};
        } else if (station == 2 && (r4 & 0x20)) {
            return {"Receipt is out of paper", OPOS_E_EXTENDED, OPOS_EPTR_REC_EMPTY};
        }
        uint8_t r5 = 0;
        ask(5, r5);
        // All three bits must be set; 0x60 alone ends as unknown.
        if (station == 4 && (r5 & 0x70) == 0x70)
            return {"Slip station has no document", OPOS_E_EXTENDED, OPOS_EPTR_SLP_EMPTY};
        return unknown;
    }
    return unknown;
}

ErrorClass ClassifyStatus(uint8_t status, int32_t station, int32_t rtResult, int32_t rtExtended)
{
    if (status & 0x10) {
        // A cause found by the real-time read passes through unchanged, and the null text keeps
        // the ErrorString already there.
        if (rtResult != OPOS_SUCCESS)
            return {nullptr, rtResult, rtExtended};
        return {"Printer has an unknown error", OPOS_E_FAILURE, 50};
    }
    if (status & 0x02)
        return {"Printer has an open cover", OPOS_E_EXTENDED, OPOS_EPTR_COVER_OPEN};
    if (status & 0x08)
        return {"Printer has a Knife or Slip Jam", OPOS_E_FAILURE, 5};
    if (station == 2 && (status & 0x04))
        return {"Receipt is out of paper", OPOS_E_EXTENDED, OPOS_EPTR_REC_EMPTY};
    if (station == 4 && (status & 0x60))
        return {"Slip station has no document", OPOS_E_EXTENDED, OPOS_EPTR_SLP_EMPTY};
    return {"Printer has an unkown error", OPOS_E_FAILURE, 50};
}

std::vector<uint8_t> RotationResetBytes(int32_t merkRotate)
{
    // Ten bytes is the longest case: merkRotate 4 gives 1 + 3 + 3 + 3, while 0 gives just the last
    // 3. Another sequence needs a larger array, as put checks no bounds.
    uint8_t out[10];
    size_t n = 0;
    auto put = [&](uint8_t a, uint8_t b, uint8_t c) {
        out[n++] = a;
        out[n++] = b;
        out[n++] = c;
    };
    if (merkRotate != 0)
        out[n++] = 0x0A;
    if (merkRotate & (1 | 4))
        put(0x1B, 0x56, 0x00);
    if (merkRotate & (2 | 4))
        put(0x1B, 0x7B, 0x00);
    put(0x1B, 0x61, 0x00);
    return std::vector<uint8_t>(out, out + n);
}

} // namespace prtevents

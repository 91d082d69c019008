// The status-event rules and the error classification as tables: status byte before and after,
// printer type and flags in; marks, properties and events out.
#include "DevPrt/StatusEvents.h"
#include "core/opos.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace {

using prtevents::StatusMarks;
using prtevents::StatusRules;
using Events = std::vector<int32_t>;

// One case for DecideStatusEvents: the marks start as `in`, the call changes them, and both the
// marks and the returned events must match. Rows are filled by position, so a row that sets a
// later flag must spell out those before it, and a member inserted in the middle would shift the
// values of existing rows.
struct Row {
    const char* what;
    int32_t type;
    // Written in time order, before then after; the call takes them the other way round, `now`
    // first.
    uint8_t prev, now;
    // Rows name just the marks that matter. The others keep the defaults of StatusMarks, and in
    // `out` they are still compared, so a mark set by mistake fails the row.
    StatusMarks in;
    StatusMarks out;
    // Compared as a whole vector, so order and repetition count: paper low on type 7 must give 25
    // before 22.
    Events events;
    bool initial = false;
    bool slip = false; // the slip is reported (compatibility option or slip selected)
    bool stopOnLow = false;
    bool nearEndSensor = true;
    bool slipPresent = true;
    // Both slip sensor bits, 0x20 and 0x40. With 0x20 alone configured, a status of 0x60 leaves
    // the slip mark at 0x20 and raises no event.
    uint8_t slipBits = 0x60;
};

// An unchanged status byte does not always mean no event. In "slip 3 lines used up" the byte stays
// 0x20, but with 0 lines remaining the slip counts as empty: event 27 comes, the slip mark is
// cleared and the line count goes back to 4.
const Row kRows[] = {
    // printer type 8: cover 0x04, receipt empty 0x20
    {"8 cover opens", 8, 0, 0x04, {}, {.cover = 1, .coverOpen = 1}, {11}},
    {"8 cover closes", 8, 0x04, 0, {.cover = 1, .coverOpen = 1}, {}, {12}},
    {"8 cover stays open", 8, 0x04, 0x04, {.cover = 1, .coverOpen = 1}, {.cover = 1, .coverOpen = 1}, {}},
    {"8 receipt empty", 8, 0, 0x20, {}, {.receipt = 2, .recEmpty = 1}, {24}},
    {"8 receipt back", 8, 0x20, 0, {.receipt = 2, .recEmpty = 1}, {}, {26}},
    {"8 no initial report", 8, 0, 0, {}, {}, {}, true},
    // printer type 7: one paper sensor for receipt and journal, no cover
    {"7 paper low", 7, 0, 0x01, {}, {.receipt = 1, .recNearEnd = 1, .jrnNearEnd = 1}, {25, 22}},
    {"7 paper low stops printing", 7, 0, 0x01, {},
     {.receipt = 1, .recEmpty = 1, .recNearEnd = 1, .jrnEmpty = 1, .jrnNearEnd = 1}, {25, 22, 24, 21}, false, false,
     true},
    {"7 paper back", 7, 0x01, 0, {.receipt = 1, .recEmpty = 1, .recNearEnd = 1, .jrnEmpty = 1, .jrnNearEnd = 1}, {},
     {26, 23}},
    {"7 no cover", 7, 0, 0x02, {}, {}, {}},
    {"7 slip in", 7, 0, 0x60, {.slpEmpty = 1}, {.slip = 0x66}, {29}, false, true},
    {"7 slip out", 7, 0x60, 0, {.slip = 0x66}, {.slpEmpty = 1}, {27}, false, true},
    {"7 slip not reported", 7, 0, 0x60, {.slpEmpty = 1}, {.slpEmpty = 1}, {}},
    {"7 slip with one sensor configured", 7, 0, 0x60, {.slpEmpty = 1}, {.slip = 0x20, .slpEmpty = 1}, {}, false, true,
     false, true, true, 0x20},
    // initial report (type 6 and the rest)
    {"6 enabled with status 0", 6, 0, 0, {.lastSlipSUE = -1}, {.lastSlipSUE = -1}, {12, 26}, true},
    {"6 enabled with cover open and paper out", 6, 0, 0x07, {.lastSlipSUE = -1},
     {.cover = 1, .receipt = 2, .lastSlipSUE = -1, .coverOpen = 1, .recEmpty = 1, .recNearEnd = 1}, {11, 24}, true},
    {"6 enabled near end keeps RecEmpty", 6, 0, 0x01, {.lastSlipSUE = -1, .recEmpty = 1},
     {.receipt = 1, .lastSlipSUE = -1, .recEmpty = 1, .recNearEnd = 1}, {12, 25}, true},
    {"1 enabled, slip out", 1, 0, 0, {.lastSlipSUE = -1},
     {.lastSlipSUE = 27, .slpEmpty = 1, .slpNearEnd = 1}, {12, 26, 27}, true, true},
    {"1 enabled, slip near end", 1, 0, 0x20, {.lastSlipSUE = -1},
     {.slip = 0x20, .lastSlipSUE = 28, .slpLinesRemaining = 4, .slpNearEnd = 1}, {12, 26, 28}, true, true},
    {"1 enabled, slip in", 1, 0, 0x60, {.lastSlipSUE = -1, .slpEmpty = 1, .slpNearEnd = 1}, {.slip = 0x60, .lastSlipSUE = 29},
     {12, 26, 29}, true, true},
    // receipt rules a-d of the other types
    {"a near end", 1, 0, 0x01, {}, {.receipt = 1, .recNearEnd = 1}, {25}},
    {"a needs the near-end sensor", 1, 0, 0x01, {}, {}, {}, false, false, false, false},
    {"a not while the cover is open", 1, 0x02, 0x03, {.cover = 1, .coverOpen = 1}, {.cover = 1, .coverOpen = 1}, {}},
    {"b empty", 1, 0, 0x05, {}, {.receipt = 2, .recEmpty = 1}, {24}},
    {"c empty to near end", 1, 0x05, 0x01, {.receipt = 2, .recEmpty = 1}, {.receipt = 3, .recNearEnd = 1}, {25}},
    {"c empty to paper", 1, 0x04, 0, {.receipt = 2, .recEmpty = 1, .recNearEnd = 1}, {}, {26}},
    {"c needs the sensor, d clears", 1, 0x04, 0, {.receipt = 2, .recEmpty = 1}, {}, {26}, false, false, false, false},
    {"d near end gone", 1, 0x01, 0, {.receipt = 1, .recNearEnd = 1}, {}, {26}},
    {"1 cover opens", 1, 0, 0x02, {}, {.cover = 1, .coverOpen = 1}, {11}},
    // slip rules 1-4
    {"slip 1 paper back", 43, 0x20, 0x60, {.slip = 0x20, .lastSlipSUE = 28, .slpLinesRemaining = 4, .slpNearEnd = 1},
     {.slip = 0x60, .lastSlipSUE = 29, .slpLinesRemaining = 4}, {29}, false, true},
    {"slip 1 once", 43, 0, 0x60, {.lastSlipSUE = 29, .slpLinesRemaining = 4},
     {.slip = 0x60, .lastSlipSUE = 29, .slpLinesRemaining = 4}, {}, false, true},
    {"slip 2 near end", 1, 0x60, 0x20, {.slip = 0x60, .lastSlipSUE = 29, .slpLinesRemaining = 1},
     {.slip = 0x20, .lastSlipSUE = 28, .slpLinesRemaining = 4, .slpNearEnd = 1}, {28}, false, true},
    {"slip 2 same status again", 1, 0x20, 0x20, {.slip = 0x20, .lastSlipSUE = 28, .slpLinesRemaining = 4, .slpNearEnd = 1},
     {.slip = 0x20, .lastSlipSUE = 28, .slpLinesRemaining = 4, .slpNearEnd = 1}, {}, false, true},
    {"slip 3 lines used up", 1, 0x20, 0x20, {.slip = 0x20, .lastSlipSUE = 28, .slpLinesRemaining = 0, .slpNearEnd = 1},
     {.lastSlipSUE = 27, .slpLinesRemaining = 4, .slpEmpty = 1, .slpNearEnd = 1}, {27}, false, true},
    {"slip 3 taken out", 1, 0x60, 0, {.slip = 0x60, .lastSlipSUE = 29, .slpLinesRemaining = 4},
     {.lastSlipSUE = 27, .slpLinesRemaining = 4, .slpEmpty = 1, .slpNearEnd = 1}, {27}, false, true},
    {"slip 3 reported empty while clear", 1, 0, 0, {.lastSlipSUE = 29, .slpLinesRemaining = 4},
     {.lastSlipSUE = 27, .slpLinesRemaining = 4, .slpEmpty = 1, .slpNearEnd = 1}, {12, 26, 27}, true, true, false,
     true, false},
    {"slip 4 second sensor first", 1, 0, 0x40, {.lastSlipSUE = 27, .slpLinesRemaining = 4, .slpEmpty = 1, .slpNearEnd = 1},
     {.lastSlipSUE = 29, .slpLinesRemaining = 4}, {29}, false, true},
    {"slip 4 needs exactly 4 lines", 1, 0, 0x40, {.lastSlipSUE = 27, .slpLinesRemaining = 3, .slpEmpty = 1, .slpNearEnd = 1},
     {.slip = 0x40, .lastSlipSUE = 27, .slpLinesRemaining = 3, .slpEmpty = 1, .slpNearEnd = 1}, {}, false, true},
};

// Rules and marks are built anew for each row, so rows do not depend on their order. The checks
// are EXPECTs, so a failing row does not hide the ones after it.
TEST(StatusRules, TableOfTypesAndChanges)
{
    for (const Row& row : kRows) {
        // The checks below sit on the same lines for every row, so this text is what tells which
        // row failed.
        SCOPED_TRACE(row.what);
        StatusRules r;
        r.printerType = row.type;
        r.initial = row.initial;
        r.slipReported = row.slip;
        r.stopPrintOnPaperLow = row.stopOnLow;
        r.capRecNearEndSensor = row.nearEndSensor;
        r.capSlpPresent = row.slipPresent;
        r.slipPaperStatusBits = row.slipBits;
        // The rows are written for this value: the 4 in their expected slpLinesRemaining comes
        // from here, and "slip 4 needs exactly 4 lines" misses it on purpose with 3. Change it
        // together with those rows.
        r.slpLinesNearEndToEnd = 4;
        // A copy, because the call updates the marks in place and the table is const.
        StatusMarks m = row.in;
        // This has to run before the marks are compared, since it is what moves `m` from `in` to
        // `out`.
        EXPECT_EQ(prtevents::DecideStatusEvents(row.now, row.prev, r, m), row.events);
        // On a failure the properties are printed without separators, in the order cover open,
        // receipt empty and near end, journal empty and near end, slip empty and near end.
        EXPECT_EQ(m, row.out) << "cover " << m.cover << " receipt " << m.receipt << " slip " << m.slip << " last "
                              << m.lastSlipSUE << " lines " << m.slpLinesRemaining << " props " << m.coverOpen
                              << m.recEmpty << m.recNearEnd << m.jrnEmpty << m.jrnNearEnd << m.slpEmpty
                              << m.slpNearEnd;
    }
}

// Printer type 43 without the initial report: the change of the receipt bits (rows: before, columns:
// after) sets near end, mark and empty, and raises at most one event.
TEST(StatusRules, Type43ReceiptTableWhole)
{
    // What one change of the receipt bits must leave behind. An event of 0 stands for no event,
    // and just nearEnd is tested for the -1.
    struct Cell {
        int32_t nearEnd, mark, empty, event; // -1: nothing changes
    };
    // Receipt bits to table position: near end is 0x01 and empty is 0x04, so the four combinations
    // 0, 1, 4 and 5 become 0 to 3.
    const std::map<int, int> index = {{0, 0}, {1, 1}, {4, 2}, {5, 3}};
    const Cell none{-1, -1, -1, 0};
    // Going from 1 to 4 reads row 1, column 2: near end 0, mark 2, empty 1, event 24. Between 4
    // and 5 the receipt stays empty, so near end and mark follow the bits but no event is raised.
    const Cell table[4][4] = {
        {none, {1, 1, 0, 25}, {0, 2, 1, 24}, {1, 3, 1, 24}},
        {{0, 0, 0, 26}, none, {0, 2, 1, 24}, {1, 3, 1, 24}},
        {{0, 0, 0, 26}, {1, 1, 0, 25}, none, {1, 3, 1, 0}},
        {{0, 0, 0, 26}, {1, 1, 0, 25}, {0, 2, 1, 0}, none},
    };
    // The mark held before the change, by row. It equals the mark that the table's column for the
    // same bits leaves, so each case starts where an earlier change would have ended.
    const int32_t markFor[] = {0, 1, 2, 3};
    for (const auto& [from, i] : index) {
        for (const auto& [to, j] : index) {
            SCOPED_TRACE(testing::Message() << "receipt bits " << from << " -> " << to);
            StatusRules r;
            r.printerType = 43;
            StatusMarks m;
            m.receipt = markFor[i];
            // Near end is set for 1 and 5, empty for 4 and 5, which again agrees with the columns
            // of the table.
            m.recNearEnd = (from & 1) || from == 5 ? 1 : 0;
            m.recEmpty = from & 4 ? 1 : 0;
            // Kept so that the cells without a change can compare all marks, including those the
            // table does not list.
            const StatusMarks before = m;
            const Events got = prtevents::DecideStatusEvents(static_cast<uint8_t>(to), static_cast<uint8_t>(from), r, m);
            const Cell& c = table[i][j];
            EXPECT_EQ(got, c.event ? Events{c.event} : Events{});
            // On the diagonal the -1 values are no expectations; the marks must simply be as they
            // were.
            if (c.nearEnd < 0) {
                EXPECT_EQ(m, before);
                continue;
            }
            EXPECT_EQ(m.recNearEnd, c.nearEnd);
            EXPECT_EQ(m.receipt, c.mark);
            EXPECT_EQ(m.recEmpty, c.empty);
        }
    }
}

// Random status sequences: cover events alternate and start with an open; the properties agree with
// the last event of their kind.
TEST(StatusRules, RandomSequencesKeepEventsAndPropertiesInStep)
{
    // A fixed seed makes a failure repeatable. The generator is shared by all types, so adding a
    // type or changing the number of steps changes the sequences of the types after it.
    std::mt19937 rng(1234);
    for (int32_t type : {1, 6, 7, 8, 43}) {
        SCOPED_TRACE(type);
        StatusRules r;
        r.printerType = type;
        r.capRecNearEndSensor = true;
        r.slipReported = true;
        r.capSlpPresent = true;
        r.slpLinesNearEndToEnd = 4;
        StatusMarks m;
        // The same starting value as in the table's rows for an initial report.
        m.lastSlipSUE = -1;
        uint8_t prev = 0;
        // 0 means no event of this kind so far; the checks below wait for the first one.
        int32_t lastCover = 0;
        int32_t lastReceipt = 0;
        for (int i = 0; i < 5000; ++i) {
            // 0x67 keeps the bits 0x01, 0x02, 0x04, 0x20 and 0x40, those that the table's rows use
            // for paper, cover and slip.
            const auto now = static_cast<uint8_t>(rng() & 0x67);
            r.initial = i == 0;
            // The marks are already updated for the whole status when the first event is looked
            // at, so they are compared after this loop and not inside it.
            for (const int32_t v : prtevents::DecideStatusEvents(now, prev, r, m)) {
                if (v == 11 || v == 12) {
                    // The initial report tells the cover's state and not a change of it, so
                    // alternation is checked from the second status on, against what the first one
                    // left.
                    if (!r.initial) {
                        EXPECT_NE(v, lastCover) << "cover events alternate";
                    }
                    lastCover = v;
                }
                if (v == 24 || v == 25 || v == 26)
                    lastReceipt = v;
            }
            prev = now;
            if (lastCover != 0) {
                EXPECT_EQ(m.coverOpen, lastCover == 11 ? 1 : 0);
            }
            // Checked after every status and not just when the event comes, so the property must
            // also hold until the next receipt event. Event 25 is left out because it does not
            // settle RecEmpty: in the table, type 6 enabled near end keeps it at 1.
            if (type != 7 && lastReceipt == 26) {
                EXPECT_EQ(m.recEmpty, 0);
            }
            if (lastReceipt == 24 && (type == 8 || type == 43)) {
                EXPECT_EQ(m.recEmpty, 1);
            }
        }
    }
}

// A lambda plays the printer: ClassifyRealTime asks it for one reply at a time, and the case's map
// decides what comes back and which requests fail.
TEST(ErrorClassification, RealTimeReplies)
{
    struct Case {
        const char* what;
        int32_t type, station;
        std::map<uint8_t, int> replies; // request -> reply; missing: the request fails
        const char* text;
        int32_t result, extended;
        bool fatal = false;
    };
    // The same reply can end in different codes: an open cover is 114/201 on type 1 but 114/203 on
    // type 6. A failed request 3 and a reply 3 of no known kind both end as the unknown error,
    // 111/50.
    const Case cases[] = {
        {"no answer", 1, 2, {}, "Printer has an unknown error", 111, 50},
        {"cover", 1, 2, {{2, 0x16}}, "Printer has an open cover", 114, 201},
        {"cover on type 6", 6, 2, {{2, 0x16}}, "Printer has an open cover", 114, 203},
        {"slip jam", 1, 2, {{2, 0x52}, {3, 0x16}}, "Printer has a Slip Motor/Head Jam", 111, 6},
        {"knife", 1, 2, {{2, 0x52}, {3, 0x1A}}, "Printer has a Knife Error", 111, 7},
        {"fatal", 1, 2, {{2, 0x52}, {3, 0x32}}, "Printer has suffered a FATAL Error", 111, 49, true},
        {"error of no known kind", 1, 2, {{2, 0x52}, {3, 0x12}}, "Printer has an unknown error", 111, 50},
        {"request 3 fails", 1, 2, {{2, 0x52}}, "Printer has an unknown error", 111, 50},
        {"receipt out", 1, 2, {{2, 0x32}, {4, 0x32}}, "Receipt is out of paper", 114, 203},
        {"type 7 receipt and journal", 7, 2, {{2, 0x32}, {4, 0x12}}, "Receipt/Journal is out of paper", 114, 203},
        {"slip without document", 1, 4, {{2, 0x32}, {4, 0x12}, {5, 0x72}}, "Slip station has no document", 114, 204},
        {"paper bit of no station", 1, 4, {{2, 0x32}, {4, 0x32}, {5, 0x12}}, "Printer has an unknown error", 111, 50},
        {"nothing reported", 1, 2, {{2, 0x12}}, "Printer has an unknown error", 111, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> asked;
        const prtevents::ErrorClass e =
            prtevents::ClassifyRealTime(c.type, c.station, [&](uint8_t request, uint8_t& reply) {
                // Noted before the lookup, so that failed requests are recorded too.
                asked.push_back(request);
                const auto it = c.replies.find(request);
                // A failed request still gives the reply a defined value; the failure itself is
                // told by the return value alone.
                reply = it == c.replies.end() ? 0 : static_cast<uint8_t>(it->second);
                return it != c.replies.end();
            });
        ASSERT_NE(e.text, nullptr);
        EXPECT_STREQ(e.text, c.text);
        EXPECT_EQ(e.result, c.result);
        EXPECT_EQ(e.extended, c.extended);
        EXPECT_EQ(e.fatal, c.fatal);
        EXPECT_NE(e.result, OPOS_SUCCESS) << "an error event never reports success";
        // Request 2 comes first even when nothing answers. The order of later requests is not
        // checked, and front() needs at least one request to have been made.
        EXPECT_EQ(asked.front(), 2);
    }
}

// Here the status byte is classified together with the result of a real-time query, which the case
// passes in as two plain codes.
TEST(ErrorClassification, StatusByte)
{
    struct Case {
        const char* what;
        uint8_t status;
        int32_t station, rtResult, rtExtended;
        const char* text; // null: unchanged
        int32_t result, extended;
    };
    // Status 0x10 hands on the real-time codes, 111/112 unchanged and without a text, but 0/0
    // becomes 111/50. Paper bits count by station: 0x04 is receipt out on station 2 and an unknown
    // error on station 4. Texts are compared letter by letter, so they must stay in step with what
    // ClassifyStatus returns.
    const Case cases[] = {
        {"real-time answer", 0x10, 2, 111, 112, nullptr, 111, 112},
        {"real-time answer without error", 0x10, 2, 0, 0, "Printer has an unknown error", 111, 50},
        {"cover", 0x02, 2, 114, 201, "Printer has an open cover", 114, 201},
        {"jam", 0x08, 2, 0, 0, "Printer has a Knife or Slip Jam", 111, 5},
        {"receipt out", 0x04, 2, 114, 203, "Receipt is out of paper", 114, 203},
        {"receipt bit on the slip", 0x04, 4, 0, 0, "Printer has an unkown error", 111, 50},
        {"slip", 0x20, 4, 0, 0, "Slip station has no document", 114, 204},
        {"slip sensor B", 0x40, 4, 0, 0, "Slip station has no document", 114, 204},
        {"nothing", 0x00, 2, 0, 0, "Printer has an unkown error", 111, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const prtevents::ErrorClass e = prtevents::ClassifyStatus(c.status, c.station, c.rtResult, c.rtExtended);
        // A null text is a result of its own here, so it is checked as null and not compared as a
        // string.
        if (c.text) {
            ASSERT_NE(e.text, nullptr);
            EXPECT_STREQ(e.text, c.text);
        } else {
            EXPECT_EQ(e.text, nullptr);
        }
        EXPECT_EQ(e.result, c.result);
        EXPECT_EQ(e.extended, c.extended);
    }
}

// Every sequence ends with ESC a 0, left alignment. When a rotation was on, a line feed goes
// first, because ESC { and ESC a take effect only at the start of a line.
TEST(RotationReset, ByRotation)
{
    using B = std::vector<uint8_t>;
    EXPECT_EQ(prtevents::RotationResetBytes(0), (B{0x1B, 0x61, 0x00}));
    // Rotation 1 is ended with ESC V 0, the 90-degree turn, and rotation 2 below with ESC { 0,
    // upside-down printing.
    EXPECT_EQ(prtevents::RotationResetBytes(1), (B{0x0A, 0x1B, 0x56, 0x00, 0x1B, 0x61, 0x00}));
    EXPECT_EQ(prtevents::RotationResetBytes(2), (B{0x0A, 0x1B, 0x7B, 0x00, 0x1B, 0x61, 0x00}));
    // For 4 and 7 both modes are switched off, the turn before the upside-down printing.
    EXPECT_EQ(prtevents::RotationResetBytes(4), (B{0x0A, 0x1B, 0x56, 0x00, 0x1B, 0x7B, 0x00, 0x1B, 0x61, 0x00}));
    EXPECT_EQ(prtevents::RotationResetBytes(7), (B{0x0A, 0x1B, 0x56, 0x00, 0x1B, 0x7B, 0x00, 0x1B, 0x61, 0x00}));
}

} // namespace

// The printer's number setters by index, state and printer type: the result, the properties they
// leave and the bytes they hand to the output (queued, as in asynchronous mode, so that the test
// reads them back); and after every accepted change the MapMode properties agree with their dots.
#include "tests/prtopen/open_fixture.h"

#include "DevPrt/PrtPropertyIndex.h"
#include "core/opos.h"
#include "sim/commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace {

using prttest::NewPrinter;
using P = SO_PrinterDevice;
namespace idx = prtidx;

// The order of these states matters: PrinterIn compares with state >= kClaimed, so a state added
// between them or moved would change which printers count as claimed.
enum St { kClosed, kOpen, kClaimed, kEnabled };

// A printer of `type` as open, claim and enable leave it (without a port): a receipt with 24-dot
// characters on 30-dot lines and 4.9 thousandths of an inch per dot, the slip and journal where the
// type has them with their own metrics, in MapMode 1 and synchronous output queued for the test.
std::unique_ptr<P> PrinterIn(int32_t type, St state)
{
    auto p = NewPrinter();
    // A closed printer goes back exactly as NewPrinter made it, without a type, lists or the -1 in
    // ResultCode that the other states get below.
    if (state == kClosed)
        return p;
    p->m_myPrinter_type = type;
    p->SetOpenProperty();
    // The setters choose from these lists, so the rows depend on their contents. 852 is missing
    // from the character sets so that a row can see it refused, while 101 and 1252 are listed
    // although they read back as 437 and 999.
    p->RecLineCharsList = "44, 56";
    p->SlpLineCharsList = "66, 80";
    p->JrnLineCharsList = "33, 40";
    p->CharacterSetList = "437, 850, 858, 998, 999, 101, 1252";
    p->CharacterSet = 850;
    // The line counts and line widths belong together: 572 dots are 44 characters of 13 dots, 330
    // are 66 of 5, and 198 are 33 of 6. The rows for types 7 and 8 replace the receipt's count in
    // their setup, because there the accepted widths depend on it.
    p->m_ReceiptLineChars = 44;
    p->m_SlipLineChars = 66;
    p->m_JournalLineChars = 33;
    p->m_RecLineDots = 572;
    p->m_SlpLineDots = 330;
    p->m_JrnLineDots = 198;
    StationModel& rec = p->ReceiptModel();
    rec.DotsPerCharHeight = 24;
    rec.DotsPerLinespace = 30;
    rec.DotHeight1000th_inch = 4.9;
    rec.DotWidth1000th_inch = 4.9;
    // Slip and journal dots differ in height and width (13.9 against 12.6), so a conversion that
    // mixes up the two sizes shows in their metrics. On the receipt both are 4.9 and such a mix-up
    // would go unseen.
    for (StationModel* m : {&p->SlipModel(), &p->JournalModel()}) {
        m->DotsPerCharHeight = 9;
        m->DotsPerLinespace = 12;
        m->DotHeight1000th_inch = 13.9;
        m->DotWidth1000th_inch = 12.6;
    }
    p->m_myStation = kStationReceipt;
    p->m_AsyncMode = 1; // the output is queued, not written
    if (state >= kClaimed)
        p->Claimed = 1;
    if (state == kEnabled) {
        // Recomputing comes last, once the dots and dot sizes above are in place and the enable
        // step has run. Rows that expect an old value after a refusal, such as the width 572 on
        // type 2, rely on the properties being in step from the start.
        p->SetEnableProperty();
        p->DeviceEnabled = 1;
        p->RecomputeMapModeMetrics();
    }
    // No row expects -1, so a setter that returns without writing ResultCode fails its row instead
    // of passing on a leftover success.
    p->ResultCode = -1;
    return p;
}

// The bytes queued for the printer, as hexadecimal ("" for none).
std::string Queued(P& p)
{
    // Reading empties the list, so a second call returns "" until something new is queued. Jobs
    // are joined with the same single space that stands between bytes in the expected strings, so
    // the result does not show where one job ends and the next begins.
    std::string out;
    CPrintData job;
    while (p.m_output.m_readySendList.PopFront(job))
        out += (out.empty() ? "" : " ") + sim::Hex(job.GetData());
    return out;
}

// The MapMode properties of each present station equal their dots times the dot size, truncated.
void ExpectMetricsAgree(const P& p)
{
    // The factors are indexed by MapMode and turn thousandths of an inch into its unit: 1.44 for
    // twips (1440 to the inch), 1 for thousandths of an inch, 2.54 for hundredths of a millimetre.
    // Entries 0 and 1 are fillers, since mode 1 returns the dots as they are. Example: 560 dots x
    // 4.9 x 2.54 = 6969.76, truncated to 6969. The mode must lie between 1 and 4 here.
    const double f[] = {0, 0, 1.44, 1, 2.54};
    const int32_t mode = p.MapMode.load();
    auto in = [&](int32_t dots, double size) {
        return mode == 1 ? dots : static_cast<int32_t>(std::trunc(dots * size * f[mode]));
    };
    // h and w are the dots the printer keeps, height and width the properties derived from them.
    // The model is held by reference, so an S must not outlive the printer it was filled from.
    struct S {
        const char* name;
        const StationModel& m;
        int32_t h, w;
        int32_t height, width;
        bool present;
    };
    const S stations[] = {
        {"receipt", p.m_StationModel[kModelReceipt], p.m_RecLineHeightDots, p.m_RecLineDots, p.RecLineHeight.load(),
         p.RecLineWidth.load(), true},
        {"slip", p.m_StationModel[kModelSlip], p.m_SlpLineHeightDots, p.m_SlpLineDots, p.SlpLineHeight.load(),
         p.SlpLineWidth.load(), p.CapSlpPresent.load() != 0},
        {"journal", p.m_StationModel[kModelJournal], p.m_JrnLineHeightDots, p.m_JrnLineDots, p.JrnLineHeight.load(),
         p.JrnLineWidth.load(), p.CapJrnPresent.load() != 0},
    };
    for (const S& s : stations) {
        // The line metrics of a station the printer lacks are not required to agree with its dots.
        if (!s.present)
            continue;
        EXPECT_EQ(s.height, in(s.h, s.m.DotHeight1000th_inch)) << s.name << " line height";
        EXPECT_EQ(s.width, in(s.w, s.m.DotWidth1000th_inch)) << s.name << " line width";
    }
    // Spacing is compared in dots only. In other modes it need not equal dots times
    // DotHeight1000th_inch: 128 dots at MapMode 2 would give 903 that way (128 x 4.9 x 1.44),
    // while the row with the largest value expects 906, which is 128 x 1440 / 203.4.
    if (mode == 1) {
        EXPECT_EQ(p.RecLineSpacing.load(), p.m_RecLineSpacingDots);
    }
}

int32_t Get(P& p, int32_t index)
{
    // A getter that does not answer leaves the variable alone, so a property that cannot be read
    // in the current state comes back as -4711 and fails the comparison.
    int32_t v = -4711;
    p.GetPropertyNumber(index, &v);
    return v;
}

// One call of SetPropertyNumber with everything expected of it. The fields up to value describe
// the printer and the call, the rest what must hold afterwards.
struct Row {
    const char* what;
    int32_t type;
    int32_t mapMode;
    St state;
    int32_t index;
    int32_t value;
    int32_t result;
    // Left empty, nothing is read back and the row checks the result and the queue. An index
    // listed here must be readable in the row's state.
    std::vector<std::pair<int32_t, int32_t>> after; // index, value read back
    // The default is an expectation too: a row that leaves it out requires that the setter queued
    // nothing.
    const char* sent = "";
    // Runs after the printer is built and MapMode is set, just before the call under test, and may
    // change fields directly.
    std::function<void(P&)> setup = nullptr;
};

// Bytes of selecting a character set of type 6: the common prefix and the set's own commands.
const std::string kSelect999 = "1B 74 08 1B 25 00 1B 25 00 1B 74 08";
// Differs from kSelect999 in the last byte alone. Both are namespace-scope strings, so the
// pointers the rows take with c_str() stay valid while the table is in use.
const std::string kSelect437 = "1B 74 08 1B 25 00 1B 25 00 1B 74 00";

// Checks refusals as strictly as successes: after an illegal value the old one must still read
// back, and nothing may be queued. Success does not imply a change either: SlpLineChars on a
// printer without a slip answers OPOS_SUCCESS and leaves 66.
TEST(PrinterSetters, ByIndexStateAndType)
{
    // Receipt widths are rounded to the list: 48 is 4 from 44 and 8 from 56, so 44 wins. The slip
    // is not rounded, and 70 is refused. Dots per character depend on the type: 56 characters take
    // 560 dots on type 6 but 448 on type 1. A spacing within the limits reads back as given, so
    // 200 twips stays 200 although it is held as 9 dots. A clamped one is converted back from its
    // dots, so 10 twips becomes 24 dots and reads 169.
    const Row rows[] = {
        // state and index rules
        {"closed", 6, 1, kClosed, idx::kAsyncMode, 1, OPOS_E_CLOSED, {}},
        {"PowerState is not a printer index", 6, 1, kEnabled, PIDX_PowerState, 1, OPOS_E_ILLEGAL, {}},
        {"504 is not settable", 6, 1, kEnabled, PIDX_CapCompareFirmwareVersion, 1, OPOS_E_ILLEGAL, {}},
        {"8564", 6, 1, kEnabled, 8564, 1, OPOS_E_ILLEGAL, {}},
        {"read-only", 6, 1, kEnabled, PIDX_OutputID, 1, OPOS_E_ILLEGAL, {}},
        {"not claimed", 6, 1, kOpen, idx::kRecLineChars, 44, OPOS_E_NOTCLAIMED, {}},
        {"not enabled", 6, 1, kClaimed, idx::kRecLineChars, 44, OPOS_E_DISABLED, {}},
        {"AsyncMode any value", 6, 1, kOpen, idx::kAsyncMode, 7, OPOS_SUCCESS, {{idx::kAsyncMode, 7}}},
        {"BinaryConversion 2", 6, 1, kOpen, PIDX_BinaryConversion, 2, OPOS_SUCCESS, {{PIDX_BinaryConversion, 2}}},
        {"BinaryConversion -1", 6, 1, kOpen, PIDX_BinaryConversion, -1, OPOS_E_ILLEGAL, {{PIDX_BinaryConversion, 0}}},
        {"MapMode 5", 6, 1, kOpen, idx::kMapMode, 5, OPOS_E_ILLEGAL, {{idx::kMapMode, 1}}},
        {"MapCharacterSet", 6, 1, kOpen, idx::kMapCharacterSet, 5, OPOS_SUCCESS, {{idx::kMapCharacterSet, 1}},
         "", [](P& p) { p.CapMapCharacterSet = 1; }},
        {"MapCharacterSet without the capability", 6, 1, kOpen, idx::kMapCharacterSet, 1, OPOS_SUCCESS,
         {{idx::kMapCharacterSet, 0}}},
        {"RotateSpecial right", 6, 1, kOpen, idx::kRotateSpecial, 257, OPOS_SUCCESS, {{idx::kRotateSpecial, 257}}},
        {"RotateSpecial right on the slip", 9, 1, kOpen, idx::kRotateSpecial, 257, OPOS_E_ILLEGAL,
         {{idx::kRotateSpecial, 1}}, "", [](P& p) { p.m_myStation = kStationSlip; }},
        {"RotateSpecial not in the list", 0, 1, kOpen, idx::kRotateSpecial, 259, OPOS_E_ILLEGAL,
         {{idx::kRotateSpecial, 1}}},
        {"RotateSpecial 2", 6, 1, kOpen, idx::kRotateSpecial, 2, OPOS_E_ILLEGAL, {}},
        {"CartridgeNotify while enabled", 6, 1, kEnabled, idx::kCartridgeNotify, 1, OPOS_E_ILLEGAL,
         {{idx::kCartridgeNotify, 0}}, "", [](P& p) { p.CapRecCartridgeSensor = 1; }},
        {"CartridgeNotify with a sensor", 6, 1, kOpen, idx::kCartridgeNotify, 1, OPOS_SUCCESS,
         {{idx::kCartridgeNotify, 1}}, "", [](P& p) { p.CapRecCartridgeSensor = 1; }},
        {"CartridgeNotify without a sensor", 6, 1, kOpen, idx::kCartridgeNotify, 1, OPOS_E_ILLEGAL, {}},

        // CharacterSet
        {"CharacterSet 1252 is 999", 6, 1, kEnabled, idx::kCharacterSet, 1252, OPOS_SUCCESS,
         {{idx::kCharacterSet, 999}}, kSelect999.c_str()},
        {"CharacterSet 101 is 437", 6, 1, kEnabled, idx::kCharacterSet, 101, OPOS_SUCCESS,
         {{idx::kCharacterSet, 437}}, kSelect437.c_str()},
        {"CharacterSet as it is", 6, 1, kEnabled, idx::kCharacterSet, 850, OPOS_SUCCESS, {{idx::kCharacterSet, 850}}},
        {"CharacterSet not in the list", 6, 1, kEnabled, idx::kCharacterSet, 852, OPOS_E_ILLEGAL,
         {{idx::kCharacterSet, 850}}},
        {"CharacterSet while rotated", 6, 1, kEnabled, idx::kCharacterSet, 437, OPOS_E_ILLEGAL,
         {{idx::kCharacterSet, 850}}, "", [](P& p) { p.m_merkRotate = 1; }},

        // RecLineChars: the nearest of the list, then the type's widths
        {"RecLineChars 48", 6, 1, kEnabled, idx::kRecLineChars, 48, OPOS_SUCCESS,
         {{idx::kRecLineChars, 44}, {idx::kRecLineWidth, 572}, {idx::kRecLinesToPaperCut, 7}}},
        {"RecLineChars 50, as near to 44 as to 56", 6, 1, kEnabled, idx::kRecLineChars, 50, OPOS_SUCCESS,
         {{idx::kRecLineChars, 44}}},
        {"RecLineChars 56 on type 6", 6, 1, kEnabled, idx::kRecLineChars, 60, OPOS_SUCCESS,
         {{idx::kRecLineChars, 56}, {idx::kRecLineWidth, 560}}},
        {"RecLineChars 56 on type 1", 1, 1, kEnabled, idx::kRecLineChars, 56, OPOS_SUCCESS,
         {{idx::kRecLineChars, 56}, {idx::kRecLineWidth, 448}}},
        {"RecLineChars on type 2", 2, 1, kEnabled, idx::kRecLineChars, 44, OPOS_E_ILLEGAL,
         {{idx::kRecLineChars, 44}, {idx::kRecLineWidth, 572}}},
        {"RecLineChars on a list without a number", 6, 1, kEnabled, idx::kRecLineChars, 44, OPOS_E_ILLEGAL,
         {{idx::kRecLineChars, 44}}, "", [](P& p) { p.RecLineCharsList = "none"; }},
        {"RecLineChars at MapMode 4", 6, 4, kEnabled, idx::kRecLineChars, 56, OPOS_SUCCESS,
         {{idx::kRecLineWidth, 6969}}}, // 560 x 4.9 x 2.54
        {"RecLinesBeforePaperCut kept", 6, 1, kEnabled, idx::kRecLineChars, 56, OPOS_SUCCESS,
         {{idx::kRecLinesToPaperCut, 3}}, "", [](P& p) { p.RecLinesBeforePaperCut = 3; }},
        // type 7 by the receipt's native count
        {"type 7: 51 on 42", 7, 1, kEnabled, idx::kRecLineChars, 51, OPOS_SUCCESS,
         {{idx::kRecLineChars, 51}, {idx::kRecLineWidth, 255}, {idx::kRecLineHeight, 7}, {idx::kRecLineSpacing, 10}},
         "", [](P& p) {
             // With a native count of 42, choosing 51 takes characters of 5 dots (51 x 5 = 255)
             // and the lower line of 7 dots with spacing 10.
             p.m_ReceiptLineChars = 42;
             p.RecLineCharsList = "42, 51";
         }},
        {"type 7: 42 on 42", 7, 1, kEnabled, idx::kRecLineChars, 42, OPOS_SUCCESS,
         {{idx::kRecLineWidth, 252}, {idx::kRecLineHeight, 9}, {idx::kRecLineSpacing, 12}}, "", [](P& p) {
             // The native count itself keeps the wider characters of 6 dots: 42 x 6 = 252, height
             // 9 and spacing 12.
             p.m_ReceiptLineChars = 42;
             p.RecLineCharsList = "42, 51";
         }},
        {"type 7: 40 on 35", 7, 1, kEnabled, idx::kRecLineChars, 40, OPOS_E_ILLEGAL, {{idx::kRecLineChars, 44}}, "",
         [](P& p) {
             // Being in the list is not enough: 40 is listed, yet type 7 has no metrics for it at
             // a native count of 35, so the call is refused and the earlier 44 stays.
             p.m_ReceiptLineChars = 35;
             p.RecLineCharsList = "35, 40";
         }},
        {"type 8: 35 on 35", 8, 1, kEnabled, idx::kRecLineChars, 35, OPOS_SUCCESS, {{idx::kRecLineWidth, 175}}, "",
         [](P& p) {
             // Type 8 does accept its native 35, with 5 dots a character: 35 x 5 = 175.
             p.m_ReceiptLineChars = 35;
             p.RecLineCharsList = "35, 42";
         }},

        // RecLineHeight: only the current one, which resets the spacing
        {"RecLineHeight 169 at MapMode 2", 6, 2, kEnabled, idx::kRecLineHeight, 169, OPOS_SUCCESS,
         {{idx::kRecLineHeight, 169}, {idx::kRecLineSpacing, 211}}, "",
         [](P& p) { p.m_RecLineSpacingDots = 40; }},
        {"RecLineHeight another", 6, 2, kEnabled, idx::kRecLineHeight, 170, OPOS_E_ILLEGAL,
         {{idx::kRecLineHeight, 169}}},

        // RecLineSpacing: clamped to the type's limits, the cut lines from it
        {"RecLineSpacing 20 on type 6", 6, 1, kEnabled, idx::kRecLineSpacing, 20, OPOS_SUCCESS,
         {{idx::kRecLineSpacing, 24}, {idx::kRecLinesToPaperCut, 9}}},
        {"RecLineSpacing 30 on type 6", 6, 1, kEnabled, idx::kRecLineSpacing, 30, OPOS_SUCCESS,
         {{idx::kRecLineSpacing, 30}, {idx::kRecLinesToPaperCut, 7}}},
        {"RecLineSpacing 200 on type 6", 6, 1, kEnabled, idx::kRecLineSpacing, 200, OPOS_SUCCESS,
         {{idx::kRecLineSpacing, 128}, {idx::kRecLinesToPaperCut, 1}}},
        {"RecLineSpacing 10 twips on type 6", 6, 2, kEnabled, idx::kRecLineSpacing, 10, OPOS_SUCCESS,
         {{idx::kRecLineSpacing, 169}}}, // 24 dots back: 24 x 1440 / 203.4
        {"RecLineSpacing 20 on type 1", 1, 1, kEnabled, idx::kRecLineSpacing, 20, OPOS_SUCCESS,
         {{idx::kRecLineSpacing, 20}, {idx::kRecLinesToPaperCut, 7}}}, // 110 / 20 + 2
        {"RecLineSpacing at the largest value", 6, 2, kEnabled, idx::kRecLineSpacing, 2147483647, OPOS_SUCCESS,
         {{idx::kRecLineSpacing, 906}}}, // held at 128 dots

        // the slip: its spacing gives the lines from near end to end
        {"SlpLineSpacing 8", 9, 1, kEnabled, idx::kSlpLineSpacing, 8, OPOS_SUCCESS,
         {{idx::kSlpLineSpacing, 8}, {idx::kSlpLinesNearEndToEnd, 7}}},
        {"SlpLineSpacing 5", 9, 1, kEnabled, idx::kSlpLineSpacing, 5, OPOS_SUCCESS,
         {{idx::kSlpLineSpacing, 7}, {idx::kSlpLinesNearEndToEnd, 4}}},
        {"SlpLineSpacing 15", 9, 1, kEnabled, idx::kSlpLineSpacing, 15, OPOS_SUCCESS,
         {{idx::kSlpLinesNearEndToEnd, 3}}},
        {"SlpLineSpacing 30", 9, 1, kEnabled, idx::kSlpLineSpacing, 30, OPOS_SUCCESS,
         {{idx::kSlpLineSpacing, 19}, {idx::kSlpLinesNearEndToEnd, 2}}},
        {"SlpLineSpacing 200 twips", 9, 2, kEnabled, idx::kSlpLineSpacing, 200, OPOS_SUCCESS,
         {{idx::kSlpLineSpacing, 200}, {idx::kSlpLinesNearEndToEnd, 6}}}, // 200 / 20.016: 9 dots
        {"SlpLineChars 80", 9, 1, kEnabled, idx::kSlpLineChars, 80, OPOS_SUCCESS,
         {{idx::kSlpLineChars, 80}, {idx::kSlpLineWidth, 400}, {idx::kSlpLinesNearEndToEnd, 4}}},
        {"SlpLineChars 70", 9, 1, kEnabled, idx::kSlpLineChars, 70, OPOS_E_ILLEGAL, {{idx::kSlpLineChars, 66}}},

        // indexes of a station the printer lacks
        {"SlpLineChars without a slip", 6, 1, kEnabled, idx::kSlpLineChars, 80, OPOS_SUCCESS,
         {{idx::kSlpLineChars, 66}}},
        {"CoverOpen without a slip", 6, 1, kEnabled, 8003, 1, OPOS_SUCCESS, {{8003, 0}}},
        {"CoverOpen with a slip", 9, 1, kEnabled, 8003, 1, OPOS_E_ILLEGAL, {{8003, 0}}},
        {"RecCurrentCartridge", 6, 1, kEnabled, idx::kRecCurrentCartridge, 1, OPOS_E_ILLEGAL, {}},
        {"JrnLineChars on type 7", 7, 1, kEnabled, idx::kJrnLineChars, 40, OPOS_SUCCESS,
         {{idx::kJrnLineChars, 40}, {idx::kJrnLineWidth, 200}, {idx::kJrnLineHeight, 7}}},
        {"JrnLetterQuality", 7, 1, kEnabled, idx::kJrnLetterQuality, 1, OPOS_SUCCESS, {{idx::kJrnLetterQuality, 1}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new printer for each row, so that no value, mark or queued job carries over and rows
        // can be added or reordered freely.
        auto p = PrinterIn(row.type, row.state);
        // MapMode goes through its own setter, so the metrics are converted as in real use. It
        // comes before setup so that what setup writes, such as 40 spacing dots, is still there
        // when the tested call begins.
        if (row.state != kClosed && row.mapMode != 1)
            p->SetPropertyNumber(idx::kMapMode, row.mapMode);
        if (row.setup)
            row.setup(*p);
        p->SetPropertyNumber(row.index, row.value);
        // The result is compared before any property is read back, because some getters set
        // ResultCode themselves.
        EXPECT_EQ(p->ResultCode.load(), row.result);
        for (const auto& [index, value] : row.after)
            EXPECT_EQ(Get(*p, index), value) << "property " << index;
        // Checked for refused values as well, and for a CharacterSet equal to the current one,
        // which must not send its selection again.
        EXPECT_EQ(Queued(*p), row.sent);
        // PrinterIn brings the metrics in step with the dots only for an enabled printer, so the
        // comparison would mean nothing in the other states.
        if (row.state == kEnabled)
            ExpectMetricsAgree(*p);
    }
}

// The marks that tell the translation to send a station's format again.
TEST(PrinterSetters, FormatChangesMarkTheirStation)
{
    auto p = PrinterIn(6, kEnabled);
    // The test clears each mark by hand before the call it watches. Without that, a mark left from
    // enabling or from an earlier call would look like the setter's work.
    p->m_Renderer.m_RecLQChanged = 0;
    p->SetPropertyNumber(idx::kRecLetterQuality, 0);
    EXPECT_EQ(p->m_Renderer.m_RecLQChanged, 0) << "the same quality";
    p->SetPropertyNumber(idx::kRecLetterQuality, 1);
    EXPECT_EQ(p->m_Renderer.m_RecLQChanged, 1);

    p->m_Renderer.RecLCharsChanged = 0;
    // A new width changes the line metrics too, so this call must raise the spacing mark along
    // with the width mark. Both are cleared first to show it.
    p->m_Renderer.m_RecLineSpacingChanged = 0;
    p->SetPropertyNumber(idx::kRecLineChars, 56);
    EXPECT_EQ(p->m_Renderer.RecLCharsChanged, 1) << "another width";
    EXPECT_EQ(p->m_Renderer.m_RecLineSpacingChanged, 1);
    // Only the width mark is cleared and checked again. The spacing mark is still 1 from the call
    // before and says nothing about this one.
    p->m_Renderer.RecLCharsChanged = 0;
    p->SetPropertyNumber(idx::kRecLineChars, 56);
    EXPECT_EQ(p->m_Renderer.RecLCharsChanged, 0) << "the same width";

    // Despite its name this field holds a mark, not a spacing: setting 10 on a printer with a slip
    // leaves 1 in it. Without a slip the call changes nothing, so the 0 must survive.
    p->m_Renderer.mySlpLineSpacing = 0;
    p->SetPropertyNumber(idx::kSlpLineSpacing, 10);
    EXPECT_EQ(p->m_Renderer.mySlpLineSpacing, 0) << "no slip on type 6";
    // Type 9 has a slip, so the same call that left no trace on type 6 must now raise the mark.
    auto s = PrinterIn(9, kEnabled);
    s->m_Renderer.mySlpLineSpacing = 0;
    s->SetPropertyNumber(idx::kSlpLineSpacing, 10);
    EXPECT_EQ(s->m_Renderer.mySlpLineSpacing, 1);
}

// The rounding behind RecLineChars, tested without a printer. A list without a number gives no
// value, which the setter turns into OPOS_E_ILLEGAL.
TEST(PrinterSetters, NearestListValue)
{
    EXPECT_EQ(P::NearestListValue("44, 56", 48), 44);
    EXPECT_EQ(P::NearestListValue("44, 56", 50), 44);
    // Just past the middle: 51 is 7 away from 44 but 5 from 56. At 50 both are 6 away and the
    // earlier entry wins.
    EXPECT_EQ(P::NearestListValue("44, 56", 51), 56);
    // The tie is settled by position in the list, not by size. The missing space after the comma
    // must not matter either.
    EXPECT_EQ(P::NearestListValue("56,44", 50), 56) << "the first of equally near ones";
    // The smallest 32-bit value, written as a subtraction because 2147483648 does not fit an int.
    // Its distance to 42 is 2147483690, more than 32 signed bits hold, so the distance must be
    // computed in a wider type.
    EXPECT_EQ(P::NearestListValue("42", -2147483647 - 1), 42);
    EXPECT_EQ(P::NearestListValue("", 44), std::nullopt);
    EXPECT_EQ(P::NearestListValue("[Error]", 44), std::nullopt);
}

} // namespace

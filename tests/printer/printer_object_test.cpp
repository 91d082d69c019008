/*
 * Checks what a printer object holds when new, opened, enabled and closed, how map units become
 * dots, what the printer types can do, and how operations answer in the closed state. A test that
 * depends on the type sets m_myPrinter_type by hand and then calls SetOpenProperty, which picks
 * its values by it; SetEnableProperty, InitProperty or Close follow on the same object. Large sets
 * of values are turned into text by Snapshot and compared with golden files, smaller ones with
 * case tables. The PrinterHelpers tests need no printer: they read trace and dump texts through
 * DebugCapture and count open registry keys.
 */
#include "printer_fixture.h"

#include "DevPrt/BarcodeRules.h"
#include "DevPrt/PrtHelpers.h"
#include "comm/printer_types.h"
#include "core/opos.h"
#include "platform/debug_output.h"
#include "platform/kernel_object.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

using namespace prttest;

namespace {

// The lines of `b` that are not in `a`, in b's order.
std::string ChangedLines(const std::string& a, const std::string& b)
{
    // A set is enough because only presence matters: with a = "X=1, Y=2" and b = "X=1, Y=3", one
    // per line, the result is "Y=3". A line that only `a` has leaves no trace, so a changed value
    // shows up with its new text alone.
    std::set<std::string> before;
    std::istringstream sa(a);
    for (std::string line; std::getline(sa, line);)
        before.insert(line);
    std::string out;
    std::istringstream sb(b);
    for (std::string line; std::getline(sb, line);)
        if (!before.count(line))
            out += line + "\n";
    return out;
}

// Type and platform flag have to be in place before SetOpenProperty runs, since the values it sets
// depend on them. A new object for each call keeps one type's values out of the next snapshot.
std::string OpenSnapshot(int32_t type, bool torvane6 = false)
{
    auto p = NewPrinter();
    p->m_myPrinter_type = type;
    p->m_bTorvanePlatform = torvane6 ? 1 : 0;
    p->SetOpenProperty();
    return Snapshot(*p);
}

// Captures the debugger output while it lives.
class DebugCapture {
public:
    DebugCapture()
    {
        // The callback holds `this`, so the object must stay where it is and must outlive the
        // registration; the destructor sees to the second. The lock lets a text arrive from
        // another thread while Texts copies the list.
        plat::SetDebugCapture([this](std::string_view t) {
            std::lock_guard<std::mutex> g(m_lock);
            // The view is turned into a string of our own here, so the text stays valid after the
            // caller's buffer is gone.
            m_texts.emplace_back(t);
        });
    }
    // Runs before the members are destroyed, so no later output can reach a dead m_texts. It
    // installs an empty callback and does not bring back an earlier one: a capture opened inside
    // another one would end the outer one too.
    ~DebugCapture() { plat::SetDebugCapture({}); }
    std::vector<std::string> Texts()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_texts;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_texts;
};

} // namespace

// The closed values are the reference point for the tests below, which expect InitProperty and
// Close to lead back to them. The values named here give a readable failure; the golden file then
// holds the complete snapshot.
TEST(PrinterObject, NewObjectHoldsTheClosedValues)
{
    auto p = NewPrinter();
    EXPECT_EQ(p->State.load(), OPOS_S_CLOSED);
    EXPECT_EQ(p->ResultCode.load(), OPOS_E_CLOSED);
    EXPECT_EQ(p->CharacterSet.load(), 850);
    EXPECT_EQ(p->CapCharacterSet.load(), 998);
    EXPECT_EQ(p->CapJrnColor.load(), 1); // odd but so: the colour capabilities read 1 while closed
    EXPECT_EQ(p->CapSlpColor.load(), 1);
    // -5 is below -1, the claim without limit, so raising a time-out to this minimum changes
    // neither -1 nor a positive time-out. ClaimRaisesTheTimeoutToTheConfiguredMinimum shows the
    // raising.
    EXPECT_EQ(p->m_MinClaimTimeoutValue, -5);
    EXPECT_EQ(p->m_DefaultCodePage, 999);
    EXPECT_EQ(p->m_Renderer.m_RamBitmapAlignment[0], -1);
    EXPECT_EQ(p->m_Renderer.m_RamBitmapAlignment[1], -1);
    EXPECT_EQ(p->m_myStatusPolling.load(), 1);
    EXPECT_EQ(p->m_PageModeDotsPerInch, -1);
    ExpectGolden("closed.txt", Snapshot(*p));
}

// The closed state is reached again from any state and gives the same values, with the page-mode
// capabilities following the printer type last opened. The bitmap rotation lists, the character-set
// mapping and the internal capability flags are left as the open set them.
TEST(PrinterObject, InitPropertyRestoresTheClosedValues)
{
    const std::string fresh = Snapshot(*NewPrinter());
    // Matched from the start of a snapshot line, with the "=" closing the name so that a longer
    // name with the same beginning is not let through. "MapCharacterSet=" does not cover
    // "CapMapCharacterSet=" either, which is why both are listed.
    const char* untouched[] = {"RecBitmapRotationList=", "SlpBitmapRotationList=", "CapMapCharacterSet=",
                               "MapCharacterSet=", "m_bRecBitmapSupported=", "m_bSlpBitmapSupported=",
                               "m_bSuperscriptSupported=", "m_bSubscriptSupported=", "m_RotationCapBits="};
    for (int32_t type : kTypes) {
        auto p = NewPrinter();
        p->m_myPrinter_type = type;
        p->SetOpenProperty();
        p->InitProperty();
        std::string diff;
        // What remains after open and InitProperty is compared with an object that was never
        // opened. A line listed here is a value the open changed and InitProperty did not bring
        // back; those in `untouched` are expected and dropped.
        std::istringstream lines(ChangedLines(fresh, Snapshot(*p)));
        for (std::string line; std::getline(lines, line);)
            if (std::none_of(std::begin(untouched), std::end(untouched),
                             [&](const char* u) { return line.rfind(u, 0) == 0; }))
                diff += line + "\n";
        // These three are the types with PrinterCap::kRecPageMode. CapRecPageMode stays 1 for
        // them, so their difference cannot be empty, and that one line is what is asked for; the
        // remaining types must show no difference.
        if (type == 11 || type == 12 || type == 43) {
            EXPECT_NE(diff.find("CapRecPageMode=1"), std::string::npos) << type;
            continue;
        }
        EXPECT_EQ(diff, "") << "type " << type;
    }
}

// One file: the values common to every type (type 2 has nothing beyond them), then per type the
// lines that differ from them.
TEST(PrinterObject, OpenValuesByPrinterType)
{
    // Type 2 has OpenCaps::kNone (see OpenCapsOfEveryType), so its snapshot can stand for the
    // common part. A change to a common value therefore alters the first section, and a change to
    // one type's values that type's section.
    const std::string common = OpenSnapshot(2);
    std::string text = "[common: type 2]\n" + common;
    for (int32_t type : kTypes)
        if (type != 2)
            text += "[type " + std::to_string(type) + "]\n" + ChangedLines(common, OpenSnapshot(type));
    // Compared with type 2 again and not with plain type 6, so lines that both forms of type 6
    // share appear in this section as well. The effect of the platform flag is the difference
    // between the two type 6 sections.
    text += "[type 6 on the Torvane platform]\n" + ChangedLines(common, OpenSnapshot(6, true));
    ExpectGolden("open_property.txt", text);
}

TEST(PrinterObject, OpenValuesEdgeCases)
{
    {
        auto p = NewPrinter();
        p->m_myPrinter_type = 2;
        p->SetOpenProperty();
        EXPECT_EQ(p->State.load(), OPOS_S_IDLE);
        EXPECT_EQ(p->CapSlpPresent.load(), 0);
        // Map mode 1 is the one in which MapModeToDots hands values through as dots, so a printer
        // just opened converts nothing.
        EXPECT_EQ(p->MapMode.load(), 1);
        EXPECT_EQ(p->ErrorLevel.load(), 1);
        EXPECT_EQ(p->PageModeDescriptor.load(), 3);
        EXPECT_EQ(p->RotateSpecial.load(), 1);
    }
    // The four types of OpenCaps::kRotatingFullSlip. Their slip takes bar codes upright or upside
    // down, while the receipt also takes the two sideways directions, so the two lists must not be
    // merged.
    for (int32_t type : {9, 12, 43, 44}) {
        auto p = NewPrinter();
        p->m_myPrinter_type = type;
        p->SetOpenProperty();
        EXPECT_EQ(p->SlpBarCodeRotationList, "0,180") << type;
        EXPECT_EQ(p->RecBarCodeRotationList, "0,R90,L90,180") << type;
        EXPECT_EQ(p->m_RotationCapBits, 0x103) << type;
    }
    // The three types of OpenCaps::kRotatingReceipt. They have no PrinterCap::kSlip although they
    // do have kSlipProperties, so the slip capabilities must all stay 0 here while EnableValues
    // still finds slip values for 6 and 11.
    for (int32_t type : {6, 10, 11}) {
        auto p = NewPrinter();
        p->m_myPrinter_type = type;
        p->SetOpenProperty();
        const std::string snap = Snapshot(*p);
        std::istringstream s(snap);
        for (std::string line; std::getline(s, line);)
            if (line.rfind("CapSlp", 0) == 0) {
                // The prefix match guarantees a line that is not empty, so back() has a character
                // to return; in a "name=0" line it is the value.
                EXPECT_EQ(line.back(), '0') << "type " << type << ": " << line;
            }
    }
}

TEST(PrinterObject, EnableValues)
{
    struct Case {
        int32_t type;
        int32_t papercut;
        int32_t linesBeforeCut;
        int32_t linesToPaperCut;
        int32_t slpNearEndToEnd;
    };
    // The lines to the paper cut follow three rules. Types 11 and 44 have kLinesToPaperCut and
    // take the configured count (3 and 32); type 6 has it too but falls back to 7 because the
    // count is 0. Type 9 lacks it, so its configured 3 is ignored and 7 stands. Type 3 gives 0
    // with a cutter and 5 without one, type 7 without a cutter 10.
    const Case cases[] = {
        {3, 1, 0, 0, 0},  {3, 0, 0, 5, 0},  {7, 0, 0, 10, 0}, {11, 1, 3, 3, 4}, {9, 1, 3, 7, 4},
        {0, 1, 3, 7, 0},  {1, 1, 0, 7, 4},  {44, 1, 32, 32, 4}, {6, 1, 0, 7, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        auto p = NewPrinter();
        p->m_myPrinter_type = c.type;
        p->SetOpenProperty();
        p->CapRecPapercut = c.papercut;
        p->RecLinesBeforePaperCut = c.linesBeforeCut;
        // Filled by hand in place of ReadStationModels, after SetOpenProperty and before
        // SetEnableProperty, which carries them over into the properties. The three stations get
        // different numbers (44, 66 and 33 characters), so a value taken from the wrong station
        // fails.
        p->m_ReceiptLineChars = 44;
        p->m_SlipLineChars = 66;
        p->m_JournalLineChars = 33;
        p->m_RecLineDots = 572;
        p->m_SlpLineDots = 330;
        p->m_JrnLineDots = 198;
        p->m_SlipEmptyDelay = 250;
        // 24.9 and 26.5 must arrive as 24 and 26: the fraction is cut off. Rounding to the nearest
        // number would give 25 for the height.
        p->ReceiptModel().DotsPerCharHeight = 24.9;
        p->ReceiptModel().DotsPerLinespace = 26.5;
        p->ReceiptModel().SidewaysMaxLines = 23;
        p->ReceiptModel().SidewaysMaxChars = 88;
        p->SlipModel().DotsPerCharHeight = 7;
        p->SlipModel().DotsPerLinespace = 10;
        p->SlipModel().SidewaysMaxLines = 33;
        p->JournalModel().DotsPerCharHeight = 9;
        p->JournalModel().DotsPerLinespace = 12;
        p->SetEnableProperty();

        EXPECT_EQ(p->RecLinesToPaperCut.load(), c.linesToPaperCut);
        EXPECT_EQ(p->SlpLinesNearEndToEnd.load(), c.slpNearEndToEnd);
        EXPECT_EQ(p->RecLineChars.load(), 44);
        EXPECT_EQ(p->RecLineHeight.load(), 24);
        EXPECT_EQ(p->RecLineSpacing.load(), 26);
        EXPECT_EQ(p->m_RecLineSpacingDots, 26);
        EXPECT_EQ(p->RecLineWidth.load(), 572);
        EXPECT_EQ(p->RecSidewaysMaxLines.load(), 23);
        EXPECT_EQ(p->RecCartridgeState.load(), kCartridgeOK);

        // Over the known types this leaves exactly those with kSlipProperties. Types 6 and 11 are
        // among them without having a slip, so they too get 66 characters and the delay of 250,
        // whereas types 0 and 3 keep zeros although the same numbers were put into their models.
        const bool slip = c.type != 0 && c.type != 2 && c.type != 3 && c.type != 8;
        EXPECT_EQ(p->SlpLineChars.load(), slip ? 66 : 0);
        EXPECT_EQ(p->SlpLineHeight.load(), slip ? 7 : 0);
        EXPECT_EQ(p->SlpSidewaysMaxLines.load(), slip ? 33 : 0);
        EXPECT_EQ(p->m_SlpEmpty.load(), slip ? 1 : 0);
        EXPECT_EQ(p->m_SlpNearEnd.load(), slip ? 1 : 0);
        EXPECT_EQ(p->m_SlipEmptyDelayCopy.load(), slip ? 250 : 0);
        // The count of remaining slip lines starts at the near-end distance. Type 7 is the special
        // case: it has slip properties, yet both numbers are 0.
        EXPECT_EQ(p->m_iSlpLinesRemaining.load(), c.slpNearEndToEnd);

        const bool journal = c.type == 7;
        EXPECT_EQ(p->JrnLineChars.load(), journal ? 33 : 0);
        EXPECT_EQ(p->JrnLineSpacing.load(), journal ? 12 : 0);
        EXPECT_EQ(p->JrnLineHeight.load(), journal ? 9 : 0);
        EXPECT_EQ(p->JrnLineWidth.load(), journal ? 198 : 0);
    }
}

TEST(PrinterObject, MapModeToDots)
{
    struct Case {
        const char* what;
        int32_t mapMode;
        int32_t station;
        double dotWidth;
        double dotHeight;
        int32_t value;
        bool horizontal;
        int32_t dots;
    };
    // The value is brought to millimetres and divided by the dot size: 1440 twips are 25.4 mm, and
    // 25.4 / 0.125 = 203.2 gives 203. Width and height differ in the first rows, so using the
    // wrong one shows: 10 mm give 80 with the height 0.125 but 10 with the width 1. In the last
    // row 20,000,000 mm / 0.001 are 20,000,000,000 dots, which fit 64 bits but not 32; the low 32
    // bits read as a signed number are -1474836480.
    const Case cases[] = {
        {"one inch in twips", 2, kStationReceipt, 0.125, 1, 1440, true, 203},
        {"10 mm in 1/100 mm", 4, kStationReceipt, 1, 0.125, 1000, false, 80},
        {"one inch in 1/1000 inch", 3, kStationReceipt, 0.125, 1, 1000, true, 203},
        {"negative twips truncate toward zero", 2, kStationReceipt, 0.125, 1, -1440, true, -203},
        {"MapMode 0", 0, kStationReceipt, 0.125, 0.125, 1440, true, 0},
        {"MapMode 5", 5, kStationReceipt, 0.125, 0.125, 1440, true, 0},
        {"dots pass through", 1, kStationReceipt, 0.125, 0.125, 1234, true, 1234},
        {"negative dots pass through", 1, kStationReceipt, 0.125, 0.125, -77, false, -77},
        {"dots pass through without a dot size", 1, kStationJournal, 0, 0, 55, true, 55},
        {"dot size 0", 2, kStationReceipt, 0, 0, 1440, true, 0},
        {"negative dot size", 4, kStationReceipt, -0.125, -0.125, 1000, true, 0},
        {"dot size not finite", 4, kStationReceipt, std::nan(""), 1, 1000, true, 0},
        {"result beyond 64 bits", 4, kStationReceipt, 1e-300, 1, 1000, true, 0},
        {"low 32 bits of a large result", 4, kStationReceipt, 0.001, 1, 2000000000, true,
         static_cast<int32_t>(static_cast<uint32_t>(20000000000LL))},
    };
    for (const Case& c : cases) {
        auto p = NewPrinter();
        p->MapMode = c.mapMode;
        p->m_myStation = c.station;
        // A reference, so the dot sizes below land in the printer's own record. Just the chosen
        // station is filled; the other two keep what a new object holds.
        StationModel& m = c.station == kStationSlip      ? p->SlipModel()
                          : c.station == kStationReceipt ? p->ReceiptModel()
                                                         : p->JournalModel();
        m.DotWidth_Mm = c.dotWidth;
        m.DotHeight_Mm = c.dotHeight;
        EXPECT_EQ(p->MapModeToDots(c.value, c.horizontal), c.dots) << c.what;
    }
}

TEST(PrinterObject, MapModeToDotsTakesTheStationModel)
{
    struct Case {
        int32_t station;
        int32_t dots;
    };
    // journal 0.5 mm, receipt 0.25 mm, slip 0.125 mm: 10 mm are 20, 40 and 80 dots
    const Case cases[] = {{0, 20}, {1, 20}, {2, 40}, {3, 20}, {4, 80}, {8, 20}, {-1, 20}};
    // The station is compared as a whole number and not bit by bit: 3 contains the bit of 2 and
    // still takes the journal's 0.5 mm. Whatever is neither 2 nor 4, including 0 and -1, ends at
    // the journal. Dot sizes that are powers of two keep the divisions exact.
    for (const Case& c : cases) {
        auto p = NewPrinter();
        p->MapMode = 4;
        p->JournalModel().DotWidth_Mm = 0.5;
        p->ReceiptModel().DotWidth_Mm = 0.25;
        p->SlipModel().DotWidth_Mm = 0.125;
        p->m_myStation = c.station;
        EXPECT_EQ(p->MapModeToDots(1000, true), c.dots) << "station " << c.station;
    }
}

// Every capability of the type table against the types that the service's comparisons named
// before the table, over the known types and the numbers around them.
TEST(PrinterObject, PrinterTypeCapabilities)
{
    struct Row {
        const char* name;
        PrinterCap cap;
        std::set<int32_t> types;
    };
    // Each set is complete: a number missing from it must not have the capability. Some sets build
    // on others, which helps when adding a type: kStandardSlip is kSlip without type 7, and
    // kSlipProperties is kSlip with 6, 10 and 11 added.
    const Row rows[] = {
        {"Slip", PrinterCap::kSlip, {1, 4, 5, 7, 9, 12, 43, 44}},
        {"StandardSlip", PrinterCap::kStandardSlip, {1, 4, 5, 9, 12, 43, 44}},
        {"FullSlip", PrinterCap::kFullSlip, {4, 9, 12, 43, 44}},
        {"SlipBarCodes", PrinterCap::kSlipBarCodes, {7, 9, 12, 43, 44}},
        {"SlipProperties", PrinterCap::kSlipProperties, {1, 4, 5, 6, 7, 9, 10, 11, 12, 43, 44}},
        {"Journal", PrinterCap::kJournal, {7}},
        {"WideReceipt", PrinterCap::kWideReceipt, {3, 6, 9, 10, 11, 12, 43, 44}},
        {"ExtendedCommands", PrinterCap::kExtendedCommands, {6, 9, 10, 11, 12, 43, 44}},
        {"StoredImages", PrinterCap::kStoredImages, {11, 12, 43, 44}},
        {"TwoColour", PrinterCap::kTwoColour, {11, 12, 43, 44}},
        {"OlderCommands", PrinterCap::kOlderCommands, {0, 1, 4, 5}},
        {"DleStatus", PrinterCap::kDleStatus, {8}},
        {"RecPageMode", PrinterCap::kRecPageMode, {11, 12, 43}},
        {"SlpPageMode", PrinterCap::kSlpPageMode, {12, 43}},
        {"LinesToPaperCut", PrinterCap::kLinesToPaperCut, {6, 11, 12, 43, 44}},
        {"Printable576", PrinterCap::kPrintable576, {6, 11, 43, 44}},
        {"PrinterByTypeService", PrinterCap::kPrinterByTypeService, {12, 43, 44}},
        {"Zq61Family", PrinterCap::kZq61Family, {43, 44}},
        {"TwoImages", PrinterCap::kTwoImages, {0, 1, 2, 3, 5, 7}},
        {"FlashImages", PrinterCap::kFlashImages, {4}},
        {"QrCode", PrinterCap::kQrCode, {6, 11, 43, 44}},
        {"BoldOnOff", PrinterCap::kBoldOnOff, {2, 6, 7, 8, 9, 10, 11, 12, 43, 44}},
        {"Rec2ColorEntry", PrinterCap::kRec2ColorEntry, {6, 8, 9}},
        {"NarrowReceipt", PrinterCap::kNarrowReceipt, {2}},
        {"UpsideDownLines", PrinterCap::kUpsideDownLines, {2, 7}},
        {"TorvaneByDefault", PrinterCap::kTorvaneByDefault, {6, 11}},
        {"TorvanePageMode", PrinterCap::kTorvanePageMode, {6}},
        {"EmulatesZq72", PrinterCap::kEmulatesZq72, {0}},
        {"EmulatesZq62", PrinterCap::kEmulatesZq62, {4}},
        {"ExtendedDirectIO", PrinterCap::kExtendedDirectIO, {4, 6, 9, 10, 11, 12, 43, 44}},
        {"Receipt203Forms", PrinterCap::kReceipt203Forms, {3}},
        {"LineSpacingFloor", PrinterCap::kLineSpacingFloor, {5}},
        {"NoSlipPdf417", PrinterCap::kNoSlipPdf417, {9}},
        {"WideGlyphsOnly", PrinterCap::kWideGlyphsOnly, {0}},
        {"RealTimeStatus5", PrinterCap::kRealTimeStatus5, {43}},
        {"CoverBitIsPaperEnd", PrinterCap::kCoverBitIsPaperEnd, {6}},
        {"LogosOnTorvaneOnly", PrinterCap::kLogosOnTorvaneOnly, {6}},
        {"TorvaneDoubleByte", PrinterCap::kTorvaneDoubleByte, {12, 43}},
        {"MicrInitiate2", PrinterCap::kMicrInitiate2, {44}},
        {"MicrFittedQuery", PrinterCap::kMicrFittedQuery, {4, 9, 12}},
        {"SetUpString", PrinterCap::kSetUpString, {1, 4, 5, 7, 9, 12, 43, 44}},
        {"TorvaneLargeSize", PrinterCap::kTorvaneLargeSize, {6, 12, 43}},
    };
    const std::set<int32_t> known = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 43, 44};
    // The range takes in negative numbers, the gap from 13 to 42 and the numbers just after 44.
    // For all of these IsKnownPrinterType and PrinterTypeHas must answer false, so a type number
    // can be asked about before it has been checked.
    for (int32_t t = -2; t <= 50; ++t) {
        EXPECT_EQ(IsKnownPrinterType(t), known.count(t) == 1) << t;
        for (const Row& row : rows)
            EXPECT_EQ(PrinterTypeHas(t, row.cap), row.types.count(t) == 1) << row.name << ", type " << t;
    }
    // The receipt's older forms: types 1 and 5 always, 0 and 4 unless set to emulate a newer model.
    for (int32_t t = -2; t <= 50; ++t)
        for (int32_t zq71 : {0, 1})
            for (int32_t zq68 : {0, 1}) {
                // Each flag touches one type: zq71 matters for 0 and zq68 for 4. Type 1 with both
                // flags set is still old, and type 0 with zq68 alone is too.
                const bool old = t == 1 || t == 5 || (t == 0 && !zq71) || (t == 4 && !zq68);
                EXPECT_EQ(OlderReceiptForms(t, zq71, zq68), old) << t << " " << zq71 << " " << zq68;
            }
}

// The bar code tables' group of every type, over the known types and the numbers around them.
TEST(PrinterObject, BarcodeGroupOfEveryType)
{
    using barcode::Group;
    for (int32_t t = -2; t <= 50; ++t) {
        // The group for two different situations: type 8, which is known, and numbers without a
        // row. Code that needs to tell them apart has to ask IsKnownPrinterType.
        Group expected = Group::Other;
        if (t == 0 || t == 1 || t == 2 || t == 4 || t == 5)
            expected = Group::A;
        else if (t == 3)
            expected = Group::Type3;
        else if (t == 6 || t == 9 || t == 10 || t == 11 || t == 12 || t == 43 || t == 44)
            expected = Group::C;
        else if (t == 7)
            expected = Group::Type7;
        EXPECT_EQ(barcode::GroupOf(t), expected) << t;
        // The group can be had by function and from the type's table row; both must agree for
        // numbers outside the table as well.
        EXPECT_EQ(PrinterTypeValuesOf(t).barcodeGroup, expected) << t;
    }
}

// The capabilities the open sets by type (SetOpenProperty's forms), over the known types and the
// numbers around them.
TEST(PrinterObject, OpenCapsOfEveryType)
{
    const std::map<int32_t, OpenCaps> forms = {
        {0, OpenCaps::kBitmapReceipt},    {3, OpenCaps::kBitmapReceipt},     {1, OpenCaps::kImpactSlip},
        {4, OpenCaps::kImpactSlip},       {5, OpenCaps::kImpactSlip},        {6, OpenCaps::kRotatingReceipt},
        {10, OpenCaps::kRotatingReceipt}, {11, OpenCaps::kRotatingReceipt},  {7, OpenCaps::kJournalPrinter},
        {8, OpenCaps::kDleReceipt},       {9, OpenCaps::kRotatingFullSlip},  {12, OpenCaps::kRotatingFullSlip},
        {43, OpenCaps::kRotatingFullSlip}, {44, OpenCaps::kRotatingFullSlip}};
    for (int32_t t = -2; t <= 50; ++t) {
        const auto f = forms.find(t);
        // A number missing from the map must have kNone. That covers the unknown numbers and type
        // 2, which is known but gets nothing beyond the common values.
        EXPECT_TRUE(PrinterTypeValuesOf(t).openCaps == (f == forms.end() ? OpenCaps::kNone : f->second)) << t;
    }
}

TEST(PrinterObject, EventDeliveryBlocked)
{
    auto p = NewPrinter();
    EXPECT_FALSE(p->IsEventDeliveryBlocked());
    // There are two freeze flags, one set through SetCOFreezeEvents and one through
    // SetFreezeEvents, and either alone must block. The first is cleared before the second is set,
    // so each check rests on one flag.
    p->SetCOFreezeEvents(1);
    EXPECT_TRUE(p->IsEventDeliveryBlocked());
    p->SetCOFreezeEvents(0);
    p->SetFreezeEvents(1);
    EXPECT_TRUE(p->IsEventDeliveryBlocked());
    p->SetFreezeEvents(0);
    EXPECT_FALSE(p->IsEventDeliveryBlocked());
}

// Every operation answers the closed state with its documented code and leaves it in ResultCode.
TEST(PrinterObject, ClosedOperations)
{
    struct Case {
        const char* what;
        std::function<int32_t(SO_PrinterDevice&)> call; // the result, or -1 for the void accessors
        int32_t result;
    };
    // Shows which test comes first. Claim(-2) answers OPOS_E_ILLEGAL and not OPOS_E_CLOSED, so the
    // time-out is looked at before the state. The same goes for a string property that is
    // read-only or unknown, while the writable PageModePrintArea gets as far as the closed test.
    // ClearInput is illegal even here.
    const Case cases[] = {
        {"Close", [](SO_PrinterDevice& p) { return p.Close(); }, OPOS_E_CLOSED},
        {"Claim", [](SO_PrinterDevice& p) { return p.Claim(1000); }, OPOS_E_CLOSED},
        {"Claim without limit", [](SO_PrinterDevice& p) { return p.Claim(-1); }, OPOS_E_CLOSED},
        {"Claim with a bad time-out", [](SO_PrinterDevice& p) { return p.Claim(-2); }, OPOS_E_ILLEGAL},
        {"Release", [](SO_PrinterDevice& p) { return p.Release(); }, OPOS_E_CLOSED},
        {"CheckHealth", [](SO_PrinterDevice& p) { return p.CheckHealth(1); }, OPOS_E_CLOSED},
        {"COFreezeEvents", [](SO_PrinterDevice& p) { return p.COFreezeEvents(1); }, OPOS_E_CLOSED},
        {"ClearInput", [](SO_PrinterDevice& p) { return p.ClearInput(); }, OPOS_E_ILLEGAL},
        {"ClearOutput", [](SO_PrinterDevice& p) { return p.ClearOutput(); }, OPOS_E_CLOSED},
        {"DirectIO",
         [](SO_PrinterDevice& p) {
             int32_t data = 0, len = 0;
             char text[4] = "";
             return p.DirectIO(500, &data, text, &len);
         },
         OPOS_E_CLOSED},
        {"SetPropertyNumber MapMode",
         [](SO_PrinterDevice& p) {
             p.SetPropertyNumber(8013, 2);
             return -1;
         },
         OPOS_E_CLOSED},
        {"SetPropertyString PageModePrintArea",
         [](SO_PrinterDevice& p) {
             p.SetPropertyString(1008012, "0,0,10,10", 9);
             return -1;
         },
         OPOS_E_CLOSED},
        {"SetPropertyString read-only text",
         [](SO_PrinterDevice& p) {
             p.SetPropertyString(1008001, "x", 1);
             return -1;
         },
         OPOS_E_ILLEGAL},
        {"SetPropertyString unknown index",
         [](SO_PrinterDevice& p) {
             p.SetPropertyString(77, "x", 1);
             return -1;
         },
         OPOS_E_ILLEGAL},
    };
    for (const Case& c : cases) {
        auto p = NewPrinter();
        // With the minimum in use, the -2 of the bad time-out case could be raised to a valid
        // value before it is tested, as the next test shows.
        p->m_bUseMinClaimTimeout = 0;
        const int32_t r = c.call(*p);
        // The property setters return nothing, so their lambdas answer -1 and the outcome can be
        // read from ResultCode alone.
        if (r != -1) {
            EXPECT_EQ(r, c.result) << c.what;
        }
        EXPECT_EQ(p->ResultCode.load(), c.result) << c.what;
        EXPECT_EQ(p->State.load(), OPOS_S_CLOSED) << c.what;
    }
}

TEST(PrinterObject, ClaimRaisesTheTimeoutToTheConfiguredMinimum)
{
    auto p = NewPrinter();
    p->m_bUseMinClaimTimeout = 1;
    p->m_MinClaimTimeoutValue = 500;
    EXPECT_EQ(p->Claim(-2), OPOS_E_CLOSED); // raised to 500 before the time-out test
    p->m_MinClaimTimeoutValue = -3;
    // The time-out goes from -5 up to -3, which is still below -1, so the raised value is refused
    // as well. A minimum does not by itself make a time-out valid.
    EXPECT_EQ(p->Claim(-5), OPOS_E_ILLEGAL);
}

TEST(PrinterObject, ClosedGetters)
{
    auto p = NewPrinter();
    struct Case {
        int32_t index;
        int32_t value; // 4711: nothing written
    };
    // In the closed state State and ResultCode are the two of these that answer. For the others
    // the caller's variable must stay as it was, which 4711 makes visible where a written 0 could
    // pass for a real value.
    const Case cases[] = {{PIDX_State, OPOS_S_CLOSED}, {PIDX_ResultCode, OPOS_E_CLOSED}, {8013, 4711},
                          {PIDX_Claimed, 4711},       {8563, 4711},                      {9000, 4711},
                          {0, 4711},                  {-1, 4711}};
    for (const Case& c : cases) {
        int32_t v = 4711;
        p->GetPropertyNumber(c.index, &v);
        EXPECT_EQ(v, c.value) << c.index;
    }
    p->GetPropertyNumber(PIDX_State, nullptr); // no place to answer: nothing happens
    char buf[32] = "untouched";
    // Goes in as the buffer size, 32, and comes back as the length copied, 0, although the buffer
    // itself is left alone.
    int32_t len = sizeof buf;
    p->GetPropertyString(1008001, buf, &len);
    EXPECT_STREQ(buf, "untouched");
    EXPECT_EQ(len, 0) << "nothing copied: nothing for the caller to convert";
    EXPECT_EQ(p->ResultCode.load(), OPOS_E_CLOSED);

    // While closed, the length passed in comes back unchanged for known and unknown indexes alike,
    // and none of them counts as binary.
    for (int32_t index : {0, 1008001, 8013, -5}) {
        EXPECT_EQ(p->GetPropertyDataLength(index, 17), 17);
        EXPECT_FALSE(p->IsBinaryProperty(index));
    }
}

// Close of an open printer: the claim semaphore is let go and the closed values return, so the
// object can be opened again.
TEST(PrinterObject, CloseOfAnOpenPrinter)
{
    auto p = NewPrinter();
    p->m_myPrinter_type = 9;
    p->SetOpenProperty();
    p->m_hClaimSemaphore = plat::NamedSemaphore::Create("KRV_OPOS_PRINTER_COM0", 1);
    ASSERT_TRUE(p->m_hClaimSemaphore);
    // A weak_ptr watches the semaphore without owning it. If expired() is true after Close, the
    // printer held the last reference and has dropped it; a copy kept anywhere else would make the
    // check fail.
    std::weak_ptr<plat::NamedSemaphore> sem = p->m_hClaimSemaphore;
    EXPECT_EQ(p->Close(), OPOS_SUCCESS);
    EXPECT_EQ(p->ResultCode.load(), OPOS_SUCCESS);
    EXPECT_EQ(p->State.load(), OPOS_S_CLOSED);
    EXPECT_TRUE(sem.expired());
    // The open had set 1 here and "0,180" in the slip's rotation list for type 9, so these two
    // checks show that Close brought the closed values back and did not merely change State.
    EXPECT_EQ(p->MapMode.load(), 0);
    EXPECT_EQ(p->SlpBarCodeRotationList, "[Error]");
    EXPECT_EQ(p->Close(), OPOS_E_CLOSED);
}

TEST(PrinterHelpers, TraceHexDataCutsLongData)
{
    auto trace = std::make_shared<COposTrace>();
    // The bytes count upwards and wrap after 255. At four characters a byte, "[00]", the whole
    // array would need 4000 characters after "Send -- ", which is more than the trace lets
    // through.
    std::vector<uint8_t> data(1000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i);

    struct Case {
        size_t length;
        std::string text; // the message after its leading line end
    };
    const Case cases[] = {
        {0, "Send -- \n"},
        {3, "Send -- [00][01][02]\n"},
        {1000, ""}, // cut: checked below
    };
    for (const Case& c : cases) {
        DebugCapture capture;
        TraceHexData("Send", data.data(), c.length, trace.get());
        const auto texts = capture.Texts();
        ASSERT_EQ(texts.size(), 1u) << c.length;
        const std::string& line = texts[0];
        // the trace moves the format's leading line end to the end of the message
        const size_t start = line.find("} ");
        ASSERT_NE(start, std::string::npos) << line;
        ASSERT_TRUE(line.ends_with("\n")) << line;
        // Drops the trace's own prefix up to and including "} " and the one line end that was
        // moved to the back. With "} " at position 10 of a 30-character line, this takes 17
        // characters from position 12 and leaves out the last one.
        const std::string message = line.substr(start + 2, line.size() - start - 3);
        if (c.length < 1000) {
            EXPECT_EQ(message, c.text);
            continue;
        }
        EXPECT_EQ(message.size(), kHexDataTraceMax);
        EXPECT_EQ(message.rfind("Send -- [00][01][02][03]", 0), 0u);
        EXPECT_EQ(message.find('\n'), std::string::npos); // the cut also cuts the line end
    }
    // Without a trace object nothing may be put out. The captures of the loop have ended by now,
    // so this one is the sole receiver.
    DebugCapture quiet;
    TraceHexData("Send", data.data(), data.size(), nullptr);
    EXPECT_TRUE(quiet.Texts().empty());
}

TEST(PrinterHelpers, DumpHex)
{
    const uint8_t bytes[] = {0x1b, 0x40, 0x0a, 0xff, 0x00};
    struct Case {
        std::string title;
        int32_t perRow;
        size_t length;
        std::string text;
    };
    // The star line is as wide as a full row, four characters a byte: 8 stars for 2 per row, 16
    // for 4. With 0 per row the width is 64, which is a row of 16 bytes. Five bytes at 2 per row
    // end in a short third row, an empty title drops its line, and empty data still leaves one
    // blank line.
    const Case cases[] = {
        {"Init", 2, 5, "********\nInit:\n[1b][40]\n[0a][ff]\n[00]\n********\n"},
        {"", 4, 4, "****************\n[1b][40][0a][ff]\n****************\n"},
        {"Empty", 1, 0, "****\nEmpty:\n\n****\n"},
        {"", 0, 2, std::string(64, '*') + "\n[1b][40]\n" + std::string(64, '*') + "\n"},
    };
    for (const Case& c : cases) {
        DebugCapture capture;
        DumpHex(c.title, bytes, c.length, c.perRow);
        // Joined before comparing, so the number of pieces DumpHex puts out does not matter here.
        // DumpHexString below is held to a single text.
        const auto texts = capture.Texts();
        std::string all;
        for (const auto& t : texts)
            all += t;
        EXPECT_EQ(all, c.text) << c.title << "/" << c.perRow;
    }
    DebugCapture capture;
    DumpHexString("S", std::string("\x01\x02", 2));
    ASSERT_EQ(capture.Texts().size(), 1u);
    EXPECT_EQ(capture.Texts()[0], std::string(64, '*') + "\nS:\n[01][02]\n" + std::string(64, '*') + "\n");
}

TEST(PrinterHelpers, RegKeyHolder)
{
    namespace reg = plat::reg;
    const size_t before = reg::OpenKeyCount();
    reg::HKey root = 0;
    ASSERT_EQ(reg::CreateKey(reg::kLocalMachine, "SOFTWARE\\KeyHolderTest", &root), reg::kOk);
    {
        // With false the holder only opens, so "Normal" is not found at first. Once the creating
        // holder has made the key, the same call on the same holder succeeds.
        CRegKeyHolder open(false);
        EXPECT_EQ(open.Open(root, "Normal"), reg::kNotFound);
        EXPECT_FALSE(open.IsOpen());
        CRegKeyHolder create(true);
        EXPECT_EQ(create.Open(root, "Normal"), reg::kOk);
        EXPECT_TRUE(create.IsOpen());
        EXPECT_EQ(open.Open(root, "Normal"), reg::kOk);
        EXPECT_EQ(create.Open(root, "Compressed"), reg::kOk); // the first key is closed on the way
        // Three keys: root, "Normal" held by `open`, and "Compressed" held by `create`. A fourth
        // would mean that `create` kept "Normal" open when it moved on.
        EXPECT_EQ(reg::OpenKeyCount(), before + 3);
        create.Close();
        EXPECT_FALSE(create.IsOpen());
        // Closing a holder twice must have no effect; a second release of the same key would upset
        // the count checked after the block.
        create.Close();
    }
    // The block's end has closed the key still held by `open`, through the destructor and without
    // a call to Close. Root is a plain handle, so it is still open and must be closed by hand.
    EXPECT_EQ(reg::OpenKeyCount(), before + 1);
    reg::CloseKey(root);
}

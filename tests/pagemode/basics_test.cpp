// The page's units and limits and the printer-type tests that page mode, rotated printing, bar codes
// and bitmaps share.
#include "DevPrt/SO_PrinterDevice.h"
#include "core/opos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

namespace {

// A printer of `type`, with the page-mode option of types 6 and 43 when `option`.
void SetType(SO_PrinterDevice& p, int32_t type, bool option)
{
    // Both fields are set directly, with no device behind the printer. The option is written for
    // any type, so a test can also show that it changes nothing for a type such as 12 in
    // HasPageMode.
    p.m_myPrinter_type = type;
    p.m_bTorvanePlatform = option ? 1 : 0;
}

TEST(PageModeTypes, StationsAndPageModeByType)
{
    // The station answers and hasPageMode are separate facts: type 12 accepts receipt and slip yet
    // has no page mode even with the option, and type 43 accepts both without the option but has
    // page mode only with it. The last two columns come from static functions that see the type
    // alone, so the option cannot alter them.
    struct Case {
        int32_t type;
        bool option;
        bool receipt, slip, hasPageMode, linesToCut;
        int32_t printableWidth;
    };
    const Case cases[] = {
        {0, false, false, false, false, false, -1},  {1, false, false, false, false, false, -1},
        {5, false, false, false, false, false, -1},  {6, false, false, false, false, true, 576},
        {6, true, true, false, true, true, 576},     {9, false, false, false, false, false, -1},
        {11, false, true, false, true, true, 576},   {12, false, true, true, false, true, -1},
        {12, true, true, true, false, true, -1},     {43, false, true, true, false, true, 576},
        {43, true, true, true, true, true, 576},     {44, false, false, false, false, true, 576},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " option " << c.option);
        SO_PrinterDevice p{nullptr};
        SetType(p, c.type, c.option);
        EXPECT_EQ(p.IsPageModeStation(kStationReceipt), c.receipt);
        EXPECT_EQ(p.IsPageModeStation(kStationSlip), c.slip);
        EXPECT_FALSE(p.IsPageModeStation(kStationJournal));
        // Neither no station at all nor a combination counts as a page-mode station: 6 is receipt
        // (2) and slip (4) together in OPOS numbering.
        EXPECT_FALSE(p.IsPageModeStation(0));
        EXPECT_FALSE(p.IsPageModeStation(6));
        EXPECT_EQ(p.HasPageMode(), c.hasPageMode);
        EXPECT_EQ(SO_PrinterDevice::SupportsLinesToPaperCut(c.type), c.linesToCut);
        EXPECT_EQ(SO_PrinterDevice::PrintableWidthInDots(c.type), c.printableWidth);
    }
}

// A value becomes dots as value x dpi / units per inch, with 1440, 1000 and 2540 units for MapMode
// 2, 3 and 4, and goes back by the inverse. Both divisions cut off the fraction: 8781 x 140 / 2540
// = 483.99 gives 483, and 483 x 2540 / 140 gives 8763, not 8781.
TEST(PageModeUnits, ConversionsAtThePagesResolution)
{
    struct Case {
        int32_t mapMode, dpi;
        int64_t value, dots; // value -> dots
        int32_t back;        // dots -> value
    };
    const Case cases[] = {
        {1, 203, 577, 577, 577},
        {2, 203, 1440, 203, 1440},
        {2, 203, 100, 14, 99},      // integer steps: 100 x 203 / 1440 = 14, 14 x 1440 / 203 = 99
        {3, 203, 1000, 203, 1000},
        {4, 203, 2540, 203, 2540},
        {4, 140, 8781, 483, 8763},  // integer steps lose a dot each way
        {3, 140, 3457, 483, 3450},
        {4, 203, 0, 0, 0},
        // the product of a large value does not wrap: it stays far outside every page
        {4, 203, INT32_MAX, int64_t{INT32_MAX} * 203 / 2540, 0},
        {2, 203, INT32_MAX, int64_t{INT32_MAX} * 203 / 1440, 0},
        {9, 203, 123, 123, 123}, // an unknown MapMode counts in dots
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "MapMode " << c.mapMode << " value " << c.value);
        SO_PrinterDevice p{nullptr};
        p.MapMode = c.mapMode;
        p.m_PageModeDotsPerInch = c.dpi;
        EXPECT_EQ(p.MapModeToDotsByDpi(c.value), c.dots);
        // The INT32_MAX rows test the way to dots alone; the 0 in their back column is a filler
        // that is not compared.
        if (c.value != INT32_MAX) {
            EXPECT_EQ(p.DotsToMapMode(static_cast<int32_t>(c.dots)), c.back);
        }
    }
    // before a station set the page's resolution there is none: no division by it
    SO_PrinterDevice p{nullptr};
    // MapMode 4 makes the way back depend on the resolution. MapMode 1 counts in dots, so it would
    // not show what a resolution of 0 does.
    p.MapMode = 4;
    p.m_PageModeDotsPerInch = 0;
    EXPECT_EQ(p.DotsToMapMode(100), 0);
    EXPECT_EQ(p.MapModeToDotsByDpi(100), 0);
}

TEST(PageModeUnits, StationQualityAndLimits)
{
    struct Case {
        int32_t type, station, dpi, width, height;
    };
    // The resolution follows the station and the limits follow type and station together: type 11
    // on the slip moves to 140 dots per inch while its limits stay at 1 and 2. The journal and
    // station 0 leave the resolution at its starting 7 too.
    const Case cases[] = {
        {6, kStationReceipt, 203, 576, 576},  {11, kStationReceipt, 203, 576, 1800},
        {12, kStationReceipt, 203, 576, 576}, {43, kStationReceipt, 203, 576, 576},
        {43, kStationSlip, 140, 484, 484},    {12, kStationSlip, 140, 968, 484},
        // other types keep their limits (here the 1, 2 the test starts with), other stations all
        {1, kStationReceipt, 203, 1, 2},      {11, kStationSlip, 140, 1, 2},
        {43, kStationJournal, 7, 1, 2},       {43, 0, 7, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " station " << c.station);
        SO_PrinterDevice p{nullptr};
        SetType(p, c.type, true);
        // Starting values that no real page has, so a field the call leaves alone can be told from
        // one it sets. PageModeStation and m_myStation get values other than the station passed
        // in, which would expose a call that selects the station as a side effect.
        p.m_PageModeDotsPerInch = 7;
        p.m_MaxStationPageWidth = 1;
        p.m_MaxStationPageHeight = 2;
        p.PageModeStation = 9;
        p.m_myStation = kStationJournal;
        p.SetMaxStationQualityAndWidthInDots(c.station);
        EXPECT_EQ(p.m_PageModeDotsPerInch, c.dpi);
        EXPECT_EQ(p.m_MaxStationPageWidth, c.width);
        EXPECT_EQ(p.m_MaxStationPageHeight, c.height);
        EXPECT_EQ(p.PageModeStation.load(), 9) << "the page-mode station stays";
        EXPECT_EQ(p.m_myStation.load(), kStationJournal) << "the current station stays";
    }
}


// The page's sizes of every type, with and without the page-mode option, over the known types and the
// numbers around them: the limits SetMaxStationQualityAndWidthInDots and PageModeStation set, whether
// the type has page mode, and PageModeArea by MapMode.
TEST(PageModeTypes, PageSizesOfEveryType)
{
    // Each value is read in two ways below: as the OnPlatform entry expected in the type's table,
    // and as a yes or no for the option in use.
    enum When { kNo, kYes, kWithOption };
    struct Row {
        int32_t type;
        int32_t recMax[2], slpMax[2]; // SetMaxStationQualityAndWidthInDots; 0: the limits stay
        When hasPageMode, tallReceipt;
        int32_t slipSide;             // PageModeStation on the slip: the page's width and height
        int32_t recArea[4], slpArea[4]; // PageModeArea by MapMode 1 to 4; 0: none
        int32_t slpAreaDotsWithOption;  // PageModeArea of the slip in dots with the option; 0: as without
    };
    // The areas for MapMode 2 to 4 are the dots converted at the station's resolution and cut to
    // integers: 576 x 1440 / 203 = 4085 on the receipt, 484 x 2540 / 140 = 8781 on the slip. Type
    // 12's slip values come from its side of 760 (760 x 1440 / 140 = 7817), although its MapMode 1
    // entry is 330 without the option.
    const Row rows[] = {
        {6, {576, 576}, {0, 0}, kWithOption, kWithOption, 484, {576, 4085, 2837, 7207}, {0, 0, 0, 0}, 0},
        {11, {576, 1800}, {0, 0}, kYes, kYes, 484, {576, 4085, 2837, 7207}, {0, 0, 0, 0}, 0},
        {12, {576, 576}, {968, 484}, kNo, kWithOption, 760, {576, 4085, 2837, 7207}, {330, 7817, 5428, 13788}, 760},
        {43, {576, 576}, {484, 484}, kWithOption, kWithOption, 484, {576, 4085, 2837, 7207}, {484, 4978, 3457, 8781},
         0},
    };
    // What a type without a row must give: limits untouched, no page mode and no area, but still a
    // slip side of 484. The loop starts below zero, so the table lookup has to answer for negative
    // types as well.
    const Row none = {0, {0, 0}, {0, 0}, kNo, kNo, 484, {0, 0, 0, 0}, {0, 0, 0, 0}, 0};
    for (int32_t t = -2; t <= 50; ++t) {
        Row e = none;
        for (const Row& r : rows)
            if (r.type == t)
                e = r;
        // the type's columns
        const PrinterTypeValues& v = PrinterTypeValuesOf(t);
        auto on = [](When w) { return w == kYes ? OnPlatform::kAlways : w == kWithOption ? OnPlatform::kTorvane
                                                                                      : OnPlatform::kNever; };
        EXPECT_EQ(std::vector<int32_t>({v.receiptPageLimits.width, v.receiptPageLimits.height, v.slipPageLimits.width,
                                        v.slipPageLimits.height, v.slipPageSide, v.slipPageAreaDotsOnTorvane}),
                  std::vector<int32_t>({e.recMax[0], e.recMax[1], e.slpMax[0], e.slpMax[1], e.slipSide,
                                        e.slpAreaDotsWithOption}))
            << "type " << t;
        EXPECT_TRUE(v.pageMode == on(e.hasPageMode)) << "type " << t;
        EXPECT_TRUE(v.tallReceiptPage == on(e.tallReceipt)) << "type " << t;
        // This form of std::equal takes its length from the first range and reads as many elements
        // of the plain array, so the table's areas must not grow past the array's four entries.
        EXPECT_TRUE(std::equal(v.receiptPageArea.begin(), v.receiptPageArea.end(), e.recArea)) << "type " << t;
        EXPECT_TRUE(std::equal(v.slipPageArea.begin(), v.slipPageArea.end(), e.slpArea)) << "type " << t;
        for (bool option : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "type " << t << " option " << option);
            auto holds = [option](When w) { return w == kYes || (w == kWithOption && option); };
            for (int32_t station : {kStationReceipt, kStationSlip}) {
                const bool receipt = station == kStationReceipt;
                SO_PrinterDevice p{nullptr};
                SetType(p, t, option);
                p.m_MaxStationPageWidth = 1;
                p.m_MaxStationPageHeight = 2;
                p.SetMaxStationQualityAndWidthInDots(station);
                // A 0 in the row means the call must leave the limit alone, so the starting 1 or 2
                // is expected instead. The resolution changes even for types without limits.
                const int32_t* max = receipt ? e.recMax : e.slpMax;
                EXPECT_EQ(p.m_PageModeDotsPerInch, receipt ? 203 : 140);
                EXPECT_EQ(p.m_MaxStationPageWidth, max[0] ? max[0] : 1);
                EXPECT_EQ(p.m_MaxStationPageHeight, max[1] ? max[1] : 2);
                EXPECT_EQ(p.HasPageMode(), holds(e.hasPageMode));

                // The page checks below apply to a station the type accepts; the limits and
                // HasPageMode have been checked by then for both stations of every type.
                if (p.SetPageModeStation(station) != OPOS_SUCCESS)
                    continue;
                // Selecting the station replaces the limits set above, and the two can differ:
                // type 12's slip goes from 968 x 484 to 760 x 760, and type 6's receipt with the
                // option from a height of 576 to 1800.
                EXPECT_EQ(p.m_MaxStationPageWidth, receipt ? 576 : e.slipSide);
                EXPECT_EQ(p.m_MaxStationPageHeight, receipt ? (holds(e.tallReceipt) ? 1800 : 576) : e.slipSide);
                for (int32_t mode = 1; mode <= 4; ++mode) {
                    p.MapMode = mode;
                    int32_t size = (receipt ? e.recArea : e.slpArea)[mode - 1];
                    // Only the slip in dots has a value of its own with the option: type 12 goes
                    // from 330 to 760. MapMode 2 to 4 keep the same figures either way.
                    if (!receipt && mode == 1 && option && e.slpAreaDotsWithOption)
                        size = e.slpAreaDotsWithOption;
                    EXPECT_EQ(p.GetPageModeArea(), size ? OPOS_SUCCESS : OPOS_E_NOEXIST) << "MapMode " << mode;
                    // The area is reported as a square, "576,576" on type 11's receipt even though
                    // that page may be 1800 high. Where there is no area the string has to be
                    // empty, so a result from the MapMode before must not linger.
                    EXPECT_EQ(p.PageModeArea, size ? std::to_string(size) + "," + std::to_string(size) : "")
                        << "MapMode " << mode;
                }
            }
        }
    }
}

} // namespace

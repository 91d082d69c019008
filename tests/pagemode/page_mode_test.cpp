// Page mode: the page-mode properties and PageModePrint, ClearPrintArea. A page is composed in the
// page-mode buffer (nothing reaches the printer) and printed as one write that ends in 0C.
#include "tests/output/output_fixture.h"
#include "tests/text/text_support.h"

#include <climits>
#include <cstring>
#include <functional>
#include <string>

using texttest::H;

namespace {

using Bytes = std::vector<uint8_t>;

// A printer of `type` ready to print, with the page-mode option of types 6, 12 and 43 when `option`.
void SetUpPage(SO_PrinterDevice& p, int32_t type, bool option = false)
{
    texttest::SetUpForText(p, type);
    // The option decides which pages a type offers: type 6 has a receipt page only with it, and
    // the receipt of type 12 grows from 576 to 1800 dots in height.
    p.m_bTorvanePlatform = option ? 1 : 0;
    // Starting values the cases depend on: the descriptor reads back as 3 while a station is
    // chosen, and direction 1 must still be there after a refused change.
    p.PageModeDescriptor = 3;
    p.PageModePrintDirection = 1;
}

// The bytes the page-mode buffer gained since `mark`.
std::string Added(const SO_PrinterDevice& p, size_t mark)
{
    // A cancelled page leaves an empty buffer, shorter than the mark. That counts as nothing
    // gained; without the check, begin() + mark would lie past the end.
    if (p.m_PageModeBuffer.size() < mark)
        return "";
    return sim::Hex(Bytes(p.m_PageModeBuffer.begin() + static_cast<std::ptrdiff_t>(mark), p.m_PageModeBuffer.end()));
}

std::string Text(SO_PrinterDevice& p, int32_t index)
{
    char buf[128] = {};
    int32_t len = sizeof buf;
    p.GetPropertyString(index, buf, &len);
    return len > 0 ? std::string(buf) : std::string("<none>");
}

// Reads a number property. No case expects -99, so a getter that leaves the variable untouched
// shows up as a mismatch instead of passing as 0.
int32_t Number(SO_PrinterDevice& p, int32_t index)
{
    int32_t v = -99;
    p.GetPropertyNumber(index, &v);
    return v;
}

// Writes the print area and hands back ResultCode, which is where the outcome of a property write
// is found. The length passed leaves out the terminating zero.
int32_t SetArea(SO_PrinterDevice& p, const char* text)
{
    p.SetPropertyString(1008012, text, static_cast<int32_t>(std::strlen(text)));
    return p.ResultCode.load();
}

// The number counterpart of SetArea: the result is again taken from ResultCode right after the
// write, before another call can replace it.
int32_t SetNumber(SO_PrinterDevice& p, int32_t index, int32_t value)
{
    p.SetPropertyNumber(index, value);
    return p.ResultCode.load();
}

// Property indexes. kArea reads the size the chosen station offers as "width,height"; kPrintArea
// is the area set for the page as "x,y,dx,dy", in the units of MapMode.
constexpr int32_t kHorizontal = 8047, kDirection = 8048, kStation = 8049, kVertical = 8050;
constexpr int32_t kArea = 1008011, kPrintArea = 1008012;

// One call on a page that has just been entered. The defaults describe a type-11 receipt in dots,
// a successful call and no bytes gained, so a row names only what differs. A refused row that
// leaves out `added` therefore also checks that the refusal put nothing into the page.
struct Row {
    const char* what;
    int32_t type = 11;
    bool option = false;
    int32_t station = kStationReceipt;
    int32_t mapMode = 1;
    std::function<int32_t(SO_PrinterDevice&)> call;
    int32_t result = OPOS_SUCCESS;
    const char* added = ""; // bytes the page gained by the call
    std::function<void(SO_PrinterDevice&)> after = nullptr;
};

// Values in the commands are 16 bits, low byte first: 576 is 0x240, so 40 02. The overflow rows
// use numbers that would pass if they wrapped: 100 + 4294967200 wraps to 4, and in MapMode 4
// 21157478 x 203 is 4294968034, which wraps to 738 and would come to one dot at most. In the row
// with 94 commas the first 99 characters end after "1,2,3", which leaves three fields.
const Row kRows[] = {
    // the print area text
    {.what = "whole receipt page in dots", .call = [](auto& p) { return SetArea(p, "0,0,576,576"); },
     .added = "1B 57 00 00 00 00 40 02 40 02",
     .after = [](auto& p) { EXPECT_EQ(Text(p, kPrintArea), "0,0,576,576"); }},
    {.what = "one dot too wide", .call = [](auto& p) { return SetArea(p, "0,0,577,10"); }, .result = OPOS_E_ILLEGAL,
     .after = [](auto& p) { EXPECT_EQ(Text(p, kPrintArea), "0,0,0,0"); }},
    {.what = "x + dx one dot too wide", .call = [](auto& p) { return SetArea(p, "1,0,576,10"); },
     .result = OPOS_E_ILLEGAL},
    {.what = "a field not all digits", .call = [](auto& p) { return SetArea(p, "0,0,-1,10"); },
     .result = OPOS_E_ILLEGAL},
    {.what = "three fields", .call = [](auto& p) { return SetArea(p, "0,0,10"); }, .result = OPOS_E_ILLEGAL},
    {.what = "runs of commas are one", .call = [](auto& p) { return SetArea(p, ",10,,20,30,40"); },
     .added = "1B 57 0A 00 14 00 1E 00 28 00",
     .after = [](auto& p) { EXPECT_EQ(Text(p, kPrintArea), "10,20,30,40"); }},
    {.what = "after the fourth field nothing counts", .call = [](auto& p) { return SetArea(p, "1,2,3,4,x"); },
     .added = "1B 57 01 00 02 00 03 00 04 00"},
    {.what = "only the first 99 characters are read",
     .call = [](auto& p) { return SetArea(p, (std::string(94, ',') + "1,2,3,4").c_str()); },
     .result = OPOS_E_ILLEGAL},
    {.what = "a number past 32 bits does not wrap into the page",
     .call = [](auto& p) { return SetArea(p, "4294967296,0,10,10"); }, .result = OPOS_E_ILLEGAL},
    {.what = "x + dx past 32 bits does not wrap", .call = [](auto& p) { return SetArea(p, "100,0,4294967200,10"); },
     .result = OPOS_E_ILLEGAL},
    {.what = "a long digit string", .call = [](auto& p) { return SetArea(p, "0,0,00000000000000000000000010,10"); },
     .added = "1B 57 00 00 00 00 0A 00 0A 00"},
    {.what = "value x dpi past 32 bits in MapMode 4", .mapMode = 4,
     .call = [](auto& p) { return SetArea(p, "0,0,21157478,10"); }, .result = OPOS_E_ILLEGAL},
    {.what = "the slip of type 43 gets the whole slip first", .type = 43, .station = kStationSlip,
     .call = [](auto& p) { return SetArea(p, "0,0,100,50"); },
     .added = "1B 57 00 00 00 00 E4 01 E4 01 1B 57 00 00 00 00 64 00 32 00"},
    {.what = "the area is followed by the positions set",
     .call =
         [](auto& p) {
             // Both setters write their command at once, 1D 24 for the vertical and 1B 24 for the
             // horizontal position. The area then repeats the two behind its own 1B 57, so 5 and 6
             // appear twice in the expected bytes.
             EXPECT_EQ(SetNumber(p, kVertical, 5), OPOS_SUCCESS);
             EXPECT_EQ(SetNumber(p, kHorizontal, 6), OPOS_SUCCESS);
             return SetArea(p, "0,0,10,10");
         },
     .added = "1D 24 05 00 1B 24 06 00 1B 57 00 00 00 00 0A 00 0A 00 1D 24 05 00 1B 24 06 00"},
    // positions and direction
    {.what = "MapMode 4: 2540 is 203 dots", .mapMode = 4,
     .call = [](auto& p) { return SetNumber(p, kHorizontal, 2540); }, .added = "1B 24 CB 00",
     .after =
         [](auto& p) {
             // MapMode 4 counts hundredths of a millimetre, so 2540 is one inch and 203 dots (CB
             // 00). The member holds dots, while the property is converted back to the units of
             // MapMode on reading.
             EXPECT_EQ(p.PageModeHorizontalPosition.load(), 203);
             EXPECT_EQ(Number(p, kHorizontal), 2540);
         }},
    {.what = "horizontal negative", .call = [](auto& p) { return SetNumber(p, kHorizontal, -1); },
     .result = OPOS_E_ILLEGAL},
    {.what = "horizontal past the width", .call = [](auto& p) { return SetNumber(p, kHorizontal, 577); },
     .result = OPOS_E_ILLEGAL},
    {.what = "horizontal: a value whose dots wrap in 32 bits", .mapMode = 4,
     .call = [](auto& p) { return SetNumber(p, kHorizontal, 21157478); }, .result = OPOS_E_ILLEGAL},
    {.what = "vertical to the foot of a type-11 page", .call = [](auto& p) { return SetNumber(p, kVertical, 1800); },
     .added = "1D 24 08 07"},
    {.what = "vertical negative", .call = [](auto& p) { return SetNumber(p, kVertical, -1); },
     .result = OPOS_E_ILLEGAL},
    {.what = "vertical past a type-12 receipt without the option", .type = 12,
     .call = [](auto& p) { return SetNumber(p, kVertical, 577); }, .result = OPOS_E_ILLEGAL},
    {.what = "direction 3", .call = [](auto& p) { return SetNumber(p, kDirection, 3); }, .added = "1B 54 02",
     .after = [](auto& p) { EXPECT_EQ(Number(p, kDirection), 3); }},
    {.what = "direction 5", .call = [](auto& p) { return SetNumber(p, kDirection, 5); }, .result = OPOS_E_ILLEGAL,
     .after = [](auto& p) { EXPECT_EQ(Number(p, kDirection), 1); }},
    {.what = "direction 0", .call = [](auto& p) { return SetNumber(p, kDirection, 0); }, .result = OPOS_E_ILLEGAL},
    // the page-mode station
    {.what = "no station change in page mode", .call = [](auto& p) { return SetNumber(p, kStation, 2); },
     .result = OPOS_E_ILLEGAL, .after = [](auto& p) { EXPECT_EQ(Number(p, kStation), kStationReceipt); }},
    // the page
    {.what = "enter twice: the page stays", .call = [](auto& p) { return p.PageModePrint(1); },
     .result = OPOS_E_ILLEGAL, .after = [](auto& p) { EXPECT_TRUE(p.m_myPageModeControl.load()); }},
    {.what = "clear the print area", .call = [](auto& p) { return p.ClearPrintArea(); }, .added = "18"},
    {.what = "control 5", .call = [](auto& p) { return p.PageModePrint(5); }, .result = OPOS_E_ILLEGAL},
    {.what = "cancel: nothing sent, the page gone",
     .call =
         [](auto& p) {
             // The area is set first so that the cancel has something to discard. The buffer ends
             // up shorter than the mark, which Added reports as no bytes.
             EXPECT_EQ(SetArea(p, "0,0,10,10"), OPOS_SUCCESS);
             return p.PageModePrint(4);
         },
     .after =
         [](auto& p) {
             // Cancelling has to undo the whole page: mode flag, buffer, summed time-out and print
             // area. The calls after that show that a second cancel, a clear, a direction and an
             // area are each refused once the page is gone.
             EXPECT_FALSE(p.m_myPageModeControl.load());
             EXPECT_TRUE(p.m_PageModeBuffer.empty());
             EXPECT_EQ(p.m_PageModeTimeout, 0);
             EXPECT_EQ(Text(p, kPrintArea), "0,0,0,0");
             EXPECT_EQ(p.PageModePrint(4), OPOS_E_ILLEGAL) << "not in page mode";
             EXPECT_EQ(p.ClearPrintArea(), OPOS_E_ILLEGAL);
             EXPECT_EQ(SetNumber(p, kDirection, 2), OPOS_E_ILLEGAL);
             EXPECT_EQ(SetArea(p, "0,0,1,1"), OPOS_E_ILLEGAL);
         }},
};

// Runs each row on its own printer, so that an open page or a refused value cannot carry over into
// the next row.
TEST(PageMode, PropertiesAndPage)
{
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.what);
        SO_PrinterDevice p{nullptr};
        SetUpPage(p, r.type, r.option);
        // The station has to be chosen before the page is entered: PageModePrint(1) is refused
        // without one, and the station can no longer be changed inside a page.
        ASSERT_EQ(SetNumber(p, kStation, r.station), OPOS_SUCCESS);
        p.MapMode = r.mapMode;
        ASSERT_EQ(p.PageModePrint(1), OPOS_SUCCESS);
        // Taken after entering, so that the commands that start the page are not counted as bytes
        // of the row's call.
        const size_t mark = p.m_PageModeBuffer.size();
        EXPECT_EQ(r.call(p), r.result);
        // The returned value and ResultCode must agree. This is checked before `after` runs,
        // because the calls made there set ResultCode again.
        EXPECT_EQ(p.ResultCode.load(), r.result);
        EXPECT_EQ(Added(p, mark), r.added);
        if (r.after)
            r.after(p);
    }
}

// Compares the buffer straight after entering, when it holds just the start of the page. The 1B 57
// in it carries four zero values because no print area has been set yet.
TEST(PageMode, EnteringComposesTheStartOfThePage)
{
    struct Case {
        int32_t type, station;
        const char* page;
    };
    // The receipt page opens with 1B 40 before 1B 4C. The slip page has 1B 63 30 04 in that place
    // and one more command, 1D F0 01 00, between the area and the character commands.
    const Case cases[] = {
        {11, kStationReceipt, "1B 40 1B 4C 1B 57 00 00 00 00 00 00 00 00 1B 25 00 1B 74 00"},
        {43, kStationSlip, "1B 63 30 04 1B 4C 1B 57 00 00 00 00 00 00 00 00 1D F0 01 00 1B 25 00 1B 74 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        SO_PrinterDevice p{nullptr};
        SetUpPage(p, c.type);
        ASSERT_EQ(p.SetPageModeStation(c.station), OPOS_SUCCESS);
        EXPECT_EQ(p.m_myStation.load(), c.station) << "the printer's station follows";
        EXPECT_EQ(p.PageModePrint(1), OPOS_SUCCESS);
        Bytes expected = H(c.page);
        // Both sides are turned into hex text, so that a failure prints readable bytes.
        EXPECT_EQ(sim::Hex(p.m_PageModeBuffer), sim::Hex(expected));
        EXPECT_EQ(texttest::DecodesWhole(p.m_PageModeBuffer, c.type), "");
    }
}

TEST(PageMode, StationAndAreaByType)
{
    struct Case {
        const char* what;
        int32_t type;
        bool option;
        int32_t station, mapMode;
        int32_t result;        // of the station setter
        int32_t readStation;   // PageModeStation afterwards
        const char* area;      // PageModeArea
        int32_t areaResult;
        int32_t width, height; // the page's limits in dots
    };
    // The reported size and the limits are separate values. A type-11 receipt reads "576,576" with
    // a height limit of 1800, and the type-12 slip without the option reads "330,330" in dots with
    // limits of 760.
    const Case cases[] = {
        {"type 11 receipt", 11, false, 2, 1, 0, 2, "576,576", 0, 576, 1800},
        {"type 11 slip", 11, false, 4, 1, OPOS_E_ILLEGAL, 0, "", OPOS_E_ILLEGAL, 0, 0},
        {"type 11 journal", 11, false, 1, 1, OPOS_E_ILLEGAL, 0, "", OPOS_E_ILLEGAL, 0, 0},
        {"type 6 without option", 6, false, 2, 1, OPOS_E_ILLEGAL, 0, "", OPOS_E_ILLEGAL, 0, 0},
        {"type 6 with option, twips", 6, true, 2, 2, 0, 2, "4085,4085", 0, 576, 1800},
        {"type 12 receipt, 1/1000 inch", 12, false, 2, 3, 0, 2, "2837,2837", 0, 576, 576},
        {"type 12 receipt with option", 12, true, 2, 4, 0, 2, "7207,7207", 0, 576, 1800},
        {"type 12 slip", 12, false, 4, 1, 0, 4, "330,330", 0, 760, 760},
        {"type 12 slip with option", 12, true, 4, 1, 0, 4, "760,760", 0, 760, 760},
        {"type 12 slip, 1/100 mm", 12, false, 4, 4, 0, 4, "13788,13788", 0, 760, 760},
        {"type 43 slip", 43, false, 4, 1, 0, 4, "484,484", 0, 484, 484},
        {"type 43 slip, twips", 43, false, 4, 2, 0, 4, "4978,4978", 0, 484, 484},
        {"type 43 receipt with option", 43, true, 2, 1, 0, 2, "576,576", 0, 576, 1800},
        {"type 1", 1, false, 2, 1, OPOS_E_ILLEGAL, 0, "", OPOS_E_ILLEGAL, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SO_PrinterDevice p{nullptr};
        SetUpPage(p, c.type, c.option);
        p.PageModeStation = 2; // a refusal leaves 0, not the station before
        p.MapMode = c.mapMode;
        EXPECT_EQ(SetNumber(p, kStation, c.station), c.result);
        EXPECT_EQ(Number(p, kStation), c.readStation);
        EXPECT_EQ(Text(p, kArea), c.area);
        // ResultCode belongs to the read of kArea just above, so no other property access may come
        // between the two lines.
        EXPECT_EQ(p.ResultCode.load(), c.areaResult);
        if (c.result == OPOS_SUCCESS) {
            // The limits are compared only for an accepted station; the zeros in the refused rows
            // are fillers.
            EXPECT_EQ(p.m_MaxStationPageWidth, c.width);
            EXPECT_EQ(p.m_MaxStationPageHeight, c.height);
            EXPECT_EQ(Number(p, 8046), 3); // PageModeDescriptor
        } else {
            EXPECT_EQ(Number(p, 8046), 0) << "no page-mode station: 0";
            // Without a station the print area reads as empty text, unlike the "0,0,0,0" of a
            // station whose area is not set.
            EXPECT_EQ(Text(p, kPrintArea), "");
        }
    }
}

// The state is broken one level deeper at each step while the earlier damage stays. The code
// returned thus shows which check wins: closed before not claimed, not claimed before disabled.
TEST(PageMode, StateChecksComeFirst)
{
    SO_PrinterDevice p{nullptr};
    SetUpPage(p, 11);
    EXPECT_EQ(p.PageModePrint(1), OPOS_E_ILLEGAL) << "no page-mode station yet";
    // Removes the reason for the first refusal, so that the codes below can only come from the
    // state.
    ASSERT_EQ(p.SetPageModeStation(kStationReceipt), OPOS_SUCCESS);
    p.DeviceEnabled = 0;
    EXPECT_EQ(p.PageModePrint(1), OPOS_E_DISABLED);
    EXPECT_EQ(p.ClearPrintArea(), OPOS_E_DISABLED);
    p.Claimed = 0;
    EXPECT_EQ(p.PageModePrint(1), OPOS_E_NOTCLAIMED);
    p.State = OPOS_S_CLOSED;
    EXPECT_EQ(p.PageModePrint(1), OPOS_E_CLOSED);
    EXPECT_EQ(p.ClearPrintArea(), OPOS_E_CLOSED);
    // None of the refused attempts may have switched page mode on.
    EXPECT_FALSE(p.m_myPageModeControl.load());
}

// ---------------------------------------------------------------- printing the page

class PagePrint : public outputtest::OutputSim {
protected:
    void SetUp() override { Open(false); }
    // The bytes are split into commands by the rules of the given type, so it has to be the type
    // the simulator was set to.
    std::vector<std::string> Received(int32_t type) { return texttest::ReceivedAs(sim.Received(), type); }
};

// Control 3 prints the page and leaves page mode. An area set later is appended to the page and
// does not replace the zero one from its start, so both 1B 57 commands are expected.
TEST_F(PagePrint, NormalSendsThePageAsOneWrite)
{
    SetUpPage(printer, 11);
    outputtest::ReadyToPrint(printer);
    sim.SetPrinterType(11);
    ASSERT_EQ(printer.SetPageModeStation(kStationReceipt), OPOS_SUCCESS);
    ASSERT_EQ(printer.PageModePrint(1), OPOS_SUCCESS);
    ASSERT_EQ(SetArea(printer, "0,0,576,200"), OPOS_SUCCESS);
    ASSERT_EQ(printer.PrintNormal(kStationReceipt, "ab\n", 3), OPOS_SUCCESS);
    EXPECT_TRUE(calls.empty()) << "nothing is sent while the page is composed";
    // Empties the simulator's log, so that what is compared below comes from the printing call
    // alone.
    sim.ClearLog();
    EXPECT_EQ(printer.PageModePrint(3), OPOS_SUCCESS);
    ASSERT_EQ(calls.size(), 1u);
    const std::vector<std::string> want = {"1B 40", "1B 4C", "1B 57 00 00 00 00 00 00 00 00", "1B 25 00", "1B 74 00",
                                           "1B 57 00 00 00 00 40 02 C8 00", "'ab\n'", "0C"};
    EXPECT_EQ(Received(11), want);
    // The parts in order: 1B 40, 1B 4C, the zero area, 1B 25, 1B 74, the area set, the three
    // characters of text and the closing 0C, 34 bytes together.
    EXPECT_EQ(calls[0].length, 2 + 2 + 10 + 3 + 3 + 10 + 3 + 1);
    EXPECT_FALSE(printer.m_myPageModeControl.load());
    EXPECT_TRUE(printer.m_PageModeBuffer.empty());
    EXPECT_EQ(Text(printer, kPrintArea), "0,0,0,0");
}

// Control 2 prints the page and keeps it for another print. The time-out of the write is worked
// out from the page's sum each time, without changing that sum.
TEST_F(PagePrint, PrintSaveKeepsThePageAndItsTimeout)
{
    SetUpPage(printer, 43);
    outputtest::ReadyToPrint(printer);
    sim.SetPrinterType(43);
    // the simulator's slip leaves with each 0C: a new slip for each page
    auto insertSlip = [this] {
        // The simulator's sensors and the printer object's own flag are set together, so that both
        // agree a slip is in place.
        sim.Update([](sim::PrinterState& st) { st.slipSensor1 = st.slipSensor2 = true; });
        printer.m_SlpEmpty = 0;
    };
    insertSlip();
    ASSERT_EQ(printer.SetPageModeStation(kStationSlip), OPOS_SUCCESS);
    ASSERT_EQ(printer.PageModePrint(1), OPOS_SUCCESS);
    // While a page is open the router puts the data into the page and its time-out into the page's
    // sum instead of sending.
    ASSERT_EQ(printer.SendRouter(kStationSlip, 4000, true, {'x'}), OPOS_SUCCESS);
    EXPECT_EQ(printer.m_PageModeTimeout, 4000);
    const Bytes page = printer.m_PageModeBuffer;
    // The second pass shows that the first one left page, mode and time-out as they were.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        insertSlip();
        calls.clear();
        EXPECT_EQ(printer.PageModePrint(2), OPOS_SUCCESS) << printer.ResultCodeExtended.load();
        ASSERT_EQ(calls.size(), 1u);
        // five times the page's 4000 ms on the slip, on top of the port's time-out
        EXPECT_EQ(calls[0].timeout, 20000u + outputtest::kDefaultCommTimeout);
        // The extra byte is the closing 0C. It belongs to the write only; the kept page must stay
        // without it, or the second print would carry two.
        EXPECT_EQ(calls[0].length, page.size() + 1);
        EXPECT_EQ(printer.m_PageModeTimeout, 4000) << "the summed time-out keeps its value";
        EXPECT_TRUE(printer.m_myPageModeControl.load());
        EXPECT_EQ(printer.m_PageModeBuffer, page);
    }
    // the floor of 15 s for a page that asked for little
    printer.m_PageModeTimeout = 10;
    insertSlip();
    calls.clear();
    EXPECT_EQ(printer.PageModePrint(2), OPOS_SUCCESS);
    ASSERT_EQ(calls.size(), 1u);
    // Five times 10 ms is only 50 ms, so the floor applies, and the port's time-out is added after
    // it.
    EXPECT_EQ(calls[0].timeout, 15000u + outputtest::kDefaultCommTimeout);
    // and a huge one saturates instead of wrapping
    printer.m_PageModeTimeout = INT32_MAX / 2;
    insertSlip();
    calls.clear();
    EXPECT_EQ(printer.PageModePrint(3), OPOS_SUCCESS);
    ASSERT_EQ(calls.size(), 1u);
    // Five times INT32_MAX / 2 no longer fits in 32 bits. The limit holds for the total, with the
    // port's time-out included.
    EXPECT_EQ(calls[0].timeout, static_cast<uint32_t>(INT32_MAX));
}

} // namespace

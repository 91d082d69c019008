// Page mode: the page's units and limits and the type tests the rendering units share. The page is
// composed in the page-mode buffer (SendRouter appends to it while page mode is on) and printed with
// PageModePrint.
//
// Threads: the application's thread. The page-mode buffer, its summed time-out and the print area
// are changed under ClearPrinterErrorLock, which error recovery takes to empty them.
#include "DevPrt/SO_PrinterDevice.h"

#include "DevPrt/PrtHelpers.h"
#include "comm/buffers.h"
#include "core/opos.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string_view>

bool SO_PrinterDevice::IsPageModeStation(int32_t station) const
{
    const int32_t type = m_myPrinter_type;
    // Tested first because these types have page mode on both stations; the types below have it on
    // the receipt only.
    if (PrinterTypeHas(type, PrinterCap::kSlpPageMode))
        return station == kStationReceipt || station == kStationSlip;
    if ((PrinterTypeHas(type, PrinterCap::kTorvanePageMode) && m_bTorvanePlatform) ||
        PrinterTypeHas(type, PrinterCap::kRecPageMode))
        return station == kStationReceipt;
    return false;
}

bool SO_PrinterDevice::HasPageMode() const
{
    return Holds(PrinterTypeValuesOf(m_myPrinter_type).pageMode, m_bTorvanePlatform != 0);
}

bool SO_PrinterDevice::SupportsLinesToPaperCut(int32_t type)
{
    return PrinterTypeHas(type, PrinterCap::kLinesToPaperCut);
}

int32_t SO_PrinterDevice::PrintableWidthInDots(int32_t type)
{
    // -1 tells the caller that no width is defined for this type.
    return PrinterTypeHas(type, PrinterCap::kPrintable576) ? 576 : -1;
}

int64_t SO_PrinterDevice::MapModeToDotsByDpi(int64_t value) const
{
    // Each divisor is the number of map units in an inch: in mode 3 at 203 dpi, 1000 units give
    // 203 dots. The 64-bit product holds even the saturated 2^31 from ParseArea, and fractions of
    // a dot are cut off.
    const int64_t dpi = m_PageModeDotsPerInch;
    switch (MapMode.load()) {
    case 2: return value * dpi / 1440;
    case 3: return value * dpi / 1000;
    case 4: return value * dpi / 2540;
    default: return value;
    }
}

int32_t SO_PrinterDevice::DotsToMapMode(int32_t dots) const
{
    // The inverse of MapModeToDotsByDpi, also rounding down, so a value may come back smaller: in
    // mode 3 at 203 dpi, 100 becomes 20 dots, and 20 dots read back as 98.
    const uint64_t d = static_cast<uint32_t>(dots);
    const uint64_t dpi = static_cast<uint32_t>(m_PageModeDotsPerInch);
    uint64_t per = 0;
    switch (MapMode.load()) {
    case 2: per = 1440; break;
    case 3: per = 1000; break;
    case 4: per = 2540; break;
    default: return dots;
    }
    // Without a resolution there is nothing to divide by; 0 is returned instead.
    if (dpi == 0)
        return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(d * per / dpi));
}

void SO_PrinterDevice::SetMaxStationQualityAndWidthInDots(int32_t station)
{
    const PrinterTypeValues& values = PrinterTypeValuesOf(m_myPrinter_type);
    PageDots limits;
    if (station == kStationReceipt) {
        m_PageModeDotsPerInch = 203;
        limits = values.receiptPageLimits;
    } else if (station == kStationSlip) {
        m_PageModeDotsPerInch = 140;
        limits = values.slipPageLimits;
    }
    // A type without limits for this station keeps the earlier width and height, although the
    // resolution above has already changed. Any other station changes nothing, as limits stays at
    // its defaults.
    if (limits.width != 0) {
        m_MaxStationPageWidth = limits.width;
        m_MaxStationPageHeight = limits.height;
    }
}

// ---------------------------------------------------------------- page-mode methods

namespace {

// Two bytes, low first.
void PutWord(std::vector<uint8_t>& out, int64_t v)
{
    // 576 is 2 * 256 + 64 and goes out as 40 02. Bits above the sixteenth are dropped, so callers
    // check the range first.
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

// The slip prints a page slowly: five times the page's summed time-out, at least 15 s, for this send.
int32_t PageSendTimeout(int32_t summed, int32_t station)
{
    if (station != kStationSlip)
        return summed;
    // A slip sum of 2000 gives 10000 and is raised to 15000; 4000 gives 20000. The product is
    // formed in 64 bits and capped, so it cannot overflow.
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{summed} * 5, 15000, INT32_MAX));
}

// The fields "x,y,dx,dy" of a print area text: runs of commas are one separator, commas before the
// first field are skipped, whatever follows the fourth field is ignored. False when a field is
// missing or not all digits. A number that does not fit 31 bits saturates at 2^31, outside every page.
bool ParseArea(const char* text, int64_t (&fields)[4])
{
    // A null text counts as empty and fails at its first field.
    const std::string_view all = text ? std::string_view(text) : std::string_view();
    const std::string_view s = all.substr(0, std::min<size_t>(all.size(), 99));
    size_t i = 0;
    for (int64_t& f : fields) {
        // ",,10,,20,30,40,x" gives 10, 20, 30 and 40. A bad character directly after the fourth
        // number, as in "40x", still refuses the text.
        while (i < s.size() && s[i] == ',')
            ++i;
        const size_t start = i;
        f = 0;
        for (; i < s.size() && s[i] != ','; ++i) {
            if (s[i] < '0' || s[i] > '9')
                return false;
            // Capping after every digit keeps f * 10 within 64 bits however long the number is.
            f = std::min<int64_t>(f * 10 + (s[i] - '0'), int64_t{1} << 31);
        }
        if (i == start)
            return false;
    }
    return true;
}

} // namespace

// Entering starts a new page in the buffer. Print-and-save sends a copy and keeps the page, normal
// sends it and leaves page mode, cancel leaves without sending.
int32_t SO_PrinterDevice::PageModePrint(int32_t control)
{
    COposTrace* const tr = Tr();
    Trace(tr, T_Dev_prt, 1000, "+Dev_Ptr        [%9d] : PageModePrint: Control=%ld\n", __LINE__, control);
    if (const int32_t refused = RefuseUnusable("PageModePrint"))
        return Answer(refused);
    const int32_t station = PageModeStation.load();
    if (station == 0 || !IsPageModeStation(station)) {
        Trace(tr, T_Dev_prt, 100, "-Dev_Ptr        [%9d] : PageModePrint: PageModeStation %ld has no page mode\n",
              __LINE__, station);
        return Answer(OPOS_E_ILLEGAL);
    }
    const bool on = m_myPageModeControl.load() != 0;
    if (control != kPageModeEnter && control != kPageModePrintSave && control != kPageModeNormal &&
        control != kPageModeCancel) {
        Trace(tr, T_Dev_prt, 100, "-Dev_Ptr        [%9d] : PageModePrint: illegal Control %ld\n", __LINE__, control);
        return Answer(OPOS_E_ILLEGAL);
    }
    // One comparison covers both refusals: entering while page mode is on, and the other three
    // controls while it is off.
    if ((control == kPageModeEnter) == on) {
        Trace(tr, T_Dev_prt, 100, "-Dev_Ptr        [%9d] : PageModePrint: page mode is %s\n", __LINE__,
              on ? "already on" : "off");
        return Answer(OPOS_E_ILLEGAL);
    }

    if (control == kPageModeEnter) {
        // The page opens with station-specific bytes, then the page-mode command and an area
        // command 1B 57 whose four words are all zero.
        std::vector<uint8_t> page = station == kStationSlip ? std::vector<uint8_t>{0x1B, 0x63, 0x30, 0x04}
                                                            : std::vector<uint8_t>{0x1B, 0x40};
        page.insert(page.end(), {0x1B, 0x4C, 0x1B, 0x57, 0, 0, 0, 0, 0, 0, 0, 0});
        // The character set is appended to the local page, so it precedes all print data, and the
        // lock below is needed only to install the finished page.
        ChangeCharacterSet(CharacterSet.load(), m_myPrinter_type, page, m_bISZQ7X != 0);
        CCritSecLock lock(&ClearPrinterErrorLock, __func__, __LINE__);
        // Buffer, time-out and flag change under one lock, so error recovery cannot empty the page
        // halfway through.
        m_PageModeBuffer = std::move(page);
        m_PageModeTimeout = 0;
        m_myPageModeControl = 1;
        return Answer(OPOS_SUCCESS);
    }

    std::vector<uint8_t> page;
    int32_t summed = 0;
    {
        CCritSecLock lock(&ClearPrinterErrorLock, __func__, __LINE__);
        summed = m_PageModeTimeout;
        // The page is taken out under the lock and sent after it is released. Saving copies the
        // buffer; the other two controls swap it with an empty one, which also drops the old
        // content.
        if (control == kPageModePrintSave) {
            page = m_PageModeBuffer;
        } else {
            // NORMAL prints and leaves, CANCEL only leaves
            page.swap(m_PageModeBuffer);
            m_PageModeTimeout = 0;
            // The print area belongs to the page being left, so the next page starts with the
            // default one.
            m_PageModePrintRect = PrintArea{};
            m_myPageModeControl = 0;
        }
    }
    // The swapped-out page is discarded with the local vector.
    if (control == kPageModeCancel)
        return Answer(OPOS_SUCCESS);
    // The buffer can be empty here after error recovery; there is then nothing to print, and page
    // mode stays on.
    if (page.empty() && control == kPageModePrintSave)
        return Answer(OPOS_SUCCESS);
    // The form feed goes on the local page only, so a saved page does not gain another one with
    // each print.
    page.push_back(0x0C);
    const int32_t timeout = PageSendTimeout(summed, station);
    Trace(tr, T_Dev_prt, 1000, " Dev_Ptr        [%9d] : PageModePrint: %ld bytes, timeout=%ld\n", __LINE__,
          static_cast<long>(page.size()), timeout);
    // The flag was cleared under the lock above, so SendRouter sends the page instead of appending
    // it to the buffer.
    if (control == kPageModeNormal)
        return Answer(SendRouter(station, timeout, true, std::move(page)));
    // PRINT_SAVE: the page is sent while page mode is off for the call, and page mode goes on
    m_myPageModeControl = 0;
    // The flag must be off during this call; otherwise the router would append the page to the
    // very buffer it was copied from.
    const int32_t rc = SendRouter(station, timeout, true, std::move(page));
    // Page mode resumes whatever the result of the send.
    m_myPageModeControl = 1;
    return Answer(rc);
}

int32_t SO_PrinterDevice::ClearPrintArea()
{
    Trace(Tr(), T_Dev_prt, 1000, "+Dev_Ptr        [%9d] : ClearPrintArea\n", __LINE__);
    if (const int32_t refused = RefuseUnusable("ClearPrintArea"))
        return Answer(refused);
    if (!m_myPageModeControl.load() || !IsPageModeStation(PageModeStation.load())) {
        Trace(Tr(), T_Dev_prt, 100, "-Dev_Ptr        [%9d] : ClearPrintArea: not in page mode\n", __LINE__);
        return Answer(OPOS_E_ILLEGAL);
    }
    CCritSecLock lock(&ClearPrinterErrorLock, __func__, __LINE__);
    // The byte goes straight into the page, behind what is already collected; it takes effect when
    // the page is printed.
    m_PageModeBuffer.push_back(0x18);
    return Answer(OPOS_SUCCESS);
}

// ---------------------------------------------------------------- page-mode properties

int32_t SO_PrinterDevice::SetPageModeStation(int32_t station)
{
    // The buffered page opened with bytes for its station and is checked against that station's
    // limits, so the station cannot change underneath it.
    if (m_myPageModeControl.load()) {
        Trace(Tr(), T_Dev_prt, 100, "-Dev_Ptr        [%9d] : PageModeStation: not while in page mode\n", __LINE__);
        return Answer(OPOS_E_ILLEGAL);
    }
    if (!IsPageModeStation(station)) {
        Trace(Tr(), T_Dev_prt, 100, "-Dev_Ptr        [%9d] : PageModeStation: station %ld has no page mode\n",
              __LINE__, station);
        // A refused station also cancels the earlier choice: with 0 stored, PageModePrint refuses
        // until a valid station is set.
        PageModeStation = 0;
        return Answer(OPOS_E_ILLEGAL);
    }
    const PrinterTypeValues& values = PrinterTypeValuesOf(m_myPrinter_type);
    PageModeStation = station;
    if (station == kStationReceipt) {
        // The receipt page is always 576 dots wide; only its height depends on the type and
        // platform. The slip page is square.
        const bool tall = Holds(values.tallReceiptPage, m_bTorvanePlatform != 0);
        m_PageModeDotsPerInch = 203;
        m_MaxStationPageWidth = 576;
        m_MaxStationPageHeight = tall ? 1800 : 576;
    } else {
        m_PageModeDotsPerInch = 140;
        m_MaxStationPageWidth = m_MaxStationPageHeight = values.slipPageSide;
    }
    m_myStation = station;
    return Answer(OPOS_SUCCESS);
}

namespace {

// The position commands that follow a direction or an area: vertical, then horizontal, each when
// above 0.
void AppendPositions(std::vector<uint8_t>& out, int32_t vertical, int32_t horizontal)
{
    // A position of 0 adds no command, so with both at 0 the output is unchanged.
    if (vertical > 0) {
        out.insert(out.end(), {0x1D, 0x24});
        PutWord(out, vertical);
    }
    if (horizontal > 0) {
        out.insert(out.end(), {0x1B, 0x24});
        PutWord(out, horizontal);
    }
}

} // namespace

// One position on the page: 1B 24 (horizontal) or 1D 24 (vertical) with the dots, appended to the page.
int32_t SO_PrinterDevice::SetPagePosition(int32_t value, bool vertical)
{
    const char* name = vertical ? "PageModeVerticalPosition" : "PageModeHorizontalPosition";
    if (!m_myPageModeControl.load() || value < 0) {
        Trace(Tr(), T_Dev_prt, 100, "-Dev_Ptr        [%9d] : %s: %ld refused\n", __LINE__, name, value);
        return Answer(OPOS_E_ILLEGAL);
    }
    // Checked and stored in dots, so a later change of MapMode alters only how the position reads
    // back. In mode 3 at 203 dpi, 3000 becomes 609 dots and is refused as a horizontal position on
    // a 576-dot page.
    const int64_t dots = MapModeToDotsByDpi(value);
    // The limit itself is allowed: 576 passes on a 576-dot page.
    if (dots < 0 || dots > (vertical ? m_MaxStationPageHeight : m_MaxStationPageWidth)) {
        Trace(Tr(), T_Dev_prt, 100, "-Dev_Ptr        [%9d] : %s: %ld outside the page\n", __LINE__, name, value);
        return Answer(OPOS_E_ILLEGAL);
    }
    (vertical ? PageModeVerticalPosition : PageModeHorizontalPosition) = static_cast<int32_t>(dots);
    std::vector<uint8_t> command = {static_cast<uint8_t>(vertical ? 0x1D : 0x1B), 0x24};
    PutWord(command, dots);
    // Page mode is on here, so the router appends the command to the page, in order with the print
    // data around it.
    return Answer(SendRouter(PageModeStation.load(), 0, true, std::move(command)));
}

int32_t SO_PrinterDevice::SetPageModeHorizontalPosition(int32_t value)
{
    return SetPagePosition(value, false);
}

int32_t SO_PrinterDevice::SetPageModeVerticalPosition(int32_t value)
{
    return SetPagePosition(value, true);
}

int32_t SO_PrinterDevice::SetPageModePrintDirection(int32_t direction)
{
    if (!m_myPageModeControl.load() || direction < 1 || direction > 4)
        return Answer(OPOS_E_ILLEGAL);
    PageModePrintDirection = direction;
    // Directions 1 to 4 are sent as 0 to 3, so direction 3 gives 1B 54 02.
    std::vector<uint8_t> command = {0x1B, 0x54, static_cast<uint8_t>(direction - 1)};
    // The stored positions are repeated after the new direction, in dots as they were checked.
    AppendPositions(command, PageModeVerticalPosition.load(), PageModeHorizontalPosition.load());
    return Answer(SendRouter(PageModeStation.load(), 0, true, std::move(command)));
}

int32_t SO_PrinterDevice::SetPageModePrintArea(const char* text)
{
    COposTrace* const tr = Tr();
    Trace(tr, T_Dev_prt, 1000, "+Dev_Ptr        [%9d] : PageModePrintArea: %s\n", __LINE__, text ? text : "");
    const int32_t station = PageModeStation.load();
    if (!m_myPageModeControl.load() || !IsPageModeStation(station))
        return Answer(OPOS_E_ILLEGAL);
    int64_t f[4];
    if (!ParseArea(text, f)) {
        Trace(tr, T_Dev_prt, 100, "-Dev_Ptr        [%9d] : PageModePrintArea: not four numbers\n", __LINE__);
        return Answer(OPOS_E_ILLEGAL);
    }
    const int64_t x = MapModeToDotsByDpi(f[0]), y = MapModeToDotsByDpi(f[1]);
    const int64_t dx = MapModeToDotsByDpi(f[2]), dy = MapModeToDotsByDpi(f[3]);
    // The far edges are tested too: on a 576-dot width, x 100 with dx 476 fits and 477 is refused.
    // The sums are 64-bit, so a saturated field cannot wrap around into the page.
    if (x < 0 || y < 0 || dx < 0 || dy < 0 || x + dx > m_MaxStationPageWidth || y + dy > m_MaxStationPageHeight) {
        Trace(tr, T_Dev_prt, 100,
              "-Dev_Ptr        [%9d] : PageModePrintArea: %lld,%lld,%lld,%lld dots outside the page %ld x %ld\n",
              __LINE__, static_cast<long long>(x), static_cast<long long>(y), static_cast<long long>(dx),
              static_cast<long long>(dy), m_MaxStationPageWidth, m_MaxStationPageHeight);
        return Answer(OPOS_E_ILLEGAL);
    }
    std::vector<uint8_t> command;
    // The slip first gets an area of 0,0,484,484 (E4 01 is 484, low byte first), and then the
    // requested one.
    if (station == kStationSlip)
        command = {0x1B, 0x57, 0x00, 0x00, 0x00, 0x00, 0xE4, 0x01, 0xE4, 0x01};
    command.insert(command.end(), {0x1B, 0x57});
    for (int64_t v : {x, y, dx, dy})
        PutWord(command, v);
    AppendPositions(command, PageModeVerticalPosition.load(), PageModeHorizontalPosition.load());
    {
        CCritSecLock lock(&ClearPrinterErrorLock, __func__, __LINE__);
        // The area is kept in dots and under the lock, because error recovery resets it. It is
        // stored before the command is sent, so it does not depend on the result.
        m_PageModePrintRect = PrintArea{static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(dx),
                                        static_cast<int32_t>(dy)};
    }
    return Answer(SendRouter(station, 0, true, std::move(command)));
}

int32_t SO_PrinterDevice::GetPageModePrintArea()
{
    if (!IsPageModeStation(PageModeStation.load())) {
        PageModePrintArea.clear();
        return Answer(OPOS_SUCCESS);
    }
    PrintArea r;
    {
        // The four numbers are copied together under the lock, so that the text never mixes two
        // areas.
        CCritSecLock lock(&ClearPrinterErrorLock, __func__, __LINE__);
        r = m_PageModePrintRect;
    }
    char buf[64];
    // Converted by the MapMode at the time of reading, so the text can differ from what was set,
    // by rounding or by a change of mode.
    std::snprintf(buf, sizeof buf, "%ld,%ld,%ld,%ld", static_cast<long>(DotsToMapMode(r.x)),
                  static_cast<long>(DotsToMapMode(r.y)), static_cast<long>(DotsToMapMode(r.dx)),
                  static_cast<long>(DotsToMapMode(r.dy)));
    PageModePrintArea = buf;
    return Answer(OPOS_SUCCESS);
}

int32_t SO_PrinterDevice::GetPageModeArea()
{
    ResultCode = OPOS_SUCCESS;
    const int32_t station = PageModeStation.load();
    // Cleared first, so every refusal below leaves an empty text.
    PageModeArea.clear();
    if (!IsPageModeStation(station))
        return Answer(OPOS_E_ILLEGAL);
    // the page's size by MapMode 1 to 4
    const PrinterTypeValues& values = PrinterTypeValuesOf(m_myPrinter_type);
    const bool slip = station == kStationSlip;
    const int32_t mode = MapMode.load();
    // The mode is checked before it serves as an index: modes 1 to 4 read entries 0 to 3.
    if ((station != kStationReceipt && !slip) || mode < 1 || mode > 4)
        return Answer(OPOS_E_NOEXIST);
    int32_t size = (slip ? values.slipPageArea : values.receiptPageArea)[mode - 1];
    if (size == 0)
        return Answer(OPOS_E_NOEXIST);
    // Only mode 1 on the slip has a platform-specific size. It comes after the zero test, so a
    // type without a size for this mode is refused even with one.
    if (mode == 1 && slip && values.slipPageAreaDotsOnTorvane != 0 && m_bTorvanePlatform)
        size = values.slipPageAreaDotsOnTorvane;
    char buf[32];
    // One number serves both sides: a size of 576 gives "576,576".
    std::snprintf(buf, sizeof buf, "%d,%d", size, size);
    PageModeArea = buf;
    return Answer(OPOS_SUCCESS);
}

int32_t SO_PrinterDevice::GetPageModeNumber(int32_t index)
{
    ResultCode = OPOS_SUCCESS;
    // The station is answered before the page-mode test, so it can be read even when none is
    // chosen; the other indexes then give 0.
    if (index == 8049)
        return PageModeStation.load();
    if (!IsPageModeStation(PageModeStation.load()))
        return 0;
    switch (index) {
    case 8046: return PageModeDescriptor.load();
    case 8047: return DotsToMapMode(PageModeHorizontalPosition.load());
    case 8048: return PageModePrintDirection.load();
    case 8050: return DotsToMapMode(PageModeVerticalPosition.load());
    default: return 0;
    }
}

// Page mode: the page's units and limits and the type tests the rendering units share. The page is
// composed in the page-mode buffer (SendRouter appends to it while page mode is on) and printed with
// PageModePrint.
//
// Threads: the application's thread. The page-mode buffer, its summed time-out and the print area
// are changed under ClearPrinterErrorLock, which error recovery takes to empty them.
#include "DevPrt/SO_PrinterDevice.h"

#include "DevPrt/PrtHelpers.h"

bool SO_PrinterDevice::IsPageModeStation(int32_t station) const
{
    const int32_t type = m_myPrinter_type;
    if ((type == 6 && m_bTorvaneType6) || type == 11)
        return station == kStationReceipt;
    if (type == 12 || type == 43)
        return station == kStationReceipt || station == kStationSlip;
    return false;
}

bool SO_PrinterDevice::HasPageMode() const
{
    const int32_t type = m_myPrinter_type;
    return (type == 6 && m_bTorvaneType6) || type == 11 || (type == 43 && m_bTorvaneType43);
}

bool SO_PrinterDevice::SupportsLinesToPaperCut(int32_t type)
{
    return IsOneOf(type, {6, 11, 12, 43, 44});
}

int32_t SO_PrinterDevice::PrintableWidthInDots(int32_t type)
{
    return IsOneOf(type, {6, 11, 43, 44}) ? 576 : -1;
}

int64_t SO_PrinterDevice::MapModeToDotsByDpi(int64_t value) const
{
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
    const uint64_t d = static_cast<uint32_t>(dots);
    const uint64_t dpi = static_cast<uint32_t>(m_PageModeDotsPerInch);
    uint64_t per = 0;
    switch (MapMode.load()) {
    case 2: per = 1440; break;
    case 3: per = 1000; break;
    case 4: per = 2540; break;
    default: return dots;
    }
    if (dpi == 0)
        return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(d * per / dpi));
}

void SO_PrinterDevice::SetMaxStationQualityAndWidthInDots(int32_t station)
{
    const int32_t type = m_myPrinter_type;
    if (station == kStationReceipt) {
        m_PageModeDotsPerInch = 203;
        if (IsOneOf(type, {6, 12, 43})) {
            m_MaxStationPageWidth = 576;
            m_MaxStationPageHeight = 576;
        } else if (type == 11) {
            m_MaxStationPageWidth = 576;
            m_MaxStationPageHeight = 1800;
        }
    } else if (station == kStationSlip) {
        m_PageModeDotsPerInch = 140;
        if (type == 43) {
            m_MaxStationPageWidth = 484;
            m_MaxStationPageHeight = 484;
        } else if (type == 12) {
            m_MaxStationPageWidth = 968;
            m_MaxStationPageHeight = 484;
        }
    }
}

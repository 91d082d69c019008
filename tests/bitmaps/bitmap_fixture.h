// The bitmap tests' printer against the simulator.
#pragma once

#include "tests/bitmaps/bitmap_support.h"
#include "tests/output/output_fixture.h"
#include "tests/text/text_support.h"

namespace bmptest {

// A printer of `type` ready to print bitmaps: 576-dot receipt with a 24-dot head, 330-dot slip with
// an 8-dot head.
inline void ReadyForBitmaps(SO_PrinterDevice& p, int32_t type)
{
    texttest::SetUpForText(p, type);
    outputtest::ReadyToPrint(p);
    p.CapRecBitmap = 1;
    p.CapSlpBitmap = 1;
    p.m_bRecBitmapSupported = 1;
    p.m_bSlpBitmapSupported = 1;
    StationModel& r = p.ReceiptModel();
    r.DotsHoriz = 576;
    r.DotsPerPrinthead = 24;
    r.BitImageMode = 33;
    r.BasicPrinterUnitsPerDot = 1;
    r.CmdSetAbsStartPos.clear();
    StationModel& s = p.SlipModel();
    s.DotsHoriz = 330;
    s.DotsPerPrinthead = 8;
    s.BitImageMode = 0;
    s.BasicPrinterUnitsPerDot = 1;
    p.m_improvedPrintBitmap = 0;
    p.m_AsyncMode = 0;
    p.m_Renderer.m_EscAlignment = 0;
    p.m_CoverOpen = 0;
    p.m_RecEmpty = 0;
    p.m_SlpEmpty = 0;
}

class BitmapSim : public outputtest::OutputSim {
protected:
    void SetUp() override { Open(false); }

    // The printer ready for bitmaps on `type`, open, claimed and enabled; the simulator of that type
    // in its plain state with nothing received.
    void Ready(int32_t type)
    {
        ReadyForBitmaps(printer, type);
        printer.State = OPOS_S_IDLE;
        printer.Claimed = 1;
        printer.DeviceEnabled = 1;
        sim.SetPrinterType(type);
        sim.SetState({});
        sim.ClearLog();
    }
};

} // namespace bmptest

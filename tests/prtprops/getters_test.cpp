// The printer's property getters by index and state: which rows answer when, what they answer, and
// that a getter which does not answer leaves the caller's value (and ResultCode) alone.
#include "tests/prtopen/open_fixture.h"

#include "core/opos.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using prttest::NewPrinter;

enum St { kClosed, kOpen, kClaimed, kEnabled };
const char* const kStateNames[] = {"closed", "open", "claimed", "enabled"};

constexpr int32_t kUntouched = 4711; // the caller's value: nothing was written
constexpr int32_t kPreset = OPOS_E_ILLEGAL; // ResultCode before each call
constexpr int32_t kKept = kPreset;

// A type 9 printer (receipt and slip) in the state asked for, with a few members that tell their
// rows apart.
std::unique_ptr<SO_PrinterDevice> PrinterIn(St state, std::shared_ptr<COposTrace> trace = nullptr)
{
    auto p = NewPrinter(std::move(trace));
    if (state != kClosed) {
        p->m_myPrinter_type = 9;
        p->SetOpenProperty();
        p->ServiceObjectVersion = kPrinterServiceVersion;
        p->DeviceDescription = "KRV POSPrinter";
        p->m_DeviceName = "PRINTER1";
        p->RecLineCharsList = "44, 56";
        p->OutputID = 17;
        p->RecLineChars = 44;
        p->m_CoverOpen = 1;
        p->SetFreezeEvents(1);
    }
    if (state == kClaimed || state == kEnabled)
        p->Claimed = 1;
    if (state == kEnabled)
        p->DeviceEnabled = 1;
    p->ResultCode = kPreset;
    return p;
}

TEST(PrinterGetters, NumbersByIndexAndState)
{
    struct Case {
        int32_t index;
        St state;
        int32_t value;
        int32_t result;
    };
    const Case cases[] = {
        // answered in every state
        {PIDX_State, kClosed, OPOS_S_CLOSED, kKept},
        {PIDX_ResultCode, kClosed, kPreset, kKept},
        {PIDX_State, kOpen, OPOS_S_IDLE, kKept},
        // answered while open
        {8527, kClosed, kUntouched, kKept}, // CapRecPresent
        {8527, kOpen, 1, kKept},
        {8544, kOpen, 1, kKept},    // CapSlpPresent
        {8513, kOpen, 0, kKept},    // CapJrnPresent
        {8548, kOpen, 998, kKept},  // CapCharacterSet
        {8504, kOpen, 1, kKept},    // CapCoverSensor
        {8013, kOpen, 1, kKept},    // MapMode
        {8035, kOpen, 1, kKept},    // ErrorLevel
        {8036, kOpen, 1, kKept},    // RotateSpecial
        {PIDX_Claimed, kOpen, 0, kKept},
        {PIDX_FreezeEvents, kOpen, 1, kKept},
        {PIDX_OutputID, kOpen, 17, kKept},
        {PIDX_ServiceObjectVersion, kOpen, kPrinterServiceVersion, kKept},
        {PIDX_ServiceObjectVersion, kClosed, kUntouched, kKept},
        // ...and these set ResultCode 0 with their answer
        {PIDX_CapCompareFirmwareVersion, kOpen, 0, OPOS_SUCCESS},
        {PIDX_CapUpdateFirmware, kOpen, 0, OPOS_SUCCESS},
        {8559, kOpen, 0, OPOS_SUCCESS}, // CapConcurrentPageMode
        {8561, kOpen, 0, OPOS_SUCCESS}, // CapSlpPageMode (types 12 and 43 only)
        {8563, kOpen, 0, OPOS_SUCCESS}, // CapSlpRuledLine
        {8563, kClosed, kUntouched, kKept},
        // DeviceEnabled once claimed
        {PIDX_DeviceEnabled, kOpen, kUntouched, kKept},
        {PIDX_DeviceEnabled, kClaimed, 0, kKept},
        {PIDX_DeviceEnabled, kEnabled, 1, kKept},
        // the station and status values once claimed and enabled
        {8016, kClaimed, kUntouched, kKept}, // RecLineChars
        {8016, kEnabled, 44, kKept},
        {8003, kOpen, kUntouched, kKept}, // CoverOpen
        {8003, kEnabled, 1, kKept},
        {8002, kEnabled, 850, kKept}, // CharacterSet
        // never written
        {PIDX_DataEventEnabled, kEnabled, kUntouched, kKept},
        {PIDX_AutoDisable, kEnabled, kUntouched, kKept},
        {PIDX_DataCount, kEnabled, kUntouched, kKept},
        // RecEmpty and SlpEmpty ask the printer once enabled (tests/prtenable)
        {8014, kClaimed, kUntouched, kKept},           // RecEmpty
        {8024, kClaimed, kUntouched, kKept},           // SlpEmpty
        // the page's properties while the service is open: 0 without a page-mode station
        {8046, kOpen, 0, OPOS_SUCCESS},                // PageModeDescriptor
        {8049, kOpen, 0, OPOS_SUCCESS},                // PageModeStation
        {8049, kClosed, kUntouched, kKept},
        // not printer indexes
        {0, kEnabled, kUntouched, kKept},
        {PIDX_PowerNotify, kEnabled, kUntouched, kKept},
        {PIDX_PowerState, kEnabled, kUntouched, kKept},
        {PIDX_CapPowerReporting, kEnabled, kUntouched, kKept},
        {506, kEnabled, kUntouched, kKept},
        {8051, kEnabled, kUntouched, kKept},
        {8564, kEnabled, kUntouched, kKept},
        {PIDX_DeviceDescription, kEnabled, kUntouched, kKept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "index " << c.index << ", " << kStateNames[c.state]);
        auto p = PrinterIn(c.state);
        int32_t v = kUntouched;
        p->GetPropertyNumber(c.index, &v);
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(p->ResultCode.load(), c.result);
    }

    // SlpEmpty without an empty sensor needs no printer: 0.
    auto p = PrinterIn(kEnabled);
    p->CapSlpEmptySensor = 0;
    int32_t v = kUntouched;
    p->GetPropertyNumber(8024, &v);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(p->ResultCode.load(), kKept);
}

TEST(PrinterGetters, TextsAreCopiedWholeWithTheirTerminatorOrNotAtAll)
{
    struct Case {
        int32_t index;
        St state;
        int32_t size;          // the caller's buffer
        const char* text;      // null: nothing copied (length 0, buffer untouched)
        int32_t result;
    };
    const Case cases[] = {
        {PIDX_DeviceDescription, kOpen, 400, "KRV POSPrinter", kKept},
        {PIDX_DeviceName, kOpen, 400, "PRINTER1", kKept},
        {PIDX_CheckHealthText, kOpen, 400, "", kKept}, // empty once open
        {1008008, kOpen, 400, "0,180", kKept},         // SlpBarCodeRotationList of type 9
        {1008003, kOpen, 7, "44, 56", kKept},          // RecLineCharsList, exactly fits
        {1008003, kOpen, 6, nullptr, kKept},           // one short: nothing, not a cut text
        {1008003, kOpen, 0, nullptr, kKept},
        {PIDX_DeviceDescription, kClosed, 400, nullptr, kKept},
        {1008011, kOpen, 400, "", OPOS_E_ILLEGAL}, // PageModeArea: recomputed, no page-mode station
        {1008012, kOpen, 400, "", OPOS_SUCCESS},   // PageModePrintArea
        {1000005, kOpen, 400, nullptr, kKept},
        {1008013, kOpen, 400, nullptr, kKept},
        {8001, kOpen, 400, nullptr, kKept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "index " << c.index << ", " << kStateNames[c.state] << ", size "
                                        << c.size);
        auto p = PrinterIn(c.state);
        char buffer[512];
        std::memset(buffer, '#', sizeof buffer);
        int32_t length = c.size;
        p->GetPropertyString(c.index, buffer, &length);
        if (c.text) {
            EXPECT_EQ(length, static_cast<int32_t>(std::strlen(c.text) + 1));
            EXPECT_STREQ(buffer, c.text);
        } else {
            EXPECT_EQ(length, 0);
            EXPECT_EQ(buffer[0], '#');
        }
        EXPECT_EQ(p->ResultCode.load(), c.result);
    }

    // A text too long for the buffer is named in the trace.
    opentest::CapturedTrace trace;
    auto p = PrinterIn(kOpen, trace.Get());
    char buffer[6];
    int32_t length = sizeof buffer;
    p->GetPropertyString(1008003, buffer, &length);
    EXPECT_NE(trace.Text().find("Dev_Ptr : GetPropertyString:RecLineCharsList illegal length -\n"), std::string::npos)
        << trace.Text();
    int32_t v = 0;
    p->GetPropertyNumber(9000, &v);
    EXPECT_NE(trace.Text().find("GetPropertyNumber:illegal PropIndex:9000 -\n"), std::string::npos) << trace.Text();
}

} // namespace

// The printer's status events and error classification as rules without a port: which status
// properties and marks a new status byte sets and which StatusUpdateEvents it raises, per printer
// type; how an error is classified for the ErrorEvent, from the real-time replies or from the
// status byte; the rotation reset string. SO_PrinterDevice feeds them its members and applies what
// they return (DevPrt/PrtEvents.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace prtevents {

// The members a status change reads and writes, as plain values.
struct StatusMarks {
    int32_t cover = 0;          // m_mySUE_Cover
    int32_t receipt = 0;        // m_mySUE_Receipt (1 near end reported, 2 empty reported)
    int32_t slip = 0;           // m_mySUE_Slip (0x20, 0x40 the sensors; 0x02 | 0x04 type 7 paper ok)
    int32_t lastSlipSUE = -1;   // m_myLastSlipSUE
    int32_t slpLinesRemaining = 0;
    int32_t coverOpen = 0, recEmpty = 0, recNearEnd = 0;
    int32_t jrnEmpty = 0, jrnNearEnd = 0;
    int32_t slpEmpty = 0, slpNearEnd = 0;
    bool operator==(const StatusMarks&) const = default;
};

// What decides the rules besides the two status bytes.
struct StatusRules {
    int32_t printerType = 0;
    bool initial = false;              // InitialStatus: report cover, receipt and slip as they stand
    bool slipReported = false;         // the compatibility option, or the slip selected
    bool stopPrintOnPaperLow = false;  // printer type 7
    bool capRecNearEndSensor = false;
    bool capSlpPresent = false;
    uint8_t slipPaperStatusBits = 0x60;
    int32_t slpLinesNearEndToEnd = 0;
};

// Applies status byte `now` after `prev` to the marks; the status-update values to raise, in order.
std::vector<int32_t> DecideStatusEvents(uint8_t now, uint8_t prev, const StatusRules& rules, StatusMarks& marks);

// An error as the ErrorEvent reports it. `text` null leaves ErrorString as it is.
struct ErrorClass {
    const char* text = nullptr;
    int32_t result = 0;
    int32_t extended = 0;
    bool fatal = false; // ErrorLevel becomes 3
};

// One real-time request 1D 04 n: true with the reply, false (reply 0) when it failed.
using AskRealTime = std::function<bool(uint8_t request, uint8_t& reply)>;

// Classifies from the real-time replies (requests 2, then 3, 4 or 5 as the replies lead). A cause
// not identified is 111/50 "Printer has an unknown error", never a result of 0.
ErrorClass ClassifyRealTime(int32_t printerType, int32_t station, const AskRealTime& ask);

// Classifies from the status byte after a real-time status read that answered `rtResult`/`rtExtended`.
ErrorClass ClassifyStatus(uint8_t status, int32_t station, int32_t rtResult, int32_t rtExtended);

// The string that ends rotated printing on the printer: 0A while rotated; 1B 56 00 for right or
// left 90 degrees; 1B 7B 00 for upside down or left; always 1B 61 00.
std::vector<uint8_t> RotationResetBytes(int32_t merkRotate);

} // namespace prtevents

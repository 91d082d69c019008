// The MICR end to end: registry -> control object -> libkrv.so -> simulator on a pseudo-terminal.
#include "tests/micr/micr_fixture.h"

#include "comm/printer_station.h"
#include "tests/kobjects/child.h"

#include <array>
#include <thread>

namespace {

using namespace micrtest;

// The printer-station slot of COM5 as another process sees it.
int32_t SlotFromAnotherProcess()
{
    krvtest::Child child([](krvtest::Child&) { return GetStationSlot(kPortIndex) & 0x7F; });
    return child.Started() ? child.Reap() : -1;
}

TEST_F(MicrTest, AChequeFromInsertionToRemoval)
{
    WriteMicr({{"UseUSM", "1"}});
    Ready(true);
    micr.SetPropertyNumber("DataEventEnabled", 1);
    sim.Update([](sim::PrinterState& s) {
        s.micr.chequeWaiting = true;
        s.micr.insertAfterMs = 300;
        s.micr.removeAfterMs = 300;
        s.micr.line = kLine;
    });
    sim.ClearLog();

    EXPECT_EQ(micr.BeginInsertion(5000), OPOS_SUCCESS);
    EXPECT_EQ(SlotFromAnotherProcess(), kStationDocument);
    EXPECT_EQ(micr.EndInsertion(), OPOS_SUCCESS);
    ASSERT_TRUE(PumpUntil([&] { return EventCount() >= 1; }));
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_EQ(Events()[0].kind, "data");
    EXPECT_EQ(micr.GetPropertyString("TransitNumber"), u"123456789");
    EXPECT_EQ(micr.GetPropertyString("AccountNumber"), u"12345678");
    EXPECT_EQ(micr.GetPropertyString("SerialNumber"), u"1234");
    EXPECT_EQ(micr.GetPropertyString("RawData"), u"t123456789t 12345678o 1234");
    EXPECT_EQ(micr.GetPropertyNumber("CheckType"), 1);
    EXPECT_EQ(micr.GetPropertyNumber("DataEventEnabled"), 0);
    // the read's end (slip station, automatic status on) comes after the handler
    ASSERT_TRUE(PumpUntil([&] { return InOrder(Wire(), {"1B 77 01", "1C", "1D 61 FD"}); }))
        << ::testing::PrintToString(Wire());

    EXPECT_EQ(micr.BeginRemoval(5000), OPOS_SUCCESS);
    EXPECT_EQ(micr.EndRemoval(), OPOS_SUCCESS);
    EXPECT_EQ(SlotFromAnotherProcess(), kStationFree);

    const auto wire = Wire();
    EXPECT_TRUE(InOrder(wire, {"1D 61 00", "1B 71", "1B 77 01", "1C", "1D 61 FD", "1C", "0C", "18", "1E"}))
        << ::testing::PrintToString(wire);
    EXPECT_EQ(Count("micr resume"), 0u);
    PumpUntil([] { return false; }, 50);
    EXPECT_EQ(EventCount(), 1u) << "one cheque, one event";
}

// A record waiting when an error comes: the error first (input with data), then the record, then
// the same error as input; the answer 12 empties the queue, 13 keeps it.
TEST_F(MicrTest, QueueOrderOfDataAndErrors)
{
    Ready();
    ChequeIn(0);
    ASSERT_EQ(micr.BeginInsertion(1000), OPOS_SUCCESS);
    ASSERT_EQ(micr.EndInsertion(), OPOS_SUCCESS);
    ASSERT_TRUE(PumpUntil([&] { return micr.GetPropertyNumber("DataCount") == 1; }));
    ChequeIn(2);
    ASSERT_EQ(micr.BeginInsertion(1000), OPOS_SUCCESS);
    ASSERT_EQ(micr.EndInsertion(), OPOS_SUCCESS);
    ASSERT_TRUE(PumpUntil([&] { return micr.State() == OPOS_S_ERROR; }));
    ChequeIn(0);
    ASSERT_EQ(micr.BeginInsertion(1000), OPOS_SUCCESS);
    ASSERT_EQ(micr.EndInsertion(), OPOS_SUCCESS);
    ASSERT_TRUE(PumpUntil([&] { return micr.GetPropertyNumber("DataCount") == 2; }));
    EXPECT_EQ(EventCount(), 0u) << "nothing while DataEventEnabled is off";

    errorAnswer = 13; // continue input
    micr.SetPropertyNumber("DataEventEnabled", 1);
    ASSERT_TRUE(PumpUntil([&] { return EventCount() == 1; }));
    micr.SetPropertyNumber("DataEventEnabled", 1);
    ASSERT_TRUE(PumpUntil([&] { return EventCount() == 2; }));
    micr.SetPropertyNumber("DataEventEnabled", 1);
    ASSERT_TRUE(PumpUntil([&] { return EventCount() == 3; }));
    const auto e = Events();
    EXPECT_EQ(e[0].kind, "error");
    EXPECT_EQ(e[0].locus, 3);
    EXPECT_EQ(e[0].rc, OPOS_E_EXTENDED);
    EXPECT_EQ(e[0].rcx, 204);
    EXPECT_EQ(e[1].kind, "data");
    EXPECT_EQ(e[2].kind, "data");
    EXPECT_EQ(micr.GetPropertyNumber("DataCount"), 0);
    errorAnswer = 12;
    micr.SetPropertyNumber("DataEventEnabled", 1);
    ASSERT_TRUE(PumpUntil([&] { return EventCount() == 4; }));
    EXPECT_EQ(Events()[3].kind, "error");
    EXPECT_EQ(Events()[3].locus, 2);
    // The answer is acted on by the thread that raised the event, after the handler returns.
    EXPECT_TRUE(PumpUntil([&] { return micr.State() == OPOS_S_IDLE; })) << "the answer 12 cleared the input";

    // a record and an error waiting; the answer 12 to the error with data discards the record
    ChequeIn(0);
    ASSERT_EQ(micr.BeginInsertion(1000), OPOS_SUCCESS);
    micr.SetPropertyNumber("DataEventEnabled", 0);
    ASSERT_EQ(micr.EndInsertion(), OPOS_SUCCESS);
    ASSERT_TRUE(PumpUntil([&] { return micr.GetPropertyNumber("DataCount") == 1; }));
    ChequeIn(4);
    ASSERT_EQ(micr.BeginInsertion(1000), OPOS_SUCCESS);
    ASSERT_EQ(micr.EndInsertion(), OPOS_SUCCESS);
    ASSERT_TRUE(PumpUntil([&] { return micr.State() == OPOS_S_ERROR; }));
    micr.SetPropertyNumber("DataEventEnabled", 1);
    ASSERT_TRUE(PumpUntil([&] { return EventCount() == 5; }));
    EXPECT_EQ(Events()[4].locus, 3);
    EXPECT_EQ(micr.GetPropertyNumber("DataCount"), 0);
    micr.SetPropertyNumber("DataEventEnabled", 1);
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(EventCount(), 5u) << "the queue was emptied";
}

// What the read thread does for the application's answer and at the read's end leaves the results
// of the application's calls alone: the MICR's ResultCode from a call in the ErrorEvent handler
// (answered 12, clear), and the printer's from the application's last printer call, after the read
// thread switched the printer's station.
TEST_F(MicrTest, TheReadThreadLeavesTheApplicationsResults)
{
    WriteMicr({{"UseUSM", "1"}});
    Ready(true);
    ASSERT_EQ(printer.PrintNormal(2, u"x"), OPOS_E_DISABLED);
    micr.SetPropertyNumber("DataEventEnabled", 1);
    errorAnswer = 12;
    onError = [&] { EXPECT_EQ(micr.EndInsertion(), OPOS_E_ILLEGAL) << "no BeginInsertion"; };
    ChequeIn(2);
    sim.ClearLog();
    ASSERT_EQ(micr.BeginInsertion(1000), OPOS_SUCCESS);
    ASSERT_EQ(micr.EndInsertion(), OPOS_SUCCESS);
    ASSERT_TRUE(PumpUntil([&] { return EventCount() == 1; }));
    // the read's end (slip station, automatic status on) follows the answer
    ASSERT_TRUE(PumpUntil([&] { return InOrder(Wire(), {"1B 77 01", "1C", "1D 61 FD"}); }))
        << ::testing::PrintToString(Wire());
    EXPECT_EQ(micr.State(), OPOS_S_IDLE) << "the answer 12 cleared the input";
    EXPECT_EQ(micr.ResultCode(), OPOS_E_ILLEGAL);
    EXPECT_EQ(printer.ResultCode(), OPOS_E_DISABLED);
}

// A read error's codes are the MICR's ResultCode and ResultCodeExtended while the application's
// ErrorEvent handler runs, whatever its last call answered (with the OPOS codes and with the
// reader's own); the answer 12 clears the input, and the codes with it.
TEST_F(MicrTest, AReadErrorsCodesAreTheResultCodesWhileItsHandlerRuns)
{
    struct Row {
        const char* krvCodes; // UseKrvMICRStatusCodes
        int32_t result, extended;
    };
    for (const Row& row : {Row{"0", OPOS_E_EXTENDED, 204}, Row{"1", OPOS_E_FAILURE, 2}}) {
        SCOPED_TRACE(std::string("UseKrvMICRStatusCodes ") + row.krvCodes);
        {
            std::lock_guard g(mu);
            events.clear();
        }
        WriteMicr({{"UseKrvMICRStatusCodes", row.krvCodes}});
        Ready();
        micr.SetPropertyNumber("DataEventEnabled", 1);
        int32_t inHandler[2] = {-1, -1};
        onError = [&] { inHandler[0] = micr.ResultCode(), inHandler[1] = micr.ResultCodeExtended(); };
        errorAnswer = 12;
        ChequeIn(2);
        ASSERT_EQ(micr.BeginInsertion(1000), OPOS_SUCCESS);
        ASSERT_EQ(micr.EndInsertion(), OPOS_SUCCESS);
        ASSERT_EQ(micr.EndRemoval(), OPOS_E_ILLEGAL); // the application's last call: no BeginRemoval
        ASSERT_TRUE(PumpUntil([&] { return EventCount() == 1; }));
        EXPECT_EQ(Events()[0].rc, row.result);
        EXPECT_EQ(Events()[0].rcx, row.extended);
        EXPECT_EQ(inHandler[0], row.result) << "ResultCode in the handler";
        EXPECT_EQ(inHandler[1], row.extended) << "ResultCodeExtended in the handler";
        EXPECT_TRUE(PumpUntil([&] { return micr.State() == OPOS_S_IDLE; })) << "the answer 12 cleared the input";
        EXPECT_EQ(micr.ResultCode(), OPOS_SUCCESS);
        EXPECT_EQ(micr.ResultCodeExtended(), 0);
        micr.Close();
        onError = nullptr;
    }
}

// DataEventEnabled set again inside the DataEvent handler while an error waits: the error arrives.
TEST_F(MicrTest, AnErrorWaitingBehindADataEventArrives)
{
    Ready();
    ChequeIn(0);
    ASSERT_EQ(micr.BeginInsertion(1000), OPOS_SUCCESS);
    ASSERT_EQ(micr.EndInsertion(), OPOS_SUCCESS);
    ASSERT_TRUE(PumpUntil([&] { return micr.GetPropertyNumber("DataCount") == 1; }));
    ChequeIn(2);
    ASSERT_EQ(micr.BeginInsertion(1000), OPOS_SUCCESS);
    ASSERT_EQ(micr.EndInsertion(), OPOS_SUCCESS);
    ASSERT_TRUE(PumpUntil([&] { return micr.State() == OPOS_S_ERROR; }));

    errorAnswer = 13;
    micr.SetPropertyNumber("DataEventEnabled", 1); // the error with data
    ASSERT_TRUE(PumpUntil([&] { return EventCount() == 1; }));
    onData = [&] { micr.SetPropertyNumber("DataEventEnabled", 1); };
    micr.SetPropertyNumber("DataEventEnabled", 1); // the record; its handler enables again
    ASSERT_TRUE(PumpUntil([&] { return EventCount() == 3; }));
    const auto e = Events();
    EXPECT_EQ(e[1].kind, "data");
    EXPECT_EQ(e[2].kind, "error");
    EXPECT_EQ(e[2].locus, 2);
}

// The read's timeline on a clock 20 times faster.
TEST_F(MicrTest, ReadTimeline)
{
    Ready();
    micr.SetPropertyNumber("DataEventEnabled", 1);
    plat::ScaledClock fast(20);
    plat::ScopedClock use(fast);
    auto now = [] { return plat::GetClock().NowMs(); };

    // silence: an error without a status after the read's 10 s
    ChequeIn(0);
    sim.Update([](sim::PrinterState& s) { s.micr.read = sim::MicrReader::Read::Silent; });
    ASSERT_EQ(micr.BeginInsertion(1000), OPOS_SUCCESS);
    uint64_t start = now();
    ASSERT_EQ(micr.EndInsertion(), OPOS_SUCCESS);
    ASSERT_TRUE(PumpUntil([&] { return EventCount() == 1; }));
    EXPECT_GE(now() - start, 10000u);
    EXPECT_EQ(Events()[0].rc, OPOS_E_EXTENDED);
    EXPECT_EQ(Events()[0].rcx, -1);

    // half a line, then silence: the same
    sim.Update([](sim::PrinterState& s) {
        s.micr.read = sim::MicrReader::Read::HalfWay;
        s.micr.halfWay = 5;
    });
    micr.ClearInput();
    micr.SetPropertyNumber("DataEventEnabled", 1);
    ASSERT_EQ(micr.BeginInsertion(1000), OPOS_SUCCESS);
    ASSERT_EQ(micr.EndInsertion(), OPOS_SUCCESS);
    ASSERT_TRUE(PumpUntil([&] { return EventCount() == 2; }));
    EXPECT_EQ(Events()[1].rcx, -1);

    // status 3: 10 05 02, the line is read, an error 114/206
    sim.Update([](sim::PrinterState& s) { s.micr.read = sim::MicrReader::Read::Full; });
    ChequeIn(3);
    micr.ClearInput();
    micr.SetPropertyNumber("DataEventEnabled", 1);
    ASSERT_EQ(micr.BeginInsertion(1000), OPOS_SUCCESS);
    ASSERT_EQ(micr.EndInsertion(), OPOS_SUCCESS);
    ASSERT_TRUE(PumpUntil([&] { return EventCount() == 3; }));
    EXPECT_EQ(Events()[2].rcx, 206);
    EXPECT_EQ(Count("micr resume"), 1u);

    // busy for ever: each status question gives up after a second
    sim.Update([](sim::PrinterState& s) {
        s.micr.busy = true;
        s.slipSensor1 = s.slipSensor2 = false;
    });
    start = now();
    EXPECT_EQ(micr.BeginInsertion(0), OPOS_E_TIMEOUT) << "a busy byte shows no cheque";
    EXPECT_GE(now() - start, 2000u);
    EXPECT_LT(now() - start, 9000u);
}

// BeginRemoval(0) during a read: no event, and the printer gets its automatic status back.
TEST_F(MicrTest, BeginRemovalZeroCancelsARead)
{
    WriteMicr({{"UseUSM", "1"}});
    Ready();
    micr.SetPropertyNumber("DataEventEnabled", 1);
    ChequeIn(0);
    sim.Update([](sim::PrinterState& s) { s.micr.read = sim::MicrReader::Read::Silent; });
    ASSERT_EQ(micr.BeginInsertion(1000), OPOS_SUCCESS);
    ASSERT_EQ(micr.EndInsertion(), OPOS_SUCCESS);
    ASSERT_TRUE(PumpUntil([&] { return Count("slip flip") == 1; }));
    sim.ClearLog();
    sim.Update([](sim::PrinterState& s) { s.micr.removeAfterMs = 600000; }); // it stays in
    EXPECT_EQ(micr.BeginRemoval(0), OPOS_E_TIMEOUT) << "the cheque is still in";
    ASSERT_TRUE(PumpUntil([&] { return InOrder(Wire(), {"1D 61 FD"}); }));
    PumpUntil([] { return false; }, 200);
    EXPECT_EQ(EventCount(), 0u);
}

// Close during a read, and during a DataEvent nobody delivers: it returns.
TEST_F(MicrTest, CloseDuringAReadAndDuringAnUndeliveredEvent)
{
    Ready();
    ChequeIn(0);
    sim.Update([](sim::PrinterState& s) { s.micr.read = sim::MicrReader::Read::Silent; });
    ASSERT_EQ(micr.BeginInsertion(1000), OPOS_SUCCESS);
    ASSERT_EQ(micr.EndInsertion(), OPOS_SUCCESS);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(micr.Close(), OPOS_SUCCESS);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

    Ready();
    micr.SetPropertyNumber("DataEventEnabled", 1);
    sim.Update([](sim::PrinterState& s) { s.micr.read = sim::MicrReader::Read::Full; });
    sim.ClearLog();
    ASSERT_EQ(micr.BeginInsertion(1000), OPOS_SUCCESS);
    ASSERT_EQ(micr.EndInsertion(), OPOS_SUCCESS);
    // the read thread waits for its DataEvent's delivery; nothing is pumped
    ASSERT_TRUE(krvtest::WaitUntil([&] {
        if (plat::QueueFd() < 0 || Count("slip flip") != 1)
            return false;
        pollfd fd{plat::QueueFd(), POLLIN, 0}; // its DataEvent is posted: the read waits for delivery
        return poll(&fd, 1, 0) > 0;
    }));
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(micr.Close(), OPOS_SUCCESS);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    PumpUntil([] { return false; }, 50);
    EXPECT_EQ(EventCount(), 0u) << "Close discards what was queued";
}

// Two EndInsertions with the first DataEvent undelivered: the second waits for the first read
// without deadlock, and the first event is still delivered.
TEST_F(MicrTest, TwoEndInsertionsWithTheFirstEventUndelivered)
{
    Ready();
    micr.SetPropertyNumber("DataEventEnabled", 1);
    ChequeIn(0);
    ASSERT_EQ(micr.BeginInsertion(1000), OPOS_SUCCESS);
    ASSERT_EQ(micr.EndInsertion(), OPOS_SUCCESS);
    ASSERT_TRUE(krvtest::WaitUntil([&] { return Count("slip flip") == 1; }));
    ASSERT_EQ(micr.BeginInsertion(1000), OPOS_SUCCESS);
    EXPECT_EQ(micr.EndInsertion(), OPOS_SUCCESS);
    ASSERT_TRUE(PumpUntil([&] { return EventCount() == 1 && micr.GetPropertyNumber("DataCount") == 1; }));
    EXPECT_EQ(Events()[0].kind, "data");
}

TEST_F(MicrTest, StateAnswersOfTheCycle)
{
    Ready();
    EXPECT_EQ(micr.EndInsertion(), OPOS_E_ILLEGAL) << "no BeginInsertion";
    EXPECT_EQ(micr.EndRemoval(), OPOS_E_ILLEGAL) << "no BeginRemoval";
    EXPECT_EQ(micr.BeginInsertion(-2), OPOS_E_ILLEGAL);
    EXPECT_EQ(micr.BeginInsertion(0), OPOS_E_TIMEOUT) << "no cheque";
    sim.Update([](sim::PrinterState& s) { s.coverOpen = true; });
    EXPECT_EQ(micr.BeginInsertion(0), OPOS_E_OFFLINE);
    sim.Update([](sim::PrinterState& s) { s.coverOpen = false; });
    ChequeIn(0);
    ASSERT_EQ(micr.BeginInsertion(0), OPOS_SUCCESS);
    sim.Update([](sim::PrinterState& s) { s.slipSensor1 = s.slipSensor2 = false; });
    EXPECT_EQ(micr.EndInsertion(), OPOS_E_EXTENDED);
    EXPECT_EQ(micr.ResultCodeExtended(), 201);
    ChequeIn(0);
    sim.Update([](sim::PrinterState& s) { s.micr.removeAfterMs = 600000; }); // it stays in
    EXPECT_EQ(micr.BeginRemoval(0), OPOS_E_TIMEOUT);
    EXPECT_EQ(micr.EndRemoval(), OPOS_E_EXTENDED);
    EXPECT_EQ(micr.ResultCodeExtended(), 202);
}

// Claim, DirectIO and properties.
TEST_F(MicrTest, ClaimDirectIOAndProperties)
{
    WriteMicr({{"MinClaimTimeoutValue", "1000"}});
    ASSERT_EQ(micr.Open("MICR1"), OPOS_SUCCESS);
    EXPECT_EQ(ReadDeviceValue("MICR", "MICR1", "MICRType"), "43");
    EXPECT_EQ(ReadDeviceValue("MICR", "MICR1", "SlpPaperStatusBits"), "96");
    EXPECT_EQ(ReadDeviceValue("MICR", "MICR1", "UseUSM"), "<missing>") << "not written back";
    EXPECT_EQ(micr.GetPropertyString("DeviceDescription"), u"KRV MICR");
    EXPECT_EQ(micr.GetPropertyNumber("ServiceObjectVersion"), 1014121);
    EXPECT_EQ(micr.GetPropertyNumber("CapValidationDevice"), 1);
    EXPECT_EQ(micr.GetPropertyNumber("CheckType"), 99);

    int32_t data = 7;
    std::u16string text;
    EXPECT_EQ(micr.DirectIO(500, data, text), OPOS_SUCCESS);
    EXPECT_EQ(data, 7) << "not claimed: left alone";
    EXPECT_EQ(micr.DirectIO(501, data, text), OPOS_E_ILLEGAL);
    EXPECT_EQ(micr.DirectIO(0x707F, data, text), OPOS_SUCCESS);
    text = u"123456789";
    EXPECT_EQ(micr.DirectIO(1000, data, text), OPOS_E_FAILURE);
    text = u"123456789 XAAAAXXXXXXSS";
    EXPECT_EQ(micr.DirectIO(1000, data, text), OPOS_SUCCESS);

    EXPECT_EQ(micr.Claim(-2), OPOS_SUCCESS) << "the configured minimum replaces any shorter time-out";
    EXPECT_EQ(micr.DirectIO(500, data, text), OPOS_SUCCESS);
    EXPECT_EQ(data, 0);
    micr.SetPropertyNumber("BinaryConversion", 3);
    EXPECT_EQ(micr.ResultCode(), OPOS_E_ILLEGAL);
    micr.SetPropertyNumber("DataCount", 1);
    EXPECT_EQ(micr.ResultCode(), OPOS_E_DISABLED);
    micr.SetPropertyNumber("DeviceEnabled", 1);
    micr.SetPropertyNumber("DataCount", 1);
    EXPECT_EQ(micr.ResultCode(), OPOS_SUCCESS);
    EXPECT_EQ(micr.CheckHealth(1), OPOS_SUCCESS);
    EXPECT_EQ(micr.GetPropertyString("CheckHealthText"), u"Internal HealthCheck MICR: Successful");
    sim.Update([](sim::PrinterState& s) { s.micr.healthFailure = true; });
    EXPECT_EQ(micr.CheckHealth(1), OPOS_E_FAILURE);
    EXPECT_EQ(micr.GetPropertyString("CheckHealthText"), u"Internal HealthCheck MICR: Failed");
    EXPECT_EQ(micr.CheckHealth(2), OPOS_E_ILLEGAL);
    sim.Update([](sim::PrinterState& s) { s.micr.healthFailure = false; });
    std::u16string stats = u"<stats/>";
    EXPECT_EQ(micr.RetrieveStatistics(stats), OPOS_SUCCESS);
    EXPECT_EQ(stats, u"<stats/>") << "no printer: the string stays";
    int32_t result = 0;
    EXPECT_EQ(micr.CompareFirmwareVersion(u"x", result), OPOS_E_ILLEGAL);
    EXPECT_EQ(result, OPOS_E_ILLEGAL);

    // the format of transit 123456789 applies to the next line
    micr.SetPropertyNumber("DataEventEnabled", 1);
    ChequeIn(0);
    ASSERT_EQ(micr.BeginInsertion(1000), OPOS_SUCCESS);
    ASSERT_EQ(micr.EndInsertion(), OPOS_SUCCESS);
    ASSERT_TRUE(PumpUntil([&] { return EventCount() == 1; }));
    EXPECT_EQ(micr.GetPropertyString("AccountNumber"), u"1234");
    EXPECT_EQ(micr.GetPropertyString("SerialNumber"), u"12");
    EXPECT_EQ(micr.ClearInputProperties(), OPOS_SUCCESS);
    EXPECT_EQ(micr.GetPropertyString("AccountNumber"), u"");
    EXPECT_EQ(micr.GetPropertyNumber("CheckType"), 99);
}

// MICRType 4 asks whether a reader is fitted when enabled.
TEST_F(MicrTest, EnablingAsksWhetherAReaderIsFitted)
{
    WriteMicr({{"MICRType", "4"}});
    ASSERT_EQ(micr.Open("MICR1"), OPOS_SUCCESS);
    EXPECT_EQ(ReadDeviceValue("MICR", "MICR1", "CmdOpenSlipJaws"), "<missing>") << "a binary value";
    ASSERT_EQ(micr.Claim(1000), OPOS_SUCCESS);
    sim.Update([](sim::PrinterState& s) { s.micr.fitted = 0; });
    micr.SetPropertyNumber("DeviceEnabled", 1);
    EXPECT_EQ(micr.ResultCode(), OPOS_E_NOHARDWARE);
    sim.Update([](sim::PrinterState& s) { s.micr.fitted = 0x08; });
    micr.SetPropertyNumber("DeviceEnabled", 1);
    EXPECT_EQ(micr.ResultCode(), OPOS_SUCCESS);
    EXPECT_EQ(Count("micr fitted"), 2u);
}

// The scanner question at claim: its rounds and what the entry keeps.
TEST_F(MicrTest, ScannerQuestionAtClaim)
{
    struct Row {
        const char* name;
        std::array<uint8_t, 17> reply;
        bool silent;
        int32_t has;
        const char* kept; // "CheckedForScanner" afterwards
        size_t asked;
    };
    auto elsewhere = sim::PrinterState::ModelInfo(false);
    elsewhere[3] = 'I';
    const Row rows[] = {
        {"fitted", sim::PrinterState::ModelInfo(true), false, 1, "1", 1},
        {"not fitted", sim::PrinterState::ModelInfo(false), false, 0, "1", 1},
        {"I elsewhere", elsewhere, false, 0, "<missing>", 4},
        {"silent", {}, true, 0, "<missing>", 4},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        WriteDeviceAs("MICR", "MICR1", "KRV_OPOS.MICR", {{"Uses", "POSPrinter\\Printer1"}, {"USBAccept", "0"}});
        sim.Update([&](sim::PrinterState& s) {
            s.modelInfo = r.reply;
            s.modelSilent = r.silent;
        });
        sim.ClearLog();
        ASSERT_EQ(micr.Open("MICR1"), OPOS_SUCCESS);
        ASSERT_EQ(micr.Claim(1000), OPOS_SUCCESS);
        int32_t data = -1;
        std::u16string text;
        EXPECT_EQ(micr.DirectIO(500, data, text), OPOS_SUCCESS);
        EXPECT_EQ(data, r.has);
        EXPECT_EQ(ReadDeviceValue("MICR", "MICR1", "CheckedForScanner"), r.kept);
        EXPECT_EQ(Count("model information"), r.asked);
        micr.Close();
    }
    // a kept answer is used without asking
    WriteMicr({{"HasScanner", "1"}});
    sim.ClearLog();
    ASSERT_EQ(micr.Open("MICR1"), OPOS_SUCCESS);
    ASSERT_EQ(micr.Claim(1000), OPOS_SUCCESS);
    int32_t data = -1;
    std::u16string text;
    micr.DirectIO(500, data, text);
    EXPECT_EQ(data, 1);
    EXPECT_EQ(Count("model information"), 0u);
}

} // namespace

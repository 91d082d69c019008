// The transaction and bitmap job managers: joined writes as the printer receives them, the
// asynchronous list they fill, the order of text and printer-RAM bitmaps, what stays queued after a
// failure, the synchronous bitmap under an automatic-status error, and the bitmap debug log.
#include "tests/output/output_fixture.h"

#include "core/trace.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "tests/support/isolate.h"
#include "tests/support/wait.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

using namespace std::chrono_literals;
using namespace outputtest;
using Exchange = std::vector<std::string>;

namespace {

class Managers : public OutputSim {
protected:
    void SetUp() override
    {
        Open(true);
        printer.m_output.m_myHAsyncEvent = wake;
        printer.ResultCode = 0;
    }
    // SendRouter in transaction mode, as the print methods between the two TransactionPrint calls.
    void Collect(const std::vector<Bytes>& runs, int32_t extra = 100)
    {
        printer.m_TransactionStation = kStationReceipt;
        printer.m_myTransControl = 1;
        for (const Bytes& run : runs)
            ASSERT_EQ(printer.SendRouter(kStationReceipt, extra, true, run), 0);
        printer.m_myTransControl = 0;
    }
    std::vector<CPrintData> ReadyJobs()
    {
        std::vector<CPrintData> jobs;
        CPrintData job;
        while (printer.m_output.m_readySendList.PopFront(job))
            jobs.push_back(std::move(job));
        return jobs;
    }
    CPrintData RamBitmap(bool wantId = false)
    {
        return CPrintData(printer, kStationReceipt, "logo.bmp", 200, -1, {}, 0, 50, wantId);
    }

    std::shared_ptr<plat::Event> wake = std::make_shared<plat::Event>(plat::Event::kAutoReset);
};

TEST_F(Managers, TransactionOfThreeJobsLeavesInTwoWrites)
{
    Collect({Text(2000, 'a'), Text(2000, 'b'), Text(2000, 'c')});
    EXPECT_EQ(printer.m_TransactionBuffer.size(), 6000u);
    EXPECT_EQ(printer.m_TransactionTimeout, 300);
    ASSERT_EQ(printer.m_TransactionMgr.Size(), 3u);
    printer.ResultCode = 0;

    printer.m_TransactionMgr.printTransaction2(printer);

    EXPECT_EQ(printer.ResultCode.load(), 0);
    EXPECT_EQ(printer.m_TransactionMgr.Size(), 0u);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].length, 4000u);
    EXPECT_EQ(calls[0].timeout, 200u + kDefaultCommTimeout);
    EXPECT_EQ(calls[1].length, 2000u);
    EXPECT_EQ(calls[1].timeout, 100u + kDefaultCommTimeout);
    // each write is followed by its completion request, which the printer answers before the
    // next write starts
    EXPECT_EQ(Exchanges(), (std::vector<Exchange>{{"text 4000", "printer status"}, {"text 2000", "printer status"}}));
    const Bytes got = sim.Received();
    ASSERT_EQ(got.size(), 6004u);
    EXPECT_EQ(got[0], 'a');
    EXPECT_EQ(got[3999], 'b');
    EXPECT_EQ(got[4002], 'c');
}

TEST_F(Managers, AsynchronousTransactionQueuesTwoJobsAndOnlyTheLastReportsCompletion)
{
    Collect({Text(2000, 'a'), Text(2000, 'b'), Text(2000, 'c')});
    printer.m_AsyncMode = 1;
    printer.OutputID = 7;

    printer.m_TransactionMgr.printAsyncTransaction(printer);

    EXPECT_EQ(printer.m_TransactionMgr.Size(), 0u);
    const auto jobs = ReadyJobs();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].GetData().size(), 4000u);
    EXPECT_EQ(jobs[0].GetId(), 0);
    EXPECT_EQ(jobs[0].GetTimeout(), 200);
    EXPECT_EQ(jobs[1].GetData().size(), 2000u);
    EXPECT_EQ(jobs[1].GetId(), 8);
    EXPECT_EQ(jobs[1].GetStation(), kStationReceipt);
    EXPECT_EQ(printer.OutputID.load(), 8);
    EXPECT_TRUE(wake->Wait(0));
    EXPECT_FALSE(wake->Wait(0)) << "woken once";
    EXPECT_TRUE(calls.empty());
}

TEST_F(Managers, TextAndPrinterRamBitmapKeepTheirOrder)
{
    Collect({Text(1000, 'a')});
    printer.m_TransactionMgr.AddPrintData(RamBitmap());
    Collect({Text(1000, 'b')});

    printer.m_TransactionMgr.printTransaction2(printer);

    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].kind, Probe::kSynchron);
    EXPECT_EQ(calls[0].length, 1000u);
    EXPECT_EQ(calls[1].kind, Probe::kRamBitmap);
    EXPECT_EQ(calls[2].kind, Probe::kSynchron);
    EXPECT_EQ(calls[2].length, 1000u);
    EXPECT_EQ(Exchanges(), (std::vector<Exchange>{{"text 1000", "printer status"}, {"text 1000", "printer status"}}));

    // the same on the asynchronous list: the text before the bitmap goes first, without id
    calls.clear();
    Collect({Text(1000, 'a')});
    printer.m_TransactionMgr.AddPrintData(RamBitmap());
    Collect({Text(1000, 'b')});
    printer.m_AsyncMode = 1;
    printer.OutputID = 0;
    printer.m_TransactionMgr.printAsyncTransaction(printer);
    const auto jobs = ReadyJobs();
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[0].GetData(), Text(1000, 'a'));
    EXPECT_EQ(jobs[0].GetId(), 0);
    EXPECT_EQ(jobs[1].GetPrintClass(), PRINT_DATA_RAM_BITMAP);
    EXPECT_EQ(jobs[1].GetFile(), "logo.bmp");
    EXPECT_EQ(jobs[2].GetData(), Text(1000, 'b'));
    EXPECT_EQ(jobs[2].GetId(), 1);
    EXPECT_TRUE(calls.empty());
}

TEST_F(Managers, AsynchronousPlayersDoNothingWithoutAsyncMode)
{
    Collect({Text(10, 'a'), Text(10, 'b')});
    printer.m_PrintBitmapMgr.AddPrintData(CPrintData(Text(10, 'x'), kStationReceipt, 5000, false));
    printer.m_PrintBitmapMgr.AddPrintData(CPrintData(Text(10, 'y'), kStationReceipt, 5000, false));
    printer.m_AsyncMode = 0;

    printer.m_TransactionMgr.printAsyncTransaction(printer);
    EXPECT_EQ(printer.m_PrintBitmapMgr.printAsync(printer), 0);

    EXPECT_EQ(printer.m_TransactionMgr.Size(), 2u);
    EXPECT_EQ(printer.m_PrintBitmapMgr.Size(), 2u);
    EXPECT_TRUE(printer.m_output.m_readySendList.IsEmpty());
    EXPECT_FALSE(wake->Wait(0));

    // with AsyncMode the bitmap's jobs become one job with the next OutputID
    printer.m_AsyncMode = 1;
    printer.OutputID = 3;
    EXPECT_EQ(printer.m_PrintBitmapMgr.print(printer), 0);
    EXPECT_EQ(printer.m_PrintBitmapMgr.Size(), 0u);
    const auto jobs = ReadyJobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].GetData().size(), 20u);
    EXPECT_EQ(jobs[0].GetTimeout(), 10000);
    EXPECT_EQ(jobs[0].GetId(), 4);
}

// A printer-RAM bitmap job reports its completion under the next OutputID, like every other job,
// so that no two output-complete events carry the same id.
TEST_F(Managers, PrinterRamBitmapTakesItsIdFromOutputId)
{
    printer.m_AsyncMode = 1;
    printer.OutputID = 5;
    ASSERT_EQ(printer.SendRouter(kStationReceipt, 0, true, Text(3, 'a')), 0);
    printer.m_PrintBitmapMgr.ClearPrintData();
    printer.m_PrintBitmapMgr.AddPrintData(RamBitmap(true));
    EXPECT_EQ(printer.m_PrintBitmapMgr.print(printer), 0);
    ASSERT_EQ(printer.SendRouter(kStationReceipt, 0, true, Text(3, 'b')), 0);
    Collect({Text(3, 'c')});
    printer.m_TransactionMgr.AddPrintData(RamBitmap()); // in a transaction: no event of its own
    printer.m_TransactionMgr.printAsyncTransaction(printer);

    std::vector<std::pair<int32_t, int32_t>> got; // class, id
    for (const auto& job : ReadyJobs())
        got.emplace_back(job.GetPrintClass(), job.GetId());
    EXPECT_EQ(got, (std::vector<std::pair<int32_t, int32_t>>{{PRINT_DATA_TEXT, 6},
                                                             {PRINT_DATA_RAM_BITMAP, 7},
                                                             {PRINT_DATA_TEXT, 8},
                                                             {PRINT_DATA_TEXT, 0},
                                                             {PRINT_DATA_RAM_BITMAP, 0}}));
    EXPECT_EQ(printer.OutputID.load(), 8) << "a transaction ending in a bitmap reports no completion";
}

// Jobs that an automatic-status error kept from the printer stay queued, in order, with those
// already taken for the next write; the next play-out sends them.
TEST_F(Managers, AutomaticStatusErrorKeepsTheRestOfTheTransaction)
{
    Collect({Text(2000, 'a'), Text(2000, 'b'), Text(2000, 'c'), Text(2000, 'd')});
    printer.Hooks().output = [this](const Probe& c) {
        calls.push_back(c);
        printer.m_bUSMEnabled = 1; // the printer reports an error while the first write goes out
        printer.m_bUSMError = 1;
    };
    printer.m_TransactionMgr.printTransaction2(printer);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(printer.m_TransactionMgr.Size(), 2u);

    printer.m_bUSMEnabled = 0;
    printer.m_bUSMError = 0;
    RecordProbe(printer, calls);
    calls.clear();
    // the first write (a and b) has left the port; the simulator takes it in on its own thread
    ASSERT_TRUE(krvtest::WaitUntil([&] { return sim.Received().size() >= 4000u; })) << sim.Received().size();
    sim.ClearLog();
    printer.m_TransactionMgr.printTransaction2(printer);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].length, 4000u);
    EXPECT_EQ(printer.m_TransactionMgr.Size(), 0u);
    const Bytes got = sim.Received();
    ASSERT_EQ(got.size(), 4002u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 4000), [] {
        Bytes b = Text(2000, 'c');
        const Bytes d = Text(2000, 'd');
        b.insert(b.end(), d.begin(), d.end());
        return b;
    }());
}

// An automatic-status error the play-out meets between writes (here already there when it starts:
// a journal transaction while the receipt is out of paper, which the transaction's own check lets
// pass) ends it with 114 and the printer's reason, never with the 0 of the last good write, so that
// the transaction is not taken as printed; its jobs stay queued and go out with the next play-out.
TEST_F(Managers, AutomaticStatusErrorBetweenWritesIsReported)
{
    struct Case {
        const char* what;
        bool cover, recEmpty;
        int32_t extended;
    };
    for (const Case& c : {Case{"receipt empty", false, true, OPOS_EPTR_REC_EMPTY},
                          Case{"cover open", true, false, OPOS_EPTR_COVER_OPEN}}) {
        SCOPED_TRACE(c.what);
        calls.clear();
        sim.ClearLog();
        printer.m_TransactionStation = kStationJournal;
        printer.m_myTransControl = 1;
        for (char t : {'a', 'b', 'c'})
            ASSERT_EQ(printer.SendRouter(kStationJournal, 100, true, Text(2000, t)), 0);
        printer.m_myTransControl = 0;
        printer.m_bUSMEnabled = 1;
        printer.m_bUSMError = 1;
        printer.m_CoverOpen = c.cover;
        printer.m_RecEmpty = c.recEmpty;
        printer.ResultCode = 0;
        printer.ResultCodeExtended = 0;

        printer.m_TransactionMgr.printTransaction2(printer);

        EXPECT_EQ(printer.ResultCode.load(), OPOS_E_EXTENDED) << "not printed, so not a success";
        EXPECT_EQ(printer.ResultCodeExtended.load(), c.extended);
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(printer.m_TransactionMgr.Size(), 3u);

        printer.m_bUSMEnabled = 0;
        printer.m_bUSMError = 0;
        printer.m_CoverOpen = 0;
        printer.m_RecEmpty = 0;
        printer.m_TransactionMgr.printTransaction2(printer);
        EXPECT_EQ(printer.ResultCode.load(), 0);
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].length, 4000u);
        EXPECT_EQ(calls[1].length, 2000u);
        EXPECT_EQ(printer.m_TransactionMgr.Size(), 0u);
        const Bytes got = sim.Received();
        ASSERT_EQ(got.size(), 6004u);
        EXPECT_EQ(got[0], 'a');
        EXPECT_EQ(got[4002], 'c');
    }
}

// A write refused on the way (the printer became busy meanwhile) ends the play-out: the jobs the
// printer got none of stay queued, and the next play-out sends them.
TEST_F(Managers, RefusedWriteKeepsTheRestOfTheTransaction)
{
    Collect({Text(2000, 'a'), Text(2000, 'b'), Text(2000, 'c'), Text(2000, 'd'), Text(2000, 'e')});
    printer.Hooks().output = [this](const Probe& c) {
        calls.push_back(c);
        printer.State = OPOS_S_BUSY; // another thread's work starts while the first write goes out
    };
    printer.m_TransactionMgr.printTransaction2(printer);
    EXPECT_EQ(printer.ResultCode.load(), OPOS_E_BUSY);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(printer.m_TransactionMgr.Size(), 3u) << "the refused write's two jobs and the last";

    printer.State = OPOS_S_IDLE;
    RecordProbe(printer, calls);
    calls.clear();
    sim.ClearLog();
    printer.m_TransactionMgr.printTransaction2(printer);
    EXPECT_EQ(printer.ResultCode.load(), 0);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].length, 4000u);
    EXPECT_EQ(calls[1].length, 2000u);
    const Bytes got = sim.Received();
    ASSERT_EQ(got.size(), 6004u);
    EXPECT_EQ(got[0], 'c');
    EXPECT_EQ(got[2000], 'd');
    EXPECT_EQ(got[4002], 'e');
    EXPECT_EQ(printer.m_TransactionMgr.Size(), 0u);
}

// Page-mode and transaction players stop at the first failing send; the jobs not taken stay.
TEST_F(Managers, BitmapPlayersByModeStopAtTheFirstFailure)
{
    auto queue = [&](std::initializer_list<std::pair<size_t, int32_t>> jobs) {
        printer.m_PrintBitmapMgr.ClearPrintData();
        for (auto [n, station] : jobs)
            printer.m_PrintBitmapMgr.AddPrintData(CPrintData(Text(n, 'p'), station, 5000, false));
    };
    printer.m_myPageModeControl = 1;
    queue({{2000, kStationReceipt}, {2000, kStationReceipt}, {500, kStationReceipt}});
    EXPECT_EQ(printer.m_PrintBitmapMgr.print(printer), 0);
    EXPECT_EQ(printer.m_PageModeBuffer.size(), 4500u);
    EXPECT_EQ(printer.m_PageModeTimeout, 15000);

    printer.m_PageModeBuffer.clear();
    queue({{2000, kStationReceipt}, {2000, 3}, {500, kStationReceipt}});
    EXPECT_EQ(printer.m_PrintBitmapMgr.print(printer), OPOS_E_FAILURE) << "the station of the last job taken";
    EXPECT_EQ(printer.m_PrintBitmapMgr.Size(), 1u);
    EXPECT_TRUE(printer.m_PageModeBuffer.empty());
    printer.m_myPageModeControl = 0;

    // in a transaction the bitmap is one run of the transaction (which leaves ResultCode as it is)
    printer.ResultCode = 0;
    printer.m_myTransControl = 1;
    printer.m_TransactionStation = kStationReceipt;
    queue({{2000, kStationReceipt}, {2000, kStationReceipt}, {500, kStationReceipt}});
    EXPECT_EQ(printer.m_PrintBitmapMgr.print(printer), 0);
    EXPECT_EQ(printer.m_TransactionMgr.Size(), 1u);
    EXPECT_EQ(printer.m_TransactionBuffer.size(), 4500u);
    EXPECT_EQ(printer.m_TransactionTimeout, 15000);
    printer.m_myTransControl = 0;
    EXPECT_TRUE(calls.empty());
}

struct BitmapRow {
    const char* what;
    bool torvane = false;
    bool usmError = false, cover = false, recEmpty = false;
    int32_t extendedBefore = 0;
    // expected
    std::vector<size_t> writes;
    int32_t result = 0;
    int32_t extended = 0;
};

const BitmapRow kBitmapRows[] = {
    {.what = "three bands in joined writes", .extendedBefore = 205, .writes = {4000, 2000}, .result = 0, .extended = 0},
    {.what = "one write on the Torvane platform", .torvane = true, .writes = {6000}, .result = 0},
    {.what = "automatic-status error with the cover open", .usmError = true, .cover = true, .writes = {},
     .result = OPOS_E_EXTENDED,
     .extended = OPOS_EPTR_COVER_OPEN},
    {.what = "automatic-status error with the receipt empty", .usmError = true, .recEmpty = true, .writes = {},
     .result = OPOS_E_EXTENDED, .extended = OPOS_EPTR_REC_EMPTY},
    {.what = "automatic-status error after a good write", .usmError = true, .extendedBefore = 0, .writes = {4000},
     .result = OPOS_E_EXTENDED, .extended = 0},
};

TEST_F(Managers, SynchronousBitmapAsBitmapDataAndUnderAutomaticStatusErrors)
{
    OPOS_SharedComPort* port = GetSharedComPort(statustest::kChannel);
    ASSERT_NE(port, nullptr);
    std::vector<int32_t> typeSeen;
    printer.Hooks().output = [&](const Probe& c) {
        calls.push_back(c);
        typeSeen.push_back(port->DataType());
    };
    for (const BitmapRow& row : kBitmapRows) {
        SCOPED_TRACE(row.what);
        calls.clear();
        typeSeen.clear();
        printer.m_bTorvanePlatform = row.torvane;
        printer.m_bUSMError = row.usmError;
        printer.m_CoverOpen = row.cover;
        printer.m_RecEmpty = row.recEmpty;
        printer.ResultCodeExtended = row.extendedBefore;
        printer.m_PrintBitmapMgr.ClearPrintData();
        for (char c : {'x', 'y', 'z'}) {
            CPrintData band(Text(2000, c), kStationReceipt, 5000, false);
            band.MarkAsBitmap();
            printer.m_PrintBitmapMgr.AddPrintData(std::move(band));
        }

        EXPECT_EQ(printer.m_PrintBitmapMgr.print(printer), row.result);

        EXPECT_EQ(printer.ResultCodeExtended.load(), row.extended);
        std::vector<size_t> writes;
        for (const auto& c : calls)
            writes.push_back(c.length);
        EXPECT_EQ(writes, row.writes);
        for (int32_t t : typeSeen)
            EXPECT_EQ(t, 1) << "bitmap data while the bands go out";
        EXPECT_EQ(port->DataType(), 0) << "text data afterwards";
    }
    printer.m_bTorvanePlatform = 0;
    printer.m_bUSMError = 0;
    printer.m_CoverOpen = 0;
    printer.m_RecEmpty = 0;
}

// Over a pseudo-terminal, whose reads keep the test clock.
class ManagersOverPty : public Managers {
protected:
    void SetUp() override
    {
        OutputSim::Open(false);
        printer.m_output.m_myHAsyncEvent = wake;
        printer.ResultCode = 0;
    }
};

// Bad input: the printer stops answering in the middle of a transaction. The completion wait ends
// after its time-out, error recovery drops the rest of the transaction, and nothing stays locked.
TEST_F(ManagersOverPty, PrinterFallingSilentInATransaction)
{
    std::vector<Bytes> runs;
    for (char c : {'a', 'b', 'c', 'd', 'e', 'f'})
        runs.push_back(Text(2000, c));
    Collect(runs, 0);
    sim.ScriptFaults({sim::Fault::Delay(0), sim::Fault::Silence()});
    printer.ResultCode = 0;
    // On real time, as the simulator answers: under a faster clock a loaded machine's late answer to
    // a real-time request (after its read of 300 ms of that clock) would be read as the completion
    // status. A short comm time-out keeps the completion wait short instead.
    printer.m_CommTimeout = 1500;
    const auto start = std::chrono::steady_clock::now();
    printer.m_TransactionMgr.printTransaction2(printer);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 30s);

    EXPECT_EQ(printer.ResultCode.load(), OPOS_E_FAILURE) << "the failed completion, as the recovery reports it";
    ASSERT_EQ(calls.size(), 2u) << "the third write never starts";
    EXPECT_EQ(printer.m_TransactionMgr.Size(), 0u) << "recovery dropped the transaction";
    EXPECT_EQ(printer.m_myTransControl.load(), 0);
    EXPECT_TRUE(printer.m_TransactionBuffer.empty());
    EXPECT_EQ(printer.State.load(), OPOS_S_IDLE);
    EXPECT_EQ(printer.m_mySyncBusy.load(), 0);
    const auto exchanges = Exchanges();
    ASSERT_GE(exchanges.size(), 2u);
    EXPECT_EQ(exchanges[0], (Exchange{"text 4000", "printer status"}));
    EXPECT_EQ(exchanges[1].at(0), "text 4000");

    // another thread gets the recovery lock and the port at once
    std::thread other([&] {
        EXPECT_TRUE(printer.ClearPrinterErrorLock.TryEnter());
        printer.ClearPrinterErrorLock.Leave();
        EXPECT_EQ(printer.LockCom(statustest::kChannel, 0), 1);
        printer.UnLockCom(statustest::kChannel);
    });
    other.join();
}

// A queued job written by itself: text and bit-image bytes go out as they are (the remaining slip
// lines count down on a slip near its end); a printer-RAM bitmap needs the stored-image download,
// which this library does not have yet, and fails.
TEST_F(Managers, JobsWriteThemselves)
{
    CPrintData text(Text(30, 't'), kStationSlip, 0, false);
    printer.m_SlpNearEnd = 1;
    printer.m_iSlpLinesRemaining = 5;
    EXPECT_EQ(text.printAsync(printer), 0);
    EXPECT_EQ(printer.m_iSlpLinesRemaining.load(), 4);
    CPrintData band(Text(20, 'b'), kStationReceipt, 0, false);
    band.MarkAsBitmap();
    EXPECT_EQ(band.printAsync(printer), 0);
    EXPECT_EQ(GetSharedComPort(statustest::kChannel)->DataType(), 0);
    ASSERT_TRUE(sim.WaitForReceived(50, 2s));
    EXPECT_EQ(Exchanges(), (std::vector<Exchange>{{"text 50"}}));

    // the RAM download refuses a printer without bitmaps on its receipt
    EXPECT_EQ(RamBitmap().printAsync(printer), OPOS_E_ILLEGAL);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, Probe::kRamBitmap);
}

TEST(BitmapDebugLog, HexAndRawDumps)
{
    // the dumps go beside the trace file, named after it
    const std::string tracePath = krvtest::TestDir() + "/dumps.log";
    COposTrace trace;
    TraceConfigValues values;
    values.level = "1000";
    values.fileName = tracePath;
    values.debugView = "0";
    ASSERT_EQ(trace.Configure("POSPrinter", "Printer1", values), 0);
    ASSERT_TRUE(trace.IsFileOpen());
    const std::string hexPath = tracePath + ".dump_w11_a1.txt";
    const std::string binPath = tracePath + ".dump_w11_a1.bin";
    Bytes bytes;
    for (int i = 0; i < 20; ++i)
        bytes.push_back(static_cast<uint8_t>(i * 13));
    CBitmapDebugLog log;
    log.WriteHexDumpFile(bytes); // closed: nothing happens
    log.WriteDumpFile(bytes);
    std::string why;
    ASSERT_TRUE(log.Open(&trace, "dump_w11_a1.txt", &why)) << why;
    log.WriteHexDumpFile(bytes);
    log.Close();
    EXPECT_FALSE(log.IsOpen());
    std::ifstream hex(hexPath);
    const std::string text((std::istreambuf_iterator<char>(hex)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "00 0D 1A 27 34 41 4E 5B 68 75 82 8F 9C A9 B6 C3 \nD0 DD EA F7 \n");

    ASSERT_TRUE(log.Open(&trace, "dump_w11_a1.bin", &why)) << why;
    log.WriteDumpFile(bytes);
    std::ifstream bin(binPath, std::ios::binary);
    const Bytes raw((std::istreambuf_iterator<char>(bin)), std::istreambuf_iterator<char>());
    EXPECT_EQ(raw, bytes) << "written through at once";
    // a second dump of the same name replaces the first
    ASSERT_TRUE(log.Open(&trace, "dump_w11_a1.txt", &why)) << why;
    log.Close();
    std::ifstream again(hexPath);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), "");

    EXPECT_FALSE(log.Open(&trace, "sub/x.txt", &why)) << "one name, in the trace file's folder";
    EXPECT_FALSE(log.IsOpen());
    trace.CloseTraceFile();
    EXPECT_FALSE(log.Open(&trace, "dump_w11_a1.txt", &why)) << "no trace file, no dump";
    EXPECT_EQ(why, "no trace file");
    EXPECT_FALSE(log.Open(nullptr, "dump_w11_a1.txt", &why));
}

} // namespace

// SendRouter: where command bytes go by the printer's mode and state, what it answers, and the
// time-out a synchronous send passes on; the asynchronous list's output ids.
#include "tests/output/output_fixture.h"

#include "platform/event.h"

#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using namespace outputtest;

namespace {

// The place where a row's bytes ended up. None stands for a refused call: the error is returned
// and nothing is collected, queued or sent.
enum class Dest { None, PageMode, Transaction, Async, Synchron };

// Turns a destination into words so that a failed comparison prints "async" rather than a number.
// The switch has no default, and the return after it covers a value outside the enumerators.
const char* Name(Dest d)
{
    switch (d) {
    case Dest::None: return "none";
    case Dest::PageMode: return "page mode";
    case Dest::Transaction: return "transaction";
    case Dest::Async: return "async";
    case Dest::Synchron: return "synchron";
    }
    return "?";
}

// ResultCode before the call, to show "unchanged".
constexpr int32_t kBefore = 4711;

// One call of SendRouter with the state before it and the outcome after it. The defaults describe
// an idle printer with the receipt selected and no mode on, so a row names only what differs.
// Designated initialisers must follow the declaration order, so moving a field can break the rows
// below. A row without dest expects a refusal.
struct Row {
    const char* what;
    // mode and state
    bool page = false, trans = false, async = false;
    bool cover = false, recEmpty = false, slpEmpty = false;
    int32_t state = OPOS_S_IDLE;
    bool fromPrintNormal = false;
    int32_t station = kStationReceipt;
    int32_t extra = 0;
    // Differs from station, which is the one passed to the call: a receipt send with the slip
    // selected is refused although the receipt itself is ready.
    int32_t selected = kStationReceipt; // m_myStation
    // expected
    Dest dest = Dest::None;
    int32_t result = 0;
    int32_t extended = 0; // checked when result is 114
    uint32_t timeout = 0; // checked for Dest::Synchron
};

// The rows contrast the modes under the same trouble. An open cover refuses a synchronous send but
// not a collected or queued one, since those do not reach the printer during the call. Station 3
// fails in synchronous, page and asynchronous mode, while a transaction takes it unchecked and
// leaves ResultCode as it was.
const Row kRows[] = {
    {.what = "after PrintNormal a short extra gains 2000", .fromPrintNormal = true, .extra = 500,
     .dest = Dest::Synchron, .result = 0, .timeout = 2500},
    {.what = "after PrintNormal 3000 stays", .fromPrintNormal = true, .extra = 3000, .dest = Dest::Synchron,
     .result = 0, .timeout = 3000},
    {.what = "else CommTimeout is added", .extra = 500, .dest = Dest::Synchron, .result = 0, .timeout = 10500},
    {.what = "journal while the receipt is empty", .recEmpty = true, .station = kStationJournal, .extra = 0,
     .dest = Dest::Synchron, .result = 0, .timeout = 10000},
    {.what = "cover open refuses even the journal", .cover = true, .station = kStationJournal,
     .result = OPOS_E_EXTENDED, .extended = OPOS_EPTR_COVER_OPEN},
    {.what = "receipt empty", .recEmpty = true, .result = OPOS_E_EXTENDED, .extended = OPOS_EPTR_REC_EMPTY},
    {.what = "slip empty", .slpEmpty = true, .station = kStationSlip, .result = OPOS_E_EXTENDED,
     .extended = OPOS_EPTR_SLP_EMPTY},
    {.what = "busy", .state = OPOS_S_BUSY, .result = OPOS_E_BUSY},
    {.what = "unknown station", .station = 3, .result = OPOS_E_FAILURE},
    {.what = "receipt while the slip is selected", .selected = kStationSlip, .result = OPOS_E_FAILURE},
    // the station check leaves its 0 in ResultCode
    {.what = "page mode collects, no checks", .page = true, .cover = true, .extra = 700, .dest = Dest::PageMode,
     .result = 0},
    {.what = "page mode checks the station", .page = true, .station = 3, .result = OPOS_E_FAILURE},
    {.what = "transaction collects any station", .trans = true, .cover = true, .station = 3, .extra = 700,
     .dest = Dest::Transaction, .result = kBefore},
    {.what = "async queues with the cover open", .async = true, .cover = true, .state = OPOS_S_BUSY, .extra = 700,
     .dest = Dest::Async, .result = 0},
    {.what = "async checks the station", .async = true, .station = 3, .result = OPOS_E_FAILURE},
};

// Gives each test a printer connected to the simulator, ready to print and with its output calls
// recorded in `calls`.
class Routing : public OutputSim {
protected:
    void SetUp() override { Open(true); }
};

// Runs every row on the same printer, so whatever a call can leave behind is reset first. The
// destination is then worked out from where the bytes are found.
TEST_F(Routing, TableOfModesAndStates)
{
    // Auto-reset, so a successful wait uses up the signal and a later wait needs a new one.
    auto wake = std::make_shared<plat::Event>(plat::Event::kAutoReset);
    printer.m_output.m_myHAsyncEvent = wake;
    const Bytes data = Text(40, 'r');
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        // The log, the recorded calls and the collecting places must all start empty: the
        // destination is read from whichever one holds something, and a leftover from the previous
        // row would be taken for this row's result.
        sim.ClearLog();
        calls.clear();
        printer.m_output.m_readySendList.Clear();
        printer.m_TransactionMgr.ClearAll();
        printer.m_TransactionBuffer.clear();
        printer.m_TransactionTimeout = 0;
        printer.m_PageModeBuffer.clear();
        printer.m_PageModeTimeout = 0;

        printer.m_myPageModeControl = row.page;
        printer.m_myTransControl = row.trans;
        printer.m_AsyncMode = row.async;
        // the properties with the marks a status update leaves beside them
        printer.m_CoverOpen = row.cover;
        printer.m_status.m_mySUE_Cover = row.cover;
        printer.m_RecEmpty = row.recEmpty;
        printer.m_status.m_mySUE_Receipt = row.recEmpty ? 2 : 0;
        printer.m_SlpEmpty = row.slpEmpty;
        printer.State = row.state;
        printer.GoFromPrintNormal = row.fromPrintNormal;
        printer.m_myStation = row.selected;
        // A value that none of the rows' error codes use. If it is still there afterwards, and is
        // also what the call returned, the router did not touch ResultCode, as the transaction row
        // expects.
        printer.ResultCode = kBefore;
        printer.ResultCodeExtended = 0;
        const int32_t idBefore = printer.OutputID.load();

        // The third argument asks for an output event. It is false throughout the table, so
        // neither OutputID nor a job's id may change from its starting value.
        const int32_t rc = printer.SendRouter(row.station, row.extra, false, data);

        EXPECT_EQ(rc, row.result);
        EXPECT_EQ(printer.ResultCode.load(), row.result);
        if (row.result == OPOS_E_EXTENDED) {
            EXPECT_EQ(printer.ResultCodeExtended.load(), row.extended);
        }
        // The first place that holds something wins, with the recorded output call looked at
        // before the buffers. If all are empty, the call was refused.
        const Dest got = !calls.empty()                             ? Dest::Synchron
                         : !printer.m_PageModeBuffer.empty()        ? Dest::PageMode
                         : printer.m_TransactionMgr.Size() != 0     ? Dest::Transaction
                         : !printer.m_output.m_readySendList.IsEmpty()       ? Dest::Async
                                                                    : Dest::None;
        EXPECT_STREQ(Name(got), Name(row.dest));
        EXPECT_EQ(printer.OutputID.load(), idBefore) << "no event was asked for";
        switch (row.dest) {
        case Dest::Synchron:
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].kind, Probe::kSynchron);
            // The time-out passed on depends on the origin of the call: an extra of 500 gives 2500
            // after PrintNormal, but 500 + 10000 = 10500 otherwise. An extra of 3000 after
            // PrintNormal goes through unchanged.
            EXPECT_EQ(calls[0].timeout, row.timeout);
            EXPECT_EQ(calls[0].length, data.size());
            // The mark holds for one send only. If it stayed set, the next send would get the
            // PrintNormal time-out instead of having CommTimeout added.
            EXPECT_EQ(printer.GoFromPrintNormal.load(), 0);
            // The text and the status request that follows it must arrive as one exchange.
            ASSERT_EQ(Exchanges().size(), 1u);
            EXPECT_EQ(Exchanges()[0], (std::vector<std::string>{"text 40", "printer status"}));
            break;
        case Dest::PageMode:
            EXPECT_EQ(printer.m_PageModeBuffer, data);
            // Collecting keeps the bare extra: 700 stays 700, with no CommTimeout added.
            EXPECT_EQ(printer.m_PageModeTimeout, row.extra);
            break;
        case Dest::Transaction:
            EXPECT_EQ(printer.m_TransactionBuffer, data);
            EXPECT_EQ(printer.m_TransactionTimeout, row.extra);
            // The transaction is held twice, as bytes in the buffer and as an entry in the
            // manager, and one call adds one entry.
            EXPECT_EQ(printer.m_TransactionMgr.Size(), 1u);
            break;
        case Dest::Async: {
            CPrintData job;
            ASSERT_TRUE(printer.m_output.m_readySendList.PopFront(job));
            EXPECT_EQ(job.GetData(), data);
            EXPECT_EQ(job.GetStation(), row.station);
            EXPECT_EQ(job.GetTimeout(), row.extra);
            EXPECT_EQ(job.GetId(), 0);
            EXPECT_EQ(job.GetPrintClass(), PRINT_DATA_TEXT);
            // A zero wait only polls, so the event must already be set when SendRouter returns.
            EXPECT_TRUE(wake->Wait(0)) << "the send thread is woken";
            break;
        }
        case Dest::None:
            EXPECT_TRUE(calls.empty());
            break;
        }
        if (row.dest != Dest::Synchron) {
            // Absence cannot be waited for, so a stray send gets a moment to arrive before the log
            // is checked.
            std::this_thread::sleep_for(20ms);
            EXPECT_TRUE(sim.Received().empty()) << "nothing reaches the printer";
        }
    }
}

// Starting at 41, the jobs that ask for an event get 42 and 43. The one between them gets 0 and
// uses up no number.
TEST_F(Routing, AsynchronousJobsGetConsecutiveOutputIdsOrNone)
{
    auto wake = std::make_shared<plat::Event>(plat::Event::kAutoReset);
    printer.m_output.m_myHAsyncEvent = wake;
    printer.m_AsyncMode = 1;
    printer.OutputID = 41;
    printer.ResultCode = 0;

    EXPECT_EQ(printer.SendRouter(kStationReceipt, 0, true, Text(3, 'a')), 0);
    EXPECT_EQ(printer.SendRouter(kStationReceipt, 0, false, Text(3, 'b')), 0);
    EXPECT_EQ(printer.SendRouter(kStationJournal, 0, true, Text(3, 'c')), 0);
    EXPECT_EQ(printer.OutputID.load(), 43);

    std::vector<std::pair<char, int32_t>> got;
    CPrintData job;
    // Draining the list here also lets the size check further down count the last job alone.
    while (printer.m_output.m_readySendList.PopFront(job))
        got.emplace_back(static_cast<char>(job.GetData().at(0)), job.GetId());
    EXPECT_EQ(got, (std::vector<std::pair<char, int32_t>>{{'a', 42}, {'b', 0}, {'c', 43}}));
    // One wait is enough for three sends, because an auto-reset event does not count its signals.
    EXPECT_TRUE(wake->Wait(0));

    // without the send thread's event the job is still queued
    printer.m_output.m_myHAsyncEvent.reset();
    EXPECT_EQ(printer.SendRouter(kStationReceipt, 0, true, Text(3, 'd')), 0);
    EXPECT_EQ(printer.m_output.m_readySendList.Size(), 1u);
    EXPECT_EQ(printer.OutputID.load(), 44);
}

// The summed extra time-outs of the collecting modes saturate; they never wrap into a negative wait.
TEST_F(Routing, CollectedTimeoutsSaturate)
{
    // Adding 100 to a sum 10 below the maximum would overshoot by 90, so it must stop at
    // INT32_MAX. The transaction half does the same at the lower end with a negative extra.
    printer.m_myPageModeControl = 1;
    printer.m_PageModeTimeout = INT32_MAX - 10;
    printer.SendRouter(kStationReceipt, 100, false, Text(1, 'p'));
    EXPECT_EQ(printer.m_PageModeTimeout, INT32_MAX);

    printer.m_myPageModeControl = 0;
    printer.m_myTransControl = 1;
    printer.m_TransactionTimeout = INT32_MIN + 10;
    printer.SendRouter(kStationReceipt, -100, false, Text(1, 't'));
    EXPECT_EQ(printer.m_TransactionTimeout, INT32_MIN);
    printer.m_TransactionMgr.ClearAll();
    printer.m_myTransControl = 0;
}

// Jobs are values: a look at the first job copies it, and the job counters never repeat.
TEST(PrintJobs, ListsHandOutCopiesAndMoves)
{
    // The second job is pushed to the front, so the list holds 'w' before 'x' and the peek must
    // see 'w'.
    CPrintDataList list;
    list.PushBack(CPrintData(Text(4, 'x'), kStationReceipt, 10, false));
    list.PushFront(CPrintData(Text(2, 'w'), kStationJournal, 5, true));
    CPrintData peek;
    ASSERT_TRUE(list.PeekFront(peek));
    EXPECT_EQ(peek.GetData(), Text(2, 'w'));
    (void)peek.TakeData();
    CPrintData front;
    ASSERT_TRUE(list.PopFront(front));
    EXPECT_EQ(front.GetData(), Text(2, 'w')) << "the peeked copy was changed, not the list";
    EXPECT_GT(front.GetId(), 0);
    EXPECT_EQ(front.GetBitmapStation(), kStationJournal);

    CPrintData second(Text(1, 'y'), kStationReceipt, 0, true);
    // Byte jobs that want an id draw it from one counter shared between jobs, so the next such job
    // follows directly.
    EXPECT_EQ(second.GetId(), front.GetId() + 1);

    SO_PrinterDevice printer{nullptr};
    printer.OutputID = 16;
    // A bitmap job built with a printer takes its id from that printer's OutputID instead, here 16
    // to 17, and leaves the new value there.
    CPrintData ram(printer, kStationReceipt, "logo.bmp", 200, -2, {}, 0, 50, true);
    EXPECT_EQ(ram.GetPrintClass(), PRINT_DATA_RAM_BITMAP);
    EXPECT_EQ(ram.GetId(), 17);
    EXPECT_EQ(printer.OutputID.load(), 17);
    EXPECT_EQ(ram.GetFile(), "logo.bmp");
    EXPECT_EQ(ram.GetWidth(), 200);
    EXPECT_EQ(ram.GetAlignment(), -2);
    EXPECT_EQ(ram.GetTimeout(), 50);

    list.PushBack(std::move(ram));
    // The list now holds 'x' and the bitmap job. Popping the back must return the bitmap and leave
    // 'x', which the DropFront below removes.
    CPrintData back;
    ASSERT_TRUE(list.PopBack(back));
    EXPECT_EQ(back.GetFile(), "logo.bmp");
    EXPECT_EQ(list.Size(), 1u);
    list.DropFront();
    EXPECT_TRUE(list.IsEmpty());
    // On an empty list each of the three reports false rather than waiting for a job.
    EXPECT_FALSE(list.PopFront(back));
    EXPECT_FALSE(list.PopBack(back));
    EXPECT_FALSE(list.PeekFront(back));
    list.DropFront(); // nothing to drop
    back.MarkAsBitmap();
    EXPECT_EQ(back.GetPrintClass(), PRINT_DATA_BITMAP);
}

} // namespace

// The status requests of the printer against the simulator: the synchronous write, the real-time
// requests, the completion status on the test clock, the printer status with its error count.
#include "tests/status/printer_fixture.h"

#include "core/trace.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/kernel_object.h"
#include "tests/support/wait.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using statustest::kChannel;
using Bytes = std::vector<uint8_t>;

namespace {

class StatusOverPty : public statustest::PrinterSim {
protected:
    void SetUp() override { Open(false); }

    // Real-time requests 1D 04 n the simulator received.
    size_t RealTimeRequests(uint8_t n)
    {
        size_t count = 0;
        for (const auto& c : sim.Commands())
            if (c.item.kind == sim::DecodedItem::Kind::Command && c.item.spec->name == "real-time status request" &&
                c.item.params.at(0) == n)
                ++count;
        return count;
    }
    bool SawCommand(std::string_view name)
    {
        for (const auto& c : sim.Commands())
            if (c.item.kind == sim::DecodedItem::Kind::Command && c.item.spec->name == name)
                return true;
        return false;
    }
    void WaitQuiet() { std::this_thread::sleep_for(60ms); }
};

TEST_F(StatusOverPty, CoverOpenAnswers114And201AndWritesNothing)
{
    sim.SetState({.coverOpen = true});
    ReadStatus();
    EXPECT_EQ(printer.m_CoverOpen.load(), 1);
    EXPECT_EQ(printer.m_myOfflineFlag.load(), 1);
    sim.ClearLog();
    EXPECT_EQ(printer.SendSynchron(kStationReceipt, 1000, {'a', 'b', 'c'}), OPOS_E_EXTENDED);
    EXPECT_EQ(printer.ResultCode.load(), OPOS_E_EXTENDED);
    EXPECT_EQ(printer.ResultCodeExtended.load(), OPOS_EPTR_COVER_OPEN);
    WaitQuiet();
    EXPECT_TRUE(Received().empty());
}

TEST_F(StatusOverPty, ReceiptEmptyAnswers203ExceptDuringSlipInsertion)
{
    sim.SetState({.paperEmpty = true});
    ReadStatus();
    ASSERT_EQ(printer.m_RecEmpty.load(), 1);
    sim.ClearLog();
    EXPECT_EQ(printer.SendSynchron(kStationReceipt, 1000, {'a', 'b', 'c'}), OPOS_E_EXTENDED);
    EXPECT_EQ(printer.ResultCodeExtended.load(), OPOS_EPTR_REC_EMPTY);
    WaitQuiet();
    EXPECT_TRUE(Received().empty());

    // the slip station is not held back by the receipt
    EXPECT_EQ(printer.SendSynchron(kStationSlip, 1000, {'s'}), OPOS_E_EXTENDED);
    ASSERT_FALSE(Received().empty());
    EXPECT_EQ(Received()[0], 's');

    // during a slip insertion the receipt text is written; the printer's completion status still
    // shows the empty receipt, and the recovery that follows reports it
    sim.ClearLog();
    printer.m_myBegInsertion = 1;
    EXPECT_EQ(printer.SendSynchron(kStationReceipt, 1000, {'a', 'b', 'c'}), OPOS_E_EXTENDED);
    EXPECT_EQ(printer.ResultCodeExtended.load(), OPOS_EPTR_REC_EMPTY);
    const Bytes got = Received();
    ASSERT_GE(got.size(), 5u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 5), (Bytes{'a', 'b', 'c', 0x1B, 0x76}));
    EXPECT_TRUE(SawCommand("initialize printer")) << "the recovery initialises the printer";
    EXPECT_EQ(printer.m_mySendFailed.load(), 0);
}

TEST_F(StatusOverPty, ASuccessfulWriteWaitsForItsCompletionStatus)
{
    sim.SetState({.nearEnd = true});
    EXPECT_EQ(printer.SendSynchron(kStationReceipt, 1000, {'h', 'i', '\n'}), OPOS_SUCCESS);
    EXPECT_EQ(printer.m_BytesWritten.load(), 3u);
    EXPECT_EQ(printer.m_myPrtStatus.load(), 0x01);
    EXPECT_EQ(printer.m_RecNearEnd.load(), 1);
    EXPECT_EQ(printer.m_mySyncBusy.load(), 0);
    EXPECT_EQ(Received(), (Bytes{'h', 'i', '\n', 0x1B, 0x76}));

    // with the wait option the request is the 10-byte sequence, answered like the status
    sim.ClearLog();
    printer.m_bBatchWaitOption = 1;
    EXPECT_EQ(printer.SendSynchron(kStationReceipt, 1000, {'x'}), OPOS_SUCCESS);
    EXPECT_EQ(Received(), (Bytes{'x', 0x1F, 0x03, 0x56, 0x01, 0x1B, 0x76, 0x1F, 0x03, 0x56, 0x00}));
}

// The recovery after a failed exchange runs with the port's named mutex let go: another service of
// the channel can take it while the printer is initialised again (and could not during the wait for
// the completion status).
TEST_F(StatusOverPty, RecoveryRunsWithThePortLetGo)
{
    SO_PrinterDevice other{nullptr};
    statustest::Configure(other, sim, false, false);
    ASSERT_EQ(other.OpenCom(kChannel), 1);
    std::atomic<int> freeDuringCompletion{-1};
    std::atomic<int> freeDuringRecovery{-1};
    sim.OnCommand([&](const sim::CommandRecord& r) {
        if (r.item.kind != sim::DecodedItem::Kind::Command)
            return;
        std::atomic<int>* slot = nullptr;
        if (r.item.spec->name == "printer status" && freeDuringCompletion.load() < 0)
            slot = &freeDuringCompletion;
        else if (r.item.spec->name == "initialize printer" && freeDuringRecovery.load() < 0)
            slot = &freeDuringRecovery;
        if (!slot)
            return;
        const int32_t got = other.LockCom(kChannel, 0);
        if (got == 1)
            other.UnLockCom(kChannel);
        slot->store(got);
    });
    sim.ScriptFaults({sim::Fault::Silence()}); // no completion status
    EXPECT_EQ(printer.SendSynchron(kStationReceipt, 300, {'a'}), OPOS_E_FAILURE);
    EXPECT_EQ(printer.ResultCodeExtended.load(), 50);
    sim.OnCommand(nullptr);
    EXPECT_EQ(freeDuringCompletion.load(), 0) << "the exchange holds the port";
    EXPECT_EQ(freeDuringRecovery.load(), 1) << "the recovery does not";
    EXPECT_EQ(printer.State.load(), OPOS_S_IDLE);
    other.CloseCom(kChannel);
}

// A write the printer does not take in full: the simulator stops reading, so the pseudo-terminal
// fills and a block of the write runs into the write time-out. The call answers 111 whatever the
// recovery finds, tells how much went out, and recovers the printer (initialises it again) only after
// it has let the port go: at the moment the recovery starts and ends, on the recovering thread,
// another service must be able to take the port.
TEST_F(StatusOverPty, AShortWriteAnswers111AndRecoversWithThePortLetGo)
{
    SO_PrinterDevice other{nullptr};
    statustest::Configure(other, sim, false, false);
    ASSERT_EQ(other.OpenCom(kChannel), 1);
    // 1: taken at once, 0: not; from another thread, since the port's mutex is re-entrant for its owner
    auto portFree = [&] {
        int32_t got = -1;
        std::thread([&] {
            got = other.LockCom(kChannel, 0);
            if (got == 1)
                other.UnLockCom(kChannel);
        }).join();
        return got;
    };
    auto enteredElsewhere = [](plat::CriticalSection& cs) {
        bool entered = false;
        std::thread([&] {
            entered = cs.TryEnter(__func__, __LINE__);
            if (entered)
                cs.Leave();
        }).join();
        return entered;
    };

    // the printer's trace lines tell where the recovery begins and ends
    auto trace = std::make_shared<COposTrace>();
    TraceConfigValues v;
    v.level = "1000";
    v.fileName = "C:\\status.log";
    v.debugView = "1";
    v.topics = "!ALL,T_Dev_prt";
    ASSERT_EQ(trace->Configure("POSPrinter", "Printer1", v), 0);
    printer.m_pTrace = trace;
    // one block that cannot go out runs into a write time-out of 250 ms; the recovery's requests
    // wait generously for their answers
    printer.m_CommTimeouts.WriteTotalTimeoutMultiplier = 0;
    printer.m_CommTimeouts.WriteTotalTimeoutConstant = 250;
    printer.m_CommTimeouts.ReadTotalTimeoutConstant = 2000;
    Bytes data(1 << 20);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i % 64 == 63 ? '\n' : 'A' + i % 26);

    struct Case {
        const char* what;
        sim::PrinterState state; // found by the recovery
        int32_t extended;        // what the recovery's initialisation derived from it
        int32_t coverOpen;       // the property afterwards
    };
    const Case cases[] = {
        {"printer ready", {}, 50, 0},
        {"cover opened meanwhile", {.coverOpen = true}, OPOS_EPTR_COVER_OPEN, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::mutex lock;
        std::string lines;
        std::atomic<int> freeAtRecoveryStart{-1};
        std::atomic<int> freeAtRecoveryEnd{-1};
        std::atomic<bool> drained{false};
        plat::SetDebugCapture([&](std::string_view text) {
            {
                std::lock_guard g(lock);
                lines.append(text);
            }
            if (text.find(": ClearPrinterError ") == std::string_view::npos)
                return;
            if (text.find("+Dev_prt") != std::string_view::npos && freeAtRecoveryStart.load() < 0) {
                freeAtRecoveryStart = portFree();
                // the printer reads again; the recovery starts on an empty line
                sim.SetReading(true);
                drained = sim.WaitForReceived(printer.m_BytesWritten.load(), 10s);
            } else if (text.find("-Dev_prt") != std::string_view::npos && freeAtRecoveryEnd.load() < 0) {
                freeAtRecoveryEnd = portFree();
            }
        });
        sim.SetState(c.state);
        printer.m_myPrtStatus = 0;
        printer.m_BytesWritten = 0;
        sim.SetReading(false);
        sim.ClearLog();
        const auto start = std::chrono::steady_clock::now();
        const int32_t rc = printer.SendSynchron(kStationReceipt, 1000, data);
        const auto took = std::chrono::steady_clock::now() - start;
        const int32_t freeAfter = portFree();
        const bool errorLockFree = enteredElsewhere(printer.ClearPrinterErrorLock);
        plat::SetDebugCapture({});
        sim.SetReading(true);

        EXPECT_EQ(rc, OPOS_E_FAILURE);
        EXPECT_EQ(printer.ResultCode.load(), OPOS_E_FAILURE) << "the recovery does not change the answer";
        const uint32_t written = printer.m_BytesWritten.load();
        EXPECT_GT(written, 0u);
        EXPECT_LT(written, data.size());
        EXPECT_LT(took, 20s) << "one write time-out and the recovery's exchanges";

        // the recovery ran after the port was let go, and its initialisation ended the failed state
        EXPECT_EQ(freeAtRecoveryStart.load(), 1) << "the recovery starts with the port held";
        EXPECT_EQ(freeAtRecoveryEnd.load(), 1) << "the recovery ends with the port held";
        EXPECT_TRUE(drained.load());
        EXPECT_EQ(printer.m_mySendFailed.load(), 0);
        EXPECT_EQ(printer.ResultCodeExtended.load(), c.extended);
        EXPECT_EQ(printer.m_CoverOpen.load(), c.coverOpen);
        EXPECT_EQ(printer.m_mySyncBusy.load(), 0);
        EXPECT_EQ(printer.State.load(), OPOS_S_IDLE);
        {
            std::lock_guard g(lock);
            const size_t recovery = lines.find("SendSynchron: error recovery");
            EXPECT_NE(recovery, std::string::npos) << lines;
            EXPECT_LT(recovery, lines.find(": ClearPrinterError ^")) << lines;
        }

        // the printer got exactly the counted bytes of the text, then the rotation reset and the
        // initialisation
        ASSERT_TRUE(sim.WaitForReceived(written + 5, 5s));
        const Bytes got = Received();
        ASSERT_GE(got.size(), written + 5);
        EXPECT_TRUE(std::equal(data.begin(), data.begin() + written, got.begin()));
        EXPECT_EQ(Bytes(got.begin() + written, got.begin() + written + 5), (Bytes{0x1B, 0x61, 0x00, 0x1B, 0x40}));

        // nothing stays held
        EXPECT_EQ(freeAfter, 1);
        EXPECT_TRUE(errorLockFree);
    }
    printer.m_pTrace = nullptr;
    other.CloseCom(kChannel);
}

// A synchronous write that cannot get the port within its time-out fails with 111, writes nothing and
// starts no recovery (which would itself need the port); the printer's state is left as it was.
TEST_F(StatusOverPty, APortHeldElsewhereAnswers111AndWritesNothing)
{
    SO_PrinterDevice other{nullptr};
    statustest::Configure(other, sim, false, false);
    ASSERT_EQ(other.OpenCom(kChannel), 1);
    std::atomic<int> held{-1}; // the holder's LockCom answer
    std::atomic<bool> done{false};
    std::thread holder([&] {
        const int32_t got = other.LockCom(kChannel, 5000);
        held = got;
        while (got == 1 && !done.load())
            std::this_thread::sleep_for(1ms);
        if (got == 1)
            other.UnLockCom(kChannel);
    });
    while (held.load() < 0)
        std::this_thread::sleep_for(1ms);
    if (held.load() != 1) {
        holder.join();
        FAIL() << "the other service could not take the port";
    }
    sim.ClearLog();
    const auto start = std::chrono::steady_clock::now();
    const int32_t rc = printer.SendSynchron(kStationReceipt, 200, {'a', 'b', 'c'});
    const auto took = std::chrono::steady_clock::now() - start;
    done = true;
    holder.join();
    EXPECT_EQ(rc, OPOS_E_FAILURE);
    EXPECT_EQ(printer.ResultCode.load(), OPOS_E_FAILURE);
    EXPECT_GE(took, 150ms) << "the port is waited for";
    EXPECT_LT(took, 5s) << "but not for longer than the write's time-out allows";
    EXPECT_EQ(printer.m_BytesWritten.load(), 0u);
    EXPECT_EQ(printer.m_mySendFailed.load(), 0) << "no write went wrong: nothing to recover";
    EXPECT_EQ(printer.m_mySyncBusy.load(), 0);
    WaitQuiet();
    EXPECT_TRUE(Received().empty());
    other.CloseCom(kChannel);
}

TEST_F(StatusOverPty, SilenceGives111And112WithinItsBound)
{
    sim.ScriptFaults({sim::Fault::Silence()});
    int32_t extended = 0;
    bool isRealTime = true;
    uint8_t other = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(printer.GetRTStatusOmitDTR(&extended, &isRealTime, &other, true), OPOS_E_FAILURE);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(extended, 112);
    EXPECT_TRUE(isRealTime);
    // the request's read and one more read, each of the device's read time-out (210 ms)
    EXPECT_LT(took, 1500ms);
    EXPECT_GE(took, 400ms);
    EXPECT_EQ(printer.m_CommError.load(), 1);
}

TEST_F(StatusOverPty, RealTimeScenarios)
{
    struct Case {
        const char* what;
        std::vector<sim::Fault> faults; // before the state: g++ 12 -O3 misreads the clean-up of a
                                        // state built before a vector that could throw
        sim::PrinterState state;
        int32_t type;
        bool usm;
        int32_t result;
        int32_t extended;
        bool isRealTime;
        uint8_t byteNotRT;
        uint8_t status; // m_myPrtStatus afterwards (from 0)
    };
    const Case cases[] = {
        {"ready", {}, {}, 1, false, 0, 0, true, 0, 0x00},
        {"cover open", {}, {.coverOpen = true}, 1, false, 114, 201, true, 0, 0x02},
        {"cover on type 6", {}, {.coverOpen = true}, 6, false, 114, 203, true, 0, 0x02},
        {"paper empty", {}, {.paperEmpty = true}, 1, false, 114, 203, true, 0, 0x04},
        {"near end", {}, {.nearEnd = true}, 1, false, 0, 0, true, 0, 0x01},
        {"slip jam", {}, {.errorBits = 0x04}, 1, true, 111, 6, true, 0, 0x00},
        {"knife", {}, {.errorBits = 0x08}, 1, true, 111, 7, true, 0, 0x00},
        {"fatal", {}, {.errorBits = 0x20}, 1, true, 111, 49, true, 0, 0x00},
        {"recoverable", {}, {.errorBits = 0x40}, 1, true, 111, 111, true, 0, 0x00},
        {"error without automatic status", {}, {.errorBits = 0x08}, 1, false, 0, 0, true, 0, 0x00},
        {"slip sensors of type 43", {}, {.slipSensor1 = true, .slipSensor2 = true}, 43, false, 0, 0, true, 0, 0x60},
        {"no slip on type 43", {}, {}, 43, false, 0, 0, true, 0, 0x00},
        {"silence", {sim::Fault::Silence()}, {}, 1, false, 111, 112, true, 0, 0x00},
        {"a stray byte instead", {sim::Fault::Garbage({0x41})}, {}, 1, false, 0, 0, false, 0x41, 0x00},
        {"a stray byte before the reply", {sim::Fault::Stray({0x41})}, {.coverOpen = true}, 1, false, 114, 201, false,
         0x41, 0x02},
        {"a late reply", {sim::Fault::Delay(300)}, {.coverOpen = true}, 1, false, 114, 201, true, 0, 0x02},
        {"silence on request 4", {sim::Fault::Delay(0), sim::Fault::Silence()}, {}, 1, false, 111, 112, true, 0, 0x00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim.SetState(c.state);
        sim.ScriptFaults(c.faults);
        printer.m_myPrinter_type = c.type;
        printer.m_bUSMEnabled = c.usm ? 1 : 0;
        printer.m_myPrtStatus = 0;
        int32_t extended = -1;
        bool isRealTime = true;
        uint8_t other = 0;
        EXPECT_EQ(printer.GetRTStatusOmitDTR(&extended, &isRealTime, &other, true), c.result);
        EXPECT_EQ(extended, c.extended);
        EXPECT_EQ(isRealTime, c.isRealTime);
        EXPECT_EQ(other, c.byteNotRT);
        EXPECT_EQ(printer.m_myPrtStatus.load(), c.status);
        EXPECT_EQ(sim.FaultsLeft(), 0u);
        std::this_thread::sleep_for(50ms); // request 2 empties the port first anyway
    }
    printer.m_bUSMEnabled = 0;
}

TEST_F(StatusOverPty, InitialisationSendsTheSetUpAndReportsAFailedWrite)
{
    printer.m_myStation = kStationSlip;
    printer.m_WaitDoc = 3;
    printer.m_WaitDocStart = 4;
    printer.RecLineChars = 42;
    printer.m_ReceiptLineChars = 44;
    printer.m_Renderer.m_EscAlignment = 1;
    printer.m_Renderer.m_myRegCharSet = 437;
    sim.SetState({.coverOpen = true});
    printer.m_mySendFailed = 1;
    printer.ResultCode = OPOS_SUCCESS;
    printer.ResultCodeExtended = 0;
    SO_PrinterDevice::ResultCodes codes;
    EXPECT_EQ(printer.PrtResetInit(true, codes), OPOS_SUCCESS);
    const Bytes got = Received();
    const Bytes want = {0x1B, 0x40, 0x1C, 0x11, 0x1B, 0x66, 3, 4, 0x1B, 0x21, 0x01, 0x1B, 0x61, 0x01};
    ASSERT_GE(got.size(), want.size());
    EXPECT_EQ(Bytes(got.begin(), got.begin() + want.size()), want);
    EXPECT_EQ(codes.result, OPOS_E_EXTENDED);
    EXPECT_EQ(codes.extended, OPOS_EPTR_COVER_OPEN);
    EXPECT_EQ(printer.ResultCode.load(), OPOS_SUCCESS) << "the caller stores the codes, if it is the application";
    EXPECT_EQ(printer.ResultCodeExtended.load(), 0);
    EXPECT_EQ(printer.m_mySendFailed.load(), 0);
    EXPECT_EQ(printer.m_myOfflineFlag.load(), 1);
    EXPECT_EQ(printer.m_Renderer.m_myRegCharSet.load(), 0);
    EXPECT_EQ(printer.m_Renderer.m_EscPrintMode.load(), 1);

    // without `send` nothing goes out
    sim.ClearLog();
    printer.m_myClearFlag = 1;
    EXPECT_EQ(printer.PrtResetInit(false, codes), OPOS_SUCCESS);
    EXPECT_EQ(printer.m_myClearFlag.load(), 0);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(Received().empty());
}

// The completion wait on a clock 50 times faster: one read of `step` per cycle and a real-time probe
// whenever 200 ms of steps passed without an answer; the time-out is a deadline on the clock that the
// probes' own exchanges count against, so there are at most as many probes as the cycles allow.
TEST_F(StatusOverPty, CompletionStatusCyclesOnTheTestClock)
{
    struct Case {
        int32_t timeout;
        uint64_t minMs;
        size_t probes;
    };
    const Case cases[] = {{5000, 5000, 25}, {40000, 40000, 160}, {50, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeout);
        sim.ClearLog();
        plat::ScaledClock fast(50);
        plat::ScopedClock scoped(fast);
        const uint64_t start = fast.NowMs();
        EXPECT_FALSE(printer.ReceiveCompletionStatus(c.timeout));
        const uint64_t took = fast.NowMs() - start;
        EXPECT_GE(took, c.minMs);
        // one exchange may run over (a probe's request and its re-read), and the 50-times clock
        // turns a pause of the machine into seconds
        EXPECT_LT(took, c.minMs + 10000) << "the probes' own exchanges count against the time-out";
        // the simulator logs the last probe on its own thread
        krvtest::WaitUntil([&] { return RealTimeRequests(2) >= c.probes; }, 1s);
        // A probe's answer that comes late in real time (the clock runs 50 times fast) is read as the
        // next cycle's byte, and that cycle sends no probe: on a loaded machine a few go that way.
        EXPECT_LE(RealTimeRequests(2), c.probes);
        EXPECT_GE(RealTimeRequests(2), c.probes > 0 ? 1u : 0u);
    }
    // a reply ends the wait at once
    sim.Send({0x00});
    EXPECT_TRUE(printer.ReceiveCompletionStatus(5000));
}

TEST_F(StatusOverPty, AStatusReplyWithBit10IsNoStatus)
{
    printer.m_myPrtStatus = 0x01;
    sim.ScriptFaults({sim::Fault::Garbage({0x14})});
    EXPECT_TRUE(printer.GetPrtStatus(500));
    EXPECT_EQ(printer.m_myPrtStatus.load(), 0x01) << "nothing stored";
    sim.SetState({.paperEmpty = true});
    EXPECT_TRUE(printer.GetPrtStatus(500));
    EXPECT_EQ(printer.m_myPrtStatus.load(), 0x04);
    EXPECT_EQ(printer.m_myPrevPrtStatus.load(), 0x01);
    EXPECT_TRUE(printer.IsPrtError(kStationReceipt));
    EXPECT_FALSE(printer.IsPrtError(kStationJournal));
}

class StatusOverTcp : public statustest::PrinterSim {
protected:
    void SetUp() override { Open(true); }
};

// A reply ends a run of failures: two failures apart never read as a printer switched off.
TEST_F(StatusOverTcp, AReplyResetsTheCountOfCommunicationErrors)
{
    sim.ScriptFaults({sim::Fault::Silence()});
    EXPECT_FALSE(printer.GetPrtStatus(40));
    EXPECT_EQ(printer.m_CommError.load(), 1);
    EXPECT_TRUE(printer.PowerDetected.load());
    EXPECT_TRUE(printer.GetPrtStatus(400));
    EXPECT_EQ(printer.m_CommError.load(), 0);
    sim.ScriptFaults({sim::Fault::Silence()});
    EXPECT_FALSE(printer.GetPrtStatus(40));
    EXPECT_TRUE(printer.PowerDetected.load()) << "one failure after a reply";
    sim.ScriptFaults({sim::Fault::Silence()});
    EXPECT_FALSE(printer.GetPrtStatus(40));
    EXPECT_FALSE(printer.PowerDetected.load()) << "two in a row";
    EXPECT_EQ(printer.m_CommError.load(), 2);
}

} // namespace

// DeviceEnabled against the simulator: what enabling sends and raises per printer type, the
// threads it starts and the disable stops, and an enable that fails at any step leaving nothing
// running.
#include "tests/prtenable/enable_fixture.h"

#include "DevPrt/PrtPropertyIndex.h"

namespace enabletest {
namespace {

using Step = SO_PrinterDevice::EnableStep;

// The commands the printer got, without the status requests of any kind (how many a status read
// takes depends on how fast the printer answers, and the power watch reads it too).
std::vector<std::string> Sent(const sim::Simulator& sim)
{
    std::vector<std::string> out;
    for (const std::string& c : claimtest::Commands(sim))
        if (c.rfind("10 04 ", 0) != 0)
            out.push_back(c);
    return out;
}

TEST_F(EnableTest, EnablingByPrinterType)
{
    struct Row {
        int32_t type;
        std::vector<std::pair<const char*, const char*>> values;
        std::vector<std::string> sent;
        std::vector<int32_t> events;
        uint32_t serviceBit;
        bool automaticStatus;
        int32_t result = OPOS_SUCCESS;
    };
    const Row rows[] = {
        // reset, then the default code page 999 (in the list of type 6)
        {6, {}, {"1B 40", "1B 74 08", "1B 25 00", "1B 25 00", "1B 74 08"}, {12, 26}, 1, false},
        // reset and set-up; 999 is not in the list and 850 is already selected; stop printing at
        // paper near end
        {7, {}, {"1B 40", "1B 66 01 01", "1B 63 34 01"}, {}, 1, false},
        {7, {{"StopPrintOnPaperLow", "0"}}, {"1B 40", "1B 66 01 01"}, {}, 1, false},
        // neither 999 nor the fallback 999 is in the list: the list's first set (437) is selected;
        // then the international character set of the country
        {8, {{"Country", "France"}}, {"1B 40", "1B 74 08", "1B 25 00", "1B 25 00", "1B 74 00", "1B 52 01"}, {}, 1, false},
        // service bit 2; the double-byte set-up of 999
        {43, {}, {"1B 40", "1B 66 01 01", "1B 74 08", "1B 25 00", "1D F0 01 00", "1B 25 00", "1B 74 08"},
         {12, 26, 27}, 2, false},
        // automatic status on: switched on (1D 61) and configured
        {1, {{"UseUSM", "1"}}, {"1B 40", "1B 66 01 01", "1F 03 70 40"}, {12, 26, 27}, 1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "type " << row.type << (row.values.empty() ? "" : " with ")
                                        << (row.values.empty() ? "" : row.values[0].first));
        P* p = Claimed(row.type, row.values);
        EXPECT_EQ(Enable(p), row.result);
        EXPECT_EQ(p->DeviceEnabled.load(), 1);
        EXPECT_TRUE(PumpUntil([&] { return Events().size() >= row.events.size(); }));
        EXPECT_EQ(Events(), row.events);
        OPOS_SharedComPort* port = GetSharedComPort(0);
        ASSERT_TRUE(port);
        EXPECT_EQ(port->RegisteredServices(), row.serviceBit);
        EXPECT_EQ(port->USM_Enabled.load(), row.automaticStatus);
        // the last command may still be on its way
        EXPECT_TRUE(krvtest::WaitUntil([&] { return Sent(sim).size() >= row.sent.size(); }, std::chrono::seconds(10)));
        std::vector<std::string> sent = Sent(sim);
        const auto automatic = std::find_if(sent.begin(), sent.end(),
                                            [](const std::string& c) { return c.rfind("1D 61 ", 0) == 0; });
        EXPECT_EQ(automatic != sent.end(), row.automaticStatus);
        std::erase_if(sent, [](const std::string& c) { return c.rfind("1D 61 ", 0) == 0; });
        EXPECT_EQ(sent, row.sent);
        const auto alive = p->PrinterThreadsAlive();
        EXPECT_TRUE(alive.asyncSend && alive.watchdog && alive.deviceTimer);

        EXPECT_EQ(Enable(p, 0), OPOS_SUCCESS);
        EXPECT_EQ(p->DeviceEnabled.load(), 0);
        EXPECT_FALSE(AnyThread(*p));
        EXPECT_EQ(port->RegisteredServices(), 0u);
        EXPECT_FALSE(port->USM_Enabled.load());
        CloseAll();
    }
}

// A failure at any step: the step's result, DeviceEnabled 0 and nothing left running; the status
// timer alone may fail without ending the enable.
TEST_F(EnableTest, AFailedEnableLeavesNothingRunning)
{
    struct Row {
        const char* name;
        int32_t type;
        Step step;
        int32_t result;
        bool enabled;
    };
    const Row rows[] = {
        {"reset", 6, Step::kReset, OPOS_E_FAILURE, false},
        {"send thread", 6, Step::kAsyncThread, OPOS_E_FAILURE, false},
        {"watchdog", 6, Step::kWatchdogThread, OPOS_E_FAILURE, false},
        {"paper low command", 7, Step::kPaperLowWrite, OPOS_E_FAILURE, false},
        {"status timer", 6, Step::kTimerThread, OPOS_SUCCESS, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        P* p = Claimed(row.type);
        p->Hooks().enableFault = [&](Step s) { return s == row.step; };
        EXPECT_EQ(Enable(p), row.result);
        EXPECT_EQ(p->DeviceEnabled.load(), row.enabled ? 1 : 0);
        const auto alive = p->PrinterThreadsAlive();
        EXPECT_FALSE(alive.deviceTimer);
        EXPECT_EQ(alive.asyncSend, row.enabled);
        EXPECT_EQ(alive.watchdog, row.enabled);
        EXPECT_EQ(GetSharedComPort(0)->RegisteredServices(), row.enabled ? 1u : 0u);
        EXPECT_EQ(p->m_PowerWatchRun.load(), row.enabled ? 1 : 0) << "the power watch only for an enabled printer";
        if (row.step == Step::kWatchdogThread) {
            EXPECT_NE(trace.Text().find("SetPropertyNumber: CreateThread m_hWatchDogThread failed\n"), std::string::npos);
        }
        if (row.step == Step::kPaperLowWrite) {
            EXPECT_NE(trace.Text().find(
                          "SO_Device:DirectIO: Write to Printer for Stop Print On Paper Low: Failed >> \n"),
                      std::string::npos);
        }
        // the next enable starts afresh
        p->Hooks().enableFault = nullptr;
        EXPECT_EQ(Enable(p, 0), OPOS_SUCCESS);
        EXPECT_EQ(Enable(p), OPOS_SUCCESS);
        EXPECT_EQ(p->DeviceEnabled.load(), 1);
        const auto again = p->PrinterThreadsAlive();
        EXPECT_TRUE(again.asyncSend && again.watchdog && again.deviceTimer);
        CloseAll();
    }
}

// A disable returns once the printer's threads have ended, however busy they were: the send thread
// holding a job and waiting for the answer to its ErrorEvent (events frozen). The enable right after
// it starts them afresh, round after round.
TEST_F(EnableTest, EnablingRightAfterADisableOfBusyThreads)
{
    P* p = Claimed(6);
    ASSERT_EQ(Enable(p), OPOS_SUCCESS);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        p->SetPropertyNumber(PIDX_FreezeEvents, 1);
        sim.Update([](sim::PrinterState& s) { s.coverOpen = true; });
        p->m_AsyncMode = 1;
        p->ResultCode = OPOS_SUCCESS;
        ASSERT_EQ(p->SendRouter(kStationReceipt, 0, true, {'a', '\n'}), OPOS_SUCCESS);
        ASSERT_TRUE(krvtest::WaitUntil([&] { return p->m_status.m_errorAwaitingAnswer.load() != 0; },
                                       std::chrono::seconds(10)));
        EXPECT_EQ(Enable(p, 0), OPOS_SUCCESS);
        EXPECT_FALSE(AnyThread(*p)) << "the disable returned before its threads had ended";
        sim.Update([](sim::PrinterState& s) { s.coverOpen = false; });
        p->SetPropertyNumber(PIDX_FreezeEvents, 0);
        EXPECT_EQ(Enable(p), OPOS_SUCCESS);
        const auto alive = p->PrinterThreadsAlive();
        EXPECT_TRUE(alive.asyncSend && alive.watchdog && alive.deviceTimer);
        PumpUntil([] { return false; }, 10);
    }
}

TEST_F(EnableTest, APrinterThatDoesNotAnswerIsNotEnabled)
{
    P* p = Claimed(6);
    sim.Update([](sim::PrinterState& s) { s.statusSilent = true; });
    EXPECT_EQ(Enable(p), OPOS_E_NOHARDWARE);
    EXPECT_EQ(p->DeviceEnabled.load(), 0);
    EXPECT_EQ(p->m_CommError.load(), 2);
    EXPECT_FALSE(AnyThread(*p));
    EXPECT_EQ(claimtest::CountCommands(sim, "printer status"), 2u) << "one retry";
    EXPECT_EQ(Sent(sim), std::vector<std::string>{}) << "no reset";
    EXPECT_EQ(GetSharedComPort(0)->RegisteredServices(), 0u);
}

TEST_F(EnableTest, EnablingNeedsTheClaimAndChangesOnlyWhatDiffers)
{
    claimtest::MakeEntry(6);
    P* open = Open();
    EXPECT_EQ(Enable(open), OPOS_E_NOTCLAIMED);
    EXPECT_EQ(open->DeviceEnabled.load(), 0);
    EXPECT_EQ(Enable(open, 0), OPOS_SUCCESS) << "disabling a disabled printer";
    CloseAll();

    P* p = Claimed(6);
    EXPECT_EQ(Enable(p), OPOS_SUCCESS);
    const auto* async = p->m_output.m_myHAsync.Control().get();
    sim.ClearLog();
    EXPECT_EQ(Enable(p, 5), OPOS_SUCCESS) << "any value but 0 is on";
    EXPECT_TRUE(sim.Received().empty()) << "enabled twice: no work";
    EXPECT_EQ(p->m_output.m_myHAsync.Control().get(), async);
    EXPECT_EQ(Enable(p, 0), OPOS_SUCCESS);
    EXPECT_EQ(Enable(p, 0), OPOS_SUCCESS);
    EXPECT_FALSE(AnyThread(*p));

    // enabled again: fresh threads
    EXPECT_EQ(Enable(p), OPOS_SUCCESS);
    EXPECT_NE(p->m_output.m_myHAsync.Control().get(), async);
    EXPECT_TRUE(p->PrinterThreadsAlive().asyncSend);

    // a send thread that ended by itself is not waited for
    p->m_output.m_myAsyncSndAct = 0;
    p->WakeAsyncSend();
    ASSERT_TRUE(krvtest::WaitUntil([&] { return p->m_output.m_myAsyncRunning.load() == 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(Enable(p, 0), OPOS_SUCCESS);
    EXPECT_FALSE(AnyThread(*p));
}

TEST_F(EnableTest, AWatchTimeBelowOneTickStartsNoStatusTimer)
{
    P* p = Claimed(6, {{"WatchTime", "100"}});
    EXPECT_EQ(p->m_WatchTicks, 0);
    EXPECT_EQ(Enable(p), OPOS_SUCCESS);
    const auto alive = p->PrinterThreadsAlive();
    EXPECT_FALSE(alive.deviceTimer);
    EXPECT_TRUE(alive.asyncSend && alive.watchdog);
    EXPECT_EQ(Enable(p, 0), OPOS_SUCCESS);
    EXPECT_FALSE(AnyThread(*p));
}

// RecEmpty asks the printer first; SlpEmpty looks once for an absent slip.
TEST_F(EnableTest, RecEmptyAndSlpEmptyAskThePrinter)
{
    P* p = Claimed(1);
    ASSERT_EQ(Enable(p), OPOS_SUCCESS);
    p->CapSlpEmptySensor = 1;
    sim.Update([](sim::PrinterState& s) { s.paperEmpty = true; });
    sim.ClearLog();
    int32_t value = -1;
    p->GetPropertyNumber(prtidx::kRecEmpty, &value);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(claimtest::CountCommands(sim, "printer status"), 1u) << "one status request";

    value = -1;
    p->GetPropertyNumber(prtidx::kSlpEmpty, &value);
    EXPECT_EQ(value, 1) << "no slip";
    EXPECT_EQ(p->ResultCode.load(), OPOS_SUCCESS);
    SetSlip(true, true);
    value = -1;
    p->GetPropertyNumber(prtidx::kSlpEmpty, &value);
    EXPECT_EQ(value, 0) << "a slip is in";
    EXPECT_EQ(p->ResultCode.load(), OPOS_E_TIMEOUT);
}

// FlagWhenIdle on an idle printer raises PTR_SUE_IDLE at once and goes back to 0; while events are
// frozen it waits with the printer's other events, and FreezeEvents 0 raises them in their order.
TEST_F(EnableTest, FrozenEventsComeInTheirOrderWhenFreezeEventsEnds)
{
    P* p = Claimed(6);
    ASSERT_EQ(Enable(p), OPOS_SUCCESS);
    ASSERT_TRUE(PumpUntil([&] { return Events().size() >= 2; }));
    eventMark = control.Count();

    p->SetPropertyNumber(prtidx::kFlagWhenIdle, 1);
    EXPECT_EQ(p->ResultCode.load(), OPOS_SUCCESS);
    EXPECT_EQ(p->FlagWhenIdle.load(), 0);
    ASSERT_TRUE(PumpUntil([&] { return Events().size() >= 1; }));
    EXPECT_EQ(Events(), std::vector<int32_t>{PTR_SUE_IDLE});

    eventMark = control.Count();
    p->SetPropertyNumber(PIDX_FreezeEvents, 1);
    EXPECT_EQ(p->GetFreezeEvents(), 1);
    p->SetPropertyNumber(prtidx::kFlagWhenIdle, 1);
    p->m_AsyncMode = 1;
    ASSERT_EQ(p->SendRouter(kStationReceipt, 0, true, {'a', '\n'}), OPOS_SUCCESS);
    const int32_t id = p->OutputID.load();
    ASSERT_TRUE(krvtest::WaitUntil([&] { return p->m_output.m_readySendList.IsEmpty() && p->State.load() == OPOS_S_IDLE; },
                                   std::chrono::seconds(10)));
    evtest::PumpFor(100);
    EXPECT_EQ(control.Count(), eventMark) << "nothing while frozen";

    p->SetPropertyNumber(PIDX_FreezeEvents, 0);
    EXPECT_EQ(p->ResultCode.load(), OPOS_SUCCESS);
    ASSERT_TRUE(PumpUntil([&] { return control.Count() >= eventMark + 2; }));
    const std::vector<evtest::Call> calls = control.Calls();
    std::vector<std::string> got;
    for (size_t i = eventMark; i < calls.size(); ++i)
        got.push_back(calls[i].name + " " + std::to_string(calls[i].a));
    EXPECT_EQ(got, (std::vector<std::string>{"SOStatusUpdate 1001", "SOOutputComplete " + std::to_string(id)}));
}

// Back from a power loss the printer gets its character set again; the watch's first report after
// the enable (the printer was never away) changes nothing, AsyncMode included.
TEST_F(EnableTest, TheCharacterSetIsSelectedAgainAfterAPowerLoss)
{
    P* p = Claimed(6);
    ASSERT_EQ(Enable(p), OPOS_SUCCESS);
    p->m_AsyncMode = 1;
    sim.ClearLog();
    p->PowerState = OPOS_PS_ONLINE;
    p->OnPowerStateChanged();
    EXPECT_EQ(p->m_AsyncMode.load(), 1);
    EXPECT_TRUE(p->m_output.m_readySendList.IsEmpty());
    EXPECT_EQ(claimtest::CountCommands(sim, "code table"), 0u);

    p->m_AsyncMode = 0;
    p->PowerState = OPOS_PS_OFF_OFFLINE;
    p->OnPowerStateChanged();
    p->PowerState = OPOS_PS_ONLINE;
    p->OnPowerStateChanged();
    EXPECT_TRUE(krvtest::WaitUntil([&] { return Sent(sim).size() >= 4; }, std::chrono::seconds(10)));
    EXPECT_EQ(Sent(sim), (std::vector<std::string>{"1B 74 08", "1B 25 00", "1B 25 00", "1B 74 08"}));
}

// Back from a loss of any kind (switched off as advanced power reporting sees it, offline, off and
// offline) the printer is set up again: its character set is selected, it accepts data in error
// again, and its automatic status is switched on again.
TEST_F(EnableTest, ThePrinterIsSetUpAgainAfterEveryKindOfLoss)
{
    for (const int32_t loss : {OPOS_PS_OFF, OPOS_PS_OFFLINE, OPOS_PS_OFF_OFFLINE}) {
        SCOPED_TRACE(loss);
        // no power watch: the test reports the changes
        P* p = Claimed(1, {{"UseUSM", "1"}, {"USBAccept", "1"}, {"CapPowerReporting", "0"}});
        ASSERT_EQ(Enable(p), OPOS_SUCCESS);
        // what the enable sent is in before the log is cleared
        ASSERT_TRUE(krvtest::WaitUntil(
            [&] {
                return claimtest::CountCommands(sim, "automatic status") >= 1 &&
                       claimtest::CountCommands(sim, "printer configuration") >= 1;
            },
            std::chrono::seconds(10)));
        sim.ClearLog();
        p->PowerState = loss;
        p->OnPowerStateChanged();
        p->PowerState = OPOS_PS_ONLINE;
        p->OnPowerStateChanged();
        EXPECT_TRUE(krvtest::WaitUntil(
            [&] {
                return claimtest::CountCommands(sim, "code table") >= 1 &&
                       claimtest::CountCommands(sim, "accept in error") >= 1 &&
                       claimtest::CountCommands(sim, "automatic status") >= 1;
            },
            std::chrono::seconds(10)))
            << testing::PrintToString(Sent(sim));
        EXPECT_TRUE(GetSharedComPort(0)->USM_Enabled.load());
        EXPECT_EQ(Enable(p, 0), OPOS_SUCCESS);
        CloseAll();
    }
}

}  // namespace
}  // namespace enabletest

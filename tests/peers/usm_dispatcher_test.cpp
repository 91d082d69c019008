// The unsolicited-status dispatcher of a channel: which hook each status event reaches, and its life.
#include "comm/service_pointer.h"
#include "comm/shared_port.h"
#include "platform/handle.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "tests/peers/stand_in.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using Events = std::vector<int>;

// Stops a channel's dispatcher and empties the service pointers when the test ends, also after a
// failed assertion (before the clock the dispatcher runs on goes).
struct StopOnExit {
    StandIn& service;
    int32_t channel;
    SO_DeviceCommon* open = nullptr; // the printer and drawer of the process
    ~StopOnExit()
    {
        service.CloseUSMThread(channel);
        pPrtSO.Clear(open);
        pDrawerSO.Clear(open);
    }
};

// Hook slots: 16 cover, 17 receipt paper, 18 drawer open, 19 drawer closed, 20/21 slip empty/low.
bool WaitForHooks(StandIn& s, size_t n)
{
    return krvtest::WaitUntil([&] { return s.Hooks().size() >= n; });
}

// The printer and the drawer of the process are stand-ins; a third service starts the dispatcher.
class UsmDispatcher : public ::testing::Test {
public:
    void SetUp() override
    {
        pPrtSO.Set(&printer);
        pDrawerSO.Set(&drawer);
        starter.CreateUSMThread(kChannel);
        ASSERT_TRUE(starter.m_hUSMThread);
    }
    void TearDown() override
    {
        starter.CloseUSMThread(kChannel);
        pPrtSO.Clear(&printer);
        pDrawerSO.Clear(&drawer);
    }

    static constexpr int32_t kChannel = 3;
    plat::ScaledClock clock{20}; // the dispatcher's first look after 50 ms
    plat::ScopedClock scoped{clock};
    StandIn printer{"POSPrinter", kChannel, "P"};
    StandIn drawer{"CashDrawer", kChannel, "P"};
    StandIn starter{"MICR", kChannel, "P"};
};

TEST_F(UsmDispatcher, EachEventReachesItsHook)
{
    struct Case {
        const char* what;
        std::shared_ptr<plat::Event> StandIn::*event;
        StandIn UsmDispatcher::*target; // null: no hook
        int hook;
        bool manualReset;
    } cases[] = {
        {"receipt paper", &StandIn::m_USMRecPaperEvent, &UsmDispatcher::printer, 17, true},
        {"cover", &StandIn::m_USMCoverErrorEvent, &UsmDispatcher::printer, 16, true},
        {"error clear", &StandIn::m_USMErrorClearEvent, nullptr, 0, true},
        {"recoverable error", &StandIn::m_USMRecoverableErrorEvent, nullptr, 0, true},
        {"drawer open", &StandIn::m_USMCashDrawerOpenEvent, &UsmDispatcher::drawer, 18, false},
        {"drawer closed", &StandIn::m_USMCashDrawerCloseEvent, &UsmDispatcher::drawer, 19, false},
        {"slip paper empty", &StandIn::m_USMSlipPaperEmptyEvent, &UsmDispatcher::printer, 20, false},
        {"slip paper low", &StandIn::m_USMSlipPaperLowEvent, &UsmDispatcher::printer, 21, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Events printerBefore = printer.Hooks(), drawerBefore = drawer.Hooks();
        plat::Event& event = *(starter.*c.event);
        event.Set();
        if (c.target) {
            StandIn& target = this->*c.target;
            ASSERT_TRUE(WaitForHooks(target, (&target == &printer ? printerBefore : drawerBefore).size() + 1));
            EXPECT_EQ(target.Hooks().back(), c.hook);
        } else {
            // The dispatcher resets it; no hook is called.
            krvtest::WaitUntil([&] {
                if (!event.Wait(0))
                    return true;
                event.Set();
                return false;
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(event.Wait(0)) << "left set";
        EXPECT_EQ(printer.Hooks().size() + drawer.Hooks().size(),
                  printerBefore.size() + drawerBefore.size() + (c.target ? 1 : 0));
    }
}

// The channel's port holds the dispatcher's events while it runs: its receive thread signals them
// there. A stop takes them back and closes their handles.
TEST_F(UsmDispatcher, ThePortHoldsTheEventsWhileTheDispatcherRuns)
{
    OPOS_SharedComPort* port = GetSharedComPort(kChannel);
    ASSERT_NE(port, nullptr);
    const std::pair<int, std::shared_ptr<plat::Event> StandIn::*> slots[] = {
        {kUsmReceiptPaper, &StandIn::m_USMRecPaperEvent},
        {kUsmCover, &StandIn::m_USMCoverErrorEvent},
        {kUsmRecoverableError, &StandIn::m_USMRecoverableErrorEvent},
        {kUsmErrorClear, &StandIn::m_USMErrorClearEvent},
        {kUsmDrawerClosed, &StandIn::m_USMCashDrawerCloseEvent},
        {kUsmDrawerOpen, &StandIn::m_USMCashDrawerOpenEvent},
        {kUsmSlipPaperEmpty, &StandIn::m_USMSlipPaperEmptyEvent},
        {kUsmSlipPaperLow, &StandIn::m_USMSlipPaperLowEvent},
    };
    std::vector<plat::Handle> handles;
    for (const auto& [slot, field] : slots) {
        handles.push_back(port->m_usmEvents[slot].load());
        EXPECT_EQ(plat::LookupHandleAs<plat::Event>(handles.back()), starter.*field) << slot;
    }
    plat::LookupHandleAs<plat::Event>(port->m_usmEvents[kUsmDrawerOpen])->Set();
    ASSERT_TRUE(WaitForHooks(drawer, 1));
    EXPECT_EQ(drawer.Hooks(), Events{18});

    starter.CloseUSMThread(kChannel);
    for (size_t i = 0; i < handles.size(); ++i) {
        EXPECT_EQ(port->m_usmEvents[slots[i].first].load(), plat::kNoHandle);
        EXPECT_EQ(plat::LookupHandle(handles[i]), nullptr);
    }
    EXPECT_FALSE(starter.m_hUSMThread);
}

// Drawer changes signalled while the dispatcher is busy in another hook (closed, open, closed,
// open) come out in their order or as their last state, never reordered: the last report is the
// sensor's state, open.
TEST_F(UsmDispatcher, DrawerChangesDuringABusyHookEndInTheSensorsState)
{
    OPOS_SharedComPort* port = GetSharedComPort(kChannel);
    ASSERT_NE(port, nullptr);
    std::atomic<bool> inCover{false}, go{false};
    printer.inHook = [&](int slot) {
        if (slot != 16)
            return;
        inCover = true;
        krvtest::WaitUntil([&] { return go.load(); });
    };
    starter.m_USMCoverErrorEvent->Set();
    ASSERT_TRUE(krvtest::WaitUntil([&] { return inCover.load(); }));
    // as the receive thread reports them: the state first, then its event
    for (const bool open : {false, true, false, true}) {
        port->m_drawerSensed = open ? kDrawerSensedOpen : kDrawerSensedClosed;
        (open ? starter.m_USMCashDrawerOpenEvent : starter.m_USMCashDrawerCloseEvent)->Set();
    }
    go = true;
    // served after every drawer event set before it (lower indexes first)
    starter.m_USMSlipPaperLowEvent->Set();
    const bool served = WaitForHooks(printer, 2);
    printer.inHook = nullptr;
    port->m_drawerSensed = kDrawerSensedNone;
    ASSERT_TRUE(served);
    EXPECT_EQ(printer.Hooks(), (Events{16, 21}));
    const Events reports = drawer.Hooks();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), 18) << ::testing::PrintToString(reports) << ": the drawer is open";
}

// Events signalled together are handled in the order of the wait array, the two drawer events as
// one report of the sensor's state; with no printer or drawer open they reach nothing.
TEST(UsmDispatcherOrder, SimultaneousEventsInIndexOrderAndNothingWhileEmpty)
{
    plat::ScaledClock clock(20); // the dispatcher's first look after 50 ms
    plat::ScopedClock scoped(clock);
    StandIn both("POSPrinter", 4, "P"), starter("MICR", 4, "P");
    StopOnExit stop{starter, 4, &both};
    starter.CreateUSMThread(4);
    for (auto* e : {&starter.m_USMSlipPaperLowEvent, &starter.m_USMSlipPaperEmptyEvent, &starter.m_USMCashDrawerCloseEvent,
                    &starter.m_USMCashDrawerOpenEvent, &starter.m_USMCoverErrorEvent, &starter.m_USMRecPaperEvent})
        (*e)->Set();
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // nobody open: the events go nowhere
    starter.CloseUSMThread(4);
    EXPECT_EQ(both.Hooks(), Events{});

    // Again with one service as printer and drawer, the events set before the first look; the
    // drawer was opened, then closed: one report, closed.
    OPOS_SharedComPort* port = GetSharedComPort(4);
    ASSERT_NE(port, nullptr);
    pPrtSO.Set(&both);
    pDrawerSO.Set(&both);
    starter.CreateUSMThread(4);
    for (auto* e : {&starter.m_USMSlipPaperLowEvent, &starter.m_USMSlipPaperEmptyEvent, &starter.m_USMCashDrawerOpenEvent,
                    &starter.m_USMCashDrawerCloseEvent, &starter.m_USMCoverErrorEvent, &starter.m_USMRecPaperEvent}) {
        if (e == &starter.m_USMCashDrawerOpenEvent)
            port->m_drawerSensed = kDrawerSensedOpen;
        if (e == &starter.m_USMCashDrawerCloseEvent)
            port->m_drawerSensed = kDrawerSensedClosed;
        (*e)->Set();
    }
    const bool served = WaitForHooks(both, 5);
    port->m_drawerSensed = kDrawerSensedNone;
    ASSERT_TRUE(served);
    EXPECT_EQ(both.Hooks(), (Events{17, 16, 19, 20, 21}));
}

// Services of one channel share one dispatcher; it stops when asked, and a later start makes a new one.
TEST(UsmDispatcherLife, OneDispatcherPerChannel)
{
    StandIn a("POSPrinter", 6, "P"), b("CashDrawer", 6, "P"), other("POSPrinter", 7, "Q");
    a.CreateUSMThread(6);
    b.CreateUSMThread(6);
    other.CreateUSMThread(7);
    ASSERT_TRUE(a.m_hUSMThread && b.m_hUSMThread && other.m_hUSMThread);
    EXPECT_EQ(a.m_hUSMThread, b.m_hUSMThread);
    EXPECT_EQ(a.m_USMRecPaperEvent, b.m_USMRecPaperEvent);
    EXPECT_NE(a.m_hUSMThread, other.m_hUSMThread);
    EXPECT_EQ(a.m_USMWaitHandles[1], a.m_USMRecPaperEvent.get());
    EXPECT_EQ(a.m_USMWaitHandles[5], a.m_USMCashDrawerOpenEvent.get());

    const auto shared = a.m_hUSMThread;
    a.CloseUSMThread(6); // stops at once, also inside its first second
    EXPECT_FALSE(shared->Running());
    EXPECT_FALSE(a.m_hUSMThread);
    EXPECT_TRUE(other.m_hUSMThread->Running());

    b.CreateUSMThread(6);
    EXPECT_NE(b.m_hUSMThread, shared);
    EXPECT_TRUE(b.m_hUSMThread->Running());
    b.CloseUSMThread(6);
    other.CloseUSMThread(7);
}

} // namespace

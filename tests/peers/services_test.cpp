// The frame of the cash drawer, MICR and check scanner services: construction, the answers of their
// operations and methods by state, the drawer's pointer and the calls the printer makes on them.
#include "DevPrt/SO_PrinterDevice.h"
#include "comm/peers.h"
#include "comm/service_pointer.h"
#include "devices/DevChk/SO_ScannerDevice.h"
#include "devices/SO_DrawerDevice.h"
#include "devices/SO_MICRDevice.h"
#include "platform/event.h"
#include "tests/peers/stand_in.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

namespace {

// The states a service object passes: closed, opened, claimed (disabled), enabled.
enum StateIndex { kClosed, kOpen, kClaimed, kEnabled };
// Indexed by StateIndex, so the names must stay in the order of the enum.
const char* const kStateNames[] = {"closed", "open, not claimed", "claimed, disabled", "enabled"};

// Writes the three state fields directly, without OpenService, Claim or an enable. The states
// build on each other: kClaimed gives an idle State, Claimed 1 and DeviceEnabled 0, and kEnabled
// differs from it in the last field alone.
void Put(SO_DeviceCommon& s, StateIndex state)
{
    s.State = state == kClosed ? OPOS_S_CLOSED : OPOS_S_IDLE;
    // Relies on the enum order: kClaimed and kEnabled both count as claimed.
    s.Claimed = state >= kClaimed ? 1 : 0;
    s.DeviceEnabled = state == kEnabled ? 1 : 0;
}

// One operation with its arguments bound in, and the code it must answer in each of the four
// states.
template <class Service>
struct Row {
    const char* method;
    // May also set fields before the call, as the OpenDrawer row does; the service is discarded
    // afterwards, so this does not leak into another case.
    std::function<int32_t(Service&)> call;
    // Read {101, 112, 0, 0} as 101 when closed, 112 when open but not claimed, and 0 when claimed,
    // whether disabled or enabled.
    int32_t expected[4]; // by StateIndex
};

// Runs each row once per state, so a table of 10 rows makes 40 calls, and checks the answer both
// as returned and as left in the service.
template <class Service>
void RunTable(const std::vector<Row<Service>>& rows)
{
    for (const auto& row : rows)
        for (int state = kClosed; state <= kEnabled; ++state) {
            // The checks below are shared by all cases; the trace tells which row and state
            // failed.
            SCOPED_TRACE(std::string(row.method) + ", " + kStateNames[state]);
            // A fresh service for each case: Close, Claim or Release may change the state, and the
            // next case must not start from what they left.
            Service s(nullptr);
            Put(s, static_cast<StateIndex>(state));
            const int32_t expected = row.expected[state];
            EXPECT_EQ(row.call(s), expected);
            // The code must also be stored in ResultCode. A new service already holds
            // OPOS_E_CLOSED there, so for rows that expect 101 when closed it is the other columns
            // that show the method stores its answer.
            EXPECT_EQ(s.ResultCode.load(), expected);
        }
}

TEST(NeighbourServices, ConstructionLeavesThemClosed)
{
    SO_DrawerDevice drawer(nullptr);
    SO_MICRDevice micr(nullptr);
    SO_ScannerDevice scanner(nullptr);
    // The casts give the braced list a single element type; three different pointer types would
    // not compile here.
    for (SO_DeviceCommon* s : {static_cast<SO_DeviceCommon*>(&drawer), static_cast<SO_DeviceCommon*>(&micr),
                               static_cast<SO_DeviceCommon*>(&scanner)}) {
        // Start from values that differ from the expected ones, so that a getter that writes
        // nothing fails the checks.
        int32_t state = 0, rc = 0;
        s->GetPropertyNumber(PIDX_State, &state);
        s->GetPropertyNumber(PIDX_ResultCode, &rc);
        EXPECT_EQ(state, OPOS_S_CLOSED);
        EXPECT_EQ(rc, OPOS_E_CLOSED);
        char text[16] = "unchanged";
        // Goes in as the size of the buffer, 16, and comes back as the length of the answer with
        // its terminator: 7 characters of "[Error]" plus 1 make 8.
        int32_t length = sizeof text;
        s->GetPropertyString(1000003, text, &length); // DeviceName
        if (s != &micr) {
            EXPECT_STREQ(text, "[Error]");
            EXPECT_EQ(length, 8);
        }
    }
    EXPECT_EQ(drawer.m_Position, 1);
    EXPECT_EQ(drawer.m_CashDrawerTyp, 1);
    EXPECT_EQ(drawer.m_MinClaimTimeoutValue, -5);
    EXPECT_EQ(micr.m_MinClaimTimeoutValue, -5);

    int32_t checkType = 0, countryCode = 0;
    micr.GetPropertyNumber(6001, &checkType);
    micr.GetPropertyNumber(6002, &countryCode);
    EXPECT_EQ(checkType, 99);
    EXPECT_EQ(countryCode, 99);
    // Overwrite one number and one text first, so that the clear has something to undo.
    micr.m_MICRData.CheckType = 1;
    std::strcpy(micr.m_MICRData.AccountNumber, "123");
    EXPECT_EQ(micr.ClearInputProperties(), OPOS_SUCCESS); // in any state
    EXPECT_EQ(micr.m_MICRData.CheckType, 99);
    EXPECT_STREQ(micr.m_MICRData.AccountNumber, "");
}

// A drawer put into each state by hand (no entry, no semaphore, no channel): the state answers come
// first, and what needs the device fails rather than make up an answer.
TEST(NeighbourServices, DrawerAnswersByState)
{
    using D = SO_DrawerDevice;
    // A bad argument is refused ahead of the state: Claim(-2) gives 106 even when closed, where
    // Claim(0) gives 101. For CheckHealth(1) and OpenDrawer the enabled column is 111: the state
    // checks pass and the device step then fails. An open but unclaimed drawer answers 105, the
    // same as a claimed, disabled one.
    RunTable<D>({
        {"OpenService", [](D& d) { return d.OpenService("CashDrawer", "X"); }, {104, 106, 106, 106}},
        {"Close", [](D& d) { return d.Close(); }, {101, 0, 0, 0}},
        {"Claim(-2)", [](D& d) { return d.Claim(-2); }, {106, 106, 106, 106}},
        {"Claim(0)", [](D& d) { return d.Claim(0); }, {101, 112, 0, 0}},
        {"Release", [](D& d) { return d.Release(); }, {106, 106, 0, 0}},
        {"CheckHealth(1)", [](D& d) { return d.CheckHealth(1); }, {101, 105, 105, 111}},
        {"CheckHealth(2)", [](D& d) { return d.CheckHealth(2); }, {101, 105, 105, 106}},
        {"COFreezeEvents", [](D& d) { return d.COFreezeEvents(1); }, {101, 0, 0, 0}},
        {"ClearInput", [](D& d) { return d.ClearInput(); }, {106, 106, 106, 106}},
        {"ClearOutput", [](D& d) { return d.ClearOutput(); }, {106, 106, 106, 106}},
        {"DirectIO", [](D& d) { return d.DirectIO(0, nullptr, nullptr, nullptr); }, {106, 106, 106, 106}},
        {"OpenDrawer (no channel)",
         [](D& d) {
             d.m_DisableImmedPoll = 1;
             return d.OpenDrawer();
         },
         {101, 105, 105, 111}},
        {"WaitForDrawerClose (closed drawer)",
         [](D& d) {
             d.m_KeepRunning = 1;
             d.m_StatusValid = 1;
             return d.WaitForDrawerClose(100, 1000, 100, 100);
         },
         {101, 105, 105, 0}},
        {"ResetStatistics", [](D& d) { return d.ResetStatistics(); }, {101, 105, 105, 106}},
        {"RetrieveStatistics", [](D& d) { return d.RetrieveStatistics(); }, {101, 105, 105, 106}},
        {"UpdateStatistics", [](D& d) { return d.UpdateStatistics(); }, {101, 105, 105, 106}},
    });
}

TEST(NeighbourServices, MICRAnswersByState)
{
    using M = SO_MICRDevice;
    // Unlike the drawer, operations that need the device tell the two middle states apart: 103
    // while not claimed, then 105 while claimed but disabled. A timeout of -1 passes the argument
    // check and reaches those answers, while -2 gives 106 in all four states. EndInsertion and
    // EndRemoval run here with no matching Begin call before them.
    RunTable<M>({
        {"OpenService", [](M& m) { return m.OpenService("MICR", "X"); }, {104, 106, 106, 106}},
        {"Close", [](M& m) { return m.Close(); }, {101, 0, 0, 0}},
        {"Claim(-2)", [](M& m) { return m.Claim(-2); }, {106, 106, 106, 106}},
        {"Claim(0)", [](M& m) { return m.Claim(0); }, {101, 112, 0, 0}},
        {"Release", [](M& m) { return m.Release(); }, {101, 106, 0, 0}},
        {"CheckHealth(2)", [](M& m) { return m.CheckHealth(2); }, {101, 103, 105, 106}},
        {"COFreezeEvents", [](M& m) { return m.COFreezeEvents(1); }, {101, 0, 0, 0}},
        {"ClearInput", [](M& m) { return m.ClearInput(); }, {101, 103, 0, 0}},
        {"ClearOutput", [](M& m) { return m.ClearOutput(); }, {106, 106, 106, 106}},
        {"DirectIO", [](M& m) { return m.DirectIO(500, nullptr, nullptr, nullptr); }, {101, 0, 0, 0}},
        {"BeginInsertion", [](M& m) { return m.BeginInsertion(1000); }, {101, 103, 105, 111}},
        {"BeginInsertion(-2)", [](M& m) { return m.BeginInsertion(-2); }, {106, 106, 106, 106}},
        {"EndInsertion", [](M& m) { return m.EndInsertion(); }, {101, 103, 105, 106}},
        {"BeginRemoval", [](M& m) { return m.BeginRemoval(-1); }, {101, 103, 105, 111}},
        {"EndRemoval", [](M& m) { return m.EndRemoval(); }, {101, 103, 105, 106}},
        {"ResetStatistics", [](M& m) { return m.ResetStatistics("x"); }, {101, 103, 105, 0}},
        {"RetrieveStatistics", [](M& m) { return m.RetrieveStatistics(nullptr); }, {101, 103, 105, 0}},
        {"UpdateStatistics", [](M& m) { return m.UpdateStatistics("x"); }, {101, 103, 105, 0}},
        {"ClearInputProperties", [](M& m) { return m.ClearInputProperties(); }, {0, 0, 0, 0}},
    });
}

TEST(NeighbourServices, ScannerAnswersByState)
{
    using C = SO_ScannerDevice;
    // The order of the checks differs by method: ClearOutput looks at the state first (101, 103,
    // then 106), where the drawer and the MICR answer 106 in all four states. DirectIO needs a
    // claim here, though not an enabled device; the MICR's needs neither once open.
    RunTable<C>({
        {"OpenService", [](C& c) { return c.OpenService("CheckScanner", "X"); }, {104, 106, 106, 106}},
        {"Close", [](C& c) { return c.Close(); }, {101, 0, 0, 0}},
        {"Claim(-2)", [](C& c) { return c.Claim(-2); }, {106, 106, 106, 106}},
        {"Claim(0)", [](C& c) { return c.Claim(0); }, {101, 112, 0, 0}},
        {"Release", [](C& c) { return c.Release(); }, {101, 106, 0, 0}},
        {"CheckHealth(3)", [](C& c) { return c.CheckHealth(3); }, {101, 103, 105, 106}},
        {"COFreezeEvents", [](C& c) { return c.COFreezeEvents(0); }, {101, 0, 0, 0}},
        {"ClearInput", [](C& c) { return c.ClearInput(); }, {101, 103, 0, 0}},
        {"ClearOutput", [](C& c) { return c.ClearOutput(); }, {101, 103, 106, 106}},
        {"DirectIO", [](C& c) { return c.DirectIO(1, nullptr, nullptr, nullptr); }, {101, 103, 0, 0}},
        {"BeginInsertion", [](C& c) { return c.BeginInsertion(-1); }, {101, 103, 105, 111}},
        {"BeginInsertion(-7)", [](C& c) { return c.BeginInsertion(-7); }, {106, 106, 106, 106}},
        {"EndInsertion", [](C& c) { return c.EndInsertion(); }, {101, 103, 105, 106}},
        {"BeginRemoval", [](C& c) { return c.BeginRemoval(500); }, {101, 103, 105, 111}},
        {"EndRemoval", [](C& c) { return c.EndRemoval(); }, {101, 103, 105, 106}},
        {"RetrieveImage", [](C& c) { return c.RetrieveImage(0); }, {101, 103, 105, 106}},
        {"ResetStatistics", [](C& c) { return c.ResetStatistics(); }, {101, 103, 105, 106}},
        {"RetrieveStatistics", [](C& c) { return c.RetrieveStatistics(); }, {101, 103, 105, 106}},
        {"UpdateStatistics", [](C& c) { return c.UpdateStatistics(); }, {101, 103, 105, 106}},
    });
}

TEST(NeighbourServices, DrawerPositionAndStatusThreadPause)
{
    EXPECT_EQ(SO_DrawerDevice::GetDrawerPosition(nullptr), -1);
    SO_DrawerDevice drawer(nullptr);
    EXPECT_EQ(SO_DrawerDevice::GetDrawerPosition(&drawer), 1);
    // The position is read from the field at each call, so a change after construction shows at
    // once.
    drawer.m_Position = 2;
    EXPECT_EQ(SO_DrawerDevice::GetDrawerPosition(&drawer), 2);

    // A wait of 0 polls without blocking. The event is set while the status thread may run, and a
    // pause resets it.
    EXPECT_TRUE(drawer.m_hStatusWait->Wait(0)); // created signalled
    drawer.PauseStatusThread(1);
    EXPECT_FALSE(drawer.m_hStatusWait->Wait(0));
    // Pauses do not count up: after two of them a single resume sets the event again.
    drawer.PauseStatusThread(1);
    EXPECT_FALSE(drawer.m_hStatusWait->Wait(0));
    drawer.PauseStatusThread(0);
    EXPECT_TRUE(drawer.m_hStatusWait->Wait(0));
    EXPECT_TRUE(drawer.m_hStatusWait->Wait(0)); // manual reset: it stays set
}

// The faces through which the printer and its neighbours reach each other: each service shows its
// own and no other, and a service of the printer's class that is no printer shows none, so that the
// station switches on pPrtSO pass it by.
TEST(NeighbourServices, FacesByKind)
{
    SO_PrinterDevice printer(nullptr);
    SO_DrawerDevice drawer(nullptr);
    SO_MICRDevice micr(nullptr);
    SO_ScannerDevice scanner(nullptr);
    // Has the printer's service class but not its type, so a face chosen by class alone would
    // wrongly take it for a printer.
    StandIn standIn(kClassPrinter, 0, "ENTRY");
    // The flags say which of the three lookups must give a non-null face; the null service must
    // give none.
    const struct {
        const char* name;
        SO_DeviceCommon* service;
        bool printer, channel, drawer;
    } rows[] = {
        {"printer", &printer, true, false, false},   {"drawer", &drawer, false, true, true},
        {"MICR", &micr, false, true, false},         {"scanner", &scanner, false, false, false},
        {"stand-in", &standIn, false, false, false}, {"none", nullptr, false, false, false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(PrinterPeer(r.service) != nullptr, r.printer) << r.name;
        EXPECT_EQ(ChannelPeer(r.service) != nullptr, r.channel) << r.name;
        EXPECT_EQ(DrawerPeer(r.service) != nullptr, r.drawer) << r.name;
    }
    drawer.m_Position = 2;
    EXPECT_EQ(DrawerPosition(&drawer), 2);
    // Any service may be passed; one that is no drawer answers -1, as null does, which differs
    // from the positions 1 and 2 used here.
    EXPECT_EQ(DrawerPosition(&micr), -1);
    EXPECT_EQ(DrawerPosition(nullptr), -1);

    // With a service in the pointer that is no printer, the switch must return without touching
    // printer fields that the object does not have.
    pPrtSO.Set(&standIn);
    SelectReceiptStation();
    pPrtSO.Clear(&standIn);
    // Set all three fields away from what the switch leaves, so that each later check proves a
    // write.
    printer.m_myStation = kStationSlip;
    printer.m_myPrintStation = kStationSlip;
    printer.m_myBegRemoval = 1;
    pPrtSO.Set(&printer);
    SelectReceiptStation();
    // The pointer outlives this test; left set, it would refer to a destroyed local.
    pPrtSO.Clear(&printer);
    EXPECT_EQ(printer.m_myStation.load(), kStationReceipt);
    EXPECT_EQ(printer.m_myPrintStation.load(), kStationReceipt);
    EXPECT_EQ(printer.m_myBegRemoval.load(), 0);
}

// Two drawers: the one opened last is current; closing the other leaves it current, and closing it
// empties the pointer.
TEST(NeighbourServices, OnlyTheCurrentDrawerEmptiesPDrawerSO)
{
    // On the heap, so that it can be destroyed while the second drawer is still current.
    auto first = std::make_unique<SO_DrawerDevice>(nullptr);
    SO_DrawerDevice second(nullptr);
    for (SO_DrawerDevice* d : {first.get(), &second}) {
        // Close answers 101 on a closed drawer, so each is marked open by hand before it joins.
        d->State = OPOS_S_IDLE;
        d->JoinPeers();
    }
    EXPECT_EQ(pDrawerSO.Peek(), &second);
    EXPECT_EQ(first->Close(), OPOS_SUCCESS);
    // Destruction, like the Close before it, must leave another drawer's entry in the pointer
    // alone.
    first.reset();
    EXPECT_EQ(pDrawerSO.Peek(), &second);
    EXPECT_EQ(second.Close(), OPOS_SUCCESS);
    EXPECT_EQ(pDrawerSO.Peek(), nullptr);
}

// A thread keeps calling a hook through the pointer while the service clears it and is destroyed:
// once Clear has returned, no call is inside the service, and none reaches it any more.
TEST(ServicePointer, ClearWaitsForTheCallsInside)
{
    CServicePointer pointer;
    auto service = std::make_unique<StandIn>("CashDrawer", 0, "P");
    // Each hook lasts about 2 ms, which makes it likely that Clear arrives while a call is inside
    // the service.
    service->hookDelayMs = 2;
    pointer.Set(service.get());
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::thread caller([&] {
        // Call returns true when it reached a service, so calls counts finished hooks; once the
        // pointer is empty the thread merely yields until stopped.
        while (!stop.load())
            if (pointer.Call([](SO_DeviceCommon* s) { s->OnCashDrawerOpen(); }))
                calls.fetch_add(1);
            else
                std::this_thread::yield();
    });
    // Three finished calls show that the thread is really calling before Clear is tried.
    while (calls.load() < 3)
        std::this_thread::yield();
    EXPECT_TRUE(pointer.Clear(service.get()));
    // Taken after Clear, when no hook can still add an entry, and before the service that holds
    // the list is destroyed.
    const size_t seen = service->Hooks().size();
    service.reset(); // any later call would be a use after free
    // Leaves the thread time to try the empty pointer, so that a call slipping through would
    // happen before the stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    caller.join();
    // Compared after the join, because a hook records itself before the caller counts it: with 5
    // hooks recorded, calls may still be 4 when Clear returns.
    EXPECT_EQ(static_cast<size_t>(calls.load()), seen);
}

// Clear from inside a hook called through the same pointer returns (it does not wait for itself);
// Clear for another service changes nothing.
TEST(ServicePointer, AHookMayClearItsOwnPointer)
{
    CServicePointer pointer;
    // Both have the same class, channel and entry, so Clear can tell them apart by address alone.
    StandIn a("POSPrinter", 0, "P"), b("POSPrinter", 0, "P");
    pointer.Set(&a);
    EXPECT_FALSE(pointer.Clear(&b));
    EXPECT_EQ(pointer.Peek(), &a);
    // Clear runs on the thread that is itself inside Call; waiting for that call to end would hang
    // here. The outer Call still returns true, since it did reach the service.
    EXPECT_TRUE(pointer.Call([&](SO_DeviceCommon* s) { EXPECT_TRUE(pointer.Clear(s)); }));
    EXPECT_EQ(pointer.Peek(), nullptr);
    // On an empty pointer the function is not run and Call reports false.
    EXPECT_FALSE(pointer.Call([](SO_DeviceCommon*) { ADD_FAILURE() << "called while empty"; }));
}

} // namespace

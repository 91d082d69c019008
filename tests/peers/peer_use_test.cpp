// The services of one device reach each other only through a use of the peer (CPeerUse): the use is
// taken before the call and held across every wait inside it, a peer that closes waits for the uses
// of it to end, and so does its destructor. Each interleaving is driven by hooks: the caller stops
// right after it has taken the peer up, while another thread closes and frees the peer.
#include "tests/claim/claim_fixture.h"

#include "DevPrt/SO_PrinterDevice.h"
#include "comm/peers.h"
#include "devices/DevChk/SO_ScannerDevice.h"
#include "devices/SO_DrawerDevice.h"
#include "devices/SO_MICRDevice.h"
#include "tests/support/wait.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace {

using claimtest::MakeEntry;
using claimtest::P;
using claimtest::PortOpenCount;
using claimtest::ShareChannel;
using krvtest::WaitUntil;

// A caller stopped on the peer it has taken up (its peerCall hook), while the test frees that peer
// on a thread of its own. The caller goes on once the freeing thread has ended or waits for the
// caller's use: whichever came first tells whether the peer was freed under the caller.
struct PeerRace {
    SO_DeviceCommon& caller;
    SO_DeviceCommon* peer;
    bool freedUnder = false; // the peer was freed while the caller held it
    bool waited = false;     // the peer's close or destruction waited for the caller's use
    std::atomic<bool> letGo{false}; // the caller goes on

    // `call` on a thread of its own, stopped at its first call to the peer; meanwhile `free`.
    void Run(const std::function<void()>& call, const std::function<void()>& free)
    {
        std::atomic<bool> taken{false}, freed{false}, waiting{false};
        caller.Hooks().peerCall = [&](SO_DeviceCommon* reached) {
            if (reached == peer && !taken.exchange(true)) {
                EXPECT_TRUE(WaitUntil([&] { return letGo.load(); })) << "the caller was never let go";
            }
        };
        peer->Hooks().useWait = [&] { waiting = true; };
        std::thread calling(call);
        std::thread freeing;
        if (WaitUntil([&] { return taken.load(); })) {
            freeing = std::thread([&] {
                free();
                freed = true;
            });
            EXPECT_TRUE(WaitUntil([&] { return freed.load() || waiting.load(); }));
            freedUnder = freed.load();
        } else {
            ADD_FAILURE() << "the caller never reached the peer";
        }
        letGo = true;
        calling.join();
        if (freeing.joinable())
            freeing.join();
        caller.Hooks().peerCall = nullptr;
        waited = waiting.load();
    }
};

class PeerUseTest : public claimtest::ClaimTest {
protected:
    // The printer of the entry, opened and claimed, owned by the test (it may free it). The claim's
    // status checks may take their time on a loaded machine.
    std::unique_ptr<P> OwnPrinter()
    {
        EXPECT_EQ(Open()->Claim(10000), OPOS_SUCCESS);
        std::unique_ptr<P> p = std::move(printers.back());
        printers.pop_back();
        return p;
    }
    // Drawer1 at `position`, using the printer's entry: opened, and so linked to the printer.
    std::unique_ptr<SO_DrawerDevice> OpenDrawer(int32_t position = 1)
    {
        opentest::MakeUserEntry("CashDrawer", "Drawer1", "Printer1");
        opentest::Key(opentest::EntryPath("CashDrawer", "Drawer1")).Text("Position", std::to_string(position));
        auto drawer = std::make_unique<SO_DrawerDevice>(trace.Get());
        EXPECT_EQ(drawer->OpenService("CashDrawer", "Drawer1"), OPOS_SUCCESS);
        return drawer;
    }
};

// The printer's release hands the first drawer's channel over under the port's mutex, which another
// user of the port holds; meanwhile the application closes and frees the drawer on another thread.
// The drawer's close waits for the release's use of it, and the hand-over reaches a live drawer.
TEST_F(PeerUseTest, ReleaseHoldsTheDrawerItHandsOverWhileTheDrawerCloses)
{
    MakeEntry(9);
    std::unique_ptr<P> p = OwnPrinter();
    std::unique_ptr<SO_DrawerDevice> drawer = OpenDrawer();
    ASSERT_EQ(p->CashDrawerObject1.load(), drawer.get());
    ShareChannel(*p, *drawer, &drawer->bComOpened);
    p->SingleDeviceOption = 1;

    // Another user of the port holds its mutex until the release goes on.
    PeerRace race{*p, drawer.get()};
    std::atomic<bool> held{false};
    std::thread holder =
        claimtest::HoldPortMutex(held, [&] { EXPECT_TRUE(WaitUntil([&] { return race.letGo.load(); })); });
    EXPECT_TRUE(WaitUntil([&] { return held.load(); }));
    race.Run([&] { EXPECT_EQ(p->Release(), OPOS_SUCCESS); },
             [&] {
                 EXPECT_EQ(drawer->Close(), OPOS_SUCCESS);
                 drawer.reset();
             });
    holder.join();
    EXPECT_FALSE(race.freedUnder) << "the drawer was closed and freed while the release held it";
    EXPECT_TRUE(race.waited);
    EXPECT_EQ(PortOpenCount(), 0) << "the drawer's channel was not handed over";
    p->Close();
}

// The printer pauses its drawers around a synchronous exchange while automatic status is on, on
// whatever thread sends (the MICR's read thread switching the station, the status timer): the drawer
// closing meanwhile waits for the pause to reach it, and a drawer gone is not resumed.
TEST_F(PeerUseTest, DrawerPauseOnAWorkerHoldsTheDrawerWhileItCloses)
{
    MakeEntry(9);
    std::unique_ptr<P> p = OwnPrinter();
    std::unique_ptr<SO_DrawerDevice> drawer = OpenDrawer(2);
    ASSERT_EQ(p->CashDrawerObject2.load(), drawer.get());
    p->m_bUSMEnabled = 1;

    PeerRace race{*p, drawer.get()};
    race.Run([&] { static_cast<IPrinterPeer&>(*p).SetPOSPrinterSetReceipt(); },
             [&] {
                 EXPECT_EQ(drawer->Close(), OPOS_SUCCESS);
                 drawer.reset();
             });
    EXPECT_FALSE(race.freedUnder) << "the drawer was closed and freed while the printer paused it";
    EXPECT_EQ(p->CashDrawerObject2.load(), nullptr);
    p->m_bUSMEnabled = 0;
    p->Close();
}

// The check scanner's BeginRemoval lets the printer select its receipt station; the application
// closes and frees the printer meanwhile. The printer's close waits for the scanner's use of it.
TEST_F(PeerUseTest, ScannerRemovalHoldsThePrinterWhileThePrinterCloses)
{
    MakeEntry(9);
    std::unique_ptr<P> p = OwnPrinter();
    auto scanner = std::make_unique<SO_ScannerDevice>(trace.Get());
    scanner->m_ServiceName = kClassScanner;
    scanner->m_DeviceName = "SCANNER1";
    scanner->m_DeviceModelName = p->m_DeviceModelName;
    ShareChannel(*p, *scanner);
    scanner->JoinPeers();
    ASSERT_EQ(scanner->m_PeerPrinter.load(), p.get());
    scanner->State = OPOS_S_IDLE;
    scanner->Claimed = 1;
    scanner->DeviceEnabled = 1;

    PeerRace race{*scanner, p.get()};
    race.Run([&] { EXPECT_EQ(scanner->BeginRemoval(1000), OPOS_SUCCESS); },
             [&] {
                 EXPECT_EQ(p->Close(), OPOS_SUCCESS);
                 p.reset();
             });
    EXPECT_FALSE(race.freedUnder) << "the printer was closed and freed while the scanner held it";
    EXPECT_EQ(scanner->m_PeerPrinter.load(), nullptr);
    EXPECT_NE(trace.Text().find("SetPOSPrinterSetReceipt"), std::string::npos) << "the printer was not reached";

    scanner->DeviceEnabled = 0;
    scanner->Claimed = 0;
    scanner->CloseCom(scanner->CommChannel);
    scanner->State = OPOS_S_CLOSED;
}

// Every service's destructor waits until the uses of it have ended, and refuses new ones meanwhile.
TEST(PeerUse, EachDestructorWaitsForTheUsesOfIt)
{
    using Make = std::function<std::unique_ptr<SO_DeviceCommon, void (*)(SO_DeviceCommon*)>()>;
    const auto make = [](auto* tag) -> Make {
        using S = std::remove_pointer_t<decltype(tag)>;
        return [] {
            return std::unique_ptr<SO_DeviceCommon, void (*)(SO_DeviceCommon*)>(
                new S(nullptr), [](SO_DeviceCommon* s) { delete static_cast<S*>(s); });
        };
    };
    const std::pair<const char*, Make> services[] = {
        {"printer", make(static_cast<SO_PrinterDevice*>(nullptr))},
        {"drawer", make(static_cast<SO_DrawerDevice*>(nullptr))},
        {"MICR", make(static_cast<SO_MICRDevice*>(nullptr))},
        {"scanner", make(static_cast<SO_ScannerDevice*>(nullptr))},
    };
    for (const auto& [name, create] : services) {
        SCOPED_TRACE(name);
        auto service = create();
        std::atomic<SO_DeviceCommon*> slot{service.get()};
        std::optional<CPeerUse> use;
        use.emplace(slot);
        ASSERT_EQ(use->get(), service.get());
        std::atomic<bool> waiting{false}, gone{false};
        service->Hooks().useWait = [&] { waiting = true; };
        std::thread destroy([&] {
            service.reset();
            gone = true;
        });
        EXPECT_TRUE(WaitUntil([&] { return waiting.load() || gone.load(); }));
        EXPECT_FALSE(gone.load()) << "destroyed while a use of it was held";
        if (!gone.load()) {
            const CPeerUse late(slot);
            EXPECT_EQ(late.get(), nullptr) << "a use was taken while the service went";
        }
        use.reset();
        destroy.join();
    }
}

} // namespace

/*
 * Exercises the peer registry behind GetNexus(), using real drawer, MICR and scanner services
 * together with StandIn peers that record the links and unlinks they receive. Registering a
 * service links it with those already on its channel, which fills the peer list on both sides; a
 * real service also remembers a peer in a slot of its own when kind and entry name fit. The tests
 * compare lists, slots and the registry's dump after each step. They share one registry, so each
 * test has to take its services out again, or the next test's dumps and peer lists would show
 * them.
 */
#include "comm/nexus.h"
#include "devices/DevChk/SO_ScannerDevice.h"
#include "devices/SO_DrawerDevice.h"
#include "devices/SO_MICRDevice.h"
#include "tests/peers/stand_in.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>

namespace {

using Peers = std::vector<SO_DeviceCommon*>;

// Copies the list into a vector so that it compares, order included, with a braced Peers value.
Peers PeerList(const SO_DeviceCommon& s)
{
    return Peers(s.m_PeerList.begin(), s.m_PeerList.end());
}

// A printer on channel 0, then a drawer on channel 0 and a MICR on channel 1.
TEST(Nexus, RegisterLinksTheServicesOfOneChannelInOrder)
{
    // The arguments are service name, channel, entry name and device name; the entry name
    // corresponds to m_DeviceModelName of a real service.
    StandIn printer("POSPrinter", 0, "PRT", "PRINTER");
    GetNexus().Register(&printer, &printer.m_PeerList);

    // No channel is set on the drawer: it counts as channel 0, as its link to the printer shows.
    SO_DrawerDevice drawer(nullptr);
    drawer.m_ServiceName = "CashDrawer";
    drawer.m_DeviceName = "DRAWER";
    drawer.m_DeviceModelName = "PRT";
    drawer.JoinPeers();

    StandIn micr("MICR", 1, "PRT", "MICRX");
    GetNexus().Register(&micr, &micr.m_PeerList);

    EXPECT_EQ(PeerList(drawer), Peers{&printer});
    EXPECT_EQ(PeerList(micr), Peers{});
    EXPECT_EQ(printer.links, Peers{&drawer}); // once, for the drawer
    EXPECT_EQ(micr.links, Peers{});
    // The dump echoes the label and number it is given and then names the services of all channels
    // in order of registration. Each name is followed by a comma and a space, hence the trailing
    // comma here and the two spaces in an empty dump.
    EXPECT_EQ(GetNexus().DumpPeers("X", 3), "X:3-->[ POSPrinter\\PRINTER, CashDrawer\\DRAWER, MICR\\MICRX,  ]\n");

    drawer.Close(); // closed already: it still leaves the registry
    EXPECT_FALSE(GetNexus().IsRegistered(&drawer));
    EXPECT_EQ(printer.unlinks, Peers{&drawer});
    EXPECT_EQ(micr.unlinks, Peers{&drawer}); // every remaining service is asked, whatever its channel

    GetNexus().UnRegister(&micr);
    GetNexus().UnRegister(&printer);
    EXPECT_EQ(GetNexus().DumpPeers("X", 0), "X:0-->[  ]\n");
}

// What a service remembers of a peer, by its kind.
struct Kind {
    const char* name;
    std::function<std::unique_ptr<SO_DeviceCommon, void (*)(SO_DeviceCommon*)>()> make;
    // The peers held in the service's own slots, as distinct from m_PeerList. The casts are
    // unchecked, so `remembered` and `join` may only be given a service built by the same Kind's
    // `make`.
    std::function<Peers(SO_DeviceCommon&)> remembered;
    std::function<void(SO_DeviceCommon&)> join;
};

// Every service made here uses entry Printer1, the name the cases match against. The deleter casts
// back to T, so the concrete destructor runs although the pointer is to the base.
template <class T>
std::unique_ptr<SO_DeviceCommon, void (*)(SO_DeviceCommon*)> Make(const char* serviceName)
{
    auto* s = new T(nullptr);
    s->m_ServiceName = serviceName;
    s->m_DeviceModelName = "Printer1";
    return {s, [](SO_DeviceCommon* p) { delete static_cast<T*>(p); }};
}

// Keeps the order of the slots and drops empty ones, so a service that remembers nobody compares
// equal to Peers{}.
Peers NonNull(std::initializer_list<SO_DeviceCommon*> slots)
{
    Peers out;
    for (auto* p : slots)
        if (p)
            out.push_back(p);
    return out;
}

const Kind kDrawer{
    "CashDrawer", [] { return Make<SO_DrawerDevice>("CashDrawer"); },
    [](SO_DeviceCommon& s) { return NonNull({static_cast<SO_DrawerDevice&>(s).m_PeerScanner.load()}); },
    [](SO_DeviceCommon& s) { static_cast<SO_DrawerDevice&>(s).JoinPeers(); }};
const Kind kMICR{"MICR", [] { return Make<SO_MICRDevice>("MICR"); },
                 [](SO_DeviceCommon& s) {
                     auto& m = static_cast<SO_MICRDevice&>(s);
                     return NonNull({m.mPOSPrinterServiceObject.load(), m.mCheckScannerServiceObject.load()});
                 },
                 [](SO_DeviceCommon& s) { static_cast<SO_MICRDevice&>(s).JoinPeers(); }};
// There is no slot for another scanner, so a second one on the channel is listed as a peer but not
// remembered.
const Kind kScanner{"CheckScanner", [] { return Make<SO_ScannerDevice>("CheckScanner"); },
                    [](SO_DeviceCommon& s) {
                        auto& c = static_cast<SO_ScannerDevice&>(s);
                        return NonNull({c.m_PeerMICR.load(), c.m_PeerPrinter.load(), c.m_PeerDrawer.load()});
                    },
                    [](SO_DeviceCommon& s) { static_cast<SO_ScannerDevice&>(s).JoinPeers(); }};

TEST(Nexus, LinksFormOnlyOnOneChannelWithMatchingEntryNames)
{
    struct Case {
        const Kind* own;
        const char* peerClass;
        int32_t peerChannel;
        // Compared as a whole with Printer1: Printer11 does not match, nor does an empty name.
        const char* peerEntry;
        // Covers the slots only; the peer list depends on the channel alone.
        bool remembered;
    } cases[] = {
        {&kDrawer, "CheckScanner", 0, "Printer1", true},
        {&kDrawer, "CheckScanner", 0, "PRINTER1", true}, // entry names compare without case
        {&kDrawer, "checkscanner", 0, "Printer1", true}, // so do service names
        {&kDrawer, "CheckScanner", 0, "Printer2", false},
        {&kDrawer, "CheckScanner", 1, "Printer1", false},
        {&kDrawer, "POSPrinter", 0, "Printer1", false}, // the drawer keeps no printer
        {&kDrawer, "MICR", 0, "Printer1", false},
        {&kMICR, "POSPrinter", 0, "Printer1", true},
        {&kMICR, "CheckScanner", 0, "Printer1", true},
        {&kMICR, "CashDrawer", 0, "Printer1", false},
        {&kMICR, "POSPrinter", 0, "Printer11", false},
        {&kMICR, "POSPrinter", 5, "Printer1", false},
        {&kScanner, "MICR", 0, "Printer1", true},
        {&kScanner, "POSPrinter", 0, "Printer1", true},
        {&kScanner, "CashDrawer", 0, "Printer1", true},
        {&kScanner, "CashDrawer", 0, "", false},
        {&kScanner, "CheckScanner", 0, "Printer1", false},
        {&kScanner, "MICR", 31, "Printer1", false},
    };
    for (const auto& c : cases) {
        // Linking has to reach both sides whichever service registers first.
        for (const bool ownFirst : {true, false}) {
            SCOPED_TRACE(std::string(c.own->name) + " with " + c.peerClass + " on channel " +
                         std::to_string(c.peerChannel) + " entry '" + c.peerEntry + "'" +
                         (ownFirst ? ", own first" : ", peer first"));
            auto own = c.own->make();
            StandIn peer(c.peerClass, c.peerChannel, c.peerEntry);
            if (ownFirst)
                c.own->join(*own);
            GetNexus().Register(&peer, &peer.m_PeerList);
            if (!ownFirst)
                c.own->join(*own);

            const bool sameChannel = c.peerChannel == 0;
            // For the drawer with a POSPrinter on channel 0, the slot stays empty while both peer
            // lists are filled.
            EXPECT_EQ(c.own->remembered(*own), c.remembered ? Peers{&peer} : Peers{});
            EXPECT_EQ(PeerList(*own), sameChannel ? Peers{&peer} : Peers{}); // listed once either way
            EXPECT_EQ(PeerList(peer), sameChannel ? Peers{own.get()} : Peers{});

            GetNexus().UnRegister(&peer);
            EXPECT_EQ(c.own->remembered(*own), Peers{});
            EXPECT_EQ(PeerList(*own), Peers{});
            own.reset(); // its destructor leaves the registry
            EXPECT_EQ(GetNexus().DumpPeers("", 0), ":0-->[  ]\n");
        }
    }
}

// Only the first MICR service opened registers. Whichever closes first, the registered one leaves
// the registry at its own close, so no peer keeps a service that is gone.
TEST(Nexus, AServiceUnregistersItselfByIdentity)
{
    StandIn printer("POSPrinter", 0, "Printer1");
    GetNexus().Register(&printer, &printer.m_PeerList);
    auto a = std::make_unique<SO_MICRDevice>(nullptr);
    auto b = std::make_unique<SO_MICRDevice>(nullptr);
    for (auto* m : {a.get(), b.get()}) {
        m->m_ServiceName = "MICR";
        m->m_DeviceModelName = "Printer1";
        // Marks the service as open by hand, since no open call runs here.
        m->State = OPOS_S_IDLE;
        m->JoinPeers();
    }
    EXPECT_TRUE(GetNexus().IsRegistered(a.get()));
    EXPECT_FALSE(GetNexus().IsRegistered(b.get()));
    // The refused service is not linked either, so its printer slot stays null.
    EXPECT_EQ(b->mPOSPrinterServiceObject.load(), nullptr);

    EXPECT_EQ(a->Close(), OPOS_SUCCESS); // the registered one first
    EXPECT_FALSE(GetNexus().IsRegistered(a.get()));
    EXPECT_EQ(printer.unlinks, Peers{a.get()});
    a.reset();
    EXPECT_EQ(b->Close(), OPOS_SUCCESS); // never registered: nothing to take out
    // Counted rather than compared, because a.get() is null by now.
    EXPECT_EQ(printer.unlinks.size(), 1u);
    b.reset();
    EXPECT_EQ(PeerList(printer), Peers{});

    // The next MICR service opened registers and finds its printer.
    SO_MICRDevice c(nullptr);
    c.m_ServiceName = "MICR";
    c.m_DeviceModelName = "Printer1";
    c.JoinPeers();
    EXPECT_TRUE(GetNexus().IsRegistered(&c));
    EXPECT_EQ(c.mPOSPrinterServiceObject.load(), &printer);
    c.Close();
    GetNexus().UnRegister(&printer);
}

TEST(Nexus, AtMostTwoDrawersRegister)
{
    std::vector<std::unique_ptr<SO_DrawerDevice>> drawers;
    for (int i = 0; i < 3; ++i) {
        drawers.push_back(std::make_unique<SO_DrawerDevice>(nullptr));
        drawers.back()->JoinPeers();
    }
    EXPECT_TRUE(GetNexus().IsRegistered(drawers[0].get()));
    EXPECT_TRUE(GetNexus().IsRegistered(drawers[1].get()));
    EXPECT_FALSE(GetNexus().IsRegistered(drawers[2].get()));
    // The destructor frees a place: one drawer is left registered, so the late one is accepted as
    // the second.
    drawers[0].reset();
    SO_DrawerDevice late(nullptr);
    late.JoinPeers();
    EXPECT_TRUE(GetNexus().IsRegistered(&late));
}

// A callback that registers or unregisters is refused instead of deadlocking on the registry.
TEST(Nexus, ACallbackCannotReenterTheRegistry)
{
    StandIn first("POSPrinter", 0, "P");
    GetNexus().Register(&first, &first.m_PeerList);
    StandIn second("CashDrawer", 0, "P");
    // Set before Register, because linking happens inside that call. The checks below show that
    // the nested calls changed nothing: the service is registered and lists its peer once.
    second.m_pLinkCallback = [](SO_DeviceCommon*, SO_DeviceCommon* own) {
        GetNexus().UnRegister(own);
        GetNexus().Register(own, &own->m_PeerList);
    };
    GetNexus().Register(&second, &second.m_PeerList);
    EXPECT_TRUE(GetNexus().IsRegistered(&second));
    EXPECT_EQ(PeerList(second), Peers{&first});
    GetNexus().UnRegister(&second);
    GetNexus().UnRegister(&first);
}

// Services of four channels come and go on eight threads; every link and unlink runs under the
// registry's mutex, and in the end no peer list holds anything.
TEST(Nexus, ConcurrentRegistrationLeavesNoPeerBehind)
{
    constexpr int kThreads = 8;
    std::atomic<int32_t> registered{0};
    std::vector<std::unique_ptr<StandIn>> services;
    // Service i is on channel i % 4 and thread t uses services t * 4 to t * 4 + 3, so each thread
    // has one service on every channel. Thread 2 with k = 1 uses service 9, on channel 1.
    for (int i = 0; i < kThreads * 4; ++i)
        services.push_back(std::make_unique<StandIn>("CheckScanner", i % 4, "P"));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            CPeerMembership member[4];
            for (int round = 0; round < 50; ++round)
                for (int k = 0; k < 4; ++k) {
                    SO_DeviceCommon* s = services[t * 4 + k].get();
                    member[k].Join(s, &StandIn::Link, &StandIn::Unlink, registered, 1000);
                    // Leaving every other round means that Join also meets a service that is still
                    // a member: k = 0 stays after round 0, joins again in round 1 and then leaves.
                    if ((round + k) % 2)
                        member[k].Leave(s);
                }
            // After round 49, k = 1 and 3 are still members while 0 and 2 have left, so Leave must
            // also cope with a service that is already out.
            for (int k = 0; k < 4; ++k)
                member[k].Leave(services[t * 4 + k].get());
        });
    // The lists are read without the registry's mutex below, so all threads must have ended first.
    for (auto& th : threads)
        th.join();
    for (const auto& s : services)
        EXPECT_TRUE(s->m_PeerList.empty());
    EXPECT_EQ(registered.load(), 0);
    EXPECT_EQ(GetNexus().DumpPeers("", 0), ":0-->[  ]\n");
}

} // namespace

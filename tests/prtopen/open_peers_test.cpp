// The printer among the services of its process: pPrtSO, the peer registry, and the links to the cash
// drawers, MICR and check scanner services whose entries "Use" the printer's entry.
#include "tests/prtopen/open_fixture.h"

#include "devices/DevChk/SO_ScannerDevice.h"
#include "devices/SO_DrawerDevice.h"
#include "devices/SO_MICRDevice.h"
#include "core/regvalue.h"

using namespace opentest;

namespace {

// A sibling service as its open leaves it for the peer registry: class, device name, the printer
// entry it uses (resolved from its own entry), channel, and for a drawer its position.
template <class Service>
std::unique_ptr<Service> Sibling(const char* cls, const char* name, int32_t channel = 0, int32_t position = 1)
{
    auto s = std::make_unique<Service>(nullptr);
    s->m_ServiceName = cls;
    s->m_DeviceName = name;
    s->CommChannel = channel;
    char resolved[256] = {};
    const int32_t size = sizeof resolved;
    EXPECT_EQ(ResolveServiceOPOS(cls, name, resolved, &size), OPOS_SUCCESS) << name;
    s->m_DeviceModelName = resolved;
    if constexpr (std::is_same_v<Service, SO_DrawerDevice>)
        s->m_Position = position;
    s->JoinPeers();
    return s;
}

std::unique_ptr<P> OpenPrinter(const char* name)
{
    auto p = std::make_unique<P>(nullptr);
    EXPECT_EQ(p->OpenService("POSPrinter", name), OPOS_SUCCESS) << name;
    return p;
}

class PeersTest : public OpenTest
{
  protected:
    void SetUp() override
    {
        OpenTest::SetUp();
        MakePrinterEntry("Printer1", 12);
        MakePrinterEntry("Printer2", 0, "COM6");
        MakeUserEntry("CashDrawer", "Drawer1", "Printer1");
        MakeUserEntry("CashDrawer", "Drawer2", "printer1"); // any letter case
        MakeUserEntry("CashDrawer", "OtherDrawer", "Printer2");
        MakeUserEntry("MICR", "Micr1", "PRINTER1");
        MakeUserEntry("CheckScanner", "Scanner1", "Printer1");
    }
};

} // namespace

// Two printers open and closed in either order leave no pointer behind: pPrtSO names the one opened
// last until it closes, and only the first, which joined the registry, leaves it.
TEST_F(PeersTest, TwoPrintersClosedInEitherOrder)
{
    for (bool firstClosesFirst : {true, false}) {
        SCOPED_TRACE(firstClosesFirst ? "A then B" : "B then A");
        auto micr = Sibling<SO_MICRDevice>("MICR", "Micr1");
        auto a = OpenPrinter("Printer1");
        auto b = OpenPrinter("Printer1");
        EXPECT_TRUE(GetNexus().IsRegistered(a.get()));
        EXPECT_FALSE(GetNexus().IsRegistered(b.get()));
        EXPECT_EQ(pPrtSO.Peek(), b.get());
        EXPECT_EQ(micr->mPOSPrinterServiceObject.load(), a.get());
        EXPECT_EQ(a->MICRObject.load(), micr.get());
        EXPECT_EQ(b->MICRObject.load(), nullptr) << "a second printer is not linked";

        P* first = firstClosesFirst ? a.get() : b.get();
        P* second = firstClosesFirst ? b.get() : a.get();
        EXPECT_EQ(first->Close(), OPOS_SUCCESS);
        EXPECT_EQ(pPrtSO.Peek(), firstClosesFirst ? b.get() : nullptr);
        EXPECT_EQ(second->Close(), OPOS_SUCCESS);
        EXPECT_EQ(pPrtSO.Peek(), nullptr);
        EXPECT_FALSE(GetNexus().IsRegistered(a.get()));
        EXPECT_FALSE(GetNexus().IsRegistered(b.get()));
        EXPECT_EQ(micr->mPOSPrinterServiceObject.load(), nullptr);

        // With no printer in the registry the next one joins it again.
        auto c = OpenPrinter("Printer1");
        EXPECT_TRUE(GetNexus().IsRegistered(c.get()));
        EXPECT_EQ(micr->mPOSPrinterServiceObject.load(), c.get());
        EXPECT_EQ(c->Close(), OPOS_SUCCESS);
        micr->Close();
    }
}

// A printer destroyed while open leaves the registry and pPrtSO as its Close would.
TEST_F(PeersTest, DestroyedWhileOpen)
{
    auto scanner = Sibling<SO_ScannerDevice>("CheckScanner", "Scanner1");
    auto a = OpenPrinter("Printer1");
    EXPECT_EQ(scanner->m_PeerPrinter.load(), a.get());
    const P* gone = a.get();
    a.reset();
    EXPECT_EQ(pPrtSO.Peek(), nullptr);
    EXPECT_FALSE(GetNexus().IsRegistered(gone));
    EXPECT_EQ(scanner->m_PeerPrinter.load(), nullptr);
    scanner->Close();
}

// Siblings open before the printer are linked by its open; siblings opening later by their own
// registration; each is unlinked when it leaves, and all when the printer closes.
TEST_F(PeersTest, SiblingsOfTheSameEntry)
{
    for (bool siblingsFirst : {true, false}) {
        SCOPED_TRACE(siblingsFirst ? "siblings open first" : "printer opens first");
        std::unique_ptr<P> printer;
        if (!siblingsFirst)
            printer = OpenPrinter("Printer1");
        auto drawer1 = Sibling<SO_DrawerDevice>("CashDrawer", "Drawer1", 0, 1);
        auto drawer2 = Sibling<SO_DrawerDevice>("CashDrawer", "Drawer2", 0, 2);
        auto micr = Sibling<SO_MICRDevice>("MICR", "Micr1");
        auto scanner = Sibling<SO_ScannerDevice>("CheckScanner", "Scanner1");
        if (siblingsFirst)
            printer = OpenPrinter("Printer1");

        EXPECT_EQ(printer->CashDrawerObject1.load(), drawer1.get());
        EXPECT_EQ(printer->CashDrawerObject2.load(), drawer2.get());
        EXPECT_EQ(printer->MICRObject.load(), micr.get());
        EXPECT_EQ(printer->CheckScannerObject.load(), scanner.get());
        EXPECT_EQ(printer->m_PeerList.size(), 4u);

        drawer2->Close();
        EXPECT_EQ(printer->CashDrawerObject2.load(), nullptr);
        EXPECT_EQ(printer->CashDrawerObject1.load(), drawer1.get());
        micr->Close();
        EXPECT_EQ(printer->MICRObject.load(), nullptr);
        EXPECT_EQ(printer->m_PeerList.size(), 2u);

        EXPECT_EQ(printer->Close(), OPOS_SUCCESS);
        EXPECT_EQ(printer->CashDrawerObject1.load(), nullptr);
        EXPECT_EQ(printer->CheckScannerObject.load(), nullptr);
        EXPECT_TRUE(printer->m_PeerList.empty());
        EXPECT_EQ(scanner->m_PeerPrinter.load(), nullptr);
        drawer1->Close();
        scanner->Close();
    }
}

// Not siblings: a drawer of another printer entry, a drawer at a position other than 1 or 2, and a
// sibling on another channel (the registry links by channel first).
TEST_F(PeersTest, StrangersAreNotLinked)
{
    auto printer = OpenPrinter("Printer1");
    {
        auto other = Sibling<SO_DrawerDevice>("CashDrawer", "OtherDrawer", 0, 1);
        auto third = Sibling<SO_DrawerDevice>("CashDrawer", "Drawer1", 0, 3);
        EXPECT_EQ(printer->CashDrawerObject1.load(), nullptr);
        EXPECT_EQ(printer->CashDrawerObject2.load(), nullptr);
        EXPECT_EQ(printer->m_PeerList.size(), 2u) << "peers of the channel, linked or not";
    }
    auto micr = Sibling<SO_MICRDevice>("MICR", "Micr1", 1);
    EXPECT_EQ(printer->MICRObject.load(), nullptr);
    EXPECT_TRUE(printer->m_PeerList.empty());
    micr->Close();
    EXPECT_EQ(printer->Close(), OPOS_SUCCESS);
}

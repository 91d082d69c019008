// The open of a MICR or check scanner entry: an entry the service refuses leaves it closed (no
// claim semaphore kept), so that the application can mend the entry and open again.
#include "devices/DevChk/SO_ScannerDevice.h"
#include "devices/SO_MICRDevice.h"
#include "core/opos.h"
#include "tests/support/registry_entries.h"

#include <gtest/gtest.h>

namespace {

// Runs the same refusals against either service class: an entry whose Uses is absent, names
// nothing or is too long must be answered with OPOS_E_NOSERVICE and leave the object closed. The
// tests below supply the class and its device class name. Each case then mends the entry and opens
// the same object again, using the one printer entry written at the start.
template <class Service>
void RefusedEntriesLeaveTheServiceClosed(const std::string& deviceClass)
{
    krvtest::WriteDevice("POSPrinter", "OpenPrinter",
                         {{"Protocol", "DTR"}, {"Port", "COM7"}, {"Baudrate", "9600"}, {"Parity", "NONE"}});
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> entry;
    };
    // The last Uses is 111 characters long, 11 for the class and backslash and 100 for the name.
    const Case cases[] = {
        {"no Uses", {}},
        {"Uses naming no entry", {{"Uses", "POSPrinter\\Missing"}}},
        {"Uses longer than its field", {{"Uses", "POSPrinter\\" + std::string(100, 'x')}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(deviceClass + ": " + c.what);
        krvtest::WriteDevice(deviceClass, "OpenEntry", c.entry);
        Service service(nullptr);
        EXPECT_EQ(service.OpenService(deviceClass.c_str(), "OpenEntry"), OPOS_E_NOSERVICE);
        EXPECT_EQ(service.State.load(), OPOS_S_CLOSED);
        EXPECT_FALSE(service.m_hClaimSemaphore);
        EXPECT_EQ(service.Close(), OPOS_E_CLOSED);

        // Same entry name and same service object, so state left behind by the refused open would
        // show in this second one.
        krvtest::WriteDevice(deviceClass, "OpenEntry", {{"Uses", "POSPrinter\\OpenPrinter"}});
        EXPECT_EQ(service.OpenService(deviceClass.c_str(), "OpenEntry"), OPOS_SUCCESS) << "the mended entry opens";
        EXPECT_EQ(service.State.load(), OPOS_S_IDLE);
        EXPECT_EQ(service.Close(), OPOS_SUCCESS);
    }
}

TEST(DeviceOpen, ARefusedMICREntryLeavesTheServiceClosed)
{
    RefusedEntriesLeaveTheServiceClosed<SO_MICRDevice>("MICR");
}

TEST(DeviceOpen, ARefusedScannerEntryLeavesTheServiceClosed)
{
    RefusedEntriesLeaveTheServiceClosed<SO_ScannerDevice>("CheckScanner");
}

} // namespace

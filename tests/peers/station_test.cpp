#include "comm/printer_station.h"
#include "platform/kernel_object.h"
#include "tests/kobjects/child.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace {

using krvtest::Child;

TEST(PrinterStation, PortIndexesOutsideTheTableUseSlotNine)
{
    const struct {
        int32_t index;
        int32_t slot;
    } cases[] = {{0, 0}, {3, 3}, {9, 9}, {11, 11}, {12, 9}, {4000, 9}, {-1, 9}, {-5, 9}, {INT_MIN, 9}, {INT_MAX, 9}};
    for (const auto& c : cases)
        EXPECT_EQ(CPrinterStation::SlotOf(c.index), c.slot) << c.index;
}

// Exit codes of the children: 0, or the number of the first check that failed.
int Check(std::initializer_list<bool> checks)
{
    int n = 1;
    for (bool ok : checks) {
        if (!ok)
            return n;
        ++n;
    }
    return 0;
}

// One process starts the section and marks a document; a second process attaching later sees the
// slots as the first left them, in the section's little-endian layout. Once every holder is gone,
// the next process starts afresh.
TEST(PrinterStation, SlotsAreSharedBetweenProcessesAndStartFreshAfterTheLastHolder)
{
    Child first([](Child& self) {
        CPrinterStation station;
        const int rc = Check({station.Usable(), station.CreatedHere(), station.GetStationSlot(0) == kStationFree,
                              station.GetStationSlot(11) == kStationFree,
                              station.ExchangeStationSlot(9, kStationDocument) == kStationFree,
                              station.GetStationSlot(9) == kStationDocument,
                              station.GetStationSlot(4000) == kStationDocument,
                              station.GetStationSlot(-1) == kStationDocument});
        if (rc)
            return rc;
        self.Ready();
        self.AwaitGo();
        return 0;
    });
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(first.WaitReady());

    Child second([](Child&) {
        CPrinterStation station;
        auto raw = plat::SharedSection::OpenExisting(kPrinterStationName);
        const uint8_t document[4] = {4, 0, 0, 0};
        return Check({!station.CreatedHere(), station.GetStationSlot(9) == kStationDocument,
                      station.GetStationSlot(0) == kStationFree, raw != nullptr && raw->Size() >= 48,
                      raw && std::memcmp(static_cast<uint8_t*>(raw->Data()) + 36, document, 4) == 0,
                      station.ExchangeStationSlot(2, kStationDocument) == kStationFree,
                      station.ExchangeStationSlot(9, kStationFree) == kStationDocument});
    });
    ASSERT_TRUE(second.Started());
    EXPECT_EQ(second.Reap(), 0);
    first.Go();
    EXPECT_EQ(first.Reap(), 0);

    Child third([](Child&) {
        CPrinterStation station;
        return Check({station.CreatedHere(), station.GetStationSlot(2) == kStationFree,
                      station.GetStationSlot(9) == kStationFree});
    });
    ASSERT_TRUE(third.Started());
    EXPECT_EQ(third.Reap(), 0);
}

// A holder killed while it holds the section counts as gone.
TEST(PrinterStation, AKilledHolderLeavesAFreshSection)
{
    Child holder([](Child& self) -> int {
        CPrinterStation station;
        station.ExchangeStationSlot(0, kStationDocument);
        self.Ready();
        self.Hold();
    });
    ASSERT_TRUE(holder.WaitReady());
    holder.Kill();
    CPrinterStation station;
    EXPECT_TRUE(station.CreatedHere());
    EXPECT_EQ(station.GetStationSlot(0), kStationFree);
}

} // namespace

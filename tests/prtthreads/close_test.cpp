// A close that comes while the send thread waits for the application's answer to its ErrorEvent
// leaves that answer to the application: the thread goes on only with the answer the handler gives
// (or by its own stop), whatever the close waits for meanwhile.
#include "tests/prtthreads/threads_fixture.h"

#include "com/OleSO_PrinterDevice.h"
#include "comm/peers.h"

#include <algorithm>
#include <optional>

namespace thrtest {
namespace {

using Kind = sim::DecodedItem::Kind;

// The cover opens once job 1 is written; jobs 2 and 3 wait behind the ErrorEvent. While its handler
// is up, a peer holds a use of the printer (as the check scanner's BeginRemoval does) and another
// thread closes the printer; the operator closes the cover, and only then does the application
// answer CLEAR. Nothing of jobs 2 and 3 is printed, and the ErrorEvent came once.
//   - the service's close: it leaves the peer registry and waits for the peer's use;
//   - the interface's Close: refused while the handler is up (106), and it lets go of nothing.
struct CloseWay {
    const char* name;
    bool throughInterface;
};
void PrintTo(const CloseWay& way, std::ostream* os)
{
    *os << way.name;
}

class CloseDuringAnError : public PrinterAtWork, public testing::WithParamInterface<CloseWay> {
protected:
    void TearDown() override
    {
        letGo = true;
        for (std::thread* t : {&holder, &closer})
            if (t->joinable())
                t->join();
        PrinterAtWork::TearDown();
    }

    std::atomic<bool> letGo{false};        // the peer ends its use
    std::atomic<bool> closeWaits{false};   // the close waits for the peer's use
    std::atomic<bool> closeReturned{false};
    std::atomic<int32_t> closeResult{-1};
    std::atomic<bool> wentOnMeanwhile{false}; // the send thread went on before the answer
    std::string printedAtAnswer;
    std::thread holder, closer;
};

TEST_P(CloseDuringAnError, KeepsTheApplicationsClear)
{
    const CloseWay way = GetParam();
    OleSO_PrinterDevice iface;
    iface.SetCommon(&ole);
    std::atomic<SO_DeviceCommon*> peerSlot{&printer};
    printer.Hooks().useWait = [this] { closeWaits = true; };

    OnCommand([this](const sim::CommandRecord& r) {
        if (r.item.kind == Kind::Text && !r.item.bytes.empty() && r.item.bytes[0] == '1')
            sim.Update([](sim::PrinterState& s) { s.coverOpen = true; });
    });
    control.errorAnswer = OPOS_ER_CLEAR;
    control.inside = [&](const Call& c) {
        if (c.name != "SOError" || holder.joinable())
            return; // a further ErrorEvent is counted below
        std::atomic<bool> used{false};
        holder = std::thread([&] {
            const CPeerUse use(peerSlot);
            used = use.get() == &printer;
            EXPECT_TRUE(krvtest::WaitUntil([&] { return letGo.load(); }, 60s));
        });
        ASSERT_TRUE(krvtest::WaitUntil([&] { return used.load(); }));
        closer = std::thread([&, way] {
            closeResult = way.throughInterface ? iface.Close() : printer.Close();
            closeReturned = true;
        });
        ASSERT_TRUE(krvtest::WaitUntil([&] { return way.throughInterface ? closeReturned.load() : closeWaits.load(); }));
        sim.Update([](sim::PrinterState& s) { s.coverOpen = false; });
        // The operator has mended the fault, the application has not answered yet: the send thread
        // keeps waiting for the answer (it would leave its error state and print jobs 2 and 3).
        wentOnMeanwhile = krvtest::WaitUntil(
            [&] { return printer.m_myOfflineFlag.load() == 0 || Printed() != "1"; }, 1s);
        printedAtAnswer = Printed();
    };
    for (int job = 1; job <= 3; ++job)
        Queue(job);
    ASSERT_EQ(printer.StartPrinterThreads(), OPOS_SUCCESS);

    // the answer is in: the send thread drops jobs 2 and 3 and is idle again
    ASSERT_TRUE(PumpUntil([&] {
        return control.Count() >= 3 && !printedAtAnswer.empty() && printer.m_myOfflineFlag.load() == 0 &&
               printer.m_output.m_readySendList.IsEmpty() && printer.State.load() == OPOS_S_IDLE;
    })) << Printed();
    EXPECT_FALSE(wentOnMeanwhile.load()) << "the close let the send thread go on without the application's answer";
    EXPECT_EQ(printedAtAnswer, "1");
    letGo = true;
    ASSERT_TRUE(krvtest::WaitUntil([&] { return closeReturned.load(); }));
    if (way.throughInterface) {
        EXPECT_EQ(closeResult.load(), OPOS_E_ILLEGAL) << "a Close while an event is being delivered is refused";
    }
    PumpUntil([] { return false; }, 200); // a moment more: nothing else may come

    EXPECT_EQ(Printed(), "1") << "printed after the application's CLEAR";
    const std::vector<std::string> events = Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "ERR 114/201"), 1) << testing::PrintToString(events);
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const std::string& e) { return e.rfind("OC ", 0) == 0; }),
              1)
        << testing::PrintToString(events);
    printer.Hooks().useWait = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Close, CloseDuringAnError,
                         testing::Values(CloseWay{"ServiceWaitingForAPeersUse", false},
                                         CloseWay{"InterfaceWhileTheHandlerIsUp", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace thrtest

// A printer opened from its device entry on the simulator (COM6) and claimed, with a recording
// control object whose events the test's thread delivers by pumping: the enable and disable tests
// and the property setters drive it as the application would.
#pragma once

#include "tests/claim/claim_fixture.h"
#include "tests/events/event_fixture.h"

#include "com/OleSO_DeviceCommon.h"

namespace enabletest {

using claimtest::P;

inline bool AnyThread(const P& p)
{
    const auto alive = p.PrinterThreadsAlive();
    return alive.asyncSend || alive.deviceTimer || alive.watchdog;
}

class EnableTest : public claimtest::ClaimTest {
protected:
    void SetUp() override
    {
        ClaimTest::SetUp();
        ASSERT_TRUE(CreateEventWindow());
        dispatch = evtest::MakeDispatch(control);
    }
    void TearDown() override
    {
        for (auto& p : printers) {
            p->Close();
            EXPECT_FALSE(AnyThread(*p)) << "Close leaves a printer thread behind";
            p->m_pOleDevice = nullptr;
        }
        ole.Disconnect();
        MessagePump();
        DestroyEventWindow();
        ClaimTest::TearDown();
    }

    // Printer1 of `type` (the entry's further values from `values`), opened, connected to the
    // control object and claimed; the simulator's log cleared.
    P* Claimed(int32_t type, const std::vector<std::pair<const char*, const char*>>& values = {})
    {
        opentest::ClearStore(); // what an earlier open wrote back for its type
        claimtest::MakeEntry(type);
        opentest::Key key(claimtest::Entry());
        for (const auto& [name, value] : values)
            key.Text(name, value);
        P* p = Open();
        ole.Init(p, nullptr, nullptr);
        EXPECT_EQ(ole.Connect(dispatch.Get()), 0);
        p->m_pOleDevice = &ole;
        EXPECT_EQ(p->Claim(1000), OPOS_SUCCESS);
        sim.ClearLog();
        trace.Clear();
        eventMark = control.Count();
        return p;
    }
    int32_t Enable(P* p, int32_t value = 1)
    {
        p->SetPropertyNumber_Common(PIDX_DeviceEnabled, value);
        return p->ResultCode.load();
    }
    // The status-update events since the claim.
    std::vector<int32_t> Events()
    {
        std::vector<int32_t> out;
        const std::vector<evtest::Call> calls = control.Calls();
        for (size_t i = eventMark; i < calls.size(); ++i)
            if (calls[i].name == "SOStatusUpdate")
                out.push_back(calls[i].a);
        return out;
    }
    // Closes the printers and lets go of the control object, for a test that opens the next one.
    void CloseAll()
    {
        for (auto& p : printers) {
            p->Close();
            EXPECT_FALSE(AnyThread(*p));
            p->m_pOleDevice = nullptr;
        }
        printers.clear();
        ole.Disconnect();
    }
    bool PumpUntil(const std::function<bool()>& done, int ms = 10000) { return evtest::PumpUntil(done, ms); }

    size_t eventMark = 0;
    evtest::FakeControl control;
    plat::ComPtr<plat::IDispatch> dispatch;
    OleSO_DeviceCommon ole;
};

} // namespace enabletest

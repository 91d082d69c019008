// The printer's status component alone, with a host that records what it is asked: the step raises
// each change once, events wait while delivery is blocked and leave in their order, State follows from
// what is true.
#include "DevPrt/PrinterProperties.h"
#include "DevPrt/PrinterStatus.h"
#include "core/opos.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// Stands in for the component's owner. A test flips blocked to hold delivery back, then reads
// raised, which keeps only what was let through, in the order it came.
struct RecordingHost final : IPrinterStatusHost {
    prtevents::StatusRules rules;
    bool blocked = false;
    int stepsEnded = 0;
    std::vector<std::pair<int32_t, int32_t>> raised; // kind, value

    prtevents::StatusRules CurrentStatusRules() const override { return rules; }
    void StatusStepEnded() override { ++stepsEnded; }
    bool EventDeliveryBlocked() const override { return blocked; }
    // The second argument is not recorded, so no test here can check it.
    void RaiseDeferredKind(const CDeferredEvents::Event& e, int32_t) override { raised.emplace_back(e.kind, e.value); }
    COposTrace* StatusTrace() const override { return nullptr; }
    const char* StatusTag() const override { return ""; }
};

class StatusComponent : public testing::Test {
protected:
    // host and props must stay declared above status: members are built in declaration order, and
    // status is constructed from both.
    RecordingHost host;
    PrinterProperties props;
    CPrinterStatus status{host, props};

    // Plays one status report: the byte has to be stored first, because SetFireEvent is given no
    // byte and works from the stored one.
    void Step(uint8_t byte)
    {
        status.m_myPrtStatus = byte;
        status.SetFireEvent(0);
    }
};

constexpr int32_t kStatus = CDeferredEvents::kStatus;
constexpr int32_t kOutput = CDeferredEvents::kOutputComplete;

TEST_F(StatusComponent, EachChangeIsRaisedOnceAndThePropertiesFollow)
{
    Step(0x02); // cover open
    EXPECT_EQ(host.raised, (std::vector<std::pair<int32_t, int32_t>>{{kStatus, PTR_SUE_COVER_OPEN}}));
    EXPECT_EQ(status.m_CoverOpen.load(), 1);
    EXPECT_EQ(status.m_myPrevPrtStatus.load(), 0x02);
    Step(0x02); // nothing new
    EXPECT_EQ(host.raised.size(), 1u);
    Step(0x00);
    EXPECT_EQ(host.raised.back(), std::make_pair(kStatus, int32_t{PTR_SUE_COVER_OK}));
    EXPECT_EQ(status.m_CoverOpen.load(), 0);
    // Three steps gave two events: the end of a step is reported even when the byte repeats.
    EXPECT_EQ(host.stepsEnded, 3);
}

TEST_F(StatusComponent, EventsWaitWhileBlockedAndLeaveInTheirOrder)
{
    host.blocked = true;
    Step(0x02);
    // Queued between two cover changes, so the order check below would notice if kinds were sorted
    // or grouped.
    status.RaiseInOrder(kOutput, 7, 0);
    Step(0x00);
    EXPECT_TRUE(host.raised.empty());
    EXPECT_TRUE(status.HasDeferredEvents());
    // Clearing the flag sends nothing by itself; the next RaiseInOrder call delivers the three
    // waiting events and then its own.
    host.blocked = false;
    // an event raised while others wait goes behind them
    status.RaiseInOrder(kOutput, 8, 0);
    EXPECT_FALSE(status.HasDeferredEvents());
    EXPECT_EQ(host.raised, (std::vector<std::pair<int32_t, int32_t>>{{kStatus, PTR_SUE_COVER_OPEN},
                                                                     {kOutput, 7},
                                                                     {kStatus, PTR_SUE_COVER_OK},
                                                                     {kOutput, 8}}));
    // an output clear drops only the output completions
    host.blocked = true;
    // The last byte was 0x00, so 0x02 counts as a change again and queues a second cover-open
    // event.
    Step(0x02);
    status.RaiseInOrder(kOutput, 9, 0);
    status.DropDeferredOutputComplete();
    host.blocked = false;
    status.FireDeferredEvents();
    EXPECT_EQ(host.raised.back(), std::make_pair(kStatus, int32_t{PTR_SUE_COVER_OPEN}));
    // Four events from before plus the cover-open one; completion 9 was dropped while it waited.
    EXPECT_EQ(host.raised.size(), 5u);
}

TEST_F(StatusComponent, StateFollowsFromWhatIsTrue)
{
    struct Case {
        // The rows fix the precedence: closed stays closed whatever else is set, an error awaiting
        // its answer beats a job in hand, a job gives busy, and neither gives idle. So idle with
        // 1, 1 becomes error, and error with 0, 1 becomes busy.
        int32_t before, awaiting, job, after;
    } const cases[] = {
        {OPOS_S_CLOSED, 1, 1, OPOS_S_CLOSED}, {OPOS_S_IDLE, 1, 1, OPOS_S_ERROR}, {OPOS_S_ERROR, 0, 1, OPOS_S_BUSY},
        {OPOS_S_BUSY, 0, 0, OPOS_S_IDLE},     {OPOS_S_IDLE, 0, 0, OPOS_S_IDLE},
    };
    for (const Case& c : cases) {
        std::atomic<int32_t> state{c.before};
        // Both flags are set for each row because status is shared by the whole loop, while state
        // starts afresh.
        status.m_errorAwaitingAnswer = c.awaiting;
        status.m_jobInHand = c.job;
        status.UpdateState(state);
        EXPECT_EQ(state.load(), c.after) << c.before << " " << c.awaiting << " " << c.job;
    }
}

} // namespace

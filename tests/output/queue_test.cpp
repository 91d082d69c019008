// The output queue's clear generation: a job taken before an output clear never comes back, whichever
// way the send thread tries to return it; the application's retry puts the open jobs back in their
// order; ClearOutput's wait for the send thread's acknowledgement is bounded.
#include "DevPrt/PrinterOutput.h"

#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace {

CPrintData Job(uint8_t n, int32_t id = 0)
{
    CPrintData job({n}, 2, 0, false);
    job.SetId(id);
    return job;
}

// The jobs of a list as their bytes, in order; the list keeps them.
std::string Jobs(CPrintDataList& list)
{
    std::string text;
    std::vector<CPrintData> jobs;
    CPrintData job;
    while (list.PopFront(job)) {
        text += std::to_string(job.GetData().at(0));
        if (job.GetId() != 0)
            text += "#" + std::to_string(job.GetId());
        jobs.push_back(std::move(job));
    }
    for (CPrintData& j : jobs)
        list.PushBack(std::move(j));
    return text;
}

TEST(OutputQueue, AJobTakenBeforeAClearNeverComesBack)
{
    struct Row {
        const char* what;
        std::function<void(CPrinterOutput&, uint32_t generation, CPrintData job)> giveBack;
        const char* ready;   // the ready list afterwards without a clear in between
        const char* waiting; // the completion list afterwards without a clear in between
    };
    const Row rows[] = {
        {"requeued", [](CPrinterOutput& o, uint32_t g, CPrintData j) { o.Requeue(g, {std::move(j)}); }, "1#59", ""},
        {"written", [](CPrinterOutput& o, uint32_t g, CPrintData j) { o.Written(g, std::move(j)); }, "9", "1#5"},
        {"retried", [](CPrinterOutput& o, uint32_t g, CPrintData j) { o.Answer(g, true, &j, false); }, "1#59", ""},
        {"a slip document again (reported once)",
         [](CPrinterOutput& o, uint32_t g, CPrintData j) {
             o.m_doneStatusList.PushBack(std::move(j));
             o.RequeueDocument(g);
         },
         "19", ""},
    };
    for (const Row& row : rows) {
        for (const bool cleared : {false, true}) {
            SCOPED_TRACE(std::string(row.what) + (cleared ? ", cleared meanwhile" : ""));
            CPrinterOutput output;
            output.m_readySendList.PushBack(Job(1, 5));
            CPrintData job;
            uint32_t generation = 0;
            ASSERT_TRUE(output.TakeNext(job, generation));
            EXPECT_FALSE(output.TakeNext(job, generation));
            if (cleared)
                output.BeginClear([] {});
            output.m_readySendList.PushBack(Job(9)); // queued after the clear
            EXPECT_EQ(output.ClearedSince(generation), cleared);
            row.giveBack(output, generation, std::move(job));
            EXPECT_EQ(Jobs(output.m_readySendList), cleared ? "9" : row.ready);
            EXPECT_EQ(Jobs(output.m_waitStatusList), cleared ? "" : row.waiting);
        }
    }
}

TEST(OutputQueue, RetryPutsTheOpenJobsBackInTheirOrderAndAnythingElseDropsThem)
{
    struct Row {
        bool retry, withJob, dropOldest;
        const char* ready;
    };
    const Row rows[] = {
        {true, true, false, "1#11234"}, {true, true, true, "234"}, {true, false, false, "1#1124"},
        {false, true, false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "retry " << row.retry << ", with the job " << row.withJob
                                        << ", oldest dropped " << row.dropOldest);
        CPrinterOutput output;
        output.m_doneStatusList.PushBack(Job(7, 7));
        output.m_waitStatusList.PushBack(Job(1, 11));
        output.m_waitStatusList.PushBack(Job(2));
        output.m_readySendList.PushBack(Job(3));
        output.m_readySendList.PushBack(Job(4));
        CPrintData job;
        uint32_t generation = 0;
        ASSERT_TRUE(output.TakeNext(job, generation));
        output.Answer(generation, row.retry, row.withJob ? &job : nullptr, row.dropOldest);
        EXPECT_EQ(Jobs(output.m_readySendList), row.ready);
        EXPECT_EQ(Jobs(output.m_waitStatusList), "");
        EXPECT_EQ(Jobs(output.m_doneStatusList), "7#7") << "what was reported complete stays";
    }
}

TEST(OutputQueue, TheClearWaitsForTheSendThreadWithABound)
{
    using namespace std::chrono_literals;
    CPrinterOutput output;
    // no send thread: nothing to wait for
    uint32_t generation = output.BeginClear([] {});
    EXPECT_TRUE(output.WaitAcknowledged(generation, 60000));

    // the send thread acknowledges while the clear waits
    output.m_myAsyncRunning = 1;
    generation = output.BeginClear([] {});
    std::atomic<bool> waiting{false};
    std::atomic<int> acknowledged{-1};
    const auto start = std::chrono::steady_clock::now();
    std::thread clearer([&] {
        waiting = true;
        acknowledged = output.WaitAcknowledged(generation, 60000) ? 1 : 0;
    });
    ASSERT_TRUE(krvtest::WaitUntil([&] { return waiting.load(); }));
    output.AcknowledgeClear();
    EXPECT_TRUE(krvtest::WaitUntil([&] { return acknowledged.load() >= 0; }, 30s)) << "the clear kept waiting";
    clearer.join();
    EXPECT_EQ(acknowledged.load(), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);

    // an acknowledgement of an older clear does not count; the wait ends at its bound
    output.AcknowledgeClear();
    generation = output.BeginClear([] {});
    EXPECT_FALSE(output.WaitAcknowledged(generation, 100));
    output.AcknowledgeClear();
    EXPECT_TRUE(output.WaitAcknowledged(generation, 0));
}

} // namespace

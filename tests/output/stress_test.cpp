// The output path's shared state under threads (run it under ThreadSanitizer too): the send lists
// pushed, popped, looked at and cleared from several threads, and error recovery dropping the
// collected output while the application's thread collects and plays out transactions.
#include "tests/output/output_fixture.h"

#include "platform/event.h"

#include <algorithm>
#include <atomic>
#include <thread>

using namespace outputtest;

namespace {

// A job whose bytes all carry its number, so that a torn copy shows.
CPrintData Numbered(int32_t n, size_t size)
{
    return CPrintData(Bytes(size, static_cast<uint8_t>(n)), kStationReceipt, n, false);
}

bool Intact(const CPrintData& job)
{
    const auto& d = job.GetData();
    for (uint8_t b : d)
        if (b != static_cast<uint8_t>(job.GetTimeout()))
            return false;
    return true;
}

TEST(OutputStress, SendListsUnderPushPopPeekAndClear)
{
    CPrintDataList list;
    constexpr int kPerPusher = 4000;
    std::atomic<int> pushersLeft{2};
    std::atomic<long> taken{0};
    std::atomic<bool> torn{false};

    auto pusher = [&](bool front) {
        for (int i = 0; i < kPerPusher; ++i) {
            const int32_t n = i % 251;
            if (front)
                list.PushFront(Numbered(n, 16 + static_cast<size_t>(n)));
            else
                list.PushBack(Numbered(n, 16 + static_cast<size_t>(n)));
        }
        --pushersLeft;
    };
    auto popper = [&](bool back) {
        CPrintData job;
        while (pushersLeft.load() > 0 || !list.IsEmpty()) {
            const bool got = back ? list.PopBack(job) : list.PopFront(job);
            if (got) {
                ++taken;
                if (!Intact(job))
                    torn = true;
            }
            if (list.PeekFront(job) && !Intact(job))
                torn = true;
            (void)list.Size();
        }
    };
    auto clearer = [&] {
        while (pushersLeft.load() > 0) {
            list.Clear();
            list.DropFront();
            std::this_thread::yield();
        }
    };
    std::thread threads[] = {std::thread(pusher, false), std::thread(pusher, true), std::thread(popper, false),
                             std::thread(popper, true), std::thread(clearer)};
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(torn.load());
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_LE(taken.load(), 2L * kPerPusher);
}

TEST(OutputStress, ByteJobIdsNeverRepeatAcrossThreads)
{
    constexpr int kPerThread = 2000;
    std::vector<int32_t> ids[4];
    std::vector<std::thread> threads;
    for (auto& mine : ids)
        threads.emplace_back([&mine] {
            for (int i = 0; i < kPerThread; ++i)
                mine.push_back(CPrintData(Bytes{}, kStationReceipt, 0, true).GetId());
        });
    for (auto& t : threads)
        t.join();
    std::vector<int32_t> all;
    for (const auto& mine : ids)
        all.insert(all.end(), mine.begin(), mine.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    EXPECT_EQ(all.back() - all.front() + 1, static_cast<int32_t>(all.size()));
}

// Error recovery (another thread) empties the page-mode and transaction buffers and drops the
// collected transaction while the application's thread collects runs, plays transactions out
// synchronously and onto the asynchronous list, and the send thread takes the queued jobs.
TEST(OutputStress, RecoveryDropsTheTransactionWhileItIsCollectedAndPlayed)
{
    SO_PrinterDevice printer{nullptr};
    ReadyToPrint(printer);
    printer.State = OPOS_S_IDLE;
    printer.Claimed = 1; // disabled: the recovery initialises nothing on the printer
    printer.m_CoverOpen = 1; // synchronous sends are refused at once: no port needed
    printer.m_output.m_myHAsyncEvent = std::make_shared<plat::Event>(plat::Event::kAutoReset);
    std::atomic<bool> done{false};
    std::atomic<long> queued{0};

    std::thread recovery([&] {
        while (!done.load()) {
            printer.ClearPrinterError();
            std::this_thread::yield();
        }
    });
    std::thread sender([&] {
        CPrintData job;
        while (!done.load() || !printer.m_output.m_readySendList.IsEmpty()) {
            if (printer.m_output.m_readySendList.PopFront(job))
                ++queued;
            else
                printer.m_output.m_myHAsyncEvent->Wait(1);
        }
    });

    for (int round = 0; round < 400; ++round) {
        printer.m_TransactionStation = kStationReceipt;
        printer.m_myTransControl = 1;
        for (int i = 0; i < 8; ++i)
            printer.SendRouter(kStationReceipt, 10, true, Text(700, 't'));
        printer.m_myTransControl = 0;
        if (round % 2 == 0) {
            printer.m_AsyncMode = 1;
            printer.m_TransactionMgr.printAsyncTransaction(printer);
            printer.m_AsyncMode = 0;
        } else {
            printer.m_TransactionMgr.printTransaction2(printer);
        }
        printer.m_myPageModeControl = 1;
        printer.SendRouter(kStationReceipt, 10, false, Text(50, 'p'));
        printer.m_myPageModeControl = 0;
    }
    done = true;
    recovery.join();
    sender.join();

    printer.ClearOutputBuffers(true);
    EXPECT_EQ(printer.m_TransactionMgr.Size(), 0u);
    EXPECT_TRUE(printer.m_TransactionBuffer.empty());
    EXPECT_TRUE(printer.m_PageModeBuffer.empty());
    EXPECT_TRUE(printer.m_output.m_readySendList.IsEmpty());
    EXPECT_GE(queued.load(), 0);
}

} // namespace

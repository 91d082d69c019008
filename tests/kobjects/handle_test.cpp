/*
 * Exercises the handle table: the values it gives out, how long the objects behind them live, what
 * happens when it is full, and use from several threads. The table is shared by the whole process,
 * so each test closes what it added, and the checks for a count of zero depend on that.
 */
#include "platform/handle.h"

#include "platform/event.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using plat::Handle;

bool FdOpen(int fd)
{
    // F_GETFD fails on a closed descriptor and changes nothing on an open one. The answer holds
    // only while nothing else opens a file, since the kernel reuses numbers.
    return fcntl(fd, F_GETFD) != -1;
}

TEST(Handles, NeverNoneNorInvalidAndStaleValuesNeverResolve)
{
    std::set<Handle> seen;
    std::vector<Handle> live;
    // The set of seen values outlives the rounds, so a value from a closed handle that came back
    // later would fail the insert; 600 distinct values are needed.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 200; ++i) {
            const Handle h = plat::AddHandle(std::make_shared<plat::Event>(plat::Event::kAutoReset));
            ASSERT_NE(h, plat::kNoHandle);
            ASSERT_NE(h, plat::kInvalidHandle);
            ASSERT_EQ(h & 0x80000000u, 0u) << "never reads as a negative status";
            EXPECT_TRUE(seen.insert(h).second) << "a value is never handed out twice: " << h;
            live.push_back(h);
        }
        for (Handle h : live) {
            EXPECT_TRUE(plat::LookupHandle(h));
            EXPECT_TRUE(plat::CloseHandle(h));
            EXPECT_FALSE(plat::LookupHandle(h)) << "stale";
            EXPECT_FALSE(plat::CloseHandle(h)) << "closed twice";
        }
        live.clear();
    }
    for (Handle h : {plat::kNoHandle, plat::kInvalidHandle, Handle{1}, Handle{0x12345678}})
        EXPECT_FALSE(plat::LookupHandle(h)) << h;
    EXPECT_EQ(plat::AddHandle(nullptr), plat::kInvalidHandle);
    EXPECT_EQ(plat::HandleCount(), 0u);
}

TEST(Handles, DescriptorClosesWhenTheLastUserLetsGo)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[1]);
    int closedWith = -1;
    const Handle h = plat::AddFdHandle(fds[0], [&](int fd) {
        closedWith = fd;
        close(fd);
    });
    // Holds a share of its own, so CloseHandle ends the lookups but the closing function runs only
    // at the reset below.
    auto inUse = plat::LookupFd(h);
    ASSERT_TRUE(inUse);
    EXPECT_EQ(inUse->Fd(), fds[0]);
    EXPECT_FALSE(plat::LookupHandleAs<plat::Event>(h)) << "not an event";

    EXPECT_TRUE(plat::CloseHandle(h));
    EXPECT_FALSE(plat::LookupFd(h));
    EXPECT_TRUE(FdOpen(fds[0])) << "a reader still uses it";
    inUse.reset();
    EXPECT_EQ(closedWith, fds[0]);
    EXPECT_FALSE(FdOpen(fds[0]));
}

TEST(Handles, FullTableRefusesAndClosesTheDescriptor)
{
    std::vector<Handle> all;
    auto obj = std::make_shared<plat::Event>(plat::Event::kManualReset);
    for (;;) {
        const Handle h = plat::AddHandle(obj);
        if (h == plat::kInvalidHandle)
            break;
        all.push_back(h);
        // Stops the loop if the table never refuses.
        ASSERT_LE(all.size(), 0x10000u);
    }
    EXPECT_EQ(all.size(), 0xFFFEu);
    // A spare descriptor to give away: AddFdHandle takes ownership even when it refuses, so the
    // caller must not close it again.
    const int fd = dup(0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(plat::AddFdHandle(fd), plat::kInvalidHandle);
    EXPECT_FALSE(FdOpen(fd));
    for (Handle h : all)
        plat::CloseHandle(h);
    EXPECT_EQ(plat::HandleCount(), 0u);
}

TEST(Handles, ThreadsAddLookUpAndCloseAtOnce)
{
    std::vector<std::thread> threads;
    std::atomic<int> faults{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                auto e = std::make_shared<plat::Event>(plat::Event::kAutoReset);
                const Handle h = plat::AddHandle(e);
                // The checks run in order and stop at the first failure, so a round counts at most
                // one fault. The last lookup must fail even while other threads are adding
                // handles.
                if (plat::LookupHandle(h) != e || !plat::CloseHandle(h) || plat::LookupHandle(h))
                    ++faults;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(faults, 0);
    EXPECT_EQ(plat::HandleCount(), 0u);
}

} // namespace

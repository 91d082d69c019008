/*
 * Exercises a per-thread window message queue: posting across threads, filtered peeking and
 * removal, dispatch, the pollable descriptor, the size limit, and what is left when a window or
 * its thread goes. Typically a test creates windows on its own thread, posts to them, drains the
 * queue with Pump and compares what the window procedures recorded. The queue belongs to the
 * thread and not to the test, so leftovers would reach the next test. Destroying a window drops
 * its waiting messages, which is why guards are used throughout.
 */
#include "platform/msgqueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <poll.h>

using namespace plat;

namespace {

// With the default time-out of 0 this looks at the present state without waiting. A time-out and a
// poll error both answer false.
bool Readable(int fd, int timeoutMs = 0)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN);
}

// Takes and dispatches every waiting message; answers how many.
int Pump()
{
    int n = 0;
    Msg m;
    // The empty filter matches any window and any message. The loop does not look at the kind of
    // message, so a WM_QUIT would be dispatched and counted like the rest.
    while (PeekMessage(&m, {}, Peek::Remove)) {
        DispatchMessage(m);
        ++n;
    }
    return n;
}

// Windows of the test thread that record what their procedure receives.
struct Recorder
{
    // Shared by all windows made from one Recorder, so the order between windows can be checked as
    // well.
    std::vector<Msg> seen;
    Hwnd Make()
    {
        // The procedure captures this, so the Recorder has to outlive its windows. The tests
        // declare it before the guards, which are therefore destroyed first.
        return CreateWindow([this](Hwnd h, uint32_t m, uintptr_t w, intptr_t l) {
            seen.push_back(Msg{h, m, w, l});
            // Differs from the 0 that DispatchMessage answers when no procedure ran.
            return intptr_t{7};
        });
    }
};

// Also cleans up when a failed ASSERT leaves the test early. A second DestroyWindow on the same
// handle merely answers false.
struct WindowGuard
{
    Hwnd h;
    ~WindowGuard() { DestroyWindow(h); }
};

TEST(MsgQueue, PostsFromEightThreadsArriveOnTheOwnerInEachProducersOrder)
{
    constexpr int kProducers = 8;
    constexpr int kEach = 1000; // 8000 in flight at most: below the queue limit
    // Entry p is the number expected next from producer p. Only the procedure touches it, on this
    // thread, so it needs no lock.
    std::vector<int> next(kProducers, 0);
    std::thread::id procThread;
    bool inOrder = true;
    int received = 0;
    const Hwnd hwnd = CreateWindow([&](Hwnd, uint32_t msg, uintptr_t w, intptr_t l) {
        procThread = std::this_thread::get_id();
        // w is the producer and l its running number. The range test on w must come before next[w]
        // is used. After 0 and 1 from producer 2, next[2] is 2; if 3 came then, inOrder would turn
        // false.
        if (msg != WM_USER || w >= kProducers || l != next[w]++)
            inOrder = false;
        ++received;
        return intptr_t{0};
    });
    ASSERT_NE(hwnd, 0u);
    WindowGuard guard{hwnd};
    const int fd = QueueFd();

    std::atomic<int> failedPosts{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i)
                if (!PostMessage(hwnd, WM_USER, static_cast<uintptr_t>(p), i))
                    failedPosts++;
        });
    // Five seconds without a message end the loop, so a lost message shows as a wrong count below
    // and not as a hang. A refused post ends it as well.
    while (received < kProducers * kEach && failedPosts == 0) {
        if (Readable(fd, 5000))
            Pump();
        else
            break;
    }
    // The threads hold references to locals of this test, so they are joined before anything can
    // return.
    for (auto& t : producers)
        t.join();
    EXPECT_EQ(failedPosts, 0);
    EXPECT_EQ(received, kProducers * kEach);
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(procThread, std::this_thread::get_id());
    EXPECT_FALSE(Readable(fd));
}

TEST(MsgQueue, PeekFiltersByWindowAndRangeAndRemovesOnlyWhenAsked)
{
    Recorder rec;
    const Hwnd a = rec.Make(), b = rec.Make();
    WindowGuard ga{a}, gb{b};
    ASSERT_TRUE(PostMessage(a, WM_USER, 1, 10));
    ASSERT_TRUE(PostMessage(b, WM_USER + 1, 2, 20));
    ASSERT_TRUE(PostMessage(a, WM_USER + 2, 3, 30));

    // A filter is window, first message and last message. Window 0 matches any window, and a range
    // of 0 to 0 any message. {0, WM_USER + 1, WM_USER + 1} finds the post with wParam 2, while {b,
    // WM_USER + 2, WM_USER + 2} finds nothing, because that message went to a.
    struct Case {
        MsgFilter filter;
        bool found;
        uintptr_t wParam; // of the message found
    } cases[] = {
        {{0, 0, 0}, true, 1},
        {{b, 0, 0}, true, 2},
        {{a, WM_USER + 1, WM_USER + 5}, true, 3},
        {{0, WM_USER + 1, WM_USER + 1}, true, 2},
        {{b, WM_USER + 2, WM_USER + 2}, false, 0},
        {{a, WM_CLOSE, WM_CLOSE}, false, 0},
    };
    // Peeks without removing, so every case sees the same three messages; the count after the loop
    // confirms it.
    for (const auto& c : cases) {
        Msg m;
        EXPECT_EQ(PeekMessage(&m, c.filter, Peek::NoRemove), c.found) << c.filter.hwnd << " " << c.filter.first;
        if (c.found) {
            EXPECT_EQ(m.wParam, c.wParam);
        }
    }
    EXPECT_EQ(PendingMessages(), 3u);

    Msg m;
    // Takes the third message from behind two older ones, which must keep their places.
    ASSERT_TRUE(PeekMessage(&m, {a, WM_USER + 2, WM_USER + 2}, Peek::Remove));
    EXPECT_EQ(m.hwnd, a);
    EXPECT_EQ(m.lParam, 30);
    EXPECT_EQ(DispatchMessage(m), 7);
    ASSERT_EQ(rec.seen.size(), 1u);
    EXPECT_EQ(rec.seen[0].message, WM_USER + 2);
    EXPECT_EQ(Pump(), 2); // the others stay, in order
    ASSERT_EQ(rec.seen.size(), 3u);
    EXPECT_EQ(rec.seen[1].wParam, 1u);
    EXPECT_EQ(rec.seen[2].wParam, 2u);
}

TEST(MsgQueue, RemoveByFilterTakesEveryMatchWhateverItsParameters)
{
    Recorder rec;
    const Hwnd a = rec.Make(), b = rec.Make();
    WindowGuard ga{a}, gb{b};
    // Nine posts in turn. The filter below matches the three WM_USER posts to a, which leaves six.
    for (intptr_t device = 1; device <= 3; ++device) {
        PostMessage(a, WM_USER, 25051996, device);
        PostMessage(b, WM_USER, 25051996, device);
        PostMessage(a, WM_USER + 1, 0, device);
    }
    EXPECT_EQ(RemoveMessages({a, WM_USER, WM_USER}), 3u);
    EXPECT_EQ(RemoveMessages({a, WM_USER, WM_USER}), 0u);
    EXPECT_EQ(Pump(), 6);
    for (const Msg& m : rec.seen)
        EXPECT_FALSE(m.hwnd == a && m.message == WM_USER);
    // The very first post, to a, was removed, so b's first one now leads; the last is a's WM_USER
    // + 1 with device 3.
    EXPECT_EQ(rec.seen.front().hwnd, b); // order of what is left is kept
    EXPECT_EQ(rec.seen.back().hwnd, a);
}

TEST(MsgQueue, DescriptorIsReadableExactlyWhileMessagesWait)
{
    Recorder rec;
    const Hwnd a = rec.Make();
    WindowGuard ga{a};
    const int fd = QueueFd();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(QueueFd(), fd); // one per thread

    EXPECT_FALSE(Readable(fd));
    PostMessage(a, WM_USER, 0, 0);
    PostMessage(a, WM_USER + 1, 0, 0);
    // The descriptor shows a state and not a count: with two messages waiting it stays readable
    // after the first removal and goes quiet after the second.
    EXPECT_TRUE(Readable(fd));
    // A null message pointer is allowed, for looking or discarding without a copy.
    EXPECT_TRUE(PeekMessage(nullptr, {}, Peek::NoRemove));
    EXPECT_TRUE(Readable(fd));
    EXPECT_TRUE(PeekMessage(nullptr, {}, Peek::Remove));
    EXPECT_TRUE(Readable(fd));
    EXPECT_TRUE(PeekMessage(nullptr, {}, Peek::Remove));
    EXPECT_FALSE(Readable(fd));

    // emptied by remove-by-filter and by destroying the window, too
    PostMessage(a, WM_USER, 0, 0);
    EXPECT_EQ(RemoveMessages({}), 1u);
    EXPECT_FALSE(Readable(fd));

    // a post from another thread wakes a waiting poll
    std::thread later([a] {
        // Gives the main thread time to enter poll first. The check holds in either order, as a
        // message posted earlier also makes the descriptor readable.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        PostMessage(a, WM_USER, 0, 0);
    });
    EXPECT_TRUE(Readable(fd, 5000));
    later.join();
    // The message from the other thread was never taken, so destroying the window has to drop it
    // and reset the descriptor.
    ASSERT_TRUE(DestroyWindow(a));
    EXPECT_FALSE(Readable(fd));
    EXPECT_EQ(PendingMessages(), 0u);
}

TEST(MsgQueue, DestroyedWindowLosesItsMessagesAndRefusesPosts)
{
    Recorder rec;
    const Hwnd a = rec.Make(), b = rec.Make();
    WindowGuard gb{b};
    PostMessage(a, WM_USER, 1, 0);
    PostMessage(b, WM_USER, 2, 0);
    PostMessage(a, WM_USER, 3, 0);
    Msg stale;
    // A copy outside the queue, which DestroyWindow cannot take back. Dispatching it later shows
    // that the handle is looked up again at that time.
    ASSERT_TRUE(PeekMessage(&stale, {a, 0, 0}, Peek::NoRemove));

    EXPECT_TRUE(DestroyWindow(a));
    EXPECT_FALSE(DestroyWindow(a));
    EXPECT_FALSE(IsWindow(a));
    EXPECT_FALSE(PostMessage(a, WM_USER, 4, 0));
    EXPECT_EQ(DispatchMessage(stale), 0); // a message taken before the window went reaches nothing
    // Posts 1 and 3 went with a; only post 2, to b, is left.
    EXPECT_EQ(Pump(), 1);
    ASSERT_EQ(rec.seen.size(), 1u);
    EXPECT_EQ(rec.seen[0].hwnd, b);

    // a new window never gets an old handle
    const Hwnd c = rec.Make();
    WindowGuard gc{c};
    // If handles were reused, a stale message such as the one above could reach the wrong window.
    EXPECT_NE(c, a);
    EXPECT_NE(c, 0u);
}

TEST(MsgQueue, WindowOfAnExitedThreadFailsHarmlessly)
{
    Hwnd hwnd = 0;
    std::atomic<int> calls{0};
    // The window belongs to the thread that creates it and ends with that thread. The join makes
    // the plain hwnd readable here.
    std::thread owner([&] {
        hwnd = CreateWindow([&](Hwnd, uint32_t, uintptr_t, intptr_t) { return intptr_t{++calls}; });
        // left with messages never pumped: the thread's exit frees them (ASan would see a leak)
        for (int i = 0; i < 100; ++i)
            PostMessage(hwnd, WM_USER, 0, i);
    });
    owner.join();
    // Without this check a failed creation would leave 0, and the refusals below would prove
    // nothing.
    ASSERT_NE(hwnd, 0u);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_FALSE(PostMessage(hwnd, WM_USER, 0, 0));
    EXPECT_FALSE(DestroyWindow(hwnd));
    EXPECT_EQ(DispatchMessage(Msg{hwnd, WM_USER, 0, 0}), 0);
    EXPECT_EQ(calls, 0);
}

TEST(MsgQueue, OnlyTheOwnerThreadRunsTheProcedure)
{
    std::atomic<int> calls{0};
    const Hwnd mine = CreateWindow([&](Hwnd, uint32_t, uintptr_t, intptr_t) { return intptr_t{++calls}; });
    WindowGuard g{mine};
    // Both start as the opposite of what is expected, so the checks fail unless the other thread
    // has set them.
    intptr_t fromOther = -1;
    bool otherSaw = true;
    std::thread other([&] {
        fromOther = DispatchMessage(Msg{mine, WM_USER, 0, 0});
        otherSaw = PeekMessage(nullptr, {}, Peek::NoRemove); // another thread's queue is not ours
        // Posting from a foreign thread is allowed; only dispatching there is refused. The message
        // waits until Pump runs the procedure here.
        PostMessage(mine, WM_USER, 0, 0);
    });
    other.join();
    EXPECT_EQ(fromOther, 0);
    EXPECT_FALSE(otherSaw);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(Pump(), 1);
    EXPECT_EQ(calls, 1);
    // An empty procedure gets no window, just handle 0.
    EXPECT_EQ(CreateWindow(WndProc{}), 0u);
}

TEST(MsgQueue, QueueIsBoundedAndRecoversAfterPumping)
{
    Recorder rec;
    const Hwnd a = rec.Make();
    WindowGuard ga{a};
    for (size_t i = 0; i < kMaxPendingMessages; ++i)
        ASSERT_TRUE(PostMessage(a, WM_USER, 0, 0));
    // One post over the limit is refused. The removal then counts exactly the limit, so the
    // refused post left nothing behind.
    EXPECT_FALSE(PostMessage(a, WM_USER, 0, 0));
    EXPECT_EQ(RemoveMessages({a, 0, 0}), kMaxPendingMessages);
    EXPECT_TRUE(PostMessage(a, WM_USER, 0, 0));
    EXPECT_EQ(Pump(), 1);
}

TEST(MsgQueue, QuitIsOneThreadMessageThatMatchesAnyRange)
{
    Recorder rec;
    const Hwnd a = rec.Make();
    WindowGuard ga{a};
    PostMessage(a, WM_USER, 0, 0);
    PostQuitMessage(3);
    PostQuitMessage(5);
    Msg m;
    // Both quit calls gave one message with the later code, 5. It is found although WM_QUIT lies
    // outside the range asked for, while the waiting WM_USER is passed over.
    ASSERT_TRUE(PeekMessage(&m, {0, WM_USER + 100, WM_USER + 200}, Peek::Remove));
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.hwnd, 0u);
    EXPECT_EQ(m.wParam, 5u);
    EXPECT_EQ(DispatchMessage(m), 0);
    EXPECT_FALSE(PeekMessage(&m, {0, WM_QUIT, WM_QUIT}, Peek::NoRemove));
    EXPECT_EQ(Pump(), 1);
}

TEST(MsgQueue, DestroyWhilePostersRunLeavesNothingOfTheWindow)
{
    Recorder rec;
    const Hwnd a = rec.Make(), b = rec.Make();
    WindowGuard gb{b};
    std::atomic<bool> stop{false};
    std::atomic<int> refused{0};
    std::vector<std::thread> posters;
    for (int i = 0; i < 4; ++i)
        posters.emplace_back([&] {
            // Posters end on the stop flag or at the first refusal seen by any of them, so they do
            // not spin on after a is gone.
            while (!stop) {
                if (!PostMessage(a, WM_USER, 0, 0))
                    refused++;
                PostMessage(b, WM_USER, 0, 0);
                if (refused > 0)
                    break;
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(DestroyWindow(a));
    stop = true;
    for (auto& t : posters)
        t.join();
    // Looks only after the joins, when no late post can still arrive for a.
    EXPECT_FALSE(PeekMessage(nullptr, {a, 0, 0}, Peek::NoRemove));
    // How many messages b received depends on timing, so they are dropped without a count.
    RemoveMessages({});
}

} // namespace

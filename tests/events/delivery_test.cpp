// Event queue and delivery: order, thread, freezing, nothing dropped, answers to waiting producers,
// discarding from inside callbacks, and several devices sharing the hidden window.
#include "tests/events/event_fixture.h"

#include "devices/input_events.h"

#include <algorithm>
#include <memory>
#include <set>

namespace evtest {
namespace {

TEST_F(EventTest, EventsOfEightThreadsArriveOnTheOwnerThreadInQueueingOrder)
{
    constexpr int kThreads = 8;
    constexpr int kEach = 200;
    std::vector<std::unique_ptr<Service>> services;
    for (int i = 0; i < kThreads; ++i) {
        services.push_back(std::make_unique<Service>());
        ASSERT_EQ(services.back()->Open(), OPOS_SUCCESS);
    }
    // one device more that all eight threads share: every event arrives, in each thread's order
    Service shared;
    ASSERT_EQ(shared.Open(), OPOS_SUCCESS);

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const int32_t value = t * 10000 + i;
                services[static_cast<size_t>(t)]->device.Fire_StatusUpdateEvent(value, 0, 0);
                shared.device.Fire_DataEvent(value, 0, 0);
            }
        });
    }
    ASSERT_TRUE(PumpUntil([&] {
        return std::all_of(services.begin(), services.end(),
                           [](auto& s) { return s->control.Count() == static_cast<size_t>(kEach); }) &&
               shared.control.Count() == static_cast<size_t>(kThreads * kEach);
    }));
    for (auto& th : threads)
        th.join();
    PumpFor(20);

    for (int t = 0; t < kThreads; ++t) {
        const std::vector<Call> calls = services[static_cast<size_t>(t)]->control.Calls();
        ASSERT_EQ(calls.size(), static_cast<size_t>(kEach));
        for (int i = 0; i < kEach; ++i) {
            EXPECT_EQ(calls[static_cast<size_t>(i)].name, "SOStatusUpdate");
            EXPECT_EQ(calls[static_cast<size_t>(i)].a, t * 10000 + i);
            EXPECT_EQ(calls[static_cast<size_t>(i)].tid, ownerTid);
        }
    }
    const std::vector<Call> sharedCalls = shared.control.Calls();
    EXPECT_EQ(sharedCalls.size(), static_cast<size_t>(kThreads * kEach)) << "an event was dropped";
    std::map<int32_t, int32_t> lastOfThread;
    for (const Call& c : sharedCalls) {
        EXPECT_EQ(c.tid, ownerTid);
        auto [it, fresh] = lastOfThread.emplace(c.a / 10000, c.a % 10000);
        if (!fresh) {
            EXPECT_GT(c.a % 10000, it->second) << "out of order";
            it->second = c.a % 10000;
        }
    }
    EXPECT_EQ(shared.device.Queued(), 0u);
    EXPECT_FALSE(shared.device.IsEventQueuing()) << "a producer stays counted";
}

// More events than the queue holds messages, raised while the owner does not pump: each device
// keeps one delivery request pending, so none is lost to a full queue.
TEST_F(EventTest, FloodOfEventsKeepsOneRequestPerDevice)
{
    Service s;
    ASSERT_EQ(s.Open(), OPOS_SUCCESS);
    constexpr int32_t kCount = static_cast<int32_t>(plat::kMaxPendingMessages) * 3;
    std::thread producer([&] {
        for (int32_t i = 0; i < kCount; ++i)
            s.device.Fire_StatusUpdateEvent(i, 0, 0);
    });
    producer.join();
    EXPECT_EQ(plat::PendingMessages(), 1u);
    ASSERT_TRUE(PumpUntil([&] { return s.control.Count() == static_cast<size_t>(kCount); }));
    const std::vector<Call> calls = s.control.Calls();
    for (int32_t i = 0; i < kCount; ++i)
        ASSERT_EQ(calls[static_cast<size_t>(i)].a, i);
}

TEST_F(EventTest, FrozenEventsStayQueuedAndArriveInOrderAfterThawing)
{
    Service s;
    ASSERT_EQ(s.Open(), OPOS_SUCCESS);
    ASSERT_EQ(s.ole.COFreezeEvents(plat::VARIANT_TRUE), OPOS_SUCCESS);
    s.device.Fire_DataEvent(1, 0, 0);
    s.device.Fire_OutputComplete(2, 0, 0);
    s.device.Fire_StatusUpdateEvent(3, 0, 0);
    int32_t response = OPOS_ER_RETRY;
    s.device.Fire_Error(111, 0, OPOS_EL_OUTPUT, &response, 0, 0);
    s.device.SetFreezeEvents(1);
    ASSERT_EQ(s.ole.COFreezeEvents(plat::VARIANT_FALSE), OPOS_SUCCESS);
    s.device.ConditionalFire_Event(0);
    PumpFor(30);
    EXPECT_EQ(s.control.Count(), 0u) << "the FreezeEvents property holds them too";
    EXPECT_EQ(s.device.Queued(), 4u);

    // a callback that freezes again does not stop the pass under way
    s.control.inside = [&](const Call& c) {
        if (c.name == "SOData")
            s.device.SetFreezeEvents(1);
    };
    s.device.SetFreezeEvents(0);
    EXPECT_EQ(s.device.ConditionalFire_Event(0), 0); // only asks
    EXPECT_EQ(s.control.Count(), 0u) << "nothing is delivered inside the request";
    ASSERT_TRUE(PumpUntil([&] { return s.control.Count() == 4; }));
    const std::vector<Call> calls = s.control.Calls();
    EXPECT_EQ(calls[0].name, "SOData");
    EXPECT_EQ(calls[1].name, "SOOutputComplete");
    EXPECT_EQ(calls[2].name, "SOStatusUpdate");
    EXPECT_EQ(calls[3].name, "SOError");
    EXPECT_EQ(calls[3].a, 111);
    EXPECT_EQ(s.device.Queued(), 0u);
}

// An event of the given kind raised by the test; answers nothing.
void Raise(TestDevice& d, int kind)
{
    int32_t response = OPOS_ER_CLEAR;
    int32_t data = 0;
    char text[8] = "x";
    int32_t size = sizeof text;
    switch (kind) {
    case kEventData:
        d.Fire_DataEvent(1, 0, 0);
        break;
    case kEventOutputComplete:
        d.Fire_OutputComplete(2, 0, 0);
        break;
    case kEventStatusUpdate:
        d.Fire_StatusUpdateEvent(3, 0, 0);
        break;
    case kEventError:
        d.Fire_Error(111, 0, OPOS_EL_OUTPUT, &response, 0, 0);
        break;
    case kEventDirectIO:
        d.Fire_DirectIOEvent(4, &data, text, &size, 0, 0);
        break;
    }
}

// Nothing is dropped because another event is being queued: while an error producer waits for its
// answer (events frozen), every kind raised meanwhile is queued, and all arrive in queueing order.
// A second error producer waits for its turn: it is queued only after the first was answered.
TEST_F(EventTest, NoEventIsDroppedWhileAnotherIsBeingQueued)
{
    Service s;
    ASSERT_EQ(s.Open(), OPOS_SUCCESS);
    ASSERT_EQ(s.ole.COFreezeEvents(plat::VARIANT_TRUE), OPOS_SUCCESS);
    s.control.errorAnswer = OPOS_ER_RETRY;
    std::atomic<int32_t> first{0}, second{0};
    std::thread firstError([&] {
        int32_t response = OPOS_ER_CLEAR;
        s.device.Fire_Error(111, 1, OPOS_EL_OUTPUT, &response, 1, 1);
        first = response;
    });
    ASSERT_TRUE(krvtest::WaitUntil([&] { return s.device.Queued() == 1; }));
    std::thread secondError([&] {
        int32_t response = OPOS_ER_CLEAR;
        s.device.Fire_Error(112, 2, OPOS_EL_OUTPUT, &response, 1, 1);
        second = response;
    });
    for (int kind = kEventData; kind <= kEventDirectIO; ++kind)
        Raise(s.device, kind);
    EXPECT_TRUE(s.device.IsEventQueuing());
    EXPECT_EQ(s.device.Queued(), 6u) << "every event raised meanwhile is queued; the second error waits its turn";

    ASSERT_EQ(s.ole.COFreezeEvents(plat::VARIANT_FALSE), OPOS_SUCCESS);
    ASSERT_TRUE(PumpUntil([&] { return s.control.Count() == 7; }));
    firstError.join();
    secondError.join();
    const std::vector<Call> calls = s.control.Calls();
    const std::vector<std::string> names = {"SOError", "SOData", "SOOutputComplete", "SOStatusUpdate",
                                            "SOError", "SODirectIO", "SOError"};
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(calls[i].name, names[i]) << i;
    EXPECT_EQ(calls[0].a, 111);
    EXPECT_EQ(calls[6].a, 112) << "queued behind the first error's answer";
    EXPECT_EQ(first.load(), OPOS_ER_RETRY);
    EXPECT_EQ(second.load(), OPOS_ER_RETRY);
    EXPECT_FALSE(s.device.IsEventQueuing());

    // without an interface object every kind is dropped
    for (int kind = kEventData; kind <= kEventDirectIO; ++kind) {
        Service none;
        none.device.m_pOleDevice = nullptr;
        Raise(none.device, kind);
        EXPECT_EQ(none.device.Queued(), 0u) << kind;
    }
}

// A producer that waits by pumping (no completion event) gets out once the hidden window is gone:
// nobody is left to deliver its event, which stays queued for a window to come.
TEST_F(EventTest, PumpingProducerGoesOnWhenTheWindowIsGone)
{
    Service s;
    ASSERT_EQ(s.Open(), OPOS_SUCCESS);
    DestroyEventWindow();
    std::atomic<bool> done{false};
    std::thread producer([&] {
        s.device.Fire_StatusUpdateEvent(5, 0, 1);
        done = true;
    });
    const bool ended = krvtest::WaitUntil([&] { return done.load(); }, std::chrono::seconds(10));
    if (!ended) { // give it a window, so that the thread ends
        ASSERT_TRUE(CreateEventWindow());
        PumpUntil([&] { return done.load(); });
    }
    producer.join();
    EXPECT_TRUE(ended) << "the producer waited for a window that was gone";
    EXPECT_EQ(s.device.Queued(), 1u);
    ASSERT_TRUE(CreateEventWindow() || GetEventWindow() != 0);
    s.device.ConditionalFire_Event(0); // a delivery request posts to the new window
    EXPECT_TRUE(PumpUntil([&] { return s.control.Count() == 1; }));
}

// An input error whose event is released before the application saw it is not answered for it:
// the input is not cleared by default.
TEST_F(EventTest, InputErrorReleasedUnansweredClearsNothing)
{
    Service s;
    ASSERT_EQ(s.Open(), OPOS_SUCCESS);
    ASSERT_EQ(s.ole.COFreezeEvents(plat::VARIANT_TRUE), OPOS_SUCCESS);
    int record = 0;
    CInputEvents<int> input(s.device, record);
    input.SetEnable(1, 0);
    std::thread reader([&] { input.AddError(OPOS_E_FAILURE, 0, 1); });
    ASSERT_TRUE(krvtest::WaitUntil([&] { return s.device.Queued() == 1; }));
    s.device.ReleaseOneWaiter();
    reader.join();
    EXPECT_EQ(s.device.Hits("ClearInput"), 0) << "cleared on an answer nobody gave";
    s.device.FlushEvents();
}

TEST_F(EventTest, ErrorResponseReachesTheWaitingProducer)
{
    for (int32_t answer : {OPOS_ER_RETRY, OPOS_ER_CLEAR, OPOS_ER_CONTINUEINPUT}) {
        Service s;
        ASSERT_EQ(s.Open(), OPOS_SUCCESS);
        s.control.errorAnswer = answer;

        // a device thread blocks on its completion event
        std::atomic<int32_t> seen{-1};
        std::thread producer([&] {
            int32_t response = 0;
            s.device.Fire_Error(111, 201, OPOS_EL_OUTPUT, &response, 1, 1);
            seen = response;
        });
        ASSERT_TRUE(PumpUntil([&] { return seen.load() != -1; }));
        producer.join();
        EXPECT_EQ(seen.load(), answer);

        // a producer on the delivering thread pumps its own delivery
        int32_t response = 0;
        s.device.Fire_Error(112, 0, OPOS_EL_INPUT, &response, 0, 1);
        EXPECT_EQ(response, answer);
        // and one that asked for an event pumps too rather than wait for itself
        response = 0;
        s.device.Fire_Error(113, 0, OPOS_EL_INPUT, &response, 1, 1);
        EXPECT_EQ(response, answer);

        const std::vector<Call> calls = s.control.Calls();
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[0].a, 111);
        EXPECT_EQ(calls[0].b, 201);
        EXPECT_EQ(calls[0].c, OPOS_EL_OUTPUT);
        EXPECT_EQ(calls[0].response, 0) << "the control object starts from the producer's value";
        EXPECT_FALSE(s.device.IsEventQueuing());
    }
}

TEST_F(EventTest, ControlObjectWithoutSOErrorLeavesTheResponseUnchanged)
{
    Service s(kNoErrorControl);
    ASSERT_EQ(s.Open(), OPOS_SUCCESS);
    EXPECT_EQ(s.ole.CallbackValid(kCallbackError), 0);
    std::atomic<int32_t> seen{-1};
    std::thread producer([&] {
        int32_t response = OPOS_ER_CONTINUEINPUT;
        s.device.Fire_Error(111, 0, OPOS_EL_OUTPUT, &response, 1, 1);
        seen = response;
    });
    ASSERT_TRUE(PumpUntil([&] { return seen.load() != -1; }));
    producer.join();
    EXPECT_EQ(seen.load(), OPOS_ER_CONTINUEINPUT);
    EXPECT_EQ(s.device.Queued(), 0u) << "the entry was taken from the list without a call";
    s.device.Fire_StatusUpdateEvent(5, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return s.control.Count() == 1; }));
}

TEST_F(EventTest, DirectIOEventCarriesTextBothWays)
{
    Service s;
    ASSERT_EQ(s.Open(), OPOS_SUCCESS);
    s.control.directIOAnswer = "a longer answer than fits";
    std::atomic<bool> done{false};
    int32_t data = 21;
    char text[10] = "ask";
    int32_t size = sizeof text;
    std::thread producer([&] {
        s.device.Fire_DirectIOEvent(7, &data, text, &size, 1, 1);
        done = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
    producer.join();
    EXPECT_EQ(data, 14);
    EXPECT_STREQ(text, "a longer ");
    EXPECT_EQ(size, 10);
    ASSERT_EQ(s.control.Count(), 1u);
    EXPECT_EQ(s.control.Calls()[0].text, "ask");
    EXPECT_EQ(s.control.Calls()[0].b, 21);
}

// ClearOutput inside the error callback: the send thread that raised the error waits for it, and
// the device's ClearOutput waits for the send thread. Releasing the producer at the flush ends both
// waits; what the callback writes afterwards lands in memory the producer no longer owns.
TEST_F(EventTest, ClearOutputInsideTheErrorCallbackReleasesTheWaitingProducer)
{
    Service s;
    ASSERT_EQ(s.Open(), OPOS_SUCCESS);
    std::atomic<bool> producerDone{false};
    std::atomic<int32_t> seen{-1};
    std::thread sendThread([&] {
        int32_t response = OPOS_ER_RETRY;
        s.device.Fire_Error(111, 0, OPOS_EL_OUTPUT, &response, 1, 1);
        seen = response;
        producerDone = true;
    });
    s.device.onClearOutput = [&] {
        // stands for joining the send thread
        for (int i = 0; i < 5000 && !producerDone; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    int32_t clearResult = -1;
    s.control.inside = [&](const Call& c) {
        if (c.name != "SOError")
            return;
        s.device.FlushEvents();
        clearResult = s.ole.ClearOutput();
        s.device.FlushEvents();
    };
    s.control.errorAnswer = OPOS_ER_CLEAR;
    ASSERT_TRUE(PumpUntil([&] { return s.control.Count() == 1; }));
    sendThread.join();
    EXPECT_TRUE(producerDone.load());
    EXPECT_EQ(clearResult, OPOS_SUCCESS);
    EXPECT_EQ(seen.load(), OPOS_ER_RETRY) << "released before the answer: the producer keeps its value";
    EXPECT_EQ(s.device.Queued(), 0u);

    // the device goes on working afterwards
    s.control.inside = nullptr;
    s.device.Fire_StatusUpdateEvent(9, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return s.control.Count() == 2; }));
}

TEST_F(EventTest, CloseInsideACallbackAnswers106AndReleasesTheProducer)
{
    Service s;
    ASSERT_EQ(s.Open(), OPOS_SUCCESS);
    std::atomic<bool> producerDone{false};
    std::thread producer([&] {
        int32_t response = OPOS_ER_RETRY;
        s.device.Fire_Error(111, 0, OPOS_EL_OUTPUT, &response, 1, 1);
        producerDone = true;
    });
    int32_t closeResult = -1;
    int32_t releaseResult = -1;
    s.control.inside = [&](const Call&) {
        // what the interface layer does around Close and Release
        s.device.ReleaseOneWaiter();
        s.device.FlushEvents();
        closeResult = s.ole.Close();
        releaseResult = s.ole.Release();
        s.device.FlushEvents();
        // the producer is free before the callback returns
        for (int i = 0; i < 5000 && !producerDone; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    ASSERT_TRUE(PumpUntil([&] { return s.control.Count() == 1; }));
    producer.join();
    EXPECT_TRUE(producerDone.load());
    EXPECT_EQ(closeResult, OPOS_E_ILLEGAL);
    EXPECT_EQ(releaseResult, OPOS_E_ILLEGAL);
    EXPECT_EQ(s.device.ResultCode.load(), OPOS_E_ILLEGAL);
    EXPECT_EQ(s.device.Hits("Close"), 0);
    EXPECT_EQ(s.device.Hits("Release"), 0);
    EXPECT_TRUE(s.ole.IsOpen());
    // outside the callback Close works
    EXPECT_EQ(s.ole.Close(), OPOS_SUCCESS);
    EXPECT_FALSE(s.ole.IsOpen());
}

// Close takes every delivery request off the queue, whatever device it names, and asks again for
// each other device whose events wait: they arrive without a further call to that device.
TEST_F(EventTest, CloseOfOneDeviceLeavesTheOthersEntriesToBeDelivered)
{
    Service a, b, frozen;
    ASSERT_EQ(a.Open(), OPOS_SUCCESS);
    ASSERT_EQ(b.Open(), OPOS_SUCCESS);
    ASSERT_EQ(frozen.Open(), OPOS_SUCCESS);
    a.device.Fire_DataEvent(1, 0, 0);
    b.device.Fire_DataEvent(2, 0, 0);
    b.device.Fire_StatusUpdateEvent(3, 0, 0);
    frozen.device.SetFreezeEvents(1);
    frozen.device.Fire_DataEvent(4, 0, 0);
    EXPECT_EQ(plat::PendingMessages(), 3u) << "one delivery request per device is enough";
    EXPECT_EQ(a.ole.Close(), OPOS_SUCCESS);
    EXPECT_EQ(plat::PendingMessages(), 1u) << "the closed device's request goes, the other's is made again";
    ASSERT_TRUE(PumpUntil([&] { return b.control.Count() == 2; }));
    EXPECT_EQ(b.control.Calls()[0].a, 2);
    EXPECT_EQ(b.control.Calls()[1].a, 3);
    EXPECT_EQ(a.control.Count(), 0u);
    EXPECT_EQ(frozen.control.Count(), 0u);
    EXPECT_EQ(frozen.device.Queued(), 1u) << "a frozen device's events wait for its thaw";
    frozen.device.SetFreezeEvents(0);
    frozen.device.ConditionalFire_Event(0); // the thaw's request
    EXPECT_TRUE(PumpUntil([&] { return frozen.control.Count() == 1; }));
}

TEST_F(EventTest, MessageForADeviceThatIsGoneIsDropped)
{
    FakeControl control;
    {
        Service s;
        ASSERT_EQ(s.Open(), OPOS_SUCCESS);
        s.device.Fire_DataEvent(1, 0, 0);
        s.device.Fire_DataEvent(2, 0, 0);
        EXPECT_EQ(s.ole.CheckHealth(0), OPOS_SUCCESS);
        s.device.ConditionalFire_Event(0); // the interface layer's request posts in any case
        ASSERT_EQ(plat::PendingMessages(), 2u);
    }
    // the device that the pending messages name was destroyed (and freed its entries)
    Service next;
    ASSERT_EQ(next.Open(), OPOS_SUCCESS);
    PumpFor(20);
    EXPECT_EQ(next.control.Count(), 0u);
    EXPECT_EQ(plat::PendingMessages(), 0u);
}

TEST_F(EventTest, FlushAndReleaseOneWaiterFreeProducers)
{
    Service s;
    ASSERT_EQ(s.Open(), OPOS_SUCCESS);
    ASSERT_EQ(s.ole.COFreezeEvents(plat::VARIANT_TRUE), OPOS_SUCCESS);
    std::atomic<int> done{0};
    std::thread first([&] {
        s.device.Fire_OutputComplete(1, 1, 1);
        ++done;
    });
    while (s.device.Queued() < 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread second([&] {
        s.device.Fire_StatusUpdateEvent(2, 1, 1);
        ++done;
    });
    while (s.device.Queued() < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    s.device.ReleaseOneWaiter();
    first.join();
    EXPECT_EQ(done.load(), 1);
    EXPECT_EQ(s.device.Queued(), 2u) << "the released producer's entry stays queued";
    s.device.FlushEvents();
    second.join();
    EXPECT_EQ(s.device.Queued(), 0u);
    ASSERT_EQ(s.ole.COFreezeEvents(plat::VARIANT_FALSE), OPOS_SUCCESS);
    s.device.ConditionalFire_Event(0);
    PumpFor(20);
    EXPECT_EQ(s.control.Count(), 0u) << "discarded events are never delivered";
    EXPECT_FALSE(s.device.IsEventQueuing());
}

TEST_F(EventTest, WithoutTheHiddenWindowEventsWaitForTheNextWindow)
{
    DestroyEventWindow();
    Service s;
    ASSERT_EQ(s.Open(), OPOS_SUCCESS);
    s.device.Fire_DataEvent(1, 0, 0);
    EXPECT_EQ(plat::PendingMessages(), 0u);
    EXPECT_EQ(s.device.Queued(), 1u);
    ASSERT_TRUE(CreateEventWindow());
    s.device.ConditionalFire_Event(0);
    ASSERT_TRUE(PumpUntil([&] { return s.control.Count() == 1; }));
}

TEST_F(EventTest, QuitAndCloseMessages)
{
    // WM_CLOSE to the hidden window posts the quit message; the pump puts a quit back and stops
    plat::PostMessage(GetEventWindow(), plat::WM_CLOSE, 0, 0);
    Service s;
    ASSERT_EQ(s.Open(), OPOS_SUCCESS);
    MessagePump();
    s.device.Fire_DataEvent(1, 0, 0);
    MessagePump();
    EXPECT_EQ(s.control.Count(), 0u) << "the quit message ends every pump";
    EXPECT_EQ(plat::RemoveMessages(plat::MsgFilter{0, plat::WM_QUIT, plat::WM_QUIT}), 1u);
    ASSERT_TRUE(PumpUntil([&] { return s.control.Count() == 1; }));
}

// The application thaws on another thread while the window's thread is inside a delivery pass that
// found the events frozen: the thaw's request for delivery is refused (a delivery is under way), and
// the pass, ending after it, posts for it. The events arrive without any later request.
TEST_F(EventTest, AThawDuringAFrozenPassStrandsNothing)
{
    Service s;
    ASSERT_EQ(s.Open(), OPOS_SUCCESS);
    s.device.SetFreezeEvents(1);
    int passes = 0;
    s.device.Events().frozenPassProbe = [&] {
        if (++passes != 1)
            return;
        // as the interface object does: the property set, then the request for delivery
        std::thread application([&] {
            s.ole.SetPropertyNumber(PIDX_FreezeEvents, 0);
            s.device.ConditionalFire_Event(0);
        });
        application.join();
    };
    const int64_t refusedBefore = RefusedNestedDeliveries();
    s.device.Fire_DataEvent(1, 0, 0);
    s.device.Fire_StatusUpdateEvent(2, 0, 0);
    const bool arrived = PumpUntil([&] { return s.control.Count() == 2; }, 2000);
    s.device.Events().frozenPassProbe = nullptr;
    EXPECT_EQ(passes, 1);
    EXPECT_GE(RefusedNestedDeliveries() - refusedBefore, 1) << "the thaw's request came during the pass";
    EXPECT_TRUE(arrived) << "the queued events were stranded";
    EXPECT_EQ(s.device.Queued(), 0u);
}

// A producer on a worker thread that waits for its event is released by its worker's stop, and by no
// other: a stop of one thread leaves another thread's wait alone. Both ways of waiting (on the
// completion event, pumping messages).
TEST_F(EventTest, AWorkersStopReleasesItsOwnWaitForDeliveryOnly)
{
    for (const int32_t useEvent : {1, 0}) {
        SCOPED_TRACE(useEvent ? "waits on its event" : "pumps");
        Service s;
        ASSERT_EQ(s.Open(), OPOS_SUCCESS);
        ASSERT_EQ(s.ole.COFreezeEvents(plat::VARIANT_TRUE), OPOS_SUCCESS);
        std::atomic<int> workerOutcome{-1}, otherOutcome{-1};
        plat::Worker worker;
        ASSERT_TRUE(worker.Create([&](plat::ThreadControl&) {
            workerOutcome = static_cast<int>(s.device.RaiseStatusUpdate(1, useEvent, 1));
        }));
        std::thread other([&] { otherOutcome = static_cast<int>(s.device.RaiseStatusUpdate(2, useEvent, 1)); });
        worker.Start();
        ASSERT_TRUE(krvtest::WaitUntil([&] { return s.device.Queued() == 2; }));

        worker.RequestStop();
        EXPECT_TRUE(krvtest::WaitUntil([&] { return workerOutcome.load() >= 0; }, std::chrono::seconds(5)))
            << "the stop did not end the worker's wait";
        EXPECT_EQ(workerOutcome.load(), static_cast<int>(RaiseOutcome::Released));
        EXPECT_EQ(otherOutcome.load(), -1) << "another thread's wait was let go";
        s.device.FlushEvents();
        worker.Stop();
        other.join();
        EXPECT_EQ(otherOutcome.load(), static_cast<int>(RaiseOutcome::Released));
    }
}

// ReleaseOneWaiter and ReleaseWaiters let every waiting producer go, whether it waits on its
// completion event or pumps messages; its entry stays queued and is delivered later, its answer
// going nowhere.
TEST_F(EventTest, ReleasingLetsEveryWaitingProducerGo)
{
    struct Case {
        const char* what;
        int32_t useEvent;
        void (*release)(TestDevice&);
    } cases[] = {
        {"one waiter, on its event", 1, [](TestDevice& d) { d.ReleaseOneWaiter(); }},
        {"one waiter, pumping", 0, [](TestDevice& d) { d.ReleaseOneWaiter(); }},
        {"every waiter, on its event", 1, [](TestDevice& d) { d.ReleaseWaiters(); }},
        {"every waiter, pumping", 0, [](TestDevice& d) { d.ReleaseWaiters(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Service s;
        ASSERT_EQ(s.Open(), OPOS_SUCCESS);
        ASSERT_EQ(s.ole.COFreezeEvents(plat::VARIANT_TRUE), OPOS_SUCCESS);
        std::atomic<int> outcome{-1};
        std::thread producer([&] { outcome = static_cast<int>(s.device.RaiseStatusUpdate(5, c.useEvent, 1)); });
        ASSERT_TRUE(krvtest::WaitUntil([&] { return s.device.Queued() == 1; }));
        c.release(s.device);
        const bool released = krvtest::WaitUntil([&] { return outcome.load() >= 0; }, std::chrono::seconds(5));
        if (!released)
            s.device.FlushEvents(); // lets the producer go so that the case can end
        producer.join();
        EXPECT_TRUE(released) << "the producer still waited";
        EXPECT_EQ(outcome.load(), static_cast<int>(RaiseOutcome::Released));
        if (!released)
            continue;
        EXPECT_EQ(s.device.Queued(), 1u) << "the released producer's entry stays queued";
        ASSERT_EQ(s.ole.COFreezeEvents(plat::VARIANT_FALSE), OPOS_SUCCESS);
        s.device.ConditionalFire_Event(0);
        ASSERT_TRUE(PumpUntil([&] { return s.control.Count() == 1; }));
    }
}

} // namespace
} // namespace evtest

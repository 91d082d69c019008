// Events from the test service: raised on the application's thread one at a time and in order,
// whichever thread the service calls back on, with the handlers' answers reaching the service.
#include "opos/devices.h"
#include "tests/opos/opos_fixture.h"

#include <chrono>
#include <thread>
#include <vector>

using namespace opos;
using krvtest::PumpUntil;

namespace {

// DirectIO commands of the test service (tests/opos/modules/opos_service.cpp).
constexpr int32_t kRaiseErrorHere = 2, kRaiseSeries = 3, kRaiseErrorOnThread = 4, kRaiseDirectIOOnThread = 5,
                  kJoinAndReport = 6;

struct Seen
{
    char kind;
    int32_t value;
    bool operator==(const Seen&) const = default;
};

class EventsTest : public krvtest::OposTest
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(printer.Open("Printer1"), OPOS_SUCCESS);
        // every handler checks where and how it runs
        auto note = [this](char kind, int32_t value) {
            EXPECT_EQ(std::this_thread::get_id(), appThread);
            EXPECT_EQ(depth, 0) << "a handler ran inside another";
            seen.push_back({kind, value});
        };
        EventHandlers h;
        h.dataEvent = [=](int32_t status) { note('D', status); };
        h.outputCompleteEvent = [=](int32_t id) { note('O', id); };
        h.statusUpdateEvent = [=](int32_t data) { note('S', data); };
        h.errorEvent = [=, this](int32_t rc, int32_t ext, int32_t locus, int32_t& response) {
            note('E', ext);
            EXPECT_EQ(rc, OPOS_E_EXTENDED);
            EXPECT_EQ(locus, OPOS_EL_OUTPUT);
            seenResponses.push_back(response);
            ++depth;
            if (onError)
                onError();
            --depth;
            response = OPOS_ER_RETRY;
        };
        h.directIOEvent = [=](int32_t number, int32_t& data, std::u16string& text) {
            note('I', number);
            data *= 2;
            text = u"[" + text + u"]";
        };
        printer.SetEventHandlers(std::move(h));
    }
    void TearDown() override
    {
        EXPECT_EQ(printer.Close(), OPOS_SUCCESS);
        OposTest::TearDown();
    }

    int32_t Command(int32_t command, int32_t data, std::u16string* text = nullptr)
    {
        std::u16string scratch;
        EXPECT_EQ(printer.DirectIO(command, data, text ? *text : scratch), OPOS_SUCCESS);
        return data;
    }

    PosPrinter printer;
    const std::thread::id appThread = std::this_thread::get_id();
    int depth = 0;
    std::vector<Seen> seen;
    std::vector<int32_t> seenResponses;
    std::function<void()> onError;
};

TEST_F(EventsTest, EventsFromAnotherThreadArriveOnTheApplicationsThreadInOrder)
{
    constexpr int32_t kCount = 60;
    Command(kRaiseSeries, kCount);
    ASSERT_TRUE(PumpUntil([&] { return seen.size() == kCount; }));
    Command(kJoinAndReport, 0);
    std::vector<Seen> expected;
    for (int32_t k = 1; k <= kCount; ++k)
        expected.push_back({k % 3 == 1 ? 'S' : k % 3 == 2 ? 'O' : 'D', k});
    EXPECT_EQ(seen, expected);
}

TEST_F(EventsTest, AnswersByReferenceReachTheServiceFromEitherThread)
{
    // ErrorEvent raised on a thread of the service: the response comes back to it
    Command(kRaiseErrorOnThread, OPOS_ER_CLEAR);
    ASSERT_TRUE(PumpUntil([&] { return seen.size() == 1; }));
    EXPECT_EQ(Command(kJoinAndReport, 0), OPOS_ER_RETRY);
    EXPECT_EQ(seen.back(), (Seen{'E', 203}));
    EXPECT_EQ(seenResponses.back(), OPOS_ER_CLEAR);

    // DirectIOEvent: data and text both come back
    std::u16string text = u"abc";
    Command(kRaiseDirectIOOnThread, 21, &text);
    ASSERT_TRUE(PumpUntil([&] { return seen.size() == 2; }));
    std::u16string answer;
    EXPECT_EQ(Command(kJoinAndReport, 0, &answer), 42);
    EXPECT_EQ(answer, u"[abc]");
    EXPECT_EQ(seen.back(), (Seen{'I', 77}));

    // ErrorEvent raised on the application's thread inside a method: handled at once
    EXPECT_EQ(Command(kRaiseErrorHere, 205), OPOS_ER_RETRY);
    EXPECT_EQ(seen.back(), (Seen{'E', 205}));
}

TEST_F(EventsTest, AnEventRaisedInsideAHandlerWaitsForItsTurn)
{
    std::vector<int32_t> nestedAnswers;
    onError = [&] {
        onError = nullptr;
        // the service raises another error event from inside this handler
        nestedAnswers.push_back(Command(kRaiseErrorHere, 206));
        EXPECT_EQ(seen.size(), 1u) << "the second event must not run inside the first";
    };
    EXPECT_EQ(Command(kRaiseErrorHere, 205), OPOS_ER_RETRY);
    EXPECT_EQ(seen, (std::vector<Seen>{{'E', 205}, {'E', 206}}));
    // the inner event ran after the outer handler: its answer could no longer reach the service,
    // which kept the response it offered
    EXPECT_EQ(nestedAnswers, std::vector<int32_t>{OPOS_ER_CLEAR});
}

TEST_F(EventsTest, CloseLetsAWaitingServiceThreadGoAndDropsItsEvent)
{
    Command(kRaiseErrorOnThread, OPOS_ER_CLEAR); // the service's thread waits for the handler
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(printer.Close(), OPOS_SUCCESS); // joins that thread
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kEventWaitMs / 2));
    PumpUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_TRUE(seen.empty());
    ASSERT_EQ(printer.Open("Printer1"), OPOS_SUCCESS); // for TearDown
}

TEST_F(EventsTest, DestroyingAControlWithEventsInFlightRaisesNoMore)
{
    // the service is still raising events on its own thread when the control goes
    auto doomed = std::make_unique<PosPrinter>();
    ASSERT_EQ(doomed->Open("Printer1"), OPOS_SUCCESS);
    int called = 0;
    EventHandlers h;
    h.statusUpdateEvent = [&](int32_t) { ++called; };
    doomed->SetEventHandlers(std::move(h));
    int32_t count = 3;
    std::u16string none;
    ASSERT_EQ(doomed->DirectIO(kRaiseSeries, count, none), OPOS_SUCCESS);
    doomed.reset(); // closes: the service's thread is let go and joined
    EXPECT_FALSE(PumpUntil([&] { return called > 0; }, std::chrono::milliseconds(50)));
}

// A handler may destroy its own control: it runs on a copy, so that what it captured lives until
// it returns.
TEST_F(EventsTest, AHandlerMayDestroyItsOwnControl)
{
    auto doomed = std::make_unique<PosPrinter>();
    ASSERT_EQ(doomed->Open("Printer1"), OPOS_SUCCESS);
    std::string after;
    const std::string mark(64, 'x'); // read by the handler after its control has gone
    EventHandlers h;
    h.statusUpdateEvent = [&doomed, &after, mark](int32_t) {
        doomed.reset();
        after = mark;
    };
    doomed->SetEventHandlers(std::move(h));
    int32_t count = 1;
    std::u16string none;
    ASSERT_EQ(doomed->DirectIO(kRaiseSeries, count, none), OPOS_SUCCESS);
    EXPECT_TRUE(PumpUntil([&] { return !doomed; }));
    EXPECT_EQ(after, mark);
}

} // namespace

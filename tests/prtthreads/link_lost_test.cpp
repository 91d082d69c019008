// The printer's device vanishes while queued jobs print and comes back a moment later: a pseudo-
// terminal replaced by a new one under the same COM link, a TCP peer that closes and listens again,
// the USB stand-in removed and added again. The loss is heard of within a second (the power state
// with its status event, the error event of the job that cannot be written), the channel is opened
// again by itself, and after RETRY every job not yet reported complete prints once.
#include "tests/prtthreads/threads_fixture.h"
#include "tests/support/isolate.h"

#include "comm/channel_kinds.h"
#include "platform/thread.h"

#include <algorithm>
#include <functional>

namespace thrtest {
namespace {

using Kind = sim::DecodedItem::Kind;
using Clock = std::chrono::steady_clock;

enum class Link { kSerial, kTcp, kUsb };

// The power watch is the base's; an enable starts it, here the test does.
struct PowerWatchAccess : SO_DeviceCommon {
    static void Start(SO_DeviceCommon& p)
    {
        p.m_PowerWatchRun = 1;
        (p.*(&PowerWatchAccess::StartPowerWatch))();
    }
    static void Stop(SO_DeviceCommon& p)
    {
        p.m_PowerWatchRun = 0;
        (p.*(&PowerWatchAccess::StopPowerWatch))();
    }
};

class LinkLost : public PrinterAtWork, public testing::WithParamInterface<Link> {
protected:
    void SetUp() override
    {
        PrinterAtWork::SetUp();
        if (HasFatalFailure())
            return;
        if (GetParam() == Link::kTcp) {
            printer.CloseCom(statustest::kChannel);
            statustest::Configure(printer, sim, true);
            tcpPort = static_cast<uint16_t>(printer.m_PortNumber);
            ASSERT_EQ(printer.OpenCom(statustest::kChannel), 1);
            ASSERT_TRUE(sim.WaitForConnections(1, 2s));
            printer.m_CommTimeouts = plat::COMMTIMEOUTS{0, 1, 200, 1, 5000}; // a socket read waits 10x
        } else if (GetParam() == Link::kUsb) {
            usbDir = krvtest::TestDir() + "/usb";
            OverUsb(usbDir);
            if (HasFatalFailure())
                return;
        }
        printer.CapPowerReporting = OPOS_PR_STANDARD;
        printer.m_PowerNotify = 1;
        printer.PowerState = OPOS_PS_ONLINE;
        PowerWatchAccess::Start(printer);
        watching = true;
    }
    void TearDown() override
    {
        if (watching)
            PowerWatchAccess::Stop(printer);
        PrinterAtWork::TearDown();
        if (GetParam() == Link::kUsb)
            UndoUsb();
    }
    // The device comes back: a new pseudo-terminal behind COM6, the TCP port listening again, the
    // USB stand-in there again.
    void Return()
    {
        switch (GetParam()) {
        case Link::kSerial: ASSERT_FALSE(sim.AddPty(6).empty()); break;
        case Link::kTcp: ASSERT_EQ(sim.ListenTcp(tcpPort), tcpPort); break;
        case Link::kUsb: ASSERT_FALSE(sim.AddUsbStandIn(usbDir, 0x0000, 0x0a07).empty()); break;
        }
    }
    // Five jobs queued, the device vanishes when job 2 reaches it; returns once the printer is offline
    // with its error event raised and not delivered (nothing pumps: the send thread waits for its
    // answer) and PowerState is off-offline.
    void LoseTheDeviceWithJobsQueued()
    {
        OnCommand([this](const sim::CommandRecord& r) {
            if (r.item.kind == Kind::Text && !r.item.bytes.empty() && r.item.bytes[0] == '2' && !vanished.exchange(true))
                sim.Vanish();
        });
        for (int job = 1; job <= 5; ++job)
            Queue(job);
        ASSERT_EQ(printer.StartPrinterThreads(), OPOS_SUCCESS);
        ASSERT_TRUE(krvtest::WaitUntil([&] { return vanished.load() && printer.m_myOfflineFlag.load() == 1; }));
        ASSERT_TRUE(krvtest::WaitUntil([&] { return printer.PowerState.load() == OPOS_PS_OFF_OFFLINE; }));
    }
    static int64_t Ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

    bool watching = false;
    uint16_t tcpPort = 0;
    std::string usbDir;
    // members: the simulator's hook and the event delivery run until the fixture ends
    std::atomic<bool> vanished{false};
    std::atomic<int64_t> vanishedAt{0};
    std::mutex seenLock;
    std::vector<std::pair<std::string, int64_t>> seen; // events with their time after the loss, in ms
    std::string printedAtError;
    std::atomic<int32_t> powerAtRetry{0};
    std::atomic<int64_t> offlineSeenMs{-1};
};

TEST_P(LinkLost, TheLossIsHeardAtOnceAndRetryPrintsTheRestOnce)
{
    constexpr int kJobs = 9;
    // the device goes once job 3 has reached it
    OnCommand([this](const sim::CommandRecord& r) {
        if (r.item.kind == Kind::Text && !r.item.bytes.empty() && r.item.bytes[0] == '3' && !vanished.exchange(true)) {
            vanishedAt = Clock::now().time_since_epoch().count();
            sim.Vanish();
        }
    });
    control.errorAnswer = OPOS_ER_RETRY;
    control.inside = [this](const Call& c) {
        const auto since = Clock::now() - Clock::time_point(Clock::duration(vanishedAt.load()));
        {
            std::lock_guard g(seenLock);
            seen.emplace_back(Named({c}).front(), vanished.load() ? Ms(since) : -1);
        }
        if (c.name != "SOError")
            return;
        // the power state the application reads (its event waits behind this callback)
        krvtest::WaitUntil([&] { return printer.PowerState.load() == OPOS_PS_OFF_OFFLINE; });
        offlineSeenMs = Ms(Clock::now() - Clock::time_point(Clock::duration(vanishedAt.load())));
        // the device returns; the application answers RETRY once the printer is online again
        printedAtError = Printed();
        Return();
        krvtest::WaitUntil([&] { return printer.PowerState.load() == OPOS_PS_ONLINE; });
        powerAtRetry = printer.PowerState.load();
    };
    for (int job = 1; job <= kJobs; ++job)
        Queue(job);
    ASSERT_EQ(printer.StartPrinterThreads(), OPOS_SUCCESS);
    ASSERT_TRUE(PumpUntil([&] {
        const std::vector<std::string> events = Events();
        return std::count(events.begin(), events.end(), "OC " + std::to_string(kJobs)) == 1;
    })) << Printed() << " " << testing::PrintToString(Events());
    ASSERT_TRUE(PumpUntil([&] { return printer.State.load() == OPOS_S_IDLE; }));

    std::vector<std::pair<std::string, int64_t>> events;
    {
        std::lock_guard g(seenLock);
        events = seen;
    }
    SCOPED_TRACE(testing::PrintToString(events));
    RecordProperty("timeline", testing::PrintToString(events));
    auto first = [&](const std::string& prefix) {
        return std::find_if(events.begin(), events.end(), [&](const auto& e) { return e.first.rfind(prefix, 0) == 0; });
    };
    const auto lost = first("SUE " + std::to_string(OPOS_PS_OFF_OFFLINE));
    const auto error = first("ERR ");
    const auto back = first("SUE " + std::to_string(OPOS_PS_ONLINE));
    ASSERT_NE(lost, events.end()) << "the power state went off-offline with its event";
    ASSERT_NE(error, events.end()) << "the job that could not be written raised its error event";
    ASSERT_NE(back, events.end()) << "the printer came back online by itself";
    EXPECT_GE(offlineSeenMs.load(), 0);
    EXPECT_LT(offlineSeenMs.load(), 1000) << "PowerState is off-offline within a second";
    EXPECT_LT(lost - events.begin(), back - events.begin()) << "its event comes (behind the error's callback)";
    EXPECT_LT(error->second, 1000) << "the error event comes within a second";
    EXPECT_EQ(error->first, "ERR " + std::to_string(OPOS_E_FAILURE) + "/50") << "the codes of a printer that does not answer";
    EXPECT_LT(lost - events.begin(), back - events.begin());
    EXPECT_EQ(powerAtRetry.load(), OPOS_PS_ONLINE) << "online before the application answered";

    // every job reported complete exactly once, in order
    std::vector<int> completed;
    for (const auto& e : events)
        if (e.first.rfind("OC ", 0) == 0)
            completed.push_back(std::stoi(e.first.substr(3)));
    std::vector<int> all(kJobs);
    for (int i = 0; i < kJobs; ++i)
        all[i] = i + 1;
    EXPECT_EQ(completed, all);
    // after RETRY the new device prints every job not reported complete before the error, once
    const size_t doneBefore = static_cast<size_t>(
        std::count_if(events.begin(), error, [](const auto& e) { return e.first.rfind("OC ", 0) == 0; }));
    std::string rest;
    for (int job = static_cast<int>(doneBefore) + 1; job <= kJobs; ++job)
        rest += static_cast<char>('0' + job);
    const std::string printed = Printed();
    ASSERT_GE(printed.size(), printedAtError.size());
    EXPECT_EQ(printed.substr(printedAtError.size()), rest) << printed;
}

// What a disable does, done directly during the loss (the printer's threads and the power watch
// stopped with the error event not yet answered): it answers within a second and leaves none of
// them running.
TEST_P(LinkLost, AStopDuringTheLossAnswersWithinASecond)
{
    LoseTheDeviceWithJobsQueued();
    if (HasFatalFailure())
        return;
    const auto start = Clock::now();
    EXPECT_EQ(printer.StopPrinterThreads(), OPOS_SUCCESS);
    PowerWatchAccess::Stop(printer);
    watching = false;
    EXPECT_LT(Clock::now() - start, 1s);
    const SO_PrinterDevice::ThreadsAlive alive = printer.PrinterThreadsAlive();
    EXPECT_FALSE(alive.asyncSend || alive.deviceTimer || alive.watchdog);
    EXPECT_EQ(printer.m_PowerWatchAlive.load(), 0);
}

// The application's way out during the loss, with jobs queued and the error event not yet answered:
// DeviceEnabled=0 through the property setter (the interface first lets go of a producer waiting
// for a delivery, as the control object's call does), then Release, then Close. Each answers within
// a second (none of them has anything to wait for from a device that is gone), and afterwards no
// worker of the service runs and the port is closed.
TEST_P(LinkLost, DisableReleaseAndCloseDuringTheLossEachAnswerWithinASecond)
{
    LoseTheDeviceWithJobsQueued();
    if (HasFatalFailure())
        return;
    ASSERT_EQ(printer.DeviceEnabled.load(), 1);
    ASSERT_GT(plat::WorkersRunning(), 0) << "the printer's threads and the power watch run";

    auto answersWithinASecond = [this](const char* name, const std::function<int32_t()>& call) {
        const auto start = Clock::now();
        EXPECT_EQ(call(), OPOS_SUCCESS) << name;
        const auto took = Clock::now() - start;
        EXPECT_LT(took, 1s) << name;
        RecordProperty(std::string(name) + "Ms", static_cast<int>(Ms(took)));
    };
    answersWithinASecond("Disable", [&] {
        printer.ReleaseOneWaiter();
        printer.SetPropertyNumber_Common(PIDX_DeviceEnabled, 0);
        return printer.ResultCode.load();
    });
    watching = false; // the disable stopped the power watch
    const SO_PrinterDevice::ThreadsAlive alive = printer.PrinterThreadsAlive();
    EXPECT_FALSE(alive.asyncSend || alive.deviceTimer || alive.watchdog);
    EXPECT_EQ(printer.m_PowerWatchAlive.load(), 0);
    answersWithinASecond("Release", [&] { return printer.Release(); });
    answersWithinASecond("Close", [&] { return printer.Close(); });
    opened = false; // the release closed the channel
    EXPECT_EQ(printer.State.load(), OPOS_S_CLOSED);
    const OPOS_SharedComPort* port = Port();
    EXPECT_TRUE(port == nullptr || port->OpenCount() == 0) << "the port is closed";
    EXPECT_EQ(plat::WorkersRunning(), 0) << "a worker of the service outlives its close";
}

INSTANTIATE_TEST_SUITE_P(Links, LinkLost, testing::Values(Link::kSerial, Link::kTcp, Link::kUsb),
                         [](const auto& info) {
                             switch (info.param) {
                             case Link::kSerial: return "Serial";
                             case Link::kTcp: return "Tcp";
                             default: return "Usb";
                             }
                         });

} // namespace
} // namespace thrtest

// Errors an operator mends while asynchronous jobs wait, met the way an application meets them:
// krvreg registers libkrv.so, a PosPrinter control object opens Printer1 on the simulator's
// pseudo-terminal (or its USB stand-in, or TCP), claims and enables it, sets AsyncMode and queues
// ten PrintNormal jobs ("JOB 1" to "JOB 10"). Once the third job's text reached the printer (or once
// the check before the fourth found the printer ready, so that the fourth's text reaches a printer
// that cannot print), its receipt paper runs out, its cover opens or the device goes away. The application sees ErrorEvent with the printer's codes and
// ErrorLocus output; a RETRY while the fault lasts is answered by the ErrorEvent again, once per
// answer; a RETRY once it is mended prints every remaining job once, in order, each with one
// OutputCompleteEvent; a CLEAR drops them. While the printer cannot print, what it receives for
// the receipt is recorded by the simulator as not printed.
#include "core/opos.h"
#include "opos/devices.h"
#include "platform/registry.h"
#include "sim/commands.h"
#include "sim/simulator.h"
#include "tests/support/isolate.h"
#include "tests/support/pump.h"
#include "tests/support/registry_entries.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kLibrary = std::filesystem::absolute(std::string(KRV_BINARY_DIR) + "/libkrv.so").string();
const std::string kKrvreg = std::string(KRV_BINARY_DIR) + "/krvreg";

constexpr int32_t kReceipt = 2;
constexpr int kJobs = 10;
constexpr int kFaultAtJob = 3; // the fault comes once this job's text reached the printer

// The printers: the demo's type 9, the default type 1 and the receipt-only type 0 with the
// real-time status requests of their type, types 9 and 1 told to use none (their status byte is
// classified instead), type 9 on the USB printing class with automatic status (the printer tells
// of its paper end and cover by itself), and type 1 over TCP.
enum class Link { kSerial, kUsb, kTcp };
struct Printer {
    const char* name;
    int type;
    std::vector<std::pair<std::string, std::string>> values;
    Link link = Link::kSerial;
};
const Printer kPrinters[] = {
    {"Type9", 9, {}},
    {"Type1", 1, {}},
    {"Type0", 0, {}},
    {"Type9WithoutRealTimeCommands", 9, {{"RealTimeCommands", "0"}}},
    {"Type1WithoutRealTimeCommands", 1, {{"RealTimeCommands", "0"}}},
    {"Type9UsbAutomaticStatus", 9, {{"UsbType", "1"}, {"UseUSM", "1"}}, Link::kUsb},
    {"Type1Tcp", 1, {}, Link::kTcp},
};

enum class Fault { kPaperOut, kCoverOpen, kLinkLost, kSlipOut };
// When the fault comes: once the third job's text reached the printer (it printed), or once the
// check before the fourth job found the printer ready (the fourth's text is on its way).
enum class When { kAfterThirdJob, kAfterCheckBeforeFourth };

struct ErrorSeen {
    int32_t result;
    int32_t extended;
    int32_t locus;
    int32_t resultCode;         // the printer's ResultCode, read in the handler
    int32_t resultCodeExtended; // and its ResultCodeExtended
    Clock::time_point at;
};

// The job numbers in a run of print text, in order ("JOB 3\nJOB 4\n" gives 3, 4).
std::vector<int> Jobs(const std::string& text)
{
    std::vector<int> out;
    for (size_t at = text.find("JOB "); at != std::string::npos; at = text.find("JOB ", at + 1)) {
        int n = 0;
        size_t i = at + 4;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            n = n * 10 + (text[i] - '0');
        if (i > at + 4)
            out.push_back(n);
    }
    return out;
}

class ErrorRecovery : public testing::TestWithParam<Printer> {
protected:
    void SetUp() override
    {
        const Printer& p = GetParam();
        sim.SetPrinterType(p.type);
        std::string protocol = "DTR";
        std::string port = "COM5";
        if (p.link == Link::kUsb) {
            usbDir = krvtest::TestDir() + "/usb";
            const std::string root = sim.AddUsbStandIn(usbDir, 0x0000, 0x0a07);
            ASSERT_FALSE(root.empty());
            setenv("KRV_SYSFS_ROOT", root.c_str(), 1);
            protocol = port = "USB";
        } else if (p.link == Link::kTcp) {
            tcpPort = sim.ListenTcp();
            ASSERT_NE(tcpPort, 0);
            protocol = "ETHERNET";
            port = std::to_string(tcpPort);
        } else {
            ASSERT_FALSE(sim.AddPty(5).empty());
        }
        std::vector<std::pair<std::string, std::string>> values = {
            {"Protocol", protocol}, {"Port", port}, {"Address", "127.0.0.1"}, {"Baudrate", "9600"},
            {"Parity", "NONE"}, {"PrinterType", std::to_string(p.type)},
            // an answer that comes late on a loaded machine (sanitizers, parallel tests) still counts
            {"CommReadTotalTimeoutConstant", "2000"}};
        values.insert(values.end(), p.values.begin(), p.values.end());
        krvtest::WriteDevice("POSPrinter", "Printer1", values);
        ASSERT_EQ(std::system((kKrvreg + " " + kLibrary + " >/dev/null 2>&1").c_str()), 0);
        plat::reg::ReloadStorePath();
        opos::EventHandlers h;
        h.outputCompleteEvent = [this](int32_t id) { completed.push_back(id); };
        h.errorEvent = [this](int32_t rc, int32_t rce, int32_t locus, int32_t& response) {
            errors.push_back({rc, rce, locus, printer.ResultCode(), printer.ResultCodeExtended(), Clock::now()});
            response = onError ? onError(errors.size()) : OPOS_ER_RETRY;
        };
        printer.SetEventHandlers(h);
        ASSERT_EQ(printer.Open("Printer1"), OPOS_SUCCESS);
        ASSERT_EQ(printer.ClaimDevice(1000), OPOS_SUCCESS);
        printer.SetPropertyNumber("DeviceEnabled", 1);
        ASSERT_EQ(printer.GetPropertyNumber("DeviceEnabled"), 1);
        printer.SetPropertyNumber("AsyncMode", 1);
        ASSERT_EQ(printer.GetPropertyNumber("AsyncMode"), 1);
        // the fault comes once the third job's text is at the printer, or at the check after it
        sim.OnCommand([this](const sim::CommandRecord& r) {
            std::lock_guard g(hookLock);
            if (faultAt.time_since_epoch().count() != 0)
                return;
            if (r.item.kind == sim::DecodedItem::Kind::Text) {
                seenText.append(r.item.bytes.begin(), r.item.bytes.end());
                const std::vector<int> jobs = Jobs(seenText);
                thirdSeen = std::find(jobs.begin(), jobs.end(), kFaultAtJob) != jobs.end();
                if (!thirdSeen || when.load() != When::kAfterThirdJob)
                    return;
            } else if (!(thirdSeen && when.load() == When::kAfterCheckBeforeFourth &&
                         r.item.kind == sim::DecodedItem::Kind::Command &&
                         std::string_view(r.item.spec->name) == "real-time status request" &&
                         r.item.params.at(0) == 4)) {
                // the check before a job ends with the receipt's paper (request 4), answered ready
                return;
            }
            faultAt = Clock::now();
            Break(true);
        });
    }
    void TearDown() override
    {
        sim.OnCommand(nullptr);
        printer.ReleaseDevice();
        printer.Close();
        if (GetParam().link == Link::kUsb)
            unsetenv("KRV_SYSFS_ROOT");
    }

    // The fault of the test comes (true) or is mended (false).
    void Break(bool broken)
    {
        switch (fault.load()) {
        case Fault::kPaperOut: sim.Update([broken](sim::PrinterState& s) { s.paperEmpty = broken; }); break;
        case Fault::kCoverOpen: sim.Update([broken](sim::PrinterState& s) { s.coverOpen = broken; }); break;
        case Fault::kSlipOut:
            sim.Update([broken](sim::PrinterState& s) { s.slipSensor1 = s.slipSensor2 = !broken; });
            break;
        case Fault::kLinkLost:
            if (broken)
                sim.Vanish();
            else if (GetParam().link == Link::kUsb)
                ASSERT_FALSE(sim.AddUsbStandIn(usbDir, 0x0000, 0x0a07).empty());
            else if (GetParam().link == Link::kTcp)
                ASSERT_EQ(sim.ListenTcp(tcpPort), tcpPort);
            else
                ASSERT_FALSE(sim.AddPty(5).empty());
            break;
        }
    }
    bool FaultCame()
    {
        std::lock_guard g(hookLock);
        return faultAt.time_since_epoch().count() != 0;
    }
    Clock::time_point FaultAt()
    {
        std::lock_guard g(hookLock);
        return faultAt;
    }

    // Queues the ten jobs (or `count` on `station`); their OutputIDs in order.
    std::vector<int32_t> QueueJobs(int count = kJobs, int32_t station = kReceipt)
    {
        std::vector<int32_t> ids;
        for (int job = 1; job <= count; ++job) {
            const std::string text = "JOB " + std::to_string(job) + "\n";
            EXPECT_EQ(printer.PrintNormal(station, std::u16string(text.begin(), text.end())), OPOS_SUCCESS);
            ids.push_back(printer.GetPropertyNumber("OutputID"));
        }
        return ids;
    }

    // The ErrorEvents' codes, "114/203 114/203".
    std::string Codes() const
    {
        std::string out;
        for (const ErrorSeen& e : errors)
            out += std::to_string(e.result) + "/" + std::to_string(e.extended) + " ";
        return out;
    }

    // The job numbers the printer printed, and those it received while it could not print.
    std::vector<int> PrintedJobs(bool printed = true)
    {
        std::string text;
        for (const sim::CommandRecord& r : sim.Commands())
            if (r.item.kind == sim::DecodedItem::Kind::Text && r.printed == printed)
                text.append(r.item.bytes.begin(), r.item.bytes.end());
        return Jobs(text);
    }

    // Starts a run of the ten jobs with this fault at this moment.
    void Arm(Fault f, When w)
    {
        fault = f;
        when = w;
        {
            std::lock_guard g(hookLock);
            seenText.clear();
            thirdSeen = false;
            faultAt = {};
        }
        sim.ClearLog();
        completed.clear();
        errors.clear();
    }

    sim::Simulator sim;
    std::string usbDir;
    uint16_t tcpPort = 0;
    opos::PosPrinter printer;
    std::atomic<Fault> fault{Fault::kPaperOut}; // read by the simulator's hook
    std::atomic<When> when{When::kAfterThirdJob};
    std::vector<int32_t> completed;
    std::vector<ErrorSeen> errors;
    std::function<int32_t(size_t)> onError; // the answer to the n-th ErrorEvent
    std::mutex hookLock;
    std::string seenText;
    bool thirdSeen = false;
    Clock::time_point faultAt{};
};

std::vector<int> OneToTen()
{
    std::vector<int> v(kJobs);
    for (int i = 0; i < kJobs; ++i)
        v[i] = i + 1;
    return v;
}

// Paper out and an open cover: the first ErrorEvent is answered RETRY with the fault still there,
// and comes again (once: the application's answer is a new look at the printer, not a stream); the
// second is answered RETRY once the operator mended it. Nothing was printed meanwhile; afterwards
// every job printed once, in order, each reported complete once.
TEST_P(ErrorRecovery, RetryWhileTheFaultLastsAsksAgainAndRetryAfterItPrintsTheRestOnce)
{
    for (const Fault f : {Fault::kPaperOut, Fault::kCoverOpen}) {
        SCOPED_TRACE(f == Fault::kPaperOut ? "paper out" : "cover open");
        Arm(f, When::kAfterThirdJob);
        onError = [this](size_t n) {
            if (n >= 2)
                Break(false); // the operator loads paper, closes the cover
            return OPOS_ER_RETRY;
        };
        const std::vector<int32_t> ids = QueueJobs();
        ASSERT_TRUE(krvtest::PumpUntil([&] { return completed.size() >= ids.size(); }, 60s))
            << testing::PrintToString(completed) << " errors " << errors.size();
        // a moment more: nothing else may come
        krvtest::PumpUntil([] { return false; }, 300ms);

        ASSERT_EQ(errors.size(), 2u) << "one ErrorEvent for the fault and one for the RETRY while it lasted: "
                                     << Codes();
        const int32_t extended = f == Fault::kPaperOut ? OPOS_EPTR_REC_EMPTY : OPOS_EPTR_COVER_OPEN;
        for (const ErrorSeen& e : errors) {
            EXPECT_EQ(e.result, OPOS_E_EXTENDED);
            EXPECT_EQ(e.extended, extended);
            EXPECT_EQ(e.locus, OPOS_EL_OUTPUT);
        }
        EXPECT_EQ(completed, ids) << "each job reported complete once, in order";
        EXPECT_EQ(PrintedJobs(), OneToTen()) << "each job printed once, in order";
        EXPECT_TRUE(PrintedJobs(false).empty()) << "no job was sent while the printer could not print";
    }
}

// The paper runs out (the cover opens) once the check before the fourth job found the printer
// ready: the fourth job's text reaches a printer that cannot print. It is not reported complete;
// the ErrorEvent comes, the operator mends the fault and answers RETRY, and the fourth job prints
// from its start. Every job printed once and reported complete once, in order; what printed before
// the fault is not printed again.
TEST_P(ErrorRecovery, AFaultWhileAJobIsOnItsWayHoldsThatJobUntilItPrinted)
{
    for (const Fault f : {Fault::kPaperOut, Fault::kCoverOpen}) {
        SCOPED_TRACE(f == Fault::kPaperOut ? "paper out" : "cover open");
        Arm(f, When::kAfterCheckBeforeFourth);
        onError = [this](size_t) {
            Break(false);
            return OPOS_ER_RETRY;
        };
        const std::vector<int32_t> ids = QueueJobs();
        ASSERT_TRUE(krvtest::PumpUntil([&] { return completed.size() >= ids.size(); }, 60s))
            << testing::PrintToString(completed) << " errors " << Codes();
        krvtest::PumpUntil([] { return false; }, 300ms);

        ASSERT_TRUE(FaultCame());
        EXPECT_EQ(PrintedJobs(), OneToTen()) << "each job printed once, in order; errors " << Codes();
        EXPECT_EQ(completed, ids) << "each job reported complete once, in order";
        // the fourth job's text reached the printer while it could not print, or the error stopped
        // it before it went
        const std::vector<int> lost = PrintedJobs(false);
        EXPECT_TRUE(lost.empty() || lost == std::vector<int>{kFaultAtJob + 1}) << testing::PrintToString(lost);
        ASSERT_EQ(errors.size(), 1u) << Codes();
        EXPECT_EQ(errors[0].result, OPOS_E_EXTENDED);
        EXPECT_EQ(errors[0].extended, f == Fault::kPaperOut ? OPOS_EPTR_REC_EMPTY : OPOS_EPTR_COVER_OPEN);
        EXPECT_EQ(errors[0].locus, OPOS_EL_OUTPUT);
    }
}

// While the application's ErrorEvent handler runs, the printer's ResultCode and ResultCodeExtended
// read the event's codes, whatever the application's last call answered; once the answer is acted
// on they read 0 (retry and clear end the error), unless the application made a call since: a call
// in the handler, on its own thread or on another one, keeps its result.
TEST_P(ErrorRecovery, TheErrorsCodesAreTheResultCodesWhileItsHandlerRuns)
{
    enum class Call { kNone, kSameThread, kOtherThread };
    struct Case {
        const char* what;
        Fault fault;
        int32_t extended;
        int32_t answer; // to the ErrorEvent once the fault is mended
        Call call;      // made in the last handler
    };
    const Case cases[] = {
        {"paper out, retry", Fault::kPaperOut, OPOS_EPTR_REC_EMPTY, OPOS_ER_RETRY, Call::kNone},
        {"cover open, clear", Fault::kCoverOpen, OPOS_EPTR_COVER_OPEN, OPOS_ER_CLEAR, Call::kNone},
        {"cover open, a call in the handler", Fault::kCoverOpen, OPOS_EPTR_COVER_OPEN, OPOS_ER_RETRY,
         Call::kSameThread},
        {"paper out, a call on another thread", Fault::kPaperOut, OPOS_EPTR_REC_EMPTY, OPOS_ER_CLEAR,
         Call::kOtherThread},
    };
    // An illegal call (no such station) answers 106, which no ErrorEvent carries.
    auto illegalCall = [this] { return printer.PrintNormal(0, u"x"); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Arm(c.fault, When::kAfterThirdJob);
        // the other thread makes its call when the handler asks, and reads its result
        std::mutex m;
        std::condition_variable cv;
        int step = 0; // 1: the handler asks, 2: the call was made
        int32_t otherAnswer = 0;
        int32_t otherResult = 0;
        std::thread other;
        if (c.call == Call::kOtherThread)
            other = std::thread([&] {
                std::unique_lock g(m);
                if (!cv.wait_for(g, 60s, [&] { return step >= 1; }))
                    return;
                otherAnswer = illegalCall();
                otherResult = printer.ResultCode();
                step = 2;
                cv.notify_all();
            });
        int32_t ownAnswer = 0;
        onError = [&](size_t n) {
            if (n == 1) // the first ErrorEvent comes while the fault lasts
                return OPOS_ER_RETRY;
            Break(false);
            if (c.call == Call::kSameThread)
                ownAnswer = illegalCall();
            if (c.call == Call::kOtherThread) {
                std::unique_lock g(m);
                step = 1;
                cv.notify_all();
                EXPECT_TRUE(cv.wait_for(g, 30s, [&] { return step >= 2; }));
            }
            return c.answer;
        };
        const std::vector<int32_t> ids = QueueJobs();
        ASSERT_EQ(illegalCall(), OPOS_E_ILLEGAL);
        ASSERT_EQ(printer.ResultCode(), OPOS_E_ILLEGAL) << "the application's last call, before the fault";
        // the answer is acted on: the rest printed, or dropped and the printer idle
        const bool done = krvtest::PumpUntil(
            [&] {
                return errors.size() >= 2 && (c.answer == OPOS_ER_RETRY ? completed.size() >= ids.size()
                                                                        : printer.State() == OPOS_S_IDLE);
            },
            60s);
        if (other.joinable()) {
            {
                std::lock_guard g(m);
                step = std::max(step, 1);
            }
            cv.notify_all();
            other.join();
        }
        ASSERT_TRUE(done) << testing::PrintToString(completed) << " errors " << Codes();
        ASSERT_EQ(errors.size(), 2u) << Codes();
        for (const ErrorSeen& e : errors) {
            EXPECT_EQ(e.result, OPOS_E_EXTENDED);
            EXPECT_EQ(e.extended, c.extended);
            EXPECT_EQ(e.resultCode, e.result) << "ResultCode in the handler";
            EXPECT_EQ(e.resultCodeExtended, e.extended) << "ResultCodeExtended in the handler";
        }
        switch (c.call) {
        case Call::kNone:
            EXPECT_EQ(printer.ResultCode(), OPOS_SUCCESS) << "the answer ended the error";
            EXPECT_EQ(printer.ResultCodeExtended(), 0);
            break;
        case Call::kSameThread:
            EXPECT_EQ(ownAnswer, OPOS_E_ILLEGAL);
            EXPECT_EQ(printer.ResultCode(), OPOS_E_ILLEGAL) << "the call in the handler keeps its result";
            break;
        case Call::kOtherThread:
            EXPECT_EQ(otherAnswer, OPOS_E_ILLEGAL);
            EXPECT_EQ(otherResult, OPOS_E_ILLEGAL) << "read on the other thread right after its call";
            EXPECT_EQ(printer.ResultCode(), OPOS_E_ILLEGAL) << "the other thread's call keeps its result";
            break;
        }
        if (c.answer == OPOS_ER_CLEAR) { // a new job prints: nothing is left of the fault
            ASSERT_EQ(printer.PrintNormal(kReceipt, u"JOB 99\n"), OPOS_SUCCESS);
            const int32_t last = printer.GetPropertyNumber("OutputID");
            ASSERT_TRUE(krvtest::PumpUntil([&] { return !completed.empty() && completed.back() == last; }, 30s));
        }
    }
}

// The jobs not yet printed are dropped, by the answer CLEAR or by ClearOutput inside the
// ErrorEvent's handler (which then answers RETRY, the paper still out): no further ErrorEvent comes
// for them, and once the paper is loaded nothing of them prints; a new job prints alone.
TEST_P(ErrorRecovery, ClearDropsTheRemainingJobs)
{
    for (const bool inHandler : {false, true}) {
        SCOPED_TRACE(inHandler ? "ClearOutput inside the handler" : "answer CLEAR");
        Arm(Fault::kPaperOut, When::kAfterThirdJob);
        int32_t cleared = OPOS_SUCCESS;
        onError = [this, inHandler, &cleared](size_t) {
            if (!inHandler)
                return OPOS_ER_CLEAR;
            cleared = printer.ClearOutput();
            return OPOS_ER_RETRY;
        };
        const std::vector<int32_t> ids = QueueJobs();
        ASSERT_TRUE(krvtest::PumpUntil([&] { return !errors.empty(); }, 30s));
        ASSERT_TRUE(krvtest::PumpUntil([&] { return printer.GetPropertyNumber("State") == OPOS_S_IDLE; }, 30s));
        // longer than the pause before a look after a retry: an ErrorEvent for the cleared jobs
        // would come here
        krvtest::PumpUntil([] { return false; }, 1500ms);
        EXPECT_EQ(errors.size(), 1u) << Codes();
        EXPECT_EQ(cleared, OPOS_SUCCESS);
        Break(false);
        EXPECT_EQ(printer.PrintNormal(kReceipt, u"JOB 99\n"), OPOS_SUCCESS);
        const int32_t last = printer.GetPropertyNumber("OutputID");
        ASSERT_TRUE(krvtest::PumpUntil([&] { return !completed.empty() && completed.back() == last; }, 30s))
            << testing::PrintToString(completed);
        krvtest::PumpUntil([] { return false; }, 300ms);

        ASSERT_EQ(errors.size(), 1u) << Codes();
        EXPECT_EQ(errors[0].result, OPOS_E_EXTENDED);
        EXPECT_EQ(errors[0].extended, OPOS_EPTR_REC_EMPTY);
        std::vector<int32_t> expected(ids.begin(), ids.begin() + kFaultAtJob);
        expected.push_back(last);
        EXPECT_EQ(completed, expected);
        EXPECT_EQ(PrintedJobs(), (std::vector<int>{1, 2, 3, 99})) << "nothing of the cleared jobs printed";
    }
}

// The device goes away and is back a second later; the application answers every ErrorEvent RETRY
// at once. A few ErrorEvents come, not a stream, and every job is reported complete once and
// printed.
TEST_P(ErrorRecovery, ALostLinkGivesAFewErrorEventsNotAStream)
{
    fault = Fault::kLinkLost;
    onError = [](size_t) { return OPOS_ER_RETRY; };
    const std::vector<int32_t> ids = QueueJobs();
    bool back = false;
    ASSERT_TRUE(krvtest::PumpUntil(
        [&] {
            if (!back && FaultCame() && Clock::now() - FaultAt() >= 1s) {
                Break(false);
                back = true;
            }
            return completed.size() >= ids.size();
        },
        60s))
        << testing::PrintToString(completed) << " errors " << errors.size();
    krvtest::PumpUntil([] { return false; }, 300ms);

    RecordProperty("errorEvents", static_cast<int>(errors.size()));
    EXPECT_GE(errors.size(), 1u);
    std::string when; // ms after the fault
    for (const ErrorSeen& e : errors)
        when += std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(e.at - FaultAt()).count()) + " ";
    EXPECT_LE(errors.size(), 6u) << "a fault of a second answered RETRY at once: " << Codes() << "at ms " << when;
    for (const ErrorSeen& e : errors)
        EXPECT_EQ(e.locus, OPOS_EL_OUTPUT);
    EXPECT_EQ(completed, ids) << "each job reported complete once, in order";
    // the job in flight at the loss may reach the new device again
    std::vector<int> printed = PrintedJobs();
    printed.erase(std::unique(printed.begin(), printed.end()), printed.end());
    EXPECT_EQ(printed, OneToTen()) << Codes();
}

INSTANTIATE_TEST_SUITE_P(Printers, ErrorRecovery, testing::ValuesIn(kPrinters),
                         [](const auto& info) { return std::string(info.param.name); });

// The printers of the table with a slip station, over the serial link and TCP.
class SlipRecovery : public ErrorRecovery {};

// The slip's paper end, end to end: a slip is in, five jobs are printed on it (AsyncMode), and the
// slip runs out once the third job's text reached the printer. ErrorEvent 114/204 with ErrorLocus
// output comes; the operator inserts a new slip and answers RETRY: the slip document is printed
// again from its start and goes on, and each job is reported complete once, in order.
TEST_P(SlipRecovery, TheSlipsPaperEndAsksAndRetryPrintsTheDocumentAgain)
{
    constexpr int32_t kSlip = 4;
    constexpr int kSlipJobs = 5;
    Arm(Fault::kSlipOut, When::kAfterThirdJob);
    Break(false); // the slip is in
    onError = [this](size_t) {
        Break(false);
        return OPOS_ER_RETRY;
    };
    const std::vector<int32_t> ids = QueueJobs(kSlipJobs, kSlip);
    ASSERT_TRUE(krvtest::PumpUntil([&] { return completed.size() >= ids.size(); }, 60s))
        << testing::PrintToString(completed) << " errors " << Codes();
    krvtest::PumpUntil([] { return false; }, 300ms);

    ASSERT_EQ(errors.size(), 1u) << Codes();
    EXPECT_EQ(errors[0].result, OPOS_E_EXTENDED);
    EXPECT_EQ(errors[0].extended, OPOS_EPTR_SLP_EMPTY);
    EXPECT_EQ(errors[0].locus, OPOS_EL_OUTPUT);
    EXPECT_EQ(completed, ids) << "each job reported complete once, in order";
    EXPECT_EQ(PrintedJobs(), (std::vector<int>{1, 2, 3, 1, 2, 3, 4, 5})) << "the document again from its start";
}

const Printer kSlipPrinters[] = {kPrinters[0], kPrinters[1], kPrinters[6]};
INSTANTIATE_TEST_SUITE_P(Printers, SlipRecovery, testing::ValuesIn(kSlipPrinters),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

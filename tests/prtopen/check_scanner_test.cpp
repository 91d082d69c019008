// CheckForScanner against the simulated printer on a pseudo-terminal: the model reply decides, a
// definite answer is kept in the entry, and the question is not asked without the port to itself.
#include "tests/support/wait.h"
#include "tests/prtopen/open_fixture.h"

#include "platform/kernel_object.h"
#include "sim/simulator.h"

#include <array>
#include <chrono>
#include <optional>
#include <thread>

using namespace opentest;
using namespace std::chrono_literals;

namespace {

const std::vector<uint8_t> kRequest = {0x1D, 0x49, 0x40, 0x27};

using Reply = std::array<uint8_t, 17>;

// A reply of 17 characters, or none.
std::optional<Reply> Text(const char* text)
{
    Reply r{};
    std::copy(text, text + r.size(), r.begin());
    return r;
}

class CheckScannerTest : public OpenTest
{
  protected:
    void SetUp() override
    {
        OpenTest::SetUp();
        ASSERT_FALSE(m_sim.AddPty(5).empty());
        MakePrinterEntry("Printer1", 43);
        m_printer = std::make_unique<P>(m_trace.Get());
        ASSERT_EQ(m_printer->OpenService("POSPrinter", "Printer1"), OPOS_SUCCESS);
        ASSERT_EQ(m_printer->OpenCom(m_printer->CommChannel), 1);
    }
    void TearDown() override
    {
        m_printer->CloseCom(m_printer->CommChannel);
        m_printer->Close();
        OpenTest::TearDown();
    }

    void SetReply(std::optional<Reply> reply)
    {
        sim::PrinterState s = m_sim.State();
        s.modelSilent = !reply;
        if (reply)
            s.modelInfo = *reply;
        m_sim.SetState(s);
    }

    // How many model requests reached the printer.
    size_t Requests()
    {
        size_t n = 0;
        for (const auto& c : m_sim.Commands())
            if (c.item.kind == sim::DecodedItem::Kind::Command && c.item.bytes == kRequest)
                ++n;
        return n;
    }

    std::string Stored(const char* name)
    {
        std::string text = "<missing>";
        reg::HKey k = 0;
        if (reg::OpenKey(reg::kLocalMachine, EntryPath("POSPrinter", "Printer1"), &k) == reg::kOk) {
            reg::GetString(k, name, &text);
            reg::CloseKey(k);
        }
        return text;
    }

    sim::Simulator m_sim;
    CapturedTrace m_trace;
    std::unique_ptr<P> m_printer;
};

} // namespace

TEST_F(CheckScannerTest, ModelReplies)
{
    struct Case
    {
        const char* what;
        std::optional<Reply> reply;
        bool fitted;
        size_t requests;
        const char* checked; // "CheckedForScanner" afterwards
        const char* has;     // "HasScanner" afterwards (the open wrote "0")
        const char* trace;
    };
    const Case cases[] = {
        {"'I' at 12", sim::PrinterState::ModelInfo(true), true, 1, "1", "1",
         "OPOSDev.CheckScanner()= Is installed\n"},
        {"no 'I'", sim::PrinterState::ModelInfo(false), false, 1, "1", "0",
         "OPOSDev.CheckScanner()= Not installed\n"},
        {"'I' elsewhere", Text("KRV ZQ64 MOD- RI1"), false, 4, "<missing>", "0",
         "OPOSDev.CheckScanner()= Maybe installed\n"},
        {"silence",
         {},
         false,
         4,
         "<missing>",
         "0",
         "OPOSDev.CheckForScanner() failed: bytesRead=0, lngResult=0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            Key(EntryPath("POSPrinter", "Printer1")).Delete("CheckedForScanner").Text("HasScanner", "0");
        }
        SetReply(c.reply);
        m_sim.ClearLog();
        m_trace.Clear();
        EXPECT_EQ(m_printer->CheckForScanner(), c.fitted);
        EXPECT_EQ(Requests(), c.requests);
        EXPECT_EQ(Stored("CheckedForScanner"), c.checked);
        EXPECT_EQ(Stored("HasScanner"), c.has);
        const std::string text = m_trace.Text();
        EXPECT_NE(text.find("CheckForScanner - Performing check\n"), std::string::npos);
        EXPECT_NE(text.find(c.trace), std::string::npos) << text;
    }
}

// A kept answer is given without a byte on the port, whatever the printer would say now.
TEST_F(CheckScannerTest, KeptAnswer)
{
    SetReply(sim::PrinterState::ModelInfo(true));
    EXPECT_TRUE(m_printer->CheckForScanner());
    SetReply(sim::PrinterState::ModelInfo(false));
    m_sim.ClearLog();
    EXPECT_TRUE(m_printer->CheckForScanner());
    EXPECT_TRUE(m_printer->CheckForScanner());
    EXPECT_TRUE(m_sim.Received().empty());

    // An entry that says it was checked and has no scanner.
    {
        Key(EntryPath("POSPrinter", "Printer1")).Text("HasScanner", "0");
    }
    SetReply(sim::PrinterState::ModelInfo(true));
    EXPECT_FALSE(m_printer->CheckForScanner());
    EXPECT_TRUE(m_sim.Received().empty());

    // "CheckedForScanner" 0 asks every time and keeps nothing.
    {
        Key(EntryPath("POSPrinter", "Printer1")).Text("CheckedForScanner", "0");
    }
    EXPECT_TRUE(m_printer->CheckForScanner());
    EXPECT_EQ(Requests(), 1u);
    EXPECT_EQ(Stored("CheckedForScanner"), "0");
    EXPECT_EQ(Stored("HasScanner"), "0");
}

// A reply cut short is asked again; the next full reply decides.
TEST_F(CheckScannerTest, ShortReplyThenFullReply)
{
    SetReply(sim::PrinterState::ModelInfo(true));
    m_sim.ScriptFaults({sim::Fault::Partial(9)});
    EXPECT_TRUE(m_printer->CheckForScanner());
    EXPECT_EQ(Requests(), 2u);
    EXPECT_NE(m_trace.Text().find("OPOSDev.CheckForScanner() failed: bytesRead=9"), std::string::npos);
    EXPECT_EQ(Stored("HasScanner"), "1");
}

// While another thread holds the port's named mutex the question is not asked and nothing is kept.
TEST_F(CheckScannerTest, PortHeldElsewhere)
{
    SetReply(sim::PrinterState::ModelInfo(true));
    std::atomic<bool> held{false};
    krvtest::StopSignal done;
    std::thread holder([&] {
        auto mutex = plat::NamedMutex::Create("KRVOPOS_CommMC5");
        ASSERT_NE(mutex, nullptr);
        ASSERT_EQ(mutex->Wait(1000), plat::WaitResult::kAcquired);
        held = true;
        while (done.Pause(10s)) {
        }
        mutex->Release();
    });
    if (!krvtest::WaitUntil([&] { return held.load(); })) {
        done.Stop();
        holder.join();
        FAIL() << "the holder never took the port";
    }
    m_sim.ClearLog();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(m_printer->CheckForScanner());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    done.Stop();
    holder.join();
    EXPECT_TRUE(m_sim.Received().empty());
    EXPECT_EQ(Stored("CheckedForScanner"), "<missing>");
    EXPECT_NE(m_trace.Text().find("CheckForScanner - port not locked, no check\n"), std::string::npos);

    // With the port free again the printer is asked.
    EXPECT_TRUE(m_printer->CheckForScanner());
    EXPECT_EQ(Stored("CheckedForScanner"), "1");
}

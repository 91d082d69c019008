// The check scanner's trace texts, read back from the trace file of real runs: a table per part of
// the service (input queue, image channel, requests), each row an action and the texts it must
// write. A text's "%d", "%p" and "%x" stand for any value; its leading line feed is where the file
// ends the line.
#include "tests/scanner/scanner_fixture.h"

#include "devices/DevChk/SO_ScannerDevice.h"
#include "platform/debug_output.h"
#include "platform/kernel_object.h"
#include "platform/socket.h"
#include "tests/support/isolate.h"
#include "tests/trace/trace_fixture.h"

#include <cctype>
#include <thread>

namespace chktest {
namespace {

// A text as a pattern of krvtest::Like over one line of the file.
std::string Pattern(std::string text)
{
    // The pattern is held against single lines, which contain no line feed, so leading ones must
    // go or nothing would match.
    while (!text.empty() && text.front() == '\n')
        text.erase(text.begin());
    // Trailing blanks are dropped so that a match does not depend on the line in the file still
    // having them.
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    // A conversion ("%d", "%2x", "%p", ...) stands for any value.
    std::string p = "*";
    // For example "\n<< &&& pHeader[%2x]=%2x &&& >> " becomes "*<< &&& pHeader[*]=* &&& >>*". The
    // outer stars let the line carry other text before and after.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            p += text[i];
            continue;
        }
        // Skips digits and length modifiers, so j stops on the conversion letter; setting i to j
        // drops the whole conversion, and the loop's own step moves past the letter.
        size_t j = i + 1;
        while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) ||
                                   std::string_view("hlLzjt").find(text[j]) != std::string_view::npos))
            ++j;
        p += '*';
        i = j;
    }
    return p + "*";
}

// One step of a table. The texts may appear in any order and on any lines. An ASSERT inside run
// leaves just that function, so RunTable still goes on to look for the row's texts.
struct Row {
    const char* action;
    std::function<void()> run;
    std::vector<std::string> texts;
};

// Collects trace output from two places: the file, which RunTable reads back, and the debugger
// output, which is captured in memory. Texts written before the file is open or after it is closed
// can be found only in the second.
class TraceTextTest : public ScannerTest {
protected:
    void SetUp() override
    {
        ScannerTest::SetUp();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The file is named after the running test, so the tests of this fixture do not read each
        // other's texts.
        file = krvtest::TestDir() + "/" + info->name() + ".log";
        plat::SetDebugCapture([this](std::string_view text) {
            std::lock_guard g(debugLock);
            debug.append(text);
        });
    }
    void TearDown() override
    {
        // The base class is torn down while the capture is still in place, so texts written during
        // that are still collected; the capture uses this object and is removed before the object
        // goes.
        ScannerTest::TearDown();
        plat::SetDebugCapture({});
    }

    // The scanner's trace key (after WriteScanner, which makes the device entry afresh).
    void WriteTraceKey()
    {
        namespace reg = plat::reg;
        // The tests write this key before the table row that calls Ready, so the settings are
        // there when the device is opened.
        reg::HKey key = 0;
        ASSERT_EQ(reg::CreateKey(reg::kLocalMachine, krvtest::kServiceRoot + "CheckScanner\\Scanner1\\Trace", &key),
                  reg::kOk);
        reg::SetString(key, "Level", "2000");
        reg::SetString(key, "FileName", file);
        reg::SetString(key, "DebugView", "2"); // the file and the debugger output
        reg::CloseKey(key);
    }

    std::string Debug()
    {
        // Returns a copy made under the lock, so a caller can search it while other threads go on
        // writing.
        std::lock_guard g(debugLock);
        return debug;
    }

    // Runs each row's action and waits (bounded) until what it added to the file holds every text.
    void RunTable(const std::vector<Row>& rows)
    {
        // Rows run in order on the same device, and each starts from the state the previous one
        // left.
        for (const Row& row : rows) {
            SCOPED_TRACE(row.action);
            // Only what is added after this point counts. Texts such as "New Request" occur in
            // several rows, and an earlier occurrence must not satisfy a later row.
            const size_t before = krvtest::ReadAll(file).size();
            row.run();
            std::vector<std::string> missing;
            const auto check = [&] {
                const std::string all = krvtest::ReadAll(file);
                // The size is compared first because substr throws when its start lies beyond the
                // end of the string.
                const std::vector<std::string> lines = krvtest::FileLines(all.size() > before ? all.substr(before) : "");
                // Rebuilt at each poll, so after the wait it holds what was still absent at the
                // last look.
                missing.clear();
                for (const std::string& text : row.texts) {
                    const std::string p = Pattern(text);
                    if (std::none_of(lines.begin(), lines.end(), [&](const std::string& l) { return krvtest::Like(l, p); }))
                        missing.push_back(text);
                }
                return missing.empty();
            };
            // The result is not needed: a timeout leaves the absent texts in missing, and each is
            // reported by itself before the next row runs.
            PumpUntil(check);
            for (const std::string& text : missing)
                ADD_FAILURE() << "not written: \"" << text << "\"";
        }
    }

    std::string file;
    // Guards debug, which the capture appends to from whichever thread writes a trace text.
    std::mutex debugLock;
    std::string debug;
};

// The input queue: made with the service (before the trace file is open: the debugger output has
// it) and gone with it (after the file was closed), its steps in between.
TEST_F(TraceTextTest, InputQueue)
{
    WriteTraceKey();
    RunTable({
        {"open, claim, enable, DataEventEnabled 1", [&] { Ready(true); },
         {"\n<< CChkDataEvents.SetEnable %d >> ", "\n<< +CChkDataEvents::TryFire >> ",
          "\n<< -CChkDataEvents::TryFire >> "}},
        {"an image retrieved twice while DataEventEnabled is 0, then ClearInput",
         [&] {
             // With events held back, both retrieved images stay in the queue until ClearInput
             // drops them, which is what writes the ~CChkData text.
             scanner.SetPropertyNumber("DataEventEnabled", 0);
             ASSERT_TRUE(sim::ImagePeer::Push(9000, {sim::WithHeader(ScanImage())}));
             ASSERT_TRUE(PumpUntil([&] { return Count("status") == 1; }));
             EXPECT_EQ(scanner.RetrieveImage(-1), OPOS_SUCCESS);
             EXPECT_EQ(scanner.RetrieveImage(-1), OPOS_SUCCESS);
             EXPECT_EQ(scanner.ClearInput(), OPOS_SUCCESS);
         },
         {"\n<< +CChkDataEvents AddData >> ", "\n<< ~CChkData: m_pImageData [%p] >> "}},
    });
    EXPECT_NE(Debug().find("<< CChkDataEvents Constructor >> "), std::string::npos);
    // The queue lives as long as the open service, so its destructor text can be looked for only
    // after Close.
    scanner.Close();
    EXPECT_NE(Debug().find("<< CChkDataEvents Destructor >> "), std::string::npos);
}

// The image channel in both roles.
TEST_F(TraceTextTest, ImageChannel)
{
    WriteTraceKey();
    // The socket that occupies port 9000. It is declared outside the table because one row opens
    // it and the next closes it.
    int holder = -1;
    RunTable({
        {"enable in server role", [&] { Ready(true); },
         {"\n<< TCP Thread: Entering OpenTCPCommServer >>", "\n<< SetListenTCPParam Entering bind>> ",
          "\n<< SetListenTCPParam Entering listen>> ", "\n<< WaitIncomingCall entering accept >>"}},
        {"an image", [&] { ASSERT_TRUE(sim::ImagePeer::Push(9000, {sim::WithHeader(ScanImage())})); },
         {"\n<< WaitIncomingCall left accept >>", "\n<< TCP Thread: Copied %d buffers containing %d bytes>> ",
          // the byte counts (size_t) written whole: the stream with its head, the image
          "\n<< TCP Thread: Received last data ByteCount=" + std::to_string(sim::WithHeader(ScanImage()).size()) + ">> ",
          "\n<< TCP Thread: sending CHK_SUE_SCANCOMPLETE Bytes received=" + std::to_string(ScanImage().size()) + ">> ",
          "\n<< TCP Thread: Closing TCP channel >> ", "\n<< TCP Thread: Close Required >> ",
          "\n<< CloseTCPComm:before shutdown: %d >>", "\n<< CloseTCPComm:shutdown: %d >>",
          "\n<< CloseTCPComm:closesocket: %d >>", "\n<< CloseTCPComm:WSACleanup: %d >>"}},
        {"a stream the scanner breaks off",
         [&] {
             ASSERT_TRUE(sim::ImagePeer::Push(9000, {sim::WithHeader(ScanImage()), sim::ScriptedImage::Fault::Reset, 500}));
         },
         {"\n<< TCP Thread: Unknown Socket Error 1 >> "}},
        {"disable in server role",
         [&] {
             // the thread is back in accept after the broken stream before the stop takes its place
             const size_t from = krvtest::ReadAll(file).rfind("Unknown Socket Error 1");
             // Looks for "entering accept" only after the last socket error, since earlier rows
             // have already written that text; if the error itself was not found, the condition
             // stays false.
             EXPECT_TRUE(PumpUntil([&] {
                 return from != std::string::npos &&
                        krvtest::ReadAll(file).find("entering accept", from) != std::string::npos;
             }));
             scanner.SetPropertyNumber("DeviceEnabled", 0);
         },
         {"\n<< WaitIncomingCall INVALID SOCKET >>", "\n<< CloseTCPComm:before listen shutdown: %d >>",
          "\n<< CloseTCPComm:After listen shutdown: %d >>", "\n<< CloseTCPComm:After listen closesocket: %d >>"}},
        {"disable while an image is on its way",
         [&] {
             scanner.SetPropertyNumber("DeviceEnabled", 1);
             // Remembers the end of the file so that "left accept" from an earlier connection is
             // not taken for this one.
             const size_t from = krvtest::ReadAll(file).size();
             // The push runs on its own thread because the test's thread has to disable the device
             // while the transfer is stalled.
             std::thread stalled([] {
                 sim::ImagePeer::Push(9000, {sim::WithHeader(ScanImage()), sim::ScriptedImage::Fault::Stall, 100,
                                             std::chrono::milliseconds(1500)});
             });
             EXPECT_TRUE(PumpUntil([&] { return krvtest::ReadAll(file).find("left accept", from) != std::string::npos; }));
             // A condition that is never true makes this a plain 200 ms of pumping. It leaves time
             // for the channel to start reading and still ends well within the 1500 ms stall.
             PumpUntil([] { return false; }, std::chrono::milliseconds(200));
             scanner.SetPropertyNumber("DeviceEnabled", 0);
             // The thread must be joined before it goes out of scope, as destroying a joinable
             // std::thread ends the program. The 10004 expected below is Winsock's WSAEINTR, a
             // blocking call that was interrupted.
             stalled.join();
         },
         {"\n<< TCP Thread: Socket Error 10004 >> "}},
        {"enable in server role with port 9000 taken",
         [&] {
             uint16_t bound = 0;
             // The previous row left the device disabled, so the port is free for the test to
             // take; the enable that follows then finds it in use.
             holder = plat::TcpListen("0.0.0.0", 9000, 1, &bound);
             ASSERT_GE(holder, 0);
             scanner.SetPropertyNumber("DeviceEnabled", 1);
             EXPECT_EQ(scanner.ResultCode(), OPOS_E_FAILURE);
         },
         {"\n<< SetListenTCPParam 3 err=%d>> ",
          "\n<< SCANNER1: the check scanner's images cannot be received: TCP port 9000: Address already in use, "
          "held by a socket of %s; the enable fails (111) >> "}},
        {"a scan in client role",
         [&] {
             // Gives the port back before the device is set up again.
             plat::CloseSocket(holder);
             scanner.SetPropertyNumber("DeviceEnabled", 0);
             int32_t data = 0;
             std::u16string text;
             // Sent while the device is disabled, so that the enable after it starts the channel
             // in the client role.
             EXPECT_EQ(scanner.DirectIO(1, data, text), OPOS_SUCCESS);
             scanner.SetPropertyNumber("DeviceEnabled", 1);
             // Queued before the document goes in, so the image is ready when the scanner's side
             // connects for it.
             peer.Queue({ScanImage()});
             Insert();
         },
         {"\n<< TCP Thread: WAIT_OBJECT_0 >> ", "\n<< TCP Thread: Setting Ok Event >> "}},
    });
    // the debugger's copy has the byte count whole too
    EXPECT_NE(Debug().find("Received last data ByteCount=" + std::to_string(sim::WithHeader(ScanImage()).size()) + ">>"),
              std::string::npos);
}

// The request thread on the printer's link, single-channel mode.
TEST_F(TraceTextTest, Requests)
{
    WriteScanner({{"CheckScannerIsSingleChannel", "1"}});
    WriteTraceKey();
    // Status 11 reports the end of a scan, also of one that failed, so the result of RetrieveImage
    // is not checked here.
    onStatus = [this](int32_t data) {
        if (data == 11)
            scanner.RetrieveImage(-1);
    };
    // Outlives the row that takes it: the port must stay held while RunTable waits for the request
    // thread to give up, and is released after the table.
    std::shared_ptr<plat::NamedMutex> mutex;
    RunTable({
        {"enable", [&] { Ready(false); }, {"\n<< SO CheckScanner Starting RS232ThreadProc >>"}},
        {"a scan",
         [&] {
             sim.Update([](sim::PrinterState& s) { s.micr.scanImage = ScanImage(); });
             Insert();
             ASSERT_TRUE(PumpUntil([&] { return Count("data") == 1; }));
         },
         {"\n<< %d SendScanSequence: Allocating CRequestBlock number=%d rlen=%d>> ", "New Request",
          "\n<< RS232ThreadProc: %d pRqBlk=%p request length %d>> ",
          "\n<< RS232ThreadProc: Entering WriteAndWaitForAnswer length=%d >> ",
          "\n<< RS232ThreadProc: Entering WriteAndWaitForAnswer response x length=%d >> ",
          "\n<< RS232ThreadProc: exited WriteAndWaitForAnswer Number read=%d >> ", "Response being processed",
          "Calling the passed function", "\n<< &&& pHeader[%2x]=%2x &&& >> ",
          "\n<< ReceiveScanData: Bytes received = %d Number of null reads = %d >> "}},
        {"a scan the scanner does not answer",
         [&] {
             sim.Update([](sim::PrinterState& s) { s.micr.scanSilent = true; });
             // A delivered data event switches DataEventEnabled off, so it is set again after the
             // scan of the previous row.
             scanner.SetPropertyNumber("DataEventEnabled", 1);
             Insert();
             // The events are not cleared between rows; the first scan gave one status update, so
             // this one makes two.
             ASSERT_TRUE(PumpUntil([&] { return Count("status") == 2; }));
         },
         {"RS232Thread. Expected response y length=%d; Actual response length=%d"}},
        {"disable", [&] { scanner.SetPropertyNumber("DeviceEnabled", 0); },
         {"Terminating.. >>", "\n<< RS232ThreadProc: leaving. errorNumber=%d >> "}},
        {"a scan while another holds the port",
         [&] {
             // The scanner answers again, so the failure expected here can come only from the port
             // being held.
             sim.Update([](sim::PrinterState& s) { s.micr.scanSilent = false; });
             scanner.SetPropertyNumber("DeviceEnabled", 1);
             mutex = plat::NamedMutex::Create("KRVOPOS_CommMC5");
             ASSERT_TRUE(mutex);
             ASSERT_EQ(mutex->Wait(1000), plat::WaitResult::kAcquired);
             Insert();
         },
         {"\n<< RS232ThreadProc Failed to lock communications >> ", "\n<< RS232ThreadProc: leaving. errorNumber=111 >> "}},
    });
    mutex->Release();
}

// The repeat interval and a signal without a request, on the service itself (no application
// queues a repeating block).
TEST_F(TraceTextTest, RepeatIntervalAndStraySignal)
{
    // The trace is configured directly and handed to the service, so this test needs no Trace key;
    // the texts go to the same file that RunTable reads.
    auto trace = std::make_shared<COposTrace>();
    TraceConfigValues values;
    values.level = "2000";
    values.fileName = file;
    values.debugView = "0";
    ASSERT_EQ(trace->Configure("CheckScanner", "Scanner1", values), 0);
    SO_ScannerDevice s(trace);
    // Really opened, claimed and enabled, because the rows below depend on the request thread
    // running.
    ASSERT_EQ(s.OpenService("CheckScanner", "Scanner1"), OPOS_SUCCESS);
    ASSERT_EQ(s.Claim(3000), OPOS_SUCCESS);
    s.SetPropertyNumber(PIDX_DeviceEnabled, 1);
    ASSERT_EQ(s.ResultCode.load(), OPOS_SUCCESS);
    CCmdSequence status;
    status.command = {0x1D, 0xB7};
    status.replyLength = 10;
    // Static, so the lambda can count without a capture, and atomic, because the service's thread
    // increments it while the test reads it.
    static std::atomic<int> runs{0};
    // A static keeps its value when the test is repeated in one process, so it is reset here.
    runs = 0;
    const auto count = [](CRequestBlock&) { ++runs; };
    RunTable({
        {"a block repeating every 100 ms",
         [&] {
             ASSERT_EQ(s.QueueRepeating(status, count, 100), OPOS_SUCCESS);
             // One run could be just the first request; three show that the interval brought the
             // block back.
             EXPECT_TRUE(krvtest::WaitUntil([] { return runs.load() >= 3; }));
         },
         {"New Request", "Calling the passed function"}},
        {"a signal with nothing queued", [&] { s.SignalRequests(); }, {"Signal with no request"}},
        {"a new request ends the repeating one",
         [&] {
             CCmdSequence once = status;
             EXPECT_EQ(s.SendCmdSequence(once, &SO_ScannerDevice::NoResponse), OPOS_SUCCESS);
             // Lets a run already under way finish before the count is taken.
             PumpUntil([] { return false; }, std::chrono::milliseconds(100));
             const int after = runs.load();
             // 400 ms cover about four intervals of 100 ms, so a block that was still repeating
             // would raise the count.
             PumpUntil([] { return false; }, std::chrono::milliseconds(400));
             EXPECT_EQ(runs.load(), after) << "the repeating block was replaced";
         },
         {"New Request"}},
    });
    s.SetPropertyNumber(PIDX_DeviceEnabled, 0);
    s.Close();
}

} // namespace
} // namespace chktest

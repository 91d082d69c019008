// The check scanner end to end: registry, control object, libkrv.so; the printer channel on a
// pseudo-terminal, the image channel on loopback.
#include "tests/scanner/scanner_fixture.h"

#include "comm/printer_station.h"
#include "platform/socket.h"
#include "tests/support/debug_capture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

namespace chktest {
namespace {

// Client role: the scan connects to the scanner, which sends the image and closes; the status
// update 11's handler retrieves the image, whose DataEvent follows.
TEST_F(ScannerTest, ClientRoleImageFromInsertionToRemoval)
{
    Ready(false);
    onStatus = [this](int32_t data) {
        if (data == 11) {
            EXPECT_EQ(scanner.RetrieveImage(-1), OPOS_SUCCESS);
        }
    };
    const std::vector<uint8_t> image = ScanImage();
    for (int document = 0; document < 2; ++document) {
        SCOPED_TRACE(document);
        ClearEvents();
        peer.Queue({image});
        Insert();
        ASSERT_TRUE(PumpUntil([&] { return Count("data") == 1; })) << Events().size();
        const auto ev = Events();
        ASSERT_EQ(ev.size(), 2u);
        EXPECT_EQ(ev[0].kind, "status");
        EXPECT_EQ(ev[0].a, 11);
        EXPECT_EQ(ev[1].kind, "data");
        EXPECT_EQ(ImageBytes(), image);
        EXPECT_EQ(scanner.GetPropertyNumber("DocumentWidth"), 8500);
        scanner.SetPropertyNumber("MapMode", 1);
        EXPECT_EQ(scanner.GetPropertyNumber("DocumentWidth"), 1700);
        EXPECT_EQ(scanner.GetPropertyNumber("DocumentHeight"), 800);
        scanner.SetPropertyNumber("MapMode", 3);
        EXPECT_EQ(scanner.BeginRemoval(5000), OPOS_SUCCESS);
        EXPECT_EQ(scanner.EndRemoval(), OPOS_SUCCESS);
        EXPECT_EQ(GetStationSlot(4), kStationFree);
        scanner.SetPropertyNumber("DataEventEnabled", 1);
    }
    EXPECT_EQ(peer.Connections(), 2u);
    PumpUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(Count("micr data"), 0u) << "no MICR text in client role";
}

// Server role: the scanner pushes header and image to port 9000; the MICR beside the scanner gets
// the image's MICR text as a DataEvent.
TEST_F(ScannerTest, ServerRoleImageAndMICR)
{
    ASSERT_EQ(printer.Open("Printer1"), OPOS_SUCCESS);
    ASSERT_EQ(micr.Open("MICR1"), OPOS_SUCCESS);
    ASSERT_EQ(micr.ClaimDevice(3000), OPOS_SUCCESS);
    micr.SetPropertyNumber("DeviceEnabled", 1);
    micr.SetPropertyNumber("DataEventEnabled", 1);
    Ready(true);
    onStatus = [this](int32_t data) {
        if (data == 11) {
            EXPECT_EQ(scanner.RetrieveImage(-1), OPOS_SUCCESS);
        }
    };
    for (int document = 0; document < 2; ++document) {
        SCOPED_TRACE(document);
        ClearEvents();
        const std::vector<uint8_t> image = ScanImage(1700 + static_cast<uint32_t>(document));
        Insert();
        ASSERT_TRUE(sim::ImagePeer::Push(9000, {sim::WithHeader(image)}));
        ASSERT_TRUE(PumpUntil([&] { return Count("data") == 1 && Count("micr data") == 1; })) << Events().size();
        EXPECT_EQ(ImageBytes(), image);
        EXPECT_EQ(micr.GetPropertyString("TransitNumber"), u"123456789");
        micr.SetPropertyNumber("DataEventEnabled", 1);
        EXPECT_EQ(scanner.BeginRemoval(5000), OPOS_SUCCESS);
        EXPECT_EQ(scanner.EndRemoval(), OPOS_SUCCESS);
        scanner.SetPropertyNumber("DataEventEnabled", 1);
    }
}

// A 10-byte server stream: status update 11, then RetrieveImage gives the error 111 at locus 2.
// A reset mid-stream ends that connection only: the next good image arrives.
TEST_F(ScannerTest, ServerRoleFailuresEndOneConnectionOnly)
{
    Ready(true);
    ASSERT_TRUE(sim::ImagePeer::Push(9000, {std::vector<uint8_t>(10, 0x41)}));
    ASSERT_TRUE(PumpUntil([&] { return Count("status") == 1; }));
    EXPECT_EQ(scanner.RetrieveImage(-1), OPOS_SUCCESS);
    ASSERT_TRUE(PumpUntil([&] { return Count("error") == 1; }));
    EXPECT_EQ(Events().back().a, 111);
    EXPECT_EQ(Events().back().locus, 2);
    // The answer is acted on by the thread that raised the event, after the handler returns.
    EXPECT_TRUE(PumpUntil([&] { return scanner.State() == OPOS_S_IDLE; })) << "the answer 12 cleared the input";

    ClearEvents();
    const std::vector<uint8_t> image = ScanImage();
    ASSERT_TRUE(sim::ImagePeer::Push(9000, {sim::WithHeader(image), sim::ScriptedImage::Fault::Reset, 500}));
    ASSERT_TRUE(PumpUntil([&] { return Count("status") == 1; }));
    scanner.SetPropertyNumber("DataEventEnabled", 1);
    ASSERT_TRUE(sim::ImagePeer::Push(9000, {sim::WithHeader(image)}));
    ASSERT_TRUE(PumpUntil([&] { return Count("status") == 2; }));
    EXPECT_EQ(scanner.RetrieveImage(-1), OPOS_SUCCESS);
    ASSERT_TRUE(PumpUntil([&] { return Count("data") == 1; }));
    EXPECT_EQ(ImageBytes(), image);

    // A pause in the stream is no end of the image.
    const std::vector<uint8_t> second = ScanImage(1600);
    scanner.SetPropertyNumber("DataEventEnabled", 1);
    ASSERT_TRUE(sim::ImagePeer::Push(9000, {sim::WithHeader(second), sim::ScriptedImage::Fault::Stall, 700,
                                            std::chrono::milliseconds(400)}));
    ASSERT_TRUE(PumpUntil([&] { return Count("status") == 3; }));
    EXPECT_EQ(scanner.RetrieveImage(-1), OPOS_SUCCESS);
    ASSERT_TRUE(PumpUntil([&] { return Count("data") == 2; }));
    EXPECT_EQ(ImageBytes(), second);
}

// Server role: a peer that sends a byte every 1.5 s is never idle for the connection time-out of
// 2 s, but it delivers no image within its bound: its connection is closed (a scan error, the peer
// named in the trace), and the scanner's image, waiting behind it, arrives.
TEST_F(ScannerTest, ATricklingPeerDoesNotHoldTheImageLink)
{
    krvtest::DebugCapture debug;
    WriteScanner({{"ConnectionTimeout", "2000"}});
    Ready(true);
    onStatus = [this](int32_t data) {
        if (data == 11)
            scanner.RetrieveImage(-1);
    };
    std::atomic<bool> stop{false};
    std::atomic<bool> closed{false};
    std::atomic<uint16_t> trickler{0};
    std::thread peer([&] {
        // the listener may not be up yet: a new socket for each try, until one connects
        int fd = -1;
        krvtest::WaitUntil([&] {
            if (fd >= 0)
                plat::CloseSocket(fd);
            fd = plat::TcpSocket();
            return plat::TcpConnect(fd, "127.0.0.1", 9000, 1000) == 0;
        });
        sockaddr_in self{};
        socklen_t len = sizeof self;
        getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len);
        trickler = ntohs(self.sin_port);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!stop && std::chrono::steady_clock::now() < end) {
            const uint8_t byte = 0x48;
            if (plat::Send(fd, &byte, 1, 1000) != 1)
                break;
            // the next byte in 1.5 s, unless the service closes the connection first
            uint8_t in = 0;
            if (plat::WaitReadable(fd, 1500) == 1 && plat::Recv(fd, &in, 1) <= 0) {
                closed = true;
                break;
            }
        }
        plat::CloseSocket(fd);
    });
    ASSERT_TRUE(PumpUntil([&] { return trickler.load() != 0; }));
    const std::vector<uint8_t> image = ScanImage();
    const auto start = std::chrono::steady_clock::now();
    const bool pushed = sim::ImagePeer::Push(9000, {sim::WithHeader(image)});
    bool answered = false; // the error event of the cut connection: data events on again
    const bool arrived = PumpUntil([&] {
        if (!answered && Count("error") == 1) {
            answered = true;
            scanner.SetPropertyNumber("DataEventEnabled", 1);
        }
        return Count("data") == 1;
    });
    const auto took = std::chrono::steady_clock::now() - start;
    stop = true;
    peer.join();
    ASSERT_TRUE(pushed);
    ASSERT_TRUE(arrived) << "the trickling peer held the link";
    EXPECT_LT(took, std::chrono::seconds(8));
    EXPECT_EQ(ImageBytes(), image);
    EXPECT_TRUE(closed) << "the trickling peer's connection stayed open";
    ASSERT_EQ(Count("error"), 1u) << "the cut connection is a scan error";
    EXPECT_EQ(Events().front().kind, "status");
    EXPECT_TRUE(debug.Has("127.0.0.1:" + std::to_string(trickler.load()) + " sent ")) << debug.Text();
    EXPECT_TRUE(debug.Has("connection closed")) << debug.Text();
}

// A connection to port 9000 from `source`, an address of this host (all of 127/8 reaches the
// loopback), made within `ms`; -1 when none was made.
int ConnectFrom(const char* source, uint32_t ms)
{
    const int fd = plat::TcpSocket();
    sockaddr_in self{};
    self.sin_family = AF_INET;
    if (fd < 0 || inet_pton(AF_INET, source, &self.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0 ||
        plat::TcpConnect(fd, "127.0.0.1", 9000, ms) != 0) {
        plat::CloseSocket(fd);
        return -1;
    }
    return fd;
}

// True when the other end has closed `fd` (an end of stream or a reset is waiting), looking for
// `ms` at most.
bool ClosedByPeer(int fd, uint32_t ms)
{
    uint8_t byte = 0;
    return plat::WaitReadable(fd, ms) == 1 && plat::Recv(fd, &byte, 1) <= 0;
}

size_t Occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Server role with CheckScannerIPAddress set to 127.0.0.1, the listener on every address: a peer
// at another address of this host keeps opening connections to port 9000 and holds them idle
// (with one taken and the queue's single place full, they kept the scanner out for the connection
// time-out each). Each is closed as it comes, also while one of the scanner's images is read
// (more of them than the listening queue holds), named in the trace, and raises no scan event; the
// scanner's next image, sent meanwhile, waits for its turn; both come well within the time-out.
TEST_F(ScannerTest, WithTheAddressSetNoOtherPeerDelaysTheImage)
{
    krvtest::DebugCapture debug;
    WriteScanner({{"CheckScannerIPAddress", "127.0.0.1"}, {"ConnectionTimeout", "20000"}});
    Ready(true);
    onStatus = [this](int32_t data) {
        if (data == 11)
            scanner.RetrieveImage(-1);
    };
    constexpr int kMost = 100; // connections the other peer opens: more than the listening queue holds
    krvtest::StopSignal stop;
    std::atomic<int> made{0};
    std::atomic<int> closedByService{0};
    std::thread other([&] {
        std::vector<int> held;
        const auto countClosed = [&](uint32_t ms) {
            for (auto it = held.begin(); it != held.end();) {
                if (ClosedByPeer(*it, ms)) {
                    ++closedByService;
                    plat::CloseSocket(*it);
                    it = held.erase(it);
                } else {
                    ++it;
                }
            }
        };
        while (!stop.Stopped()) {
            if (made.load() < kMost) {
                const int fd = ConnectFrom("127.0.0.2", 200);
                if (fd >= 0) {
                    held.push_back(fd);
                    ++made;
                }
            }
            countClosed(0);
            stop.Pause(std::chrono::milliseconds(1));
        }
        for (const int fd : held)
            plat::CloseSocket(fd);
    });
    struct Joined {
        krvtest::StopSignal& stop;
        std::thread& thread;
        ~Joined()
        {
            stop.Stop();
            thread.join();
        }
    } joined{stop, other};

    ASSERT_TRUE(krvtest::WaitUntil([&] { return made.load() >= 3; })) << "the other peer made no connection";
    const auto start = std::chrono::steady_clock::now();
    const std::vector<uint8_t> first = ScanImage(1700);
    const std::vector<uint8_t> second = ScanImage(1701);
    const std::vector<uint8_t> firstStream = sim::WithHeader(first);
    const std::vector<uint8_t> secondStream = sim::WithHeader(second);
    // The scanner's first image: its beginning, the rest held back.
    int scan = -1;
    ASSERT_TRUE(krvtest::WaitUntil([&] { return (scan = ConnectFrom("127.0.0.1", 1000)) >= 0; },
                                   std::chrono::seconds(5)))
        << "the scanner could not connect";
    constexpr size_t kHead = 100;
    ASSERT_EQ(plat::Send(scan, firstStream.data(), kHead, 1000), static_cast<long>(kHead));
    // Meanwhile the other peer goes on, beyond what the queue holds: each is closed as it comes.
    EXPECT_TRUE(krvtest::WaitUntil([&] { return made.load() == kMost && closedByService.load() == kMost; }))
        << made.load() << " made, " << closedByService.load() << " closed";
    EXPECT_EQ(Count("status"), 0u) << "the first image is still on its way";
    // The scanner's second image, sent whole while the first is read: it waits for its turn.
    const int next = ConnectFrom("127.0.0.1", 1000);
    ASSERT_GE(next, 0) << "the scanner's second connect was not answered";
    EXPECT_EQ(plat::Send(next, secondStream.data(), secondStream.size(), 1000), static_cast<long>(secondStream.size()));
    plat::CloseSocket(next);
    EXPECT_EQ(plat::Send(scan, firstStream.data() + kHead, firstStream.size() - kHead, 1000),
              static_cast<long>(firstStream.size() - kHead));
    plat::CloseSocket(scan);

    ASSERT_TRUE(PumpUntil([&] { return Count("data") == 1; })) << "the scanner's first image did not come";
    EXPECT_EQ(ImageBytes(), first);
    scanner.SetPropertyNumber("DataEventEnabled", 1);
    ASSERT_TRUE(PumpUntil([&] { return Count("data") == 2; })) << "the scanner's second image did not come";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "the other peer delayed the images";
    EXPECT_EQ(ImageBytes(), second);
    EXPECT_EQ(Count("status"), 2u) << "only the scanner's images are scans";
    EXPECT_EQ(Count("error"), 0u);
    EXPECT_TRUE(debug.Has("connection from 127.0.0.2:")) << debug.Text();
    // (a connect the other peer gave up on may have been taken and refused too)
    EXPECT_GE(Occurrences(debug.Text(), "refused: only 127.0.0.1 is taken"), static_cast<size_t>(kMost));
}

// A connection that brings no byte is no scan, with or without CheckScannerIPAddress: closed at
// once by its peer, or idle until the connection time-out and then closed by the service, it
// raises no status update 11 (so no ErrorEvent either), is traced, and the image behind it comes.
TEST_F(ScannerTest, AConnectionWithoutAByteIsNoScan)
{
    krvtest::DebugCapture debug;
    onStatus = [this](int32_t data) {
        if (data == 11)
            scanner.RetrieveImage(-1);
    };
    struct Case {
        const char* name;
        const char* address; // CheckScannerIPAddress, or none
        bool idle;           // held open without a byte, else closed at once
    };
    const Case cases[] = {
        {"closed at once, any peer", nullptr, false},
        {"idle, any peer", nullptr, true},
        {"closed at once, the address set", "127.0.0.1", false},
        {"idle, the address set", "127.0.0.1", true},
    };
    uint32_t width = 1700;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scanner.Close();
        ClearEvents();
        std::vector<std::pair<std::string, std::string>> values = {{"ConnectionTimeout", "1000"}};
        if (c.address)
            values.emplace_back("CheckScannerIPAddress", c.address);
        WriteScanner(values);
        Ready(true);
        const size_t traced = Occurrences(debug.Text(), "brought no byte");
        int idle = -1;
        if (c.idle) // the listener may not be up yet
            ASSERT_TRUE(krvtest::WaitUntil([&] { return (idle = ConnectFrom("127.0.0.1", 200)) >= 0; }));
        else
            ASSERT_TRUE(sim::ImagePeer::Push(9000, {{}, sim::ScriptedImage::Fault::Empty}));
        const std::vector<uint8_t> image = ScanImage(width++);
        ASSERT_TRUE(sim::ImagePeer::Push(9000, {sim::WithHeader(image)}));
        ASSERT_TRUE(PumpUntil([&] { return Count("data") == 1; })) << Events().size() << debug.Text();
        EXPECT_EQ(Count("status"), 1u) << "the empty connection was reported as a scan";
        EXPECT_EQ(Count("error"), 0u);
        EXPECT_EQ(ImageBytes(), image);
        EXPECT_EQ(Occurrences(debug.Text(), "brought no byte"), traced + 1) << debug.Text();
        if (c.idle) {
            EXPECT_TRUE(ClosedByPeer(idle, 0)) << "the idle connection was closed before the image was read";
            plat::CloseSocket(idle);
        }
    }
}

// A failed scan's codes are the scanner's ResultCode and ResultCodeExtended while the application's
// ErrorEvent handler runs, whatever its last call answered; the answer 12 clears the input and the
// codes with it.
TEST_F(ScannerTest, AFailedScansCodesAreTheResultCodesWhileItsHandlerRuns)
{
    Ready(true);
    ASSERT_TRUE(sim::ImagePeer::Push(9000, {std::vector<uint8_t>(10, 0x41)}));
    ASSERT_TRUE(PumpUntil([&] { return Count("status") == 1; }));
    EXPECT_EQ(scanner.RetrieveImage(0), OPOS_E_ILLEGAL); // no crop areas
    EXPECT_EQ(scanner.RetrieveImage(-1), OPOS_SUCCESS);
    ASSERT_TRUE(PumpUntil([&] { return Count("error") == 1; }));
    const Event e = Events().back();
    EXPECT_EQ(e.a, OPOS_E_FAILURE);
    EXPECT_EQ(e.resultCode, e.a) << "ResultCode in the handler";
    EXPECT_EQ(e.resultCodeExtended, e.b) << "ResultCodeExtended in the handler";
    EXPECT_TRUE(PumpUntil([&] { return scanner.State() == OPOS_S_IDLE; })) << "the answer 12 cleared the input";
    EXPECT_EQ(scanner.ResultCode(), OPOS_SUCCESS);
    EXPECT_EQ(scanner.ResultCodeExtended(), 0);
}

// Health and the cover: CheckHealth(1) asks the status byte; an open cover answers 108 to the
// insertion and removal methods.
TEST_F(ScannerTest, HealthAndCover)
{
    Ready(true);
    EXPECT_EQ(scanner.CheckHealth(1), OPOS_SUCCESS);
    EXPECT_EQ(scanner.GetPropertyString("CheckHealthText"), u"Internal HealthCheck CheckScanner: Successful");
    sim.Update([](sim::PrinterState& s) { s.micr.healthFailure = true; });
    EXPECT_EQ(scanner.CheckHealth(1), OPOS_E_FAILURE);
    EXPECT_EQ(scanner.GetPropertyString("CheckHealthText"), u"Internal HealthCheck CheckScanner: Failed");
    sim.Update([](sim::PrinterState& s) {
        s.micr.healthFailure = false;
        s.coverOpen = true;
    });
    EXPECT_EQ(scanner.BeginInsertion(0), OPOS_E_OFFLINE);
    EXPECT_EQ(scanner.BeginRemoval(0), OPOS_E_OFFLINE);
    sim.Update([](sim::PrinterState& s) { s.coverOpen = false; });
    EXPECT_EQ(scanner.EndInsertion(), OPOS_E_ILLEGAL) << "no BeginInsertion succeeded";
    sim.Update([](sim::PrinterState& s) { s.micr.scannerSilent = true; });
    EXPECT_EQ(scanner.BeginInsertion(0), OPOS_E_FAILURE) << "no status answer";
    EXPECT_EQ(scanner.BeginRemoval(0), OPOS_E_FAILURE) << "no status answer: no stale sensor byte decides";
}

// Client role with nobody listening: the scan fails well within the connection time-out, the
// device stays enabled, later scans fail.
TEST_F(ScannerTest, ClientRoleConnectionRefused)
{
    WriteScanner({{"CheckScannerPort", "1"}, {"ConnectionTimeout", "20000"}});
    Ready(false);
    sim.Update([](sim::PrinterState& s) { s.micr.chequeWaiting = true; });
    ASSERT_EQ(scanner.BeginInsertion(5000), OPOS_SUCCESS);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(scanner.EndInsertion(), OPOS_E_FAILURE);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(scanner.GetPropertyNumber("DeviceEnabled"), 1);
    EXPECT_EQ(scanner.EndInsertion(), OPOS_E_FAILURE);
    scanner.SetPropertyNumber("DeviceEnabled", 0);
    EXPECT_EQ(scanner.ResultCode(), OPOS_SUCCESS);
}

// Client role, and the scanner does not answer the scan command on the printer's link: the image
// that came over the image channel stands (the missing reply is only traced), so RetrieveImage
// brings it as a DataEvent, also when it is asked for after the reply's wait has ended.
TEST_F(ScannerTest, ClientRoleImageStandsWithoutTheScanReply)
{
    krvtest::DebugCapture debug;
    Ready(false);
    sim.Update([](sim::PrinterState& s) { s.micr.scanSilent = true; });
    const std::vector<uint8_t> image = ScanImage();
    peer.Queue({image});
    Insert();
    // the request thread traces the missing reply, then what it does about it: wait for the last line
    EXPECT_TRUE(PumpUntil(
        [&] { return Count("status") == 1 && debug.Has("no scan reply; the image channel reports the scan"); }));
    EXPECT_TRUE(debug.Has("Actual response length=0"));
    EXPECT_EQ(scanner.RetrieveImage(-1), OPOS_SUCCESS);
    ASSERT_TRUE(PumpUntil([&] { return Count("data") + Count("error") >= 1; }));
    EXPECT_EQ(Count("error"), 0u);
    ASSERT_EQ(Count("data"), 1u);
    EXPECT_EQ(ImageBytes(), image);
}

// One image queued (DataEventEnabled off) and a scan error: the error first at locus 3, then the
// image, then the error at locus 2; the answer 12 empties the queue.
TEST_F(ScannerTest, QueueOrderOfImagesAndErrors)
{
    Ready(true);
    scanner.SetPropertyNumber("DataEventEnabled", 0);
    ASSERT_TRUE(sim::ImagePeer::Push(9000, {sim::WithHeader(ScanImage())}));
    ASSERT_TRUE(PumpUntil([&] { return Count("status") == 1; }));
    EXPECT_EQ(scanner.RetrieveImage(-1), OPOS_SUCCESS);
    EXPECT_EQ(scanner.GetPropertyNumber("DataCount"), 1);
    ASSERT_TRUE(sim::ImagePeer::Push(9000, {std::vector<uint8_t>(5, 1)}));
    ASSERT_TRUE(PumpUntil([&] { return Count("status") == 2; }));
    EXPECT_EQ(scanner.RetrieveImage(-1), OPOS_SUCCESS); // the scan error goes in
    EXPECT_EQ(scanner.State(), OPOS_S_ERROR);
    errorAnswer = 13;
    scanner.SetPropertyNumber("DataEventEnabled", 1);
    ASSERT_TRUE(PumpUntil([&] { return Count("error") == 1; }));
    EXPECT_EQ(Events().back().locus, 3);
    scanner.SetPropertyNumber("DataEventEnabled", 1);
    ASSERT_TRUE(PumpUntil([&] { return Count("data") == 1; }));
    errorAnswer = 12;
    scanner.SetPropertyNumber("DataEventEnabled", 1);
    ASSERT_TRUE(PumpUntil([&] { return Count("error") == 2; }));
    EXPECT_EQ(Events().back().locus, 2);
    EXPECT_TRUE(PumpUntil([&] { return scanner.State() == OPOS_S_IDLE; })) << "the answer 12 cleared the input";
    EXPECT_EQ(scanner.GetPropertyNumber("DataCount"), 0);
}

// Disabling ends every worker within a second: waiting in accept, in receive (a stalled stream),
// in connect, and with the status update 11 held by frozen events.
TEST_F(ScannerTest, DisableEndsTheWorkersWherever)
{
    const auto disableWithin = [this](const char* where) {
        const auto start = std::chrono::steady_clock::now();
        scanner.SetPropertyNumber("DeviceEnabled", 0);
        EXPECT_EQ(scanner.ResultCode(), OPOS_SUCCESS) << where;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << where;
    };
    Ready(true);
    disableWithin("accept");

    scanner.SetPropertyNumber("DeviceEnabled", 1);
    std::thread stalled([] {
        sim::ImagePeer::Push(9000, {sim::WithHeader(ScanImage()), sim::ScriptedImage::Fault::Stall, 100,
                                    std::chrono::milliseconds(2000)});
    });
    PumpUntil([] { return false; }, std::chrono::milliseconds(300));
    disableWithin("receive");
    stalled.join();

    scanner.SetPropertyNumber("DeviceEnabled", 1);
    scanner.SetPropertyNumber("FreezeEvents", 1);
    ASSERT_TRUE(sim::ImagePeer::Push(9000, {sim::WithHeader(ScanImage())}));
    PumpUntil([] { return false; }, std::chrono::milliseconds(300));
    disableWithin("frozen status update");
    scanner.SetPropertyNumber("FreezeEvents", 0);
    PumpUntil([] { return false; }, std::chrono::milliseconds(50));
}

// Client role: a scan whose connection hangs (the scanner's listener takes no more connections)
// fails after ConnectionTimeout, and the image thread, blocked in its connect, is stopped and
// joined at once (its connect alone would wait far longer).
TEST_F(ScannerTest, AFailedScanStopsTheThreadBlockedInConnect)
{
    uint16_t full = 0;
    const int listenFd = plat::TcpListen("127.0.0.1", 0, 0, &full);
    ASSERT_GE(listenFd, 0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) { // fill the accept queue: later connects get no answer
        const int fd = plat::TcpSocket();
        plat::TcpConnect(fd, "127.0.0.1", full, 200);
        fillers.push_back(fd);
    }
    WriteScanner({{"CheckScannerPort", std::to_string(full)}, {"ConnectionTimeout", "1000"}});
    Ready(false);
    sim.Update([](sim::PrinterState& s) { s.micr.chequeWaiting = true; });
    ASSERT_EQ(scanner.BeginInsertion(5000), OPOS_SUCCESS);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(scanner.EndInsertion(), OPOS_E_FAILURE);
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_GE(spent, std::chrono::milliseconds(900)) << "the connect hung until the scan gave up";
    EXPECT_LT(spent, std::chrono::seconds(10));
    EXPECT_EQ(scanner.GetPropertyNumber("DeviceEnabled"), 1);
    const auto disable = std::chrono::steady_clock::now();
    scanner.SetPropertyNumber("DeviceEnabled", 0);
    EXPECT_LT(std::chrono::steady_clock::now() - disable, std::chrono::seconds(1));
    for (const int fd : fillers)
        plat::CloseSocket(fd);
    plat::CloseSocket(listenFd);
}

// Enabling and disabling in both roles while images flow, for 30 s (run under TSan too).
TEST_F(ScannerTest, EnableAndDisableWhileImagesFlow)
{
    Ready(true);
    onStatus = [this](int32_t data) {
        if (data == 11)
            scanner.RetrieveImage(-1);
    };
    std::atomic<bool> stop{false};
    std::thread pusher([&] {
        const std::vector<uint8_t> stream = sim::WithHeader(ScanImage(1700, 20000));
        while (!stop.load())
            sim::ImagePeer::Push(9000, {stream}, 100);
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int round = 0;
    while (std::chrono::steady_clock::now() < end) {
        const bool server = round++ % 2 == 0;
        int32_t data = 0;
        std::u16string text;
        scanner.SetPropertyNumber("DeviceEnabled", 0);
        EXPECT_EQ(scanner.DirectIO(server ? 2 : 1, data, text), OPOS_SUCCESS);
        scanner.SetPropertyNumber("DeviceEnabled", 1);
        ASSERT_EQ(scanner.ResultCode(), OPOS_SUCCESS);
        scanner.SetPropertyNumber("DataEventEnabled", 1);
        if (!server) { // a scan: the client connects and the scanner sends its next image
            peer.Queue({ScanImage()});
            sim.Update([](sim::PrinterState& s) { s.micr.chequeWaiting = true; });
            EXPECT_EQ(scanner.BeginInsertion(5000), OPOS_SUCCESS);
            EXPECT_EQ(scanner.EndInsertion(), OPOS_SUCCESS);
            EXPECT_EQ(scanner.BeginRemoval(5000), OPOS_SUCCESS);
            EXPECT_EQ(scanner.EndRemoval(), OPOS_SUCCESS);
        }
        PumpUntil([] { return false; }, std::chrono::milliseconds(150 + 50 * (round % 4)));
    }
    stop = true;
    pusher.join();
    scanner.SetPropertyNumber("DeviceEnabled", 0);
    EXPECT_EQ(scanner.ResultCode(), OPOS_SUCCESS);
    EXPECT_GT(Count("status"), 0u);
    EXPECT_GT(peer.Connections(), 0u);
}

} // namespace
} // namespace chktest

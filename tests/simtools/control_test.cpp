// krvsim's run-time control: each command's effect on the printer as the host sees it, the answers
// to bad input, the scanned image over both roles of the image link, and the control socket.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "platform/socket.h"
#include "sim/control.h"
#include "sim/image_peer.h"
#include "sim/simulator.h"
#include "tests/support/isolate.h"
#include "tests/support/wait.h"

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

namespace {

// What the printer answers `request` on a fresh host connection.
Bytes Ask(sim::Simulator& s, const Bytes& request, size_t want, uint32_t waitMs = 5000)
{
    // Each call uses a connection of its own and closes it before returning, so bytes left unread
    // after one request cannot turn up in the answer to the next.
    const int fd = s.AddSocketPair();
    EXPECT_EQ(plat::Send(fd, request.data(), request.size(), 1000), static_cast<long>(request.size()));
    Bytes got;
    // Ends at `want` bytes, after `waitMs` of silence, or when the peer closes. Surplus bytes that
    // arrive in the same read are kept, so an answer that is too long fails the comparison instead
    // of being cut to size.
    while (got.size() < want && plat::WaitReadable(fd, waitMs) > 0) {
        uint8_t buf[256];
        const long n = plat::Recv(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.insert(got.end(), buf, buf + n);
    }
    plat::CloseSocket(fd);
    return got;
}

std::string WriteFile(const std::string& name, const Bytes& bytes)
{
    const std::string path = krvtest::TestDir() + "/" + name;
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete before its path is handed out.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

Bytes ReadAll(int fd)
{
    // The end of the data is the sender closing its side. A sender that stays connected costs the
    // full 5 s of silence before the bytes are returned. The descriptor remains the caller's to
    // close.
    Bytes got;
    while (plat::WaitReadable(fd, 5000) > 0) {
        uint8_t buf[4096];
        const long n = plat::Recv(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

} // namespace

TEST(Control, EachCommandChangesWhatThePrinterAnswers)
{
    sim::Simulator s;
    sim::Control c(s, {}, nullptr, {});
    const Bytes status = {0x1B, 0x76};
    // The answers combine bits: near-end is 0x01 and empty paper 0x05, that is 0x04 with 0x01. An
    // open drawer turns the idle reply 0x12 into 0x16, and `errors 08` turns it into 0x1A.
    struct Case {
        const char* command;
        Bytes request;
        Bytes answer;
    } cases[] = {
        {"cover open", status, {0x02}},
        {"cover closed", status, {0x00}},
        {"paper near-end", status, {0x01}},
        {"paper empty", status, {0x05}},
        {"paper ok", status, {0x00}},
        {"slip in", status, {0x60}},
        {"slip out", status, {0x00}},
        {"drawer open", {0x1D, 0x04, 0x01}, {0x16}},
        {"drawer closed", {0x1D, 0x04, 0x01}, {0x12}},
        {"errors 08", {0x1D, 0x04, 0x03}, {0x1A}},
        {"errors none", {0x1D, 0x04, 0x03}, {0x12}},
        // the cheque is in: the sensors see it and the reader reads its line
        {"cheque )123456789) 12345678( 1234", {0x1B, 0x77, 0x01}, {0x00, ')', '1', '2', '3', '4', '5', '6', '7', '8', '9', ')', ' ', '1', '2', '3', '4', '5', '6', '7', '8', '(', ' ', '1', '2', '3', '4', 0x0D}},
        {"cheque status 4 )1) 4", status, {0x60}},
        {"cheque status 5 )1) 5", {0x1B, 0x77, 0x01}, {0x05}}, // status 5: no line
        {"remove", status, {0x00}},
    };
    // All cases run on one simulator and its state carries over, so their order matters: each
    // change is undone by a later command before another one is judged by the same status byte. A
    // new case has to leave the printer neutral again.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        // rfind from position 0 can match only at the start, which makes it a prefix test. The
        // streamed Execute runs only when the check fails, so a passing case executes its command
        // once.
        EXPECT_EQ(c.Execute(k.command).rfind("ok: ", 0), 0u) << c.Execute(k.command);
        EXPECT_EQ(Ask(s, k.request, k.answer.size()), k.answer);
    }
    // Holds only because the table ends with everything put back: `remove` took the cheque out and
    // `errors none` cleared the error bits.
    EXPECT_EQ(c.Execute("status"), "ok: online, cover closed, paper ok, slip out, drawer sensor clear, errors 00");

    // switched off: nothing is answered, and the bytes sent meanwhile are lost
    EXPECT_EQ(c.Execute("power off"), "ok: power off");
    EXPECT_EQ(Ask(s, status, 1, 300), Bytes{}); // a quiet window: nothing may come
    EXPECT_EQ(c.Execute("power on"), "ok: power on");
    EXPECT_EQ(Ask(s, status, 1), Bytes{0x00});
}

TEST(Control, BadInputIsAnsweredWithTheReason)
{
    sim::Simulator s;
    sim::Control c(s, {}, nullptr, {});
    // The lines cover missing arguments, unknown words, a number that is not hexadecimal, values
    // too large for a byte (1FF, 300), a cheque status that is not accepted, a file that does not
    // exist and an unknown command.
    for (const char* line : {"", "cover", "cover half", "paper low", "drawer", "errors 1FF", "errors x", "cheque",
                             "cheque status", "cheque status 3", "cheque status 300 )1)", "scan", "scan /nonexistent/file", "receipt", "fly"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(c.Execute(line).rfind("error: ", 0), 0u) << c.Execute(line);
    }
    // The rejected `cover` and `cover half` must not have touched the state on their way to the
    // error.
    EXPECT_EQ(s.State().coverOpen, false);
}

TEST(Control, ScanSendsTheFileAsTheServiceRoleAsks)
{
    sim::Simulator s;
    // Zero bytes and 255 are in the image on purpose: code that handled it as a C string would cut
    // it after the third byte.
    const Bytes image = {'I', 'I', 0x2A, 0x00, 1, 2, 3, 0, 255};
    const std::string file = WriteFile("cheque.tif", image);

    // server role: the scanner connects and sends the 14-byte header, then the image
    uint16_t port = 0;
    // Port 0 lets the system choose a free port, returned in `port`. Listening has to come before
    // the scan: the connection then completes in the backlog, and Execute can report success
    // before Accept is called.
    const int listener = plat::TcpListen("127.0.0.1", 0, 4, &port);
    ASSERT_GE(listener, 0);
    sim::Control server(s, {true, port}, nullptr, {});
    EXPECT_EQ(server.Execute("scan " + file), "ok: 9 bytes sent to 127.0.0.1:" + std::to_string(port));
    const int fd = plat::Accept(listener, 5000);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ReadAll(fd), sim::WithHeader(image));
    plat::CloseSocket(fd);
    plat::CloseSocket(listener);

    // client role: the service connects to the scanner and reads the image alone
    sim::ImagePeer peer;
    const uint16_t scannerPort = peer.Listen();
    ASSERT_NE(scannerPort, 0);
    sim::Control client(s, {false, scannerPort}, &peer, {});
    // Nobody is connected yet, so the peer has to keep the image until the service connects below.
    EXPECT_EQ(client.Execute("scan " + file).rfind("ok: 9 bytes queued", 0), 0u);
    const int service = plat::TcpSocket();
    ASSERT_EQ(plat::TcpConnect(service, "127.0.0.1", scannerPort, 5000), 0);
    EXPECT_EQ(ReadAll(service), image);
    plat::CloseSocket(service);

    // nobody listening in server role: said so
    sim::Control nobody(s, {true, port}, nullptr, {});
    // `port` was freed when the listener was closed above, so the connection is refused.
    EXPECT_EQ(nobody.Execute("scan " + file).rfind("error: the service does not listen", 0), 0u);
}

TEST(ControlSocket, AnswersOneLinePerCommand)
{
    sim::Simulator s;
    sim::Control c(s, {}, nullptr, [](const std::string& file) { return "ok: receipt to " + file; });
    std::vector<std::string> seen;
    std::mutex mu;
    // Declared last of the shared objects and so destroyed first, while the control, `seen` and
    // `mu` that its callback uses still exist.
    sim::ControlSocket socket;
    const std::string path = krvtest::TestDir() + "/control.sock";
    ASSERT_TRUE(socket.Listen(path, c, [&](const std::string& line, const std::string& answer) {
        std::lock_guard g(mu);
        seen.push_back(line + " => " + answer);
    }));
    const int fd = plat::UnixConnect(path);
    ASSERT_GE(fd, 0);
    // One send carries three commands with mixed line ends, so the socket has to split the stream
    // itself and drop the carriage return.
    const std::string lines = "cover open\r\nreceipt r.txt\nbogus\n";
    ASSERT_EQ(plat::Send(fd, lines.data(), lines.size(), 1000), static_cast<long>(lines.size()));
    std::string got;
    while (std::count(got.begin(), got.end(), '\n') < 3 && plat::WaitReadable(fd, 5000) > 0) {
        char buf[512];
        const long n = plat::Recv(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    plat::CloseSocket(fd);
    EXPECT_EQ(got, "ok: cover open\nok: receipt to r.txt\nerror: unknown command or arguments: bogus (try help)\n");
    EXPECT_TRUE(s.State().coverOpen);
    std::lock_guard g(mu);
    // Checked without a wait: the callback must have run for a command before its answer goes out.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], "cover open => ok: cover open");
}

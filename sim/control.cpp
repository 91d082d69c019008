/*
 * Turns typed text commands into changes of the simulated printer and gives back a one-line answer
 * starting with "ok:" or "error:" for the commands handled here. Control::Execute splits a line
 * into words, picks the command by the first one, and either changes the printer state through the
 * simulator, reads it, or passes a file on as a scanner image. ControlSocket offers the same
 * commands on a Unix socket: its thread accepts a client, cuts the received bytes into lines, runs
 * each through Execute and sends the answer back. Listen has to succeed before that thread exists,
 * and the destructor stops and joins it before the socket goes.
 */
#include "sim/control.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

#include "platform/socket.h"
#include "sim/image_peer.h"
#include "sim/simulator.h"

namespace sim {

namespace {

// Splits at whitespace, and a run of blanks counts as one separator, so "cover   open" gives two
// words and a blank line gives none.
std::vector<std::string> Words(std::string_view line)
{
    // The braces matter: with parentheses this would declare a function instead of a stream.
    std::istringstream in{std::string(line)};
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// "on"/"off" style arguments: which of the two words it is (-1: neither).
int Choice(const std::vector<std::string>& w, const char* yes, const char* no)
{
    // A wrong number of words also gives -1, so "cover" alone and "cover open now" fall through to
    // the error at the end of Execute.
    if (w.size() != 2)
        return -1;
    if (w[1] == yes)
        return 1;
    if (w[1] == no)
        return 0;
    return -1;
}

// Accepts a whole word only, from 0 to 255, and leaves `out` untouched on failure. In base 10,
// "12x" fails because `end` stops at the x, and "-1" fails because strtoul wraps it to a huge
// value.
bool ParseByte(const std::string& s, int base, uint8_t& out)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(s.c_str(), &end, base);
    if (errno != 0 || end == s.c_str() || *end != '\0' || v > 0xFF)
        return false;
    out = static_cast<uint8_t>(v);
    return true;
}

// Empty paper hides near end, as "paper empty" sets both flags. Either of the two slip sensors is
// enough for "slip in".
std::string StateLine(const PrinterState& s)
{
    std::string out = "ok: ";
    out += s.offline ? "offline" : "online";
    out += s.coverOpen ? ", cover open" : ", cover closed";
    out += s.paperEmpty ? ", paper empty" : (s.nearEnd ? ", paper near end" : ", paper ok");
    out += s.slipSensor1 || s.slipSensor2 ? ", slip in" : ", slip out";
    out += s.micr.chequeIn ? ", cheque in" : "";
    out += s.drawerSensor ? ", drawer sensor set" : ", drawer sensor clear";
    char bits[32];
    std::snprintf(bits, sizeof bits, ", errors %02X", s.errorBits);
    return out + bits;
}

} // namespace

// `peer` may be null and `receipt` may be empty: Scan (in client role) and the receipt command
// check for that and answer with an error.
Control::Control(Simulator& simulator, ScannerLink link, ImagePeer* peer, ReceiptWriter receipt)
    : m_sim(simulator), m_link(link), m_peer(peer), m_receipt(std::move(receipt))
{
}

const char* Control::Help()
{
    return "  cheque [status N] LINE a cheque in the slip path: the MICR reader reads LINE (the rest of the\n"
           "                         command, in reader symbols: ( on-us, ) transit, & amount, ' dash) with\n"
           "                         status N (default 0; 3 waits for the resume, 4 and above: no line);\n"
           "                         the slip sensors see it\n"
           "  remove                 the cheque (or slip) taken out\n"
           "  scan FILE              FILE as the check scanner's next image, over its image link\n"
           "  cover open|closed\n"
           "  paper ok|near-end|empty\n"
           "  slip in|out            a slip form at the slip sensors\n"
           "  drawer open|closed     the drawer sensor (set: open)\n"
           "  power off|on           off: nothing is read or answered, the code table and automatic\n"
           "                         status are forgotten\n"
           "  errors HEX|none        error bits (04 slip jam, 08 knife, 20 fatal, 40 recoverable)\n"
           "  receipt [FILE]         writes the paper printed so far (to --receipt's file, or FILE)\n"
           "  status                 the printer's state\n"
           "  help                   these commands\n";
}

// A command whose words don't fit its condition drops past the later ones to the last return, so a
// new command needs its check before that.
std::string Control::Execute(std::string_view line)
{
    // Held for the whole command, so commands from several threads run one after another. A scan
    // that pushes its image keeps the others waiting meanwhile.
    std::lock_guard g(m_lock);
    const std::vector<std::string> w = Words(line);
    if (w.empty())
        return "error: empty command (try help)";
    const std::string& cmd = w[0];
    // Some changes passed in capture locals of Execute by reference, so Update must have run them
    // before Execute returns.
    auto set = [&](const std::function<void(PrinterState&)>& change, const std::string& what) {
        m_sim.Update(change);
        return "ok: " + what;
    };
    int c = -1;
    if (cmd == "help")
        return "ok: cheque, remove, scan, cover, paper, slip, drawer, power, errors, receipt, status, help (krvsim --help)";
    if (cmd == "status" && w.size() == 1)
        return StateLine(m_sim.State());
    if (cmd == "cheque") {
        // cheque [status N] LINE: the line is the rest, blanks and all
        size_t first = 1;
        uint8_t status = 0;
        // With "cheque status 3 (123(" the status is 3 and the line starts at word 3, "(123(". A
        // line whose own first word is "status" is therefore taken as this option.
        if (w.size() >= 2 && w[1] == "status") {
            if (w.size() < 3)
                return "error: cheque status N LINE";
            if (!ParseByte(w[2], 10, status))
                return "error: the status is a number 0-255, not " + w[2];
            first = 3;
        }
        if (w.size() <= first)
            return "error: cheque [status N] LINE";
        std::string text = w[first];
        for (size_t k = first + 1; k < w.size(); ++k)
            text += " " + w[k];
        // Sets the reader's flags as well as the line, so that nothing of an earlier cheque, such
        // as a wait for the resume, carries over to this one.
        return set(
            [&](PrinterState& s) {
                s.micr.line = text;
                s.micr.status = status;
                s.micr.read = MicrReader::Read::Full;
                s.micr.chequeWaiting = false;
                s.micr.chequeIn = true;
                s.micr.awaitingResume = false;
                s.slipSensor1 = s.slipSensor2 = true;
            },
            "cheque in, line " + text + ", status " + std::to_string(status));
    }
    if (cmd == "remove" && w.size() == 1) {
        return set(
            [](PrinterState& s) {
                s.micr.chequeIn = false;
                s.micr.chequeWaiting = false;
                s.micr.awaitingResume = false;
                s.slipSensor1 = s.slipSensor2 = false;
            },
            "slip path empty");
    }
    if (cmd == "scan") {
        if (w.size() != 2)
            return "error: scan FILE";
        return Scan(w[1]);
    }
    if (cmd == "cover" && (c = Choice(w, "open", "closed")) >= 0)
        return set([c](PrinterState& s) { s.coverOpen = c == 1; }, c ? "cover open" : "cover closed");
    if (cmd == "paper" && w.size() == 2 && (w[1] == "ok" || w[1] == "near-end" || w[1] == "empty")) {
        const std::string how = w[1];
        return set(
            [how](PrinterState& s) {
                // Empty paper counts as near its end too: "empty" sets both flags, "near-end" only
                // this one, and "ok" clears both.
                s.nearEnd = how != "ok";
                s.paperEmpty = how == "empty";
            },
            "paper " + how);
    }
    if (cmd == "slip" && (c = Choice(w, "in", "out")) >= 0)
        return set([c](PrinterState& s) { s.slipSensor1 = s.slipSensor2 = c == 1; }, c ? "slip in" : "slip out");
    if (cmd == "drawer" && (c = Choice(w, "open", "closed")) >= 0)
        return set([c](PrinterState& s) { s.drawerSensor = c == 1; }, c ? "drawer open" : "drawer closed");
    if (cmd == "power" && (c = Choice(w, "on", "off")) >= 0) {
        m_sim.SetPowered(c == 1);
        return c ? "ok: power on" : "ok: power off";
    }
    // The value replaces all error bits instead of adding to them: "errors 24" leaves exactly 04
    // and 20 set, and "none" keeps `bits` at 0, which clears them.
    if (cmd == "errors" && w.size() == 2) {
        uint8_t bits = 0;
        if (w[1] != "none" && !ParseByte(w[1], 16, bits))
            return "error: errors HEX|none, not " + w[1];
        char text[32];
        std::snprintf(text, sizeof text, "error bits %02X", bits);
        return set([bits](PrinterState& s) { s.errorBits = bits; }, text);
    }
    if (cmd == "receipt" && w.size() <= 2) {
        if (!m_receipt)
            return "error: no receipt is kept";
        return m_receipt(w.size() == 2 ? w[1] : std::string());
    }
    return "error: unknown command or arguments: " + std::string(line) + " (try help)";
}

// Hands the file over in one of two ways. When the service is the client, the image is queued
// until it connects, so "ok" does not mean delivered yet; when it is the server, the image is
// pushed at once.
std::string Control::Scan(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return "error: cannot read " + file + ": " + std::strerror(errno);
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration.
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (image.empty())
        return "error: " + file + " is empty";
    // Built before the image is moved into the queue, after which its size could no longer be
    // relied on.
    const std::string size = std::to_string(image.size()) + " bytes";
    if (!m_link.serviceIsServer) {
        if (m_peer == nullptr)
            return "error: no scanner listens for the service (client role)";
        m_peer->Queue({std::move(image)});
        return "ok: " + size + " queued for the service's next connection to 127.0.0.1:" + std::to_string(m_link.port);
    }
    constexpr uint32_t kConnectMs = 2000;
    if (!ImagePeer::Push(m_link.port, {WithHeader(image)}, kConnectMs))
        return "error: the service does not listen on 127.0.0.1:" + std::to_string(m_link.port) +
               " (scanner enabled, in server role?)";
    return "ok: " + size + " sent to 127.0.0.1:" + std::to_string(m_link.port);
}

// ---- the control socket

ControlSocket::~ControlSocket()
{
    // The thread uses m_listen, so it has to end before the socket is closed. Its waits last 100
    // ms at a time, after which it sees m_stop.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    plat::CloseSocket(m_listen);
    // m_path is set only once listening has worked, so a failed Listen leaves nothing to remove
    // here.
    if (!m_path.empty())
        unlink(m_path.c_str());
}

bool ControlSocket::Listen(const std::string& path, Control& control,
                           std::function<void(const std::string&, const std::string&)> onCommand)
{
    // A socket file left by an earlier run would make the bind fail.
    unlink(path.c_str());
    m_listen = plat::UnixListen(path, 4);
    if (m_listen < 0)
        return false;
    m_path = path;
    // Only the address is kept, so `control` must outlive this object. The members are filled in
    // before the thread starts because it reads them without a lock.
    m_control = &control;
    m_onCommand = std::move(onCommand);
    m_thread = std::thread([this] { Serve(); });
    return true;
}

// Serves one client at a time: the next connection is accepted only after Talk returns.
void ControlSocket::Serve()
{
    constexpr uint32_t kSliceMs = 100;
    while (!m_stop.load()) {
        const int fd = plat::Accept(m_listen, kSliceMs);
        if (fd >= 0) {
            Talk(fd);
            plat::CloseSocket(fd);
        }
    }
}

// Runs until the client closes, sending fails, a line grows too long or the socket is being
// stopped. Bytes after the last line end stay in `pending`: "status\nhel" runs "status" and keeps
// "hel" for the next read. If the client closes then, "hel" is not run.
void ControlSocket::Talk(int fd)
{
    constexpr uint32_t kSliceMs = 100;
    constexpr size_t kMaxLine = 64 * 1024;
    std::string pending;
    while (!m_stop.load()) {
        if (plat::WaitReadable(fd, kSliceMs) <= 0)
            continue;
        char buf[4096];
        const long n = plat::Recv(fd, buf, sizeof buf);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return;
        pending.append(buf, static_cast<size_t>(n));
        for (size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            // Lets clients that end lines with CR LF work too.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const std::string answer = m_control->Execute(line);
            if (m_onCommand)
                m_onCommand(line, answer);
            const std::string out = answer + "\n";
            // An answer sent only in part would garble the ones after it, so the connection ends.
            if (plat::Send(fd, out.data(), out.size(), 1000) != static_cast<long>(out.size()))
                return;
        }
        // Checked after the whole lines are taken out, so the limit of 65536 bytes applies to the
        // unfinished line alone.
        if (pending.size() > kMaxLine)
            return; // no line end in sight: not a person's command
    }
}

} // namespace sim

// krvsim: the printer simulator as a program. It serves the transports named on the command line,
// prints every command as it arrives (repetitions folded), keeps the paper as a receipt and takes
// commands while it runs, on its standard input and on a control socket.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

#include "platform/output_folder.h"
#include "platform/socket.h"
#include "sim/control.h"
#include "sim/drawer.h"
#include "sim/image_peer.h"
#include "sim/log_folder.h"
#include "sim/receipt.h"
#include "sim/simulator.h"

namespace {

// Polled by the main loop and the input thread, which both wait with short timeouts; a signal
// therefore ends the program within a fraction of a second unless a command is still being carried
// out.
std::atomic<bool> g_quit{false};

void OnSignal(int)
{
    // The handler only sets the flag. Printing or locking here could deadlock if the signal
    // arrived while the interrupted thread was doing the same.
    g_quit.store(true);
}

void Usage(FILE* to)
{
    std::fputs(
        "usage: krvsim [options]\n"
        "\n"
        "Simulates a receipt printer for the krv service objects and prints every command it\n"
        "receives, decoded, as it arrives. Stop it with Ctrl-C.\n"
        "\n"
        "transports (any number, at least one):\n"
        "  --pty N            a pseudo-terminal, linked as $KRV_DEVICES/comN (configure Port=COMN)\n"
        "  --tcp PORT         a TCP listener on 127.0.0.1 (0: any free port, printed)\n"
        "  --unix PATH        a unix socket listener\n"
        "  --usb DIR VID PID  the USB stand-in: a socket in DIR linked as $KRV_DEVICES/usb and a\n"
        "                     sysfs tree under DIR/sys (export KRV_SYSFS_ROOT=DIR/sys)\n"
        "printer state:\n"
        "  --cover-open  --near-end  --paper-empty  --offline  --slip1  --slip2\n"
        "  --errors HEX       error bits of real-time request 3 (04 jam, 08 knife, 20 fatal, 40 recoverable)\n"
        "drawers:\n"
        "  --drawer-sensor    the printer's drawer sensor (bit 04 of 1D 04 01) is set\n"
        "  --drawer-closes MS a drawer opens on its pulse (sensor set, driver bit clear, section word 0)\n"
        "                     and closes MS milliseconds later\n"
        "  --drawer-driver NAME  serve a terminal's drawer driver as $KRV_DEVICES/NAME\n"
        "  --drawer-section   create the drawer simulation section (in $KRV_NAMESPACE)\n"
        "  --drawer-opens     a drawer opens on its pulse and stays open until \"drawer closed\"\n"
        "decoding and output:\n"
        "  --type N           decode as printer type N (the entry's PrinterType; default 1)\n"
        "  --receipt FILE     keep FILE up to date with the paper printed so far, as text ([bold] and\n"
        "                     [double] marks, \"---- cut ----\", bar codes and images as one line each),\n"
        "                     the images as FILE-1.png, FILE-2.png, ... beside it; FILE's folder must\n"
        "                     be this user's or root's and writable by no one else (/tmp will do)\n"
        "  --quiet            print nothing per command\n"
        "the check scanner's image link (for \"scan FILE\"):\n"
        "  --scanner-client PORT  the service connects (client role): listen on 127.0.0.1:PORT\n"
        "  --scanner-server PORT  the service listens (server role, the default, on 9000): connect there\n"
        "control while it runs:\n"
        "  --control PATH     a unix socket taking commands; standard input takes them as well\n"
        "  krvsim --send PATH COMMAND...  sends one command to a running krvsim's control socket and\n"
        "                     prints the answer (exit status 0 for \"ok: ...\")\n"
        "commands (one a line, one answer line each, \"ok: ...\" or \"error: ...\"):\n",
        to);
    // The command list is fetched from Control, so a new command needs no second entry in this
    // text.
    std::fputs(sim::Control::Help(), to);
    std::fputs("other:\n"
               "  --help             this text\n"
               "\n"
               "KRV_DEVICES must name the device-link folder for --pty and --usb.\n",
               to);
}

// It is not recursive: Print expects its caller to hold it, and writeReceipt takes it itself, so a
// command must not be executed while it is held.
std::mutex g_out; // the log's lines, the folder and the receipt

void Print(const std::vector<std::string>& lines)
{
    for (const auto& l : lines)
        std::printf("%s\n", l.c_str());
    // Stdout is fully buffered when it is a pipe or a file; the flush makes each entry appear as
    // it happens.
    std::fflush(stdout);
}

// Accepts a whole string or nothing and leaves out untouched on failure: "9000" passes, while "",
// "80x" and "70000" fail. With base 16, "1f" gives 31.
bool ParseU16(const char* s, uint16_t& out, int base = 10)
{
    char* end = nullptr;
    // strtoul sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    const unsigned long v = std::strtoul(s, &end, base);
    if (errno != 0 || end == s || *end != '\0' || v > 0xFFFF)
        return false;
    out = static_cast<uint16_t>(v);
    return true;
}

} // namespace

// krvsim --send PATH COMMAND...: one command to a running krvsim's control socket; prints the answer.
int Send(int argc, char** argv)
{
    // Four is the program name, --send, the path and at least one word of the command.
    if (argc < 4) {
        std::fprintf(stderr, "usage: krvsim --send PATH COMMAND...\n");
        return 2;
    }
    std::string line;
    // The words are joined by single spaces, so the arguments scan and a.png become the line "scan
    // a.png", the same as one quoted argument.
    for (int i = 3; i < argc; ++i)
        line += (i > 3 ? " " : "") + std::string(argv[i]);
    line += "\n";
    const int fd = plat::UnixConnect(argv[2]);
    if (fd < 0) {
        std::fprintf(stderr, "krvsim: cannot connect to %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    constexpr uint32_t kAnswerMs = 10000; // a scan may wait for the service to listen
    std::string answer;
    if (plat::Send(fd, line.data(), line.size(), kAnswerMs) == static_cast<long>(line.size())) {
        // Reads until the newline that ends the answer. The timeout applies to each wait, not to
        // the whole exchange, and an answer cut off by a closed connection is still printed and
        // judged below.
        while (answer.find('\n') == std::string::npos && plat::WaitReadable(fd, kAnswerMs) > 0) {
            char buf[512];
            const long n = plat::Recv(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            answer.append(buf, static_cast<size_t>(n));
        }
    }
    plat::CloseSocket(fd);
    if (answer.empty()) {
        std::fprintf(stderr, "krvsim: no answer from %s\n", argv[2]);
        return 1;
    }
    std::fputs(answer.c_str(), stdout);
    // With position 0, rfind tests only the start of the answer. Status 1 covers an "error:"
    // answer as well as a failed connection; 2 is kept for wrong usage.
    return answer.rfind("ok:", 0) == 0 ? 0 : 1;
}

int main(int argc, char** argv)
{
    // Recognised only as the first argument, and handled before a simulator is built.
    if (argc > 1 && std::string(argv[1]) == "--send")
        return Send(argc, argv);
    // Declared before the control and its socket, which refer to it: locals are destroyed in
    // reverse order, so it outlives both.
    sim::Simulator simulator;
    sim::PrinterState state;
    bool quiet = false;
    int transports = 0;
    sim::DrawerDriver driver;
    sim::DrawerSection section;
    // -1 means the option was not given, which keeps 0 free as a real delay.
    int32_t drawerCloses = -1;
    std::string driverName;
    bool withSection = false;
    bool drawerStaysOpen = false;
    int printerType = sim::kDefaultPrinterType;
    std::string controlPath, receiptPath;
    sim::ScannerLink scanner;
    auto need = [&](int i, int count) {
        // i is the option's own index, so its last value sits at i + count, which must be below
        // argc. With argc 3 and --tcp at index 2, 2 + 1 >= 3 reports the missing port.
        if (i + count >= argc) {
            std::fprintf(stderr, "krvsim: %s needs %d argument(s)\n", argv[i], count);
            std::exit(2);
        }
    };
    // Printer transports are opened right here, in the order given, while states and drawer
    // settings are only collected and applied after the loop, so the place of those options on the
    // command line does not matter.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        uint16_t n = 0, vid = 0, pid = 0;
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            return 0;
        } else if (a == "--pty") {
            need(i, 1);
            // The index moves inside the condition, so argv[i] in the message below is already the
            // value and not the option.
            if (!ParseU16(argv[++i], n) || n == 0) {
                std::fprintf(stderr, "krvsim: bad port number %s\n", argv[i]);
                return 2;
            }
            const std::string slave = simulator.AddPty(n);
            if (slave.empty()) {
                std::fprintf(stderr, "krvsim: cannot create the pseudo-terminal: %s\n", std::strerror(errno));
                return 1;
            }
            std::printf("COM%u: %s (linked in %s)\n", n, slave.c_str(),
                        std::getenv("KRV_DEVICES") ? std::getenv("KRV_DEVICES") : "(KRV_DEVICES unset: not linked)");
            ++transports;
        } else if (a == "--tcp") {
            need(i, 1);
            if (!ParseU16(argv[++i], n)) {
                std::fprintf(stderr, "krvsim: bad TCP port %s\n", argv[i]);
                return 2;
            }
            // A request for port 0 is valid and takes any free port; a result of 0 is the failure.
            // The port printed is therefore the result, not n.
            const uint16_t port = simulator.ListenTcp(n);
            if (port == 0) {
                std::fprintf(stderr, "krvsim: cannot listen on 127.0.0.1:%u: %s\n", n, std::strerror(errno));
                return 1;
            }
            std::printf("TCP: 127.0.0.1:%u\n", port);
            ++transports;
        } else if (a == "--unix") {
            need(i, 1);
            if (!simulator.ListenUnix(argv[++i])) {
                std::fprintf(stderr, "krvsim: cannot listen on %s: %s\n", argv[i], std::strerror(errno));
                return 1;
            }
            std::printf("unix: %s\n", argv[i]);
            ++transports;
        } else if (a == "--usb") {
            need(i, 3);
            const char* dir = argv[++i];
            if (!ParseU16(argv[++i], vid, 16) || !ParseU16(argv[++i], pid, 16)) {
                std::fprintf(stderr, "krvsim: bad USB ids\n");
                return 2;
            }
            const std::string root = simulator.AddUsbStandIn(dir, vid, pid);
            if (root.empty()) {
                std::fprintf(stderr, "krvsim: cannot set up the USB stand-in in %s\n", dir);
                return 1;
            }
            std::printf("USB: vid_%04x&pid_%04x; export KRV_SYSFS_ROOT=%s\n", vid, pid, root.c_str());
            ++transports;
        } else if (a == "--cover-open") {
            state.coverOpen = true;
        } else if (a == "--near-end") {
            state.nearEnd = true;
        } else if (a == "--paper-empty") {
            state.paperEmpty = true;
        } else if (a == "--offline") {
            state.offline = true;
        } else if (a == "--slip1") {
            state.slipSensor1 = true;
        } else if (a == "--slip2") {
            state.slipSensor2 = true;
        } else if (a == "--errors") {
            need(i, 1);
            // Read as hex and limited to one byte: "24" sets bits 20 and 04, fatal and jam
            // together.
            if (!ParseU16(argv[++i], n, 16) || n > 0xFF) {
                std::fprintf(stderr, "krvsim: bad error bits %s\n", argv[i]);
                return 2;
            }
            state.errorBits = static_cast<uint8_t>(n);
        } else if (a == "--drawer-sensor") {
            state.drawerSensor = true;
        } else if (a == "--drawer-closes") {
            need(i, 1);
            // The 16-bit parse caps the delay at 65535 ms, a little over a minute.
            if (!ParseU16(argv[++i], n)) {
                std::fprintf(stderr, "krvsim: bad time %s\n", argv[i]);
                return 2;
            }
            drawerCloses = n;
        } else if (a == "--drawer-driver") {
            need(i, 1);
            driverName = argv[++i];
            ++transports;
        } else if (a == "--drawer-section") {
            withSection = true;
            ++transports;
        } else if (a == "--drawer-opens") {
            drawerStaysOpen = true;
        } else if (a == "--type") {
            need(i, 1);
            if (!ParseU16(argv[++i], n) || !(n <= 12 || n == 43 || n == 44)) {
                std::fprintf(stderr, "krvsim: bad printer type %s (0 to 12, 43, 44)\n", argv[i]);
                return 2;
            }
            printerType = n;
        } else if (a == "--receipt") {
            need(i, 1);
            receiptPath = argv[++i];
        } else if (a == "--control") {
            need(i, 1);
            controlPath = argv[++i];
        } else if (a == "--scanner-client" || a == "--scanner-server") {
            need(i, 1);
            if (!ParseU16(argv[++i], n) || n == 0) {
                std::fprintf(stderr, "krvsim: bad port %s\n", argv[i]);
                return 2;
            }
            // The pair is replaced as a whole, so when both scanner options are given the last one
            // decides role and port.
            scanner = {a == "--scanner-server", n};
        } else if (a == "--quiet") {
            quiet = true;
        } else {
            std::fprintf(stderr, "krvsim: unknown option %s (see --help)\n", a.c_str());
            return 2;
        }
    }
    if (transports == 0) {
        Usage(stderr);
        return 2;
    }
    simulator.SetPrinterType(printerType);
    simulator.SetState(state);
    // --drawer-opens wins over --drawer-closes here: with both, the delay handed over is -1.
    if (drawerCloses >= 0 || drawerStaysOpen)
        simulator.SetDrawerScript({true, true, drawerStaysOpen ? -1 : drawerCloses});
    if (!driverName.empty()) {
        driver.SetOpensOnPulse(drawerCloses >= 0, drawerCloses);
        if (!driver.Listen(driverName)) {
            std::fprintf(stderr, "krvsim: cannot serve the drawer driver %s: %s\n", driverName.c_str(), std::strerror(errno));
            return 1;
        }
        std::printf("drawer driver: %s\n", driverName.c_str());
    }
    if (withSection) {
        if (!section.Create()) {
            std::fprintf(stderr, "krvsim: cannot create the drawer simulation section\n");
            return 1;
        }
        // Without --drawer-closes this passes -1, and the section's thread then counts openings
        // but leaves the word as it is.
        section.SetCloseAfter(drawerCloses);
        std::printf("drawer simulation section: DE69DrawerShared\n");
    }
    // Lives in main because the control keeps a pointer to it in client role. In server role it
    // does not listen and the control gets nullptr.
    sim::ImagePeer peer;
    if (!scanner.serviceIsServer) {
        if (peer.Listen(scanner.port) == 0) {
            std::fprintf(stderr, "krvsim: cannot listen on 127.0.0.1:%u for the scanner: %s\n", scanner.port,
                         std::strerror(errno));
            return 1;
        }
        std::printf("scanner images: served on 127.0.0.1:%u (the service connects)\n", scanner.port);
    } else {
        std::printf("scanner images: pushed to 127.0.0.1:%u (the service listens)\n", scanner.port);
    }
    std::printf("printer type %d\n", printerType);

    // Filled whether or not --receipt was given, so the receipt command can still write the paper
    // to a file named later.
    sim::Receipt receipt(printerType);
    receipt.SetPath(receiptPath);
    if (!receiptPath.empty()) {
        // The paper and its pictures go only into a folder that no other user may write, held from
        // here on: every write goes into the folder judged now.
        const std::string fault = receipt.Hold(receiptPath);
        if (!fault.empty()) {
            std::fprintf(stderr, "krvsim: not writing the receipt %s: %s\n", receiptPath.c_str(), fault.c_str());
            return 2;
        }
    }
    sim::LogFolder folder;
    uint64_t lastRecordUs = 0;
    // An empty name falls back to the --receipt file and is an error when there is none. The text
    // in why takes precedence over errno, which is consulted only when why stays empty.
    const auto writeReceipt = [&](const std::string& file) -> std::string {
        std::lock_guard g(g_out);
        const std::string to = file.empty() ? receiptPath : file;
        if (to.empty())
            return "error: receipt FILE (no --receipt file was named)";
        receipt.Finish();
        std::string why;
        if (!receipt.Write(to, &why))
            return "error: cannot write " + to + ": " + (why.empty() ? std::strerror(errno) : why);
        return "ok: receipt written to " + to;
    };
    sim::Control control(simulator, scanner, scanner.serviceIsServer ? nullptr : &peer, writeReceipt);
    const auto logCommand = [&](const std::string& source, const std::string& line, const std::string& answer) {
        std::lock_guard g(g_out);
        // a line of the log like the others (a repetition after it counts from it)
        const std::string text = source + ": " + line + " => " + answer;
        // "control" is padded to ten characters, the width the printer commands' times have, so
        // both kinds of line align.
        char stamp[16];
        std::snprintf(stamp, sizeof stamp, "[%10s] ", "control");
        // The text without its stamp is the key, so equal commands compare equal whatever their
        // time. Passing LastUs keeps the folder's time where the last entry left it.
        Print(folder.Add(text, stamp + text, folder.LastUs()));
    };
    sim::ControlSocket socket;
    if (!controlPath.empty()) {
        if (!socket.Listen(controlPath, control,
                           [&](const std::string& line, const std::string& answer) { logCommand("socket", line, answer); })) {
            std::fprintf(stderr, "krvsim: cannot listen on %s: %s\n", controlPath.c_str(), std::strerror(errno));
            return 1;
        }
        std::printf("control: %s\n", controlPath.c_str());
    }
    if (!receiptPath.empty())
        std::printf("receipt: %s\n", receiptPath.c_str());
    // The callback refers to main's locals and takes g_out, since it runs while the main loop and
    // the command inputs use the same log and receipt.
    simulator.OnCommand([&](const sim::CommandRecord& r) {
        std::lock_guard g(g_out);
        lastRecordUs = r.us;
        // what came for the receipt while it could not print is kept, marked, not printed
        if ((r.printed ? receipt.Add(r.item) : receipt.AddNotPrinted(r.item)) && !receiptPath.empty())
            receipt.Write(receiptPath);
        // Checked after the receipt was updated, so --quiet silences the printer commands' lines
        // and nothing else.
        if (quiet)
            return;
        // The link number is part of the key, so the same command arriving on two links is not
        // taken for a repetition. A time of 1500000 us is stamped as "[  1.500000] ".
        const std::string key = "#" + std::to_string(r.link) + " " + sim::Describe(r.item) + (r.printed ? "" : "  (not printed)");
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "[%10.6f] ", static_cast<double>(r.us) / 1e6);
        Print(folder.Add(key, stamp + key, r.us));
    });
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // Writing to a peer that has gone then fails with EPIPE instead of ending the program.
    std::signal(SIGPIPE, SIG_IGN);
    std::fflush(stdout);
    // Standard input: commands until its end.
    std::thread input([&control] {
        std::string pending;
        while (!g_quit.load()) {
            // A plain blocking read would hold up the join at shutdown until someone typed a line;
            // the timeout lets g_quit be seen.
            if (plat::WaitReadable(STDIN_FILENO, 100) <= 0)
                continue;
            char buf[1024];
            const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            // The end of standard input ends only this thread. The simulator keeps running, for
            // example when started with its input from /dev/null.
            if (n <= 0)
                return;
            pending.append(buf, static_cast<size_t>(n));
            // One read may hold several lines or part of one: from "a\nb" the command a is carried
            // out and b waits in pending for its newline.
            for (size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, eol);
                pending.erase(0, eol + 1);
                if (line.find_first_not_of(" \t\r") == std::string::npos)
                    continue;
                // Executed before g_out is taken, because the receipt command locks it itself and
                // a scan can last for seconds.
                const std::string answer = control.Execute(line);
                std::lock_guard g(g_out);
                std::printf("%s\n", answer.c_str());
                std::fflush(stdout);
            }
        }
    });
    constexpr uint64_t kQuietUs = 1000000; // a repetition's count is shown once the log is this quiet
    // Needed because the records' times count from the simulator's start, and the quiet time below
    // compares them with this clock.
    const auto start = std::chrono::steady_clock::now(); // close enough to the simulator's start
    while (!g_quit.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto us = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
        std::lock_guard g(g_out);
        // A repetition last seen at 5.0 s is printed by the first pass after 6.0 s.
        if (folder.Holding() && us > folder.LastUs() + kQuietUs)
            Print(folder.Flush());
        // Finish stands last in the condition, so it is not called while printing went on within
        // the last second, and the file is rewritten only when it returns true.
        if (!receiptPath.empty() && us > lastRecordUs + kQuietUs && receipt.Finish())
            receipt.Write(receiptPath);
    }
    // The thread uses control and g_out, so it must be gone before main's locals are destroyed.
    input.join();
    // The callback is removed before the locals it refers to go away, and before g_out is taken,
    // since a callback running at this moment may need that lock to finish.
    simulator.OnCommand({});
    std::lock_guard g(g_out);
    // Prints a repetition still held back, which the loop had no quiet second left to show.
    Print(folder.Flush());
    if (!receiptPath.empty()) {
        receipt.Finish();
        receipt.Write(receiptPath);
    }
    return 0;
}

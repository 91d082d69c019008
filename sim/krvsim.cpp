// krvsim: the printer simulator as a program. It serves the transports named on the command line
// and prints every command as it arrives.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "sim/drawer.h"
#include "sim/simulator.h"

namespace {

std::atomic<bool> g_quit{false};

void OnSignal(int)
{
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
        "other:\n"
        "  --quiet            print nothing per command\n"
        "  --help             this text\n"
        "\n"
        "KRV_DEVICES must name the device-link folder for --pty and --usb.\n",
        to);
}

bool ParseU16(const char* s, uint16_t& out, int base = 10)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(s, &end, base);
    if (errno != 0 || end == s || *end != '\0' || v > 0xFFFF)
        return false;
    out = static_cast<uint16_t>(v);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    sim::Simulator simulator;
    sim::PrinterState state;
    bool quiet = false;
    int transports = 0;
    sim::DrawerDriver driver;
    sim::DrawerSection section;
    int32_t drawerCloses = -1;
    std::string driverName;
    bool withSection = false;
    auto need = [&](int i, int count) {
        if (i + count >= argc) {
            std::fprintf(stderr, "krvsim: %s needs %d argument(s)\n", argv[i], count);
            std::exit(2);
        }
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        uint16_t n = 0, vid = 0, pid = 0;
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            return 0;
        } else if (a == "--pty") {
            need(i, 1);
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
            if (!ParseU16(argv[++i], n, 16) || n > 0xFF) {
                std::fprintf(stderr, "krvsim: bad error bits %s\n", argv[i]);
                return 2;
            }
            state.errorBits = static_cast<uint8_t>(n);
        } else if (a == "--drawer-sensor") {
            state.drawerSensor = true;
        } else if (a == "--drawer-closes") {
            need(i, 1);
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
    simulator.SetState(state);
    if (drawerCloses >= 0)
        simulator.SetDrawerScript({true, true, drawerCloses});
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
        section.SetCloseAfter(drawerCloses);
        std::printf("drawer simulation section: DE69DrawerShared\n");
    }
    if (!quiet) {
        simulator.OnCommand([](const sim::CommandRecord& r) {
            std::printf("[%10.6f] #%u %s\n", static_cast<double>(r.us) / 1e6, r.link, sim::Describe(r.item).c_str());
            std::fflush(stdout);
        });
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGPIPE, SIG_IGN);
    std::fflush(stdout);
    while (!g_quit.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return 0;
}

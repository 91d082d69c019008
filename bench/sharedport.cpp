// The shared port's write path: bulk CriticalWriteCom in 64-byte flow blocks through the USB
// stand-in (a unix socket pair) and over TCP loopback, each to a peer that only drains; and one
// request/answer exchange with the simulator over TCP.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/own_store.h"
#include "comm/handle_manager.h"
#include "comm/shared_port.h"
#include "platform/socket.h"
#include "sim/simulator.h"

namespace {

// Opens a shared port on a local endpoint and times its critical writes and reads without printer
// hardware. The two bulk benchmarks make a listener, let a Drain empty whatever arrives and hand
// the open port to WriteLoop; the exchange uses the simulator, as it needs a peer that answers.
// Env() comes first in each of them, because it sets the device folder, store and namespace in the
// environment before a port is opened.
const plat::COMMTIMEOUTS kTimeouts = {0, 50, 250, 1, 1000};

// A private device folder and kernel-object namespace for this process.
struct Environment
{
    std::string dir;
    Environment()
    {
        dir = "/tmp/krv-bench-sharedport-" + std::to_string(getpid());
        std::filesystem::create_directories(dir + "/devices");
        setenv("KRV_DEVICES", (dir + "/devices").c_str(), 1);
        UseOwnStore("sharedport");
    }
    ~Environment()
    {
        // The error_code form reports a failed removal without throwing, which a destructor must
        // not do.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Environment& Env()
{
    // Built on the first call and destroyed at program end, so the folder outlasts the separate
    // runs of the benchmarks.
    static Environment env;
    return env;
}

// Accepts every connection on `listener` and reads each until it closes.
class Drain
{
  public:
    explicit Drain(int listener)
        : m_thread([this, listener] {
              // Entry 0 is the listener; accepted connections follow from index 1.
              std::vector<pollfd> fds{{listener, POLLIN, 0}};
              std::vector<uint8_t> buf(1 << 16);
              while (!m_stop.load()) {
                  // The 100 ms timeout bounds how long a stop request can go unnoticed while
                  // nothing arrives.
                  if (poll(fds.data(), fds.size(), 100) <= 0)
                      continue;
                  if (fds[0].revents & POLLIN) {
                      const int fd = plat::Accept(listener, 0);
                      if (fd >= 0)
                          fds.push_back({fd, POLLIN, 0});
                  }
                  // Goes backwards so that erasing an entry shifts just those already visited:
                  // with three entries it handles 2, then 1, and never the listener at 0. A
                  // connection accepted in this round has no revents yet and waits for the next
                  // poll.
                  for (size_t i = fds.size(); i-- > 1;) {
                      if (fds[i].revents && plat::Recv(fds[i].fd, buf.data(), buf.size()) == 0) {
                          plat::CloseSocket(fds[i].fd);
                          fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
                      }
                  }
              }
              // The accepted sockets are closed here; the listener stays with the caller.
              for (size_t i = 1; i < fds.size(); ++i)
                  plat::CloseSocket(fds[i].fd);
          })
    {
    }
    ~Drain()
    {
        // The thread uses members of this object, so it has to finish before they are destroyed.
        m_stop = true;
        m_thread.join();
    }

  private:
    // Declared before the thread, and therefore initialized before the thread can read it.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

void WriteLoop(benchmark::State& state, OPOS_SharedComPort& port)
{
    const std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x41);
    for (auto _ : state) {
        uint32_t n = 0;
        if (!port.CriticalWriteCom(data.data(), static_cast<uint32_t>(data.size()), n, kTimeouts, nullptr)) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BulkWriteUsb(benchmark::State& state)
{
    Environment& env = Env();
    const std::string sock = env.dir + "/usb.sock";
    // The benchmark library may call this function several times in one process, and a leftover
    // socket or link would make creating it again fail.
    unlink(sock.c_str());
    const int listener = plat::UnixListen(sock, 1);
    const std::string link = env.dir + "/devices/usb";
    unlink(link.c_str());
    if (listener < 0 || symlink(sock.c_str(), link.c_str()) != 0 ||
        !sim::WriteFakeSysfsPrinter(env.dir + "/sys", 0, "0000", "0a01")) {
        state.SkipWithError("no USB stand-in");
        return;
    }
    setenv("KRV_SYSFS_ROOT", (env.dir + "/sys").c_str(), 1);
    g_UsbType = 0;
    {
        Drain drain(listener);
        // Declared after `drain`, so the port is destroyed first and its peer keeps reading until
        // then; the listener is closed once both are gone.
        OPOS_SharedComPort port;
        // With 64-byte flow blocks, an argument of 4096 makes 64 blocks per write and 65536 makes
        // 1024.
        if (port.CriticalOpenCom(kUsbPortNumber - 1, kProtocolUSB, 4000, 64, "") == plat::kInvalidHandle) {
            state.SkipWithError("open failed");
        } else {
            WriteLoop(state, port);
            port.CriticalCloseCom();
        }
    }
    plat::CloseSocket(listener);
}
BENCHMARK(BulkWriteUsb)->Arg(4096)->Arg(65536)->UseRealTime();

void BulkWriteTcp(benchmark::State& state)
{
    Env();
    uint16_t tcpPort = 0;
    const int listener = plat::TcpListen("127.0.0.1", 0, 1, &tcpPort);
    if (listener < 0) {
        state.SkipWithError("no listener");
        return;
    }
    {
        Drain drain(listener);
        OPOS_SharedComPort port;
        // The port number is passed less one, as in the USB case: 50000 goes in as 49999.
        if (port.CriticalOpenCom(tcpPort - 1, kProtocolETHERNET, 4000, 64, "127.0.0.1") ==
            plat::kInvalidHandle) {
            state.SkipWithError("open failed");
        } else {
            WriteLoop(state, port);
            port.CriticalCloseCom();
        }
    }
    plat::CloseSocket(listener);
}
BENCHMARK(BulkWriteTcp)->Arg(65536)->UseRealTime();

void StatusExchangeTcp(benchmark::State& state)
{
    Env();
    sim::Simulator simulator;
    const uint16_t tcpPort = simulator.ListenTcp();
    OPOS_SharedComPort port;
    // Zero means there is no listener; testing it first keeps -1 from being passed as a port
    // number.
    if (tcpPort == 0 ||
        port.CriticalOpenCom(tcpPort - 1, kProtocolETHERNET, 4000, 64, "127.0.0.1") == plat::kInvalidHandle) {
        state.SkipWithError("open failed");
        return;
    }
    const uint8_t request[] = {0x1D, 0x04, 0x02};
    for (auto _ : state) {
        uint32_t n = 0;
        uint8_t answer = 0;
        // The read starts after a successful write, so an iteration is one full round trip of
        // three bytes out and one back.
        if (!port.CriticalWriteCom(request, 3, n, kTimeouts, nullptr) ||
            !port.CriticalReadCom(&answer, 1, n, kTimeouts, nullptr)) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    port.CriticalCloseCom();
}
BENCHMARK(StatusExchangeTcp)->UseRealTime();

} // namespace

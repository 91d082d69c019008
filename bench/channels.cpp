// The channel platform against the simulator: request/answer round trips over TCP loopback and a
// pseudo-terminal, bulk 64-byte blocks through a socket pair, and the command decoder.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "platform/serial.h"
#include "platform/socket.h"
#include "sim/commands.h"
#include "sim/simulator.h"

namespace {

// The descriptor is connected once and reused, so an iteration costs one exchange and no
// connection set-up. The port test comes before the connect, so a listener that got no port ends
// the run early.
void TcpRoundTrip(benchmark::State& state)
{
    sim::Simulator simulator;
    const uint16_t port = simulator.ListenTcp();
    const int fd = plat::TcpSocket();
    if (port == 0 || plat::TcpConnect(fd, "127.0.0.1", port, 2000) != 0) {
        state.SkipWithError("no connection");
        return;
    }
    const uint8_t req[] = {0x1D, 0x04, 0x02};
    for (auto _ : state) {
        uint8_t b = 0;
        // The three calls run strictly in this order, and a failure in one stops the rest: Recv is
        // reached only when all 3 bytes went out and the wait reported the descriptor readable
        // within its 1000 ms limit.
        if (plat::Send(fd, req, 3, 1000) != 3 || plat::WaitReadable(fd, 1000) != 1 || plat::Recv(fd, &b, 1) != 1) {
            state.SkipWithError("exchange failed");
            break;
        }
        benchmark::DoNotOptimize(b);
    }
    plat::CloseSocket(fd);
}
BENCHMARK(TcpRoundTrip)->UseRealTime();

void PtyRoundTrip(benchmark::State& state)
{
    // The process id in the name keeps two runs at the same time out of each other's directory.
    const std::string dir = "/tmp/krv-bench-" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    setenv("KRV_DEVICES", dir.c_str(), 1);
    {
        // The block ends the port first and the simulator second, and only then is the directory
        // they worked with removed.
        sim::Simulator simulator;
        simulator.AddPty(9);
        auto port = plat::OpenSerialPort("COM9");
        if (!port) {
            state.SkipWithError("no port");
        } else {
            port->SetTimeouts({0, 50, 1000, 1, 1000});
            const uint8_t req[] = {0x1D, 0x04, 0x02};
            for (auto _ : state) {
                uint8_t b = 0;
                uint32_t n = 0;
                // The one counter serves both calls. Read runs last, so the final test sees the
                // read's count and also catches a read that succeeds with no byte.
                if (!port->Write(req, 3, n) || !port->Read(&b, 1, n) || n != 1) {
                    state.SkipWithError("exchange failed");
                    break;
                }
                benchmark::DoNotOptimize(b);
            }
        }
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(PtyRoundTrip)->UseRealTime();

void SocketPairBlocks64(benchmark::State& state)
{
    int fds[2];
    if (!plat::SocketPair(fds)) {
        state.SkipWithError("no socket pair");
        return;
    }
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        uint8_t buf[65536];
        // The 50 ms limit on the wait lets this loop notice the stop flag even when nothing more
        // arrives. Relaxed order is enough because the flag guards no other data.
        while (!stop.load(std::memory_order_relaxed))
            if (plat::WaitReadable(fds[1], 50) == 1)
                plat::Recv(fds[1], buf, sizeof buf);
    });
    const std::vector<uint8_t> block(64, 0x41);
    for (auto _ : state) {
        if (plat::Send(fds[0], block.data(), block.size(), 1000) != 64) {
            state.SkipWithError("send failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 64);
    // Stop, then join, then close: the reader must be out of its loop before its descriptor goes
    // away.
    stop = true;
    reader.join();
    plat::CloseSocket(fds[0]);
    plat::CloseSocket(fds[1]);
}
BENCHMARK(SocketPairBlocks64)->UseRealTime();

void DecodeStream(benchmark::State& state)
{
    std::vector<uint8_t> stream;
    // A piece has 18 bytes, so 3641 of them make 65538 bytes, fed as 1024 full blocks and one of
    // 2. As 64 is no multiple of 18, blocks end inside pieces: offset 256 lies 4 bytes into one,
    // between 0x04 and 0x02, so the decoder has to carry an unfinished command over to the next
    // Feed.
    while (stream.size() < 65536) {
        const uint8_t piece[] = {0x1B, 0x76, 0x1D, 0x04, 0x02, 'l', 'i', 'n', 'e', ' ', 't', 'e', 'x', 't', 0x0A, 0x1B, 0x21, 0x01};
        stream.insert(stream.end(), std::begin(piece), std::end(piece));
    }
    for (auto _ : state) {
        sim::CommandDecoder dec;
        std::vector<sim::DecodedItem> out;
        for (size_t i = 0; i < stream.size(); i += 64)
            dec.Feed(std::span(stream).subspan(i, std::min<size_t>(64, stream.size() - i)), out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(DecodeStream);

} // namespace

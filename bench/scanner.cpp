// The check scanner's image channel: a 4 MiB image over loopback through the service's receive
// loop and assembler (socket -> receive block -> block queue -> image), and ImageData's decimal form
// of a 1 MiB image.
#include <benchmark/benchmark.h>

#include "devices/DevChk/chk_image.h"
#include "devices/DevChk/chk_receive.h"
#include "platform/socket.h"

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

// Measures the receiving of an image as a stream and the conversion of image bytes into text. In
// the first, a new sender thread connects, sends the image and closes in each iteration, while the
// benchmark thread accepts, receives and assembles. The second uses no socket and writes into one
// buffer.
void BM_ImageOverLoopback(benchmark::State& state)
{
    const auto blockSize = static_cast<int32_t>(state.range(0));
    // 4,194,304 bytes: 7281 blocks of 576 with 448 bytes over, but exactly 1024 blocks of 4096, so
    // the arguments cover both an uneven and an even end.
    const size_t length = size_t{4} << 20;
    std::vector<uint8_t> image(length);
    for (size_t i = 0; i < length; ++i)
        image[i] = static_cast<uint8_t>(i * 31);
    // Port 0 lets the system choose a free port; the sender connects to the number stored here.
    uint16_t port = 0;
    const int listenFd = plat::TcpListen("127.0.0.1", 0, 4, &port);
    if (listenFd < 0) {
        state.SkipWithError("no loopback listener");
        return;
    }
    for (auto _ : state) {
        std::thread sender([&] {
            const int fd = plat::TcpSocket();
            if (plat::TcpConnect(fd, "127.0.0.1", port, 5000) == 0)
                plat::Send(fd, image.data(), image.size(), 10000);
            plat::CloseSocket(fd);
        });
        const int fd = plat::Accept(listenFd, 5000);
        CChkImageAssembler assembler(blockSize, false);
        int err = 0;
        const ChkReceiveEnd end = ReceiveImageStream(fd, assembler, nullptr, 50, 10000, &err);
        CChkImageAssembler::Image out = assembler.Finish();
        plat::CloseSocket(fd);
        // Joined before the check, since leaving the loop with a joinable thread would terminate
        // the program.
        sender.join();
        if (end != ChkReceiveEnd::Complete || !out.bytes || out.bytes->size() != length) {
            state.SkipWithError("image incomplete");
            break;
        }
        benchmark::DoNotOptimize(out.bytes->data());
    }
    plat::CloseSocket(listenFd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
}
BENCHMARK(BM_ImageOverLoopback)->Arg(576)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImageDataDecimal(benchmark::State& state)
{
    const size_t length = size_t{1} << 20;
    std::vector<uint8_t> image(length);
    for (size_t i = 0; i < length; ++i)
        image[i] = static_cast<uint8_t>(i * 7);
    // The length is computed with the same arguments as the conversion, so no allocation falls
    // into the timed loop.
    std::string out(ChkImageTextLength(length, 2), '\0'); // sized once, as the frame's buffer
    for (auto _ : state) {
        ChkImageText(image.data(), length, 2, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
}
BENCHMARK(BM_ImageDataDecimal)->Unit(benchmark::kMicrosecond);

} // namespace

// A 24-bit BMP of 576 x 2000 pixels made into a dithered 1-bit picture at printer width, the way
// the bitmap methods do it: read the file, quantize to 8 bits, rescale, dither. Items are source
// pixels. Two pictures: a logo (flat colours, soft edges, a few thousand colours) and a photo-like
// one (smooth shading with noise: nearly every pixel a colour of its own).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "DevPrt/BitmapBands.h"
#include "DevPrt/BitmapDownload.h"
#include "DevPrt/SO_PrinterDevice.h"
#include "DevPrt/bitmap_convert.h"
#include "DevPrt/bitmap_picture.h"
#include "core/opos.h"

namespace {

constexpr int32_t kWidth = 576;
constexpr int32_t kHeight = 2000;

struct Rgb
{
    uint8_t r, g, b;
};

uint8_t Clamp(double v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

Rgb Logo(int32_t x, int32_t y)
{
    // white paper, two discs with soft rims, coloured bars and black strokes
    const double d1 = std::hypot(x - 150.0, (y % 500) - 200.0);
    const double d2 = std::hypot(x - 420.0, (y % 700) - 330.0);
    if (d1 < 120)
        return d1 > 110 ? Rgb{Clamp(200 + (d1 - 110) * 5), Clamp(20 + (d1 - 110) * 20), 30}
                        : Rgb{200, 20, 30};
    if (d2 < 140)
        return Rgb{10, Clamp(60 + d2 / 2), Clamp(180 + d2 / 3)};
    if ((y / 40) % 9 == 0)
        return Rgb{Clamp(x / 2.3), 200, Clamp(255 - x / 2.3)};
    if ((x / 6 + y / 11) % 23 == 0)
        return Rgb{0, 0, 0};
    return Rgb{255, 255, 255};
}

Rgb Photo(int32_t x, int32_t y, std::mt19937& rng)
{
    const double n = static_cast<double>(rng() % 9) - 4.0;
    return Rgb{Clamp(128 + 110 * std::sin(x / 53.0) * std::cos(y / 71.0) + n),
               Clamp(128 + 100 * std::sin((x + y) / 97.0) + n),
               Clamp(128 + 120 * std::cos(x / 131.0 - y / 89.0) + n)};
}

void Put(std::vector<uint8_t>& b, uint32_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::string WriteBmp(const char* name, int32_t width, bool photo)
{
    std::mt19937 rng(3);
    const uint32_t stride = ((24 * static_cast<uint32_t>(width) + 31) / 32) * 4;
    std::vector<uint8_t> b = {'B', 'M'};
    Put(b, 54 + stride * kHeight, 4);
    Put(b, 0, 4);
    Put(b, 54, 4);
    for (uint32_t v : {40u, uint32_t(width), uint32_t(kHeight)})
        Put(b, v, 4);
    Put(b, 1, 2);
    Put(b, 24, 2);
    for (uint32_t v : {0u, stride * kHeight, 7874u, 7874u, 0u, 0u})
        Put(b, v, 4);
    for (int32_t k = 0; k < kHeight; ++k) {
        const int32_t y = kHeight - 1 - k;
        for (int32_t x = 0; x < width; ++x) {
            const Rgb c = photo ? Photo(x * kWidth / width, y, rng) : Logo(x * kWidth / width, y);
            b.insert(b.end(), {c.b, c.g, c.r});
        }
        b.resize(b.size() + (stride - 3 * static_cast<uint32_t>(width)), 0);
    }
    static const std::string dir = [] {
        char templ[] = "/tmp/bitmapbench.XXXXXX";
        return std::string(mkdtemp(templ));
    }();
    const std::string path = dir + "/" + name + ".bmp";
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
    return path;
}

struct Files
{
    std::string logo = WriteBmp("logo", kWidth, false);
    std::string photo = WriteBmp("photo", kWidth, true);
    std::string wide = WriteBmp("wide", 800, true);
    ~Files()
    {
        std::remove(logo.c_str());
        std::remove(photo.c_str());
        std::remove(wide.c_str());
        rmdir(logo.substr(0, logo.rfind('/')).c_str());
    }
};

const Files& TheFiles()
{
    static Files files;
    return files;
}

// read, quantize, rescale to 576 dots, dither
void Pipeline(benchmark::State& state, const std::string& path)
{
    int64_t pixels = 0;
    for (auto _ : state) {
        CBitmapPicture source, eight, scaled, mono;
        if (!source.Open(path.c_str()) || Convert24to8BitsMem(source, eight) != 0 ||
            ScaleDIB_Mem(eight, scaled, kWidth, nullptr) != 0 || !Dither(scaled, mono)) {
            state.SkipWithError("conversion failed");
            return;
        }
        benchmark::DoNotOptimize(mono.StorageRows());
        pixels += int64_t(source.Width()) * source.Height();
    }
    state.SetItemsProcessed(pixels);
}

void BM_LogoToPrinterWidth(benchmark::State& state)
{
    Pipeline(state, TheFiles().logo);
}
void BM_PhotoToPrinterWidth(benchmark::State& state)
{
    Pipeline(state, TheFiles().photo);
}
void BM_Photo800ToPrinterWidth(benchmark::State& state)
{
    Pipeline(state, TheFiles().wide);
}

// A 1-bit logo of 576 x 200: the common picture of a receipt.
std::string WriteOneBitLogo()
{
    constexpr int32_t h = 200;
    const uint32_t stride = ((kWidth + 31) / 32) * 4;
    std::vector<uint8_t> b = {'B', 'M'};
    Put(b, 62 + stride * h, 4);
    Put(b, 0, 4);
    Put(b, 62, 4);
    for (uint32_t v : {40u, uint32_t(kWidth), uint32_t(h)})
        Put(b, v, 4);
    Put(b, 1, 2);
    Put(b, 1, 2);
    for (uint32_t v : {0u, stride * h, 7874u, 7874u, 0u, 0u})
        Put(b, v, 4);
    Put(b, 0, 4);        // black
    Put(b, 0xFFFFFF, 4); // white
    for (int32_t k = 0; k < h; ++k) {
        const int32_t y = h - 1 - k;
        std::vector<uint8_t> row(stride, 0xFF);
        for (int32_t x = 0; x < kWidth; ++x) {
            const Rgb c = Logo(x, y);
            if (c.r + c.g + c.b < 3 * 200)
                row[size_t(x / 8)] &= uint8_t(~(0x80 >> (x % 8)));
        }
        b.insert(b.end(), row.begin(), row.end());
    }
    const std::string path = TheFiles().logo + ".1bit.bmp";
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
    return path;
}

// A printer whose bitmap prints end in an open transaction: the bytes go as far as SendRouter
// hands them, and no further.
SO_PrinterDevice& Printer()
{
    static SO_PrinterDevice* printer = [] {
        auto* p = new SO_PrinterDevice(nullptr);
        p->m_myPrinter_type = 11;
        p->State = OPOS_S_IDLE;
        p->Claimed = 1;
        p->DeviceEnabled = 1;
        p->CapRecPresent = 1;
        p->CapRecBitmap = 1;
        p->m_bRecBitmapSupported = 1;
        p->m_myStation = kStationReceipt;
        p->MapMode = 1;
        StationModel& r = p->ReceiptModel();
        r.DotsHoriz = 576;
        r.DotsPerPrinthead = 24;
        r.BitImageMode = 33;
        r.BasicPrinterUnitsPerDot = 1;
        r.CmdSetAbsStartPos = {0x1B, 0x24};
        return p;
    }();
    return *printer;
}

void PrintBitmapToRouter(benchmark::State& state, const std::string& path, int64_t pixelsPerCall)
{
    SO_PrinterDevice& p = Printer();
    for (auto _ : state) {
        p.m_myTransControl = 1;
        p.m_TransactionStation = kStationReceipt;
        if (p.PrintBitmap(kStationReceipt, path.c_str(), kWidth, -2) != 0) {
            state.SkipWithError("PrintBitmap failed");
            return;
        }
        benchmark::DoNotOptimize(p.m_TransactionBuffer.data());
        p.ClearOutputBuffers(true);
    }
    state.SetItemsProcessed(state.iterations() * pixelsPerCall);
}

// PrintBitmap of the 24-bit photo, and of the 1-bit logo, up to the bytes handed to SendRouter
void BM_PrintBitmapPhoto(benchmark::State& state)
{
    PrintBitmapToRouter(state, TheFiles().photo, int64_t{kWidth} * kHeight);
}
void BM_PrintBitmapOneBitLogo(benchmark::State& state)
{
    static const std::string path = WriteOneBitLogo();
    PrintBitmapToRouter(state, path, int64_t{kWidth} * 200);
}

int64_t ProcessCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// PrintBitmap of the file named by $KRV_BENCH_IMAGE (bench/image_vs_pillow.sh writes it), at 576
// dots, up to the bytes handed to SendRouter: 15 calls after 50 ms of untimed ones, the median
// wall time in median_ms and ns_per_pixel, the median CPU time of the process (the conversion's
// threads too) in cpu_ms.
void BM_PrintBitmapFile(benchmark::State& state)
{
    const char* path = std::getenv("KRV_BENCH_IMAGE");
    CBitmapPicture header;
    if (path == nullptr || !header.Open(path)) {
        state.SkipWithError("KRV_BENCH_IMAGE names no BMP file");
        return;
    }
    const double pixels = double(header.Width()) * header.Height();
    header.Close();
    SO_PrinterDevice& p = Printer();
    const auto print = [&] {
        p.m_myTransControl = 1;
        p.m_TransactionStation = kStationReceipt;
        return p.PrintBitmap(kStationReceipt, path, kWidth, -2) == 0;
    };
    // Untimed calls first, for 50 ms of CPU: the first calls of a process run slower (2 to 7 %
    // over the next ones, page faults aside) for a few tens of milliseconds, the whole of the 15
    // calls of a small picture but not of a large one.
    for (const int64_t until = ProcessCpuNs() + 50'000'000; ProcessCpuNs() < until; p.ClearOutputBuffers(true)) {
        if (!print()) {
            state.SkipWithError("PrintBitmap failed");
            return;
        }
    }
    std::vector<int64_t> ns, cpu;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const int64_t c0 = ProcessCpuNs();
        if (!print()) {
            state.SkipWithError("PrintBitmap failed");
            return;
        }
        benchmark::DoNotOptimize(p.m_TransactionBuffer.data());
        ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
        cpu.push_back(ProcessCpuNs() - c0);
        state.PauseTiming();
        p.ClearOutputBuffers(true);
        state.ResumeTiming();
    }
    std::sort(ns.begin(), ns.end());
    std::sort(cpu.begin(), cpu.end());
    const double median = static_cast<double>(ns[ns.size() / 2]);
    state.counters["median_ms"] = median / 1e6;
    state.counters["cpu_ms"] = static_cast<double>(cpu[cpu.size() / 2]) / 1e6;
    state.counters["ns_per_pixel"] = median / pixels;
}

// the last stage alone: the bit-image bands of the dithered photo
void BM_StageBands(benchmark::State& state)
{
    CBitmapPicture source, eight, scaled, mono;
    if (!source.Open(TheFiles().photo.c_str()) || Convert24to8BitsMem(source, eight) != 0 ||
        ScaleDIB_Mem(eight, scaled, kWidth, nullptr) != 0 || !Dither(scaled, mono)) {
        state.SkipWithError("no picture");
        return;
    }
    const StationModel& model = Printer().ReceiptModel();
    for (auto _ : state)
        benchmark::DoNotOptimize(BuildMonochromeBands(mono, {11, &model, 0, 1}));
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// the download image of the photo (the RAM path's preparation)
void BM_DownloadImagePhoto(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<uint8_t> image;
        if (PrepareDownloadImage(TheFiles().photo.c_str(), PTR_BM_ASIS, {11, kWidth, nullptr}, image, 2).result != 0) {
            state.SkipWithError("no image");
            return;
        }
        benchmark::DoNotOptimize(image.data());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// the stages alone, on the photo
void BM_StageOpen(benchmark::State& state)
{
    for (auto _ : state) {
        CBitmapPicture source;
        benchmark::DoNotOptimize(source.Open(TheFiles().photo.c_str()));
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_StageQuantize(benchmark::State& state)
{
    CBitmapPicture source;
    if (!source.Open((state.range(0) ? TheFiles().photo : TheFiles().logo).c_str())) {
        state.SkipWithError("no picture");
        return;
    }
    for (auto _ : state) {
        CBitmapPicture eight;
        benchmark::DoNotOptimize(Convert24to8BitsMem(source, eight));
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_StageScaleAndDither(benchmark::State& state)
{
    CBitmapPicture source, eight;
    if (!source.Open(TheFiles().photo.c_str()) || Convert24to8BitsMem(source, eight) != 0) {
        state.SkipWithError("no picture");
        return;
    }
    for (auto _ : state) {
        CBitmapPicture scaled, mono;
        ScaleDIB_Mem(eight, scaled, kWidth, nullptr);
        benchmark::DoNotOptimize(Dither(scaled, mono));
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

} // namespace

BENCHMARK(BM_LogoToPrinterWidth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhotoToPrinterWidth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Photo800ToPrinterWidth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageQuantize)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageScaleAndDither)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageBands)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrintBitmapPhoto)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrintBitmapOneBitLogo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadImagePhoto)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrintBitmapFile)->Iterations(15)->Unit(benchmark::kMillisecond);

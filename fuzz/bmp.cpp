// BMP bytes from a file or from an application, made into a 1-bit picture at a printer width the
// way the bitmap methods do it: read, 8-bit conversion, rescaling, dithering. The first two bytes
// choose the way in (memory or file) and the width; the rest is the BMP.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "DevPrt/bitmap_convert.h"
#include "DevPrt/bitmap_picture.h"
#include "fuzz/check.h"

namespace {

// A memory file that Open can read by path.
const std::string& MemoryFilePath(int& fd)
{
    static int memfd = memfd_create("fuzz-bmp", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(memfd);
    fd = memfd;
    return path;
}

using fuzzcheck::Check;

// Walks pixels through the accessors (up to 64 rows, every column of the first 4096 and the
// last one); a 1-bit result must answer 0 or 1.
void Touch(const CBitmapPicture& p)
{
    volatile int sink = 0;
    const int32_t w = p.Width();
    for (int32_t y = 0; y < p.Height(); y += 1 + p.Height() / 64)
        for (int32_t x = 0; x < w; x = (x == 4095 && w > 4097) ? w - 2 : x + 1) {
            const int v = p.GetPixel(x, y);
            if (p.BitCount() == 1)
                Check(v == 0 || v == 1);
            sink = sink + v + p.GetPixelColor(x, y).rgbRed;
        }
    (void)sink;
}

void ToMono(const CBitmapPicture& eight)
{
    CBitmapPicture mono;
    if (Dither(eight, mono)) {
        Check(mono.BitCount() == 1 && mono.Width() == eight.Width() && mono.Height() == eight.Height());
        Touch(mono);
        const std::vector<uint8_t> file = mono.FileBytes();
        CBitmapPicture back;
        Check(back.Attach(file.data(), file.size()) == 0 && back.Width() == mono.Width() &&
              back.Height() == mono.Height() && back.BitCount() == 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size < 2 || size > 65536)
        return 0;
    const uint8_t mode = bytes[0];
    const int32_t width = 1 + (bytes[1] * 577) / 256;    // 1 to 577
    std::vector<uint8_t> image(bytes + 2, bytes + size); // exact size: reads past it are caught

    CBitmapPicture source;
    if (mode & 1) {
        int fd = -1;
        const std::string& path = MemoryFilePath(fd);
        if (fd < 0 || ftruncate(fd, 0) != 0 ||
            pwrite(fd, image.data(), image.size(), 0) != ssize_t(image.size()))
            return 0;
        const int ok = source.Open(path.c_str());
        Check(ok == (source.ResultCode() == 0 ? 1 : 0) || (ok == 0 && source.ResultCode() == 106));
        if (!ok)
            return 0;
    } else {
        const int32_t rc = source.Attach(image.data(), image.size());
        Check(rc == 0 || (rc == 114 && source.ResultCodeExtended() == 207));
        if (rc != 0)
            return 0;
    }
    Check(source.Width() > 0 && source.Height() > 0);
    Touch(source);
    (void)IsGreyPalette(source);
    (void)source.IsBlackAndWhiteOnly();

    // pictures above a quarter million scaled pixels take long and teach nothing new
    const double scaledPixels = double(width) * width / source.Width() * source.Height();
    const bool scale = (mode & 2) && scaledPixels < 2.5e5;

    CBitmapPicture eight;
    const CBitmapPicture* indexed = &source;
    switch (source.BitCount()) {
    case 16:
        Check(Convert16to8BitsMem(source, eight) == 0);
        indexed = &eight;
        break;
    case 24:
        Check(Convert24to8BitsMem(source, eight) == 0);
        indexed = &eight;
        break;
    case 32:
        Check(Convert32to8BitsMem(source, eight) == 0);
        indexed = &eight;
        break;
    default:
        break;
    }
    if (indexed->BitCount() > 8)
        return 0;
    if (mode & 4) {
        CBitmapPicture mono;
        if (DiffusionDither(*indexed, mono))
            Touch(mono);
    }
    if (!scale) {
        ToMono(*indexed);
        return 0;
    }
    CBitmapPicture scaled;
    const int32_t rc = ScaleDIB_Mem(*indexed, scaled, width, nullptr);
    Check(rc == 0 || (rc == 106 && width > 576) || rc == 111);
    if (rc != 0)
        return 0;
    Check(scaled.Width() == width);
    if (scaled.BitCount() == 1)
        Touch(scaled);
    else
        ToMono(scaled);
    return 0;
}

// TIFF and BMP files read by the image-file routines: the input is written to a .tif and a .bmp
// file of the run's folder and read back through the size, depth and image readers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "tools/image/image_file.h"
#include "fuzz/quiet_stdout.h"
#include "fuzz/run_folder.h"

namespace {

std::string TempName(const char* extension)
{
    return fuzzrun::Folder("image_file") + "/image" + extension;
}

void ReadAll(const std::string& name, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(name.c_str(), "wb");
    if (!f)
        return;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    long rows = 0, columns = 0, bits = 0;
    ImageBitsPerPixel(name.c_str(), bits);
    ImageIsLittleEndian(name.c_str());
    ImageArray image;
    if (ImageSize(name.c_str(), rows, columns) && ImageAllocate(image, rows, columns))
        ImageRead(name.c_str(), image);
    // an image of another size is refused, never written past
    ImageArray small;
    if (ImageAllocate(small, 1, 1))
        ImageRead(name.c_str(), small);
    std::remove(name.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string tiff = TempName(".tif");
    static const std::string bmp = TempName(".bmp");
    ReadAll(tiff, data, size);
    ReadAll(bmp, data, size);
    return 0;
}

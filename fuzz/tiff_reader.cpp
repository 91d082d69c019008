// TIFF images from the check scanner: the directory walk, tag 65002 and the size tags.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "devices/tiff_directory.h"

// Feeds arbitrary bytes to the tag lookups, then walks the directories and aborts when a returned
// text, entry address or directory count breaks its bounds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::unique_ptr<char[]> text;
    long length = 0;
    GetMICRString(data, size, text, length, nullptr);
    if (length != 0) {
        if (!text || length < 1 || static_cast<size_t>(length) > size + 2 || (text[0] != 0 && text[0] != 1))
            std::abort();
        // a text that ended at its NUL carries CR and NUL
        if (length >= 3 && text[length - 1] == '\0' && text[length - 2] != '\r')
            std::abort();
    }

    uint32_t value = 0;
    GetTiffTagValue(data, size, TIFFTAG_ImageWidth, value, nullptr);
    GetTiffTagValue(data, size, TIFFTAG_ImageLength, value, nullptr);

    CTiffDirectory tiff(data, size);
    unsigned directories = 0;
    tiff.ForEachDirectory([&](uint32_t d) {
        ++directories;
        long count = tiff.EntryCount(d);
        if (count < 0)
            std::abort();
        // Runs one index past the end: with a count of 2, entries 0 and 1 need a nonzero address
        // with 12 bytes inside the input, and entry 2 must give 0.
        for (uint32_t i = 0; i <= static_cast<uint32_t>(count); ++i) {
            uint32_t at = tiff.EntryAddress(d, i);
            if ((i < static_cast<uint32_t>(count)) != (at != 0) || (at != 0 && uint64_t(at) + 12 > size))
                std::abort();
        }
        return true;
    });
    // An entry count and next offset take 6 bytes, so 20 input bytes allow at most 4 visits.
    if (directories > size / 6 + 1)
        std::abort();
    return 0;
}

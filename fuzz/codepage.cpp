// Code-page conversion of application text: the input's first two bytes pick a code page (one the
// printers list, or any number, which then goes to iconv as "CPn"), the rest is the text, converted
// as narrow bytes of that page and as UTF-16 units and UTF-8 of the application. Every conversion
// answers exactly when the page is supported, ends, stays within a bounded size, and is stable:
// what came out of one round converts to the same again. CP1252 keeps all 256 bytes.
#include "platform/codepage.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The code pages of the printers' character-set lists, and a few iconv would not know.
constexpr uint32_t kPages[] = {
    437,   720,   737,   775,   850,   852,   857,   858,   860,   862,   863,   864,   865,   866,
    874,   932,   936,   949,   950,   1048,  1250,  1251,  1252,  1253,  1254,  1255,  1256,  1257,
    1258,  28591, 28592, 28594, 28596, 28599, 28605, 54936, 65001, 10,    101,   997,   998,   999,
    197,   199,   0,     1200,  50220, 20127, 65000, 0xFFFFFFFFu,
};
constexpr size_t kPageCount = sizeof kPages / sizeof kPages[0];

[[noreturn]] void Fail()
{
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // a first byte below 0xF0 picks from the table; otherwise the next one makes a number
    uint32_t cp = kPages[data[0] % kPageCount];
    if (data[0] >= 0xF0)
        cp = static_cast<uint32_t>(data[0] & 0x0F) << 8 | data[1];
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    const bool supported = plat::IsCodePageSupported(cp);

    // narrow bytes of the page -> UTF-16 and back
    std::u16string wide;
    if (plat::NarrowToWide(cp, text, &wide) != supported)
        Fail();
    if (!supported) {
        if (!wide.empty())
            Fail();
        std::string out = "x";
        if (plat::Utf8ToNarrow(cp, text, &out) || !out.empty())
            Fail();
        return 0;
    }
    if (wide.size() > 2 * text.size() + 2)
        Fail();
    std::string narrow;
    if (!plat::WideToNarrow(cp, wide, &narrow))
        Fail();
    if (cp == plat::kCodePageAnsi && narrow != text)
        Fail(); // every byte of the ANSI page round-trips
    std::u16string wide2;
    std::string narrow2;
    if (!plat::NarrowToWide(cp, narrow, &wide2) || !plat::WideToNarrow(cp, wide2, &narrow2))
        Fail();
    if (narrow2 != narrow)
        Fail();

    // the text as the application's UTF-16 units (any, unpaired surrogates too)
    std::u16string units(text.size() / 2, u'\0');
    std::memcpy(units.data(), text.data(), units.size() * sizeof(char16_t));
    std::string fromUnits;
    if (!plat::WideToNarrow(cp, units, &fromUnits) || fromUnits.size() > 8 * units.size() + 16)
        Fail();
    std::u16string back;
    if (!plat::NarrowToWide(cp, fromUnits, &back) || back.size() > 2 * fromUnits.size() + 2)
        Fail();

    // the text as the application's UTF-8
    std::string fromUtf8, utf8;
    if (!plat::Utf8ToNarrow(cp, text, &fromUtf8) || !plat::NarrowToUtf8(cp, fromUtf8, &utf8))
        Fail();
    if (fromUtf8.size() > 8 * text.size() + 16)
        Fail();
    return 0;
}

// GUID text (from the registry), UTF-8 and UTF-16 strings (from applications) and numbers in text
// (arguments converted by the standard dispatch).
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/variant.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    // a GUID that parses formats back to the same text (upper case)
    if (auto g = plat::ParseGuid(bytes)) {
        std::string upper = bytes;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (plat::FormatGuid(*g) != upper)
            std::abort();
    }

    // UTF-8 -> UTF-16 replaces what is invalid once; the result then round-trips unchanged
    const std::u16string wide = plat::Utf8ToUtf16(bytes);
    const std::string narrow = plat::Utf16ToUtf8(wide);
    if (plat::Utf8ToUtf16(narrow) != wide || plat::Utf16ToUtf8(plat::Utf8ToUtf16(narrow)) != narrow)
        std::abort();

    // the bytes as UTF-16 in a BSTR: length and content kept, NULs included
    std::u16string units(size / 2, u'\0');
    std::memcpy(units.data(), data, units.size() * sizeof(char16_t));
    plat::Bstr b(units);
    if (!b.Get() || b.View() != units)
        std::abort();
    const std::string utf8 = b.Utf8();
    if (plat::Utf16ToUtf8(plat::Utf8ToUtf16(utf8)) != utf8)
        std::abort();

    // text to number and back
    plat::VARIANT text, number, back;
    plat::VariantSetBstr(&text, plat::BstrAlloc(units));
    if (plat::VariantChangeType(&number, &text, plat::VT_I4) == plat::S_OK) {
        if (plat::VariantChangeType(&back, &number, plat::VT_BSTR) != plat::S_OK)
            std::abort();
        plat::VARIANT again;
        if (plat::VariantChangeType(&again, &back, plat::VT_I4) != plat::S_OK || again.lVal != number.lVal)
            std::abort();
        plat::VariantClear(&back);
    }
    plat::VariantClear(&number);
    plat::VariantClear(&text);
    return 0;
}

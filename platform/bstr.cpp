/*
 * Allocates, measures and frees length-prefixed UTF-16 strings, and converts between UTF-8 and
 * UTF-16. A string is one malloc block whose pointer is handed out four bytes in, so length and
 * release both step back to the header first. The UTF-8 wrappers join the two halves: decode, then
 * allocate, or view, then encode.
 */
#include "platform/bstr.h"

#include <cstdlib>
#include <cstring>

namespace plat {

namespace {

// The allocation: byte length, characters, terminating NUL. The characters start 4 bytes in, so
// they keep the 2-byte alignment UTF-16 needs.
constexpr size_t kHeader = sizeof(uint32_t);

// Valid only for a non-null pointer made by BstrAllocLen; callers test for null first.
uint32_t* HeaderOf(BSTR b)
{
    return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(b) - kHeader);
}

constexpr char16_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

} // namespace

BSTR BstrAllocLen(const OLECHAR* text, uint32_t length)
{
    // The limit keeps the byte count within the 32-bit header: 0x3FFFFFF0 characters are
    // 0x7FFFFFE0 bytes.
    if (length > kBstrMaxChars)
        return nullptr;
    const size_t bytes = size_t{length} * sizeof(OLECHAR);
    // Three characters take 4 + 6 + 2 = 12 bytes, and the header then holds 6, without the
    // terminator.
    char* block = static_cast<char*>(std::malloc(kHeader + bytes + sizeof(OLECHAR)));
    if (!block)
        return nullptr;
    const auto byteLen = static_cast<uint32_t>(bytes);
    std::memcpy(block, &byteLen, kHeader);
    BSTR b = reinterpret_cast<BSTR>(block + kHeader);
    if (text)
        std::memcpy(b, text, bytes);
    else
        std::memset(b, 0, bytes);
    b[length] = u'\0';
    return b;
}

BSTR BstrAlloc(std::u16string_view text)
{
    // Must come before the cast below, which would cut a huge size down to a small one.
    if (text.size() > kBstrMaxChars)
        return nullptr;
    // a view of no characters may have no data pointer: still a real (empty) BSTR
    static constexpr OLECHAR kNone[1] = {};
    return BstrAllocLen(text.empty() ? kNone : text.data(), static_cast<uint32_t>(text.size()));
}

void BstrFree(BSTR b)
{
    if (b)
        std::free(HeaderOf(b));
}

uint32_t BstrByteLen(BSTR b)
{
    if (!b)
        return 0;
    uint32_t len = 0;
    std::memcpy(&len, HeaderOf(b), sizeof len);
    return len;
}

uint32_t BstrLen(BSTR b)
{
    return BstrByteLen(b) / sizeof(OLECHAR);
}

std::u16string_view BstrView(BSTR b)
{
    return b ? std::u16string_view(b, BstrLen(b)) : std::u16string_view();
}

bool BstrReplace(BSTR* slot, std::u16string_view text)
{
    if (!slot)
        return false;
    // Allocating before freeing keeps the old string on failure and lets `text` be a view into
    // that same string.
    BSTR fresh = BstrAlloc(text);
    if (!fresh)
        return false;
    BstrFree(*slot);
    *slot = fresh;
    return true;
}

std::u16string Utf8ToUtf16(std::string_view in)
{
    std::u16string out;
    // Enough for any input: no sequence yields more units than it has bytes, four bytes giving at
    // most two.
    out.reserve(in.size());
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const size_t n = in.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        }
        // lead byte: length and the allowed range of the first continuation byte (no overlong
        // forms, no surrogates, nothing above U+10FFFF)
        int need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        uint32_t cp = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            cp = c & 0x0F;
            // After E0, a byte below A0 would encode a value under 0x800; after ED, one above 9F
            // would give a surrogate.
            lo = c == 0xE0 ? 0xA0 : 0x80;
            hi = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            cp = c & 0x07;
            // F0 90 starts at U+10000 and F4 8F ends at U+10FFFF.
            lo = c == 0xF0 ? 0x90 : 0x80;
            hi = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            // A stray continuation byte, C0, C1 or anything from F5 up costs one byte and one
            // replacement.
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < need; ++k, ++j) {
            const unsigned char b = j < n ? s[j] : 0;
            const bool inRange = k == 0 ? (b >= lo && b <= hi) : IsContinuation(b);
            if (j >= n || !inRange) {
                ok = false;
                break;
            }
            // E2 82 AC goes 0x2, 0x82, 0x20AC.
            cp = (cp << 6) | (b & 0x3F);
        }
        if (!ok) {
            out.push_back(kReplacement); // one replacement for the valid prefix read so far
            // The offending byte is not consumed: E2 82 41 gives one U+FFFD and then "A".
            i = j;
            continue;
        }
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, which splits into D83D and DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i = j;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view in)
{
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        uint32_t cp = in[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            // The reverse of the split above: D83D DE00 gives 0x1F600. The extra step of `i` then
            // skips the low half.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00u);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement; // unpaired surrogate
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            // U+1F600 becomes F0 9F 98 80.
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

BSTR BstrFromUtf8(std::string_view utf8)
{
    return BstrAlloc(Utf8ToUtf16(utf8));
}

std::string BstrToUtf8(BSTR b)
{
    // A null BSTR gives an empty string, and NULs inside the text are kept.
    return Utf16ToUtf8(BstrView(b));
}

} // namespace plat

#include "platform/codepage.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <vector>

#include "platform/bstr.h"

namespace plat {

namespace {

// Bytes 0x80..0x9F of code page 1252; the five holes map to the C1 control of the same number.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char16_t Cp1252ToUnit(unsigned char b)
{
    return (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : static_cast<char16_t>(b);
}

char Cp1252FromUnit(char16_t u)
{
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF))
        return static_cast<char>(u);
    for (int i = 0; i < 32; ++i) {
        if (kCp1252High[i] == u)
            return static_cast<char>(0x80 + i);
    }
    return '?';
}

const char* Utf16Name()
{
    return std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
}

std::string IconvName(uint32_t cp)
{
    switch (cp) {
    case 54936:
        return "GB18030";
    case 1048:
        return "RK1048"; // KZ-1048
    default:
        return "CP" + std::to_string(cp); // CP437, CP932, CP936, CP949, CP950, CP850, ...
    }
}

// iconv descriptors are costly to open: each thread keeps the ones it used last, a bounded number
// of them (an application may name any number of code pages, supported or not).
class IconvCache
{
  public:
    ~IconvCache()
    {
        for (auto& e : m_entries) {
            if (e.cd != kNone)
                iconv_close(e.cd);
        }
    }

    // toWide: from the code page to UTF-16, else from UTF-16 to the code page. kNone: unsupported.
    iconv_t Get(uint32_t cp, bool toWide)
    {
        for (auto& e : m_entries) {
            if (e.cp == cp && e.toWide == toWide) {
                if (e.cd != kNone)
                    iconv(e.cd, nullptr, nullptr, nullptr, nullptr); // back to the initial state
                return e.cd;
            }
        }
        const std::string name = IconvName(cp);
        iconv_t cd = toWide ? iconv_open(Utf16Name(), name.c_str()) : iconv_open(name.c_str(), Utf16Name());
        if (m_entries.size() >= kMaxEntries) { // the one opened first goes
            if (m_entries.front().cd != kNone)
                iconv_close(m_entries.front().cd);
            m_entries.erase(m_entries.begin());
        }
        m_entries.push_back({cp, toWide, cd});
        return cd;
    }

    static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
    static constexpr size_t kMaxEntries = 32;

  private:
    struct Entry
    {
        uint32_t cp;
        bool toWide;
        iconv_t cd;
    };
    std::vector<Entry> m_entries;
};

iconv_t CachedIconv(uint32_t cp, bool toWide)
{
    thread_local IconvCache cache;
    return cache.Get(cp, toWide);
}

bool IsHighSurrogate(char16_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(char16_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Runs iconv over the whole input; at a unit it cannot convert it emits `bad` and skips the unit
// (`unit` answers how many input bytes that unit takes).
template <class Out, class SkipFn>
void RunIconv(iconv_t cd, const char* in, size_t inLen, Out* out, typename Out::value_type bad, SkipFn unit)
{
    using Ch = typename Out::value_type;
    char buf[1024];
    char* src = const_cast<char*>(in);
    size_t left = inLen;
    auto take = [&](char* dst) {
        out->append(reinterpret_cast<const Ch*>(buf), static_cast<size_t>(dst - buf) / sizeof(Ch));
    };
    while (left > 0) {
        char* dst = buf;
        size_t room = sizeof buf;
        const size_t r = iconv(cd, &src, &left, &dst, &room);
        const int err = errno;
        take(dst);
        if (r != static_cast<size_t>(-1) || err == E2BIG)
            continue;
        out->push_back(bad);
        if (err != EILSEQ)
            break; // EINVAL: the input ends inside a character
        const size_t skip = std::min(left, unit(src, left));
        src += skip;
        left -= skip;
    }
    char* dst = buf;
    size_t room = sizeof buf;
    iconv(cd, nullptr, nullptr, &dst, &room); // the final shift state, if the page has one
    take(dst);
}

void NarrowToWideIconv(iconv_t cd, std::string_view in, std::u16string* out)
{
    RunIconv(cd, in.data(), in.size(), out, u'?', [](const char*, size_t) { return size_t{1}; });
}

void WideToNarrowIconv(iconv_t cd, std::u16string_view in, std::string* out)
{
    RunIconv(cd, reinterpret_cast<const char*>(in.data()), in.size() * sizeof(char16_t), out, '?',
             [](const char* p, size_t left) {
                 char16_t u0, u1;
                 std::memcpy(&u0, p, sizeof u0);
                 if (IsHighSurrogate(u0) && left >= 4) {
                     std::memcpy(&u1, p + 2, sizeof u1);
                     if (IsLowSurrogate(u1))
                         return size_t{4};
                 }
                 return size_t{2};
             });
}

} // namespace

bool IsCodePageSupported(uint32_t cp)
{
    if (cp == kCodePageAnsi || cp == kCodePageUtf8)
        return true;
    return CachedIconv(cp, true) != IconvCache::kNone && CachedIconv(cp, false) != IconvCache::kNone;
}

bool NarrowToWide(uint32_t cp, std::string_view in, std::u16string* out)
{
    out->clear();
    if (cp == kCodePageAnsi) {
        out->reserve(in.size());
        for (char c : in)
            out->push_back(Cp1252ToUnit(static_cast<unsigned char>(c)));
        return true;
    }
    if (cp == kCodePageUtf8) {
        *out = Utf8ToUtf16(in);
        return true;
    }
    iconv_t cd = CachedIconv(cp, true);
    if (cd == IconvCache::kNone)
        return false;
    NarrowToWideIconv(cd, in, out);
    return true;
}

bool WideToNarrow(uint32_t cp, std::u16string_view in, std::string* out)
{
    out->clear();
    if (cp == kCodePageAnsi) {
        out->reserve(in.size());
        for (size_t i = 0; i < in.size(); ++i) {
            out->push_back(Cp1252FromUnit(in[i]));
            // a surrogate pair is one character: one '?'
            if (IsHighSurrogate(in[i]) && i + 1 < in.size() && IsLowSurrogate(in[i + 1]))
                ++i;
        }
        return true;
    }
    if (cp == kCodePageUtf8) {
        *out = Utf16ToUtf8(in);
        return true;
    }
    iconv_t cd = CachedIconv(cp, false);
    if (cd == IconvCache::kNone)
        return false;
    WideToNarrowIconv(cd, in, out);
    return true;
}

bool NarrowToUtf8(uint32_t cp, std::string_view in, std::string* out)
{
    std::u16string wide;
    if (!NarrowToWide(cp, in, &wide)) {
        out->clear();
        return false;
    }
    *out = Utf16ToUtf8(wide);
    return true;
}

bool Utf8ToNarrow(uint32_t cp, std::string_view in, std::string* out)
{
    if (!IsCodePageSupported(cp)) {
        out->clear();
        return false;
    }
    return WideToNarrow(cp, Utf8ToUtf16(in), out);
}

} // namespace plat

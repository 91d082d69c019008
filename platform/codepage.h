// Code pages: conversions between narrow text in a Windows code page and UTF-16 or UTF-8.
//
// 1252 (the ANSI code page) is our own table in which every one of the 256 bytes round-trips
// (0x81, 0x8D, 0x8F, 0x90 and 0x9D map to U+0081, U+008D, ...). 65001 is UTF-8 by the BSTR module's
// converters (a malformed sequence or an unpaired surrogate becomes U+FFFD). The other pages go
// through iconv: 437, 932, 936, 949, 950, 54936 (GB18030), 1048 (KZ-1048), and any other number n
// as iconv's "CPn" when iconv knows it. A character that does not map, and a byte sequence that is
// not valid in the source page, becomes '?'.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

constexpr uint32_t kCodePageAnsi = 1252;
constexpr uint32_t kCodePageUtf8 = 65001;

// The ANSI code page of this system (1252).
inline uint32_t AnsiCodePage()
{
    return kCodePageAnsi;
}

// True when conversions with `cp` are possible here.
bool IsCodePageSupported(uint32_t cp);

// Each conversion answers false (and leaves `out` empty) only for a code page that is not
// supported; unmappable characters never fail a conversion, they become '?'.
bool NarrowToWide(uint32_t cp, std::string_view in, std::u16string* out);
bool WideToNarrow(uint32_t cp, std::u16string_view in, std::string* out);
bool NarrowToUtf8(uint32_t cp, std::string_view in, std::string* out);
bool Utf8ToNarrow(uint32_t cp, std::string_view in, std::string* out);

} // namespace plat

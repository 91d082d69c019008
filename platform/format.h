// Type-safe formatting for printf-style format strings. The arguments are captured as FmtArg
// values (their real type, not the width the format's size letter claims), so no C varargs are
// involved and a "%ld" given an int is as safe as one given a long.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace plat {

struct FmtArg {
    enum class Kind : uint8_t { Int, UInt, Double, Str, Ptr };
    Kind kind;
    // Kind::Int: the width the argument is passed with (a short as an int), which the unsigned
    // conversions keep
    uint8_t bytes = 8;
    union {
        int64_t i;
        uint64_t u;
        double d;
        const void* p;
    };
    std::string_view s; // Kind::Str; a null char pointer becomes "(null)"

    template <class T>
        requires(std::is_integral_v<T> && std::is_signed_v<T>)
    FmtArg(T v) : kind(Kind::Int), bytes(sizeof(T) < 4 ? 4 : sizeof(T)), i(v) {}
    template <class T>
        requires(std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
    FmtArg(T v) : kind(Kind::UInt), u(v) {}
    FmtArg(bool v) : kind(Kind::Int), i(v ? 1 : 0) {}
    template <class T>
        requires std::is_enum_v<T>
    FmtArg(T v) : FmtArg(static_cast<std::underlying_type_t<T>>(v)) {}
    FmtArg(double v) : kind(Kind::Double), d(v) {}
    FmtArg(float v) : kind(Kind::Double), d(v) {}
    FmtArg(const char* v) : kind(Kind::Str), p(v), s(v ? std::string_view(v) : std::string_view("(null)")) {}
    FmtArg(char* v) : FmtArg(static_cast<const char*>(v)) {}
    FmtArg(std::string_view v) : kind(Kind::Str), p(v.data()), s(v) {}
    FmtArg(const std::string& v) : kind(Kind::Str), p(v.data()), s(v) {}
    FmtArg(const void* v) : kind(Kind::Ptr), p(v) {}
    FmtArg(void* v) : kind(Kind::Ptr), p(v) {}
    FmtArg(std::nullptr_t) : kind(Kind::Ptr), p(nullptr) {}

    // The argument as an integer whatever its kind (a string or pointer gives its address, a real
    // number is truncated and clamped, NaN gives 0); the unsigned form is the same bits, as wide as
    // the argument is passed (a 32-bit -1 is 0xFFFFFFFF, as is a 16-bit one, raised to int).
    int64_t AsInt() const;
    uint64_t AsUInt() const
    {
        const uint64_t v = static_cast<uint64_t>(AsInt());
        return kind == Kind::Int && bytes < 8 ? v & ((uint64_t{1} << (8 * bytes)) - 1) : v;
    }
};

// What a string or character argument may bring into the text: its bytes as they are, or printable
// text only (AppendPrintable), so that text from outside (a file, the registry store, an application,
// a device) cannot end a line or steer the terminal that shows it.
enum class Fields : uint8_t { AsGiven, Printable };

// Renders `fmt` by the C library's printf rules (flags, width, precision, size letters ignored
// in favour of the argument's real type). Missing arguments render as nothing; surplus ones are
// ignored. The result is cut at `maxLen` characters. The format's own text is kept as it is.
constexpr size_t kFormatMaxLen = 4095;
std::string FormatPrintf(std::string_view fmt, std::span<const FmtArg> args, size_t maxLen = kFormatMaxLen,
                         Fields fields = Fields::AsGiven);

// The value of a hexadecimal digit (0-9, a-f, A-F); -1 for any other character.
int HexDigit(char c);

// Whether a line feed of the text stays one (for a message of several lines) or is written \x0A.
enum class LineFeeds : uint8_t { Escaped, Kept };

// Appends `text` as printable text: every C0 control but tab (ESC as \x1B, a line feed as \x0A
// unless kept), DEL, and every C1 control, whether encoded as UTF-8 (U+0080-U+009F: CSI, c2 9b, as
// \xC2\x9B) or as a byte of 0x80-0x9F outside a valid UTF-8 sequence, is written \xNN; so are the
// line and paragraph separators U+2028 and U+2029 (line ends to a reader of Unicode, as U+0085 is)
// and the bidi controls U+202A-U+202E and U+2066-U+2069 (they reorder a line unseen), as their UTF-8
// bytes (\xE2\x80\xA8); printable UTF-8 and other bytes stay. Text from outside (a file, the
// registry store, an application, a device) so cannot end a line, disguise one or steer the terminal
// that shows it.
void AppendPrintable(std::string* out, std::string_view text, LineFeeds feeds = LineFeeds::Escaped);
inline std::string Printable(std::string_view text, LineFeeds feeds = LineFeeds::Escaped)
{
    std::string out;
    AppendPrintable(&out, text, feeds);
    return out;
}

// FormatPrintf of the arguments `a`, each string and character one as `fields` says.
template <class... A> std::string FormatFields(Fields fields, std::string_view fmt, const A&... a)
{
    if constexpr (sizeof...(A) == 0) {
        return FormatPrintf(fmt, {}, kFormatMaxLen, fields);
    } else {
        const FmtArg arr[] = {FmtArg(a)...};
        return FormatPrintf(fmt, arr, kFormatMaxLen, fields);
    }
}

// FormatPrintf with every argument as given: for text that must keep its bytes (a key's path in the
// registry store, a named object's name, a file's contents), not for a message that carries text
// from outside (PrintableFormat).
template <class... A> std::string Format(std::string_view fmt, const A&... a)
{
    return FormatFields(Fields::AsGiven, fmt, a...);
}

// A message: Format with every string and character argument made printable (Fields::Printable),
// its line feeds as \x0A too, so that a value, a name, a path or a peer's bytes cannot make up a line
// of its own; only the format's own text breaks lines.
template <class... A> std::string PrintableFormat(std::string_view fmt, const A&... a)
{
    return FormatFields(Fields::Printable, fmt, a...);
}

} // namespace plat

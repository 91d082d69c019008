/*
 * Renders printf-style text from typed arguments and turns control characters into visible
 * escapes. FormatPrintf walks the format once, copying plain text and reducing each conversion to
 * a short spec of flags, width and precision. AppendOne then adds the size letters that fit the
 * stored value and lets snprintf do the work, except for strings, which it cuts and pads itself.
 * Under Fields::Printable, string and character arguments first go through AppendPrintable, which
 * uses Utf8Sequence to tell whole characters from stray bytes.
 */
#include "platform/format.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace plat {

namespace {

// Formats one converted argument with the C library, handing it the type it really has.
void AppendOne(std::string& out, const std::string& spec, char conv, const FmtArg* a, Fields fields)
{
    // Numbers, characters and pointers are built here; what does not fit is dropped at the final
    // append, so "%600d" yields 511 characters.
    char buf[512];
    int n = 0;
    std::string f = spec; // "%" flags width precision, without size letters and conversion
    if (a == nullptr)
        return;
    switch (conv) {
    case 'd':
    case 'i':
        // AsInt gives 64 bits whatever the argument was, so the size must be "ll" or snprintf
        // would read the wrong type.
        f += "lld";
        n = std::snprintf(buf, sizeof buf, f.c_str(), static_cast<long long>(a->AsInt()));
        break;
    case 'u':
    case 'x':
    case 'X':
    case 'o': {
        f += "ll";
        f += conv;
        const uint64_t v = a->AsUInt();
        n = std::snprintf(buf, sizeof buf, f.c_str(), static_cast<unsigned long long>(v));
        break;
    }
    case 'c': {
        f += 'c';
        if (a->kind == FmtArg::Kind::Str)
            return;
        // Only the low byte counts, as in C: 321 becomes 65, 'A'.
        const int v = static_cast<unsigned char>(a->AsInt());
        // Printable returns one byte when it keeps the character and four, such as \x1B, when it
        // escapes it; the longer form needs 's' in place of 'c' and still gets the field's width.
        if (const std::string shown = Printable(std::string(1, static_cast<char>(v)));
            fields == Fields::Printable && shown.size() > 1) {
            f.back() = 's';
            n = std::snprintf(buf, sizeof buf, f.c_str(), shown.c_str());
            break;
        }
        n = std::snprintf(buf, sizeof buf, f.c_str(), v);
        break;
    }
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G': {
        f += conv;
        double v = a->kind == FmtArg::Kind::Double ? a->d
                   : a->kind == FmtArg::Kind::Int  ? static_cast<double>(a->i)
                                                   : static_cast<double>(a->u);
        n = std::snprintf(buf, sizeof buf, f.c_str(), v);
        break;
    }
    case 's': {
        if (a->kind != FmtArg::Kind::Str)
            return;
        f += ".*s";
        // a precision in the spec would clash with ".*": honour the smaller of both
        size_t dot = spec.find('.');
        size_t len = a->s.size();
        if (dot != std::string::npos) {
            // "%.s" has no digits after the dot, which parses as 0 and prints no text, as in C.
            len = std::min<size_t>(len, std::strtoul(spec.c_str() + dot + 1, nullptr, 10));
            f = spec.substr(0, dot) + ".*s";
        }
        // The precision counts bytes of the argument, the width counts the escaped text: "%.1s" of
        // an ESC byte gives all four characters of \x1B.
        std::string tmp =
            fields == Fields::Printable ? Printable(a->s.substr(0, len)) : std::string(a->s.substr(0, len));
        // strings may be long: format width only, append the text directly
        int width = 0;
        bool left = false;
        // The width starts at the first digit from 1 to 9, so in "%-010s" the 0 passes as a flag
        // and atoi reads 10, stopping at the dot.
        for (size_t k = 1; k < f.size(); ++k) {
            if (f[k] == '-')
                left = true;
            else if (f[k] >= '1' && f[k] <= '9') {
                width = std::atoi(f.c_str() + k);
                break;
            } else if (f[k] == '.')
                break;
        }
        if (!left && static_cast<int>(tmp.size()) < width)
            out.append(static_cast<size_t>(width) - tmp.size(), ' ');
        out += tmp;
        if (left && static_cast<int>(tmp.size()) < width)
            out.append(static_cast<size_t>(width) - tmp.size(), ' ');
        return;
    }
    case 'p': {
        f += 'p';
        n = std::snprintf(buf, sizeof buf, f.c_str(), a->p);
        break;
    }
    default:
        return;
    }
    // snprintf returns the length it wanted, not the length that fitted, and a negative value on
    // error, so the count is capped at what the buffer holds.
    if (n > 0)
        out.append(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

} // namespace

int64_t FmtArg::AsInt() const
{
    switch (kind) {
    case Kind::Int:
        return i;
    case Kind::UInt:
        return static_cast<int64_t>(u);
    case Kind::Double:
        if (!(d == d))
            return 0;
        // The constant is 2^63, one above INT64_MAX. Converting a double outside the range is
        // undefined, so both limits are tested before the cast.
        if (d >= 9.2233720368547758e18)
            return INT64_MAX;
        if (d <= -9.2233720368547758e18)
            return INT64_MIN;
        return static_cast<int64_t>(d);
    case Kind::Str:
    case Kind::Ptr:
        break;
    }
    // The string constructors set p as well, so both kinds can be read through it.
    return static_cast<int64_t>(reinterpret_cast<intptr_t>(p));
}

namespace {

// The length of the valid UTF-8 sequence of two to four bytes at the start of `text` (shortest
// form, no surrogate, at most U+10FFFF), and its code point; 0 when there is none.
size_t Utf8Sequence(std::string_view text, uint32_t* point)
{
    const auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    // `text` must not be empty: its first byte is read before any length check.
    const unsigned char lead = at(0);
    size_t len = 0;
    uint32_t cp = 0, least = 0;
    // C0 and C1 could only start overlong forms, and 80 to BF only continue a sequence, so these
    // leads fall through to the 0 below.
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2, cp = lead & 0x1Fu, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3, cp = lead & 0x0Fu, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4, cp = lead & 0x07u, least = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < len)
        return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((at(k) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 80 A8 goes from 2 to 0x80 to 0x2028.
        cp = (cp << 6) | (at(k) & 0x3Fu);
    }
    // `least` catches overlong forms: E0 80 80 decodes to 0, below 0x800. `point` is written only
    // on success.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    *point = cp;
    return len;
}

// The line and paragraph separators (line ends to a reader of Unicode) and the bidi embeddings,
// overrides and isolates with their ends (they reorder what a line shows).
bool IsLineEndOrBidiControl(uint32_t point)
{
    return (point >= 0x2028 && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069);
}

} // namespace

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void AppendPrintable(std::string* out, std::string_view text, LineFeeds feeds)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const auto escape = [&](std::string_view bytes) {
        for (const char c : bytes) {
            const auto b = static_cast<unsigned char>(c);
            // The array has no terminating zero, hence the append with an explicit size.
            const char esc[] = {'\\', 'x', kDigits[b >> 4], kDigits[b & 0x0F]};
            out->append(esc, sizeof esc);
        }
    };
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if ((b < 0x20 && b != '\t' && !(b == '\n' && feeds == LineFeeds::Kept)) || b == 0x7F)
                escape(text.substr(i, 1));
            else
                out->push_back(text[i]);
            ++i;
            continue;
        }
        uint32_t point = 0;
        if (const size_t len = Utf8Sequence(text.substr(i), &point); len > 0) {
            // Valid sequences start at U+0080, so the first test picks out just the C1 controls.
            if (point <= 0x9F || IsLineEndOrBidiControl(point))
                escape(text.substr(i, len)); // a C1 control, a line end or a hidden reordering
            else
                out->append(text.substr(i, len));
            i += len;
            continue;
        }
        // a byte outside valid UTF-8: a C1 control to a terminal of 8-bit characters
        if (b <= 0x9F)
            escape(text.substr(i, 1));
        else
            out->push_back(text[i]);
        // Only one byte is passed over after a failed sequence, so a valid character right behind
        // a stray byte is still recognised.
        ++i;
    }
}

std::string FormatPrintf(std::string_view fmt, std::span<const FmtArg> args, size_t maxLen, Fields fields)
{
    std::string out;
    size_t next = 0;
    // One append may overshoot maxLen; the loop then stops and the resize at the end trims the
    // excess.
    for (size_t i = 0; i < fmt.size() && out.size() < maxLen; ++i) {
        char ch = fmt[i];
        if (ch != '%') {
            out += ch;
            continue;
        }
        if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        std::string spec = "%";
        size_t j = i + 1;
        while (j < fmt.size() && std::string_view("-+ #0").find(fmt[j]) != std::string_view::npos)
            spec += fmt[j++];
        // The spec holds at most eight characters here, '%' and flags included: "%123456789d"
        // keeps 1234567 and the next loop skips 89.
        while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9' && spec.size() < 8)
            spec += fmt[j++];
        while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9')
            ++j; // absurd widths are cut
        if (j < fmt.size() && fmt[j] == '.') {
            spec += fmt[j++];
            size_t digits = 0;
            while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') {
                // Three digits are kept and the rest skipped, so ".12345" becomes ".123".
                if (digits++ < 3)
                    spec += fmt[j];
                ++j;
            }
        }
        while (j < fmt.size() && std::string_view("hlLqjzt").find(fmt[j]) != std::string_view::npos)
            ++j; // size letters: the argument's own type decides
        // A format that ends inside a conversion drops it: "100%" gives "100".
        if (j >= fmt.size())
            break;
        const char conv = fmt[j];
        const FmtArg* a = next < args.size() ? &args[next] : nullptr;
        // The argument is used up even if the conversion prints nothing, which keeps later ones in
        // step.
        ++next;
        AppendOne(out, spec, conv, a, fields);
        i = j;
    }
    if (out.size() > maxLen)
        out.resize(maxLen);
    return out;
}

} // namespace plat

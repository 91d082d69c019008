#include "platform/format.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace plat {

namespace {

// Formats one converted argument with the C library, handing it the type it really has.
void AppendOne(std::string& out, const std::string& spec, char conv, const FmtArg* a, Fields fields)
{
    char buf[512];
    int n = 0;
    std::string f = spec; // "%" flags width precision, without size letters and conversion
    if (a == nullptr)
        return;
    switch (conv) {
    case 'd':
    case 'i':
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
        const int v = static_cast<unsigned char>(a->AsInt());
        if (fields == Fields::Printable && (v < 0x20 || v == 0x7F) && v != '\t') {
            f.back() = 's';
            const std::string shown = Printable(std::string(1, static_cast<char>(v)));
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
            len = std::min<size_t>(len, std::strtoul(spec.c_str() + dot + 1, nullptr, 10));
            f = spec.substr(0, dot) + ".*s";
        }
        std::string tmp =
            fields == Fields::Printable ? Printable(a->s.substr(0, len)) : std::string(a->s.substr(0, len));
        // strings may be long: format width only, append the text directly
        int width = 0;
        bool left = false;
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
        if (d >= 9.2233720368547758e18)
            return INT64_MAX;
        if (d <= -9.2233720368547758e18)
            return INT64_MIN;
        return static_cast<int64_t>(d);
    case Kind::Str:
    case Kind::Ptr:
        break;
    }
    return static_cast<int64_t>(reinterpret_cast<intptr_t>(p));
}

void AppendPrintable(std::string* out, std::string_view text)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && b != '\t') || b == 0x7F) {
            const char esc[] = {'\\', 'x', kDigits[b >> 4], kDigits[b & 0x0F]};
            out->append(esc, sizeof esc);
        } else {
            out->push_back(c);
        }
    }
}

std::string FormatPrintf(std::string_view fmt, std::span<const FmtArg> args, size_t maxLen, Fields fields)
{
    std::string out;
    size_t next = 0;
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
        while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9' && spec.size() < 8)
            spec += fmt[j++];
        while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9')
            ++j; // absurd widths are cut
        if (j < fmt.size() && fmt[j] == '.') {
            spec += fmt[j++];
            size_t digits = 0;
            while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') {
                if (digits++ < 3)
                    spec += fmt[j];
                ++j;
            }
        }
        while (j < fmt.size() && std::string_view("hlLqjzt").find(fmt[j]) != std::string_view::npos)
            ++j; // size letters: the argument's own type decides
        if (j >= fmt.size())
            break;
        const char conv = fmt[j];
        const FmtArg* a = next < args.size() ? &args[next] : nullptr;
        ++next;
        AppendOne(out, spec, conv, a, fields);
        i = j;
    }
    if (out.size() > maxLen)
        out.resize(maxLen);
    return out;
}

} // namespace plat

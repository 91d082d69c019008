/*
 * Builds the POSIX name from left to right: the drive's folder first, if any, then the remaining
 * text with its separators turned.
 */
#include "platform/path.h"

#include <cstdlib>

namespace plat {

std::string PosixPath(std::string_view in)
{
    std::string out;
    const bool drive =
        in.size() >= 2 && in[1] == ':' && ((in[0] >= 'A' && in[0] <= 'Z') || (in[0] >= 'a' && in[0] <= 'z'));
    if (drive) {
        const char* root = std::getenv("KRV_DRIVES");
        const std::string_view rest = in.substr(2);
        if (root && *root) {
            out = root;
            if (out.back() != '/')
                out += '/';
            // Setting bit 0x20 lowers an ASCII letter: 'C' (0x43) becomes 'c' (0x63).
            out += static_cast<char>(in[0] | 0x20);
            // "C:a" brings no separator of its own, so one is added: "$KRV_DRIVES/c/a".
            if (!rest.empty() && rest[0] != '\\' && rest[0] != '/')
                out += '/';
        }
        in = rest;
    }
    out.reserve(out.size() + in.size());
    for (char c : in)
        out += c == '\\' ? '/' : c;
    return out;
}

} // namespace plat

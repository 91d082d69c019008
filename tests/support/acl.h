// Access ACLs for the tests, as an administrator's setfacl would leave them, without the acl tools:
// the value of the attribute system.posix_acl_access built here and set with setxattr (the kernel
// checks it and takes the mode's group bits from its mask, as for setfacl).
#pragma once

#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace krvtest {

// Sets the access ACL of `path` from setfacl's short text ("u::rwx,u:54321:rwx,g::r-x,m::rwx,o::r-x":
// u, g, m, o; a number after the first colon names a user or group); 0, else the errno (ENOTSUP: the
// file system keeps no ACLs, EINVAL: the text or the ACL is not valid).
inline int SetAccessAcl(const std::string& path, const std::string& text)
{
    struct Entry {
        uint16_t tag, perm;
        uint32_t id;
    };
    std::vector<Entry> entries;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, ',');) {
        const size_t a = part.find(':'), b = part.find(':', a + 1);
        if (a != 1 || b == std::string::npos || part.size() != b + 4)
            return EINVAL;
        const bool named = b > a + 1;
        uint16_t tag = 0;
        switch (part[0]) {
        case 'u': tag = named ? 0x02 : 0x01; break;
        case 'g': tag = named ? 0x08 : 0x04; break;
        case 'm': tag = 0x10; break;
        case 'o': tag = 0x20; break;
        default: return EINVAL;
        }
        const std::string rwx = part.substr(b + 1);
        const uint16_t perm = (rwx[0] == 'r' ? 4 : 0) | (rwx[1] == 'w' ? 2 : 0) | (rwx[2] == 'x' ? 1 : 0);
        const uint32_t id = named ? static_cast<uint32_t>(std::stoul(part.substr(a + 1, b - a - 1))) : UINT32_MAX;
        entries.push_back({tag, perm, id});
    }
    // the kernel takes the entries in the order of their tags, and named ones by their ids
    std::sort(entries.begin(), entries.end(),
              [](const Entry& x, const Entry& y) { return x.tag != y.tag ? x.tag < y.tag : x.id < y.id; });
    std::string value;
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            value.push_back(static_cast<char>((v >> (8 * i)) & 0xFF)); // little-endian
    };
    put(2, 4); // the version
    for (const Entry& e : entries) {
        put(e.tag, 2);
        put(e.perm, 2);
        put(e.id, 4);
    }
    return setxattr(path.c_str(), "system.posix_acl_access", value.data(), value.size(), 0) == 0 ? 0 : errno;
}

} // namespace krvtest

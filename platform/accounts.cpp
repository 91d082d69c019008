#include "platform/accounts.h"

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <vector>

namespace plat {

namespace {

constexpr size_t kMaxEntry = size_t{1} << 20; // bytes of one passwd or group entry

// One entry read by `get` (getpwuid_r, getgrgid_r) into a buffer that grows while it is too small.
template <class Entry, class Id>
std::string NameOf(int (*get)(Id, Entry*, char*, size_t, Entry**), Id id, char* Entry::*name)
{
    std::vector<char> buf(16384);
    for (;;) {
        Entry entry{};
        Entry* found = nullptr;
        const int rc = get(id, &entry, buf.data(), buf.size(), &found);
        if (rc == ERANGE && buf.size() < kMaxEntry) {
            buf.resize(buf.size() * 4);
            continue;
        }
        return rc == 0 && found && entry.*name ? std::string(entry.*name) : std::string();
    }
}

} // namespace

std::string UserNameOf(uid_t uid)
{
    return NameOf(getpwuid_r, uid, &passwd::pw_name);
}

std::string GroupNameOf(gid_t gid)
{
    return NameOf(getgrgid_r, gid, &group::gr_name);
}

} // namespace plat

#include "platform/accounts.h"

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <string>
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

// "name (what N)", or "what N" without a name
std::string Shown(const std::string& name, const char* what, unsigned long id)
{
    std::string number = std::string(what) + " " + std::to_string(id);
    return name.empty() ? number : name + " (" + number + ")";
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

std::string UserShown(uid_t uid)
{
    return Shown(UserNameOf(uid), "uid", static_cast<unsigned long>(uid));
}

std::string GroupShown(gid_t gid)
{
    return Shown(GroupNameOf(gid), "gid", static_cast<unsigned long>(gid));
}

} // namespace plat

// Names of users and groups as the user database gives them, for the messages that name a file's
// owner or group or a port's holder.
#pragma once

#include <sys/types.h>

#include <string>

namespace plat {

// The name of user `uid`, or of group `gid`; "" when the user database has none (or cannot be read).
std::string UserNameOf(uid_t uid);
std::string GroupNameOf(gid_t gid);

// A user or group as a message names it: "alice (uid 1001)", "krv (gid 105)"; the number alone
// ("uid 1001", "gid 105") when the user database has no name for it.
std::string UserShown(uid_t uid);
std::string GroupShown(gid_t gid);

} // namespace plat

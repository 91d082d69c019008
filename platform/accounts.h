// Names of users and groups as the user database gives them, for the messages that name a file's
// owner or group or a port's holder.
#pragma once

#include <sys/types.h>

#include <string>

namespace plat {

// The name of user `uid`, or of group `gid`; "" when the user database has none (or cannot be read).
std::string UserNameOf(uid_t uid);
std::string GroupNameOf(gid_t gid);

} // namespace plat

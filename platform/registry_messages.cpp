// What the registry store's messages say of a failure (registry_parts.h): the system's text for an
// error of a call on the store, its folder or a file beside it and, for a want of permission, what to
// do (a new login, or the owner, group and mode of the store and its folder); and what a file that is
// not a regular file is.
#include "platform/registry_parts.h"

#include "platform/accounts.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace plat::reg::detail {

namespace {

// Whether `gid` is one of the effective user's groups in the user database (getgrouplist) but not one
// of this process's: the user was added to it after this process's login.
bool InGroupButNotYet(gid_t gid)
{
    if (gid == ::getegid())
        return false;
    std::vector<gid_t> mine(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
    const int n = ::getgroups(static_cast<int>(mine.size()), mine.data());
    if (n < 0 || std::find(mine.begin(), mine.begin() + n, gid) != mine.begin() + n)
        return false;
    struct passwd pw{}, *found = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found)
        return false;
    std::vector<gid_t> listed(64);
    int count = static_cast<int>(listed.size());
    while (::getgrouplist(pw.pw_name, pw.pw_gid, listed.data(), &count) < 0 && count > static_cast<int>(listed.size()))
        listed.resize(static_cast<size_t>(count));
    listed.resize(std::min(listed.size(), static_cast<size_t>(std::max(count, 0))));
    return std::find(listed.begin(), listed.end(), gid) != listed.end();
}

// This program's command line, to be run again through sg: its words, each in double quotes where
// the shell needs them; "…" when it cannot be read or a word holds a single quote or a control byte.
std::string CommandLine()
{
    std::string raw(65536, '\0');
    const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd < 0 ? -1 : ::read(fd, raw.data(), raw.size());
    if (fd >= 0)
        ::close(fd);
    if (n <= 0 || static_cast<size_t>(n) == raw.size())
        return "…";
    raw.resize(static_cast<size_t>(n));
    if (raw.back() == '\0')
        raw.pop_back();
    std::string line;
    size_t start = 0;
    for (;;) {
        const size_t end = std::min(raw.find('\0', start), raw.size());
        const std::string_view word(raw.data() + start, end - start);
        const bool plain = !word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                                   "0123456789_./:=,+@%-") == word.npos;
        if (!line.empty())
            line += ' ';
        if (plain) {
            line += word;
        } else {
            line += '"';
            for (const char c : word) {
                if (c == '\'' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                    return "…";
                if (c == '"' || c == '\\' || c == '$' || c == '`')
                    line += '\\';
                line += c;
            }
            line += '"';
        }
        if (end >= raw.size())
            return line;
        start = end + 1;
    }
}

} // namespace

// The system's text for `e`, an error of a call on the store at `path`, its folder or a file beside
// it. For a want of permission (EACCES, EPERM) it goes on to say what to do: when the group of the
// store's folder or of the store is one of the user's groups in the user database but not yet one of
// this process's, that a new login (or sg) brings it; otherwise the owner, group and mode of the store
// and its folder, as far as they can be seen.
std::string ErrnoText(const std::string& path, int e)
{
    std::string text = std::strerror(e);
    if (e != EACCES && e != EPERM)
        return text;
    const std::string folderPath = FolderOf(path);
    struct stat folder{}, store{};
    const bool haveFolder = ::stat(folderPath.c_str(), &folder) == 0;
    const bool haveStore = ::stat(path.c_str(), &store) == 0;
    for (const auto& [have, st] : {std::pair{haveFolder, folder}, std::pair{haveStore, store}}) {
        if (have && InGroupButNotYet(st.st_gid)) {
            const std::string group = GroupNameOf(st.st_gid);
            return text + ": you are in group " + GroupShown(st.st_gid) +
                   ", but this shell is not yet: log in again, or run the " + "command through sg " + group +
                   " -c '" + CommandLine() + "'";
        }
    }
    auto owner = [](const struct stat& st) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return "owner " + UserShown(st.st_uid) + ", group " + GroupShown(st.st_gid) + ", mode " + mode;
    };
    std::string whose;
    if (haveStore)
        whose = "the store: " + owner(store);
    if (haveFolder)
        whose += (whose.empty() ? "" : "; ") + std::string("its folder ") + folderPath + ": " + owner(folder);
    return whose.empty() ? text : text + " (" + whose + ")";
}

// What a file that is not a regular file is, for the messages that refuse it.
std::string NotRegularText(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISLNK(mode))
        return "a symbolic link";
    return "a special file";
}

} // namespace plat::reg::detail

#include "platform/trusted_path.h"

#include "platform/format.h"
#include "platform/look_again.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace plat {

namespace {

constexpr int kMaxLinks = 40; // as the kernel's own lookup

std::string ModeText(const struct stat& st)
{
    return Format("mode %04o", static_cast<unsigned>(st.st_mode & 07777));
}

// A folder of root's with the sticky bit that others may write (as /tmp): entries may be added by
// anyone, but replaced or removed only by their owner, the folder's owner or root.
bool RootsStickyFolder(const struct stat& st)
{
    return S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & S_ISVTX) && (st.st_mode & (S_IWGRP | S_IWOTH));
}

// The user database is read through calls that share one position for the whole process.
std::mutex g_accountsLock;

} // namespace

bool GroupHoldsOnlyItsOwner(gid_t gid, uid_t owner)
{
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(owner, &pw, buf.data(), buf.size(), &found) != 0 || !found || pw.pw_gid != gid)
        return false;
    const std::string ownerName = pw.pw_name ? pw.pw_name : "";
    std::vector<char> gbuf(65536);
    group gr{};
    group* gfound = nullptr;
    if (getgrgid_r(gid, &gr, gbuf.data(), gbuf.size(), &gfound) != 0 || !gfound)
        return false;
    for (char** m = gr.gr_mem; m && *m; ++m) {
        if (ownerName != *m)
            return false;
    }
    std::lock_guard lock(g_accountsLock);
    setpwent();
    bool alone = true;
    for (;;) {
        passwd other{};
        passwd* next = nullptr;
        const int rc = getpwent_r(&other, buf.data(), buf.size(), &next);
        if (rc == ERANGE) {
            alone = false; // an entry too large to read: not known to be alone
            break;
        }
        if (rc != 0 || !next)
            break;
        if (other.pw_gid == gid && other.pw_uid != owner) {
            alone = false;
            break;
        }
    }
    endpwent();
    return alone;
}

std::string OtherUsersMayChange(const std::string& what, const struct stat& st, bool folder)
{
    const uid_t self = geteuid();
    if (st.st_uid != 0 && st.st_uid != self)
        return Format("%s is owned by uid %u, neither root nor the effective user (uid %u)", what,
                      static_cast<unsigned>(st.st_uid), static_cast<unsigned>(self));
    if (folder && st.st_uid == 0 && (st.st_mode & S_ISVTX))
        return std::string();
    if (st.st_mode & S_IWOTH)
        return Format("%s may be written by every user (%s)", what, ModeText(st));
    if ((st.st_mode & S_IWGRP) && !GroupHoldsOnlyItsOwner(st.st_gid, st.st_uid))
        return Format("%s may be written by its group, gid %u (%s)", what, static_cast<unsigned>(st.st_gid),
                      ModeText(st));
    return std::string();
}

std::string KernelFileSystem(int fd)
{
    struct statfs fs {};
    if (fstatfs(fd, &fs) != 0)
        return Format("its file system cannot be told: %s", std::strerror(errno));
    struct Known {
        unsigned long magic;
        const char* name;
    };
    static const Known kKernel[] = {
        {PROC_SUPER_MAGIC, "procfs"},      {SYSFS_MAGIC, "sysfs"},
        {DEBUGFS_MAGIC, "debugfs"},        {TRACEFS_MAGIC, "tracefs"},
        {SECURITYFS_MAGIC, "securityfs"},  {CGROUP_SUPER_MAGIC, "cgroupfs"},
        {CGROUP2_SUPER_MAGIC, "cgroup2fs"}, {EFIVARFS_MAGIC, "efivarfs"},
        {BPF_FS_MAGIC, "bpffs"},           {DEVPTS_SUPER_MAGIC, "devpts"},
    };
    for (const Known& k : kKernel) {
        if (static_cast<unsigned long>(fs.f_type) == k.magic)
            return Format("it lies on %s, the kernel's own interface", k.name);
    }
    return std::string();
}

WalkedPath::~WalkedPath()
{
    Reset();
}

WalkedPath::WalkedPath(WalkedPath&& other) noexcept
    : m_fd(other.m_fd), m_st(other.m_st), m_name(std::move(other.m_name)), m_resolved(std::move(other.m_resolved))
{
    other.m_fd = -1;
}

WalkedPath& WalkedPath::operator=(WalkedPath&& other) noexcept
{
    if (this != &other) {
        Reset();
        m_fd = other.m_fd;
        m_st = other.m_st;
        m_name = std::move(other.m_name);
        m_resolved = std::move(other.m_resolved);
        other.m_fd = -1;
    }
    return *this;
}

void WalkedPath::Reset()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    m_st = {};
    m_name.clear();
    m_resolved.clear();
}

std::string WalkedPath::ToFolder(const std::string& path, bool make, mode_t mode)
{
    return Walk(path, false, true, make, mode);
}

std::string WalkedPath::ToFile(const std::string& path, bool judgeItsFolder)
{
    return Walk(path, true, judgeItsFolder, false, 0);
}

namespace {

void PushNames(std::deque<std::string>& names, const std::string& path)
{
    std::deque<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        const size_t slash = path.find('/', at);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > at)
            parts.emplace_back(path.substr(at, end - at));
        if (slash == std::string::npos)
            break;
        at = slash + 1;
    }
    names.insert(names.begin(), parts.begin(), parts.end());
}

// One folder of the walk, held open.
struct Step {
    int fd = -1;
    struct stat st {};
    std::string path;
};

std::string Joined(const std::string& folder, const std::string& name)
{
    return folder == "/" ? "/" + name : folder + "/" + name;
}

} // namespace

std::string WalkedPath::Walk(const std::string& input, bool toFile, bool judgeLast, bool make, mode_t mode)
{
    Reset();
    std::string path = input.empty() ? std::string(".") : input;
    if (path.front() != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd))
            return Format("the working folder: %s", std::strerror(errno));
        path = Joined(cwd, path);
    }
    std::vector<Step> stack;
    auto closeAll = [&] {
        for (Step& s : stack)
            close(s.fd);
        stack.clear();
    };
    auto openRoot = [&]() -> std::string {
        closeAll();
        Step root;
        root.fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (root.fd < 0 || fstat(root.fd, &root.st) != 0) {
            const int e = errno;
            if (root.fd >= 0)
                close(root.fd);
            return Format("/: %s", std::strerror(e));
        }
        root.path = "/";
        stack.push_back(root);
        return std::string();
    };
    auto fail = [&](const std::string& why) {
        closeAll();
        return why;
    };
    if (std::string why = openRoot(); !why.empty())
        return why;
    std::deque<std::string> names;
    PushNames(names, path);
    if (toFile && (names.empty() || names.back() == "." || names.back() == ".."))
        return fail(Format("%s: not a file name", input));
    int links = 0;
    Tries replacedTries;
    while (!names.empty()) {
        const std::string name = names.front();
        names.pop_front();
        if (name == ".")
            continue;
        if (name == "..") {
            if (stack.size() > 1) {
                close(stack.back().fd);
                stack.pop_back();
            }
            continue;
        }
        // every folder looked into must be one that nobody else may change: else an entry of it could
        // be replaced between the look and the use (the file's own folder, when the caller judges it,
        // only for a link there)
        const Step& here = stack.back();
        const bool lastName = toFile && names.empty();
        const std::string wrong = OtherUsersMayChange("its folder " + here.path, here.st, true);
        if (!wrong.empty() && (judgeLast || !lastName))
            return fail(wrong);
        const std::string full = Joined(here.path, name);
        struct stat st {};
        if (make && !toFile && fstatat(here.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
            (void)mkdirat(here.fd, name.c_str(), mode); // made in the folder just judged; errors show below
        if (fstatat(here.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const int e = errno;
            if (e == ENOENT && toFile && names.empty()) {
                m_name = name; // a file still to be made
                break;
            }
            return fail(Format("%s: %s", full, std::strerror(e)));
        }
        if (S_ISLNK(st.st_mode)) {
            if (!wrong.empty())
                return fail(Format("%s is a symbolic link, not followed: %s", full, wrong));
            // a link in a sticky folder of root's may have been put there by anyone
            if (RootsStickyFolder(here.st) && st.st_uid != 0 && st.st_uid != geteuid())
                return fail(Format("%s is a symbolic link of uid %u in a folder that every user may write: "
                                   "not followed",
                                   full, static_cast<unsigned>(st.st_uid)));
            if (++links > kMaxLinks)
                return fail(Format("%s: %s", full, std::strerror(ELOOP)));
            std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
            const ssize_t n = readlinkat(here.fd, name.c_str(), target.data(), target.size());
            if (n < 0 || static_cast<size_t>(n) >= target.size())
                return fail(Format("%s: the link cannot be read", full));
            const std::string to(target.data(), static_cast<size_t>(n));
            if (!to.empty() && to.front() == '/') {
                if (std::string why = openRoot(); !why.empty())
                    return fail(why);
            }
            PushNames(names, to);
            continue;
        }
        if (lastName) {
            if (S_ISDIR(st.st_mode))
                return fail(Format("%s is a folder, not a file", full));
            m_name = name;
            break;
        }
        if (!S_ISDIR(st.st_mode))
            return fail(Format("%s is not a folder", full));
        // What is judged of the folder from here on is the folder opened (its own fstat), so one put
        // in its place since the look is simply the one walked; a link or a file put there, or the
        // name removed, is looked at again (Tries).
        BetweenLookAndOpen(full);
        Step next;
        next.fd = openat(here.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next.fd < 0 && (errno == ELOOP || errno == ENOTDIR || errno == ENOENT) && replacedTries.Again()) {
            names.push_front(name);
            continue;
        }
        if (next.fd < 0)
            return fail(Format("%s: %s", full, std::strerror(errno)));
        if (fstat(next.fd, &next.st) != 0) {
            const int e = errno;
            close(next.fd);
            return fail(Format("%s: %s", full, std::strerror(e)));
        }
        next.path = full;
        stack.push_back(next);
    }
    if (toFile && m_name.empty())
        return fail(Format("%s: not a file name", input));
    Step last = stack.back();
    stack.pop_back();
    closeAll();
    m_fd = last.fd;
    m_st = last.st;
    m_resolved = toFile ? Joined(last.path, m_name) : last.path;
    return std::string();
}

} // namespace plat

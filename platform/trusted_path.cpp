#include "platform/trusted_path.h"
#include "platform/accounts.h"

#include "platform/format.h"
#include "platform/look_again.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace plat {

namespace {

constexpr int kMaxLinks = 40; // as the kernel's own lookup

std::string ModeText(const struct stat& st)
{
    return Format("mode %04o", static_cast<unsigned>(st.st_mode & 07777));
}

// The user database is read through calls that share one position for the whole process.
std::mutex g_accountsLock;

constexpr size_t kMaxAccountEntry = size_t{1} << 20; // bytes of one passwd or group entry

// Runs `visit` on each entry of a user database, read with `next` (getpwent_r, getgrent_r) from the
// position its set...ent call put, while `visit` answers true. False when the database could not be
// read to that point (an entry too large, an error): then what it holds is not known.
template <class Entry, class Visit>
bool VisitEntries(int (*next)(Entry*, char*, size_t, Entry**), Visit visit)
{
    std::vector<char> buf(16384);
    for (;;) {
        Entry entry{};
        Entry* got = nullptr;
        const int rc = next(&entry, buf.data(), buf.size(), &got);
        if (rc == ERANGE && buf.size() < kMaxAccountEntry) {
            buf.resize(buf.size() * 4); // the same entry is read again into the larger buffer
            continue;
        }
        if (rc == ENOENT || (rc == 0 && !got))
            return true;
        if (rc != 0)
            return false;
        if (!visit(entry))
            return true;
    }
}

// The entries of an access ACL as the kernel keeps it in the attribute system.posix_acl_access:
// a version word (2), then one entry of tag, permission and id per user or group, little-endian.
constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr uint32_t kAclVersion = 2;
constexpr size_t kAclHeader = 4, kAclEntry = 8;
// the tags read here (the owner's entry and the others' follow the mode)
enum AclTag : uint16_t { kAclUser = 0x02, kAclGroupObj = 0x04, kAclGroup = 0x08, kAclMask = 0x10 };
constexpr uint16_t kAclWrite = 2;

struct AclEntry {
    uint16_t tag;
    uint16_t perm;
    uint32_t id;
};

uint32_t LittleEndian(const unsigned char* p, size_t bytes)
{
    uint32_t v = 0;
    for (size_t i = bytes; i-- > 0;)
        v = (v << 8) | p[i];
    return v;
}

// The access ACL of the file or folder open as `fd`: "" with its entries (none when it has no ACL or
// its file system keeps none), else why it cannot be read.
std::string ReadAccessAcl(int fd, std::vector<AclEntry>& entries)
{
    entries.clear();
    std::vector<unsigned char> value;
    ssize_t n = -1;
    for (int attempt = 0; attempt < 3; ++attempt) { // the ACL may change between the size and the read
        n = fgetxattr(fd, kAccessAcl, nullptr, 0);
        if (n > 0) {
            value.resize(static_cast<size_t>(n));
            n = fgetxattr(fd, kAccessAcl, value.data(), value.size());
        }
        if (n >= 0 || errno != ERANGE)
            break;
    }
    if (n < 0) {
        if (errno == ENODATA || errno == ENOTSUP)
            return std::string(); // judged by the mode alone
        return std::strerror(errno);
    }
    const size_t size = static_cast<size_t>(n);
    if (size < kAclHeader || (size - kAclHeader) % kAclEntry != 0 || LittleEndian(value.data(), 4) != kAclVersion)
        return Format("a form not known here, %zu bytes", size);
    for (size_t at = kAclHeader; at < size; at += kAclEntry) {
        const unsigned char* e = value.data() + at;
        entries.push_back({static_cast<uint16_t>(LittleEndian(e, 2)), static_cast<uint16_t>(LittleEndian(e + 2, 2)),
                           LittleEndian(e + 4, 4)});
    }
    return std::string();
}

} // namespace

bool IsSharedStickyFolder(const struct stat& st)
{
    return S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & S_ISVTX) && (st.st_mode & S_IWOTH);
}

bool GroupHoldsOnlyItsOwner(gid_t gid, uid_t owner)
{
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(owner, &pw, buf.data(), buf.size(), &found) != 0 || !found || pw.pw_gid != gid)
        return false;
    const std::string ownerName = pw.pw_name ? pw.pw_name : "";
    std::lock_guard lock(g_accountsLock);
    // every name that the number carries: a second name of the same number may list other members
    bool known = false, alone = true;
    setgrent();
    const bool readGroups = VisitEntries(getgrent_r, [&](const group& gr) {
        if (gr.gr_gid != gid)
            return true;
        known = true;
        for (char** m = gr.gr_mem; m && *m; ++m) {
            if (ownerName != *m)
                alone = false;
        }
        return alone;
    });
    endgrent();
    if (!readGroups || !known || !alone)
        return false;
    setpwent();
    const bool readAccounts = VisitEntries(getpwent_r, [&](const passwd& other) {
        if (other.pw_gid == gid && other.pw_uid != owner)
            alone = false;
        return alone;
    });
    endpwent();
    return readAccounts && alone;
}

OtherChangers WhoElseMayChange(const std::string& what, int fd)
{
    OtherChangers who;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        who.why = Format("%s cannot be looked at: %s", what, std::strerror(errno));
        who.aclNamesWriters = true; // not known
        return who;
    }
    const uid_t self = geteuid();
    auto because = [&](std::string why) {
        if (who.why.empty())
            who.why = std::move(why);
    };
    if (st.st_uid != 0 && st.st_uid != self)
        because(Format("%s is owned by %s, neither root nor the effective user %s", what,
                       UserShown(st.st_uid), UserShown(self)));
    who.groupMayWrite = (st.st_mode & S_IWGRP) != 0;
    if (IsSharedStickyFolder(st))
        return who; // as /tmp: others add entries, and replace or remove none of ours
    if (st.st_mode & S_IWOTH)
        because(Format("%s may be written by every user (%s)", what, ModeText(st)));
    std::vector<AclEntry> acl;
    if (std::string unread = ReadAccessAcl(fd, acl); !unread.empty()) {
        because(Format("%s has an access ACL that cannot be read (%s)", what, unread));
        who.aclNamesWriters = true; // not known
    }
    uint16_t mask = 07;
    for (const AclEntry& e : acl) {
        if (e.tag == kAclMask)
            mask = e.perm;
    }
    for (const AclEntry& e : acl) {
        if (e.tag == kAclGroupObj)
            who.groupMayWrite = (e.perm & mask & kAclWrite) != 0;
    }
    if (who.groupMayWrite && !GroupHoldsOnlyItsOwner(st.st_gid, st.st_uid))
        because(Format("%s may be written by its group, %s (%s)", what, GroupShown(st.st_gid), ModeText(st)));
    for (const AclEntry& e : acl) {
        if (!(e.perm & mask & kAclWrite))
            continue;
        if (e.tag == kAclUser && e.id != 0 && e.id != self) {
            who.aclNamesWriters = true;
            because(Format("%s may be written by %s, whom its ACL names", what, UserShown(e.id)));
        } else if (e.tag == kAclGroup && !GroupHoldsOnlyItsOwner(e.id, st.st_uid)) {
            who.aclNamesWriters = true;
            because(Format("%s may be written by the members of %s, which its ACL names", what,
                           GroupShown(e.id)));
        }
    }
    return who;
}

std::string OtherUsersMayChange(const std::string& what, int fd)
{
    return WhoElseMayChange(what, fd).why;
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
        const std::string wrong = OtherUsersMayChange("its folder " + here.path, here.fd);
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
            // a link in a folder like /tmp may have been put there by anyone
            if (IsSharedStickyFolder(here.st) && st.st_uid != 0 && st.st_uid != geteuid())
                return fail(Format("%s is a symbolic link of %s in a folder that every user may write: "
                                   "not followed",
                                   full, UserShown(st.st_uid)));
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

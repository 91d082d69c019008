#include "platform/file.h"

#include "platform/accounts.h"
#include "platform/format.h"
#include "platform/look_again.h"
#include "platform/trusted_path.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace plat {

namespace {

// Keeps a regular file; closes anything else and answers -1 with errno EINVAL.
int OnlyRegular(int fd)
{
    struct stat st {};
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

} // namespace

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        Close();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

bool File::Close()
{
    if (m_fd < 0)
        return false;
    const int rc = close(m_fd);
    m_fd = -1;
    return rc == 0;
}

bool File::Size(uint64_t& size) const
{
    struct stat st {};
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    if (fstat(m_fd, &st) != 0 || st.st_size < 0)
        return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

long File::Read(void* buf, size_t len)
{
    if (m_fd < 0) {
        errno = EBADF;
        return -1;
    }
    for (;;) {
        const ssize_t r = read(m_fd, buf, len);
        if (r < 0 && errno == EINTR)
            continue;
        return static_cast<long>(r);
    }
}

bool File::WriteAll(std::initializer_list<std::string_view> parts)
{
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    constexpr size_t kMaxParts = 8;
    iovec iov[kMaxParts];
    int n = 0;
    size_t total = 0;
    auto flush = [&]() -> bool {
        int first = 0;
        while (total > 0) {
            const ssize_t w = writev(m_fd, iov + first, n - first);
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            size_t done = static_cast<size_t>(w);
            total -= done;
            while (first < n && done >= iov[first].iov_len)
                done -= iov[first++].iov_len;
            if (first < n) {
                iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + done;
                iov[first].iov_len -= done;
            }
        }
        n = 0;
        return true;
    };
    for (std::string_view part : parts) {
        if (part.empty())
            continue;
        if (n == static_cast<int>(kMaxParts) && !flush())
            return false;
        iov[n].iov_base = const_cast<char*>(part.data());
        iov[n].iov_len = part.size();
        total += part.size();
        ++n;
    }
    return flush();
}

File OpenForReading(const std::string& path)
{
    return File(OnlyRegular(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)));
}

namespace {

// A group as a command takes it: its name, or its number where the user database has none.
std::string GroupArgument(gid_t gid)
{
    const std::string name = GroupNameOf(gid);
    return name.empty() ? std::to_string(gid) : name;
}

// Whether the file open as `fd` begins with `start`.
bool BeginsWith(int fd, std::string_view start)
{
    std::string head(start.size(), '\0');
    return pread(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) && head == start;
}

// How long an open looks again at a name that other writers rename over meanwhile (each rename is one
// system call of a writer that holds the file: a name replaced for this long is no writer's rotation,
// and the open that waits holds its trace's lock)
constexpr std::chrono::milliseconds kTraceLookAgainBound{50};

} // namespace

void LogFile::CloseAll()
{
    m_file.Close();
    if (m_folder >= 0)
        close(m_folder);
    m_folder = -1;
}

std::string LogFile::Refused(const std::string& why)
{
    CloseAll();
    errno = EPERM;
    return m_path + ": " + why;
}

std::string LogFile::Failed(int error)
{
    CloseAll();
    errno = error;
    return m_path + ": " + std::strerror(error);
}

std::string LogFile::Open(const std::string& path, const StoreChangers& changers, std::string_view ownStart)
{
    CloseAll();
    m_path = path;
    m_changers = changers;
    m_ownStart = std::string(ownStart);
    m_sticky = false;
    m_groupFolder = false;
    const size_t cut = path.find_last_of('/');
    const std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
    m_name = cut == std::string::npos ? path : path.substr(cut + 1);
    if (m_name.empty() || m_name == "." || m_name == "..")
        return Refused("not a file name");
    m_othersMayWrite = false;
    m_dumps.clear();
    struct stat st {};
    if (m_changers.onlyUs) {
        // the store is ours alone: whoever named the file could write there anyway
        m_folder = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_folder < 0 || fstat(m_folder, &st) != 0)
            return Failed(errno);
        m_othersMayWrite = IsSharedStickyFolder(st) || !OtherUsersMayChange(folder, m_folder).empty();
    } else {
        // where the file may go instead, said with each refusal of its folder
        static constexpr const char* kWhere =
            " (a trace file is written only where every writer of the registry "
            "store could write it: a folder that the store's group may write, as "
            "/var/log/krv, or one like /tmp)";
        WalkedPath walk;
        if (std::string why = walk.ToFolder(folder); !why.empty())
            return Refused(why + kWhere);
        st = walk.FolderStat();
        m_sticky = IsSharedStickyFolder(st);
        // the group's folder: root's or ours, the store's group may write it (its ACL entry, where it
        // has one) and nobody else (neither others nor a user or group that an ACL names)
        const OtherChangers others = WhoElseMayChange(folder, walk.Folder());
        m_groupFolder = m_changers.hasGroup && st.st_gid == m_changers.group && others.groupMayWrite &&
                        !others.aclNamesWriters && !(st.st_mode & S_IWOTH) && (st.st_uid == 0 || st.st_uid == geteuid());
        m_othersMayWrite = m_sticky || !others.why.empty();
        if (!m_sticky && !m_groupFolder)
            return Refused(Format(
                "its folder %s is neither one that the store's group%s may write nor one like /tmp, root's, "
                "sticky and writable by every user (owner %s, group %s, mode %04o)%s",
                folder, m_changers.hasGroup ? ", " + GroupShown(m_changers.group) + "," : std::string(),
                UserShown(st.st_uid), GroupShown(st.st_gid), static_cast<unsigned>(st.st_mode & 07777),
                kWhere));
        m_folder = dup(walk.Folder());
        if (m_folder < 0)
            return Refused(std::strerror(errno));
    }
    // sticky and every user may write it: an existing file of another user's stays theirs
    m_sticky = m_sticky || ((st.st_mode & S_ISVTX) && (st.st_mode & S_IWOTH));
    m_folderStat = st;
    if (std::string kernel = KernelFileSystem(m_folder); !kernel.empty())
        return Refused(kernel);
    return OpenInFolder();
}

int LogFile::MakeNew(const std::string& name, int flags, std::string* why)
{
    // made without a name and named only once its group, mode and lock are set, so that no other
    // writer finds it empty and unheld (an empty file nobody holds is no writer's); where the file
    // system makes no such file, made under its name (O_EXCL) and locked at once
    const int fd = MakeNew(name, flags, true, why);
    if (fd >= 0 || errno == EEXIST || !why->empty())
        return fd;
    return MakeNew(name, flags, false, why);
}

int LogFile::MakeNew(const std::string& name, int flags, bool unnamed, std::string* why)
{
    const mode_t mode = m_groupFolder ? 0660 : 0600;
    const int fd = unnamed ? openat(m_folder, ".", flags | O_TMPFILE, mode)
                           : openat(m_folder, name.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (fd < 0)
        return -1;
    // a file just made: nobody else holds it yet, or another writer that opened it meanwhile does
    // (then this open is refused as for any file held)
    (void)flock(fd, LOCK_EX | LOCK_NB);
    // its writers' alone, whatever the umask, and the group's file whether or not the folder hands
    // its group down
    struct stat st
    {
    };
    std::string failed;
    if (fstat(fd, &st) != 0)
        failed = Format("it cannot be looked at (%s)", std::strerror(errno));
    else if (m_groupFolder && st.st_gid != m_changers.group &&
             fchown(fd, static_cast<uid_t>(-1), m_changers.group) != 0)
        failed =
            Format("its group cannot be made %s (%s)", GroupShown(m_changers.group), std::strerror(errno));
    else if (fchmod(fd, mode) != 0)
        failed =
            Format("its mode cannot be made %04o (%s)", static_cast<unsigned>(mode), std::strerror(errno));
    if (failed.empty() && unnamed) {
        // named where no file is: one that came meanwhile stays (EEXIST), and a name that cannot be
        // given leaves the file to be made under its name
        if (linkat(AT_FDCWD, Format("/proc/self/fd/%d", fd).c_str(), m_folder, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            const int error = errno;
            close(fd);
            errno = error;
            return -1;
        }
    }
    if (failed.empty())
        return fd;
    // the file just made goes again, through the folder, while the name is still this file's
    struct stat now
    {
    };
    const bool removed = unnamed || (fstatat(m_folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                                     now.st_dev == st.st_dev && now.st_ino == st.st_ino &&
                                     unlinkat(m_folder, name.c_str(), 0) == 0);
    close(fd);
    *why = "made, but " + failed + (removed ? ": removed again" : ": left as it is") + ", not written";
    errno = EPERM;
    return -1;
}

std::string LogFile::Narrow(int fd, const struct stat& st, bool* narrowed)
{
    *narrowed = false;
    if (st.st_uid != geteuid())
        return std::string(); // another's file: its owner's program narrows it
    // others' read and write bits; outside the group's folder the group's too, where the group is
    // not one that writes the store (then it holds no writer of the file)
    mode_t loose = st.st_mode & (S_IROTH | S_IWOTH);
    if (!m_groupFolder && !(m_changers.hasGroup && st.st_gid == m_changers.group))
        loose |= st.st_mode & (S_IRGRP | S_IWGRP);
    if (!loose)
        return std::string();
    const unsigned was = st.st_mode & 07777, now = was & ~static_cast<unsigned>(loose);
    if (fchmod(fd, now) != 0)
        return Format(
            "mode %04o lets others than its writers open it, and its mode cannot be made %04o (%s): "
            "not written",
            was, now, std::strerror(errno));
    m_narrowed = Format("mode %04o let others than its writers open this trace file: now %04o", was, now);
    *narrowed = true;
    return std::string();
}

std::string LogFile::MayReplace(const std::string& name, Began began, bool* exists) const
{
    struct stat st
    {
    };
    *exists = fstatat(m_folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!*exists)
        return errno == ENOENT ? std::string() : std::string(std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    if (st.st_nlink != 1)
        return Format("a file of %u names (hard links)", static_cast<unsigned>(st.st_nlink));
    const uid_t self = geteuid();
    const bool groupsOwn = m_groupFolder && !(m_folderStat.st_mode & S_ISVTX) &&
                           st.st_gid == m_changers.group && (st.st_mode & S_IWGRP);
    // the group's own file in the group's folder, which every member may write anyway: a dump that
    // an earlier program made there is made again
    if (groupsOwn && began == Began::Dump)
        return std::string();
    if (st.st_uid == self)
        return WhatThisTraceBegan(name, st, began);
    const bool rootsOwnFolder =
        self == 0 && m_folderStat.st_uid == 0 && !(m_folderStat.st_mode & (S_IWGRP | S_IWOTH));
    if (groupsOwn || rootsOwnFolder)
        return WhatThisTraceBegan(name, st, began);
    return Format("another user's file (owner %s, mode %04o)", UserShown(st.st_uid),
                  static_cast<unsigned>(st.st_mode & 07777));
}

std::string LogFile::WhatThisTraceBegan(const std::string& name, const struct stat& st, Began began) const
{
    if (!m_othersMayWrite)
        return std::string();
    if (began == Began::Dump) {
        // a dump holds a picture's bytes, which tell nothing of who wrote them: only one that this
        // object made is known to be the trace's
        const auto made = m_dumps.find(name);
        if (made != m_dumps.end() && made->second.first == st.st_dev && made->second.second == st.st_ino)
            return std::string();
        return "a file that this trace did not make";
    }
    const int fd = openat(m_folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    struct stat opened
    {
    };
    const bool ours = fd >= 0 && fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev &&
                      opened.st_ino == st.st_ino && BeginsWith(fd, m_ownStart);
    if (fd >= 0)
        close(fd);
    return ours ? std::string() : "a file that this trace did not write";
}

std::string LogFile::RemoveIfMayReplace(const std::string& name, Began began) const
{
    bool exists = false;
    if (std::string why = MayReplace(name, began, &exists); !why.empty())
        return " is " + why + ", which stays";
    if (exists && unlinkat(m_folder, name.c_str(), 0) != 0 && errno != ENOENT)
        return std::string(": ") + std::strerror(errno);
    return std::string();
}

std::string LogFile::OpenInFolder()
{
    m_narrowed.clear();
    Tries tries(kTraceLookAgainBound);
    for (;;) {
        bool again = false;
        std::string why = OpenOnce(&again);
        if (!again)
            return why;
        if (!tries.Again())
            return Refused("replaced again and again while it was opened: not written");
    }
}

std::string LogFile::OpenOnce(bool* again)
{
    constexpr int kFlags = O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
    const uid_t self = geteuid();
    struct stat judged {};
    int fd = -1;
    bool made = false;
    // what is judged before the open is what the open finds: a name renamed over meanwhile (as
    // another writer's rotation does) is looked at again
    if (fstatat(m_folder, m_name.c_str(), &judged, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return Refused(std::strerror(errno));
        BetweenLookAndOpen(m_path);
        std::string failed;
        fd = MakeNew(m_name, kFlags, &failed);
        if (fd < 0 && !failed.empty())
            return Refused(failed);
        if (fd < 0) {
            *again = errno == EEXIST; // another writer made it meanwhile
            return *again ? std::string() : Failed(errno);
        }
        made = true;
        if (fstat(fd, &judged) != 0) {
            close(fd);
            return Refused(std::strerror(errno));
        }
    } else {
        if (S_ISLNK(judged.st_mode))
            return Refused("a symbolic link, not followed");
        if (!S_ISREG(judged.st_mode))
            return Refused("not a regular file: not opened");
        if (judged.st_nlink != 1)
            return Refused(Format("a file of %u names (hard links): not written", static_cast<unsigned>(judged.st_nlink)));
        if (judged.st_uid != self && m_sticky)
            return Refused(
                Format("an existing file of %s that another user made: not written", UserShown(judged.st_uid)));
        if (!m_changers.onlyUs && judged.st_uid != self) {
            if (judged.st_gid != m_changers.group || !(judged.st_mode & S_IWGRP)) {
                const std::string chgrp =
                    judged.st_gid == m_changers.group
                        ? std::string()
                        : Format("chgrp %s %s && ", GroupArgument(m_changers.group), m_path);
                return Refused(Format(
                    "an existing file of %s, mode %04o, group %s, that the store's group, %s, "
                    "may not write: not written (its owner lets the group write it with %schmod g+w %s, "
                    "or removes it)",
                    UserShown(judged.st_uid), static_cast<unsigned>(judged.st_mode & 07777),
                    GroupShown(judged.st_gid), GroupShown(m_changers.group), chgrp, m_path));
            }
        }
        BetweenLookAndOpen(m_path);
        fd = openat(m_folder, m_name.c_str(), kFlags);
        if (fd < 0) {
            *again = errno == ENOENT || errno == ELOOP; // renamed away, or a link put in its place
            return *again ? std::string() : Failed(errno);
        }
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_dev != judged.st_dev || st.st_ino != judged.st_ino) {
        close(fd);
        *again = true;
        return std::string();
    }
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
        close(fd);
        return Refused("changed while it was opened: not written");
    }
    m_file = File(fd);
    // a file found there is appended to or narrowed only when this trace began it: in a folder
    // that others may write always, else by root's process when it is not empty
    if (!made && (m_othersMayWrite || (self == 0 && st.st_size > 0))) {
        // an empty one may be another writer's just made, which holds its lock until it has written
        // its opening bytes (MakeNew): then this open is refused as for any file held
        if (st.st_size == 0 && m_othersMayWrite && flock(fd, LOCK_EX | LOCK_NB) != 0)
            return Failed(errno);
        if (!BeginsWith(fd, m_ownStart))
            return Refused("an existing file that this trace did not write: not appended to");
    }
    // nobody but its writers may open it before it is locked: a reader's lock would hold them off
    bool narrowed = false;
    if (std::string why = Narrow(fd, st, &narrowed); !why.empty())
        return Refused(why);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // one who opened it while others could, before it was narrowed just now, may hold it
        if (errno == EWOULDBLOCK && narrowed)
            return Refused(m_narrowed +
                           "; a program that opened it before holds its lock: not written while it does");
        return Failed(errno);
    }
    // the writer that held the lock until now may have moved this file aside: then its successor is
    // the one to append to
    struct stat now
    {
    };
    if (fstatat(m_folder, m_name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != st.st_dev ||
        now.st_ino != st.st_ino) {
        m_file.Close();
        *again = true;
        return std::string();
    }
    return std::string();
}

std::string LogFile::Rotate(const std::string& oldName)
{
    if (m_folder < 0 || !m_file.IsOpen())
        return Failed(EBADF);
    if (oldName.empty() || oldName.find('/') != std::string::npos || oldName == "." || oldName == ".." ||
        oldName == m_name)
        return m_path + ": not moved aside: " + oldName + " is not another name in its folder";
    // in the folder that was judged, by its descriptor: a link put in either place is moved or
    // removed itself, never followed; what is there under the old name goes only by the rules above,
    // and the rename replaces nothing that came meanwhile
    if (std::string why = RemoveIfMayReplace(oldName, Began::Trace); !why.empty())
        return m_path + ": not moved aside: " + oldName + why;
    int rc = renameat2(m_folder, m_name.c_str(), m_folder, oldName.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // a file system without the flag: a second name made where none is, then the first removed
        rc = linkat(m_folder, m_name.c_str(), m_folder, oldName.c_str(), 0);
        if (rc == 0)
            (void)unlinkat(m_folder, m_name.c_str(), 0);
    }
    if (rc != 0)
        return m_path + ": not moved aside: " + oldName + ": " +
               (errno == EEXIST ? std::string("another file came there meanwhile, which stays")
                                : std::strerror(errno));
    m_file.Close();
    return OpenInFolder();
}

File LogFile::MakeSibling(std::string_view suffix, std::string* why)
{
    const std::string name = m_name + "." + std::string(suffix);
    auto fail = [&](const std::string& text) {
        if (why)
            *why = text;
        return File();
    };
    if (m_folder < 0 || !m_file.IsOpen())
        return fail("no trace file is open");
    if (suffix.empty() || suffix.find('/') != std::string_view::npos ||
        suffix.find('\0') != std::string_view::npos)
        return fail(name + ": not a file name");
    if (std::string why = RemoveIfMayReplace(name, Began::Dump); !why.empty())
        return fail(name + why);
    std::string failed;
    const int fd = MakeNew(name, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, &failed);
    if (fd < 0 && !failed.empty())
        return fail(name + ": " + failed);
    if (fd < 0)
        return fail(name + ": " +
                    (errno == EEXIST ? std::string("another file came there meanwhile, which stays")
                                     : std::string(std::strerror(errno))));
    struct stat st
    {
    };
    if (fstat(fd, &st) == 0)
        m_dumps[name] = {st.st_dev, st.st_ino};
    return File(fd);
}

} // namespace plat

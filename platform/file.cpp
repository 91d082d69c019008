#include "platform/file.h"

#include "platform/format.h"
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
    const size_t cut = path.find_last_of('/');
    const std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
    m_name = cut == std::string::npos ? path : path.substr(cut + 1);
    if (m_name.empty() || m_name == "." || m_name == "..")
        return Refused("not a file name");
    struct stat st {};
    if (m_changers.onlyUs) {
        // the store is ours alone: whoever named the file could write there anyway
        m_folder = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_folder < 0 || fstat(m_folder, &st) != 0)
            return Failed(errno);
    } else {
        WalkedPath walk;
        if (std::string why = walk.ToFolder(folder); !why.empty())
            return Refused(why);
        st = walk.FolderStat();
        m_sticky = IsSharedStickyFolder(st);
        const bool groupFolder = m_changers.hasGroup && st.st_gid == m_changers.group && (st.st_mode & S_IWGRP) &&
                                 !(st.st_mode & S_IWOTH) && (st.st_uid == 0 || st.st_uid == geteuid());
        if (!m_sticky && !groupFolder)
            return Refused(Format("its folder %s is neither one that the store's group%s may write nor one like "
                                  "/tmp, root's, sticky and writable by every user (owner uid %u, group gid %u, mode %04o)",
                                  folder,
                                  m_changers.hasGroup ? Format(" (gid %u)", static_cast<unsigned>(m_changers.group))
                                                      : "",
                                  static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid),
                                  static_cast<unsigned>(st.st_mode & 07777)));
        m_folder = dup(walk.Folder());
        if (m_folder < 0)
            return Refused(std::strerror(errno));
    }
    if (std::string kernel = KernelFileSystem(m_folder); !kernel.empty())
        return Refused(kernel);
    return OpenInFolder();
}

std::string LogFile::OpenInFolder()
{
    constexpr int kFlags = O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
    const uid_t self = geteuid();
    struct stat judged {};
    int fd = -1;
    // what is judged before the open is what the open may find: a name that another user replaced
    // meanwhile is found different and refused
    if (fstatat(m_folder, m_name.c_str(), &judged, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return Refused(std::strerror(errno));
        fd = openat(m_folder, m_name.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
        if (fd < 0)
            return Failed(errno);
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
        if (!m_changers.onlyUs && judged.st_uid != self) {
            const bool groupMayWrite = !m_sticky && judged.st_gid == m_changers.group && (judged.st_mode & S_IWGRP);
            if (!groupMayWrite)
                return Refused(Format("an existing file of uid %u that %s: not written", static_cast<unsigned>(judged.st_uid),
                                      m_sticky ? "another user made" : "the store's group may not write"));
        }
        fd = openat(m_folder, m_name.c_str(), kFlags);
        if (fd < 0)
            return Failed(errno);
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != judged.st_dev || st.st_ino != judged.st_ino ||
        st.st_nlink != 1) {
        close(fd);
        return Refused("replaced while it was opened: not written");
    }
    m_file = File(fd);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        return Failed(errno);
    if (self == 0 && st.st_size > 0) {
        std::string head(m_ownStart.size(), '\0');
        if (pread(fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()) || head != m_ownStart)
            return Refused("an existing file that this trace did not write: not appended to");
    }
    return std::string();
}

std::string LogFile::Rotate(const std::string& oldName)
{
    if (m_folder < 0)
        return Failed(EBADF);
    m_file.Close();
    // in the folder that was judged, by its descriptor: a link put in either place is moved or
    // removed itself, never followed. Should either fail, the file is opened again as it is.
    (void)unlinkat(m_folder, oldName.c_str(), 0);
    (void)renameat(m_folder, m_name.c_str(), m_folder, oldName.c_str());
    return OpenInFolder();
}

} // namespace plat

#include "platform/file.h"

#include "platform/format.h"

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

File CreateForWriting(const std::string& path)
{
    return File(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
}

File OpenExclusiveAppend(const std::string& path)
{
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = open(path.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT)
        fd = open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
    fd = OnlyRegular(fd);
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        close(fd);
        errno = e;
        fd = -1;
    }
    return File(fd);
}

File OpenExclusiveAppendChecked(const std::string& path, std::string_view ownStart, std::string* refused)
{
    if (geteuid() != 0)
        return OpenExclusiveAppend(path);
    auto refuse = [&](const std::string& why) {
        if (refused)
            *refused = path + ": " + why;
        errno = EPERM;
        return File();
    };
    const size_t cut = path.find_last_of('/');
    const std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    if (name.empty() || name == "." || name == "..")
        return refuse("not a file name");
    // the folder is judged on its descriptor, and the file opened through it: what was judged is
    // what is used
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    std::string wrong;
    if (dir < 0)
        return File(); // no such folder: errno as a plain open would set it
    if (fstat(dir, &st) != 0)
        wrong = Format("its folder %s: %s", folder, std::strerror(errno));
    else if (st.st_uid != 0)
        wrong = Format("its folder %s is owned by uid %u, not by root", folder, static_cast<unsigned>(st.st_uid));
    else if (st.st_mode & (S_IWGRP | S_IWOTH))
        wrong = Format("its folder %s may be written by %s (mode %04o)", folder,
                       (st.st_mode & S_IWOTH) ? "every user" : "its group", static_cast<unsigned>(st.st_mode & 07777));
    if (!wrong.empty()) {
        close(dir);
        return refuse(wrong);
    }
    constexpr int kFlags = O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
    int fd = openat(dir, name.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT)
        fd = openat(dir, name.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
    const int openError = errno;
    close(dir);
    errno = openError;
    if (fd < 0 && errno == ELOOP)
        return refuse("a symbolic link, not followed");
    File file(OnlyRegular(fd)); // anything else fails as OpenExclusiveAppend fails it
    if (!file.IsOpen())
        return file;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        file.Close();
        errno = e;
        return file;
    }
    if (fstat(fd, &st) == 0 && st.st_size > 0) {
        std::string head(ownStart.size(), '\0');
        if (pread(fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()) || head != ownStart)
            return refuse("an existing file that this trace did not write: not appended to");
    }
    return file;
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
        return Format("%s may be written by every user (mode %04o)", what, static_cast<unsigned>(st.st_mode & 07777));
    if (st.st_mode & S_IWGRP)
        return Format("%s may be written by its group, gid %u (mode %04o)", what, static_cast<unsigned>(st.st_gid),
                      static_cast<unsigned>(st.st_mode & 07777));
    return std::string();
}

bool RemoveFile(const std::string& path)
{
    return unlink(path.c_str()) == 0;
}

bool RenameFile(const std::string& from, const std::string& to)
{
    return std::rename(from.c_str(), to.c_str()) == 0;
}

} // namespace plat

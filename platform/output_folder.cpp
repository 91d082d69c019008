/*
 * Walks to a folder, has it judged, and keeps a descriptor of the very folder that was judged.
 * Writing then works relative to that descriptor, so the path is not looked up again. The bytes go
 * into a new file whose name starts with a dot, which is renamed over the target only when
 * complete, so a reader finds the old contents or the whole new ones. An object owns at most one
 * descriptor, -1 when nothing is open, and opening must succeed before a write can. Opening
 * reports failure as text, writing through errno.
 */
#include "platform/output_folder.h"

#include "platform/trusted_path.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

// Why the opened folder `fd` is no place for this process's outputs; empty when it is one.
std::string Fault(const std::string& path, int fd)
{
    return OtherUsersMayChange(path, fd);
}

bool PlainName(const std::string& name)
{
    // A slash would let the name reach outside the held folder, and "." and ".." name folders, not
    // files.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool WriteWhole(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // A write may take only part: when 4 of 10 bytes are taken, the next round starts at the
        // fifth.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

} // namespace

OutputFolder::~OutputFolder()
{
    if (m_fd >= 0)
        close(m_fd);
}

OutputFolder::OutputFolder(OutputFolder&& other) noexcept : m_fd(other.m_fd), m_path(std::move(other.m_path))
{
    // The source gives up the descriptor; otherwise both destructors would close the same number.
    other.m_fd = -1;
}

OutputFolder& OutputFolder::operator=(OutputFolder&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = other.m_fd;
        m_path = std::move(other.m_path);
        other.m_fd = -1;
    }
    return *this;
}

std::string OutputFolder::Open(const std::string& path, bool make, uint32_t mode)
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    m_path = path.empty() ? "." : path;
    // Every folder on the way is judged as it is walked, and the last one is held: what is judged is
    // the folder that is written into, never looked up again by its path.
    WalkedPath walk;
    // A reason that already begins with the path is passed on as it is; any other gets the path
    // put in front.
    if (std::string why = walk.ToFolder(m_path, make, static_cast<mode_t>(mode & 0777)); !why.empty())
        return why.rfind(m_path + " ", 0) == 0 ? why : m_path + ": " + why;
    std::string fault = Fault(m_path, walk.Folder());
    if (!fault.empty())
        return fault;
    // The duplicate belongs to this object and outlives `walk`.
    const int fd = dup(walk.Folder());
    if (fd < 0)
        return m_path + ": " + std::strerror(errno);
    m_fd = fd;
    return {};
}

bool OutputFolder::Write(const std::string& name, std::string_view bytes) const
{
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    if (!PlainName(name)) {
        errno = EINVAL;
        return false;
    }
    static thread_local std::mt19937_64 random{std::random_device{}()};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%012llx", static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
        temp = "." + name + suffix;
        fd = openat(m_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // Only a name already taken is worth another random suffix; any other error would meet the
        // next attempt too.
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    const bool written = WriteWhole(fd, bytes);
    // errno is saved at each stage because the later close and unlinkat may overwrite the error
    // the caller needs.
    int e = errno;
    const bool closed = close(fd) == 0;
    if (written && !closed)
        e = errno;
    if (written && closed && renameat(m_fd, temp.c_str(), m_fd, name.c_str()) == 0)
        return true;
    if (written && closed)
        e = errno;
    unlinkat(m_fd, temp.c_str(), 0);
    errno = e;
    return false;
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string FileNameOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace plat

// Files: the few calls the library makes on ordinary files (trace files, bitmap files), on POSIX
// paths (platform/path.h maps the configuration's Windows names). A File owns its descriptor and
// closes it when destroyed; every call on a closed File fails with EBADF.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace plat {

class File
{
  public:
    File() = default;
    ~File() { Close(); }
    File(File&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    // False when the system reported a failure on closing (written bytes may be lost) or nothing
    // was open.
    bool Close();

    // The file's size in bytes; false on failure.
    bool Size(uint64_t& size) const;
    // Reads up to `len` bytes: the count read, 0 at the end of the file, -1 on failure (errno).
    long Read(void* buf, size_t len);
    // Writes every byte of the parts in order, gathered into as few calls as the system allows (a
    // file opened for appending gets each call's bytes whole at its end); false on failure.
    bool WriteAll(std::initializer_list<std::string_view> parts);
    bool WriteAll(const void* data, size_t len) { return WriteAll({std::string_view(static_cast<const char*>(data), len)}); }

    explicit File(int fd) : m_fd(fd) {}

  private:
    int m_fd = -1;
};

// An existing regular file for reading; anything else (a folder, a device, a FIFO) is refused.
// Not open on failure, errno set (EINVAL for a file that is not regular).
File OpenForReading(const std::string& path);

// A file created or emptied for writing (mode 0644 before the umask).
File CreateForWriting(const std::string& path);

// A regular file for appending, ours alone: an existing one, else a new one (mode 0644 before the
// umask), locked exclusively for as long as it is open. A file that another opener holds locked is
// refused (EWOULDBLOCK), and so is anything but a regular file (EINVAL): the open never blocks, not
// even on a FIFO.
File OpenExclusiveAppend(const std::string& path);

// OpenExclusiveAppend for a file whose name came from a store that other users may write. When this
// process runs as root, the file is taken only in a folder of root's that neither group nor others
// may write (so that nobody else can have put a link or another file there), never through a link,
// and an existing file that is not empty only when it begins with `ownStart` (a file this writer made
// before, not a file of the system that the name points at). Refused: not open, errno EPERM and
// `refused` (when given) naming the file and why. Not root: OpenExclusiveAppend.
File OpenExclusiveAppendChecked(const std::string& path, std::string_view ownStart, std::string* refused);

// Why a file or folder of these attributes (`st`, as stat or fstat gave them) is one that another
// user could change under this process, in words that begin with `what`; "" when only root and the
// effective user could. A folder of root's with the sticky bit (as /tmp) passes: there others may add
// entries but neither replace nor remove those of root or of this user.
std::string OtherUsersMayChange(const std::string& what, const struct stat& st, bool folder);

// Removes a file; false (errno) when it could not be removed (a missing file too).
bool RemoveFile(const std::string& path);
// Renames a file, replacing `to`; false (errno) on failure.
bool RenameFile(const std::string& from, const std::string& to);

} // namespace plat

// The registry store's file (platform/registry.h, registry_parts.h): one .reg text file holding
// HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT. Where it is, how it is looked at, opened, loaded and
// refreshed, the writers' lock, how a change replaces the file; and the calls about the store itself.
//
// The process keeps the parsed file in memory and checks the file's identity (device, inode, size,
// modification and change times) before every call, re-reading it only when it changed. Every change
// is a read-modify-write under an exclusive flock on "<store>.lock": reload if needed, change the
// tree, write a temporary file beside the store, fsync, rename it over the store. A reader therefore
// always sees a whole file, and writers in several processes never lose each other's changes.
#include "platform/registry_parts.h"

#include "platform/look_again.h"
#include "platform/system_log.h"
#include "platform/trusted_path.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace plat::reg {

namespace detail {

namespace {

constexpr const char* kDefaultPath = "/var/lib/krv/registry.reg";

} // namespace

Store& TheStore()
{
    static Store* s = new Store; // lives to the very end of the process
    return *s;
}

const std::string& PathLocked(Store& s)
{
    if (!s.pathRead) {
        const char* env = std::getenv("KRV_REGISTRY");
        s.path = env && *env ? env : kDefaultPath;
        s.pathRead = true;
    }
    return s.path;
}

int32_t Failure(Store& s, int32_t rc, const std::string& what)
{
    s.lastError = what;
    return rc;
}

// The folder of the store ("." for a bare file name).
std::string FolderOf(const std::string& path)
{
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

namespace {

// Keeps `fd` (the file the tree now comes from, or -1) open in place of the one held before. While a
// process holds its file open, that inode cannot be handed to a newer store file, so a changed file
// never looks like the loaded one even when size and times agree.
void HoldLocked(Store& s, int fd)
{
    if (s.heldFd >= 0)
        ::close(s.heldFd);
    s.heldFd = fd;
}

// Refuses a store that is not a regular file, or a link that is not followed (`st` describes what
// stands at the path, `why` says what is wrong when it is not just the kind of file), until it
// changes.
int32_t RefuseLocked(Store& s, const struct stat& st, const std::string& path, const std::string& why = "")
{
    HoldLocked(s, -1);
    s.seen = FileId::Of(st);
    s.loaded = true;
    s.loadResult = kBadStore;
    s.badMessage = path + ": " + (why.empty() ? NotRegularText(st.st_mode) + ", not a regular file" : why) +
                   ": refused as the store (remove it, or point $KRV_REGISTRY at the store)";
    s.lastError = s.badMessage;
    ReportToAdministrator("registry store refused: " + s.badMessage);
    return kBadStore;
}

constexpr int kRefused = -2;
constexpr int kReplaced = -3;

// One look at the store and one open of it (OpenStoreFile): kReplaced when the open found another
// file than the look judged.
int LookAndOpenStoreFile(const std::string& path, struct stat* st, std::string* why)
{
    const std::filesystem::path p(path);
    const std::string folder = p.has_parent_path() ? p.parent_path().string() : ".";
    std::string name = p.filename().string();
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return -1;
    auto done = [&](int rc) {
        const int e = errno;
        ::close(dir);
        errno = e;
        return rc;
    };
    if (name.empty() || ::fstatat(dir, name.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0)
        return done(-1);
    if (S_ISLNK(st->st_mode)) {
        WalkedPath walk;
        if (std::string wrong = walk.ToFile(path, false); !wrong.empty()) {
            *why = "a symbolic link, not followed (" + wrong + ")";
            return done(kRefused);
        }
        ::close(dir);
        dir = ::dup(walk.Folder());
        name = walk.Name();
        if (dir < 0)
            return -1;
        if (::fstatat(dir, name.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0)
            return done(-1);
    }
    if (!S_ISREG(st->st_mode))
        return done(kRefused);
    if (std::string kernel = KernelFileSystem(dir); !kernel.empty()) {
        *why = kernel;
        return done(kRefused);
    }
    BetweenLookAndOpen(path);
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0)
        return done(errno == ELOOP || errno == ENOENT ? kReplaced : -1); // a link, or nothing, there now
    struct stat opened{};
    if (::fstat(fd, &opened) != 0 || opened.st_dev != st->st_dev || opened.st_ino != st->st_ino) {
        ::close(fd);
        return done(kReplaced);
    }
    return done(fd);
}

// Opens the store for reading. Only a regular file is opened, and none on the kernel's own file
// systems: what stands at the path is judged before the open (opening a device may act on it) and the
// open takes only what was judged (no link, O_NONBLOCK so that a FIFO put there meanwhile cannot hold
// it). A file put in its place between the look and the open (another process's write renames the
// next store into place) is looked at again: Tries. A link is followed only where nobody but root and
// the effective user could have put or changed it (platform/trusted_path.h); elsewhere, as in a folder
// that the store's group may write, another member could point it anywhere. The descriptor, or -1
// with errno (ENOENT: no store; EAGAIN: replaced at every try), or kRefused with `st` describing what
// stands there and `why` (empty: not a regular file).
int OpenStoreFile(const std::string& path, struct stat* st, std::string* why)
{
    Tries tries;
    for (;;) {
        const int fd = LookAndOpenStoreFile(path, st, why);
        if (fd != kReplaced)
            return fd;
        if (!tries.Again()) {
            errno = EAGAIN;
            return -1;
        }
    }
}

int32_t LoadLocked(Store& s)
{
    const std::string& path = PathLocked(s);
    struct stat st{};
    std::string refused;
    int fd = OpenStoreFile(path, &st, &refused);
    if (fd == kRefused)
        return RefuseLocked(s, st, path, refused);
    if (fd < 0) {
        if (errno == EAGAIN)
            return Failure(s, kAccessDenied, path + ": replaced between every look and open for " +
                                                 std::to_string(kLookAgainBound.count()) +
                                                 " s (other processes write it without pause)");
        if (errno != ENOENT && errno != ENOTDIR)
            return Failure(s, kAccessDenied, path + ": " + ErrnoText(path, errno));
        HoldLocked(s, -1);
        s.tree = Tree();
        ++s.generation;
        s.seen = FileId();
        s.loaded = true;
        s.loadResult = kOk;
        return kOk;
    }
    std::string text;
    int32_t rc = kOk;
    if (::fstat(fd, &st) != 0) {
        rc = Failure(s, kAccessDenied, path + ": " + ErrnoText(path, errno));
    } else if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return RefuseLocked(s, st, path);
    } else if (static_cast<uint64_t>(st.st_size) > kMaxStoreBytes) {
        rc = kBadStore;
    } else {
        text.resize(static_cast<size_t>(st.st_size) + 1);
        size_t got = 0;
        while (got < text.size()) {
            ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                rc = Failure(s, kAccessDenied, path + ": " + ErrnoText(path, errno));
                break;
            }
            if (n == 0)
                break;
            got += static_cast<size_t>(n);
        }
        text.resize(got);
        if (got > kMaxStoreBytes)
            rc = kBadStore;
    }
    if (rc == kAccessDenied) {
        ::close(fd);
        return rc;
    }
    HoldLocked(s, fd);

    Tree fresh;
    std::string error;
    if (rc == kBadStore) {
        error = path + ": the file is larger than " + std::to_string(kMaxStoreBytes) + " bytes";
    } else {
        if (!ParseText(text, path, &fresh, &error))
            rc = kBadStore;
    }
    s.seen = FileId::Of(st);
    s.loaded = true;
    s.loadResult = rc;
    if (rc == kBadStore) {
        s.badMessage = error;
        s.lastError = error;
        ReportToAdministrator("registry store refused: " + error);
        return rc;
    }
    s.tree = std::move(fresh);
    ++s.generation;
    return kOk;
}

} // namespace

// Makes the tree match the file; answers kBadStore while the file is malformed.
int32_t RefreshLocked(Store& s)
{
    const std::string& path = PathLocked(s);
    struct stat st{};
    FileId now;
    if (::stat(path.c_str(), &st) == 0)
        now = FileId::Of(st);
    else if (errno != ENOENT && errno != ENOTDIR)
        return Failure(s, kAccessDenied, path + ": " + ErrnoText(path, errno));
    if (s.loaded && now == s.seen) {
        if (s.loadResult != kOk)
            s.lastError = s.badMessage;
        return s.loadResult;
    }
    return LoadLocked(s);
}

// Gives a file this process has just made beside the store (the lock, the next store) the store's
namespace {

// permissions and the folder's group, whatever the umask: every user of the store's group must be
// able to take the lock and to replace the store after another one did. The mode is the store's read
// and write bits (never set-id, sticky or execute bits, whoever made the store), or for a new store
// 0660 when the folder's group may write the folder and 0644 otherwise. Only a file made here with
// O_EXCL comes here: an existing file is used as it is and never re-owned. A group this process is
// not in cannot be given (false only when the mode could not be set).
bool ShareLikeTheStore(Store& s, int fd)
{
    struct stat file{};
    if (::fstat(fd, &file) != 0 || file.st_uid != ::geteuid())
        return true;
    const std::string& path = PathLocked(s);
    struct stat folder{};
    const bool haveFolder = ::stat(FolderOf(path).c_str(), &folder) == 0;
    // the store's mode from the store itself, opened as a load opens it (a link there is followed
    // only where nobody else could have put it): a link elsewhere gives its target's mode to nobody
    struct stat store{};
    std::string refused;
    const int storeFd = OpenStoreFile(path, &store, &refused);
    const bool haveStore = storeFd >= 0 && ::fstat(storeFd, &store) == 0 && S_ISREG(store.st_mode);
    if (storeFd >= 0)
        ::close(storeFd);
    const mode_t mode = haveStore                                  ? (store.st_mode & 0666)
                        : haveFolder && (folder.st_mode & S_IWGRP) ? 0660
                                                                   : 0644;
    if (haveFolder && file.st_gid != folder.st_gid)
        (void)!::fchown(fd, static_cast<uid_t>(-1), folder.st_gid);
    return (file.st_mode & 07777) == mode || ::fchmod(fd, mode) == 0;
}

// The exclusive lock that serialises writers of all processes.
class WriterLock {
public:
    ~WriterLock()
    {
        if (m_fd >= 0)
            ::close(m_fd); // releases the flock
    }

    int32_t Take(Store& s)
    {
        std::string name = PathLocked(s) + ".lock";
        // A missing folder is not made here: who may write the store is the administrator's choice
        // (owner, group and mode of the folder), not that of whichever process writes first. The
        // lock is only read (a flock needs no more), so a lock file that another user made with
        // fewer rights still serves. Another user may also have put something else in its place:
        // a link is never followed (it could lead this process, root perhaps, to create or re-own
        // a file anywhere), the open never waits (a FIFO), and only a regular file is used.
        bool made = false;
        int32_t rc = OpenLockFile(s, name, &made);
        if (rc != kOk)
            return rc;
        if (made)
            ShareLikeTheStore(s, m_fd);
        Tries tries; // another process holds it for one write: waited for within a bound
        while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR)
                return Failure(s, kAccessDenied, name + ": " + ErrnoText(PathLocked(s), errno));
            if (!tries.Again())
                return Failure(s, kAccessDenied, name + ": another process holds the store locked");
        }
        return kOk;
    }

private:
    // Creates the lock (O_EXCL: `made` tells that this process made it), else opens the one there.
    int32_t OpenLockFile(Store& s, const std::string& name, bool* made)
    {
        constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
        for (int attempt = 0; attempt < 3 && m_fd < 0; ++attempt) { // removed between the two opens: again
            m_fd = ::open(name.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
            *made = m_fd >= 0;
            if (m_fd < 0 && errno == EEXIST)
                m_fd = ::open(name.c_str(), kFlags);
            if (m_fd < 0 && errno != ENOENT)
                break;
        }
        if (m_fd < 0) {
            const int err = errno;
            struct stat st{};
            if ((err == ELOOP || err == EMLINK) && ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
                return Failure(s, kAccessDenied, name + ": a symbolic link, not followed: the lock must be a "
                                                        "regular file (remove the link)");
            return Failure(s, kAccessDenied, name + ": " + ErrnoText(PathLocked(s), err));
        }
        struct stat st{};
        if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            const std::string what = ::fstat(m_fd, &st) == 0 ? NotRegularText(st.st_mode) : std::strerror(errno);
            ::close(m_fd);
            m_fd = -1;
            return Failure(s, kAccessDenied, name + ": " + what + ", not a regular file: refused as the lock (remove it)");
        }
        return kOk;
    }

    int m_fd = -1;
};

bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Writes `text` to a temporary file beside the store and renames it over the store; the new file is
// then the one held and seen.
int32_t ReplaceFileLocked(Store& s, const std::string& text)
{
    const std::string& path = PathLocked(s);
    std::string tmp = path + ".tmp-XXXXXX";
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        return Failure(s, kAccessDenied, tmp + ": " + ErrnoText(path, errno));
    const std::string folder = FolderOf(path);
    bool ok = WriteAll(fd, text) && ShareLikeTheStore(s, fd) && ::fsync(fd) == 0 &&
              ::rename(tmp.c_str(), path.c_str()) == 0;
    struct stat st{};
    if (!ok || ::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        return Failure(s, kAccessDenied, path + ": cannot write the store: " + ErrnoText(path, err));
    }
    HoldLocked(s, fd);
    s.seen = FileId::Of(st);
    int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd); // the rename itself reaches the disk
        ::close(dfd);
    }
    return kOk;
}

// The changes this thread could not write since it last asked (TakeThreadWriteFailures).
thread_local WriteFailures t_writeFailures;

int32_t CountWriteFailure(Store& s, int32_t rc)
{
    ++t_writeFailures.count;
    t_writeFailures.reason = s.lastError;
    return rc;
}

} // namespace

// Runs `change(bool& changed)` on an up-to-date tree under the writers' lock and writes the store
// when it changed something. `change` leaves the tree alone when it answers an error.
int32_t MutateLocked(Store& s, const std::function<int32_t(bool&)>& change)
{
    WriterLock lock;
    int32_t rc = lock.Take(s);
    if (rc != kOk)
        return CountWriteFailure(s, rc);
    rc = RefreshLocked(s);
    if (rc != kOk)
        return CountWriteFailure(s, rc);
    bool changed = false;
    rc = change(changed);
    if (rc != kOk || !changed)
        return rc;
    ++s.generation;
    std::string text = Serialize(s.tree);
    if (text.size() > kMaxStoreBytes)
        rc = Failure(s, kAccessDenied, PathLocked(s) + ": the store would grow beyond " +
                                           std::to_string(kMaxStoreBytes) + " bytes");
    else
        rc = ReplaceFileLocked(s, text);
    if (rc != kOk) {
        s.loaded = false; // the file still holds the old state; read it again next time
        return CountWriteFailure(s, rc);
    }
    ++s.writes;
    return kOk;
}

} // namespace detail

using namespace detail;

std::string StorePath()
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> g(s.mu);
    return PathLocked(s);
}

StoreChangers WhoMayChangeTheStore()
{
    const std::filesystem::path p(StorePath());
    const std::string folder = p.has_parent_path() ? p.parent_path().string() : ".";
    StoreChangers who;
    WalkedPath walk;
    const bool walked = walk.ToFolder(folder).empty();
    const struct stat& dir = walk.FolderStat();
    struct stat file{};
    const bool haveFile = walked && ::fstatat(walk.Folder(), p.filename().c_str(), &file, AT_SYMLINK_NOFOLLOW) == 0;
    // the file is judged on a descriptor (its ACL is read through it); only a regular file is opened
    constexpr int kLook = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;
    const int fd = haveFile && S_ISREG(file.st_mode) ? ::openat(walk.Folder(), p.filename().c_str(), kLook) : -1;
    const OtherChangers inDir = walked ? WhoElseMayChange("", walk.Folder()) : OtherChangers{};
    const OtherChangers inFile =
        fd >= 0 ? WhoElseMayChange("", fd) : OtherChangers{"not opened", (file.st_mode & S_IWGRP) != 0, false};
    if (fd >= 0)
        ::close(fd);
    who.onlyUs = walked && inDir.why.empty() && (!haveFile || inFile.why.empty());
    // users or groups that an ACL names write the store besides any one group: a file is then written
    // only in a folder like /tmp, where they all could write it
    if (who.onlyUs || !walked || inDir.aclNamesWriters || (haveFile && inFile.aclNamesWriters))
        return who;
    if (inDir.groupMayWrite && !IsSharedStickyFolder(dir)) {
        who.hasGroup = true;
        who.group = dir.st_gid;
    } else if (haveFile && S_ISREG(file.st_mode) && inFile.groupMayWrite) {
        who.hasGroup = true;
        who.group = file.st_gid;
    }
    return who;
}

std::string StoreErrorText(int err)
{
    return ErrnoText(StorePath(), err);
}

std::string LastStoreError()
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> g(s.mu);
    return s.lastError;
}

WriteFailures TakeThreadWriteFailures()
{
    return std::exchange(t_writeFailures, WriteFailures());
}

uint64_t StoreWriteCount()
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> g(s.mu);
    return s.writes;
}

void ReloadStorePath()
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> g(s.mu);
    s.pathRead = false;
    s.loaded = false;
}

} // namespace plat::reg

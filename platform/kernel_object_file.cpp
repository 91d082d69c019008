// A named object's file, its record and its memory (platform/kernel_object.h): where the file lives,
// what a file must be to be used, how an open makes it, finds it or starts it again, how its memory
// is made and checked, and the one mapping of an object that a process keeps.
//
// Where an object is kept: a file in the folder "objects" beside the registry store, named
// "<namespace>.<kind>.<name>", that carries the object's locks and names its memory, a shared memory
// segment (System V) of the object's size. The store's folder belongs to the store's group
// (docs/security.md: /var/lib/krv, root:krv 2770), so only the store's users can make an object
// there: the objects folder takes that group and mode 2770 (0700 beside a store whose group may not
// write its folder), an object the group's mode 0660 (0600). Every member of the group may write
// every object, so nothing in an object's file is trusted:
// - holds are kernel-held locks on the file's open file description, which the kernel drops when
//   the descriptor is closed, and so when its process dies;
// - the memory holds plain data only (numbers that every reader checks or takes as a hint), never
//   a pointer or a pthread object: spoiled, it may make a wait slower, a mutex look abandoned or a
//   claim be refused, never steer or crash another process;
// - the memory is one that a member may write but not take away: a segment's size is fixed when it
//   is made, and it stays while some process has it attached (a file that is mapped instead may be
//   truncated by any member, and whoever has it mapped dies of SIGBUS at its next access). The file
//   is only read and written (pread, pwrite), never mapped. The segment is marked for removal as
//   soon as its maker has attached it, so that the kernel removes it with its last user, a process
//   that dies included, and nothing is left behind. Its id, in the file, is a number that any member
//   may have written: a segment is used only when it is one that the file's maker made for an object
//   (its maker and owner the file's owner, the objects' group and mode, marked for removal, large
//   enough); any other is refused, and the object with it;
// - a file is used only when it is an object: a regular file with one link, opened through the
//   objects folder's descriptor without following a link, of the store's group and the objects'
//   mode (0660; 0600 and this user's beside a private store), of no owner outside the group;
// - a file is started fresh only when this open made it (O_EXCL); one that no live process holds
//   is removed and made again, never truncated;
// - a name is removed through the objects folder's descriptor, and only while it still names the
//   file that is being let go.
// Every wait for another process's hold on an object is bounded.
//
// The object's file holds its record (FileRecord) at byte 0, and these locks:
// - byte 0, the guard: an open-file-description write lock, held for the few system calls of an
//   open or a last close;
// - byte 1, the holders: every holder process keeps an open-file-description read lock on it. Under
//   the guard, a write lock on it that is granted tells that no other process holds the object;
// - a mutex: its owner process holds flock(LOCK_EX) on the file (flock and byte-range locks do not
//   meet; a flock pair costs half of a byte-range pair, and a named mutex is taken around every port
//   operation);
// - a semaphore: unit i is an open-file-description write lock on byte 16 + i.
#include "platform/kernel_object_parts.h"

#include "platform/accounts.h"
#include "platform/format.h"
#include "platform/registry.h"
#include "platform/system_log.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/shm.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace plat {

namespace kobject {

namespace {

constexpr uint32_t kRecordMagic = 0x334F524Bu; // "KRO3"

constexpr off_t kGuardByte = 0;
constexpr off_t kHoldersByte = 1;

// An object's file: the segment that holds the object. Numbers that any member may have written.
struct FileRecord
{
    uint32_t magic;
    int32_t segment;
};

// This process's generation: a child made by fork gets a new one, so that the objects it
// inherited (and their locks, which belong to the parent's descriptors too) are left alone.
std::atomic<uint64_t> g_generation{1};

} // namespace

uint64_t Generation()
{
    return g_generation.load(std::memory_order_relaxed);
}

// ---- descriptor locks

int OfdLock(int fd, short type, off_t byte)
{
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    int rc;
    do
        rc = fcntl(fd, F_OFD_SETLK, &fl);
    while (rc < 0 && errno == EINTR);
    return rc;
}

bool Busy(int e)
{
    return e == EAGAIN || e == EWOULDBLOCK || e == EACCES;
}

namespace {

thread_local std::string t_lastError;

} // namespace

// A refusal or failure of the calling thread's open, with its reason kept for KernelObjectError.
void Fail(int* error, int code, std::string why)
{
    if (error)
        *error = code;
    if (!why.empty()) // a refusal, or a failure that names the object and why: once per open
        ReportToAdministrator("named object not opened: " + why);
    t_lastError = why.empty() ? std::string(std::strerror(code)) : std::move(why);
}

std::string ModeText(const struct stat& st)
{
    return Format("owner %s, group %s, mode %04o", UserShown(st.st_uid), GroupShown(st.st_gid),
                  static_cast<unsigned>(st.st_mode & 07777));
}

namespace {

// How long an open or a close waits for another process's guard or hold of an object. Both are
// held for a few system calls; a process that keeps them longer is hung or hostile, and nobody waits
// for it without end. Real time: the other side is another process.
constexpr std::chrono::milliseconds kGuardBound(2000);

// The pauses between tries while another process (or thread) holds what an open needs: from
// 100 µs, doubling to 5 ms.
class Backoff
{
  public:
    void Pause()
    {
        std::this_thread::sleep_for(m_pause);
        m_pause = std::min<std::chrono::microseconds>(m_pause * 2, std::chrono::milliseconds(5));
    }

  private:
    std::chrono::microseconds m_pause{100};
};

// Runs `attempt` (true: done; false with errno EAGAIN/EWOULDBLOCK/EACCES/EINTR: try again) until
// it succeeds, fails otherwise, or `bound` has passed (false, errno ETIMEDOUT).
template <class F>
bool Retry(F&& attempt, std::chrono::milliseconds bound)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    Backoff backoff;
    for (;;) {
        if (attempt())
            return true;
        if (!Busy(errno) && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() >= end) {
            errno = ETIMEDOUT;
            return false;
        }
        backoff.Pause();
    }
}

class GuardLock
{
  public:
    explicit GuardLock(int fd) : m_fd(fd)
    {
        m_held = Retry([fd] { return OfdLock(fd, F_WRLCK, kGuardByte) == 0; }, kGuardBound);
    }
    ~GuardLock()
    {
        if (m_held)
            OfdLock(m_fd, F_UNLCK, kGuardByte);
    }
    GuardLock(const GuardLock&) = delete;
    GuardLock& operator=(const GuardLock&) = delete;
    bool Held() const { return m_held; }

  private:
    int m_fd;
    bool m_held = false;
};

// Under the guard: true when no other process holds the object. Leaves this open holding the
// holders' byte exclusively (a read lock taken later converts it).
bool NoOtherHolder(int fd)
{
    return OfdLock(fd, F_WRLCK, kHoldersByte) == 0;
}

// This process as a holder of the object, bounded: another process holds the holders' byte
// exclusively only for the moment of its open or last close.
bool HoldShared(int fd)
{
    return Retry([fd] { return OfdLock(fd, F_RDLCK, kHoldersByte) == 0; }, kGuardBound);
}

// Removes `file` from the folder when it still names the open file `fd` (a name that now names
// another file, or a folder moved away, is left alone: the folder is the one the file was opened in).
void RemoveIfStillNamed(int folderFd, const std::string& file, int fd)
{
    struct stat mine = {}, named = {};
    if (fstat(fd, &mine) == 0 && mine.st_nlink > 0 &&
        fstatat(folderFd, file.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && mine.st_dev == named.st_dev &&
        mine.st_ino == named.st_ino)
        unlinkat(folderFd, file.c_str(), 0);
}

// ---- one mapping per object per process

struct Cache
{
    std::mutex mutex;
    std::unordered_map<std::string, std::weak_ptr<KernelMapping>> map;
    std::unordered_set<std::string> opening; // names that a thread of this process is opening (Attach)

    Cache()
    {
        // A child made by fork must not share its parent's descriptors' locks: it starts its own.
        pthread_atfork(
            [] {
                TheCache().mutex.lock();
                WatchBeforeFork();
            },
            [] {
                WatchAfterForkInParent();
                TheCache().mutex.unlock();
            },
            [] {
                Cache& c = TheCache();
                g_generation.fetch_add(1, std::memory_order_relaxed);
                c.map.clear(); // the parent's entries stay the parent's
                c.opening.clear(); // and so do its opens under way
                WatchAfterForkInChild();
                c.mutex.unlock();
            });
    }
    static Cache& TheCache();
};

Cache& Cache::TheCache()
{
    static Cache* cache = new Cache; // never destroyed: objects may be let go during exit
    return *cache;
}

// The fork handlers are in place from the library's load: a child made by fork of a process with
// several threads must know it (and start no thread of its own) even when its parent had used no
// named object before the fork.
[[maybe_unused]] const bool g_forkHandlersInPlace = (Cache::TheCache(), true);

std::string Namespace()
{
    const char* ns = std::getenv("KRV_NAMESPACE");
    return ns && *ns ? ns : "krv";
}

void AppendEscaped(std::string& out, std::string_view text)
{
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
            c == '-' || c == '.') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
}


// The folder the objects live in, open, with what a folder or object of it must be.
struct ObjectFolder
{
    int fd = -1;
    std::string path;
    gid_t group = 0;     // the store's group: the group of the store's folder
    bool shared = false; // the store's group may write the store's folder: objects are the group's
    ~ObjectFolder()
    {
        if (fd >= 0)
            close(fd);
    }
    mode_t ObjectMode() const { return shared ? 0660 : 0600; }
};


// Whether a folder or object may have been made, or be written, by a user outside the store's
// group: its owner is neither root nor this process's effective user and its group is not the
// store's (no one outside a group can give a file that group), or others may write it.
bool Trusted(const struct stat& st, const ObjectFolder& folder)
{
    if (st.st_mode & S_IWOTH)
        return false;
    if ((st.st_mode & S_IWGRP) && st.st_gid != folder.group)
        return false;
    return st.st_uid == 0 || st.st_uid == geteuid() || st.st_gid == folder.group;
}

// Why an existing file of the objects folder is not an object to use ("" when it is one): it must
// be a regular file of no user outside the store's group, with one link (not a link to another
// file), of the store's group and the objects' mode (beside a private store: this user's, 0600).
std::string NotAnObject(const struct stat& st, const ObjectFolder& folder, const std::string& path)
{
    const char* why = nullptr;
    if (!S_ISREG(st.st_mode))
        why = "it is not a regular file";
    else if (!Trusted(st, folder))
        return Format("the named object %s (%s) is not used: a user outside the store's group, %s, may have "
                      "made it or may write it",
                      path, ModeText(st), GroupShown(folder.group));
    else if (st.st_nlink != 1)
        return Format("the named object %s (%s) is not used: it has %lu links, so it is another file too", path,
                      ModeText(st), static_cast<unsigned long>(st.st_nlink));
    else if ((st.st_mode & 07777) != folder.ObjectMode() ||
             (folder.shared ? st.st_gid != folder.group : st.st_uid != geteuid()))
        return Format("the named object %s (%s) is not used: objects here are %s, mode %04o", path,
                      ModeText(st),
                      folder.shared ? "of the store's group, " + GroupShown(folder.group) + ","
                                    : "of this user, " + UserShown(geteuid()) + ",",
                      static_cast<unsigned>(folder.ObjectMode()));
    return why ? Format("the named object %s (%s) is not used: %s", path, ModeText(st), why) : std::string();
}

// Opens (makes, the first time) the objects folder beside the store.
bool OpenObjectFolder(ObjectFolder* out, int* error)
{
    const std::string store = reg::StorePath();
    const size_t cut = store.find_last_of('/');
    const std::string storeFolder = cut == std::string::npos ? "." : cut == 0 ? "/" : store.substr(0, cut);
    out->path = (storeFolder == "/" ? "" : storeFolder) + "/objects";
    const int parent = open(storeFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st = {};
    if (parent < 0 || fstat(parent, &st) != 0) {
        const int e = errno;
        if (parent >= 0)
            close(parent);
        Fail(error, e, Format("named objects live beside the registry store, in %s: its folder %s: %s", out->path,
                              storeFolder, std::strerror(e)));
        return false;
    }
    out->group = st.st_gid;
    out->shared = (st.st_mode & S_IWGRP) != 0;
    constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    out->fd = openat(parent, "objects", kFolderFlags);
    if (out->fd < 0 && errno == ENOENT) {
        if (mkdirat(parent, "objects", 0700) == 0) {
            out->fd = openat(parent, "objects", kFolderFlags);
            // made here: the store's group and its mode, whatever the umask
            if (out->fd >= 0 && fstat(out->fd, &st) == 0 && st.st_uid == geteuid()) {
                if (out->shared && st.st_gid != out->group)
                    (void)!fchown(out->fd, static_cast<uid_t>(-1), out->group);
                fchmod(out->fd, out->shared ? 02770 : 0700);
            }
        } else if (errno == EEXIST) {
            out->fd = openat(parent, "objects", kFolderFlags);
        }
    }
    const int e = errno;
    close(parent);
    if (out->fd < 0) {
        Fail(error, e, Format("the named objects' folder %s: %s", out->path, std::strerror(e)));
        return false;
    }
    if (fstat(out->fd, &st) != 0 || !Trusted(st, *out)) {
        Fail(
            error, EPERM,
            Format("the named objects' folder %s (%s) is not used: a user outside the store's group, %s, may "
                   "have made it or may write it",
                   out->path, ModeText(st), GroupShown(out->group)));
        return false;
    }
    return true;
}


// The object's file name in the objects folder.
std::string ObjectFileName(char kind, std::string_view name)
{
    std::string out;
    AppendEscaped(out, Namespace());
    out += '.';
    out += kind;
    out += '.';
    AppendEscaped(out, name);
    return out;
}

// What became of one try to open an object's file: use it, try again (kAgain: it was removed, or
// left by holders that are gone; kLater: its memory is gone while a holder still holds it, as when
// the holder is ending), or fail with `err` (and `why`).
constexpr int kAgain = -1;
constexpr int kLater = -2;

struct Opened
{
    int err = 0;
    std::string why;
    void* base = nullptr; // the segment, attached
    size_t size = 0;
};

// What shmat answers on failure.
void* const kNotAttached = reinterpret_cast<void*>(-1);

// Makes the memory of an object that this open made: a segment of `size` zero bytes, of the
// objects' group and mode, attached. It is marked for removal at once, so that the kernel removes it
// with its last user (one that dies included); until then others attach it by its id. Its id (-1 and
// errno on failure).
std::atomic<detail::SegmentMaker> g_segmentMaker{nullptr}; // detail::SetSegmentMaker

int MakeSegment(size_t size, const ObjectFolder& folder, void** base)
{
    constexpr int kFlags = IPC_CREAT | IPC_EXCL | 0600;
    const detail::SegmentMaker make = g_segmentMaker.load(std::memory_order_relaxed);
    const int id = make ? make(IPC_PRIVATE, size, kFlags) : shmget(IPC_PRIVATE, size, kFlags);
    if (id < 0)
        return -1;
    struct shmid_ds ds = {};
    bool ok = true;
    if (folder.shared) {
        ok = shmctl(id, IPC_STAT, &ds) == 0;
        ds.shm_perm.gid = folder.group;
        ds.shm_perm.mode = folder.ObjectMode();
        ok = ok && shmctl(id, IPC_SET, &ds) == 0;
    }
    void* at = ok ? shmat(id, nullptr, 0) : kNotAttached;
    const int e = errno;
    shmctl(id, IPC_RMID, nullptr);
    if (at == kNotAttached) {
        errno = e;
        return -1;
    }
    *base = at;
    return id;
}

// Why an attached segment is not the memory of the object whose file is `file` ("" when it is): it
// must be one that the file's owner made (who made the file made it) and still owns, of the objects'
// group and mode, marked for removal with its last user (as every object's is), and hold at least
// `size` bytes (`*tooSmall` then).
std::string NotItsMemory(int id, const struct stat& file, const ObjectFolder& folder, size_t size, size_t* segSize,
                         bool* tooSmall)
{
    struct shmid_ds ds = {};
    if (shmctl(id, IPC_STAT, &ds) != 0)
        return Format("shared memory segment %d: %s", id, std::strerror(errno));
    const auto& perm = ds.shm_perm;
    *segSize = ds.shm_segsz;
    *tooSmall = false;
    if (perm.cuid != file.st_uid || perm.uid != file.st_uid || (perm.mode & 0777) != folder.ObjectMode() ||
        (folder.shared && perm.gid != folder.group) || !(perm.mode & SHM_DEST) || ds.shm_segsz == 0)
        return Format("its memory, shared memory segment %d (made by %s, owner %s, group %s, mode "
                      "%04o%s), is not one made for it",
                      id, UserShown(perm.cuid), UserShown(perm.uid), GroupShown(perm.gid),
                      static_cast<unsigned>(perm.mode & 0777),
                      perm.mode & SHM_DEST ? "" : ", kept after its last user");
    *tooSmall = ds.shm_segsz < size;
    return std::string();
}

// Attaches the memory that the file `fd` of an existing object names (see NotItsMemory).
void AttachItsMemory(int fd, const struct stat& st, const ObjectFolder& folder, const std::string& path,
                     size_t size, Opened* o)
{
    FileRecord record = {};
    if (pread(fd, &record, sizeof record, 0) != static_cast<ssize_t>(sizeof record) || record.magic != kRecordMagic) {
        o->err = EPROTO;
        o->why = Format("the named object %s (%s) is not used: its file does not name its memory (another user "
                        "may have written it)",
                        path, ModeText(st));
        return;
    }
    // Attached first and then checked, so that what is checked is what stays attached. Attaching
    // another segment changes nothing in it.
    void* at = shmat(record.segment, nullptr, 0);
    if (at == kNotAttached) {
        // No such segment: its holders end (a process's memory goes before its locks), or the file
        // names one that is gone.
        o->err = errno == EINVAL || errno == EIDRM ? kLater : errno == EACCES ? EPERM : errno;
        o->why = Format("the named object %s (%s) is not used: its memory, shared memory segment %d: %s", path,
                        ModeText(st), record.segment, std::strerror(errno));
        return;
    }
    o->base = at;
    bool tooSmall = false;
    const std::string why = NotItsMemory(record.segment, st, folder, size, &o->size, &tooSmall);
    if (!why.empty()) {
        o->err = EPERM;
        o->why = Format("the named object %s (%s) is not used: %s", path, ModeText(st), why);
    } else if (tooSmall) {
        o->err = EINVAL;
    }
}

// Takes the object `fd` (made by this open when `made`) under its guard: a file made here is
// started fresh (its memory made); an existing one is used when a live process holds it, else
// removed.
Opened Settle(int fd, bool made, const ObjectFolder& folder, const std::string& file, const std::string& path,
              size_t size, const InitFn& init, CheckFn check)
{
    Opened o;
    struct stat st = {};
    auto notAnObject = [&] { // a link may have been made since the first look
        o.why = NotAnObject(st, folder, path);
        o.err = o.why.empty() ? 0 : EPERM;
        return o.err != 0;
    };
    auto keptLocked = [&] {
        o.why = Format("the named object %s (%s): another process keeps it locked; gave up after %ld ms", path,
                       ModeText(st), static_cast<long>(kGuardBound.count()));
    };
    if (fstat(fd, &st) != 0) {
        o.err = errno;
        return o;
    }
    if (!made && notAnObject())
        return o;
    GuardLock guard(fd);
    if (!guard.Held()) {
        o.err = ETIMEDOUT;
        keptLocked();
        return o;
    }
    if (fstat(fd, &st) != 0) {
        o.err = errno;
        return o;
    }
    if (st.st_nlink == 0) { // removed by its last holder (or as left behind) meanwhile
        o.err = kAgain;
        return o;
    }
    if (!made) {
        if (notAnObject())
            return o;
        if (NoOtherHolder(fd)) { // left behind by holders that are gone: made again, never reused
            RemoveIfStillNamed(folder.fd, file, fd);
            o.err = kAgain;
            return o;
        }
        AttachItsMemory(fd, st, folder, path, size, &o);
        if (o.err)
            return o;
    } else {
        const FileRecord record = {kRecordMagic, MakeSegment(size, folder, &o.base)};
        if (record.segment < 0) {
            o.err = errno;
            o.base = nullptr;
            // a limit of the whole system, which any local user can reach, as a full disk
            if (o.err == ENOSPC)
                o.why = Format("the named object %s: no memory made for it: the system's shared memory segments "
                               "are used up (ipcs -m; kernel.shmmni)",
                               path);
            return o;
        }
        o.size = size;
        if (init)
            init(o.base);
        if (pwrite(fd, &record, sizeof record, 0) != static_cast<ssize_t>(sizeof record)) {
            o.err = errno ? errno : EIO;
            return o;
        }
    }
    if (check && !check(o.base))
        o.err = EPROTO;
    else if (!HoldShared(fd))
        o.err = errno;
    if (o.err == ETIMEDOUT)
        keptLocked();
    return o;
}

// Opens (create: or creates) the object `file` of `folder` and attaches its memory, at least `size`
// bytes (0: an existing one whatever its size), for this process's first open of it.
std::shared_ptr<KernelMapping> OpenObject(char kind, const ObjectFolder& folder, const std::string& file,
                                          const std::string& path, size_t size, bool create, const InitFn& init,
                                          CheckFn check, bool* existed, int* error)
{
    const mode_t mode = folder.ObjectMode();
    constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    // an object whose memory is gone while a holder still holds it is tried again for as long as an
    // open waits for another process's hold
    const auto giveUp = std::chrono::steady_clock::now() + kGuardBound;
    Backoff backoff;
    for (int attempt = 0;;) {
        if (attempt == 100) { // removed and made again under our hands every time
            Fail(error, EBUSY, Format("the named object %s keeps being removed and made again", path));
            return nullptr;
        }
        bool made = false;
        int fd = openat(folder.fd, file.c_str(), kFlags);
        if (fd < 0 && errno == ENOENT && create) {
            fd = openat(folder.fd, file.c_str(), kFlags | O_CREAT | O_EXCL, mode);
            if (fd < 0 && errno == EEXIST) {
                ++attempt;
                continue; // made by another process between the two opens
            }
            if (fd >= 0) {
                made = true;
                // the store's group and mode, whatever the umask
                struct stat st = {};
                if (folder.shared && fstat(fd, &st) == 0 && st.st_gid != folder.group)
                    (void)!fchown(fd, static_cast<uid_t>(-1), folder.group);
                fchmod(fd, mode);
            }
        }
        if (fd < 0) {
            const int e = errno;
            Fail(error, e, e == ENOENT ? std::string() : Format("the named object %s: %s", path, std::strerror(e)));
            return nullptr;
        }
        Opened o = Settle(fd, made, folder, file, path, size, init, check);
        if (o.err) {
            if (o.base)
                shmdt(o.base);
            close(fd);
            if (o.err == kLater && std::chrono::steady_clock::now() < giveUp) {
                backoff.Pause();
                continue;
            }
            if (o.err == kLater)
                o.err = EPROTO;
            if (o.err == kAgain) {
                ++attempt;
                if (create)
                    continue;
                o.err = ENOENT; // only one that no live process holds
            }
            Fail(error, o.err,
                 o.why.empty() && o.err != ENOENT ? Format("the named object %s: %s", path, std::strerror(o.err))
                                                  : o.why);
            return nullptr;
        }
        auto m = std::make_shared<KernelMapping>();
        m->path = path;
        m->file = file;
        m->folderFd = fcntl(folder.fd, F_DUPFD_CLOEXEC, 0);
        m->kind = kind;
        m->fd = fd;
        m->base = o.base;
        m->size = o.size;
        m->pid = getpid();
        m->generation = Generation();
        if (existed)
            *existed = !made;
        t_lastError.clear();
        return m;
    }
}
} // namespace

// Opens (create: or creates) the object and attaches its memory, at least `size` bytes (0: an
// existing one whatever its size). Every open of one name in this process shares one mapping: a
// thread that finds another opening the same name waits for that open; opens of other names go on
// meanwhile (an open may wait seconds for another process's hold).
std::shared_ptr<KernelMapping> Attach(char kind, std::string_view name, size_t size, bool create,
                                      const InitFn& init, CheckFn check, bool* existed, int* error)
{
    const std::string file = ObjectFileName(kind, name);
    if (file.size() > NAME_MAX) {
        Fail(error, ENAMETOOLONG);
        return nullptr;
    }
    ObjectFolder folder;
    if (!OpenObjectFolder(&folder, error))
        return nullptr;
    const std::string path = folder.path + "/" + file;
    Cache& cache = Cache::TheCache();
    std::shared_ptr<KernelMapping> cached; // may be the last reference: let go after the lock
    std::unique_lock lock(cache.mutex);
    Backoff backoff;
    for (;;) {
        if (auto it = cache.map.find(path); it != cache.map.end() && (cached = it->second.lock())) {
            if (size > cached->size) {
                Fail(error, EINVAL);
                return nullptr;
            }
            if (existed)
                *existed = true;
            return cached;
        }
        if (cache.opening.insert(path).second)
            break;
        lock.unlock(); // another thread opens it: its open ends by its own bounds
        backoff.Pause();
        lock.lock();
    }
    lock.unlock();
    // the name's mark goes with this open however it ends (a throw included): the threads that wait
    // for it then find the mapping, or open the name themselves
    struct Opening
    {
        Cache& cache;
        const std::string& path;
        std::shared_ptr<KernelMapping> m;
        ~Opening()
        {
            std::lock_guard g(cache.mutex);
            cache.opening.erase(path);
            if (m)
                cache.map[path] = m;
        }
    } opening{cache, path, nullptr};
    opening.m = OpenObject(kind, folder, file, path, size, create, init, check, existed, error);
    return opening.m;
}

} // namespace kobject

using namespace kobject;

std::string KernelObjectPath(char kind, std::string_view name)
{
    const std::string store = reg::StorePath();
    const size_t cut = store.find_last_of('/');
    const std::string folder = cut == std::string::npos ? "." : store.substr(0, cut);
    return folder + "/objects/" + ObjectFileName(kind, name);
}

std::string KernelObjectError()
{
    return t_lastError;
}

void detail::SetSegmentMaker(SegmentMaker make)
{
    g_segmentMaker.store(make, std::memory_order_relaxed);
}

detail::KernelMapping::~KernelMapping()
{
    if (fd < 0)
        return;
    if (OfThisProcess(*this)) {
        LetGoOfHolds(*this);
        {
            Cache& cache = Cache::TheCache();
            std::lock_guard lock(cache.mutex);
            auto it = cache.map.find(path);
            if (it != cache.map.end() && it->second.expired())
                cache.map.erase(it);
        }
        // The last holder removes the name, when it still names this object (a guard that another
        // process keeps past its bound leaves the file to the next opener, which makes it again).
        GuardLock guard(fd);
        if (guard.Held() && NoOtherHolder(fd))
            RemoveIfStillNamed(folderFd, file, fd);
        // this process's hold ends here, even where a child made by fork keeps the descriptor open
        OfdLock(fd, F_UNLCK, kHoldersByte);
    } // else inherited through fork: the parent's locks are not ours to touch
    shmdt(base);
    close(fd);
    if (folderFd >= 0)
        close(folderFd);
}

} // namespace plat

// Files: the few calls the library makes on ordinary files (trace files, bitmap files), on POSIX
// paths (platform/path.h maps the configuration's Windows names). A File owns its descriptor and
// closes it when destroyed; every call on a closed File fails with EBADF.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>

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

// Who may change the registry store besides root and the effective user, which decides where a file
// that the store names may be written (platform/registry.h answers it for the store in use).
struct StoreChangers {
    bool onlyUs = false;   // nobody: the file may be anywhere
    bool hasGroup = false; // else the members of `group` (they may write the store's folder or file)
    gid_t group = 0;
};

// A file for appending whose name came from the registry store, which other users may write (a
// trace file): taken only where every writer of the store could write it anyway, so that naming it
// there gains a writer nothing. When only root and the effective user may change the store, that is
// anywhere; otherwise in a folder that the store's group may write (an existing file there only when
// the effective user owns it or the group may write it) or in a folder of root's, sticky and open
// to all, as /tmp (a new file, or one the effective user owns), reached through folders that only root and
// the effective user may change. Wherever it is, only a regular file of one name is taken, judged
// before it is opened and never through a link, nothing on the kernel's own file systems (procfs,
// sysfs), and the file is locked exclusively while open (a file another writer holds is refused).
// In a folder that others than root and the effective user may write (the group's, one like /tmp,
// any whose group or other write bits or ACL let another write it), whoever may change the store,
// an existing file is appended to or narrowed only when it begins with `ownStart` (a file a
// writer of this trace made): an empty one, or any other, is refused and stays as it was; and an
// existing file of another user's in a sticky folder of that kind is refused. Elsewhere a process of
// root's appends to an existing file that is not empty only when it begins with `ownStart`. A file
// made here is made unnamed (O_TMPFILE) and named only once its mode, group and lock are set (where
// the file system cannot, under its name and locked at once), so that another writer never finds it
// empty and unheld. The folder stays open: the file is moved aside and made again through it, never
// by its path.
//
// Every writer of a shared store names the same file, so a file made in the group's folder is the
// group's: mode 0660 in the store's group, which every member's program and root's then append to.
// Made elsewhere (a store of one user's; a folder like /tmp) it is 0600. Either way the mode is set
// after the file is made, whatever the umask: a trace file is its writers' alone, for the lock
// (flock, which a descriptor open for reading takes as well) is held by whoever may open it. An
// existing file of the effective user's that others may open (others' read or write bits; outside
// the group's folder also its group's, unless that group is the store's) loses those bits before it
// is locked, and Narrowed() says so. A change of group or mode that fails refuses the file (a file
// just made is removed again). The writers take turns: the name may be renamed over (another
// writer's rotation) between the look at it and the open, and then it is looked at again.
//
// Removing or replacing a file in the folder (the moved-aside file, a dump made anew) is done only
// where it takes no right beyond what any writer of the folder has: the file is a regular file of one
// name and the effective user's, or the group's own file (in the store's group, the group may write
// it) in the group's folder without the sticky bit, or root's process works in a folder only root may
// write; and in a folder that others may write, only when it is one the trace began: a moved-aside
// file that begins with `ownStart`, a dump that this object made (a dump's bytes tell nothing of who
// wrote them) or, in the group's folder, the group's own dump (which every member may write anyway).
// Another user's file stays, and a rename never replaces what appeared meanwhile.
class LogFile
{
  public:
    LogFile() = default;
    ~LogFile() { CloseAll(); }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // "" when the file is open; else why not, a sentence that begins with `path`, and errno (EPERM
    // when refused by the rules above).
    std::string Open(const std::string& path, const StoreChangers& changers, std::string_view ownStart);
    // Moves the open file aside as `oldName` (a name in the same folder) and opens a new one in its
    // place, by the same rules: "" when done. Else why not; when `oldName` is a file that may not be
    // replaced (above) or one appeared there meanwhile, nothing was moved and the file stays open (the
    // trace goes on in it); when the new file cannot be opened, nothing is open.
    std::string Rotate(const std::string& oldName);
    // A file made anew beside the open one, named `<its name>.<suffix>`, in the folder judged at the
    // open and by the same rules (mode, group; an existing file of that name is replaced only as
    // above): for what a trace writes beside itself (a picture's dump). Not open when it cannot be
    // made, or when no file is open; then `why` says why.
    File MakeSibling(std::string_view suffix, std::string* why);

    // What the last Open or Rotate took from an existing file that others could open ("" when
    // nothing): a sentence that begins with the file's path, for the trace and its administrator.
    std::string Narrowed() const { return m_narrowed.empty() ? std::string() : m_path + ": " + m_narrowed; }

    bool IsOpen() const { return m_file.IsOpen(); }
    bool Size(uint64_t& size) const { return m_file.Size(size); }
    bool WriteAll(std::initializer_list<std::string_view> parts) { return m_file.WriteAll(parts); }
    // Closes the file and lets its folder go.
    void CloseAll();

  private:
    std::string OpenInFolder();
    // One look at the name and one open; `again` when the name changed between the two.
    std::string OpenOnce(bool* again);
    // A new file `name` (O_EXCL) with the mode and group of the rules above; -1 and errno on failure,
    // and `*why` too when the file was made but its group or mode could not be set (it is removed
    // again).
    int MakeNew(const std::string& name, int flags, std::string* why);
    // One way of MakeNew: made without a name and then named, or made under its name.
    int MakeNew(const std::string& name, int flags, bool unnamed, std::string* why);
    // Takes from the existing file open as `fd` (of attributes `st`) the bits that let others than
    // its writers open it, when it is the effective user's: "" when done (`*narrowed` when bits were
    // taken, and Narrowed() says which) or when nothing was to be taken; else why not.
    std::string Narrow(int fd, const struct stat& st, bool* narrowed);
    // What a file in the folder must be to be removed or replaced there: one that the trace began (it
    // begins with `ownStart`), or a dump that this object made or the group's own in its folder.
    enum class Began { Trace, Dump };
    // "" when an existing `name` in the folder may be removed or replaced (above) or there is none
    // (`*exists` says which); else why not.
    std::string MayReplace(const std::string& name, Began began, bool* exists) const;
    // "" when the file `name` (of attributes `st`) is what `began` asks, or the folder is one that only
    // root and the effective user may write; else why not.
    std::string WhatThisTraceBegan(const std::string& name, const struct stat& st, Began began) const;
    // Removes `name` when MayReplace allows it: "" when it is gone (or never was), else why not. A name
    // found missing is not removed: what another user made there meanwhile stays.
    std::string RemoveIfMayReplace(const std::string& name, Began began) const;
    // Closes everything and says why: refused by the rules (errno EPERM), or failed with `error`.
    std::string Refused(const std::string& why);
    std::string Failed(int error);

    File m_file;
    int m_folder = -1; // the folder judged, held
    struct stat m_folderStat
    {
    };
    std::string m_path;
    std::string m_name; // the file's name in it
    StoreChangers m_changers;
    bool m_sticky = false; // the folder is sticky and every user may write it, as /tmp
    bool m_groupFolder = false; // the folder is one that the store's group may write
    bool m_othersMayWrite = false; // others than root and the effective user may write the folder
    std::string m_ownStart;
    std::string m_narrowed; // what the last open took from the file's mode (Narrowed)
    std::map<std::string, std::pair<dev_t, ino_t>> m_dumps; // the dumps made since the open, by name
};

} // namespace plat

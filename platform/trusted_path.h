// Paths that other users could change under this process. The library may run as root, or as one of
// several users who share the registry store; whatever the store names (a library to load, a file to
// write) and whatever a program is told to write into must be judged on what is then used: one walk
// of the path, folder by folder, each folder held open from its check to its use, and never a second
// lookup by path that another user could have redirected meanwhile.
//
// Who may change a file or folder, in this process's eyes: its owner, unless that is root or the
// effective user; its group, when the group may write it, unless the group holds only the owner (a
// private group: every group entry of its number lists no other member, it is the owner's primary
// group and no other account has it as primary group, as a user's own group under a umask of 002);
// everyone, when others may write it; and each user and group that its access ACL names with the
// right to write (under the ACL's mask), by the same rules as the owner and the group. Under an ACL
// the mode's group bits are the mask, and the group's own right is its ACL entry under the mask. A
// file system that keeps no ACLs is judged by the mode alone. A folder like /tmp (root's, sticky, and
// every user may write it) is the one exception: there others may add entries, but neither replace
// nor remove those of root or of this user. A sticky folder of root's that others may not write is
// simply root's.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace plat {

// Whether the folder of these attributes is like /tmp: root's, with the sticky bit, and every user may
// write it (the exception above).
bool IsSharedStickyFolder(const struct stat& st);

// Who besides root and the effective user may change the file or folder open as `fd`, by its owner,
// group, mode and access ACL (read through `fd`, so the descriptor must not be an O_PATH one: what is
// judged is exactly what was opened).
struct OtherChangers {
    // why another user may change it, in words that begin with `what` (the first reason found); ""
    // when only root and the effective user may
    std::string why;
    // its own group may write it (the mode's group bits, or under an ACL the group's entry under the
    // mask), whether or not the group counts
    bool groupMayWrite = false;
    // its ACL lets a user or group write it that counts (or the ACL could not be read): then its
    // writers are more than its owner and its group
    bool aclNamesWriters = false;
};
OtherChangers WhoElseMayChange(const std::string& what, int fd);

// Why the file or folder open as `fd` is one that another user could change under this process
// (WhoElseMayChange's `why`); "" when only root and the effective user could.
std::string OtherUsersMayChange(const std::string& what, int fd);

// Whether group `gid` holds nobody but the user `owner`: it is the owner's primary group, no entry of
// that number in the group database (a number may carry several names) lists another member, and no
// other account has it as its primary group. False when the owner or the group is unknown to the user
// database, or the database cannot be read to its end.
bool GroupHoldsOnlyItsOwner(gid_t gid, uid_t owner);

// A path walked from "/" one name at a time, each folder opened (never through a link at the end) and
// held, so that what is judged is what is used. A symbolic link is followed only where nobody else
// could have put or changed it: in a folder that only root and the effective user may change, or in
// a folder like /tmp when the link itself is root's or the effective user's. Every
// folder on the way to the last one must be one that only root and the effective user may change.
class WalkedPath
{
  public:
    WalkedPath() = default;
    ~WalkedPath();
    WalkedPath(WalkedPath&& other) noexcept;
    WalkedPath& operator=(WalkedPath&& other) noexcept;
    WalkedPath(const WalkedPath&) = delete;
    WalkedPath& operator=(const WalkedPath&) = delete;

    // Walks to the folder `path` (a relative one from the working folder). "" on success: Folder()
    // is that folder, held open, and FolderStat() its attributes, which the caller judges by the rule
    // of its use (the walk only judged the folders above it, and followed no link inside it). Else
    // why not ("its folder /srv may be written by every user (mode 0777)", "/srv/out: No such file or
    // directory"), and nothing is open. With `make`, each missing folder is made on the way (`mode`,
    // which the umask can only narrow), inside the folder just judged.
    std::string ToFolder(const std::string& path, bool make = false, mode_t mode = 0755);

    // Walks to the file `path`: Folder() is its folder, held open and judged like every folder on the
    // way (only root and the effective user may change it), and Name() the file's name in it; when
    // that name is a link (which such a folder makes safe to follow), the walk goes on to the link's
    // target. Without `judgeItsFolder` the file's own folder may be any (the caller judges what it
    // finds there without following a link), and a link there is not followed: an error. The file
    // itself is neither opened nor judged, and may be missing. Errors as ToFolder.
    std::string ToFile(const std::string& path, bool judgeItsFolder = true);

    int Folder() const { return m_fd; }
    const struct stat& FolderStat() const { return m_st; }
    // The file's name in Folder() (ToFile), "" after ToFolder.
    const std::string& Name() const { return m_name; }
    // The path walked, links resolved: Folder()'s path, and after ToFile the file's.
    const std::string& Resolved() const { return m_resolved; }
    bool IsOpen() const { return m_fd >= 0; }

  private:
    // `judgeLast`: the last folder is judged as those above it (always, unless ToFile was told not to).
    std::string Walk(const std::string& path, bool toFile, bool judgeLast, bool make, mode_t mode);
    void Reset();

    int m_fd = -1;
    struct stat m_st {};
    std::string m_name;
    std::string m_resolved;
};

// Why the file system that `fd` lies on is one of the kernel's own interfaces (procfs, sysfs and
// their like, where writing a "file" acts on the system), "" when it is an ordinary one.
std::string KernelFileSystem(int fd);

} // namespace plat

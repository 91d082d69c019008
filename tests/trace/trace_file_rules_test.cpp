// Where a trace file may be written. Its name comes from the registry store, which every member of the
// store's group may write: a member could name any file for another member's program, or root's, to
// write. So the file is written only where every writer of the store could write it anyway, only a
// regular file of one name, judged before it is opened, and it is moved aside at its size limit in
// the folder that was judged, never by its path again.
#include "core/trace.h"
#include "platform/file.h"
#include "platform/registry.h"
#include "platform/format.h"
#include "tests/support/acl.h"
#include "tests/support/between_look_and_open.h"
#include "tests/support/other_user.h"
#include "tests/support/system_log.h"
#include "tests/trace/trace_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>

namespace krvtest {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kMember = 54331; // a member of the store's group (gid 54331)

// README's store: its group (as krv) and two members of it with groups of their own.
constexpr gid_t kStoreGroup = 54340;
constexpr uid_t kFirstMember = 54331;
constexpr uid_t kSecondMember = 54332;

// Runs `step` in a forked child as `uid` (its own group as primary group) with the store's group as
// a supplementary one and `mask` as its umask, as a member who logged in after `usermod -aG`; true
// when it returned true.
bool AsMember(uid_t uid, mode_t mask, const std::function<bool()>& step)
{
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        const gid_t groups[] = {kStoreGroup};
        if (setgroups(1, groups) != 0 || setgid(uid) != 0 || setuid(uid) != 0)
            _exit(100);
        umask(mask);
        _exit(step() ? 0 : 1);
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Mode and group of a file: "0660 gid 54340".
std::string ModeAndGroup(const std::string& path)
{
    struct stat st
    {
    };
    if (stat(path.c_str(), &st) != 0)
        return "missing";
    char text[64];
    std::snprintf(text, sizeof text, "%04o gid %u", static_cast<unsigned>(st.st_mode & 07777),
                  static_cast<unsigned>(st.st_gid));
    return text;
}

// Points the process at another store for the life of this object.
class StoreAt
{
  public:
    explicit StoreAt(const std::string& path) : m_old(std::getenv("KRV_REGISTRY"))
    {
        setenv("KRV_REGISTRY", path.c_str(), 1);
        plat::reg::ReloadStorePath();
    }
    ~StoreAt()
    {
        setenv("KRV_REGISTRY", m_old.c_str(), 1);
        plat::reg::ReloadStorePath();
    }

  private:
    std::string m_old;
};

bool Folder(const std::string& path, mode_t mode, uid_t owner, gid_t group)
{
    std::error_code ec;
    fs::create_directories(path, ec);
    return !ec && chown(path.c_str(), owner, group) == 0 && chmod(path.c_str(), mode) == 0;
}

// A trace configured with `fileName` writes two lines, opened twice; answers the debugger output.
class FileRules : public TraceFixture
{
  protected:
    std::string TraceTwice(const std::string& fileName)
    {
        ClearDebug();
        COposTrace t;
        for (int open = 0; open < 2; ++open) { // again after a close: appends to its own file
            EXPECT_EQ(t.Configure("POSPrinter", "Printer1", Values("100", fileName, "2")), 0);
            Trace(&t, T_Dev_prt, 1, "line %d\n", open);
            t.CloseTraceFile();
        }
        return DebugText();
    }
};

// A store shared as README has it (its folder root:krv 2770; here gid 54331): the file goes only
// into a folder that the group may write or into one like /tmp, reached through folders nobody else
// may change. A member's choice of a folder of root's (as /etc/ld.so.preload), of a member's home (as
// ~/.ssh/authorized_keys), of a sticky folder of root's that not every user may write (as a cron
// table spool), of a link, of a file of two names or of another's file is refused: no file
// line, the debugger copy still goes out, and the debugger output says why once. With a store that
// only root may change, the same folder of root's is taken.
TEST_F(FileRules, WrittenOnlyWhereTheStoresWritersCouldWriteAnyway)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a member of the store's group needs root";
    const ReachableFolder base("krv-trace", 0755);
    ASSERT_FALSE(base.path.empty());
    const std::string b = base.path + "/";
    ASSERT_TRUE(Folder(b + "store", 02770, 0, kMember));
    ASSERT_TRUE(Folder(b + "etc", 0755, 0, 0));
    ASSERT_TRUE(Folder(b + "home/.ssh", 0700, kMember, kMember));
    ASSERT_TRUE(Folder(b + "home", 0755, kMember, kMember));
    ASSERT_TRUE(Folder(b + "log", 02770, 0, kMember));
    ASSERT_TRUE(Folder(b + "sticky", 01777, 0, 0));
    ASSERT_TRUE(Folder(b + "other", 02770, 0, 54999)); // another group's
    ASSERT_TRUE(Folder(b + "spool", 01730, 0, 0));      // sticky, but only root's group may write it
    ASSERT_TRUE(Folder(b + "private", 01700, 0, 0));    // sticky, and root's alone
    std::ofstream(b + "etc/passwd") << "root:x:0:0:root:/root:/bin/sh\n";
    ASSERT_EQ(link((b + "etc/passwd").c_str(), (b + "log/hard.log").c_str()), 0);
    ASSERT_TRUE(AsUser(kMember, [&] {
        umask(002);
        std::ofstream(b + "log/shared.log") << "";
        std::ofstream(b + "sticky/theirs.log") << "";
        return symlink((b + "etc/target.log").c_str(), (b + "log/link.log").c_str()) == 0 &&
               chmod((b + "log/shared.log").c_str(), 0660) == 0 && mkdir((b + "log/mine").c_str(), 0700) == 0;
    }));
    std::ofstream(b + "log/roots.log") << "";
    const struct {
        const char* what;
        std::string file;
        const char* said; // nullptr: written
    } cases[] = {
        {"a folder of root's, as /etc", b + "etc/ld.so.preload", "etc is neither one that the store's group"},
        {"an existing file of root's", b + "etc/passwd", "etc is neither one that the store's group"},
        {"a member's own folder, as ~/.ssh", b + "home/.ssh/authorized_keys", "home is owned by uid 54331"},
        {"a folder of another group", b + "other/x.log", "other is neither one that the store's group (gid 54331)"},
        {"a sticky folder of root's that others may not write, as a cron spool", b + "spool/root",
         "spool is neither one that the store's group"},
        {"a sticky folder of root's alone", b + "private/root", "private is neither one that the store's group"},
        {"a member's folder in the group's folder", b + "log/mine/x.log", "log may be written by its group, gid 54331"},
        {"a link in the group's folder", b + "log/link.log", "link.log: a symbolic link, not followed"},
        {"a second name of root's file", b + "log/hard.log", "a file of 2 names (hard links): not written"},
        {"another user's file in a sticky folder", b + "sticky/theirs.log", "theirs.log: an existing file of uid 54331"},
        {"a new file in the group's folder", b + "log/new.log", nullptr},
        {"a member's file the group may write", b + "log/shared.log", nullptr},
        {"root's own file in the group's folder", b + "log/roots.log", nullptr},
        {"a new file in a sticky folder", b + "sticky/new.log", nullptr},
    };
    {
        const StoreAt shared(b + "store/registry.reg");
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            const std::string dbg = TraceTwice(c.file);
            EXPECT_EQ(Count(dbg, "line 1"), 1u) << "the debugger copy goes out";
            if (!c.said) {
                EXPECT_EQ(Count(ReadAll(c.file), "line "), 2u);
                EXPECT_EQ(Count(dbg, "no trace file"), 0u) << dbg;
                continue;
            }
            EXPECT_EQ(Count(dbg, "OPOS-Service:POSPrinter/Printer1: no trace file: " + c.file + ": "), 1u) << dbg;
            EXPECT_EQ(Count(dbg, c.said), 1u) << dbg;
            EXPECT_EQ(ReadAll(c.file).find("line"), std::string::npos) << "written all the same";
        }
        EXPECT_FALSE(fs::exists(b + "etc/ld.so.preload"));
        EXPECT_FALSE(fs::exists(b + "home/.ssh/authorized_keys"));
        EXPECT_FALSE(fs::exists(b + "spool/root"));
        EXPECT_FALSE(fs::exists(b + "private/root"));
        EXPECT_FALSE(fs::exists(b + "etc/target.log")) << "a file was made through the link";
        EXPECT_EQ(ReadAll(b + "etc/passwd"), "root:x:0:0:root:/root:/bin/sh\n");
    }
    // the store in the test's own folder: only root may change it, and root's choice stands
    const std::string dbg = TraceTwice(b + "etc/x.log");
    EXPECT_EQ(Count(ReadAll(b + "etc/x.log"), "line "), 2u) << dbg;
}

// An access ACL that lets a user or group write the store or its folder makes them writers of the
// store as the mode would: a store of root's in a folder of root's is then not root's alone, and a
// file it names is written only where they all could write it. Each store here is root's, in a
// folder of root's (0755) or of the group's (2770), with one ACL (uid 54999 and gid 54998 are
// outsiders); an entry without write, or whose write the mask takes, adds nobody.
TEST_F(FileRules, AStoreThatAnACLLetsAnotherUserWriteIsNotRootsAlone)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "stores of root's with ACLs need root";
    const ReachableFolder base("krv-trace-acl", 0755);
    ASSERT_FALSE(base.path.empty());
    const std::string b = base.path + "/";
    ASSERT_TRUE(Folder(b + "etc", 0755, 0, 0));
    ASSERT_TRUE(Folder(b + "log", 02770, 0, kMember));
    ASSERT_TRUE(Folder(b + "sticky", 01777, 0, 0));
    const struct {
        const char* what;
        bool groupFolder; // the store's folder root:54331 2770, else root:root 0755
        const char* folderAcl; // nullptr: none
        const char* storeAcl;
        std::string file;
        const char* said; // nullptr: written
    } cases[] = {
        {"no ACL", false, nullptr, nullptr, b + "etc/1.log", nullptr},
        {"an outsider may write the store's folder", false, "u::rwx,u:54999:rwx,g::r-x,m::rwx,o::r-x", nullptr,
         b + "etc/2.log", "etc is neither one that the store's group"},
        {"an outsider may write the store", false, nullptr, "u::rw-,u:54999:rw-,g::r--,m::rw-,o::r--",
         b + "etc/3.log", "etc is neither one that the store's group"},
        {"a group the folder's ACL names may write it", false, "u::rwx,g::r-x,g:54998:rwx,m::rwx,o::r-x", nullptr,
         b + "etc/4.log", "etc is neither one that the store's group"},
        {"an outsider named without write", false, "u::rwx,u:54999:r-x,g::r-x,m::rwx,o::r-x", nullptr,
         b + "etc/5.log", nullptr},
        {"an outsider whose write the mask takes", false, "u::rwx,u:54999:rwx,g::r-x,m::r-x,o::r-x", nullptr,
         b + "etc/6.log", nullptr},
        {"the group's store folder, an outsider named too: not the group's folder", true,
         "u::rwx,u:54999:rwx,g::rwx,m::rwx,o::---", nullptr, b + "log/7.log",
         "log is neither one that the store's group may write"},
        {"the group's store folder, an outsider named too: a folder like /tmp", true,
         "u::rwx,u:54999:rwx,g::rwx,m::rwx,o::---", nullptr, b + "sticky/8.log", nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = b + plat::Format("store%d", ++n), store = folder + "/registry.reg";
        ASSERT_TRUE(c.groupFolder ? Folder(folder, 02770, 0, kMember) : Folder(folder, 0755, 0, 0));
        std::ofstream(store) << "Windows Registry Editor Version 5.00\r\n\r\n";
        ASSERT_EQ(chmod(store.c_str(), c.groupFolder ? 0660 : 0644), 0);
        for (const auto& [path, acl] : {std::pair{folder, c.folderAcl}, std::pair{store, c.storeAcl}}) {
            const int set = acl ? SetAccessAcl(path, acl) : 0;
            if (set == ENOTSUP)
                GTEST_SKIP() << "the test folder's file system keeps no ACLs";
            ASSERT_EQ(set, 0) << path << " " << acl;
        }
        const StoreAt at(store);
        const std::string dbg = TraceTwice(c.file);
        if (!c.said) {
            EXPECT_EQ(Count(ReadAll(c.file), "line "), 2u) << dbg;
            continue;
        }
        EXPECT_EQ(Count(dbg, c.said), 1u) << dbg;
        EXPECT_FALSE(fs::exists(c.file)) << "written all the same";
    }
}

// What is no regular file is judged before it is opened and never opened (opening a device may act
// on it, as a watchdog's arms a reboot), and nothing on the kernel's own file systems is written
// (procfs files read as empty regular files), whoever may change the store.
TEST_F(FileRules, NoDeviceFifoOrKernelFileIsOpened)
{
    const std::string dir = m_dir.string() + "/special";
    fs::create_directories(dir);
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(mknod((dir + "/null").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    }
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.c_str(), IN_OPEN), 0);
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    const struct {
        std::string file;
        const char* said;
    } cases[] = {
        {dir + "/fifo", "fifo: not a regular file: not opened"},
        {dir + "/null", "null: not a regular file: not opened"},
        {"/proc/self/comm", "it lies on procfs"},
        {"/sys/kernel/profiling", "it lies on sysfs"},
    };
    for (const auto& c : cases) {
        if ((!root && c.file.ends_with("/null")) || !fs::exists(c.file))
            continue;
        SCOPED_TRACE(c.file);
        const std::string dbg = TraceTwice(c.file);
        EXPECT_EQ(Count(dbg, c.said), 1u) << dbg;
    }
    // the folder itself is opened (its descriptor is the trace's); nothing in it is
    alignas(inotify_event) char events[4096];
    const ssize_t got = read(watch, events, sizeof events);
    for (ssize_t at = 0; at < got;) {
        const auto* e = reinterpret_cast<const inotify_event*>(events + at);
        EXPECT_EQ(e->len, 0u) << e->name << " was opened";
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
    close(watch);
    std::ifstream again("/proc/self/comm");
    std::string now;
    std::getline(again, now);
    EXPECT_EQ(now, name);
}

// At its size limit the file is moved aside in the folder judged at the open. Here the folder's
// path leads elsewhere by then (moved away, a link to another folder in its place, as another user
// could arrange where a link in the path is theirs): the rotation happens where the file is, and the
// files the new path leads to stay as they were.
TEST_F(FileRules, RotationStaysInTheFolderJudged)
{
    const std::string logs = m_dir.string() + "/logs";
    const std::string victim = m_dir.string() + "/victim";
    fs::create_directories(logs);
    fs::create_directories(victim);
    std::ofstream(victim + "/t.log") << "victim's log";
    std::ofstream(victim + "/t.old") << "victim's old";
    COposTrace t;
    ASSERT_EQ(t.Configure("POSPrinter", "Printer1", Values("100", logs + "/t.log", "0", "1")), 0);
    Trace(&t, T_Dev_prt, 1, "before %s\n", std::string(40, 'x'));
    fs::rename(logs, logs + ".moved");
    fs::create_directory_symlink(victim, logs);
    for (int line = 0; !fs::exists(logs + ".moved/t.old"); ++line) {
        ASSERT_LT(line, 100) << "not rotated";
        Trace(&t, T_Dev_prt, 1, "line %04d %s\n", line, std::string(40, 'x'));
    }
    Trace(&t, T_Dev_prt, 1, "after rotation\n");
    t.CloseTraceFile();
    EXPECT_EQ(ReadAll(victim + "/t.log"), "victim's log");
    EXPECT_EQ(ReadAll(victim + "/t.old"), "victim's old");
    EXPECT_EQ(Count(ReadAll(logs + ".moved/t.old"), "before "), 1u);
    EXPECT_EQ(Count(ReadAll(logs + ".moved/t.log"), "after rotation"), 1u);
}

// README's shared store (its folder and the log folder root:krv 2770): the Trace key is in the shared
// device entry, so every member's program and root's name the same file. Whoever makes it, under
// whatever umask, makes it the group's (0660 in the store's group), and the others append to it; so
// does the file made anew at a rotation, by whoever rotates, replacing the group's old file. A file
// that the group may not write (as one made before by a program that made it 0644) is refused with
// its owner, its mode and the fix, which then works.
TEST_F(FileRules, OneFileForEveryWriterOfASharedStore)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "members of the store's group need root";
    const ReachableFolder base("krv-shared-trace", 0755);
    ASSERT_FALSE(base.path.empty());
    const std::string b = base.path + "/";
    ASSERT_TRUE(Folder(b + "store", 02770, 0, kStoreGroup));
    ASSERT_TRUE(Folder(b + "log", 02770, 0, kStoreGroup));
    const std::string file = b + "log/printer1.log", old = b + "log/printer1.old";
    const StoreAt shared(b + "store/registry.reg");
    // opens the trace (a limit of 1 KB), writes a line and `fill` lines of 100 characters, closes
    const auto writes = [&](const std::string& who, int fill) {
        return [=, this] {
            COposTrace t;
            if (t.Configure("POSPrinter", "Printer1", Values("100", file, "0", "1")) != 0 || !t.IsFileOpen())
                return false;
            Trace(&t, T_Dev_prt, 1, "line of %s\n", who);
            for (int i = 0; i < fill; ++i)
                Trace(&t, T_Dev_prt, 1, "%s %s\n", who, std::string(100, 'x'));
            t.CloseTraceFile();
            return true;
        };
    };

    ASSERT_TRUE(AsMember(kFirstMember, 022, writes("the first member", 0)));
    EXPECT_EQ(ModeAndGroup(file), "0660 gid 54340");
    EXPECT_TRUE(AsMember(kSecondMember, 077, writes("the second member", 0)));
    EXPECT_TRUE(writes("root", 0)());
    const std::string text = ReadAll(file);
    for (const char* who : {"the first member", "the second member", "root"})
        EXPECT_EQ(Count(text, std::string("line of ") + who + "\r\n"), 1u) << who << ": " << text;
    EXPECT_EQ(ModeAndGroup(file), "0660 gid 54340");

    // the second member rotates (nothing under the old name yet), then root: the old name then holds
    // a file of another member's, the group's, which goes (inode numbers may come again: the lines
    // tell the files apart)
    ASSERT_TRUE(AsMember(kSecondMember, 077, writes("the second member", 12)));
    EXPECT_EQ(ModeAndGroup(old), "0660 gid 54340");
    EXPECT_EQ(ModeAndGroup(file), "0660 gid 54340") << "made anew at the rotation";
    ASSERT_TRUE(writes("root", 12)());
    EXPECT_EQ(Count(ReadAll(file) + ReadAll(old), "line of the first member\r\n"), 0u)
        << "the first file stayed under the old name";
    EXPECT_GT(Count(ReadAll(file), "root " + std::string(100, 'x')), 0u);
    EXPECT_EQ(ModeAndGroup(old), "0660 gid 54340");
    EXPECT_EQ(ModeAndGroup(file), "0660 gid 54340");
    EXPECT_TRUE(AsMember(kFirstMember, 022, writes("the first member again", 0)));
    EXPECT_EQ(Count(ReadAll(file), "line of the first member again"), 1u);
    EXPECT_EQ(Count(ReadAll(file) + ReadAll(old), "not moved aside"), 0u);

    // a file that the group may not write: its owner, its mode and the fix, and nothing of folders
    const std::string mine = b + "log/mine.log";
    ASSERT_TRUE(AsMember(kFirstMember, 022, [&] { return std::ofstream(mine).good(); }));
    std::string dbg = TraceTwice(mine);
    EXPECT_EQ(
        Count(dbg, "no trace file: " + mine +
                       ": an existing file of uid 54331, mode 0644, group gid 54340, "
                       "that the store's group (gid 54340) may not write: not written (its owner lets the "
                       "group write it with chmod g+w " +
                       mine + ", or removes it)\n"),
        1u)
        << dbg;
    EXPECT_EQ(Count(dbg, "/var/log/krv"), 0u) << dbg;
    ASSERT_TRUE(AsMember(kFirstMember, 022, [&] { return chmod(mine.c_str(), 0664) == 0; }));
    dbg = TraceTwice(mine);
    EXPECT_EQ(Count(dbg, "no trace file"), 0u) << dbg;
    EXPECT_EQ(Count(ReadAll(mine), "line "), 2u);
}

// At its size limit root's trace in a folder like /tmp finds under the old name what another user
// put there: their file, a link, a second name of a file. None is removed or replaced (root may
// remove any name there; the rotation takes no more right than the user's): the trace goes on in
// its file, and one line there and in the system log says why.
TEST_F(FileRules, RotationLeavesAnotherUsersFileUnderTheOldName)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user needs root";
    const StickyFolder tmp;
    ASSERT_FALSE(tmp.path.empty());
    const std::string t = tmp.path + "/";
    std::ofstream(t + "victim") << "root's own";
    const struct
    {
        const char* what;
        const char* name; // the trace file's name without ".log"
        std::function<bool()> put;
        const char* said;
    } cases[] = {
        {"another user's file", "a",
         [&] {
             std::ofstream(t + "a.old") << "their notes";
             return chmod((t + "a.old").c_str(), 0600) == 0;
         },
         "a.old is another user's file (owner uid 54331, mode 0600), which stays"},
        {"a link of another user's", "b",
         [&] { return symlink((t + "victim").c_str(), (t + "b.old").c_str()) == 0; },
         "b.old is not a regular file, which stays"},
        {"a second name of another user's file", "c",
         [&] {
             std::ofstream(t + "c.notes") << "their notes";
             return link((t + "c.notes").c_str(), (t + "c.old").c_str()) == 0;
         },
         "c.old is a file of 2 names (hard links), which stays"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(AsUser(kMember, c.put));
        const std::string old = t + c.name + ".old";
        struct stat before
        {
        };
        ASSERT_EQ(lstat(old.c_str(), &before), 0);
        const std::string content = ReadAll(old);
        SystemLog log;
        ClearDebug();
        {
            COposTrace trace;
            ASSERT_EQ(trace.Configure("POSPrinter", "Printer1", Values("100", t + c.name + ".log", "0", "1")),
                      0);
            for (int line = 0; line < 20; ++line)
                Trace(&trace, T_Dev_prt, 1, "line %02d %s\n", line, std::string(100, 'x'));
        }
        struct stat after
        {
        };
        ASSERT_EQ(lstat(old.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(ReadAll(old), content);
        EXPECT_EQ(ReadAll(t + "victim"), "root's own");
        const std::string file = ReadAll(t + c.name + ".log");
        EXPECT_EQ(Count(file, " line "), 20u) << "every line in the file it began";
        const std::string why =
            "not moved aside: " + std::string(c.said) + ": the trace goes on in this file";
        EXPECT_EQ(Count(file, why + "\r\n"), 1u) << file;
        const std::vector<std::string> entries = log.Texts(std::chrono::seconds(10));
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_NE(entries[0].find("OPOS-Service:POSPrinter/Printer1: " + t + c.name + ".log: " + why),
                  std::string::npos)
            << entries[0];
    }
}

// Another writer renames a file over the trace file's name (its rotation does) or makes it (its first
// open) between this open's look at the name and its open: the open looks again and appends to the
// file that is there now, as the other writers do. A name replaced at every look is refused in the
// end, and a link put there is refused as a link, never followed.
TEST_F(FileRules, ANameReplacedBetweenTheLookAndTheOpenIsLookedAtAgain)
{
    const std::string dir = m_dir.string() + "/race/";
    fs::create_directories(dir);
    const std::string file = dir + "t.log";
    int made = 0;
    const auto renamedOver = [&] {
        const std::string next = dir + "next" + std::to_string(++made);
        std::ofstream(next).flush();
        fs::rename(next, file);
    };
    const struct
    {
        const char* what;
        bool exists; // the name holds a file at the first look
        std::function<void(int look)> other;
        const char* said; // nullptr: written
    } cases[] = {
        {"renamed over once", true,
         [&](int look) {
             if (look == 0)
                 renamedOver();
         },
         nullptr},
        {"made by another writer", false,
         [&](int look) {
             if (look == 0)
                 std::ofstream(file).flush();
         },
         nullptr},
        {"renamed over at every look", true, [&](int) { renamedOver(); },
         "t.log: replaced again and again while it was opened: not written"},
        {"a link put in its place", true,
         [&](int look) {
             if (look == 0) {
                 fs::create_symlink(dir + "elsewhere", dir + "link");
                 fs::rename(dir + "link", file);
             }
         },
         "t.log: a symbolic link, not followed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(file);
        if (c.exists)
            std::ofstream(file).flush();
        ClearDebug();
        {
            const auto seam = PutBetweenLookAndOpen::AtEveryLook(file, c.other);
            COposTrace t;
            EXPECT_EQ(t.Configure("POSPrinter", "Printer1", Values("100", file, "0")), 0);
            Trace(&t, T_Dev_prt, 1, "the line\n");
        }
        const std::string dbg = DebugText();
        if (!c.said) {
            EXPECT_EQ(Count(ReadAll(file), "the line"), 1u) << dbg;
            EXPECT_EQ(Count(dbg, "no trace file"), 0u) << dbg;
            continue;
        }
        EXPECT_EQ(Count(dbg, c.said), 1u) << dbg;
        EXPECT_FALSE(fs::exists(dir + "elsewhere"));
    }
}

} // namespace
} // namespace krvtest

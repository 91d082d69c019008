// Where a trace file may be written. Its name comes from the registry store, which every member of the
// store's group may write: a member could name any file for another member's program, or root's, to
// write. So the file is written only where every writer of the store could write it anyway, only a
// regular file of one name, judged before it is opened, and it is moved aside at its size limit in
// the folder that was judged, never by its path again.
#include "core/trace.h"
#include "platform/accounts.h"
#include "platform/file.h"
#include "platform/registry.h"
#include "platform/format.h"
#include "tests/support/acl.h"
#include "tests/support/between_look_and_open.h"
#include "tests/support/failing_calls.h"
#include "tests/support/other_user.h"
#include "tests/support/system_log.h"
#include "tests/trace/trace_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace krvtest {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kMember = 54331; // a member of the store's group (gid 54331)

// How a trace file that a trace wrote before begins: its opening lines.
constexpr const char* kTraceFromBefore =
    "\r\n\r\n\r\nOPOS-Service:POSPrinter/Printer1: -------------------Start of tracing: day: 12/01/2026\r\n";

// The package's store: its group (as krv) and two members of it with groups of their own.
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

// A store shared as the package sets it up (its folder root:krv 2770; here gid 54331): the file goes only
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
        std::ofstream(b + "log/shared.log") << kTraceFromBefore;
        std::ofstream(b + "sticky/theirs.log") << "";
        return symlink((b + "etc/target.log").c_str(), (b + "log/link.log").c_str()) == 0 &&
               chmod((b + "log/shared.log").c_str(), 0660) == 0 && mkdir((b + "log/mine").c_str(), 0700) == 0;
    }));
    std::ofstream(b + "log/roots.log") << kTraceFromBefore;
    std::ofstream(b + "log/report.csv") << "";
    const struct {
        const char* what;
        std::string file;
        const char* said; // nullptr: written
    } cases[] = {
        {"a folder of root's, as /etc", b + "etc/ld.so.preload", "etc is neither one that the store's group"},
        {"an existing file of root's", b + "etc/passwd", "etc is neither one that the store's group"},
        {"a member's own folder, as ~/.ssh", b + "home/.ssh/authorized_keys", "home is owned by uid 54331"},
        {"a folder of another group", b + "other/x.log",
         "other is neither one that the store's group, gid 54331, may write"},
        {"a sticky folder of root's that others may not write, as a cron spool", b + "spool/root",
         "spool is neither one that the store's group"},
        {"a sticky folder of root's alone", b + "private/root", "private is neither one that the store's group"},
        {"a member's folder in the group's folder", b + "log/mine/x.log", "log may be written by its group, gid 54331"},
        {"a link in the group's folder", b + "log/link.log", "link.log: a symbolic link, not followed"},
        {"a second name of root's file", b + "log/hard.log", "a file of 2 names (hard links): not written"},
        {"another user's file in a sticky folder", b + "sticky/theirs.log", "theirs.log: an existing file of uid 54331"},
        {"a new file in the group's folder", b + "log/new.log", nullptr},
        {"a member's file the group may write", b + "log/shared.log", nullptr},
        {"root's own trace file in the group's folder", b + "log/roots.log", nullptr},
        {"root's own empty file in the group's folder", b + "log/report.csv",
         "report.csv: an existing file that this trace did not write: not appended to"},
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

// The package's shared store (its folder and the log folder root:krv 2770): the Trace key is in the shared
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

    // a trace file from before that the group may not write (made 0644 by an earlier version): its
    // owner, its mode and the fix, and nothing of folders
    const std::string mine = b + "log/mine.log";
    ASSERT_TRUE(AsMember(kFirstMember, 022, [&] { return (std::ofstream(mine) << kTraceFromBefore).good(); }));
    std::string dbg = TraceTwice(mine);
    EXPECT_EQ(
        Count(dbg, "no trace file: " + mine +
                       ": an existing file of uid 54331, mode 0644, group gid 54340, "
                       "that the store's group, gid 54340, may not write: not written (its owner lets the "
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

// Runs `step` in a forked child of this process (as it is: root stays root); true when it returned
// true.
bool InChild(const std::function<bool()>& step)
{
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0)
        _exit(step() ? 0 : 1);
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether `text` holds `needle` `times` times; else says so on stderr (for a forked child's checks).
bool Holds(const std::string& text, const std::string& needle, size_t times = 1)
{
    if (Count(text, needle) == times)
        return true;
    std::fprintf(stderr, "%zu times, not %zu: \"%s\" in:\n%s\n", Count(text, needle), times, needle.c_str(),
                 text.c_str());
    return false;
}

// The umask of this process for the life of this object.
class UmaskFor
{
  public:
    explicit UmaskFor(mode_t mask) : m_old(umask(mask)) {}
    ~UmaskFor() { umask(m_old); }

  private:
    mode_t m_old;
};

// The package's store (its folder root:krv 2770, here gid 54340) in a folder of the test's, `b` (its path
// with a slash), and a folder like /tmp beside it.
struct SharedStore {
    const ReachableFolder base;
    const StickyFolder tmp;
    const std::string b;
    explicit SharedStore(const std::string& name) : base(name, 0755), b(base.path + "/") {}
    bool Made() const
    {
        return !base.path.empty() && !tmp.path.empty() && Folder(b + "store", 02770, 0, kStoreGroup);
    }
    std::string Store() const { return b + "store/registry.reg"; }
};

// Whatever the umask, a trace file that the library makes is its writers' alone: 0600, or 0660 in
// the store's group in the group's folder (the package's /var/log/krv); and so are the picture dumps made
// beside it. Root's in a folder like /tmp was 0644 under umask 022: every local user could read a
// cheque's code line in it, and lock it.
TEST_F(FileRules, ATraceFileIsItsWritersAloneWhateverTheUmask)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the store's group and a folder like /tmp need root";
    const SharedStore shared("krv-trace-mode");
    ASSERT_TRUE(shared.Made());
    const std::string& b = shared.b;
    const StickyFolder& tmp = shared.tmp;
    ASSERT_TRUE(Folder(b + "log", 02770, 0, kStoreGroup));
    ASSERT_TRUE(Folder(b + "own", 0755, 0, 0));
    const struct
    {
        const char* what;
        bool sharedStore; // else the test's own store, root's alone
        mode_t mask;
        std::string file;
        const char* made; // the file's and its dump's mode and group
    } cases[] = {
        {"root's in a folder like /tmp, umask 022", true, 022, tmp.path + "/printer1.log", "0600 gid 0"},
        {"root's under umask 000, its store its own", false, 0, b + "own/printer1.log", "0600 gid 0"},
        {"the group's folder, umask 077", true, 077, b + "log/printer1.log", "0660 gid 54340"},
        {"the group's folder, umask 000", true, 0, b + "log/printer2.log", "0660 gid 54340"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<StoreAt> store;
        if (c.sharedStore)
            store.emplace(shared.Store());
        const UmaskFor mask(c.mask);
        COposTrace t;
        ASSERT_EQ(t.Configure("POSPrinter", "Printer1", Values("1000", c.file, "0")), 0);
        ASSERT_TRUE(t.IsFileOpen()) << DebugText();
        Trace(&t, T_Dev_prt, 1, "a line\n");
        std::string why;
        plat::File dump = t.OpenDump("logo.bmp_w11_a2.txt", &why);
        EXPECT_TRUE(dump.IsOpen()) << why;
        EXPECT_EQ(ModeAndGroup(c.file), c.made);
        EXPECT_EQ(ModeAndGroup(c.file + ".logo.bmp_w11_a2.txt"), c.made) << "the dump";
    }
}

// How another user's program takes a lock on a trace file.
enum class LockKind { Flock, RecordRead };

// Another user's program (uid 54999, no groups) in a forked child: opens `path` for reading and takes
// a lock on it, which it holds until this object goes. Got(): 'n' it could not open the file
// (EACCES), 'l' it holds its lock, 'o' it opened the file but got no lock, 'e' another failure, '?'
// no answer within 10 s.
class Reader : public HeldByUser<char>
{
  public:
    Reader(const std::string& path, LockKind kind)
        : HeldByUser<char>(
              kOutsider,
              [&]() -> char {
                  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
                  struct flock record
                  {
                  };
                  record.l_type = F_RDLCK;
                  record.l_whence = SEEK_SET;
                  if (fd < 0)
                      return errno == EACCES ? 'n' : 'e';
                  if (kind == LockKind::Flock)
                      return flock(fd, LOCK_SH | LOCK_NB) == 0 ? 'l' : 'o';
                  return fcntl(fd, F_SETLK, &record) == 0 ? 'l' : 'o';
              },
              '?')
    {
    }

  private:
    static constexpr uid_t kOutsider = 54999;
};

// Root's trace file in a folder like /tmp, left 0644 by an earlier version: any local user could
// open it and take a lock that held root's program off (a flock, which a descriptor open for reading
// takes too, or a record read lock, which holds off a record write lock and, on file systems that
// make flock of record locks, a flock). The open takes the others' and the group's bits before it
// locks the file, and says so once (debugger output, system log, the trace); then the user who could
// read it cannot open it, so holds no lock of either kind, and the trace goes on.
TEST_F(FileRules, AReaderOfRootsTraceFileCannotStopItAnyMore)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user needs root";
    const SharedStore shared("krv-trace-reader");
    ASSERT_TRUE(shared.Made());
    const StoreAt store(shared.Store());
    const StickyFolder& tmp = shared.tmp;
    const struct
    {
        const char* what;
        LockKind kind;
        std::string file;
    } cases[] = {
        {"a flock", LockKind::Flock, tmp.path + "/flock.log"},
        {"a record read lock", LockKind::RecordRead, tmp.path + "/record.log"},
    };
    const auto traces = [&](const std::string& file, const std::string& line) {
        COposTrace t;
        EXPECT_EQ(t.Configure("POSPrinter", "Printer1", Values("100", file, "0")), 0);
        Trace(&t, T_Dev_prt, 1, "%s\n", line);
        return t.IsFileOpen();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(traces(c.file, "from before"));
        ASSERT_EQ(chmod(c.file.c_str(), 0644), 0); // as an earlier version made it under umask 022
        SystemLog log;
        ClearDebug();
        EXPECT_TRUE(traces(c.file, "narrowed"));
        EXPECT_EQ(ModeAndGroup(c.file), "0600 gid 0");
        const std::string said =
            c.file + ": mode 0644 let others than its writers open this trace file: now 0600";
        EXPECT_EQ(Count(DebugText(), said), 1u) << DebugText();
        const std::vector<std::string> entries = log.Texts(std::chrono::seconds(10));
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0], "OPOS-Service:POSPrinter/Printer1: " + said);
        Reader reader(c.file, c.kind);
        EXPECT_EQ(reader.Got(), 'n') << "the user who could read it opened it";
        EXPECT_TRUE(traces(c.file, "while the user tries")) << DebugText();
        const std::string text = ReadAll(c.file);
        for (const char* line : {"from before", "narrowed", "while the user tries"})
            EXPECT_EQ(Count(text, std::string(": ") + line + "\r\n"), 1u) << line << ": " << text;
        EXPECT_EQ(Count(text, ": " + said + "\r\n"), 1u) << text;
        EXPECT_EQ(Count(DebugText(), said), 1u) << "said once";
    }
}

// A user who opened root's trace file while others could (before an open narrowed it) keeps that
// descriptor: the narrowing cannot take it back. Holding a flock with it, they hold root's program
// off as before: that open is refused, saying that the file was narrowed and that a program that
// opened it before holds it; once that program lets go, the trace is written, and nobody else opens
// it again. A record read lock from before does not meet the flock here.
TEST_F(FileRules, AReaderThatOpenedTheFileBeforeItWasNarrowed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user needs root";
    const StickyFolder tmp;
    ASSERT_FALSE(tmp.path.empty());
    const struct
    {
        const char* what;
        LockKind kind;
        std::string file;
        bool heldOff;
    } cases[] = {
        {"a flock", LockKind::Flock, tmp.path + "/flock.log", true},
        {"a record read lock", LockKind::RecordRead, tmp.path + "/record.log", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            COposTrace before;
            ASSERT_EQ(before.Configure("POSPrinter", "Printer1", Values("100", c.file, "0")), 0);
        }
        ASSERT_EQ(chmod(c.file.c_str(), 0644), 0); // as an earlier version made it under umask 022
        auto reader = std::make_unique<Reader>(c.file, c.kind);
        ASSERT_EQ(reader->Got(), 'l');
        SystemLog log;
        ClearDebug();
        {
            COposTrace t;
            ASSERT_EQ(t.Configure("POSPrinter", "Printer1", Values("100", c.file, "0")), 0);
            EXPECT_EQ(t.IsFileOpen(), !c.heldOff);
            Trace(&t, T_Dev_prt, 1, "while the reader holds its lock\n");
        }
        EXPECT_EQ(ModeAndGroup(c.file), "0600 gid 0") << "narrowed before the lock was tried";
        const std::string narrowed =
            c.file + ": mode 0644 let others than its writers open this trace file: now 0600";
        const std::string said = c.heldOff
                                     ? "no trace file: " + narrowed +
                                           "; a program that opened it before holds its lock: not written "
                                           "while it does"
                                     : narrowed;
        EXPECT_EQ(Count(DebugText(), said), 1u) << DebugText();
        const std::vector<std::string> entries = log.Texts(std::chrono::seconds(10));
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0], "OPOS-Service:POSPrinter/Printer1: " + said);
        EXPECT_EQ(Count(ReadAll(c.file), "while the reader holds its lock"), c.heldOff ? 0u : 1u);
        reader.reset();
        {
            COposTrace t;
            ASSERT_EQ(t.Configure("POSPrinter", "Printer1", Values("100", c.file, "0")), 0);
            EXPECT_TRUE(t.IsFileOpen()) << DebugText();
            Trace(&t, T_Dev_prt, 1, "once it let go\n");
        }
        EXPECT_EQ(Count(ReadAll(c.file), "once it let go"), 1u);
        EXPECT_EQ(Reader(c.file, c.kind).Got(), 'n');
    }
}

// A change of group or mode that fails (here the kernel answers fchmod or fchown with EPERM, through
// a seccomp filter in a forked child, as an append-only file or a file system without modes would)
// is never passed over: the file is refused and the refusal said (debugger output, system log); a
// file just made is removed again, an existing one stays as it was. A picture's dump is not made, and
// why is told to its caller.
TEST_F(FileRules, AChangeOfGroupOrModeThatFailsRefusesTheFile)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the store's group and a folder like /tmp need root";
    if (!InChild(
            [] { return FailCalls({SYS_getpid}, EPERM) && syscall(SYS_getpid) == -1 && errno == EPERM; }))
        GTEST_SKIP() << "no seccomp filter can be set here";
    const SharedStore shared("krv-trace-change");
    ASSERT_TRUE(shared.Made());
    const std::string& b = shared.b;
    const StickyFolder& tmp = shared.tmp;
    ASSERT_TRUE(Folder(b + "log", 0770, 0, kStoreGroup)); // the group's, handing no group down
    const StoreAt store(shared.Store());
    const std::string own = tmp.path + "/own.log", loose = tmp.path + "/loose.log";
    for (const std::string& file : {own, loose}) { // root's files from before
        COposTrace t;
        ASSERT_EQ(t.Configure("POSPrinter", "Printer1", Values("100", file, "0")), 0);
        ASSERT_TRUE(t.IsFileOpen());
    }
    ASSERT_EQ(chmod(loose.c_str(), 0644), 0); // as an earlier version made it under umask 022
    const std::string looseText = ReadAll(loose);
    const struct
    {
        const char* what;
        long call;
        std::string file;
        const char* dump; // the dump's name, when a dump is asked for
        std::string said;
        const char* after; // the file's mode and group after, or "missing"
    } cases[] = {
        {"a new file's mode", SYS_fchmod, tmp.path + "/new.log", nullptr,
         tmp.path +
             "/new.log: made, but its mode cannot be made 0600 (Operation not permitted): removed again, "
             "not written",
         "missing"},
        {"a new file's group, in the group's folder", SYS_fchown, b + "log/new.log", nullptr,
         b + "log/new.log: made, but its group cannot be made gid 54340 (Operation not permitted): removed "
             "again, not written",
         "missing"},
        {"an existing file's narrowing", SYS_fchmod, loose, nullptr,
         loose +
             ": mode 0644 lets others than its writers open it, and its mode cannot be made 0600 (Operation "
             "not permitted): not written",
         "0644 gid 0"},
        {"a picture's dump beside the trace file", SYS_fchmod, own, "logo.bmp_w11_a2.txt",
         "own.log.logo.bmp_w11_a2.txt: made, but its mode cannot be made 0600 (Operation not permitted): "
         "removed again, not written",
         "0600 gid 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SystemLog log;
        ClearDebug();
        EXPECT_TRUE(InChild([&] {
            if (!FailCalls({c.call}, EPERM))
                return false;
            COposTrace t;
            if (t.Configure("POSPrinter", "Printer1", Values("100", c.file, "0")) != 0)
                return false;
            if (!c.dump)
                return !t.IsFileOpen() && Holds(DebugText(), "no trace file: " + c.said + "\n");
            std::string why;
            return t.IsFileOpen() && !t.OpenDump(c.dump, &why).IsOpen() && Holds(why, c.said);
        }));
        EXPECT_EQ(ModeAndGroup(c.file), c.after);
        const std::vector<std::string> entries = log.Texts(std::chrono::seconds(c.dump ? 0 : 10));
        if (c.dump) {
            EXPECT_FALSE(fs::exists(c.file + "." + c.dump));
            EXPECT_TRUE(entries.empty());
            continue;
        }
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0], "OPOS-Service:POSPrinter/Printer1: no trace file: " + c.said);
    }
    EXPECT_EQ(ReadAll(loose), looseText) << "the file that could not be narrowed was not written";
}

// A refusal names users and groups as the user database has them, the number in brackets: the store's
// group, a file's owner and group, a folder's owner and group; a command takes the group's name.
TEST_F(FileRules, RefusalsNameUsersAndGroups)
{
    if (!AccountsCanBeBound())
        GTEST_SKIP() << "a user database of the test's own needs root and mount namespaces";
    const SharedStore shared("krv-trace-names");
    ASSERT_TRUE(shared.Made());
    const std::string& b = shared.b;
    const StickyFolder& tmp = shared.tmp;
    ASSERT_TRUE(Folder(b + "log", 02770, 0, kStoreGroup));
    ASSERT_TRUE(Folder(b + "etc", 0755, 0, 0));
    ASSERT_TRUE(AsMember(kFirstMember, 022, [&] {
        std::ofstream(b + "log/mine.log").flush();
        std::ofstream(b + "log/own-group.log").flush();
        std::ofstream(tmp.path + "/theirs.log").flush();
        return chown((b + "log/own-group.log").c_str(), kFirstMember, kFirstMember) == 0 &&
               chmod((b + "log/own-group.log").c_str(), 0664) == 0;
    }));
    const std::string passwd = "root:x:0:0:root:/root:/bin/sh\n"
                               "alice:x:54331:54331::/home/alice:/bin/sh\n";
    const std::string group = "root:x:0:\n"
                              "alice:x:54331:\n"
                              "krv:x:54340:alice\n";
    const struct
    {
        const char* what;
        std::string file;
        std::string said;
    } cases[] = {
        {"a member's file the group may not write", b + "log/mine.log",
         "an existing file of alice (uid 54331), mode 0644, group krv (gid 54340), that the store's group, "
         "krv (gid 54340), may not write: not written (its owner lets the group write it with chmod g+w " +
             b + "log/mine.log, or removes it)"},
        {"a member's file of another group", b + "log/own-group.log",
         "an existing file of alice (uid 54331), mode 0664, group alice (gid 54331), that the store's group, "
         "krv (gid 54340), may not write: not written (its owner lets the group write it with chgrp krv " +
             b + "log/own-group.log && chmod g+w " + b + "log/own-group.log, or removes it)"},
        {"a folder of root's", b + "etc/x.log",
         "its folder " + b +
             "etc is neither one that the store's group, krv (gid 54340), may write nor one like "
             "/tmp, root's, sticky and writable by every user (owner root (uid 0), group root (gid 0), "
             "mode 0755)"},
        {"another user's file in a folder like /tmp", tmp.path + "/theirs.log",
         "an existing file of alice (uid 54331) that another user made: not written"},
    };
    const StoreAt store(shared.Store());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(WithAccounts(passwd, group, [&] {
            ClearDebug();
            COposTrace t;
            return t.Configure("POSPrinter", "Printer1", Values("100", c.file, "0")) == 0 &&
                   !t.IsFileOpen() && Holds(DebugText(), "no trace file: " + c.file + ": " + c.said);
        }));
    }
}

// Mode and size of a file, and its bytes: what a trace must leave as it was.
std::string AsItIs(const std::string& path)
{
    struct stat st
    {
    };
    if (lstat(path.c_str(), &st) != 0)
        return "missing";
    return plat::Format("mode %04o uid %u size %lld: ", static_cast<unsigned>(st.st_mode & 07777),
                        static_cast<unsigned>(st.st_uid), static_cast<long long>(st.st_size)) +
           ReadAll(path);
}

// In a folder like /tmp, which others may write, root's trace appends to, narrows or removes only a
// file that it began, whoever may write the store (a member may name any file there; root's own store
// may name a file another user put there). Root's empty report.csv (0644) was narrowed to 0600 and
// filled with the trace; at a size limit of 1 KB, root's backup.old was removed to make room for the
// rotated trace; another user's empty file received root's trace, which they read. Each stays byte for
// byte and mode for mode; the open is refused and the rotation not done, and why is said once; a file
// under a picture dump's name is not replaced (a dump's bytes tell nothing of who wrote them), while a
// dump that this trace made is made again.
TEST_F(FileRules, InAFolderOthersMayWriteOnlyWhatTheTraceBeganIsItsOwn)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user needs root";
    const SharedStore shared("krv-trace-began");
    ASSERT_TRUE(shared.Made());
    const std::string t = shared.tmp.path + "/";
    constexpr uid_t kNobody = 65534;
    const struct
    {
        const char* what;
        bool sharedStore; // else the test's own store, root's alone
        const char* prefix; // of the files' names
    } stores[] = {{"a member's store", true, "shared-"}, {"root's own store", false, "own-"}};
    for (const auto& store : stores) {
        SCOPED_TRACE(store.what);
        std::optional<StoreAt> at;
        if (store.sharedStore)
            at.emplace(shared.Store());
        const std::string p = t + store.prefix;
        const std::string report = p + "report.csv", backupOld = p + "backup.old", theirs = p + "theirs.log",
                          dumpName = p + "backup.log.logo.bmp_w11_a2.txt";
        std::ofstream(report).flush();
        std::ofstream(backupOld) << "18 bytes of data.\n";
        std::ofstream(dumpName) << "root's own picture";
        for (const std::string& file : {report, backupOld, dumpName})
            ASSERT_EQ(chmod(file.c_str(), 0644), 0);
        ASSERT_TRUE(AsUser(kNobody, [&] {
            umask(022);
            return std::ofstream(theirs).good();
        }));
        const std::string files[] = {report, backupOld, theirs, dumpName};
        std::vector<std::string> before;
        for (const std::string& file : files)
            before.push_back(AsItIs(file));

        const struct
        {
            std::string file;
            std::string said;
        } refused[] = {
            {report, report + ": an existing file that this trace did not write: not appended to"},
            {theirs,
             theirs + ": an existing file of " + plat::UserShown(kNobody) + " that another user made: not written"},
        };
        for (const auto& c : refused) {
            SCOPED_TRACE(c.file);
            SystemLog log;
            const std::string dbg = TraceTwice(c.file);
            EXPECT_EQ(Count(dbg, "no trace file: " + c.said + "\n"), 1u) << dbg;
            const std::vector<std::string> entries = log.Texts(std::chrono::seconds(10));
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0], "OPOS-Service:POSPrinter/Printer1: no trace file: " + c.said);
        }

        SystemLog log;
        ClearDebug();
        {
            COposTrace trace;
            ASSERT_EQ(trace.Configure("POSPrinter", "Printer1", Values("100", p + "backup.log", "0", "1")), 0);
            ASSERT_TRUE(trace.IsFileOpen()) << DebugText();
            std::string why;
            EXPECT_FALSE(trace.OpenDump("logo.bmp_w11_a2.txt", &why).IsOpen());
            EXPECT_EQ(why, dumpName.substr(t.size()) + " is a file that this trace did not make, which stays");
            for (int made = 0; made < 2; ++made) {
                SCOPED_TRACE(made);
                plat::File dump = trace.OpenDump("logo.bmp_w12_a2.txt", &why);
                EXPECT_TRUE(dump.IsOpen()) << why << " (a dump that this trace made is made again)";
            }
            for (int line = 0; line < 20; ++line)
                Trace(&trace, T_Dev_prt, 1, "line %02d %s\n", line, std::string(100, 'x'));
        }
        const std::string text = ReadAll(p + "backup.log");
        EXPECT_EQ(Count(text, " line "), 20u) << "every line in the file it began";
        const std::string why = p + "backup.log: not moved aside: " + std::string(store.prefix) +
                                "backup.old is a file that this trace did not write, which stays: the "
                                "trace goes on in this file";
        EXPECT_EQ(Count(text, why + "\r\n"), 1u) << text;
        const std::vector<std::string> entries = log.Texts(std::chrono::seconds(10));
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0], "OPOS-Service:POSPrinter/Printer1: " + why);

        for (size_t i = 0; i < std::size(files); ++i)
            EXPECT_EQ(AsItIs(files[i]), before[i]) << files[i];
    }
}

// The package's setup: one trace file in the group's folder (root:krv 2770) that every member's
// program and root's append to in turn, each holding its lock while it writes. The writer that makes
// the file holds its lock from before the name appears until it has written its opening lines: a
// second writer that comes meanwhile finds the file empty and held, and is refused as for any file
// another writer holds, never told that the trace did not write it; once the maker let go, it appends,
// and its rotation at the size limit replaces the trace's old file as before. An empty file of the
// group's that no trace made is refused for a member's program too.
TEST_F(FileRules, AFileJustMadeInTheGroupsFolderIsHeldNotRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "members of the store's group need root";
    const SharedStore shared("krv-trace-made");
    ASSERT_TRUE(shared.Made());
    const std::string& b = shared.b;
    ASSERT_TRUE(Folder(b + "log", 02770, 0, kStoreGroup));
    const StoreAt store(shared.Store());
    const std::string file = b + "log/printer1.log", old = b + "log/printer1.old";
    // a member's program opens the trace (a limit of 1 KB) and writes a line and `fill` lines of 100
    // characters; true when the debugger output holds `said` (none: no refusal) and the file was open
    const auto writes = [&](const std::string& who, int fill, const std::string& said) {
        return [=, this] {
            ClearDebug();
            COposTrace t;
            if (t.Configure("POSPrinter", "Printer1", Values("100", file, "0", "1")) != 0)
                return false;
            Trace(&t, T_Dev_prt, 1, "line of %s\n", who);
            for (int i = 0; i < fill; ++i)
                Trace(&t, T_Dev_prt, 1, "%s %s\n", who, std::string(100, 'x'));
            const bool open = t.IsFileOpen();
            t.CloseTraceFile();
            if (said.empty())
                return open && Holds(DebugText(), "no trace file", 0);
            return !open && Holds(DebugText(), "no trace file: " + said + "\n") &&
                   Holds(DebugText(), "did not write", 0);
        };
    };

    plat::LogFile maker; // root's program, stopped after the open made the file
    ASSERT_EQ(maker.Open(file, plat::reg::WhoMayChangeTheStore(), "\r\n\r\n\r\nOPOS-"), "");
    EXPECT_EQ(ModeAndGroup(file), "0660 gid 54340");
    EXPECT_TRUE(AsMember(kFirstMember, 022,
                         writes("the first member", 0,
                                "ERROR in file '" + file + "':open file error: " + file + ": " +
                                    std::strerror(EWOULDBLOCK))));
    EXPECT_EQ(ReadAll(file), "") << "nothing written while its maker holds it";
    EXPECT_EQ(ModeAndGroup(file), "0660 gid 54340");
    ASSERT_TRUE(maker.WriteAll({kTraceFromBefore}));
    maker.CloseAll();
    EXPECT_TRUE(AsMember(kFirstMember, 022, writes("the first member", 0, "")));
    EXPECT_EQ(Count(ReadAll(file), "line of the first member\r\n"), 1u);
    EXPECT_TRUE(AsMember(kSecondMember, 077, writes("the second member", 5, "")));
    EXPECT_EQ(Count(ReadAll(old), "line of the first member\r\n"), 1u) << "moved aside";
    EXPECT_TRUE(AsMember(kFirstMember, 022, writes("the first member again", 12, "")));
    EXPECT_EQ(Count(ReadAll(old) + ReadAll(file), "line of the first member\r\n"), 0u)
        << "the trace's old file replaced at the next rotation";
    EXPECT_EQ(Count(ReadAll(old) + ReadAll(file), "not moved aside"), 0u);
    EXPECT_EQ(ModeAndGroup(old), "0660 gid 54340");
    EXPECT_EQ(ModeAndGroup(file), "0660 gid 54340");

    // a picture's dump that one member's program made there is the group's: another's makes it again
    const std::string dumpName = file + ".logo.bmp_w11_a2.txt";
    const auto dumps = [&](const std::string& what) {
        return [=, this] {
            COposTrace t;
            std::string why;
            if (t.Configure("POSPrinter", "Printer1", Values("100", file, "0")) != 0)
                return false;
            plat::File dump = t.OpenDump("logo.bmp_w11_a2.txt", &why);
            return dump.IsOpen() && dump.WriteAll({what});
        };
    };
    EXPECT_TRUE(AsMember(kFirstMember, 022, dumps("the first member's picture")));
    EXPECT_TRUE(AsMember(kSecondMember, 077, dumps("the second member's picture")));
    EXPECT_EQ(ReadAll(dumpName), "the second member's picture");
    EXPECT_EQ(ModeAndGroup(dumpName), "0660 gid 54340");

    const std::string empty = b + "log/empty.log";
    ASSERT_TRUE(AsMember(kFirstMember, 007, [&] { return std::ofstream(empty).good(); }));
    EXPECT_TRUE(AsMember(kSecondMember, 077, [&] {
        ClearDebug();
        COposTrace t;
        return t.Configure("POSPrinter", "Printer1", Values("100", empty, "0")) == 0 && !t.IsFileOpen() &&
               Holds(DebugText(),
                     "no trace file: " + empty + ": an existing file that this trace did not write: not appended to\n");
    }));
    EXPECT_EQ(ModeAndGroup(empty), "0660 gid 54340");
    EXPECT_EQ(ReadAll(empty), "");
}

} // namespace
} // namespace krvtest

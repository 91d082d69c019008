// What another user of the store's folder may put beside the store or in its place: a link, a FIFO,
// a folder, a device, a store with set-id bits. A writer (root, as CI runs) never follows a link to
// create or re-own a file, never waits on a FIFO, reads only a regular file, and gives its next
// store only read and write bits.
#include "tests/registry/reg_util.h"

#include "tests/support/between_look_and_open.h"
#include "tests/support/other_user.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using namespace regtest;
namespace fs = std::filesystem;

constexpr gid_t kStoreGroup = 54320; // a group no account needs
constexpr uid_t kMember = 54321;

// A store folder of the group, 2770 like the package's /var/lib/krv, inside the test's folder.
std::string GroupFolder()
{
    const std::string folder = fs::path(reg::StorePath()).parent_path().string() + "/group-store";
    fs::remove_all(folder);
    fs::create_directory(folder);
    EXPECT_EQ(chown(folder.c_str(), 0, kStoreGroup), 0) << std::strerror(errno);
    fs::permissions(folder, fs::perms(02770));
    return folder;
}

// Runs `body` against the store `store` in a child that an alarm ends after 5 s (a hang shows as
// 1000 + SIGALRM); the child answers 0 when the registry call answered `expected` and its message
// holds `said`.
int Try(const std::string& store, const std::function<int32_t()>& body, int32_t expected, const std::string& said)
{
    return WaitChild(Spawn([&] {
        alarm(5);
        setenv("KRV_REGISTRY", store.c_str(), 1);
        reg::ReloadStorePath();
        const int32_t rc = body();
        if (rc != expected)
            return 10;
        return reg::LastStoreError().find(said) != std::string::npos ? 0 : 11;
    }));
}

int32_t Write()
{
    reg::HKey k = 0;
    int32_t rc = reg::CreateKey(reg::kLocalMachine, "SOFTWARE\\Krv\\Beside", &k);
    if (rc == reg::kOk) {
        rc = reg::SetString(k, "Value", "written");
        reg::CloseKey(k);
    }
    return rc;
}

int32_t Read()
{
    reg::HKey k = 0;
    const int32_t rc = reg::OpenKey(reg::kLocalMachine, "SOFTWARE", &k);
    if (rc == reg::kOk)
        reg::CloseKey(k);
    return rc;
}

// The lock is replaced by a member of the group: with a link to a file of root's (which must not
// become the group's, 0660), a link to a missing file (which must not be made), a FIFO (which must
// not hold the writer). The store itself replaced by a FIFO, a folder or a device: refused by name
// at once, nothing read; by a link: not followed (in a folder the group may write, a member could
// point it anywhere, a device included, between any two looks), nor its target's mode given to the
// lock that a writer makes.
TEST(StoreFiles, WhatAMemberPutsBesideOrInPlaceOfTheStoreIsNeitherFollowedNorWaitedFor)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the folder's group and the victim's owner need root";
    const std::string folder = GroupFolder();
    const std::string store = folder + "/registry.reg";
    const std::string lock = store + ".lock";
    const std::string victim = fs::path(reg::StorePath()).parent_path().string() + "/root-only";
    WriteFile(victim, "root's own\n");
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    const std::string missing = fs::path(reg::StorePath()).parent_path().string() + "/made-through-the-lock";
    // a store of the member's own, with a device entry of theirs in it
    const std::string theirs = fs::path(reg::StorePath()).parent_path().string() + "/theirs.reg";
    WriteFile(theirs, "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\"x\"=\"theirs\"\n");
    ASSERT_EQ(chmod(theirs.c_str(), 0606), 0); // a mode that root's lock must not take from it

    struct Case {
        const char* what;
        std::function<void()> put;
        std::function<int32_t()> call;
        int32_t expected;
        std::string said;
    } cases[] = {
        {"lock links to root's file", [&] { fs::create_symlink(victim, lock); }, Write, reg::kAccessDenied,
         lock + ": a symbolic link, not followed"},
        {"lock links to a missing file", [&] { fs::create_symlink(missing, lock); }, Write, reg::kAccessDenied,
         lock + ": a symbolic link, not followed"},
        {"lock is a FIFO", [&] { ASSERT_EQ(mkfifo(lock.c_str(), 0660), 0); }, Write, reg::kAccessDenied,
         lock + ": a FIFO, not a regular file"},
        {"store is a FIFO", [&] { ASSERT_EQ(mkfifo(store.c_str(), 0660), 0); }, Read, reg::kBadStore,
         store + ": a FIFO, not a regular file"},
        {"store is a FIFO, written", [&] { ASSERT_EQ(mkfifo(store.c_str(), 0660), 0); }, Write, reg::kBadStore,
         store + ": a FIFO, not a regular file"},
        {"store is a folder", [&] { fs::create_directory(store); }, Read, reg::kBadStore,
         store + ": a folder, not a regular file"},
        {"store links to a device", [&] { fs::create_symlink("/dev/null", store); }, Read, reg::kBadStore,
         store + ": a symbolic link, not followed (" + store + " is a symbolic link, not followed: its folder " +
             folder + " may be written by its group, gid 54320 (mode 2770))"},
        {"store links to a member's store", [&] { fs::create_symlink(theirs, store); }, Read, reg::kBadStore,
         store + ": a symbolic link, not followed"},
        {"store becomes a link to a member's store between an open and a write",
         [&] { WriteFile(store, "Windows Registry Editor Version 5.00\n"); },
         [&] {
             reg::HKey k = 0;
             if (reg::OpenKey(reg::kLocalMachine, "", &k) != reg::kOk)
                 return reg::kOk; // not the result expected
             fs::remove(store);
             fs::create_symlink(theirs, store);
             const int32_t rc = reg::SetString(k, "Value", "written");
             reg::CloseKey(k);
             return rc;
         },
         reg::kBadStore, store + ": a symbolic link, not followed"},
        {"store is a device", [&] { ASSERT_EQ(mknod(store.c_str(), S_IFCHR | 0660, makedev(1, 3)), 0); }, Read,
         reg::kBadStore, store + ": a device, not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(store);
        fs::remove(lock);
        c.put();
        EXPECT_EQ(Try(store, c.call, c.expected, c.said), 0) << "10: another result, 11: another message, "
                                                                   "1014: hung";
        struct stat st{};
        ASSERT_EQ(stat(victim.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << "root's file was re-moded";
        EXPECT_EQ(st.st_gid, 0u) << "root's file was given the store's group";
        EXPECT_FALSE(fs::exists(missing)) << "a file was made through the lock";
        // a lock that root made takes the store's mode only from the store itself, never through a link
        if (lstat(lock.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            EXPECT_EQ(st.st_mode & 07777, 0660u) << "the lock took the mode of what stands at the store's path";
        }
    }
    fs::remove_all(store);
    fs::remove(lock);
    fs::remove_all(folder);
}

// A store that a member made with set-id and execute bits: root's next store is root's and keeps
// only the read and write bits (a set-user-id file of root's that the group may write would be a
// way to root); a lock left by the member is used as it is, not re-owned.
TEST(StoreFiles, TheNextStoreTakesOnlyTheStoresReadAndWriteBits)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a member's store needs root to make";
    const std::string folder = GroupFolder();
    const std::string store = folder + "/registry.reg";
    WriteFile(store, "Windows Registry Editor Version 5.00\n");
    ASSERT_EQ(chown(store.c_str(), kMember, kStoreGroup), 0);
    ASSERT_EQ(chmod(store.c_str(), 06777), 0);
    WriteFile(store + ".lock", "");
    ASSERT_EQ(chown((store + ".lock").c_str(), kMember, kMember), 0);
    ASSERT_EQ(chmod((store + ".lock").c_str(), 0644), 0);

    EXPECT_EQ(Try(store, Write, reg::kOk, ""), 0);
    struct stat st{};
    ASSERT_EQ(stat(store.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, kStoreGroup);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    ASSERT_EQ(stat((store + ".lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kMember) << "the member's lock was replaced";
    EXPECT_EQ(st.st_gid, kMember) << "the member's lock was re-owned";
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    fs::remove_all(folder);
}

// An administrator's link to the store, in a folder that only root may change, is followed (into the
// group's folder too): nobody else could have put it there or pointed it elsewhere.
TEST(StoreFiles, ALinkThatOnlyRootCouldHavePutIsFollowed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the folder's group needs root";
    const std::string folder = GroupFolder();
    const std::string store = folder + "/registry.reg";
    WriteFile(store, "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Krv]\n\"x\"=\"y\"\n");
    const std::string link = fs::path(reg::StorePath()).parent_path().string() + "/linked.reg";
    fs::remove(link);
    fs::create_symlink(store, link);
    EXPECT_EQ(WaitChild(Spawn([&] {
                  setenv("KRV_REGISTRY", link.c_str(), 1);
                  reg::ReloadStorePath();
                  reg::HKey k = 0;
                  std::string value;
                  return reg::OpenKey(reg::kLocalMachine, "SOFTWARE\\Krv", &k) == reg::kOk && reg::GetString(k, "x", &value) &&
                                 value == "y"
                             ? 0
                             : 1;
              })),
              0);
    fs::remove(link);
    fs::remove_all(folder);
}

// What another process puts in place of the store between a reader's look at it and its open (a
// seam of the test's puts it there at that very moment, once): the next store that a writer renames
// into place, as every writer does, is read, never refused; a FIFO or a link put there the same way
// is judged as one found at the look (refused by name, nothing followed or waited for).
TEST(StoreFiles, WhatIsPutInPlaceOfTheStoreBetweenTheLookAndTheOpenIsLookedAtAgain)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the folder's group needs root";
    const std::string folder = GroupFolder();
    const std::string store = folder + "/registry.reg";
    const std::string next = store + ".next";
    const std::string head = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Krv\\Beside]\n";
    const std::string theirs = fs::path(reg::StorePath()).parent_path().string() + "/theirs-next.reg";
    WriteFile(theirs, head + "\"Value\"=\"theirs\"\n");
    auto renamed = [&] { ASSERT_EQ(rename(next.c_str(), store.c_str()), 0) << std::strerror(errno); };
    auto read = [] {
        reg::HKey k = 0;
        int32_t rc = reg::OpenKey(reg::kLocalMachine, "SOFTWARE\\Krv\\Beside", &k);
        std::string value;
        if (rc == reg::kOk && (!reg::GetString(k, "Value", &value) || value != "next"))
            rc = -1; // not the next store's value
        reg::CloseKey(k);
        return rc;
    };
    struct Case {
        const char* what;
        std::function<void()> make; // the file to rename into place, at `next`
        std::function<int32_t()> call;
        int32_t expected;
        std::string said;
    } cases[] = {
        {"the next store, read", [&] { WriteFile(next, head + "\"Value\"=\"next\"\n"); }, read, reg::kOk, ""},
        {"the next store, written", [&] { WriteFile(next, head + "\"Value\"=\"next\"\n"); }, Write, reg::kOk, ""},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(next.c_str(), 0660), 0); }, Read, reg::kBadStore,
         store + ": a FIFO, not a regular file"},
        {"a link to a member's store", [&] { fs::create_symlink(theirs, next); }, Read, reg::kBadStore,
         store + ": a symbolic link, not followed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(store, head + "\"Value\"=\"before\"\n");
        c.make();
        EXPECT_EQ(Try(store,
                      [&] {
                          const krvtest::PutBetweenLookAndOpen put(store, renamed);
                          const int32_t rc = c.call();
                          return put.Looks() > 0 ? rc : -2; // -2: nothing was put in place
                      },
                      c.expected, c.said),
                  0)
            << "10: another result (or nothing put in place), 11: another message, 1014: hung";
        EXPECT_FALSE(fs::exists(next)) << "nothing was put in place";
        fs::remove_all(store);
    }
    fs::remove(theirs);
    fs::remove_all(folder);
}

// A user refused the store for want of permission is told what to do. One who is in the store's
// group in the user database, but whose shell was opened before they were added (this process lacks
// the group), is told that a new login or sg brings it; anyone else is told whose the store and its
// folder are and their modes. The store's folder closed to others (2770, the package's) or open to them
// with the file closed (2775 and 0660).
TEST(StoreFiles, AUserRefusedForWantOfAGroupIsToldHowToGetIt)
{
    if (!krvtest::AccountsCanBeBound())
        GTEST_SKIP() << "a user database of the test's own needs root and a mount namespace";
    constexpr uid_t kOutsider = 54322;
    const krvtest::ReachableFolder top("krv-store-group");
    ASSERT_FALSE(top.path.empty());
    const std::string folder = top.path + "/store";
    const std::string store = folder + "/registry.reg";
    const std::string passwd = "root:x:0:0:root:/root:/bin/sh\n"
                               "krvmember:x:54321:54321::/:/bin/sh\n"
                               "krvoutsider:x:54322:54322::/:/bin/sh\n";
    const std::string group = "root:x:0:\nkrvstore:x:54320:krvmember\nkrvmember:x:54321:\nkrvoutsider:x:54322:\n";
    const std::string notYet = store + ": Permission denied: you are in group krvstore (gid 54320), but this shell is not yet: "
                                       "log in again, or run the command through sg krvstore -c '";
    const struct {
        const char* what;
        mode_t folderMode;
        uid_t user;
        std::string said;
    } cases[] = {
        {"folder closed, a member whose shell lacks the group", 02770, kMember, notYet},
        {"folder closed, an outsider", 02770, kOutsider,
         store + ": Permission denied (its folder " + folder + ": owner root (uid 0), group krvstore (gid 54320), mode 2770)"},
        {"file closed, a member whose shell lacks the group", 02775, kMember, notYet},
        {"file closed, an outsider", 02775, kOutsider,
         store + ": Permission denied (the store: owner root (uid 0), group krvstore (gid 54320), mode 0660; its "
                 "folder " + folder + ": owner root (uid 0), group krvstore (gid 54320), mode 2775)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        fs::create_directory(folder);
        ASSERT_EQ(chown(folder.c_str(), 0, kStoreGroup), 0);
        ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
        WriteFile(store, "Windows Registry Editor Version 5.00\n");
        ASSERT_EQ(chown(store.c_str(), 0, kStoreGroup), 0);
        ASSERT_EQ(chmod(store.c_str(), 0660), 0);
        EXPECT_TRUE(krvtest::WithAccounts(passwd, group, [&] {
            if (!krvtest::BecomeUser(c.user))
                return false;
            setenv("KRV_REGISTRY", store.c_str(), 1);
            reg::ReloadStorePath();
            reg::HKey k = 0;
            const int32_t rc = reg::OpenKey(reg::kLocalMachine, "SOFTWARE", &k);
            const std::string said = reg::LastStoreError();
            const bool right = rc == reg::kAccessDenied && said.starts_with(c.said) &&
                               reg::StoreErrorText(EACCES) == said.substr(store.size() + 2);
            if (!right)
                std::fprintf(stderr, "answered %d: %s\n", rc, said.c_str());
            return right;
        }));
    }
}

} // namespace

// What another user of the store's folder may put beside the store or in its place: a link, a FIFO,
// a folder, a device, a store with set-id bits. A writer (root, as CI runs) never follows a link to
// create or re-own a file, never waits on a FIFO, reads only a regular file, and gives its next
// store only read and write bits.
#include "tests/registry/reg_util.h"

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

// A store folder of the group, 2770 like README's /var/lib/krv, inside the test's folder.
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
// point it anywhere, a device included, between any two looks).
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

} // namespace

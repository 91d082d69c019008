// Named objects among the users of one store (root, as CI runs, acting as several users through
// forked children with numeric ids): the members of the store's group share one claim, an object
// that a user outside the group made is not used, and no other process's hold makes an open or a
// wait go past its bound.
#include "platform/kernel_object.h"

#include "platform/registry.h"
#include "tests/kobjects/child.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using krvtest::Child;
using plat::NamedSemaphore;
using plat::WaitResult;

constexpr gid_t kStoreGroup = 54320; // ids no account needs
constexpr uid_t kMemberA = 54321;
constexpr uid_t kMemberB = 54322;
constexpr uid_t kOutsider = 54399;
constexpr char kClaim[] = "KRV_OPOS_PRINTER_COM7";

// A store folder that other users can reach, of the group, 2770 like README's /var/lib/krv; this
// process's store is in it while the test runs, and both go at the end.
struct GroupStore {
    std::string top, folder, savedStore;
    GroupStore()
    {
        std::string name = (fs::temp_directory_path() / "krv-group-XXXXXX").string();
        if (!mkdtemp(name.data()))
            return;
        top = name;
        fs::permissions(top, fs::perms(0711));
        folder = top + "/store";
        fs::create_directory(folder);
        EXPECT_EQ(chown(folder.c_str(), 0, kStoreGroup), 0);
        fs::permissions(folder, fs::perms(02770));
        savedStore = plat::reg::StorePath();
        Use(folder + "/registry.reg");
    }
    ~GroupStore()
    {
        if (top.empty())
            return;
        Use(savedStore);
        std::error_code ec;
        fs::remove_all(top, ec);
    }
    static void Use(const std::string& store)
    {
        setenv("KRV_REGISTRY", store.c_str(), 1);
        plat::reg::ReloadStorePath();
    }
};

// In a child: becomes `uid` with the store's group as its only group (false when it cannot).
bool BecomeMember(uid_t uid, gid_t group = kStoreGroup)
{
    const gid_t groups[] = {group};
    if (setgroups(1, groups) != 0 || setgid(group) != 0 || setuid(uid) != 0)
        return false;
    umask(077); // the objects' modes must not depend on it
    plat::reg::ReloadStorePath();
    return true;
}

// Two members of the store's group, each a process of its own user: while the first holds the
// claim the second's claim times out within its bound; once the first has given it back (and runs
// on), the second gets it. The folder and the object are the group's whatever the umask.
TEST(StoreGroup, MembersShareOneClaimWhileTheFirstProcessRuns)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as two users needs root";
    const GroupStore store;
    ASSERT_FALSE(store.top.empty());

    Child first([](Child& self) {
        if (!BecomeMember(kMemberA))
            return 10;
        auto claim = NamedSemaphore::Create(kClaim, 1);
        if (!claim || claim->Wait(0) != WaitResult::kAcquired)
            return 11;
        self.Ready(); // holds the claim
        self.AwaitGo();
        if (!claim->Release())
            return 12;
        self.Ready(); // gave it back and runs on
        self.AwaitGo();
        return 0;
    });
    ASSERT_TRUE(first.WaitReady());

    Child second([](Child& self) {
        if (!BecomeMember(kMemberB))
            return 20;
        auto claim = NamedSemaphore::Create(kClaim, 1);
        if (!claim)
            return 21;
        const auto start = std::chrono::steady_clock::now();
        if (claim->Wait(300) != WaitResult::kTimeout)
            return 22; // not excluded by the first member's claim
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(2))
            return 23;
        self.Ready();
        self.AwaitGo();
        return claim->Wait(5000) == WaitResult::kAcquired ? 0 : 24;
    });
    ASSERT_TRUE(second.WaitReady()) << "the second member's claim did not end: " << second.Reap();
    first.Go();
    ASSERT_TRUE(first.WaitReady());
    second.Go();
    EXPECT_EQ(second.Reap(), 0) << "20/21: setup, 22: both held the claim, 23: late, 24: not had after the release";
    first.Go();
    EXPECT_EQ(first.Reap(), 0);

    struct stat st{};
    const std::string objects = store.folder + "/objects";
    ASSERT_EQ(stat(objects.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, kStoreGroup);
    EXPECT_EQ(st.st_mode & 07777, 02770u);
}

// An object or objects folder that a user outside the store's group made (or that others may
// write) is not used: Create fails with EPERM and says which file, whose, and why; a member's
// object is used.
TEST(StoreGroup, AnObjectThatAnOutsiderMadeIsNotUsed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "files of other users need root to make";
    const GroupStore store;
    ASSERT_FALSE(store.top.empty());
    const std::string path = plat::KernelObjectPath('e', kClaim);
    const std::string objects = fs::path(path).parent_path().string();
    fs::create_directory(objects);
    ASSERT_EQ(chown(objects.c_str(), 0, kStoreGroup), 0);
    fs::permissions(objects, fs::perms(02770));

    const struct {
        const char* what;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool used;
    } cases[] = {
        {"an outsider's", kOutsider, kOutsider, 0600, false},
        {"one all may write", 0, kStoreGroup, 0666, false},
        {"one another group may write", kMemberA, kOutsider, 0660, false},
        {"a member's", kMemberA, kStoreGroup, 0660, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(path);
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(fchown(fd, c.owner, c.group), 0);
        ASSERT_EQ(fchmod(fd, c.mode), 0);
        close(fd);
        int error = 0;
        auto claim = NamedSemaphore::Create(kClaim, 1, nullptr, &error);
        EXPECT_EQ(claim != nullptr, c.used) << plat::KernelObjectError();
        if (c.used)
            continue;
        EXPECT_EQ(error, EPERM);
        const std::string why = plat::KernelObjectError();
        EXPECT_NE(why.find(path + " (owner uid " + std::to_string(c.owner)), std::string::npos) << why;
        EXPECT_NE(why.find("is not used: a user outside the store's group"), std::string::npos) << why;
    }
    fs::remove(path);

    // the objects folder itself, made by an outsider
    ASSERT_EQ(chown(objects.c_str(), kOutsider, kOutsider), 0);
    int error = 0;
    EXPECT_FALSE(NamedSemaphore::Create(kClaim, 1, nullptr, &error));
    EXPECT_EQ(error, EPERM);
    EXPECT_NE(plat::KernelObjectError().find("the named objects' folder " + objects + " (owner uid 54399"),
              std::string::npos)
        << plat::KernelObjectError();
}

// A member that holds an object's locks for good (its open guard, or its hold across the last
// close) makes an open fail within its bound instead of hanging it; a claim held for good ends by
// the caller's time-out. Run in a child that an alarm ends, so that a hang shows as a failure.
TEST(StoreGroup, AMemberHoldingAnObjectLockedHangsNoOneElse)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    const GroupStore store;
    ASSERT_FALSE(store.top.empty());
    const std::string path = plat::KernelObjectPath('e', kClaim);
    {
        auto made = NamedSemaphore::Create(kClaim, 1); // the folder and the object, as root made them
        ASSERT_TRUE(made);
        ASSERT_EQ(chmod(path.c_str(), 0660), 0);
        ASSERT_EQ(chown(path.c_str(), 0, kStoreGroup), 0);
        // a member holds it (and so keeps it from being removed) and then holds its locks
        for (int lock : {0, 1}) {
            SCOPED_TRACE(lock == 0 ? "open guard held" : "exclusive hold kept");
            Child member([&](Child& self) {
                if (!BecomeMember(kMemberA))
                    return 10;
                const int fd = open(path.c_str(), O_RDWR);
                if (fd < 0)
                    return 11;
                if (lock == 0) {
                    struct flock fl = {};
                    fl.l_type = F_WRLCK;
                    fl.l_whence = SEEK_SET;
                    fl.l_len = 1;
                    if (fcntl(fd, F_OFD_SETLK, &fl) != 0)
                        return 12;
                } else if (flock(fd, LOCK_SH | LOCK_NB) != 0) { // a holder like any other
                    return 12;
                }
                self.Ready();
                if (lock == 1) { // once root has let go, the member keeps it exclusively
                    self.AwaitGo();
                    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
                        return 13;
                    self.Ready();
                }
                self.AwaitGo();
                return 0;
            });
            ASSERT_TRUE(member.WaitReady());
            if (lock == 1) {
                made.reset();
                member.Go();
                ASSERT_TRUE(member.WaitReady());
            }
            Child opener([&](Child&) {
                alarm(10);
                const auto start = std::chrono::steady_clock::now();
                int error = 0;
                auto again = NamedSemaphore::Create(kClaim, 1, nullptr, &error);
                const auto took = std::chrono::steady_clock::now() - start;
                if (again)
                    return 20;
                if (error != ETIMEDOUT)
                    return 21;
                if (plat::KernelObjectError().find(path + " (owner uid 0, group gid 54320, mode 0660): another "
                                                          "process keeps it locked") == std::string::npos)
                    return 22;
                return took < std::chrono::seconds(4) ? 0 : 23;
            });
            EXPECT_EQ(opener.Reap(), 0) << "20: opened, 21: another error, 22: another message, 23: late, -1: hung";
            member.Go();
            EXPECT_EQ(member.Reap(), 0);
            if (lock == 0) {
                // the claim held by another process: the wait ends by its time-out
                Child holder([&](Child& self) {
                    auto claim = NamedSemaphore::Create(kClaim, 1);
                    if (!claim || claim->Wait(0) != WaitResult::kAcquired)
                        return 30;
                    self.Ready();
                    self.AwaitGo();
                    return 0;
                });
                ASSERT_TRUE(holder.WaitReady());
                const auto start = std::chrono::steady_clock::now();
                EXPECT_EQ(made->Wait(300), WaitResult::kTimeout);
                EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
                EXPECT_NE(made->Describe().find(", held by process "), std::string::npos) << made->Describe();
                holder.Go();
                EXPECT_EQ(holder.Reap(), 0);
            }
        }
    }
}

} // namespace

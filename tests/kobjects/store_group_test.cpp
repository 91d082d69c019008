// Named objects among the users of one store (root, as CI runs, acting as several users through
// forked children with numeric ids): the members of the store's group share one claim, an object
// that a user outside the group made is not used, no other process's hold makes an open or a wait
// go past its bound, a member who rewrites an object crashes no one, and a file that an open did
// not make is never started fresh.
#include "platform/kernel_object.h"

#include "platform/registry.h"
#include "tests/kobjects/child.h"
#include "tests/support/reachable_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <random>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using krvtest::Child;
using plat::NamedMutex;
using plat::NamedSemaphore;
using plat::SharedSection;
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
                // the object's locks (platform/kernel_object.cpp): byte 0 guards an open or a last
                // close, every holder keeps a read lock on byte 1
                auto lockByte = [fd](short type, off_t byte) {
                    struct flock fl = {};
                    fl.l_type = type;
                    fl.l_whence = SEEK_SET;
                    fl.l_start = byte;
                    fl.l_len = 1;
                    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
                };
                if (!lockByte(lock == 0 ? F_WRLCK : F_RDLCK, lock)) // the guard, or a hold like any other
                    return 12;
                self.Ready();
                if (lock == 1) { // once root has let go, the member keeps it exclusively
                    self.AwaitGo();
                    if (!lockByte(F_WRLCK, 1))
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

bool Got(WaitResult r)
{
    return r == WaitResult::kAcquired || r == WaitResult::kAbandoned;
}

bool Within(std::chrono::steady_clock::time_point start, std::chrono::milliseconds bound)
{
    return std::chrono::steady_clock::now() - start < bound;
}

// A member rewrites the files of a port mutex and a claim that root's process holds (what looks like
// an address pointed at the member's own, one address in every word, or random bytes): no process
// crashes. Root's process lets
// go of both and takes them again; the member's waits end by their bound and do not get the claim
// while root holds it (a rewritten count does not make it admit two); root's waits while the member
// holds the rewritten objects end by their bound; once the member is killed, root has both again.
// Root's side runs in a child of its own, so that a crash shows as its exit.
TEST(StoreGroup, AMemberWhoRewritesAnObjectCrashesNoOneAndNoWaitOutlivesItsBound)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    const GroupStore store;
    ASSERT_FALSE(store.top.empty());
    using Fill = std::function<void(std::vector<unsigned char>&)>;
    const struct {
        const char* what;
        Fill fill;
    } cases[] = {
        {"the values that look like addresses pointed elsewhere", // the rest kept
         [](std::vector<unsigned char>& b) {
             for (size_t i = 0; i + 8 <= b.size(); i += 8) {
                 uint64_t word = 0;
                 std::memcpy(&word, &b[i], 8);
                 if (word >= 0x0000100000000000 && word < 0x0000800000000000) { // user space
                     word = 0x0000414141414000;
                     std::memcpy(&b[i], &word, 8);
                 }
             }
         }},
        {"an address in every word",
         [](std::vector<unsigned char>& b) {
             const uint64_t address = 0x0000414141414000;
             for (size_t i = 0; i + sizeof address <= b.size(); i += sizeof address)
                 std::memcpy(&b[i], &address, sizeof address);
         }},
        {"random bytes",
         [](std::vector<unsigned char>& b) {
             std::mt19937 random(55);
             for (auto& c : b)
                 c = static_cast<unsigned char>(random());
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string mutexName = "KRVOPOS_CommMC" + std::to_string(70 + n);
        const std::string claimName = std::string(kClaim) + "_" + std::to_string(n++);
        // the member's act: both files rewritten whole, their size kept
        auto rewrite = [&] {
            for (const std::string& path :
                 {plat::KernelObjectPath('m', mutexName), plat::KernelObjectPath('e', claimName)}) {
                const int fd = open(path.c_str(), O_RDWR);
                struct stat st{};
                if (fd < 0 || fstat(fd, &st) != 0)
                    return false;
                std::vector<unsigned char> bytes(static_cast<size_t>(st.st_size));
                if (pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
                    return false;
                c.fill(bytes);
                const bool written = pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
                close(fd);
                if (!written)
                    return false;
            }
            return true;
        };

        Child root([&](Child& self) {
            alarm(30);
            auto mutex = NamedMutex::Create(mutexName);
            auto claim = NamedSemaphore::Create(claimName, 1);
            if (!mutex || !claim || mutex->Wait(0) != WaitResult::kAcquired || claim->Wait(0) != WaitResult::kAcquired)
                return 30;
            self.Ready(); // holds both
            self.AwaitGo(); // the member has rewritten them
            if (!mutex->Release() || !claim->Release())
                return 31;
            auto start = std::chrono::steady_clock::now();
            if (!Got(mutex->Wait(1000)) || claim->Wait(1000) != WaitResult::kAcquired)
                return 32;
            if (!Within(start, std::chrono::seconds(3)))
                return 33;
            self.Ready(); // holds both again
            self.AwaitGo(); // the member has tried them
            if (!mutex->Release() || !claim->Release())
                return 34;
            self.Ready();
            self.AwaitGo(); // the member holds both, rewritten again
            start = std::chrono::steady_clock::now();
            if (mutex->Wait(100) != WaitResult::kTimeout || claim->Wait(100) != WaitResult::kTimeout)
                return 35;
            if (!Within(start, std::chrono::seconds(2)))
                return 36;
            if (claim->Describe().find(", held by process ") == std::string::npos)
                return 37;
            self.Ready();
            self.AwaitGo(); // the member was killed
            if (!Got(mutex->Wait(2000)) || !mutex->Release() || claim->Wait(2000) != WaitResult::kAcquired)
                return 38;
            return 0;
        });
        ASSERT_TRUE(root.WaitReady());

        Child member([&](Child& self) {
            alarm(30);
            if (!BecomeMember(kMemberA))
                return 10;
            auto mutex = NamedMutex::Create(mutexName);
            auto claim = NamedSemaphore::Create(claimName, 1);
            if (!mutex || !claim)
                return 11;
            if (!rewrite())
                return 12;
            self.Ready();
            self.AwaitGo(); // root has let go of both and taken them again
            const auto start = std::chrono::steady_clock::now();
            if (mutex->Wait(100) != WaitResult::kTimeout || claim->Wait(100) != WaitResult::kTimeout)
                return 13; // had what root holds
            if (!Within(start, std::chrono::seconds(2)))
                return 14;
            self.Ready();
            self.AwaitGo(); // root has let go of both
            if (!Got(mutex->Wait(2000)) || claim->Wait(2000) != WaitResult::kAcquired)
                return 15;
            if (!rewrite())
                return 16;
            self.Ready();
            self.Hold();
        });
        const char* rootCodes = "-1 (1 under the address sanitizer): crashed; 30: setup, 31: release refused, "
                                "32: not had again, 33: late, 34: release refused, 35: had what the member "
                                "holds, 36: late, 37: no holder named, 38: not had after the member's death";
        const char* memberCodes = "-1 (1 under the address sanitizer): crashed; 10, 11: setup, 12: not rewritten, "
                                  "13: had what root holds, 14: late, 15: not had once root let go, 16: not "
                                  "rewritten";
        ASSERT_TRUE(member.WaitReady()) << "the member: " << member.Reap() << " (" << memberCodes << ")";
        // root's process and the member take turns, each going on once the other said it is ready
        int turn = 0;
        for (Child* who : {&root, &member, &root, &member, &root}) {
            SCOPED_TRACE(who == &root ? "root's process, turn " + std::to_string(++turn)
                                      : "the member, turn " + std::to_string(++turn));
            who->Go();
            ASSERT_TRUE(who->WaitReady()) << "exit " << who->Reap() << " (" << (who == &root ? rootCodes : memberCodes)
                                          << ")";
        }
        member.Kill();
        root.Go();
        EXPECT_EQ(root.Reap(), 0) << rootCodes;
    }
}

// A kernel setting, changed for a test and put back at its end.
class SysctlForTest
{
  public:
    SysctlForTest(const char* path, const char* value) : m_path(path)
    {
        std::ifstream in(path);
        if (!(in >> m_saved))
            return;
        std::ofstream out(path);
        m_set = static_cast<bool>(out << value << '\n') && (out.close(), !out.fail());
        if (!m_set)
            Restore();
    }
    ~SysctlForTest()
    {
        if (m_set)
            Restore();
    }
    SysctlForTest(const SysctlForTest&) = delete;
    SysctlForTest& operator=(const SysctlForTest&) = delete;
    bool Set() const { return m_set; }

  private:
    void Restore()
    {
        std::ofstream out(m_path);
        out << m_saved << '\n';
    }
    std::string m_path, m_saved;
    bool m_set = false;
};

std::string Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A file in the objects folder that this open did not make is never started fresh (truncated and
// written): a member's hard link to another file (the store, which a member may link anyway, or,
// with fs.protected_hardlinks at 0, a file of root's that members may only read) is refused with
// EPERM and the file keeps its bytes; a member's file of the object's name that no live process
// holds is not reused but left as it is, and a new object is made in its place.
TEST(StoreGroup, AFileThatThisOpenDidNotMakeIsNeverStartedFresh)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    const GroupStore store;
    ASSERT_FALSE(store.top.empty());
    const std::string storeFile = store.folder + "/registry.reg";
    {
        std::ofstream out(storeFile);
        out << "Windows Registry Editor Version 5.00\n";
    }
    ASSERT_EQ(chown(storeFile.c_str(), 0, kStoreGroup), 0);
    ASSERT_EQ(chmod(storeFile.c_str(), 0660), 0);
    const krvtest::ReachableFolder rootsFolder("krv-roots");
    ASSERT_FALSE(rootsFolder.path.empty());
    const std::string rootsFile = rootsFolder.path + "/secret";
    {
        std::ofstream out(rootsFile);
        out << "root's own bytes, which members may read and not write\n";
    }
    ASSERT_EQ(chmod(rootsFile.c_str(), 0640), 0);
    { // the objects folder, as the first open makes it
        auto first = SharedSection::Create("KRVOPOS_first", 16);
        ASSERT_TRUE(first);
    }

    enum class Plant { kLinkToStore, kMembersFile, kLinkToRootsFile };
    auto run = [&](Plant plant) {
        for (char kind : {'s', 'm', 'e'}) {
            SCOPED_TRACE(std::string("kind ") + kind);
            const std::string name = "KRVOPOS_HandleMgr_" + std::to_string(static_cast<int>(plant));
            const std::string path = plat::KernelObjectPath(kind, name);
            const std::string target = plant == Plant::kLinkToStore ? storeFile : rootsFile;
            Child member([&](Child&) {
                if (!BecomeMember(kMemberA))
                    return 10;
                if (plant != Plant::kMembersFile)
                    return link(target.c_str(), path.c_str()) == 0 ? 0 : 11;
                const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0660);
                const std::string bytes(648, 'M'); // the group's, mode 0660, as an object is made
                const bool written = fd >= 0 && fchmod(fd, 0660) == 0 && write(fd, bytes.data(), bytes.size()) == 648;
                if (fd >= 0)
                    close(fd);
                return written ? 0 : 12;
            });
            ASSERT_EQ(member.Reap(), 0) << "the member's link or file was not made";
            const int planted = open(path.c_str(), O_RDONLY);
            ASSERT_GE(planted, 0);
            struct stat before{};
            ASSERT_EQ(fstat(planted, &before), 0);
            const std::string bytesBefore = Contents(path);

            int error = 0;
            std::shared_ptr<plat::HandleObject> object;
            if (kind == 's')
                object = SharedSection::Create(name, 648, nullptr, &error);
            else if (kind == 'm')
                object = NamedMutex::Create(name, nullptr, &error);
            else
                object = NamedSemaphore::Create(name, 1, nullptr, &error);

            struct stat after{};
            ASSERT_EQ(fstat(planted, &after), 0);
            EXPECT_EQ(after.st_size, before.st_size) << "the planted file was truncated";
            EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
            EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << "the planted file was written";
            std::string bytesAfter(static_cast<size_t>(after.st_size), '\0');
            EXPECT_EQ(pread(planted, bytesAfter.data(), bytesAfter.size(), 0), after.st_size);
            EXPECT_EQ(bytesAfter, bytesBefore);
            close(planted);
            if (plant == Plant::kMembersFile) {
                EXPECT_TRUE(object) << plat::KernelObjectError();
                struct stat made{};
                ASSERT_EQ(stat(path.c_str(), &made), 0);
                EXPECT_NE(made.st_ino, before.st_ino) << "made anew, not the member's file reused";
            } else {
                EXPECT_FALSE(object);
                EXPECT_EQ(error, EPERM);
                const std::string why = plat::KernelObjectError();
                EXPECT_NE(why.find(path + " (owner uid 0"), std::string::npos) << why;
                EXPECT_NE(why.find("is not used: it has 2 links"), std::string::npos) << why;
                unlink(path.c_str());
            }
        }
    };
    run(Plant::kLinkToStore);
    run(Plant::kMembersFile);
    EXPECT_EQ(Contents(storeFile), "Windows Registry Editor Version 5.00\n");

    // a member may link a file of root's that it may only read where the kernel lets it
    const SysctlForTest links("/proc/sys/fs/protected_hardlinks", "0");
    if (!links.Set())
        GTEST_SKIP() << "fs.protected_hardlinks cannot be set to 0 here: the link to root's own file is not tried";
    run(Plant::kLinkToRootsFile);
    EXPECT_EQ(Contents(rootsFile), "root's own bytes, which members may read and not write\n");
}

} // namespace

// Named objects among the users of one store (root, as CI runs, acting as several users through
// forked children with numeric ids): the members of the store's group share one claim, an object
// that a user outside the group made is not used, no other process's hold makes an open or a wait
// go past its bound, a member who rewrites an object crashes no one, and a file that an open did
// not make is never started fresh.
#include "platform/accounts.h"
#include "platform/kernel_object.h"

#include "platform/registry.h"
#include "tests/kobjects/child.h"
#include "tests/support/reachable_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <memory>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>
#include <sys/mman.h>
#include <sys/shm.h>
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

// A store folder that other users can reach, of the group, 2770 like the package's /var/lib/krv; this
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
        EXPECT_NE(why.find(path + " (owner " + plat::UserShown(c.owner)), std::string::npos) << why;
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
                if (plat::KernelObjectError().find(path + " (owner root (uid 0), group gid 54320, mode 0660): another "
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

// The memory of an object as its file names it (platform/kernel_object.cpp: "KRO3", then the id of
// its shared memory segment); -1 when the file names none.
int SegmentOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    int32_t record[2] = {};
    return in.read(reinterpret_cast<char*>(record), sizeof record) && std::memcmp(record, "KRO3", 4) == 0 ? record[1]
                                                                                                         : -1;
}

// Rewrites the bytes of shared memory segment `id` with `change`; false when it cannot.
bool RewriteSegment(int id, const std::function<void(std::vector<unsigned char>&)>& change)
{
    struct shmid_ds ds{};
    void* at = shmat(id, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1))
        return false;
    const bool known = shmctl(id, IPC_STAT, &ds) == 0;
    if (known) {
        std::vector<unsigned char> bytes(static_cast<const unsigned char*>(at),
                                         static_cast<const unsigned char*>(at) + ds.shm_segsz);
        change(bytes);
        std::memcpy(at, bytes.data(), bytes.size());
    }
    shmdt(at);
    return known;
}

bool Got(WaitResult r)
{
    return r == WaitResult::kAcquired || r == WaitResult::kAbandoned;
}

bool Within(std::chrono::steady_clock::time_point start, std::chrono::milliseconds bound)
{
    return std::chrono::steady_clock::now() - start < bound;
}

// The shared memory segments that process `pid` made and that are still there (/proc/sysvipc/shm,
// whose first line names the columns).
std::vector<long> SegmentsMadeBy(pid_t pid)
{
    std::ifstream in("/proc/sysvipc/shm");
    std::string line;
    std::getline(in, line);
    std::istringstream header(line);
    const std::vector<std::string> columns{std::istream_iterator<std::string>(header), {}};
    auto column = [&](const char* name) {
        return static_cast<size_t>(std::find(columns.begin(), columns.end(), name) - columns.begin());
    };
    const size_t id = column("shmid"), maker = column("cpid");
    std::vector<long> out;
    while (std::getline(in, line)) {
        std::istringstream row(line);
        const std::vector<std::string> fields{std::istream_iterator<std::string>(row), {}};
        if (fields.size() > std::max(id, maker) && std::stol(fields[maker]) == pid)
            out.push_back(std::stol(fields[id]));
    }
    return out;
}

// A member spoils the objects that root's process holds, a port mutex, a claim and a section: it
// truncates their files (to nothing, to one byte; a process that has a mapped file truncated dies of
// SIGBUS at its next access to it), or it rewrites their files and the mutex's and the claim's memory
// (what looks like an address pointed at the member's own, one address in every word,
// random bytes, in the file also past its end). No process crashes. Root's process lets go of the
// mutex and the claim, takes them again and writes the section; the member's waits end by their
// bound and do not get the claim while root holds it (a rewritten count does not make it admit two);
// the member then has both and reads root's section bytes; root's waits while the member holds the
// objects, spoiled again, end by their bound; once the member is killed, root has both again and
// reads the member's last section bytes. Another member that opens the spoiled objects afresh
// crashes not and is answered within its bound (refused once the files no longer name the objects'
// memory). Once all are gone, no shared memory of theirs is left. Root's side runs in a child of its
// own, so that a crash shows as its exit.
TEST(StoreGroup, AMemberWhoSpoilsAnObjectCrashesNoOneAndNoWaitOutlivesItsBound)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    const GroupStore store;
    ASSERT_FALSE(store.top.empty());
    constexpr size_t kSectionSize = 648;
    using Fill = std::function<void(std::vector<unsigned char>&)>;
    const Fill random = [](std::vector<unsigned char>& b) {
        std::mt19937 random(55);
        for (auto& c : b)
            c = static_cast<unsigned char>(random());
    };
    const struct {
        const char* what;
        Fill fill;           // the files and the memory rewritten with this
        off_t length;        // else the files truncated to this
        size_t past;         // bytes written past the file's end
        bool refusedAfter;   // a fresh open is refused
    } cases[] = {
        {"the files truncated to nothing", nullptr, 0, 0, true},
        {"the files truncated to one byte", nullptr, 1, 0, true},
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
         },
         0, 0, false},
        {"an address in every word",
         [](std::vector<unsigned char>& b) {
             const uint64_t address = 0x0000414141414000;
             for (size_t i = 0; i + sizeof address <= b.size(); i += sizeof address)
                 std::memcpy(&b[i], &address, sizeof address);
         },
         0, 0, true},
        {"random bytes", random, 0, 0, true},
        {"random bytes, in the file also past its end", random, 0, 8192, true},
    };
    auto filled = [](const void* data, unsigned char value) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        return std::count(bytes, bytes + kSectionSize, value) == static_cast<std::ptrdiff_t>(kSectionSize);
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string mutexName = "KRVOPOS_CommMC" + std::to_string(70 + n);
        const std::string claimName = std::string(kClaim) + "_" + std::to_string(n);
        const std::string sectionName = "KRVOPOS_HandleMgr_" + std::to_string(n++);
        const std::string paths[] = {plat::KernelObjectPath('m', mutexName), plat::KernelObjectPath('e', claimName),
                                     plat::KernelObjectPath('s', sectionName)};
        // the member's act (the memory as the files named it before they were first spoiled; a file
        // that names none is the memory itself)
        std::vector<int> segments;
        auto spoil = [&] {
            for (size_t i = 0; i < std::size(paths); ++i) {
                const std::string& path = paths[i];
                if (segments.size() == i)
                    segments.push_back(SegmentOf(path));
                if (c.fill && path != paths[2] && segments[i] != -1 && !RewriteSegment(segments[i], c.fill))
                    return false;
                const int fd = open(path.c_str(), O_RDWR);
                struct stat st{};
                if (fd < 0 || fstat(fd, &st) != 0)
                    return false;
                bool done = true;
                if (c.fill) {
                    std::vector<unsigned char> bytes(static_cast<size_t>(st.st_size));
                    done = pread(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
                    bytes.resize(bytes.size() + c.past);
                    c.fill(bytes);
                    done = done && pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
                } else {
                    done = ftruncate(fd, c.length) == 0;
                }
                close(fd);
                if (!done)
                    return false;
            }
            return true;
        };

        Child root([&](Child& self) {
            alarm(30);
            auto mutex = NamedMutex::Create(mutexName);
            auto claim = NamedSemaphore::Create(claimName, 1);
            auto section = SharedSection::Create(sectionName, kSectionSize);
            if (!mutex || !claim || !section || mutex->Wait(0) != WaitResult::kAcquired ||
                claim->Wait(0) != WaitResult::kAcquired)
                return 30;
            self.Ready(); // holds all three
            self.AwaitGo(); // the member has spoiled them
            if (!mutex->Release() || !claim->Release())
                return 31;
            auto start = std::chrono::steady_clock::now();
            if (!Got(mutex->Wait(1000)) || claim->Wait(1000) != WaitResult::kAcquired)
                return 32;
            if (!Within(start, std::chrono::seconds(3)))
                return 33;
            std::memset(section->Data(), 0xC3, kSectionSize);
            self.Ready(); // holds both again, wrote the section
            self.AwaitGo(); // the member has tried them
            if (!mutex->Release() || !claim->Release())
                return 34;
            self.Ready();
            self.AwaitGo(); // the member holds both, spoiled again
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
            return filled(section->Data(), 0x3C) ? 0 : 39;
        });
        ASSERT_TRUE(root.WaitReady());

        Child member([&](Child& self) {
            alarm(30);
            if (!BecomeMember(kMemberA))
                return 10;
            auto mutex = NamedMutex::Create(mutexName);
            auto claim = NamedSemaphore::Create(claimName, 1);
            auto section = SharedSection::OpenExisting(sectionName);
            if (!mutex || !claim || !section)
                return 11;
            if (!spoil())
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
            if (!filled(section->Data(), 0xC3))
                return 17; // not the section root wrote
            std::memset(section->Data(), 0x3C, kSectionSize);
            if (!spoil())
                return 16;
            self.Ready();
            self.Hold();
        });
        const char* rootCodes = "-1 (1 under the address sanitizer): crashed; 30: setup, 31: release refused, "
                                "32: not had again, 33: late, 34: release refused, 35: had what the member "
                                "holds, 36: late, 37: no holder named, 38: not had after the member's death, "
                                "39: not the member's section bytes";
        const char* memberCodes = "-1 (1 under the address sanitizer): crashed; 10, 11: setup, 12: not spoiled, "
                                  "13: had what root holds, 14: late, 15: not had once root let go, 16: not "
                                  "spoiled, 17: not root's section bytes";
        ASSERT_TRUE(member.WaitReady()) << "the member: " << member.Reap() << " (" << memberCodes << ")";

        // another member opens the spoiled objects afresh
        Child opener([&](Child&) {
            alarm(20);
            if (!BecomeMember(kMemberB))
                return 50;
            const auto start = std::chrono::steady_clock::now();
            const bool mutex = NamedMutex::Create(mutexName) != nullptr;
            const bool claim = NamedSemaphore::Create(claimName, 1) != nullptr;
            const bool section = SharedSection::OpenExisting(sectionName) != nullptr;
            if (!Within(start, std::chrono::seconds(8)))
                return 52;
            const bool opened = !c.refusedAfter;
            return mutex == opened && claim == opened && section == opened ? 0 : 51;
        });
        EXPECT_EQ(opener.Reap(), 0) << "-1: crashed, 50: setup, 51: " << (c.refusedAfter ? "used" : "refused")
                                    << ", 52: late";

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
        for (const Child* who : {&root, &member, &opener})
            EXPECT_EQ(SegmentsMadeBy(who->Pid()), std::vector<long>()) << "shared memory left behind";
    }
}

// An object's file names its memory, a shared memory segment, by a number that any member may
// rewrite; an open uses only a segment that the file's maker made for the object. A member points
// the files of a port mutex and a section that root's process holds at another segment of their
// size that the store's group may use (an outsider's, given the store's group and the objects' mode;
// a member's; root's own, kept after its last user): another process of root's that opens them is
// refused with EPERM and told why, and that segment keeps its bytes. The process that holds them
// goes on with its own memory.
TEST(StoreGroup, AnObjectIsUsedOnlyWithTheMemoryMadeForIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as other users needs root";
    const GroupStore store;
    ASSERT_FALSE(store.top.empty());
    constexpr size_t kSectionSize = 648;
    const std::string mutexName = "KRVOPOS_CommMC90", sectionName = "KRVOPOS_HandleMgr_seg";
    auto mutex = NamedMutex::Create(mutexName);
    auto section = SharedSection::Create(sectionName, kSectionSize);
    ASSERT_TRUE(mutex && section);
    ASSERT_EQ(mutex->Wait(0), WaitResult::kAcquired);
    std::memset(section->Data(), 0x5A, kSectionSize);
    const std::string paths[] = {plat::KernelObjectPath('m', mutexName), plat::KernelObjectPath('s', sectionName)};
    size_t sizes[2] = {};
    for (size_t i = 0; i < 2; ++i) {
        struct shmid_ds ds{};
        ASSERT_EQ(shmctl(SegmentOf(paths[i]), IPC_STAT, &ds), 0);
        sizes[i] = ds.shm_segsz;
    }
    // the numbers of the segments that a maker made, passed from its process
    auto* ids = static_cast<int*>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(ids, MAP_FAILED);
    // Makes a segment of each size, of the store's group, mode 0660, filled with 0xEE (`kept`: not
    // marked to go with its last user).
    auto makeSegments = [&](bool kept) {
        for (size_t i = 0; i < 2; ++i) {
            ids[i] = shmget(IPC_PRIVATE, sizes[i], IPC_CREAT | 0600);
            struct shmid_ds ds{};
            if (ids[i] < 0 || shmctl(ids[i], IPC_STAT, &ds) != 0)
                return false;
            ds.shm_perm.gid = kStoreGroup;
            ds.shm_perm.mode = 0660;
            void* at = shmctl(ids[i], IPC_SET, &ds) == 0 ? shmat(ids[i], nullptr, 0) : reinterpret_cast<void*>(-1);
            if (at == reinterpret_cast<void*>(-1))
                return false;
            std::memset(at, 0xEE, sizes[i]);
            if (!kept)
                shmctl(ids[i], IPC_RMID, nullptr); // goes with its maker, which holds it attached
        }
        return true;
    };
    const struct {
        const char* what;
        uid_t maker; // 0: this process, the segment kept
        gid_t group;
    } cases[] = {
        {"an outsider's, given the store's group", kOutsider, kOutsider},
        {"a member's", kMemberB, kStoreGroup},
        {"root's own, kept after its last user", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Child> maker;
        if (c.maker != 0) {
            maker = std::make_unique<Child>([&](Child& self) {
                if (!BecomeMember(c.maker, c.group))
                    return 10;
                if (!makeSegments(false))
                    return 11;
                self.Ready();
                self.Hold();
            });
            ASSERT_TRUE(maker->WaitReady()) << "the maker: " << maker->Reap();
        } else {
            ASSERT_TRUE(makeSegments(true));
        }
        Child member([&](Child&) {
            if (!BecomeMember(kMemberA))
                return 20;
            for (size_t i = 0; i < 2; ++i) {
                const int fd = open(paths[i].c_str(), O_RDWR);
                const int32_t id = ids[i];
                const bool written = fd >= 0 && pwrite(fd, &id, sizeof id, 4) == sizeof id;
                if (fd >= 0)
                    close(fd);
                if (!written)
                    return 21;
            }
            return 0;
        });
        ASSERT_EQ(member.Reap(), 0) << "the member did not rewrite the files";

        Child opener([&](Child&) {
            alarm(20);
            int error = 0;
            if (NamedMutex::Create(mutexName, nullptr, &error) || error != EPERM)
                return 30;
            if (plat::KernelObjectError().find("is not one made for it") == std::string::npos)
                return 31;
            if (SharedSection::Create(sectionName, kSectionSize, nullptr, &error) || error != EPERM)
                return 32;
            return 0;
        });
        EXPECT_EQ(opener.Reap(), 0) << "30, 32: used, or another error; 31: another message";
        for (size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(paths[i]);
            void* at = shmat(ids[i], nullptr, SHM_RDONLY);
            ASSERT_NE(at, reinterpret_cast<void*>(-1));
            const auto* bytes = static_cast<const unsigned char*>(at);
            EXPECT_EQ(std::count(bytes, bytes + sizes[i], 0xEE), static_cast<std::ptrdiff_t>(sizes[i]))
                << "the segment was written";
            shmdt(at);
            if (c.maker == 0)
                shmctl(ids[i], IPC_RMID, nullptr);
        }
        if (maker)
            maker->Kill();
    }
    // root's process goes on with its own memory
    const auto* bytes = static_cast<const unsigned char*>(section->Data());
    EXPECT_EQ(std::count(bytes, bytes + kSectionSize, 0x5A), static_cast<std::ptrdiff_t>(kSectionSize));
    EXPECT_TRUE(mutex->Release());
    EXPECT_EQ(mutex->Wait(0), WaitResult::kAcquired);
    EXPECT_TRUE(mutex->Release());
    munmap(ids, 4096);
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
                EXPECT_NE(why.find(path + " (owner root (uid 0)"), std::string::npos) << why;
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

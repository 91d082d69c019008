#include "platform/kernel_object.h"

#include "platform/clock.h"
#include "platform/registry.h"
#include "tests/kobjects/child.h"
#include "tests/kobjects/clock_cases.h"
#include "tests/support/system_log.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace {

using krvtest::Child;
using plat::NamedMutex;
using plat::NamedSemaphore;
using plat::SharedSection;
using plat::WaitResult;

// A name no other case of this process has used.
std::string Unique(const std::string& base)
{
    static int n = 0;
    return base + "_" + std::to_string(++n);
}

std::string ShmPath(char kind, const std::string& name)
{
    return plat::KernelObjectPath(kind, name);
}

// Kills itself once the parent says go, after `delayMs`.
[[noreturn]] void DieOnGo(Child& self, int delayMs)
{
    self.AwaitGo();
    if (delayMs)
        usleep(delayMs * 1000);
    kill(getpid(), SIGKILL);
    _exit(99);
}

TEST(NamedMutex, OwnerKilledHandsItToTheWaiterAsAbandoned)
{
    struct Case
    {
        const char* what;
        int dieAfterMs; // < 0: the owner is dead before the wait begins
    } cases[] = {
        {"owner dies while the waiter blocks", 100},
        {"owner died before the wait", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = Unique("KRVOPOS_CommMC");
        Child child([&](Child& self) {
            auto m = NamedMutex::Create(name);
            if (!m || m->Wait(0) != WaitResult::kAcquired)
                return 1;
            self.Ready();
            DieOnGo(self, c.dieAfterMs < 0 ? 0 : c.dieAfterMs);
        });
        ASSERT_TRUE(child.WaitReady());
        bool existed = false;
        auto m = NamedMutex::Create(name, &existed);
        ASSERT_TRUE(m);
        EXPECT_TRUE(existed);
        EXPECT_EQ(m->Wait(0), WaitResult::kTimeout);
        child.Go();
        if (c.dieAfterMs < 0)
            child.Reap();
        EXPECT_EQ(m->Wait(10000), WaitResult::kAbandoned);
        EXPECT_TRUE(m->Release());
        EXPECT_EQ(m->Wait(0), WaitResult::kAcquired) << "made consistent again";
        EXPECT_TRUE(m->Release());
        child.Reap();
    }
}

TEST(NamedMutex, RecursiveForItsOwnerAndOtherProcessesCannotReleaseIt)
{
    const std::string name = Unique("Mutex_KRVOPOS_HandleMgr");
    auto m = NamedMutex::Create(name);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->Wait(0), WaitResult::kAcquired);
    ASSERT_EQ(m->Wait(100), WaitResult::kAcquired); // re-entry

    // another process tries to release it, then to take it: 0 refused, 1 taken
    auto probe = [&] {
        Child child([&](Child&) {
            auto other = NamedMutex::Create(name);
            if (!other)
                return 10;
            if (other->Release())
                return 11;
            return other->Wait(0) == WaitResult::kAcquired ? 1 : 0;
        });
        return child.Reap();
    };
    EXPECT_EQ(probe(), 0);
    EXPECT_TRUE(m->Release());
    EXPECT_EQ(probe(), 0) << "one level is still held";
    EXPECT_TRUE(m->Release());
    EXPECT_FALSE(m->Release()) << "no longer owned";
    EXPECT_EQ(probe(), 1);
}

TEST(NamedMutex, HandlesOfOneProcessShareItAndOtherThreadsAreRefused)
{
    const std::string name = Unique("KRVOPOS_ZQ64_PrinterStation");
    auto a = NamedMutex::Create(name);
    bool existed = false;
    auto b = NamedMutex::Create(name, &existed);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(existed);
    ASSERT_EQ(a->Wait(0), WaitResult::kAcquired);
    EXPECT_EQ(b->Wait(0), WaitResult::kAcquired) << "same mutex, same owner";

    bool otherReleased = true;
    WaitResult otherWait = WaitResult::kAcquired;
    std::thread([&] {
        otherReleased = b->Release();
        otherWait = b->Wait(20);
    }).join();
    EXPECT_FALSE(otherReleased);
    EXPECT_EQ(otherWait, WaitResult::kTimeout);

    EXPECT_TRUE(b->Release());
    EXPECT_TRUE(a->Release());
    std::thread([&] {
        otherWait = b->Wait(0);
        otherReleased = b->Release();
    }).join();
    EXPECT_EQ(otherWait, WaitResult::kAcquired);
    EXPECT_TRUE(otherReleased);
}

TEST(NamedMutex, AThreadThatEndsOwningItAbandonsIt)
{
    auto m = NamedMutex::Create(Unique("KRVOPOS_CommMC"));
    ASSERT_TRUE(m);
    WaitResult first = WaitResult::kFailed;
    std::thread([&] { first = m->Wait(0); }).join();
    ASSERT_EQ(first, WaitResult::kAcquired);
    EXPECT_EQ(m->Wait(1000), WaitResult::kAbandoned);
    EXPECT_TRUE(m->Release());
}

TEST(NamedMutex, TimedWaitFollowsTheClock)
{
    auto m = NamedMutex::Create(Unique("KRVOPOS_CommMC"));
    ASSERT_TRUE(m);
    ASSERT_EQ(m->Wait(0), WaitResult::kAcquired); // held by this thread; the waits run on others
    krvtest::ExpectWaitFollowsTheClock([&](int32_t ms) { return m->Wait(ms) == WaitResult::kTimeout; });
    EXPECT_TRUE(m->Release());
}

TEST(NamedSemaphore, ClaimHeldByAKilledProcessIsFree)
{
    struct Case
    {
        const char* what;
        bool waiterHoldsIt; // the waiter has it open while the holder dies
        int dieAfterMs;     // < 0: dead before the wait
    } cases[] = {
        {"holder dies while the waiter blocks", true, 100},
        {"holder died, waiter had it open", true, -1},
        {"holder died, nobody else had it open", false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = Unique("KRV_OPOS_PRINTER_COM");
        Child child([&](Child& self) {
            auto s = NamedSemaphore::Create(name, 1);
            if (!s || s->Wait(0) != WaitResult::kAcquired)
                return 1;
            self.Ready();
            DieOnGo(self, c.dieAfterMs < 0 ? 0 : c.dieAfterMs);
        });
        ASSERT_TRUE(child.WaitReady());
        std::shared_ptr<NamedSemaphore> s;
        bool existed = false;
        if (c.waiterHoldsIt) {
            s = NamedSemaphore::Create(name, 1, &existed);
            ASSERT_TRUE(s);
            EXPECT_TRUE(existed);
            EXPECT_EQ(s->Wait(0), WaitResult::kTimeout) << "claimed by another process";
        }
        child.Go();
        if (c.dieAfterMs < 0)
            child.Reap();
        if (!c.waiterHoldsIt) {
            s = NamedSemaphore::Create(name, 1, &existed);
            ASSERT_TRUE(s);
            EXPECT_FALSE(existed);
        }
        EXPECT_EQ(s->Wait(10000), WaitResult::kAcquired);
        EXPECT_TRUE(s->Release());
        EXPECT_FALSE(s->Release()) << "only what was taken can be given back";
        child.Reap();
    }
}

TEST(NamedSemaphore, CountOneClaimExcludesEveryOtherUntilGivenBack)
{
    const std::string name = Unique("KRV_OPOS_DRAWER_COM");
    auto s = NamedSemaphore::Create(name, 1);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->Wait(0), WaitResult::kAcquired);

    // another process: 0 timed out and could not give back, 1 claimed
    auto probe = [&] {
        Child child([&](Child&) {
            auto other = NamedSemaphore::Create(name, 1);
            if (!other || other->Release())
                return 10;
            return other->Wait(50) == WaitResult::kAcquired ? 1 : 0;
        });
        return child.Reap();
    };
    EXPECT_EQ(probe(), 0);

    // a second claim in this process waits too; any thread of the holder may give the unit back
    WaitResult second = WaitResult::kAcquired;
    bool released = false;
    std::thread([&] {
        second = s->Wait(20);
        released = s->Release();
    }).join();
    EXPECT_EQ(second, WaitResult::kTimeout);
    EXPECT_TRUE(released);
    EXPECT_FALSE(s->Release());
    EXPECT_EQ(probe(), 1);
}

TEST(NamedSemaphore, TimedWaitFollowsTheClock)
{
    auto s = NamedSemaphore::Create(Unique("KRV_OPOS_SCANNER_COM"), 1);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->Wait(0), WaitResult::kAcquired);
    krvtest::ExpectWaitFollowsTheClock([&](int32_t ms) { return s->Wait(ms) == WaitResult::kTimeout; });
    EXPECT_TRUE(s->Release());
}

TEST(KernelObjects, FreshUnlessALiveProcessHoldsThem)
{
    constexpr size_t kSize = 648;
    struct Case
    {
        char kind;
        bool holderAlive;
    } cases[] = {{'s', true}, {'s', false}, {'m', true}, {'m', false}, {'e', true}, {'e', false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("kind ") + c.kind + (c.holderAlive ? ", holder alive" : ", holder gone"));
        const std::string name = Unique("KRVOPOS_HandleMgr");
        Child child([&](Child& self) {
            // the holder leaves its mark: section bytes, a locked mutex, a taken unit
            std::shared_ptr<plat::HandleObject> keep;
            if (c.kind == 's') {
                auto sec = SharedSection::Create(name, kSize);
                if (!sec)
                    return 1;
                memset(sec->Data(), 0xA5, kSize);
                keep = sec;
            } else if (c.kind == 'm') {
                auto m = NamedMutex::Create(name);
                if (!m || m->Wait(0) != WaitResult::kAcquired)
                    return 1;
                keep = m;
            } else {
                auto s = NamedSemaphore::Create(name, 1);
                if (!s || s->Wait(0) != WaitResult::kAcquired)
                    return 1;
                keep = s;
            }
            self.Ready();
            if (c.holderAlive)
                self.Hold();
            _exit(0); // leaves without closing or releasing anything
        });
        ASSERT_TRUE(child.WaitReady());
        if (!c.holderAlive) {
            ASSERT_EQ(child.Reap(), 0);
        }
        bool existed = !c.holderAlive;
        if (c.kind == 's') {
            auto sec = SharedSection::Create(name, kSize, &existed);
            ASSERT_TRUE(sec);
            const auto* p = static_cast<const unsigned char*>(sec->Data());
            size_t kept = 0;
            for (size_t i = 0; i < kSize; ++i)
                kept += p[i] == 0xA5;
            EXPECT_EQ(kept, c.holderAlive ? kSize : 0u);
        } else if (c.kind == 'm') {
            auto m = NamedMutex::Create(name, &existed);
            ASSERT_TRUE(m);
            EXPECT_EQ(m->Wait(0), c.holderAlive ? WaitResult::kTimeout : WaitResult::kAcquired);
            if (!c.holderAlive) {
                EXPECT_TRUE(m->Release());
            }
        } else {
            auto s = NamedSemaphore::Create(name, 1, &existed);
            ASSERT_TRUE(s);
            EXPECT_EQ(s->Wait(0), c.holderAlive ? WaitResult::kTimeout : WaitResult::kAcquired);
        }
        EXPECT_EQ(existed, c.holderAlive);
        child.Kill();
    }
}

// A waiter that is waiting as the holder is killed has the mutex or the claim from the holder's
// death itself, not from a look of its own: with the waiters' own looks off, nothing but the watch
// of the holders' deaths can wake it before its 10 s are over. The kill comes once the waiter
// sleeps in its wait, 40 ms or more into it. (How soon it has it is the bench's figure.)
TEST(KernelObjects, AWaiterHasItAsSoonAsItsHolderIsKilled)
{
    plat::detail::SetWaitersLookForDeadHolders(false);
    struct LooksBack
    {
        ~LooksBack() { plat::detail::SetWaitersLookForDeadHolders(true); }
    } looksBack;
    for (const bool semaphore : {false, true}) {
        SCOPED_TRACE(semaphore ? "semaphore" : "mutex");
        const std::string name = Unique(semaphore ? "KRV_OPOS_PRINTER_COM" : "KRVOPOS_CommMC");
        auto mutex = semaphore ? nullptr : NamedMutex::Create(name);
        auto claim = semaphore ? NamedSemaphore::Create(name, 1) : nullptr;
        ASSERT_TRUE(mutex || claim);
        for (int i = 0; i < 3; ++i) {
            Child holder([&](Child& self) {
                auto m = semaphore ? nullptr : NamedMutex::Create(name);
                auto s = semaphore ? NamedSemaphore::Create(name, 1) : nullptr;
                if (!(m ? m->Wait(0) == WaitResult::kAcquired : s && s->Wait(0) == WaitResult::kAcquired))
                    return 1;
                self.Ready();
                self.Hold();
            });
            ASSERT_TRUE(holder.WaitReady());
            std::atomic<pid_t> waiterTid{0};
            WaitResult result = WaitResult::kFailed;
            bool released = false;
            std::chrono::steady_clock::time_point had;
            const auto waitFrom = std::chrono::steady_clock::now();
            std::thread waiter([&] {
                waiterTid = gettid();
                result = mutex ? mutex->Wait(10000) : claim->Wait(10000);
                had = std::chrono::steady_clock::now();
                released = mutex ? mutex->Release() : claim->Release();
            });
            ASSERT_TRUE(krvtest::WaitUntil([&] {
                return std::chrono::steady_clock::now() - waitFrom >= std::chrono::milliseconds(40) &&
                       waiterTid != 0 && krvtest::ThreadSleeps(waiterTid);
            }));
            const auto killed = std::chrono::steady_clock::now();
            holder.Kill();
            waiter.join();
            EXPECT_EQ(result, semaphore ? WaitResult::kAcquired : WaitResult::kAbandoned);
            EXPECT_TRUE(released);
            EXPECT_LT(had - killed, std::chrono::seconds(2));
        }
    }
}

// An outsider who uses up the system's System V shared memory segments (kernel.shmmni) denies every
// new object, a claim included, until an administrator removes them, as a full disk would: the open
// says so, naming the limit, in its error (which the claim's failure carries) and in the system log.
// A seam of the test's answers for shmget as the kernel then does.
int SegmentsUsedUp(key_t, size_t, int)
{
    errno = ENOSPC;
    return -1;
}

TEST(KernelObjects, AnObjectThatFindsTheSystemsSegmentsUsedUpSaysSo)
{
    krvtest::SystemLog log;
    const std::string name = Unique("ClaimWithoutMemory");
    const std::string said = "the system's shared memory segments are used up (ipcs -m; kernel.shmmni)";
    plat::detail::SetSegmentMaker(SegmentsUsedUp);
    int error = 0;
    auto claim = NamedSemaphore::Create(name, 1, nullptr, &error);
    const std::string why = plat::KernelObjectError();
    plat::detail::SetSegmentMaker(nullptr);
    EXPECT_FALSE(claim);
    EXPECT_EQ(error, ENOSPC);
    EXPECT_NE(why.find(ShmPath('e', name)), std::string::npos) << why;
    EXPECT_NE(why.find(said), std::string::npos) << why;
    const std::vector<std::string> texts = log.Texts(std::chrono::seconds(10));
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "named object not opened: " + why);

    // with segments free again, the next open makes the object
    claim = NamedSemaphore::Create(name, 1, nullptr, &error);
    EXPECT_TRUE(claim) << plat::KernelObjectError();
}

TEST(SharedSection, VisibleAcrossProcessesAndOpenExistingNeedsAHolder)
{
    const std::string name = Unique("KRVOPOS_HandleMgr");
    int error = 0;
    EXPECT_FALSE(SharedSection::OpenExisting(name, &error));
    EXPECT_EQ(error, ENOENT);

    bool existed = true;
    auto sec = SharedSection::Create(name, 648, &existed);
    ASSERT_TRUE(sec);
    EXPECT_FALSE(existed);
    ASSERT_EQ(sec->Size(), 648u);
    auto* words = static_cast<volatile uint32_t*>(sec->Data());
    words[0] = 32;

    Child child([&](Child&) {
        auto other = SharedSection::OpenExisting(name);
        if (!other || other->Size() != 648)
            return 1;
        auto* w = static_cast<volatile uint32_t*>(other->Data());
        if (w[0] != 32)
            return 2;
        w[1] = 7;
        return 0;
    });
    EXPECT_EQ(child.Reap(), 0);
    EXPECT_EQ(words[1], 7u);

    auto again = SharedSection::Create(name, 16, &existed);
    ASSERT_TRUE(again);
    EXPECT_TRUE(existed);
    EXPECT_EQ(again->Data(), sec->Data()) << "one mapping per process";
    EXPECT_FALSE(SharedSection::Create(name, 4096, nullptr, &error)) << "larger than it is";
    EXPECT_EQ(error, EINVAL);
}

// Two threads that open one name while the first open waits for another process get one mapping:
// the second waits for the first's open instead of making its own; meanwhile an open of another
// name goes on. Another process holds the object and its open guard until both threads wait.
TEST(SharedSection, ThreadsOpeningOneNameAtOnceShareOneMappingAndHoldUpNoOther)
{
    const std::string name = Unique("KRVOPOS_HandleMgr");
    Child holder([&](Child& self) {
        auto sec = SharedSection::Create(name, 64);
        const int fd = open(plat::KernelObjectPath('s', name).c_str(), O_RDWR | O_CLOEXEC);
        struct flock guard = {};
        guard.l_type = F_WRLCK; // byte 0 guards an open (platform/kernel_object.cpp)
        guard.l_whence = SEEK_SET;
        guard.l_len = 1;
        if (!sec || fd < 0 || fcntl(fd, F_OFD_SETLK, &guard) != 0)
            return 1;
        self.Ready();
        self.Hold(); // leaves at Go without closing anything
    });
    ASSERT_TRUE(holder.WaitReady());
    std::shared_ptr<SharedSection> opened[2];
    std::atomic<pid_t> tids[2] = {0, 0};
    std::atomic<int> ended{0};
    std::thread threads[2];
    for (int i = 0; i < 2; ++i) {
        threads[i] = std::thread([&, i] {
            tids[i] = gettid();
            opened[i] = SharedSection::Create(name, 64);
            ++ended;
        });
        EXPECT_TRUE(krvtest::WaitUntil([&] { return tids[i] != 0 && krvtest::ThreadSleeps(tids[i]); }));
    }
    EXPECT_TRUE(SharedSection::Create(Unique("KRVOPOS_HandleMgr"), 64));
    EXPECT_EQ(ended, 0) << "the other open waited for the first";
    holder.Go();
    for (auto& t : threads)
        t.join();
    ASSERT_TRUE(opened[0] && opened[1]);
    EXPECT_EQ(opened[0]->Data(), opened[1]->Data());
}

// Objects live beside the store, in its folder's "objects" folder; beside a store whose folder its
// group may not write they are this user's alone (0700 folder, 0600 objects).
TEST(KernelObjects, NamesArePrivateAndGoWithTheLastHolder)
{
    const char* ns = std::getenv("KRV_NAMESPACE");
    ASSERT_TRUE(ns);
    const std::string folder = std::filesystem::path(plat::reg::StorePath()).parent_path().string() + "/objects/";
    EXPECT_EQ(plat::KernelObjectPath('m', "KRVOPOS_CommMC3"), folder + ns + ".m.KRVOPOS_CommMC3");
    EXPECT_EQ(plat::KernelObjectPath('s', "Global\\a/b c"), folder + ns + ".s.Global%5Ca%2Fb%20c");

    const std::string name = Unique("KRV_OPOS_MICR_COM");
    const std::string path = ShmPath('e', name);
    {
        auto s = NamedSemaphore::Create(name, 1);
        ASSERT_TRUE(s);
        struct stat st
        {
        };
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

// The last close removes the object's name through the objects folder the object was opened in,
// and only while the name is still the object's: when the folder was moved away and a link to
// another folder put in its place (one holding a second link to the object's file, so that the
// path leads to the same file), the name in the other folder stays; a name given to another file
// stays too.
TEST(KernelObjects, TheLastCloseRemovesOnlyItsOwnNameInItsOwnFolder)
{
    namespace fs = std::filesystem;
    const struct
    {
        const char* what;
        bool moveFolder;
    } cases[] = {{"the folder moved away, a link to another in its place", true},
                 {"the name given to another file", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = Unique("KRVOPOS_HandleMgr");
        auto sec = SharedSection::Create(name, 16);
        ASSERT_TRUE(sec);
        const fs::path path = ShmPath('s', name);
        const fs::path folder = path.parent_path();
        const fs::path moved = folder.string() + ".moved", other = folder.string() + ".other";
        fs::path stays; // the name that must outlive the close
        struct stat kept{};
        if (c.moveFolder) {
            fs::rename(folder, moved);
            fs::create_directory(other);
            ASSERT_EQ(link((moved / path.filename()).c_str(), (other / path.filename()).c_str()), 0);
            fs::create_directory_symlink(other, folder);
            stays = other / path.filename();
        } else {
            const fs::path replacement = folder / "replacement";
            { std::ofstream(replacement.string()) << "another file"; }
            fs::rename(replacement, path);
            stays = path;
        }
        ASSERT_EQ(stat(stays.c_str(), &kept), 0);
        sec.reset();
        struct stat now{};
        EXPECT_EQ(stat(stays.c_str(), &now), 0) << stays << " was removed";
        EXPECT_EQ(now.st_ino, kept.st_ino);
        if (c.moveFolder) {
            EXPECT_FALSE(fs::exists(moved / path.filename())) << "the object's own name stays";
            fs::remove(folder);
            fs::remove_all(other);
            fs::rename(moved, folder);
        } else {
            fs::remove(path);
        }
    }
}

} // namespace

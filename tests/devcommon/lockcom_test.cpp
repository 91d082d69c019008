/*
 * Exercises the mutex behind LockCom and UnLockCom, first within one thread, then between threads
 * and finally between processes. A device needs its port number and then OpenComMutex before
 * LockCom can succeed. The tests use different port numbers so that they do not share a mutex.
 * Forked children report through their exit codes, and pipes fix the order of steps between parent
 * and child.
 */
#include "fake_device.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// A one-byte signal between processes.
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fd), 0); }
    ~Pipe()
    {
        close(fd[0]);
        close(fd[1]);
    }
    void Signal() { EXPECT_EQ(write(fd[1], "x", 1), 1); }
    bool Await()
    {
        char c;
        return read(fd[0], &c, 1) == 1;
    }
};

int WaitChild(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    // An exit code is at most 255, so adding 1000 keeps death by a signal distinct: SIGKILL, 9,
    // gives 1009.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

std::unique_ptr<FakeDevice> DeviceOnPort(int32_t port, int32_t channel)
{
    auto d = std::make_unique<FakeDevice>();
    // Must be set before the mutex is opened, because the port number decides which devices share
    // it.
    d->m_PortNumber = port;
    EXPECT_TRUE(d->OpenComMutex(channel));
    return d;
}

} // namespace

TEST(LockCom, NoMutexAnswersZero)
{
    FakeDevice d;
    d.m_PortNumber = 3;
    EXPECT_EQ(d.LockCom(0, 0), 0);
    EXPECT_EQ(d.UnLockCom(0), 0);
    EXPECT_FALSE(d.OpenComMutex(32));
    EXPECT_FALSE(d.OpenComMutex(-1));
    EXPECT_EQ(d.LockCom(32, 0), 0);
    ASSERT_TRUE(d.OpenComMutex(0));
    EXPECT_EQ(d.LockCom(1, 0), 0); // opened for channel 0 only
    EXPECT_EQ(d.UnLockCom(0), 0);  // not owned
    d.CloseComMutex(0);
    EXPECT_EQ(d.LockCom(0, 0), 0);
}

TEST(LockCom, ReentrantForItsThreadAndSharedByPortNumber)
{
    auto printer = DeviceOnPort(5, 0);
    auto drawer = DeviceOnPort(5, 3); // another channel on the same port shares the mutex
    auto other = DeviceOnPort(6, 1);

    ASSERT_EQ(printer->LockCom(0, -1), 1);
    EXPECT_EQ(printer->LockCom(0, 0), 1);
    EXPECT_EQ(drawer->LockCom(3, 0), 1); // the same thread may enter again through any service

    // Ownership belongs to a thread, so the refusal needs a second one; on the main thread the
    // same call would simply enter again.
    std::thread t([&] {
        EXPECT_EQ(drawer->LockCom(3, 50), 0);
        EXPECT_EQ(drawer->UnLockCom(3), 0); // another thread's mutex is left alone
        EXPECT_EQ(other->LockCom(1, 0), 1);  // another port is free
        EXPECT_EQ(other->UnLockCom(1), 1);
    });
    t.join();

    EXPECT_EQ(drawer->UnLockCom(3), 1);
    EXPECT_EQ(printer->UnLockCom(0), 1);
    EXPECT_EQ(printer->UnLockCom(0), 1);
    EXPECT_EQ(printer->UnLockCom(0), 0); // released as often as taken

    // Three locks and three unlocks must leave the mutex free, which only a thread that never
    // owned it can show.
    std::thread t2([&] {
        EXPECT_EQ(drawer->LockCom(3, 0), 1);
        EXPECT_EQ(drawer->UnLockCom(3), 1);
    });
    t2.join();
}

TEST(LockCom, AcrossProcesses)
{
    Pipe locked, release, done;
    const pid_t child = fork();
    if (child == 0) {
        auto d = DeviceOnPort(9, 2);
        if (d->LockCom(2, -1) != 1)
            _exit(1);
        locked.Signal();
        release.Await();
        // _exit keeps the child from running the parent's exit handlers and the remaining tests.
        _exit(d->UnLockCom(2) == 1 ? 0 : 2);
    }
    ASSERT_GT(child, 0);
    ASSERT_TRUE(locked.Await());

    // The child locked through channel 2 and this device uses channel 0, so only port 9 ties them
    // together.
    auto d = DeviceOnPort(9, 0);
    EXPECT_EQ(d->LockCom(0, 100), 0); // held by the other process: time-out
    release.Signal();
    EXPECT_EQ(d->LockCom(0, 5000), 1);
    EXPECT_EQ(WaitChild(child), 0);
    EXPECT_EQ(d->UnLockCom(0), 1);
}

TEST(LockCom, OwnerKilledHandsTheMutexOn)
{
    Pipe locked;
    const pid_t child = fork();
    if (child == 0) {
        auto d = DeviceOnPort(11, 0);
        if (d->LockCom(0, -1) != 1)
            _exit(1);
        locked.Signal();
        // Keeps the owner alive and holding the mutex until SIGKILL ends it, so no unlock ever
        // runs.
        pause();
        _exit(0);
    }
    ASSERT_GT(child, 0);
    ASSERT_TRUE(locked.Await());

    auto d = DeviceOnPort(11, 0);
    EXPECT_EQ(d->LockCom(0, 0), 0);
    kill(child, SIGKILL);
    // Reaping the child first makes sure the owner is dead before the lock is tried.
    EXPECT_EQ(WaitChild(child), 1000 + SIGKILL);
    EXPECT_EQ(d->LockCom(0, 5000), 1); // abandoned: owned by the waiter
    EXPECT_EQ(d->UnLockCom(0), 1);

    // The mutex is free for everyone afterwards.
    const pid_t next = fork();
    if (next == 0) {
        auto c = DeviceOnPort(11, 0);
        _exit(c->LockCom(0, 1000) == 1 && c->UnLockCom(0) == 1 ? 0 : 1);
    }
    EXPECT_EQ(WaitChild(next), 0);
}

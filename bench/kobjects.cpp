// Costs of the platform's handles, events and named kernel objects on their uncontended paths, and
// of a named mutex's or claim's passing between processes: a hand-over to a waiting process, and the
// next claimant after the holder was killed (kill -9).
#include "bench/own_store.h"
#include "platform/event.h"
#include "platform/handle.h"
#include "platform/kernel_object.h"
#include "tests/kobjects/child.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <new>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using krvtest::Child;

// The named objects live beside the registry store: the benchmark's own.
std::string BenchName(const char* base)
{
    UseOwnStore("kobjects");
    return std::string(base) + "_bench_" + std::to_string(getpid());
}

void BM_HandleLookup(benchmark::State& state)
{
    const plat::Handle h = plat::AddFdHandle(dup(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(plat::LookupFd(h));
    plat::CloseHandle(h);
}
BENCHMARK(BM_HandleLookup);

void BM_EventSetWait(benchmark::State& state)
{
    plat::Event e(plat::Event::kAutoReset);
    for (auto _ : state) {
        e.Set();
        benchmark::DoNotOptimize(e.Wait(0));
    }
}
BENCHMARK(BM_EventSetWait);

// WaitAny over nine events, the last one set (the unsolicited-status thread's wait)
void BM_WaitAnyNineLastSet(benchmark::State& state)
{
    std::vector<std::unique_ptr<plat::Event>> events;
    std::vector<plat::Event*> list;
    for (int i = 0; i < 9; ++i) {
        events.push_back(std::make_unique<plat::Event>(plat::Event::kAutoReset));
        list.push_back(events.back().get());
    }
    for (auto _ : state) {
        list[8]->Set();
        benchmark::DoNotOptimize(plat::WaitAny(list, 0));
    }
}
BENCHMARK(BM_WaitAnyNineLastSet);

void BM_NamedMutexWaitRelease(benchmark::State& state)
{
    auto m = plat::NamedMutex::Create(BenchName("KRVOPOS_CommMC"));
    for (auto _ : state) {
        benchmark::DoNotOptimize(m->Wait(1000));
        m->Release();
    }
}
BENCHMARK(BM_NamedMutexWaitRelease);

void BM_NamedSemaphoreWaitRelease(benchmark::State& state)
{
    auto s = plat::NamedSemaphore::Create(BenchName("KRV_OPOS_PRINTER_COM"), 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(s->Wait(1000));
        s->Release();
    }
}
BENCHMARK(BM_NamedSemaphoreWaitRelease);

// Opening a name this process already holds (a port open opening its mutex again)
void BM_NamedMutexReopen(benchmark::State& state)
{
    const std::string name = BenchName("KRVOPOS_CommMC");
    auto keep = plat::NamedMutex::Create(name);
    for (auto _ : state)
        benchmark::DoNotOptimize(plat::NamedMutex::Create(name));
}
BENCHMARK(BM_NamedMutexReopen);

// First open and last close of a named object (shm_open, locks, mmap, unlink)
void BM_NamedMutexOpenClose(benchmark::State& state)
{
    const std::string name = BenchName("KRVOPOS_CommMC_fresh");
    for (auto _ : state)
        benchmark::DoNotOptimize(plat::NamedMutex::Create(name));
}
BENCHMARK(BM_NamedMutexOpenClose);

// ---- between processes

// Numbers passed between the bench and its helper processes (krvtest::Child): a page shared across
// fork.
struct Mailbox
{
    std::atomic<int64_t> order{0}; // the bench's
    std::atomic<int64_t> time{0};  // a helper's

    static Mailbox* Make()
    {
        void* page = mmap(nullptr, sizeof(Mailbox), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        return page == MAP_FAILED ? nullptr : new (page) Mailbox;
    }
};

int64_t NowNs() // steady_clock is CLOCK_MONOTONIC: one time line for every process
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A named mutex (`semaphore` false) or count-1 semaphore of this bench, opened.
struct Lockable
{
    std::shared_ptr<plat::NamedMutex> mutex;
    std::shared_ptr<plat::NamedSemaphore> semaphore;
    Lockable(const std::string& name, bool isSemaphore)
    {
        if (isSemaphore)
            semaphore = plat::NamedSemaphore::Create(name, 1);
        else
            mutex = plat::NamedMutex::Create(name);
    }
    bool Ok() const { return mutex || semaphore; }
    plat::WaitResult Wait(int32_t ms) { return mutex ? mutex->Wait(ms) : semaphore->Wait(ms); }
    bool Release() { return mutex ? mutex->Release() : semaphore->Release(); }
};

bool Got(plat::WaitResult r)
{
    return r == plat::WaitResult::kAcquired || r == plat::WaitResult::kAbandoned;
}

// The bench's side of a case between processes: the object open (`take`: and taken) and a mailbox;
// null once the case is skipped.
Mailbox* Begin(benchmark::State& state, Lockable& here, bool take)
{
    if (!here.Ok() || (take && !Got(here.Wait(1000)))) {
        state.SkipWithError("no object");
        return nullptr;
    }
    Mailbox* box = Mailbox::Make();
    if (!box)
        state.SkipWithError("no mailbox");
    return box;
}

// A hand-over: this process holds the object and another waits for it; the time from the release
// here to the other's acquisition. Arg 0: mutex, 1: semaphore.
void BM_HandOverBetweenProcesses(benchmark::State& state)
{
    const bool isSemaphore = state.range(0) != 0;
    const std::string name = BenchName(isSemaphore ? "KRV_OPOS_PRINTER_COM_handover" : "KRVOPOS_CommMC_handover");
    Lockable here(name, isSemaphore);
    Mailbox* box = Begin(state, here, true);
    if (!box)
        return;
    // order 1: wait for the object (says ready before and after, `time` when it had it); 0: end
    Child other([&](Child& self) {
        Lockable there(name, isSemaphore);
        if (!there.Ok())
            return 1;
        self.Ready();
        for (;;) {
            self.AwaitGo();
            if (box->order == 0)
                return 0;
            self.Ready(); // about to wait
            if (!Got(there.Wait(5000)))
                return 2;
            box->time = NowNs();
            there.Release();
            self.Ready();
        }
    });
    if (!other.WaitReady()) {
        state.SkipWithError("no helper");
        return;
    }
    box->order = 1;
    for (auto _ : state) {
        other.Go();
        other.WaitReady();
        usleep(2000); // the helper is blocked in its wait by now
        const int64_t released = NowNs();
        here.Release();
        if (!other.WaitReady() || !Got(here.Wait(5000))) {
            state.SkipWithError("hand-over failed");
            break;
        }
        state.SetIterationTime(static_cast<double>(box->time - released) / 1e9);
    }
    box->order = 0;
    other.Go();
    other.Reap();
    here.Release();
}
BENCHMARK(BM_HandOverBetweenProcesses)->Arg(0)->Arg(1)->UseManualTime()->Iterations(300);

// The next claimant after the holder was killed: arg 0 (mutex) / 1 (semaphore); arg 1 is 0 when the
// claimant opened the object before and tries once the holder is gone (the time of that wait),
// 1 when it is waiting as the holder dies (the time from the kill to the acquisition). The holders
// are made by a helper process, so that this one does not fork while it is measured.
void BM_NextClaimantAfterKill(benchmark::State& state)
{
    const bool isSemaphore = state.range(0) != 0;
    const bool waiting = state.range(1) != 0;
    const std::string name = BenchName(isSemaphore ? "KRV_OPOS_PRINTER_COM_kill" : "KRVOPOS_CommMC_kill");
    Lockable here(name, isSemaphore);
    Mailbox* box = Begin(state, here, false);
    if (!box)
        return;
    // order 1: make a holder (it says ready once it holds the object); 2: kill it (ready once it is
    // reaped); 3: kill it 2 ms later (`time`: when); 0: end
    Child spawner([&](Child& self) {
        pid_t holder = -1;
        for (;;) {
            self.AwaitGo();
            const int64_t order = box->order;
            if (order == 0)
                return 0;
            if (order == 1) {
                holder = fork();
                if (holder == 0) {
                    Lockable there(name, isSemaphore);
                    if (!there.Ok() || !Got(there.Wait(5000)))
                        _exit(1);
                    self.Ready();
                    pause();
                    _exit(0);
                }
                continue;
            }
            if (order == 3)
                usleep(2000); // the bench is blocked in its wait by now
            box->time = NowNs();
            kill(holder, SIGKILL);
            waitpid(holder, nullptr, 0);
            self.Ready();
        }
    });
    for (auto _ : state) {
        box->order = 1;
        spawner.Go();
        if (!spawner.WaitReady()) {
            state.SkipWithError("no holder");
            break;
        }
        box->order = waiting ? 3 : 2;
        spawner.Go();
        int64_t start = 0;
        if (!waiting) {
            spawner.WaitReady();
            start = NowNs();
        }
        const plat::WaitResult r = here.Wait(5000);
        const int64_t end = NowNs();
        if (waiting && spawner.WaitReady())
            start = box->time;
        if (!Got(r) || start <= 0) {
            state.SkipWithError("not had after the kill");
            break;
        }
        state.SetIterationTime(static_cast<double>(end - start) / 1e9);
        here.Release();
    }
    box->order = 0;
    spawner.Go();
    spawner.Reap();
}
BENCHMARK(BM_NextClaimantAfterKill)->ArgsProduct({{0, 1}, {0, 1}})->UseManualTime()->Iterations(200);

} // namespace

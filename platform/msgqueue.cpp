/*
 * Gives a thread a message queue with an eventfd beside it, and routes messages to windows by
 * handle through one process-wide registry. Creating a window ties its handle to the calling
 * thread's queue; a post from any thread looks the handle up and appends to that queue, from which
 * the owning thread peeks messages and dispatches them to the window's procedure. A quit request
 * belongs to no window and waits in the queue among the other messages. When a thread exits, its
 * windows leave the registry and its queue is closed.
 */
#include "platform/msgqueue.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <sys/eventfd.h>
#include <unistd.h>

namespace plat {

namespace {

// One thread's queue. The eventfd's counter is non-zero exactly while `msgs` is not empty; both
// change only under `mu`.
struct Queue
{
    std::mutex mu;
    std::deque<Msg> msgs;
    int fd = -1;
    bool signalled = false;
    bool closed = false;

    // Call with `mu` held after the queue changed.
    void UpdateSignal()
    {
        if (!msgs.empty() && !signalled) {
            const uint64_t one = 1;
            // If the write fails, signalled stays false, and the next change that leaves the queue
            // non-empty tries again.
            signalled = write(fd, &one, sizeof one) == static_cast<ssize_t>(sizeof one);
        } else if (msgs.empty() && signalled) {
            // One read takes the whole counter back to zero, since the eventfd is not in semaphore
            // mode.
            uint64_t count = 0;
            (void)!read(fd, &count, sizeof count);
            signalled = false;
        }
    }

    // Needs mu held by the caller, like UpdateSignal, which it runs so that emptying the queue
    // also clears the descriptor.
    template <class Pred>
    size_t RemoveIf(Pred pred)
    {
        const size_t before = msgs.size();
        msgs.erase(std::remove_if(msgs.begin(), msgs.end(), pred), msgs.end());
        UpdateSignal();
        return before - msgs.size();
    }
};

struct Window
{
    std::shared_ptr<Queue> queue;
    std::shared_ptr<const WndProc> proc;
};

// The process's windows. Lock order: the registry, then a queue. A poster keeps the registry locked
// until it holds the queue's lock, so a window that is destroyed (or whose thread exits) meanwhile
// has its message purged right after it lands.
struct Registry
{
    std::mutex mu;
    std::unordered_map<Hwnd, Window> windows;
    Hwnd last = 0;

    // Needs the registry's mu held. The counter may wrap, so 0, the all-ones value and handles
    // still in use are skipped.
    Hwnd NewHandle()
    {
        do {
            ++last;
        } while (last == 0 || last == ~Hwnd{0} || windows.count(last) != 0);
        return last;
    }
};

Registry& Windows()
{
    static Registry* registry = new Registry; // lives until the process ends: thread exits use it
    return *registry;
}

bool Matches(const Msg& m, const MsgFilter& f)
{
    // A quit message carries window 0, so a filter for a particular window passes it over, whereas
    // a message range alone does not.
    if (f.hwnd != 0 && m.hwnd != f.hwnd)
        return false;
    if (m.message == WM_QUIT || (f.first == 0 && f.last == 0))
        return true;
    return m.message >= f.first && m.message <= f.last;
}

// The calling thread's queue; torn down when the thread exits (its windows are destroyed).
struct ThreadQueue
{
    std::shared_ptr<Queue> queue;

    ~ThreadQueue();
};

thread_local bool t_queueGone = false; // trivially destructible: readable while the thread exits
thread_local ThreadQueue t_queue;

ThreadQueue::~ThreadQueue()
{
    t_queueGone = true;
    if (!queue)
        return;
    Registry& reg = Windows();
    std::lock_guard lockReg(reg.mu);
    // With the windows gone from the registry no new post can find this queue, and a poster that
    // already holds its lock finishes before the descriptor is closed below.
    std::erase_if(reg.windows, [&](const auto& entry) { return entry.second.queue == queue; });
    std::lock_guard lockQueue(queue->mu);
    queue->closed = true;
    queue->msgs.clear();
    close(queue->fd);
    queue->fd = -1;
    queue->signalled = false;
}

Queue* OwnQueue(bool create)
{
    if (t_queueGone)
        return nullptr;
    if (!t_queue.queue && create) {
        const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (fd < 0)
            return nullptr;
        auto q = std::make_shared<Queue>();
        q->fd = fd;
        t_queue.queue = std::move(q);
    }
    return t_queue.queue.get();
}

} // namespace

Hwnd CreateWindow(WndProc proc)
{
    if (!proc)
        return 0;
    if (!OwnQueue(true))
        return 0;
    Registry& reg = Windows();
    std::lock_guard lock(reg.mu);
    const Hwnd hwnd = reg.NewHandle();
    reg.windows.emplace(hwnd, Window{t_queue.queue, std::make_shared<const WndProc>(std::move(proc))});
    return hwnd;
}

bool DestroyWindow(Hwnd hwnd)
{
    Registry& reg = Windows();
    std::unique_lock lockReg(reg.mu);
    auto it = reg.windows.find(hwnd);
    if (it == reg.windows.end())
        return false;
    std::shared_ptr<Queue> q = std::move(it->second.queue);
    reg.windows.erase(it);
    std::lock_guard lockQueue(q->mu);
    lockReg.unlock();
    if (!q->closed)
        q->RemoveIf([hwnd](const Msg& m) { return m.hwnd == hwnd; });
    return true;
}

bool IsWindow(Hwnd hwnd)
{
    Registry& reg = Windows();
    std::lock_guard lock(reg.mu);
    return reg.windows.count(hwnd) != 0;
}

bool PostMessage(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    Registry& reg = Windows();
    std::unique_lock lockReg(reg.mu);
    auto it = reg.windows.find(hwnd);
    if (it == reg.windows.end())
        return false;
    Queue& q = *it->second.queue;
    std::lock_guard lockQueue(q.mu);
    lockReg.unlock();
    if (q.closed || q.msgs.size() >= kMaxPendingMessages)
        return false;
    q.msgs.push_back(Msg{hwnd, message, wParam, lParam});
    q.UpdateSignal();
    return true;
}

void PostQuitMessage(int exitCode)
{
    Queue* q = OwnQueue(true);
    if (!q)
        return;
    std::lock_guard lock(q->mu);
    // one quit at a time, as a flag: a second request only changes the exit code
    auto it = std::find_if(q->msgs.begin(), q->msgs.end(), [](const Msg& m) { return m.message == WM_QUIT; });
    // Widening through the signed type keeps the sign: -1 becomes all ones and casts back to -1.
    const auto code = static_cast<uintptr_t>(static_cast<intptr_t>(exitCode));
    if (it != q->msgs.end())
        it->wParam = code;
    else
        q->msgs.push_back(Msg{0, WM_QUIT, code, 0});
    q->UpdateSignal();
}

bool PeekMessage(Msg* msg, MsgFilter filter, Peek mode)
{
    Queue* q = OwnQueue(false);
    if (!q)
        return false;
    std::lock_guard lock(q->mu);
    // The oldest match is taken, and messages that the filter passes over keep their place.
    auto it = std::find_if(q->msgs.begin(), q->msgs.end(), [&](const Msg& m) { return Matches(m, filter); });
    if (it == q->msgs.end())
        return false;
    if (msg)
        *msg = *it;
    if (mode == Peek::Remove) {
        q->msgs.erase(it);
        q->UpdateSignal();
    }
    return true;
}

intptr_t DispatchMessage(const Msg& msg)
{
    if (msg.hwnd == 0)
        return 0;
    // This shared reference lets the procedure run with no lock held, so it may post, or destroy
    // its own window, without a deadlock and without being freed in mid-call.
    std::shared_ptr<const WndProc> proc;
    {
        Queue* own = OwnQueue(false);
        Registry& reg = Windows();
        std::lock_guard lock(reg.mu);
        auto it = reg.windows.find(msg.hwnd);
        // A window of another thread is treated like an unknown one: its procedure is not run
        // here.
        if (it == reg.windows.end() || it->second.queue.get() != own)
            return 0;
        proc = it->second.proc;
    }
    return (*proc)(msg.hwnd, msg.message, msg.wParam, msg.lParam);
}

intptr_t DefWindowProc(Hwnd, uint32_t, uintptr_t, intptr_t)
{
    return 0;
}

size_t RemoveMessages(MsgFilter filter)
{
    Queue* q = OwnQueue(false);
    if (!q)
        return 0;
    std::lock_guard lock(q->mu);
    return q->RemoveIf([&](const Msg& m) { return Matches(m, filter); });
}

int QueueFd()
{
    // Creates the queue when needed, so a thread can wait on the descriptor before its first
    // window. The queue still owns it and closes it at thread exit.
    Queue* q = OwnQueue(true);
    return q ? q->fd : -1;
}

size_t PendingMessages()
{
    Queue* q = OwnQueue(false);
    if (!q)
        return 0;
    std::lock_guard lock(q->mu);
    return q->msgs.size();
}

} // namespace plat

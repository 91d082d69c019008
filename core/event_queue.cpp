#include "core/event_queue.h"

#include "core/opos.h"
#include "core/trace.h"
#include "platform/clock.h"
#include "platform/thread.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

namespace {

struct EventGlobals
{
    std::mutex lock;
    std::condition_variable deliveryEnded; // a delivery of some device ended (with the lock)
    std::condition_variable turnGiven;     // an error or DirectIO producer gave its turn back
    uint32_t sequence = 0;
    std::unordered_map<int32_t, CEventQueue*> devices;
    int32_t lastId = 0;
    std::atomic<plat::Hwnd> hwnd{0};
    std::atomic<uint32_t> ownerTid{0};
    std::atomic<int64_t> refused{0};
};

// Lives until the process ends: devices and threads may still use it while statics go away. It is
// built in the library's own storage, so that nothing of it stays on the heap when the library is
// unloaded (DeleteEventLock gives back what its list of devices holds).
EventGlobals& G()
{
    alignas(EventGlobals) static unsigned char storage[sizeof(EventGlobals)];
    static EventGlobals* globals = new (storage) EventGlobals;
    return *globals;
}

// The devices whose delivery loop runs on this thread (innermost last); present only while one
// runs. A plain pointer: a thread-local object with a destructor would keep the library loaded.
thread_local std::vector<int32_t>* t_delivering = nullptr;

} // namespace

std::mutex& EventLock()
{
    return G().lock;
}

void DeleteEventLock()
{
    EventGlobals& g = G();
    std::lock_guard lock(g.lock);
    if (g.devices.empty())
        decltype(g.devices)().swap(g.devices);
}

int32_t NextEventSequence()
{
    return static_cast<int32_t>(G().sequence++);
}

int64_t RefusedNestedDeliveries()
{
    return G().refused.load();
}

void CountRefusedNestedDelivery()
{
    G().refused.fetch_add(1);
}

bool CreateEventWindow()
{
    EventGlobals& g = G();
    if (g.hwnd.load() != 0)
        return false;
    const plat::Hwnd hwnd = plat::CreateWindow(&MyWinProc);
    if (hwnd == 0)
        return false;
    g.ownerTid.store(plat::CurrentThreadId());
    plat::Hwnd expected = 0;
    if (!g.hwnd.compare_exchange_strong(expected, hwnd)) {
        plat::DestroyWindow(hwnd);
        return false;
    }
    return true;
}

void DestroyEventWindow()
{
    EventGlobals& g = G();
    const plat::Hwnd hwnd = g.hwnd.exchange(0);
    g.ownerTid.store(0);
    if (hwnd != 0)
        plat::DestroyWindow(hwnd);
}

plat::Hwnd GetEventWindow()
{
    return G().hwnd.load();
}

bool IsEventWindowThread()
{
    EventGlobals& g = G();
    return g.hwnd.load() != 0 && g.ownerTid.load() == plat::CurrentThreadId();
}

size_t RemoveDeliveryMessages()
{
    const plat::Hwnd hwnd = GetEventWindow();
    if (hwnd == 0)
        return 0;
    const size_t removed = plat::RemoveMessages(plat::MsgFilter{hwnd, plat::WM_USER, plat::WM_USER});
    if (IsEventWindowThread()) {
        // the hidden window's queue is this thread's: none of its delivery messages is left
        std::lock_guard lock(EventLock());
        for (auto& [id, queue] : G().devices)
            queue->ForgetPosted(hwnd);
    }
    return removed;
}

void RepostDeliveries(int32_t exceptDevice)
{
    CEventQueue::RepostAll(exceptDevice);
}

intptr_t MyWinProc(plat::Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (message == plat::WM_CLOSE) {
        plat::PostQuitMessage(0);
        return 0;
    }
    if (message == plat::WM_USER)
        SODeviceWndProc(wParam, lParam);
    return plat::DefWindowProc(hwnd, message, wParam, lParam);
}

intptr_t SODeviceWndProc(uintptr_t wParam, intptr_t lParam)
{
    if (wParam != kDeliveryWParam || lParam < INT32_MIN || lParam > INT32_MAX)
        return 0;
    CEventQueue::DeliverFromWindow(static_cast<int32_t>(lParam));
    return 0;
}

void MessagePump()
{
    plat::Msg msg;
    while (plat::PeekMessage(&msg, plat::MsgFilter{}, plat::Peek::Remove)) {
        if (msg.message == plat::WM_QUIT) {
            plat::PostQuitMessage(static_cast<int>(static_cast<intptr_t>(msg.wParam)));
            break;
        }
        plat::DispatchMessage(msg);
    }
}

// ---- the queue of one device

namespace {

// Pauses of a producer that waits by pumping messages: from 1 ms, doubled up to this.
constexpr int32_t kPumpPauseMaxMs = 20;
// A producer waiting for the delivery of its event looks every second whether a deliverer is left.
constexpr int32_t kProducerSliceMs = 1000;
// How long an error or DirectIO producer waits for the one before it to be answered; then it is
// queued behind it.
constexpr int32_t kTurnWaitMs = 5000;

// Largest DirectIO text an event carries (bytes); a larger buffer size is cut to it.
constexpr int32_t kDirectIOTextMax = 1 << 20;

// True while the calling thread runs the delivery loop of the device (also nested).
bool IsDeliveringOnThisThread(int32_t deviceId)
{
    return t_delivering && std::find(t_delivering->begin(), t_delivering->end(), deviceId) != t_delivering->end();
}

// Marks the calling thread as delivering the device's events for its lifetime.
class DeliveringScope
{
  public:
    explicit DeliveringScope(int32_t deviceId)
    {
    if (!t_delivering)
        t_delivering = new std::vector<int32_t>;
    t_delivering->push_back(deviceId);
    }
    ~DeliveringScope()
    {
    t_delivering->pop_back();
    if (t_delivering->empty()) {
        delete t_delivering;
        t_delivering = nullptr;
    }
    }
    DeliveringScope(const DeliveringScope&) = delete;
    DeliveringScope& operator=(const DeliveringScope&) = delete;
};



// The shared part of a producer's event; null (traced) when no memory is left.
std::shared_ptr<EventWait> NewEventWait(COposTrace* trace)
{
    std::shared_ptr<EventWait> wait;
    try {
        wait = std::make_shared<EventWait>();
    } catch (const std::bad_alloc&) {
        TraceText(trace, "SO OLE FRAME ERROR: cannot create Event object for synchronisation");
    }
    return wait;
}

EventEntry MakeEntry(int32_t kind, int32_t arg1, int32_t useEvent, int32_t wait)
{
    EventEntry entry;
    entry.kind = kind;
    entry.arg1 = arg1;
    entry.wait = wait != 0 ? 1 : 0;
    entry.useEvent = useEvent != 0 ? 1 : 0;
    return entry;
}

bool InClass(const EventEntry& e, EventClass which)
{
    switch (which) {
    case EventClass::All:
        return true;
    case EventClass::Input:
        return e.kind == kEventData ||
               (e.kind == kEventError && (e.arg3 == OPOS_EL_INPUT || e.arg3 == OPOS_EL_INPUT_DATA));
    case EventClass::Output:
        return e.kind == kEventOutputComplete || (e.kind == kEventError && e.arg3 == OPOS_EL_OUTPUT);
    }
    return false;
}

// Counts a producer inside the queue for as long as it is there.
class RaisingScope
{
  public:
    explicit RaisingScope(std::atomic<int32_t>& count) : m_count(count) { m_count.fetch_add(1); }
    ~RaisingScope() { m_count.fetch_sub(1); }
    RaisingScope(const RaisingScope&) = delete;
    RaisingScope& operator=(const RaisingScope&) = delete;

  private:
    std::atomic<int32_t>& m_count;
};

} // namespace

CEventQueue::CEventQueue(const std::atomic<IEventSink*>& target, const std::atomic<int32_t>& coFrozen,
                         const std::atomic<int32_t>& frozen, const std::shared_ptr<COposTrace>& trace,
                         const char* tag)
    : m_target(target), m_coFrozen(coFrozen), m_frozen(frozen), m_trace(trace), m_tag(tag)
{
    EventGlobals& g = G();
    std::lock_guard lock(g.lock);
    do {
        g.lastId = g.lastId == INT32_MAX ? 1 : g.lastId + 1;
    } while (g.devices.count(g.lastId) != 0);
    m_id = g.lastId;
    g.devices.emplace(m_id, this);
}

CEventQueue::~CEventQueue()
{
    Leave();
}

COposTrace* CEventQueue::Tr() const
{
    return m_trace.get();
}

void CEventQueue::Leave()
{
    EventGlobals& g = G();
    std::unique_lock lock(g.lock);
    if (!m_left) {
        g.devices.erase(m_id);
        m_left = true;
    }
    // A delivery under way on the window's thread runs the application's callback; the device stays
    // whole until it returns (slices of a second, so that nothing sleeps on a lost wake-up).
    if (!IsDeliveringOnThisThread(m_id))
        while (m_delivering > 0)
            g.deliveryEnded.wait_for(lock, std::chrono::seconds(1));
    FlushLocked(EventClass::All);
    g.turnGiven.notify_all();
}

// ---- raising

RaiseOutcome CEventQueue::Outcome(const EventWait* wait)
{
    if (!wait)
        return RaiseOutcome::Released;
    std::lock_guard lock(EventLock());
    return wait->delivered ? RaiseOutcome::Delivered : RaiseOutcome::Released;
}

RaiseOutcome CEventQueue::Raise(int32_t kind, int32_t value, int32_t useEvent, int32_t wait)
{
    if (!m_target.load())
        return RaiseOutcome::NotQueued;
    RaisingScope raising(m_raising);
    EventEntry entry = MakeEntry(kind, value, useEvent, wait);
    if (entry.wait)
        entry.completion = NewEventWait(Tr());
    return Queue(entry);
}

bool CEventQueue::TakeTurn()
{
    // The window's thread never waits for a turn: the answer it would wait for comes through it.
    if (IsEventWindowThread())
        return false;
    EventGlobals& g = G();
    std::unique_lock lock(g.lock);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTurnWaitMs);
    while (m_turnTaken && !m_left) {
        if (g.turnGiven.wait_until(lock, until) == std::cv_status::timeout && m_turnTaken) {
            Trace(Tr(), T_Oledevco, 100,
                  " OleDevco       [%9ld] : error event still unanswered after %ld ms: queued behind it ^%s\n",
                  __LINE__, kTurnWaitMs, m_tag);
            return false;
        }
    }
    if (m_left)
        return false;
    m_turnTaken = true;
    return true;
}

void CEventQueue::GiveTurn()
{
    EventGlobals& g = G();
    {
        std::lock_guard lock(g.lock);
        m_turnTaken = false;
    }
    g.turnGiven.notify_all();
}

RaiseOutcome CEventQueue::RaiseError(int32_t resultCode, int32_t resultCodeExtended, int32_t errorLocus,
                                     int32_t* response, int32_t useEvent, int32_t wait)
{
    if (!m_target.load())
        return RaiseOutcome::NotQueued;
    RaisingScope raising(m_raising);
    EventEntry entry = MakeEntry(kEventError, resultCode, useEvent, wait);
    entry.arg2 = resultCodeExtended;
    entry.arg3 = errorLocus;
    // The control object's answer starts from the producer's value and comes back only to a
    // producer that waits.
    entry.completion = NewEventWait(Tr());
    if (!entry.completion)
        return RaiseOutcome::NotQueued;
    entry.completion->response = response ? *response : 0;
    const bool turn = entry.wait && TakeTurn();
    const RaiseOutcome outcome = Queue(entry);
    if (turn)
        GiveTurn();
    if (outcome == RaiseOutcome::Delivered && response) {
        std::lock_guard lock(EventLock());
        *response = entry.completion->response;
    }
    return outcome;
}

RaiseOutcome CEventQueue::RaiseDirectIO(int32_t eventNumber, int32_t* pData, char* text, int32_t* pSize,
                                        int32_t useEvent, int32_t wait)
{
    if (!m_target.load())
        return RaiseOutcome::NotQueued;
    RaisingScope raising(m_raising);
    EventEntry entry = MakeEntry(kEventDirectIO, eventNumber, useEvent, wait);
    entry.completion = NewEventWait(Tr());
    if (!entry.completion)
        return RaiseOutcome::NotQueued;
    EventWait& w = *entry.completion;
    w.response = pData ? *pData : 0;
    const int32_t size = (text && pSize) ? std::clamp(*pSize, 0, kDirectIOTextMax) : 0;
    w.size = size;
    if (size > 0)
        w.text.assign(text, strnlen(text, static_cast<size_t>(size)));
    const bool turn = entry.wait && TakeTurn();
    const RaiseOutcome outcome = Queue(entry);
    if (turn)
        GiveTurn();
    if (outcome == RaiseOutcome::Delivered) {
        std::lock_guard lock(EventLock());
        if (pData)
            *pData = w.response;
        if (size > 0) {
            const size_t n = std::min(w.text.size(), static_cast<size_t>(size - 1));
            memcpy(text, w.text.data(), n);
            text[n] = 0;
            *pSize = static_cast<int32_t>(n) + 1;
        }
    }
    return outcome;
}

RaiseOutcome CEventQueue::Queue(EventEntry& producer)
{
    auto* entry = new (std::nothrow) EventEntry;
    if (!entry) {
        TraceText(Tr(), "ERROR: no memory for allocating an event-entry available!");
        return RaiseOutcome::NotQueued;
    }
    std::shared_ptr<EventWait> completion = producer.completion;
    const bool waits = producer.wait != 0;
    // A producer on the delivering thread cannot block on an event: it would wait for itself.
    const bool useEvent = waits && producer.useEvent != 0 && completion && !IsEventWindowThread();
    int32_t sequence = 0;
    {
        std::lock_guard lock(EventLock());
        if (m_left) { // the device is being taken apart: nobody gets its events
            delete entry;
            return RaiseOutcome::NotQueued;
        }
        *entry = producer;
        entry->thread = plat::CurrentThreadId();
        entry->onWorker = plat::CurrentWorker() != nullptr;
        entry->next = nullptr;
        entry->inDelivery = 0;
        entry->useEvent = useEvent ? 1 : 0;
        if (completion)
            completion->useEvent = useEvent;
        entry->sequence = sequence = NextEventSequence();
        if (m_tail)
            m_tail->next = entry;
        else
            m_head = entry;
        m_tail = entry;
    }
    if (!waits) {
        Post(false);
        return RaiseOutcome::Queued;
    }
    if (useEvent) {
        Post(false);
        // The application answers in its own time; the wait ends as well when nobody is left to
        // deliver the entry (no window, or the device is being taken apart), and on a worker when
        // its stop is asked: the stop of a thread releases its own wait and no other.
        plat::ThreadControl* const worker = plat::CurrentWorker();
        for (;;) {
            const int which = worker ? plat::WaitAny({&completion->done, &worker->StopEvent()}, kProducerSliceMs)
                                     : (completion->done.Wait(kProducerSliceMs) ? 0 : plat::kWaitTimeout);
            if (which == 0)
                break;
            std::lock_guard lock(EventLock());
            if (which == 1) {
                completion->done.Set(); // released: an answer that comes later goes nowhere
                break;
            }
            if (!HasEntryLocked(sequence))
                break;
            if (GetEventWindow() == 0 || m_left) {
                Trace(Tr(), T_Oledevco, 100,
                      " OleDevco       [%9ld] : QueueEvent: no delivery left for event %ld, producer goes on ^%s\n",
                      __LINE__, sequence, m_tag);
                break;
            }
        }
        return Outcome(completion.get());
    }
    WaitForDelivery(sequence, completion.get());
    if (IsDeliveringOnThisThread(m_id)) {
        std::lock_guard lock(EventLock());
        if (HasEntryLocked(sequence))
            return RaiseOutcome::Queued;
    }
    return Outcome(completion.get());
}

void CEventQueue::WaitForDelivery(int32_t sequence, EventWait* wait)
{
    plat::ThreadControl* const worker = plat::CurrentWorker();
    int32_t pause = 1;
    for (;;) {
        {
            std::lock_guard lock(EventLock());
            // Delivered, discarded, or its producer released (ReleaseWaiters, a stop of its worker).
            if (!HasEntryLocked(sequence) || (wait && wait->done.Wait(0)))
                return;
            if (worker && worker->StopRequested()) {
                if (wait)
                    wait->done.Set();
                return;
            }
            // Nobody is left to deliver the entry: it stays queued for a window to come.
            if (GetEventWindow() == 0 || m_left) {
                Trace(Tr(), T_Oledevco, 100,
                      " OleDevco       [%9ld] : QueueEvent: no delivery left for event %ld, producer goes on ^%s\n",
                      __LINE__, sequence, m_tag);
                return;
            }
        }
        // Inside a callback of this very device the entry can only be delivered after the callback
        // returns: it stays queued for the loop under way.
        if (IsDeliveringOnThisThread(m_id))
            return;
        Post(false);
        MessagePump();
        {
            std::lock_guard lock(EventLock());
            if (!HasEntryLocked(sequence))
                return;
        }
        if (wait && worker)
            plat::WaitAny({&wait->done, &worker->StopEvent()}, pause);
        else if (wait)
            wait->done.Wait(pause);
        else
            plat::PauseUnlessStopped(pause);
        pause = std::min(pause * 2, kPumpPauseMaxMs);
    }
}

bool CEventQueue::HasEntryLocked(int32_t sequence) const
{
    for (const EventEntry* e = m_head; e; e = e->next) {
        if (e->sequence == sequence)
            return true;
    }
    return false;
}

// ---- releasing and discarding

void CEventQueue::ReleaseOneWaiter(bool workersToo)
{
    std::lock_guard lock(EventLock());
    for (EventEntry* e = m_head; e; e = e->next) {
        // the first producer still waiting, whether it blocks on its event or pumps messages
        if (e->wait && e->completion && (workersToo || !e->onWorker) && !e->completion->done.Wait(0)) {
            e->completion->done.Set();
            return;
        }
    }
}

void CEventQueue::ReleaseWaitersOn(const std::vector<uint32_t>& threads)
{
    std::lock_guard lock(EventLock());
    for (EventEntry* e = m_head; e; e = e->next)
        if (e->wait && e->completion && std::find(threads.begin(), threads.end(), e->thread) != threads.end())
            e->completion->done.Set();
}

void CEventQueue::ReleaseWaiters(EventClass which)
{
    std::lock_guard lock(EventLock());
    for (EventEntry* e = m_head; e; e = e->next)
        if (e->wait && e->completion && InClass(*e, which))
            e->completion->done.Set();
}

void CEventQueue::Flush(EventClass which)
{
    std::lock_guard lock(EventLock());
    FlushLocked(which);
}

void CEventQueue::FlushLocked(EventClass which)
{
    EventEntry* prev = nullptr;
    EventEntry* e = m_head;
    while (e) {
        EventEntry* next = e->next;
        if (!InClass(*e, which)) {
            prev = e;
            e = next;
            continue;
        }
        (prev ? prev->next : m_head) = next;
        if (m_tail == e)
            m_tail = prev;
        if (e->wait && e->completion)
            e->completion->done.Set();
        delete e;
        e = next;
    }
}

std::vector<EventEntry> CEventQueue::Snapshot() const
{
    std::lock_guard lock(EventLock());
    std::vector<EventEntry> entries;
    for (const EventEntry* e = m_head; e; e = e->next) {
        entries.push_back(*e);
        entries.back().next = nullptr;
    }
    return entries;
}

size_t CEventQueue::Count() const
{
    std::lock_guard lock(EventLock());
    size_t n = 0;
    for (const EventEntry* e = m_head; e; e = e->next)
        ++n;
    return n;
}

// ---- delivery

bool CEventQueue::Post(bool always)
{
    const plat::Hwnd hwnd = GetEventWindow();
    if (hwnd == 0)
        return false;
    // Set before the post: the window procedure clears it when it takes the message, and an event
    // queued before that clear is delivered by the pass that follows it.
    const plat::Hwnd before = m_posted.exchange(hwnd);
    if (before == hwnd && !always)
        return true;
    if (plat::PostMessage(hwnd, plat::WM_USER, kDeliveryWParam, m_id))
        return true;
    plat::Hwnd expected = hwnd;
    m_posted.compare_exchange_strong(expected, 0);
    return false;
}

void CEventQueue::ForgetPosted(plat::Hwnd hwnd)
{
    plat::Hwnd expected = hwnd;
    m_posted.compare_exchange_strong(expected, 0);
}

void CEventQueue::RepostAll(int32_t exceptId)
{
    EventGlobals& g = G();
    const plat::Hwnd hwnd = GetEventWindow();
    if (hwnd == 0)
        return;
    // Marked pending under the lock (a device found there is live), posted after it: the event
    // lock is the last lock, and a message for a device gone meanwhile finds no device.
    std::vector<int32_t> ids;
    {
        std::lock_guard lock(g.lock);
        for (auto& [id, queue] : g.devices) {
            if (id == exceptId || queue->m_left || queue->Frozen())
                continue;
            bool waiting = false;
            for (const EventEntry* e = queue->m_head; e && !waiting; e = e->next)
                waiting = e->inDelivery == 0;
            if (waiting && queue->m_posted.exchange(hwnd) != hwnd)
                ids.push_back(id);
        }
    }
    for (const int32_t id : ids)
        plat::PostMessage(hwnd, plat::WM_USER, kDeliveryWParam, id);
}

void CEventQueue::DeliverFromWindow(int32_t id)
{
    EventGlobals& g = G();
    CEventQueue* queue = nullptr;
    IEventSink* keepAlive = nullptr;
    {
        std::lock_guard lock(g.lock);
        auto it = g.devices.find(id);
        if (it == g.devices.end())
            return; // the device is gone
        queue = it->second;
        queue->m_posted.store(0);
        // A callback may release the last reference of the service object; it stays whole until
        // this delivery is over. A service object whose last reference is being released on another
        // thread gets no delivery: it is being taken apart.
        if (IEventSink* sink = queue->m_target.load()) {
            if (!sink->KeepAlive())
                return;
            keepAlive = sink;
        }
        ++queue->m_delivering; // the device's Leave waits for this delivery
    }
    queue->Deliver(1);
    {
        std::lock_guard lock(g.lock);
        if (--queue->m_delivering == 0)
            g.deliveryEnded.notify_all();
    }
    if (keepAlive)
        keepAlive->LetGo();
}

int32_t CEventQueue::Deliver(int32_t fromWindow)
{
    if (!fromWindow) {
        // A request from an interface method or a device only posts; it never delivers itself.
        if (IsInsideDelivery()) {
            CountRefusedNestedDelivery();
            return 0;
        }
        return DeliverQueued(0);
    }
    if (m_insideDelivery.exchange(1) != 0) {
        CountRefusedNestedDelivery();
        return 0;
    }
    bool empty = false;
    {
        std::lock_guard lock(EventLock());
        empty = m_head == nullptr;
    }
    int32_t result = 1;
    if (!empty) {
        DeliveringScope scope(m_id);
        result = DeliverQueued(1);
    }
    m_insideDelivery.store(0);
    // A request refused while this pass ran (a thaw on another thread, after the pass found the
    // events frozen) posted nothing: whichever of the two comes last posts. The request tests the
    // flag after its thaw, the pass tests the freeze after clearing the flag, so one of them sees
    // the other.
    if (result == 0 && !Frozen() && HasUndelivered())
        Post(true);
    return result;
}

bool CEventQueue::HasUndelivered() const
{
    std::lock_guard lock(EventLock());
    for (const EventEntry* e = m_head; e; e = e->next)
        if (!e->inDelivery)
            return true;
    return false;
}

int32_t CEventQueue::DeliverQueued(int32_t fromWindow)
{
    std::unique_lock lock(EventLock());
    if (!m_head)
        return 1;
    const bool frozen = Frozen();
    if (!fromWindow) {
        lock.unlock();
        if (!frozen)
            Post(true);
        return 0;
    }
    if (frozen) {
        bool waiting = false;
        for (const EventEntry* e = m_head; e && !waiting; e = e->next)
            waiting = !e->inDelivery;
        lock.unlock();
        if (frozenPassProbe)
            frozenPassProbe();
        return waiting ? 0 : 1;
    }

    // The freeze flags were tested once: this pass delivers every entry queued before it ends.
    for (;;) {
        EventEntry* e = m_head;
        while (e && e->inDelivery)
            e = e->next;
        if (!e)
            return 1;
        e->inDelivery = 1;
        const int32_t kind = e->kind;
        const int32_t sequence = e->sequence;
        const int32_t arg1 = e->arg1;
        const int32_t arg2 = e->arg2;
        const int32_t arg3 = e->arg3;
        const bool waits = e->wait != 0;
        std::shared_ptr<EventWait> completion = e->completion;
        int32_t response = completion ? completion->response : 0;
        std::vector<char> text;
        int32_t size = 0;
        if (kind == kEventDirectIO && completion) {
            size = completion->size;
            text.assign(static_cast<size_t>(std::max(size, 1)), 0);
            memcpy(text.data(), completion->text.data(), std::min(completion->text.size(), text.size() - 1));
        }
        IEventSink* sink = m_target.load();
        lock.unlock();

        if (sink) {
            switch (kind) {
            case kEventData:
                sink->FireCallback(kCallbackData, arg1);
                break;
            case kEventOutputComplete:
                sink->FireCallback(kCallbackOutputComplete, arg1);
                break;
            case kEventStatusUpdate:
                sink->FireCallback(kCallbackStatusUpdate, arg1);
                break;
            case kEventError:
                sink->Fire_Error(arg1, arg2, arg3, &response);
                break;
            case kEventDirectIO:
                sink->Fire_DirectIOEvent(arg1, &response, text.data(), &size);
                break;
            default:
                break;
            }
        }

        lock.lock();
        // Found again by its number: Flush may have discarded it meanwhile (its producer was released
        // then, and the answer goes nowhere).
        EventEntry* prev = nullptr;
        bool found = false;
        for (EventEntry* p = m_head; p; prev = p, p = p->next) {
            if (p->sequence != sequence)
                continue;
            (prev ? prev->next : m_head) = p->next;
            if (m_tail == p)
                m_tail = prev;
            delete p;
            found = true;
            break;
        }
        if (completion && found && !completion->done.Wait(0)) {
            completion->response = response;
            completion->delivered = sink != nullptr;
            if (kind == kEventDirectIO) {
                const size_t n = size > 0 ? std::min(static_cast<size_t>(size - 1), text.size() - 1) : 0;
                completion->text.assign(text.data(), strnlen(text.data(), n));
            }
        }
        if (waits && completion)
            completion->done.Set();
    }
}

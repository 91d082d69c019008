// The event operations of SO_DeviceCommon: queueing, waiting for delivery, discarding, and the
// delivery loop that the hidden window runs (frame/event_queue.h describes the whole path).
#include "comm/SO_DeviceCommon.h"

#include "frame/OleSO_DeviceCommon.h"
#include "frame/event_queue.h"
#include "frame/trace.h"
#include "platform/clock.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Pauses of a producer that waits by pumping messages: from 1 ms, doubled up to this.
constexpr int32_t kPumpPauseMaxMs = 20;
// A producer waiting for the delivery of its event looks every second whether a deliverer is left.
constexpr int32_t kProducerSliceMs = 1000;

// Largest DirectIO text an event carries (bytes); a larger buffer size is cut to it.
constexpr int32_t kDirectIOTextMax = 1 << 20;

// Marks the kind as being queued. False when the event must be dropped: for an exclusive kind (error,
// DirectIO) while any event is being queued, else while one of the same kind is.
bool TakeKindBit(std::atomic<uint32_t>& bits, uint32_t bit, bool exclusive)
{
    if (exclusive) {
        uint32_t expected = 0;
        return bits.compare_exchange_strong(expected, bit);
    }
    return (bits.fetch_or(bit) & bit) == 0;
}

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

} // namespace

void SO_DeviceCommon::FireSimpleEvent(int32_t kind, uint32_t bit, int32_t value, int32_t useEvent,
                                      int32_t wait)
{
    if (!m_pOleDevice.load() || !TakeKindBit(m_EventKindBits, bit, false))
        return;
    EventEntry entry = MakeEntry(kind, value, useEvent, wait);
    if (entry.wait)
        entry.completion = NewEventWait(Tr());
    QueueEvent(&entry);
    m_EventKindBits.fetch_and(~bit);
}

void SO_DeviceCommon::Fire_DataEvent(int32_t status, int32_t useEvent, int32_t wait)
{
    FireSimpleEvent(kEventData, kEventKindData, status, useEvent, wait);
}

void SO_DeviceCommon::Fire_OutputComplete(int32_t outputId, int32_t useEvent, int32_t wait)
{
    Trace(Tr(), T_Oledevco, 100, "+OleDevco       [%9ld] : Fire_OutputComplete ^%s\n", __LINE__,
          m_InstanceTag);
    FireSimpleEvent(kEventOutputComplete, kEventKindOutputComplete, outputId, useEvent, wait);
    Trace(Tr(), T_Oledevco, 100, "-Oledevco       [%9ld] : Fire_OutputComplete\n", __LINE__);
}

void SO_DeviceCommon::Fire_StatusUpdateEvent(int32_t data, int32_t useEvent, int32_t wait)
{
    FireSimpleEvent(kEventStatusUpdate, kEventKindStatusUpdate, data, useEvent, wait);
}

void SO_DeviceCommon::Fire_Error(int32_t resultCode, int32_t resultCodeExtended, int32_t errorLocus,
                                 int32_t* pErrorResponse, int32_t useEvent, int32_t wait)
{
    Trace(Tr(), T_Oledevco, 100, "+OleDevco       [%9ld] : Fire_Error ^%s\n", __LINE__, m_InstanceTag);
    if (m_pOleDevice.load() && TakeKindBit(m_EventKindBits, kEventKindError, true)) {
        EventEntry entry = MakeEntry(kEventError, resultCode, useEvent, wait);
        entry.arg2 = resultCodeExtended;
        entry.arg3 = errorLocus;
        // The control object's answer starts from the producer's value and comes back only to a
        // producer that waits.
        entry.completion = NewEventWait(Tr());
        if (entry.completion) {
            entry.completion->response = pErrorResponse ? *pErrorResponse : 0;
            if (QueueEvent(&entry) == 0 && entry.wait && pErrorResponse) {
                std::lock_guard lock(EventLock());
                *pErrorResponse = entry.completion->response;
            }
        }
        m_EventKindBits.fetch_and(~kEventKindError);
    }
    Trace(Tr(), T_Oledevco, 100, "-Oledevco       [%9ld] : Fire_Error\n", __LINE__);
}

void SO_DeviceCommon::Fire_DirectIOEvent(int32_t eventNumber, int32_t* pData, char* text, int32_t* pSize,
                                         int32_t useEvent, int32_t wait)
{
    if (!m_pOleDevice.load() || !TakeKindBit(m_EventKindBits, kEventKindDirectIO, true))
        return;
    EventEntry entry = MakeEntry(kEventDirectIO, eventNumber, useEvent, wait);
    entry.completion = NewEventWait(Tr());
    if (entry.completion) {
        EventWait& w = *entry.completion;
        w.response = pData ? *pData : 0;
        const int32_t size = (text && pSize) ? std::clamp(*pSize, 0, kDirectIOTextMax) : 0;
        w.size = size;
        if (size > 0)
            w.text.assign(text, strnlen(text, static_cast<size_t>(size)));
        if (QueueEvent(&entry) == 0 && entry.wait) {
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
    }
    m_EventKindBits.fetch_and(~kEventKindDirectIO);
}

int32_t SO_DeviceCommon::QueueEvent(EventEntry* producer)
{
    auto* entry = new (std::nothrow) EventEntry;
    if (!entry) {
        TraceText(Tr(), "ERROR: no memory for allocating an event-entry available!");
        return -1;
    }
    std::shared_ptr<EventWait> completion = producer->completion;
    const bool waits = producer->wait != 0;
    // A producer on the delivering thread cannot block on an event: it would wait for itself.
    const bool useEvent = waits && producer->useEvent != 0 && completion && !IsEventWindowThread();
    int32_t sequence = 0;
    {
        std::lock_guard lock(EventLock());
        if (m_EventSlot.HasLeftLocked()) { // the device is being taken apart: nobody gets its events
            delete entry;
            return 0;
        }
        *entry = *producer;
        entry->next = nullptr;
        entry->inDelivery = 0;
        entry->useEvent = useEvent ? 1 : 0;
        if (completion)
            completion->useEvent = useEvent;
        entry->sequence = sequence = NextEventSequence();
        if (m_pEventTail)
            m_pEventTail->next = entry;
        else
            m_pEventList = entry;
        m_pEventTail = entry;
    }
    if (!waits) {
        RequestDelivery(m_EventSlot, false);
        return 0;
    }
    if (useEvent) {
        RequestDelivery(m_EventSlot, false);
        // The application answers in its own time; the wait ends as well when nobody is left to
        // deliver the entry (no window, or the device is being taken apart).
        while (!completion->done.Wait(kProducerSliceMs)) {
            std::lock_guard lock(EventLock());
            if (!HasEntryLocked(sequence))
                break;
            if (GetEventWindow() == 0 || m_EventSlot.HasLeftLocked()) {
                Trace(Tr(), T_Oledevco, 100,
                      " OleDevco       [%9ld] : QueueEvent: no delivery left for event %ld, producer goes on ^%s\n",
                      __LINE__, sequence, m_InstanceTag);
                break;
            }
        }
        return 0;
    }
    WaitForDelivery(sequence, completion.get());
    return 0;
}

void SO_DeviceCommon::WaitForDelivery(int32_t sequence, EventWait* wait)
{
    const int32_t id = m_EventSlot.Id();
    int32_t pause = 1;
    for (;;) {
        {
            std::lock_guard lock(EventLock());
            if (!HasEntryLocked(sequence))
                return;
        }
        // Inside a callback of this very device the entry can only be delivered after the callback
        // returns: it stays queued for the loop under way.
        if (IsDeliveringOnThisThread(id))
            return;
        RequestDelivery(m_EventSlot, false);
        MessagePump();
        {
            std::lock_guard lock(EventLock());
            if (!HasEntryLocked(sequence))
                return;
        }
        if (wait)
            wait->done.Wait(pause);
        else
            plat::SleepMs(static_cast<uint32_t>(pause));
        pause = std::min(pause * 2, kPumpPauseMaxMs);
    }
}

bool SO_DeviceCommon::HasEntryLocked(int32_t sequence) const
{
    for (const EventEntry* e = m_pEventList; e; e = e->next) {
        if (e->sequence == sequence)
            return true;
    }
    return false;
}

void SO_DeviceCommon::ReleaseOneWaiter()
{
    std::lock_guard lock(EventLock());
    for (EventEntry* e = m_pEventList; e; e = e->next) {
        if (e->useEvent && e->completion) {
            e->completion->done.Set();
            return;
        }
    }
}

void SO_DeviceCommon::ReleaseWaiters()
{
    std::lock_guard lock(EventLock());
    for (EventEntry* e = m_pEventList; e; e = e->next)
        if (e->wait && e->completion)
            e->completion->done.Set();
}

void SO_DeviceCommon::FlushEvents()
{
    std::lock_guard lock(EventLock());
    FlushEventsLocked();
}

void SO_DeviceCommon::FlushEventsLocked()
{
    EventEntry* e = m_pEventList;
    m_pEventList = nullptr;
    m_pEventTail = nullptr;
    while (e) {
        EventEntry* next = e->next;
        if (e->wait && e->completion)
            e->completion->done.Set();
        delete e;
        e = next;
    }
}

int32_t SO_DeviceCommon::ConditionalFire_Event(int32_t fromWindow)
{
    if (!fromWindow) {
        // A request from an interface method or a device only posts; it never delivers itself.
        if (IsInsideDelivery()) {
            CountRefusedNestedDelivery();
            return 0;
        }
        return ConditionalFire0_Event(0);
    }
    if (m_bInsideDelivery.exchange(1) != 0) {
        CountRefusedNestedDelivery();
        return 0;
    }
    bool empty = false;
    {
        std::lock_guard lock(EventLock());
        empty = m_pEventList == nullptr;
    }
    int32_t result = 1;
    if (!empty) {
        DeliveringScope scope(m_EventSlot.Id());
        result = ConditionalFire0_Event(1);
    }
    m_bInsideDelivery.store(0);
    return result;
}

int32_t SO_DeviceCommon::ConditionalFire0_Event(int32_t fromWindow)
{
    std::unique_lock lock(EventLock());
    if (!m_pEventList)
        return 1;
    const bool frozen = m_bCOFreezeEvents.load() != 0 || m_bFreezeEvents.load() != 0;
    if (!fromWindow) {
        lock.unlock();
        if (!frozen)
            RequestDelivery(m_EventSlot, true);
        return 0;
    }
    if (frozen) {
        for (const EventEntry* e = m_pEventList; e; e = e->next) {
            if (!e->inDelivery)
                return 0;
        }
        return 1;
    }

    // The freeze flags were tested once: this pass delivers every entry queued before it ends.
    for (;;) {
        EventEntry* e = m_pEventList;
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
        OleSO_DeviceCommon* ole = m_pOleDevice.load();
        lock.unlock();

        if (ole) {
            switch (kind) {
            case kEventData:
                ole->FireCallback(kCallbackData, arg1);
                break;
            case kEventOutputComplete:
                ole->FireCallback(kCallbackOutputComplete, arg1);
                break;
            case kEventStatusUpdate:
                ole->FireCallback(kCallbackStatusUpdate, arg1);
                break;
            case kEventError:
                ole->Fire_Error(arg1, arg2, arg3, &response);
                break;
            case kEventDirectIO:
                ole->Fire_DirectIOEvent(arg1, &response, text.data(), &size);
                break;
            default:
                break;
            }
        }

        lock.lock();
        if (completion) {
            completion->response = response;
            if (kind == kEventDirectIO) {
                const size_t n = size > 0 ? std::min(static_cast<size_t>(size - 1), text.size() - 1) : 0;
                completion->text.assign(text.data(), strnlen(text.data(), n));
            }
        }
        // Found again by its number: FlushEvents may have discarded it meanwhile.
        EventEntry* prev = nullptr;
        for (EventEntry* p = m_pEventList; p; prev = p, p = p->next) {
            if (p->sequence != sequence)
                continue;
            (prev ? prev->next : m_pEventList) = p->next;
            if (m_pEventTail == p)
                m_pEventTail = prev;
            delete p;
            break;
        }
        if (waits && completion)
            completion->done.Set();
    }
}

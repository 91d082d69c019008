// The event queue between the device services and the control object: one unit that queues, waits,
// discards and delivers. The device base owns one CEventQueue per service and raises into it; the
// queue reads nothing of the device but what it is given at construction (the sink it delivers to,
// the two freeze flags, the trace and the instance tag). It reaches the COM surface above it only
// through that sink (core/event_sink.h): deliver, and keep the service object alive.
//
// Device code on any thread raises an event; it becomes an EventEntry on the device's list (guarded
// by one process-wide event lock) and a delivery message (WM_USER, wParam kDeliveryWParam, lParam the
// device's event id) is posted to the hidden window. The window belongs to the thread that loaded the
// library; its procedure delivers every queued entry of the device, in queueing order, by calling the
// control object's callbacks. The callbacks run outside the lock.
//
// Nothing raised is dropped because another event is being queued: events of every kind and every
// thread go on the list in the order they were queued. Errors (and DirectIO events) take turns: a
// producer of one waits, bounded, until the one before it was answered, and is queued behind it when
// the bound passes (traced). Only a device without interface object, or one being taken apart,
// refuses an event, and the producer learns it from the outcome.
//
// A producer that waits on a worker thread is also released by its worker's stop (that stop and no
// other: stopping one thread lets go of no other thread's wait).
//
// A producer that waits for its event shares one EventWait with its entry: the answer of the
// callback (error response, DirectIO data and text) and the completion signal live there, kept
// alive by whichever of the two lets go last. Discarding an entry (Flush) or releasing its
// producer (ReleaseOneWaiter) therefore never frees what the delivery loop may still write, and
// nothing is ever written into a producer's variables after it returned.
//
// lParam names a device by the id it got when it was constructed; a message for a device that is
// gone finds no device and is dropped.
#pragma once

#include "core/event_sink.h"
#include "platform/event.h"
#include "platform/msgqueue.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class COposTrace;

// wParam of the delivery message.
constexpr uintptr_t kDeliveryWParam = 25051996; // 0x17E435C

// Kinds of queued events (EventEntry::kind).
constexpr int32_t kEventData = 1;
constexpr int32_t kEventOutputComplete = 2;
constexpr int32_t kEventStatusUpdate = 3;
constexpr int32_t kEventError = 4;
constexpr int32_t kEventDirectIO = 5;

// What a producer and its queued entry share: the completion of a producer that waits, and the
// arguments that come back (error response, DirectIO data and text), which only a producer that
// waits reads. The fields other than `done` are read and written under the event lock.
struct EventWait
{
    plat::Event done{plat::Event::kManualReset}; // set when delivered, discarded or released
    bool useEvent = false;                       // the producer blocks on `done` (else it pumps messages)
    int32_t response = 0;                        // error: ErrorResponse; DirectIO: Data
    std::string text;                            // DirectIO: the text, in and out
    int32_t size = 0;                            // DirectIO: the producer's buffer size in bytes
    bool delivered = false;                      // the callback was called (else discarded or released)
};

// One queued event (owned by the device's list).
struct EventEntry
{
    EventEntry* next = nullptr;
    int32_t wait = 0;                      // the producer waits until the entry is delivered
    int32_t kind = 0;                      // kEvent*
    int32_t inDelivery = 0;                // taken by the delivery loop
    int32_t useEvent = 0;                  // the waiting producer blocks on the completion event
    std::shared_ptr<EventWait> completion; // producers that wait, and every error and DirectIO event
    int32_t sequence = 0;                  // process-wide queueing number
    int32_t arg1 = 0;                      // Status, OutputID, Data, ResultCode or EventNumber
    int32_t arg2 = 0;                      // error: ResultCodeExtended
    int32_t arg3 = 0;                      // error: ErrorLocus
    uint32_t thread = 0;                   // the producer's thread
    bool onWorker = false;                 // the producer runs on a worker (its stop releases it)
};

// The process-wide lock of every device's event list (last in the lock order: nothing else is
// taken while it is held, and it is never held across a callback).
std::mutex& EventLock();

// At unload: gives back the memory of the event lists' bookkeeping once no device is left (the lock
// itself stays usable).
void DeleteEventLock();

// Number of queued events so far (the next sequence number); under the event lock.
int32_t NextEventSequence();

// Requests for delivery that were refused because a delivery of that device was under way.
int64_t RefusedNestedDeliveries();
void CountRefusedNestedDelivery();

// ---- the hidden window

// Creates the hidden window on the calling thread, which then delivers every event (it must pump
// its queue: MessagePump, or its host loop watching plat::QueueFd()). False when a hidden window
// exists already or none could be made. The COM frame calls it when the library is loaded; tests
// call it on their own thread.
bool CreateEventWindow();
// Destroys the hidden window (any thread); its pending delivery messages go with it. Events are
// then still queued, but not delivered until a window exists again.
void DestroyEventWindow();
// The hidden window, or 0.
plat::Hwnd GetEventWindow();
// True when the calling thread owns the hidden window.
bool IsEventWindowThread();

// Removes every delivery message of the hidden window from the calling thread's queue.
size_t RemoveDeliveryMessages();
// Posts the delivery message again for every live device but the one of id `exceptDevice` whose
// queued events wait, not frozen, with no delivery message pending: after RemoveDeliveryMessages
// (a Close), so that no device's events wait for a request that may never come.
void RepostDeliveries(int32_t exceptDevice);

// The window procedure of the hidden window: WM_CLOSE posts the quit message; WM_USER goes to
// SODeviceWndProc; every message but WM_CLOSE then goes to the default procedure.
intptr_t MyWinProc(plat::Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);
// For wParam kDeliveryWParam: delivers the queued events of the live device `lParam` names
// (ConditionalFire_Event with fromWindow TRUE). Answers 0.
intptr_t SODeviceWndProc(uintptr_t wParam, intptr_t lParam);
// Takes and dispatches every message waiting for the calling thread; a WM_QUIT is posted again and
// ends the pump.
void MessagePump();


// ---- the queue of one device

// Which queued events a discard or a release concerns: every one, those of the input (data events
// and errors of the input), or those of the output (output-complete events and errors of the output).
// Status updates and DirectIO events belong to neither clear.
enum class EventClass { All, Input, Output };

// What became of a raised event.
enum class RaiseOutcome {
    NotQueued, // no interface object, the device is being taken apart, or no memory
    Queued,    // on the list (a producer that does not wait, or one inside a callback of its own device:
               // the entry is delivered after that callback, and its answer cannot come back)
    Delivered, // the callback was called (a producer that waits; its answer is in)
    Released,  // discarded or released before its callback (a producer that waits; no answer)
};

class CEventQueue
{
  public:
    // The queue reads the sink (events do nothing while it is null), the two freeze flags, the trace
    // and the instance tag of its device; they must outlive the queue.
    CEventQueue(const std::atomic<IEventSink*>& target, const std::atomic<int32_t>& coFrozen,
                const std::atomic<int32_t>& frozen, const std::shared_ptr<COposTrace>& trace, const char* tag);
    ~CEventQueue();
    CEventQueue(const CEventQueue&) = delete;
    CEventQueue& operator=(const CEventQueue&) = delete;

    // The device's id among the live devices (lParam of its delivery messages).
    int32_t Id() const { return m_id; }

    // ---- raising (any thread)

    // Data (kEventData), output complete and status update: one value.
    RaiseOutcome Raise(int32_t kind, int32_t value, int32_t useEvent, int32_t wait);
    // An error; the control object's answer starts from *response and comes back to a producer that
    // waits.
    RaiseOutcome RaiseError(int32_t resultCode, int32_t resultCodeExtended, int32_t errorLocus, int32_t* response,
                            int32_t useEvent, int32_t wait);
    // A DirectIO event; *pData and the text come back to a producer that waits.
    RaiseOutcome RaiseDirectIO(int32_t eventNumber, int32_t* pData, char* text, int32_t* pSize, int32_t useEvent,
                               int32_t wait);
    // True while a producer is inside one of the three above (queueing or waiting for its delivery).
    bool IsRaising() const { return m_raising.load() != 0; }

    // ---- releasing and discarding (any thread)

    // Releases the producer of the first queued entry that still waits for it (on its completion
    // event or pumping messages). Without `workersToo` a producer on a worker thread is passed over:
    // its worker's stop releases it, after which it does not act on the answer it did not get.
    void ReleaseOneWaiter(bool workersToo = true);
    // Releases every producer that queued its entry on one of `threads` and still waits for it (the
    // entries stay).
    void ReleaseWaitersOn(const std::vector<uint32_t>& threads);
    // Releases every producer that still waits for a queued entry of the class (the entries stay).
    void ReleaseWaiters(EventClass which = EventClass::All);
    // Discards every queued entry of the class and releases its producers. An entry in delivery goes
    // from the list; its callback, under way, ends as it would.
    void Flush(EventClass which = EventClass::All);

    // ---- delivery

    // A delivery request (fromWindow: the hidden window, which delivers; otherwise only the delivery
    // message is posted). 1, or 0 when the request was refused or entries are still waiting.
    int32_t Deliver(int32_t fromWindow);
    // The hidden window's message for the live device of this id: delivers its events, keeping its
    // service object alive meanwhile (nothing when the device is gone).
    static void DeliverFromWindow(int32_t id);
    // The window went away or its messages were removed: no delivery message is pending any more.
    void ForgetPosted(plat::Hwnd hwnd);
    // RepostDeliveries.
    static void RepostAll(int32_t exceptId);

    bool IsInsideDelivery() const { return m_insideDelivery.load() != 0; }
    // Tests: called on the window's thread inside a delivery pass that found the events frozen,
    // before the pass ends (set before the work it watches, cleared after).
    std::function<void()> frozenPassProbe;
    void ResetInsideDelivery() { m_insideDelivery.store(0); }
    void SetInsideDelivery(int32_t inside) { m_insideDelivery.store(inside); }

    // ---- lifetime

    // Takes the device out of the live devices before any of its parts goes: no delivery starts for
    // it any more, a delivery running on another thread is waited for (not one on this thread: a
    // device destroyed from its own callback), and its queued entries are freed and their producers
    // released. Called first by every service's destructor; again by the queue's (no effect then).
    void Leave();

    // The queued entries as they stand (a copy, for tests and diagnostics).
    std::vector<EventEntry> Snapshot() const;
    size_t Count() const;

  private:
    static RaiseOutcome Outcome(const EventWait* wait);
    COposTrace* Tr() const;
    bool Frozen() const { return m_coFrozen.load() != 0 || m_frozen.load() != 0; }
    // Appends a copy of the producer's entry and posts, or waits for the delivery when the producer
    // waits.
    RaiseOutcome Queue(EventEntry& producer);
    // Errors and DirectIO events take turns (see the head of this file); Take answers whether this
    // producer holds the turn (and must give it back).
    bool TakeTurn();
    void GiveTurn();
    bool Post(bool always);
    void WaitForDelivery(int32_t sequence, EventWait* wait);
    int32_t DeliverQueued(int32_t fromWindow);
    bool HasEntryLocked(int32_t sequence) const;
    // An entry that no delivery has taken yet.
    bool HasUndelivered() const;
    void FlushLocked(EventClass which);

    const std::atomic<IEventSink*>& m_target;
    const std::atomic<int32_t>& m_coFrozen;
    const std::atomic<int32_t>& m_frozen;
    const std::shared_ptr<COposTrace>& m_trace;
    const char* m_tag;

    int32_t m_id = 0;
    EventEntry* m_head = nullptr; // the list, in queueing order (event lock)
    EventEntry* m_tail = nullptr;
    std::atomic<int32_t> m_raising{0};
    std::atomic<int32_t> m_insideDelivery{0};
    bool m_turnTaken = false;  // an error or DirectIO producer has its turn (event lock)
    // The window a delivery message of this device waits for (0: none pending).
    std::atomic<plat::Hwnd> m_posted{0};
    int32_t m_delivering = 0; // deliveries under way on the window's thread (event lock)
    bool m_left = false;      // out of the live devices (event lock)
};

// The event queue between the device services and the control object.
//
// Device code on any thread raises an event through one of the five event operations of
// SO_DeviceCommon; the event becomes an EventEntry on the device's list (guarded by one process-wide
// event lock) and a delivery message (WM_USER, wParam kDeliveryWParam, lParam the device's event id)
// is posted to the hidden window. The window belongs to the thread that loaded the library; its
// procedure delivers every queued entry of the device, in queueing order, by calling the control
// object's callbacks through the device's OleSO_DeviceCommon. The callbacks run outside the lock.
//
// A producer that waits for its event shares one EventWait with its entry: the answer of the
// callback (error response, DirectIO data and text) and the completion signal live there, kept
// alive by whichever of the two lets go last. Discarding an entry (FlushEvents) or releasing its
// producer (ReleaseOneWaiter) therefore never frees what the delivery loop may still write, and
// nothing is ever written into a producer's variables after it returned.
//
// lParam names a device by the id it got when it was constructed; a message for a device that is
// gone finds no device and is dropped.
#pragma once

#include "platform/event.h"
#include "platform/msgqueue.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class SO_DeviceCommon;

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

class CEventDeviceSlot;

// Posts the delivery message for a device. A producer (always false) posts only when no delivery
// message of the device is pending, so the queue holds at most one per device and a full queue
// never swallows the only wake-up of an event; a delivery request of the interface layer (always
// true) posts in any case. False when there is no window or the post failed.
bool RequestDelivery(CEventDeviceSlot& slot, bool always);
// Removes every delivery message of the hidden window from the calling thread's queue.
size_t RemoveDeliveryMessages();

// The window procedure of the hidden window: WM_CLOSE posts the quit message; WM_USER goes to
// SODeviceWndProc; every message but WM_CLOSE then goes to the default procedure.
intptr_t MyWinProc(plat::Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);
// For wParam kDeliveryWParam: delivers the queued events of the live device `lParam` names
// (ConditionalFire_Event with fromWindow TRUE). Answers 0.
intptr_t SODeviceWndProc(uintptr_t wParam, intptr_t lParam);
// Takes and dispatches every message waiting for the calling thread; a WM_QUIT is posted again and
// ends the pump.
void MessagePump();

// ---- devices by id (under the event lock)

// The slot of the live device with this id, or null. Call with the event lock held.
CEventDeviceSlot* FindEventDeviceLocked(int32_t id);

// True while the calling thread runs the delivery loop of the device (also nested).
bool IsDeliveringOnThisThread(int32_t deviceId);

// Marks the calling thread as delivering the device's events for its lifetime.
class DeliveringScope
{
  public:
    explicit DeliveringScope(int32_t deviceId);
    ~DeliveringScope();
    DeliveringScope(const DeliveringScope&) = delete;
    DeliveringScope& operator=(const DeliveringScope&) = delete;
};

// Every device holds one: it gives the device its id among the live devices and, when the device
// goes, takes it out, releases its waiting producers and frees its queued entries.
class CEventDeviceSlot
{
  public:
    explicit CEventDeviceSlot(SO_DeviceCommon* device);
    ~CEventDeviceSlot();
    CEventDeviceSlot(const CEventDeviceSlot&) = delete;
    CEventDeviceSlot& operator=(const CEventDeviceSlot&) = delete;

    int32_t Id() const { return m_id; }
    SO_DeviceCommon* Device() const { return m_device; }

    // Takes the device out of the live devices before any of its parts goes: no delivery starts for
    // it any more, a delivery running on another thread is waited for (not one on this thread: a
    // device destroyed from its own callback), and its queued entries are freed and their producers
    // released. Called first by every service's destructor; again by this slot's (no effect then).
    void Leave();
    // True once Leave ran (call with the event lock held): events of the device are dropped.
    bool HasLeftLocked() const { return m_left; }

  private:
    friend bool RequestDelivery(CEventDeviceSlot& slot, bool always);
    friend intptr_t SODeviceWndProc(uintptr_t wParam, intptr_t lParam);
    friend size_t RemoveDeliveryMessages();

    SO_DeviceCommon* m_device;
    int32_t m_id;
    // The window a delivery message of this device waits for (0: none pending).
    std::atomic<plat::Hwnd> m_posted{0};
    int32_t m_delivering = 0; // deliveries under way on the window's thread (event lock)
    bool m_left = false;      // out of the live devices (event lock)
};

// CInputEvents: an input service's own queue in front of the event delivery of SO_DeviceCommon
// (the MICR's records, the check scanner's images). Input waits here as records until the
// application allows a data event (DataEventEnabled), and each event raised turns DataEventEnabled
// off again, as OPOS asks of an input device. Errors wait beside them: an error that comes while
// records are waiting is raised first, with error locus 3 (input with data); an error is also kept
// for the moment no record is left, with error locus 2 (input). Every event, errors included, is
// held back while the holds are set or another event of this queue is in flight, and tried again
// when that one has been delivered. An error whose event was not delivered (no interface object,
// or discarded or released before the application saw it) is not answered for it: its input stays.
//
// Threads: the application's thread and the service's workers call in. Everything below is guarded
// by the queue's lock (recursive: the clear that the application asks for with its error answer
// empties the queue from inside TryFire). That clear is the queue's own: it leaves the error state
// the answered error put the service in, and never writes ResultCode or ResultCodeExtended (the
// answer is acted on by whichever thread raised it): the error's delivery shows its codes there on
// the application's thread while the handler runs, and takes them back with the answer 12
// (SO_DeviceCommon::ErrorHandlerAnswered). The lock is never held while an event is raised,
// so a raise that waits for the application's handler blocks nobody else; only one raise is in
// flight at a time, and a raise that returns tries the queue again, so an event held back
// meanwhile is raised once the one in flight has been delivered.
//
// Lock order: the port's locks, then this lock, then the event-list lock.
#pragma once

#include "comm/SO_DeviceCommon.h"
#include "core/opos.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

// What a queue writes into its owner's trace at its steps; a service's record type specialises it
// (the MICR's queue writes nothing of its own).
template <class Record>
struct InputEventsTrace {
    static void Constructed(COposTrace*) {}
    static void Destroyed(COposTrace*) {}
    static void Enable(COposTrace*, int32_t) {}
    static void AddData(COposTrace*) {}
    static void TryFire(COposTrace*, bool /*entering*/) {}
};

template <class Record>
class CInputEvents {
public:
    // `owner` raises the events and clears its input on the answer 12; `record` is its current
    // record, which each data event replaces (under the queue's lock).
    CInputEvents(SO_DeviceCommon& owner, Record& record) : m_owner(owner), m_record(record)
    {
        InputEventsTrace<Record>::Constructed(m_owner.m_pTrace.get());
    }
    ~CInputEvents()
    {
        InputEventsTrace<Record>::Destroyed(m_owner.m_pTrace.get());
        ClearAll();
    }
    CInputEvents(const CInputEvents&) = delete;
    CInputEvents& operator=(const CInputEvents&) = delete;

    // waitToken: non-zero blocks the raising thread until delivery on the event, 0 pumps messages
    // (the application's own thread).
    void AddData(std::unique_ptr<Record> record, int32_t waitToken);
    void AddError(int32_t resultCode, int32_t resultCodeExtended, int32_t waitToken);
    void TryFire(int32_t waitToken);
    // Frees every record and empties the three lists.
    void ClearAll();
    int32_t DataCount();

    // DataEventEnabled.
    void SetEnable(int32_t enable, int32_t waitToken);
    int32_t Enable();
    // The two holds: index 0 the FreezeEvents property, 1 COFreezeEvents. Events wait while either
    // is set. Lifting one tries the queue.
    void SetHold(int index, int32_t hold, int32_t waitToken);
    int32_t Hold(int index);

    // A raise is under way (tests, and the owner's stop).
    bool InFlight();

    // The lock that guards the record too: property reads take it.
    std::recursive_mutex& Lock() { return m_lock; }

private:
    using ErrorPair = std::pair<int32_t, int32_t>;

    // Under the lock: true when an event may be raised now.
    bool MayRaise() const;
    // The answer 12 (clear) to an input error: the queue is emptied and the error state ends.
    void ClearAnswered();

    SO_DeviceCommon& m_owner;
    Record& m_record;

    std::recursive_mutex m_lock; // everything below, and the owner's record
    std::deque<std::unique_ptr<Record>> dataList;
    std::deque<ErrorPair> inputWithDataErrorsList;
    std::deque<ErrorPair> inputWithNoDataErrorsList; // at most one
    int32_t m_enable = 0;
    int32_t m_hold[2] = {0, 0};
    int32_t m_inFlight = 0; // raises under way
};

namespace input_events {
constexpr int32_t kLocusInput = 2;        // OPOS_EL_INPUT
constexpr int32_t kLocusInputData = 3;    // OPOS_EL_INPUT_DATA
constexpr int32_t kResponseClear = 12;    // OPOS_ER_CLEAR
constexpr int32_t kResponseContinue = 13; // OPOS_ER_CONTINUEINPUT
} // namespace input_events

template <class Record>
void CInputEvents<Record>::AddData(std::unique_ptr<Record> record, int32_t waitToken)
{
    InputEventsTrace<Record>::AddData(m_owner.m_pTrace.get());
    {
        std::lock_guard g(m_lock);
        if (record)
            dataList.push_back(std::move(record));
    }
    TryFire(waitToken);
}

template <class Record>
void CInputEvents<Record>::AddError(int32_t resultCode, int32_t resultCodeExtended, int32_t waitToken)
{
    {
        std::lock_guard g(m_lock);
        if (!dataList.empty())
            inputWithDataErrorsList.emplace_back(resultCode, resultCodeExtended);
        if (inputWithNoDataErrorsList.empty())
            inputWithNoDataErrorsList.emplace_back(resultCode, resultCodeExtended);
    }
    TryFire(waitToken);
}

template <class Record>
bool CInputEvents<Record>::MayRaise() const
{
    return m_enable != 0 && m_hold[0] == 0 && m_hold[1] == 0 && m_inFlight == 0;
}

template <class Record>
void CInputEvents<Record>::TryFire(int32_t waitToken)
{
    InputEventsTrace<Record>::TryFire(m_owner.m_pTrace.get(), true);
    struct Exit {
        COposTrace* trace;
        ~Exit() { InputEventsTrace<Record>::TryFire(trace, false); }
    } exit{m_owner.m_pTrace.get()};
    std::unique_lock g(m_lock);
    // Each round raises at most one event; a round that raised looks again, since what was held back
    // while it was in flight may go now.
    for (;;) {
        if (!MayRaise())
            return;
        enum { kNone, kDataError, kData, kError } what = kNone;
        ErrorPair error{};
        std::unique_ptr<Record> record;
        if (!inputWithDataErrorsList.empty()) {
            what = kDataError;
            error = inputWithDataErrorsList.front();
            inputWithDataErrorsList.pop_front();
        } else if (!dataList.empty()) {
            what = kData;
            record = std::move(dataList.front());
            dataList.pop_front();
        } else if (!inputWithNoDataErrorsList.empty()) {
            what = kError;
            error = inputWithNoDataErrorsList.front();
            inputWithNoDataErrorsList.pop_front();
        } else {
            return;
        }
        if (what == kData)
            m_record = std::move(*record);
        m_enable = 0;
        ++m_inFlight;
        g.unlock();
        int32_t response = what == kDataError ? input_events::kResponseContinue : input_events::kResponseClear;
        RaiseOutcome outcome = RaiseOutcome::NotQueued;
        if (what == kData)
            outcome = m_owner.RaiseData(0, waitToken, 1);
        else
            outcome = m_owner.RaiseError(error.first, error.second,
                                         what == kDataError ? input_events::kLocusInputData : input_events::kLocusInput,
                                         &response, waitToken, 1);
        g.lock();
        --m_inFlight;
        // Only the application's answer clears: an error it never saw is not answered for it. One
        // raised inside a callback of this service is delivered after that callback, too late for
        // its answer to come back here: it takes the answer it was raised with, as before.
        const bool answered = outcome == RaiseOutcome::Delivered || outcome == RaiseOutcome::Queued;
        if (what != kData && answered && response == input_events::kResponseClear)
            ClearAnswered();
    }
}

template <class Record>
void CInputEvents<Record>::ClearAnswered()
{
    ClearAll();
    int32_t error = OPOS_S_ERROR;
    m_owner.State.compare_exchange_strong(error, OPOS_S_IDLE);
}

template <class Record>
void CInputEvents<Record>::ClearAll()
{
    std::lock_guard g(m_lock);
    dataList.clear();
    inputWithDataErrorsList.clear();
    inputWithNoDataErrorsList.clear();
}

template <class Record>
int32_t CInputEvents<Record>::DataCount()
{
    std::lock_guard g(m_lock);
    return static_cast<int32_t>(dataList.size());
}

template <class Record>
void CInputEvents<Record>::SetEnable(int32_t enable, int32_t waitToken)
{
    InputEventsTrace<Record>::Enable(m_owner.m_pTrace.get(), enable);
    {
        std::lock_guard g(m_lock);
        m_enable = enable;
    }
    TryFire(waitToken);
}

template <class Record>
int32_t CInputEvents<Record>::Enable()
{
    std::lock_guard g(m_lock);
    return m_enable;
}

template <class Record>
void CInputEvents<Record>::SetHold(int index, int32_t hold, int32_t waitToken)
{
    {
        std::lock_guard g(m_lock);
        m_hold[index != 0 ? 1 : 0] = hold != 0 ? 1 : 0;
    }
    TryFire(waitToken);
}

template <class Record>
int32_t CInputEvents<Record>::Hold(int index)
{
    std::lock_guard g(m_lock);
    return m_hold[index != 0 ? 1 : 0];
}

template <class Record>
bool CInputEvents<Record>::InFlight()
{
    std::lock_guard g(m_lock);
    return m_inFlight != 0;
}

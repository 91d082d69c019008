// CMICRDataEvents: the MICR service's own queue in front of the event delivery of SO_DeviceCommon.
// Lines read (or delivered by a check scanner) wait here as records until the application allows a
// data event (DataEventEnabled), and each event raised turns DataEventEnabled off again, as OPOS
// asks of an input device. Errors wait beside them: an error that comes while records are waiting is
// raised first, with error locus 3 (input with data); an error is also kept for the moment no
// record is left, with error locus 2 (input).
//
// Threads: the application's thread, the read thread and the check scanner's image thread all call
// in. Everything below is guarded by the queue's lock (recursive: the ClearInput that the
// application asks for with its error answer empties the queue from inside TryFire). The lock is
// never held while an event is raised, so a raise that waits for the application's handler blocks
// nobody else; only one raise is in flight at a time, and a raise that returns tries the queue
// again, so an event held back meanwhile is raised once the one in flight has been delivered.
//
// Lock order: the port's locks, then this lock, then the event-list lock.
#pragma once

#include "devices/micr_data.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

class SO_DeviceCommon;

class CMICRDataEvents {
public:
    // `owner` raises the events and clears its input on the answer 12; `record` is its record,
    // which each data event overwrites.
    CMICRDataEvents(SO_DeviceCommon& owner, CMICRData& record);
    ~CMICRDataEvents();
    CMICRDataEvents(const CMICRDataEvents&) = delete;
    CMICRDataEvents& operator=(const CMICRDataEvents&) = delete;

    // waitToken: non-zero blocks the raising thread until delivery on the event, 0 pumps messages
    // (the application's own thread).
    void AddData(std::unique_ptr<CMICRData> record, int32_t waitToken);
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

    SO_DeviceCommon& m_owner;
    CMICRData& m_record;

    std::recursive_mutex m_lock; // everything below, and the owner's record
    std::deque<std::unique_ptr<CMICRData>> micrDataList;
    std::deque<ErrorPair> inputWithDataErrorsList;
    std::deque<ErrorPair> inputWithNoDataErrorsList; // at most one
    int32_t m_enable = 0;
    int32_t m_hold[2] = {0, 0};
    int32_t m_inFlight = 0; // raises under way
};

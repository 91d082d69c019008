/*
 * Queues MICR records and input errors and raises them through the owner, one event at a time,
 * when the application can take them. AddData, AddError, SetEnable and SetHold change the state
 * under m_lock and then call TryFire, which raises what is allowed to go. Raising an event uses up
 * the enable, so the application has to set it again before the next one goes out. A record
 * reaches the application through m_record, into which it is copied just before its event.
 */
#include "devices/micr_events.h"

#include "comm/SO_DeviceCommon.h"
#include "frame/opos.h"

namespace {
constexpr int32_t kLocusInput = 2;         // OPOS_EL_INPUT
constexpr int32_t kLocusInputData = 3;     // OPOS_EL_INPUT_DATA
constexpr int32_t kResponseClear = 12;     // OPOS_ER_CLEAR
constexpr int32_t kResponseContinue = 13;  // OPOS_ER_CONTINUEINPUT
} // namespace

CMICRDataEvents::CMICRDataEvents(SO_DeviceCommon& owner, CMICRData& record) : m_owner(owner), m_record(record) {}

CMICRDataEvents::~CMICRDataEvents() = default;

void CMICRDataEvents::AddData(std::unique_ptr<CMICRData> record, int32_t waitToken)
{
    {
        std::lock_guard g(m_lock);
        if (record)
            micrDataList.push_back(std::move(record));
    }
    TryFire(waitToken);
}

void CMICRDataEvents::AddError(int32_t resultCode, int32_t resultCodeExtended, int32_t waitToken)
{
    {
        std::lock_guard g(m_lock);
        // With records waiting, the error is queued to go ahead of them and again to follow them.
        // Two records and then one error give an error with data, the two records, and an error
        // without data. The second list holds at most one entry.
        if (!micrDataList.empty())
            inputWithDataErrorsList.emplace_back(resultCode, resultCodeExtended);
        if (inputWithNoDataErrorsList.empty())
            inputWithNoDataErrorsList.emplace_back(resultCode, resultCodeExtended);
    }
    TryFire(waitToken);
}

// The caller must hold m_lock.
bool CMICRDataEvents::MayRaise() const
{
    return m_enable != 0 && m_hold[0] == 0 && m_hold[1] == 0 && m_inFlight == 0 && !m_owner.IsEventQueuing();
}

void CMICRDataEvents::TryFire(int32_t waitToken)
{
    std::unique_lock g(m_lock);
    // Each round raises at most one event; a round that raised looks again, since what was held back
    // while it was in flight may go now.
    for (;;) {
        if (!MayRaise())
            return;
        enum { kNone, kDataError, kData, kError } what = kNone;
        ErrorPair error{};
        if (!inputWithDataErrorsList.empty()) {
            what = kDataError;
            error = inputWithDataErrorsList.front();
            inputWithDataErrorsList.pop_front();
        } else if (!micrDataList.empty()) {
            what = kData;
            m_record = *micrDataList.front();
            micrDataList.pop_front();
        } else if (!inputWithNoDataErrorsList.empty()) {
            what = kError;
            error = inputWithNoDataErrorsList.front();
            inputWithNoDataErrorsList.pop_front();
        } else {
            return;
        }
        m_enable = 0;
        ++m_inFlight;
        // The handler may call back into this object, so the lock is released around it. A TryFire
        // made meanwhile returns at once because of m_inFlight, and this loop looks again
        // afterwards.
        g.unlock();
        int32_t response = what == kDataError ? kResponseContinue : kResponseClear;
        if (what == kData)
            m_owner.Fire_DataEvent(0, waitToken, 1);
        else
            m_owner.Fire_Error(error.first, error.second, what == kDataError ? kLocusInputData : kLocusInput,
                               &response, waitToken, 1);
        g.lock();
        --m_inFlight;
        if (what != kData && response == kResponseClear)
            m_owner.ClearInput();
    }
}

void CMICRDataEvents::ClearAll()
{
    // The enable and the holds stay as they are.
    std::lock_guard g(m_lock);
    micrDataList.clear();
    inputWithDataErrorsList.clear();
    inputWithNoDataErrorsList.clear();
}

int32_t CMICRDataEvents::DataCount()
{
    std::lock_guard g(m_lock);
    return static_cast<int32_t>(micrDataList.size());
}

void CMICRDataEvents::SetEnable(int32_t enable, int32_t waitToken)
{
    {
        std::lock_guard g(m_lock);
        m_enable = enable;
    }
    TryFire(waitToken);
}

int32_t CMICRDataEvents::Enable()
{
    std::lock_guard g(m_lock);
    return m_enable;
}

void CMICRDataEvents::SetHold(int index, int32_t hold, int32_t waitToken)
{
    {
        std::lock_guard g(m_lock);
        m_hold[index != 0 ? 1 : 0] = hold != 0 ? 1 : 0;
    }
    TryFire(waitToken);
}

int32_t CMICRDataEvents::Hold(int index)
{
    std::lock_guard g(m_lock);
    return m_hold[index != 0 ? 1 : 0];
}

bool CMICRDataEvents::InFlight()
{
    std::lock_guard g(m_lock);
    return m_inFlight != 0;
}

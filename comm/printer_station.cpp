/*
 * Reads and swaps per-port marks in memory shared between processes. The free functions forward to
 * one static object, whose constructor maps the section and fills the slots if it started it. Both
 * slot operations then go through m_pView, and a null view makes them answer kStationFree.
 */
#include "comm/printer_station.h"

#include "core/trace.h"
#include "platform/kernel_object.h"

#include <atomic>
#include <bit>

// The slots are stored in the host's order; the section's layout is little-endian.
static_assert(std::endian::native == std::endian::little);
// An atomic that fell back on a lock would use one private to each process, which could not order
// accesses from another.
static_assert(std::atomic_ref<int32_t>::is_always_lock_free);

const char kPrinterStationName[] = "KRVOPOS_ZQ64_PrinterStation";
const char kPrinterStationMutexName[] = "Mutex_KRVOPOS_ZQ64_PrinterStation";

CPrinterStation::CPrinterStation()
{
    bool existed = true;
    int error = 0;
    m_hSection = plat::SharedSection::Create(kPrinterStationName, kStationSlots * sizeof(int32_t), &existed, &error);
    m_hMutex = plat::NamedMutex::Create(kPrinterStationMutexName);
    if (!m_hSection) {
        Trace(GetProcessTrace().get(), T_Nexus, 1, " PrinterStation [%9ld] : cannot create %s, error %d\n", __LINE__,
              kPrinterStationName, error);
        return;
    }
    // Points into the section's memory, so it is valid only while m_hSection holds the section.
    m_pView = static_cast<int32_t*>(m_hSection->Data());
    m_bCreated = !existed;
    // Filling an attached section would wipe marks other processes have set.
    if (m_bCreated)
        for (int32_t i = 0; i < kStationSlots; ++i)
            std::atomic_ref<int32_t>(m_pView[i]).store(kStationFree);
}

CPrinterStation::~CPrinterStation() = default;

int32_t CPrinterStation::ExchangeStationSlot(int32_t portIndex, int32_t value)
{
    if (!m_pView)
        return kStationFree;
    // Port index 12 or -1 lands in slot 9, byte offset 36.
    return std::atomic_ref<int32_t>(m_pView[SlotOf(portIndex)]).exchange(value);
}

int32_t CPrinterStation::GetStationSlot(int32_t portIndex)
{
    if (!m_pView)
        return kStationFree;
    return std::atomic_ref<int32_t>(m_pView[SlotOf(portIndex)]).load();
}

CPrinterStation& GetPrinterStation()
{
    // Constructed once, even when threads make the first call together.
    static CPrinterStation station;
    return station;
}

int32_t ExchangeStationSlot(int32_t portIndex, int32_t value)
{
    return GetPrinterStation().ExchangeStationSlot(portIndex, value);
}

int32_t GetStationSlot(int32_t portIndex)
{
    return GetPrinterStation().GetStationSlot(portIndex);
}

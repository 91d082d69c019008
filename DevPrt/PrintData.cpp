// Print jobs and the guarded job lists.
#include "DevPrt/PrintData.h"

#include "DevPrt/SO_PrinterDevice.h"
#include "core/opos.h"

#include <atomic>
#include <utility>

namespace {

// Ids of byte jobs built with wantId; shared by every printer of the process.
std::atomic<int32_t> g_byteJobIds{0};

} // namespace

// A byte job takes its routing station as bitmap station too, because printAsync looks only at
// m_bitmapStation when it decides whether to count a slip line.
CPrintData::CPrintData(std::vector<uint8_t> data, int32_t station, int32_t timeout, bool wantId)
    : m_data(std::move(data)), m_station(station), m_timeout(timeout), m_id(wantId ? ++g_byteJobIds : 0),
      m_bitmapStation(station)
{
}

// NextOutputID is called only when an id is wanted, so a job without one uses up no OutputID.
CPrintData::CPrintData(SO_PrinterDevice& printer, int32_t bitmapStation, std::string file, int32_t width,
                       int32_t alignment, std::vector<uint8_t> data, int32_t station, int32_t timeout, bool wantId)
    : m_data(std::move(data)), m_station(station), m_timeout(timeout), m_id(wantId ? printer.NextOutputID() : 0),
      m_printClass(PRINT_DATA_RAM_BITMAP),
      m_file(std::move(file)), m_bitmapStation(bitmapStation), m_width(width), m_alignment(alignment)
{
}

int32_t CPrintData::printAsync(SO_PrinterDevice& printer)
{
    switch (m_printClass) {
    case PRINT_DATA_TEXT:
    case PRINT_DATA_BITMAP: {
        const bool bitmap = m_printClass == PRINT_DATA_BITMAP;
        if (bitmap)
            printer.setDataType(printer.CommChannel, 1);
        uint32_t written = 0;
        const bool ok = printer.WriteCom(printer.CommChannel, m_data.data(), static_cast<uint32_t>(m_data.size()),
                                         &written, printer.m_CommTimeouts) == 1;
        // Put back before the result is looked at, so a failed write does not skip the switch back
        // from bitmap data.
        if (bitmap)
            printer.setDataType(printer.CommChannel, 0);
        if (!ok)
            return OPOS_E_FAILURE;
        // Reached only after a successful write. A slip job counts once, however many bytes it
        // holds, and only while near-end is set.
        if (m_bitmapStation == kStationSlip && printer.m_SlpNearEnd.load())
            printer.CountSlipLine();
        return OPOS_SUCCESS;
    }
    case PRINT_DATA_RAM_BITMAP:
        if (printer.m_outputProbe)
            printer.m_outputProbe({SO_PrinterDevice::OutputProbe::kRamBitmap, m_bitmapStation, 0, m_data.size()});
        // The bytes in m_data are not passed on for this class; only their size goes to the probe.
        return printer.PrintBitmapDownloadRAM(m_bitmapStation, m_file, m_width, m_alignment);
    default:
        Trace(printer.Tr(), T_Dev_prt, 100, " Dev_prt        [%9ld] : printAsync: unknown print class %ld\n", __LINE__,
              m_printClass);
        return OPOS_SUCCESS;
    }
}

// ---------------------------------------------------------------- the list

void CPrintDataList::PushBack(CPrintData job)
{
    std::lock_guard lock(m_lock);
    m_jobs.push_back(std::move(job));
}

void CPrintDataList::PushFront(CPrintData job)
{
    std::lock_guard lock(m_lock);
    m_jobs.push_front(std::move(job));
}

bool CPrintDataList::PopFront(CPrintData& out)
{
    // Test and removal share one lock, so two threads cannot take the same job. On an empty list
    // `out` keeps its old contents.
    std::lock_guard lock(m_lock);
    if (m_jobs.empty())
        return false;
    out = std::move(m_jobs.front());
    m_jobs.pop_front();
    return true;
}

bool CPrintDataList::PopBack(CPrintData& out)
{
    std::lock_guard lock(m_lock);
    if (m_jobs.empty())
        return false;
    out = std::move(m_jobs.back());
    m_jobs.pop_back();
    return true;
}

void CPrintDataList::DropFront()
{
    // PopFront has let the lock go by the time `dropped` is destroyed, so the bytes are freed
    // outside it. An empty list is left as it is.
    CPrintData dropped;
    PopFront(dropped);
}

bool CPrintDataList::PeekFront(CPrintData& out) const
{
    std::lock_guard lock(m_lock);
    if (m_jobs.empty())
        return false;
    out = m_jobs.front();
    return true;
}

size_t CPrintDataList::Size() const
{
    std::lock_guard lock(m_lock);
    return m_jobs.size();
}

bool CPrintDataList::IsEmpty() const
{
    std::lock_guard lock(m_lock);
    return m_jobs.empty();
}

void CPrintDataList::Clear()
{
    // Must stay declared before the lock guard: locals are destroyed in reverse order, so the lock
    // goes first and the jobs after it.
    std::deque<CPrintData> dropped;
    std::lock_guard lock(m_lock);
    dropped.swap(m_jobs);
}

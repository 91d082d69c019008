// The transaction and bitmap job managers: joining queued jobs into larger writes and playing them
// out by the printer's mode; the bitmap debug log.
#include "DevPrt/TransactionMgr.h"

#include "DevPrt/SO_PrinterDevice.h"
#include "comm/buffers.h"
#include "core/opos.h"
#include "core/trace.h"
#include "platform/clock.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace {

constexpr uint32_t kAfterBitmapFlushMs = 10;
constexpr uint32_t kAfterBitmapPrintMs = 250;

// The accumulator of a player: the bytes of the jobs taken since the last flush, their summed
// time-out and the station of the last job taken.
class Joiner {
public:
    // Joins the job's bytes; with `keep` the job keeps them (so that it can go back to its queue),
    // else the job is left without bytes.
    void Take(SO_PrinterDevice& printer, CPrintData& job, bool keep = false)
    {
        const std::vector<uint8_t>& bytes = job.GetData();
        if (COposTrace* trace = printer.Tr(); trace && trace->Level() > 500 && !bytes.empty())
            trace->TraceHexRows(nullptr, static_cast<long>(bytes.size()), bytes.data());
        if (m_bytes.empty() && !keep)
            m_bytes = job.TakeData();
        else
            m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        m_timeout += job.GetTimeout();
        m_station = job.GetStation();
        m_taken = true;
    }
    // Takes the first job of `jobs` (not empty) and removes it.
    void TakeFront(SO_PrinterDevice& printer, std::deque<CPrintData>& jobs)
    {
        CPrintData job = std::move(jobs.front());
        jobs.pop_front();
        Take(printer, job);
    }
    bool Full() const { return m_bytes.size() >= kJoinedWriteLimit; }
    bool HoldsBytes() const { return !m_bytes.empty(); }
    // A job was taken since the last flush (its bytes may be none).
    bool Taken() const { return m_taken; }
    int32_t LastStation() const { return m_station; }

    // SendRouter (station, summed time-out, with completion event, the bytes); starts again empty.
    int32_t Flush(SO_PrinterDevice& printer, int32_t station)
    {
        const int32_t timeout = SummedTimeout();
        std::vector<uint8_t> bytes = std::move(m_bytes);
        Reset();
        return printer.SendRouter(station, timeout, true, std::move(bytes));
    }
    // The joined bytes as one byte job; starts again empty.
    CPrintData TakeJob(int32_t station, int32_t id)
    {
        CPrintData job(std::move(m_bytes), station, SummedTimeout(), false);
        job.SetId(id);
        Reset();
        return job;
    }

private:
    int32_t SummedTimeout() const
    {
        return static_cast<int32_t>(std::clamp<int64_t>(m_timeout, INT32_MIN, INT32_MAX));
    }
    void Reset()
    {
        m_bytes = {};
        m_timeout = 0;
        m_taken = false;
    }

    std::vector<uint8_t> m_bytes;
    int64_t m_timeout = 0;
    int32_t m_station = 0;
    bool m_taken = false;
};

// An automatic-status error ended a play-out: 114, with what the printer reports in the extended
// result (cover open, else receipt empty).
int32_t StatusErrorResult(SO_PrinterDevice& printer)
{
    if (printer.m_CoverOpen.load())
        printer.ResultCodeExtended = OPOS_EPTR_COVER_OPEN;
    else if (printer.m_RecEmpty.load())
        printer.ResultCodeExtended = OPOS_EPTR_REC_EMPTY;
    return OPOS_E_EXTENDED;
}

// Puts jobs on the asynchronous send list: a printer-RAM bitmap job unchanged, after the bytes
// joined before it (as a job without id); the other jobs joined, a joined job going to the list
// whenever it reaches the joined-write limit (with `split`), and the last one with the next
// OutputID. `station` is the station of the joined jobs (0: the station of the last job joined).
// Wakes the send thread once.
void QueueJoined(SO_PrinterDevice& printer, std::deque<CPrintData>& jobs, bool split, int32_t station)
{
    Joiner joiner;
    auto stationOf = [&] { return station != 0 ? station : joiner.LastStation(); };
    while (!jobs.empty()) {
        CPrintData job = std::move(jobs.front());
        jobs.pop_front();
        if (job.GetPrintClass() == PRINT_DATA_RAM_BITMAP) {
            if (joiner.HoldsBytes())
                printer.m_output.m_readySendList.PushBack(joiner.TakeJob(stationOf(), 0));
            printer.m_output.m_readySendList.PushBack(std::move(job));
            continue;
        }
        joiner.Take(printer, job);
        if (jobs.empty())
            printer.m_output.m_readySendList.PushBack(joiner.TakeJob(stationOf(), printer.NextOutputID()));
        else if (split && joiner.Full())
            printer.m_output.m_readySendList.PushBack(joiner.TakeJob(stationOf(), 0));
    }
    printer.WakeAsyncSend();
}

} // namespace

// ---------------------------------------------------------------- transaction manager

void CTransactionMgr::AddPrintData(CPrintData job)
{
    CCritSecLock lock(&m_lock, __func__, __LINE__);
    myAsyncTransactionQueue.push_back(std::move(job));
}

void CTransactionMgr::ClearAll()
{
    std::deque<CPrintData> dropped;
    CCritSecLock lock(&m_lock, __func__, __LINE__);
    dropped.swap(myAsyncTransactionQueue);
    ++m_clears;
}

size_t CTransactionMgr::Size() const
{
    CCritSecLock lock(&m_lock, __func__, __LINE__);
    return myAsyncTransactionQueue.size();
}

void CTransactionMgr::printTransaction2(SO_PrinterDevice& printer)
{
    std::deque<CPrintData> jobs;
    uint64_t clears = 0;
    {
        CCritSecLock lock(&m_lock, __func__, __LINE__);
        jobs.swap(myAsyncTransactionQueue);
        clears = m_clears;
    }
    const int32_t station = printer.m_TransactionStation.load();
    Joiner joiner;
    std::deque<CPrintData> joined; // the jobs whose bytes the joiner holds
    auto keepJoined = [&] {
        while (!joined.empty()) {
            jobs.push_front(std::move(joined.back()));
            joined.pop_back();
        }
    };
    while (!jobs.empty()) {
        CPrintData job = std::move(jobs.front());
        jobs.pop_front();
        const bool bitmap = job.GetPrintClass() == PRINT_DATA_RAM_BITMAP;
        if (bitmap)
            job.printAsync(printer);
        joiner.Take(printer, job, !bitmap);
        if (!bitmap)
            joined.push_back(std::move(job));
        if (printer.m_bUSMEnabled.load() && printer.m_bUSMError.load()) {
            // the transaction did not go out whole: say so, or it would end as printed
            printer.ResultCode = StatusErrorResult(printer);
            keepJoined();
            Trace(printer.Tr(), T_Dev_prt, 100,
                  " Dev_prt        [%9ld] : printTransaction2: automatic status error, %lu jobs kept ^%s\n", __LINE__,
                  jobs.size(), printer.m_InstanceTag);
            break;
        }
        const bool bitmapNext = !jobs.empty() && jobs.front().GetPrintClass() == PRINT_DATA_RAM_BITMAP;
        if (joiner.Full() || jobs.empty() || (bitmapNext && joiner.HoldsBytes())) {
            printer.m_BytesWritten = 0;
            const int32_t rc = joiner.Flush(printer, station);
            {
                CCritSecLock lock(&m_lock, __func__, __LINE__);
                if (m_clears != clears) {
                    // error recovery dropped the transaction while it was being sent
                    jobs.clear();
                    break;
                }
            }
            if (rc != OPOS_SUCCESS) {
                // refused: what the printer got none of stays queued with the rest
                if (printer.m_BytesWritten.load() == 0)
                    keepJoined();
                Trace(printer.Tr(), T_Dev_prt, 100,
                      " Dev_prt        [%9ld] : printTransaction2: rc=%ld, %lu jobs kept ^%s\n", __LINE__, rc,
                      jobs.size(), printer.m_InstanceTag);
                break;
            }
            joined.clear();
        }
    }
    if (jobs.empty())
        return;
    CCritSecLock lock(&m_lock, __func__, __LINE__);
    if (m_clears != clears)
        return;
    while (!jobs.empty()) {
        myAsyncTransactionQueue.push_front(std::move(jobs.back()));
        jobs.pop_back();
    }
}

void CTransactionMgr::printAsyncTransaction(SO_PrinterDevice& printer)
{
    if (!printer.m_AsyncMode.load())
        return;
    std::deque<CPrintData> jobs;
    {
        CCritSecLock lock(&m_lock, __func__, __LINE__);
        jobs.swap(myAsyncTransactionQueue);
    }
    QueueJoined(printer, jobs, true, printer.m_TransactionStation.load());
}

// ---------------------------------------------------------------- bitmap manager

void CPrintBitmapMgr::AddPrintData(CPrintData job)
{
    m_jobs.push_back(std::move(job));
}

void CPrintBitmapMgr::ClearPrintData()
{
    m_jobs.clear();
}

int32_t CPrintBitmapMgr::print(SO_PrinterDevice& printer)
{
    if (printer.m_myPageModeControl.load())
        return printPagemode(printer);
    if (printer.m_myTransControl.load())
        return printTransaction(printer);
    if (printer.m_AsyncMode.load()) {
        printAsync(printer);
        return OPOS_SUCCESS;
    }
    return printSynchronous(printer);
}

int32_t CPrintBitmapMgr::printPagemode(SO_PrinterDevice& printer)
{
    Joiner joiner;
    while (!m_jobs.empty()) {
        joiner.TakeFront(printer, m_jobs);
        if (joiner.Full() || m_jobs.empty()) {
            if (const int32_t rc = joiner.Flush(printer, joiner.LastStation()); rc != OPOS_SUCCESS)
                return rc;
        }
    }
    return OPOS_SUCCESS;
}

int32_t CPrintBitmapMgr::printTransaction(SO_PrinterDevice& printer)
{
    Joiner joiner;
    while (!m_jobs.empty()) {
        joiner.TakeFront(printer, m_jobs);
    }
    if (!joiner.Taken())
        return OPOS_SUCCESS;
    return joiner.Flush(printer, joiner.LastStation());
}

int32_t CPrintBitmapMgr::printAsync(SO_PrinterDevice& printer)
{
    if (!printer.m_AsyncMode.load())
        return OPOS_SUCCESS;
    std::deque<CPrintData> jobs;
    jobs.swap(m_jobs);
    QueueJoined(printer, jobs, false, 0);
    return OPOS_SUCCESS;
}

int32_t CPrintBitmapMgr::printSynchronous(SO_PrinterDevice& printer)
{
    const int32_t channel = printer.CommChannel;
    const bool oneWrite = printer.m_bTorvanePlatform.load() != 0;
    printer.setDataType(channel, 1);
    int32_t rc = OPOS_SUCCESS;
    Joiner joiner;
    while (!m_jobs.empty()) {
        joiner.TakeFront(printer, m_jobs);
        if (!m_jobs.empty() && (oneWrite || !joiner.Full()))
            continue;
        rc = joiner.Flush(printer, joiner.LastStation());
        plat::SleepMs(kAfterBitmapFlushMs);
        if (rc != OPOS_SUCCESS || printer.m_bUSMError.load()) {
            const int32_t statusError = StatusErrorResult(printer);
            if (rc == OPOS_SUCCESS)
                rc = statusError;
            break;
        }
    }
    plat::SleepMs(kAfterBitmapPrintMs);
    printer.setDataType(channel, 0);
    if (rc == OPOS_SUCCESS && printer.ResultCodeExtended.load() != 0)
        printer.ResultCodeExtended = 0;
    return rc;
}

// ---------------------------------------------------------------- bitmap debug log

bool CBitmapDebugLog::Open(COposTrace* trace, const std::string& suffix, std::string* why)
{
    Close();
    if (!trace) {
        if (why)
            *why = "no trace";
        return false;
    }
    m_file = trace->OpenDump(suffix, why);
    return m_file.IsOpen();
}

void CBitmapDebugLog::Close()
{
    m_file.Close();
}

void CBitmapDebugLog::WriteHexDumpFile(std::span<const uint8_t> bytes)
{
    if (!m_file.IsOpen())
        return;
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 3 + bytes.size() / 16 + 1);
    for (size_t i = 0; i < bytes.size(); ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
        text += ' ';
        if (i % 16 == 15 || i + 1 == bytes.size())
            text += '\n';
    }
    (void)m_file.WriteAll(text.data(), text.size());
}

void CBitmapDebugLog::WriteDumpFile(std::span<const uint8_t> bytes)
{
    if (!m_file.IsOpen())
        return;
    (void)m_file.WriteAll(bytes.data(), bytes.size());
}

// Print jobs and the guarded lists that hold them on their way to the printer.
//
// CPrintData is one job: the command bytes with their routing station, extra time-out and the id
// that its output-complete event reports (0: no event), or a printer-RAM bitmap to print from the
// printer's image memory. It is a value: lists and queues own the jobs they hold, a job taken out
// is owned by the taker. Moving a job moves its bytes.
//
// CPrintDataList is a FIFO of jobs shared by the application's thread and the asynchronous send
// thread. Every operation takes the list's own lock and lets it go before it returns; none calls
// out of the list while it holds the lock, and jobs only leave the list as copies or moves, never
// as pointers into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

class SO_PrinterDevice;

// Print classes of a job.
constexpr int32_t PRINT_DATA_TEXT = 0;
constexpr int32_t PRINT_DATA_BITMAP = 1;     // bit-image bands: the port carries bitmap data meanwhile
constexpr int32_t PRINT_DATA_RAM_BITMAP = 2; // printed from the printer's image memory

class CPrintData {
public:
    CPrintData() = default;
    // A byte job. With `wantId` the id is the next value of the process-wide counter of byte jobs
    // (the first is 1); jobs that report completion get their id from OutputID instead (SetId).
    CPrintData(std::vector<uint8_t> data, int32_t station, int32_t timeout, bool wantId);
    // A printer-RAM bitmap job. With `wantId` its id is the printer's next OutputID, so that its
    // output-complete event never repeats an id reported for another job.
    CPrintData(SO_PrinterDevice& printer, int32_t bitmapStation, std::string file, int32_t width, int32_t alignment,
               std::vector<uint8_t> data, int32_t station, int32_t timeout, bool wantId);

    void MarkAsBitmap() { m_printClass = PRINT_DATA_BITMAP; }
    void SetId(int32_t id) { m_id = id; }

    int32_t GetPrintClass() const { return m_printClass; }
    const std::vector<uint8_t>& GetData() const { return m_data; }
    // Hands the bytes over; the job keeps none.
    std::vector<uint8_t> TakeData() { return std::move(m_data); }
    int32_t GetStation() const { return m_station; }
    int32_t GetTimeout() const { return m_timeout; }
    int32_t GetId() const { return m_id; }
    bool GetNoClearOnHang() const { return m_noClearOnHang; }
    const std::string& GetFile() const { return m_file; }
    int32_t GetBitmapStation() const { return m_bitmapStation; }
    int32_t GetWidth() const { return m_width; }
    int32_t GetAlignment() const { return m_alignment; }

    // Writes the job to the printer (the asynchronous send). 0 or an OPOS result.
    int32_t printAsync(SO_PrinterDevice& printer);

private:
    std::vector<uint8_t> m_data;
    int32_t m_station = 0;
    int32_t m_timeout = 0;
    int32_t m_id = 0;
    bool m_noClearOnHang = false; // set by no path: a hang is always followed by the clear command
    int32_t m_printClass = PRINT_DATA_TEXT;
    std::string m_file;
    int32_t m_bitmapStation = 0;
    int32_t m_width = 0;
    int32_t m_alignment = 0;
};

class CPrintDataList {
public:
    CPrintDataList() = default;
    CPrintDataList(const CPrintDataList&) = delete;
    CPrintDataList& operator=(const CPrintDataList&) = delete;

    void PushBack(CPrintData job);
    void PushFront(CPrintData job);
    // Moves the first (last) job out; false when the list is empty.
    bool PopFront(CPrintData& out);
    bool PopBack(CPrintData& out);
    void DropFront();
    // A copy of the first job; false when the list is empty.
    bool PeekFront(CPrintData& out) const;
    size_t Size() const;
    bool IsEmpty() const;
    // The jobs are destroyed after the lock is let go.
    void Clear();

private:
    mutable std::mutex m_lock;
    std::deque<CPrintData> m_jobs;
};

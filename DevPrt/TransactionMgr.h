// The two job managers of the printer's output path, and the bitmap debug log.
//
// CTransactionMgr collects the jobs of an open transaction (SendRouter adds one per run of command
// bytes) and plays them out when the transaction is printed: synchronously, joined into writes of
// about 3 KB, or onto the asynchronous send list. Error recovery may drop the collected jobs from
// another thread, so the queue is changed only under the printer's ClearPrinterErrorLock; a play-out
// takes the whole queue under the lock and sends from its own copy, never holding the lock while it
// sends. Jobs a play-out could not send are put back at the front, unless recovery dropped the
// transaction meanwhile.
//
// CPrintBitmapMgr holds the jobs of one bitmap print and sends them by the printer's current mode.
// It lives on the application's thread alone.
#pragma once

#include "DevPrt/PrintData.h"
#include "platform/critsec.h"
#include "platform/file.h"

#include <cstdint>
#include <deque>
#include <span>
#include <string>

class COposTrace;
class SO_PrinterDevice;

// A synchronous player keeps joining jobs until it holds this many bytes.
constexpr size_t kJoinedWriteLimit = 3096;

class CTransactionMgr {
public:
    // `lock`: the printer's ClearPrinterErrorLock, which also guards the transaction buffer.
    explicit CTransactionMgr(plat::CriticalSection& lock) : m_lock(lock) {}
    CTransactionMgr(const CTransactionMgr&) = delete;
    CTransactionMgr& operator=(const CTransactionMgr&) = delete;

    void AddPrintData(CPrintData job);
    // Sends the collected jobs through SendRouter in joined writes. A printer-RAM bitmap job prints
    // at once, after the bytes before it went out. Stops on an automatic-status error and at the
    // first write that fails, leaving queued, in order, the jobs the printer got none of; ends when
    // error recovery dropped the transaction meanwhile. ResultCode as the last SendRouter left it,
    // or 114 (with the cover or receipt extended code) after an automatic-status error.
    void printTransaction2(SO_PrinterDevice& printer);
    // With AsyncMode on: moves the collected jobs, joined, to the printer's asynchronous send list;
    // the last joined job reports the end of the transaction with the next OutputID.
    void printAsyncTransaction(SO_PrinterDevice& printer);
    void ClearAll();
    size_t Size() const;

private:
    plat::CriticalSection& m_lock;
    std::deque<CPrintData> myAsyncTransactionQueue; // under m_lock
    uint64_t m_clears = 0;                          // under m_lock: ClearAll calls so far
};

class CPrintBitmapMgr {
public:
    CPrintBitmapMgr() = default;
    CPrintBitmapMgr(const CPrintBitmapMgr&) = delete;
    CPrintBitmapMgr& operator=(const CPrintBitmapMgr&) = delete;

    void AddPrintData(CPrintData job);
    void ClearPrintData();
    size_t Size() const { return m_jobs.size(); }

    // Sends the queued jobs by mode (page mode, transaction, AsyncMode, else at once); the chosen
    // player's OPOS result (0 for the asynchronous one).
    int32_t print(SO_PrinterDevice& printer);
    int32_t printPagemode(SO_PrinterDevice& printer);
    int32_t printTransaction(SO_PrinterDevice& printer);
    int32_t printAsync(SO_PrinterDevice& printer);
    int32_t printSynchronous(SO_PrinterDevice& printer);

private:
    std::deque<CPrintData> m_jobs;
};

// The bitmap debug log: a dump that the bitmap print writes for one call beside the service's trace
// file (COposTrace::OpenDump, judged as the trace file is), as text for the hex dump or the bytes as
// they are for the raw dump, and closes again; absent otherwise, and with no trace file. Used by one
// thread at a time.
class CBitmapDebugLog {
public:
    CBitmapDebugLog() = default;
    ~CBitmapDebugLog() { Close(); }
    CBitmapDebugLog(const CBitmapDebugLog&) = delete;
    CBitmapDebugLog& operator=(const CBitmapDebugLog&) = delete;

    // Makes the dump `<trace file>.<suffix>` (a log open before is closed first); false, and why, when
    // `trace` has no file open or the dump cannot be made there.
    bool Open(COposTrace* trace, const std::string& suffix, std::string* why);
    void Close();
    bool IsOpen() const { return m_file.IsOpen(); }

    // Each byte as two hexadecimal digits and a blank, 16 bytes a line. Nothing while closed.
    void WriteHexDumpFile(std::span<const uint8_t> bytes);
    // The bytes unchanged. Nothing while closed.
    void WriteDumpFile(std::span<const uint8_t> bytes);

private:
    plat::File m_file;
};

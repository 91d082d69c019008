// The printer's output routing: every run of command bytes leaves through SendRouter, which puts
// it into the page-mode buffer, into the open transaction, onto the asynchronous send list or
// writes it at once, by the printer's mode.
//
// Locks: the page-mode and transaction buffers and the transaction manager are changed under
// ClearPrinterErrorLock, which error recovery takes to empty them (possibly on the status thread);
// the mode is decided under the same lock. The lock is never held while bytes are written.
#include "DevPrt/SO_PrinterDevice.h"

#include "comm/buffers.h"
#include "core/opos.h"
#include "platform/event.h"

#include <algorithm>
#include <climits>

namespace {

constexpr int64_t kPrintNormalExtraMs = 2000;

// A summed time-out that saturates instead of wrapping.
void AddTimeout(int32_t& sum, int32_t extra)
{
    sum = static_cast<int32_t>(std::clamp<int64_t>(int64_t{sum} + extra, INT32_MIN, INT32_MAX));
}

} // namespace

int32_t SO_PrinterDevice::CheckStation(int32_t station, bool transaction)
{
    if (transaction && m_myTransControl.load() && station != m_TransactionStation.load())
        return Answer(OPOS_E_ILLEGAL);
    bool ok = false;
    switch (station) {
    case kStationReceipt: {
        const bool present = CapRecPresent.load() != 0;
        const bool selected = m_myStation.load() == kStationReceipt;
        const bool inserting = m_myBegInsertion.load();
        ok = present && selected && !inserting;
        if (!ok) {
            COposTrace* tr = Tr();
            Trace(tr, T_Dev_prt, 100, "-Dev_Ptr        [%9d] : CheckStation: %s, %s, %s\n", __LINE__,
                  present ? "Has receipt" : "No receipt", selected ? "Station is receipt" : "Station not receipt",
                  inserting ? "m_myBegInsertion is true" : "m_myBegInsertion is false");
            Trace(tr, T_Dev_prt, 100, "-Dev_Ptr        [%9d] : CheckStation: PTR_S_RECEIPT returning illegal\n", __LINE__);
        }
        break;
    }
    case kStationSlip:
        ok = CapSlpPresent.load() && !m_myBegRemoval.load();
        break;
    case kStationJournal:
        ok = CapJrnPresent.load() && m_myStation.load() == kStationReceipt && !m_myBegInsertion.load();
        break;
    default:
        break;
    }
    return Answer(ok ? OPOS_SUCCESS : OPOS_E_ILLEGAL);
}

void SO_PrinterDevice::WakeAsyncSend()
{
    if (!m_output.Wake())
        Trace(Tr(), T_Dev_prt, 100, " Dev_prt        [%9ld] : SendRouter: SetEvent(m_myHAsyncEvent) failed ^%s\n",
              __LINE__, m_InstanceTag);
}

void SO_PrinterDevice::ClearOutputBuffers(bool dropTransaction)
{
    std::vector<uint8_t> transaction;
    std::vector<uint8_t> page;
    CCritSecLock lock(&ClearPrinterErrorLock, __func__, __LINE__);
    transaction.swap(m_TransactionBuffer);
    m_TransactionTimeout = 0;
    if (dropTransaction) {
        m_myTransControl = 0;
        m_TransactionMgr.ClearAll();
    }
    page.swap(m_PageModeBuffer);
    m_PageModeTimeout = 0;
    m_myPageModeControl = 0;
    m_PageModePrintRect = PrintArea{};
}

int32_t SO_PrinterDevice::SendRouter(int32_t station, int32_t extraTimeout, bool fireOutputComplete,
                                     std::vector<uint8_t> data)
{
    {
        CCritSecLock lock(&ClearPrinterErrorLock, __func__, __LINE__);
        const bool transaction = m_myTransControl.load() != 0;
        if (!transaction && CheckStation(station) != OPOS_SUCCESS) {
            Trace(Tr(), T_Dev_prt, 100, "-Dev_prt        [%9ld] : SendRouter: station %ld refused ^%s\n", __LINE__,
                  station, m_InstanceTag);
            return Answer(OPOS_E_FAILURE);
        }
        if (m_myPageModeControl.load()) {
            m_PageModeBuffer.insert(m_PageModeBuffer.end(), data.begin(), data.end());
            AddTimeout(m_PageModeTimeout, extraTimeout);
            return ResultCode.load();
        }
        if (transaction) {
            m_TransactionBuffer.insert(m_TransactionBuffer.end(), data.begin(), data.end());
            AddTimeout(m_TransactionTimeout, extraTimeout);
            m_TransactionMgr.AddPrintData(CPrintData(std::move(data), station, extraTimeout, false));
            return ResultCode.load();
        }
    }

    if (m_AsyncMode.load()) {
        // no checks here: the send thread looks at the printer before each job
        CPrintData job(std::move(data), station, extraTimeout, false);
        if (fireOutputComplete)
            job.SetId(NextOutputID());
        m_output.m_readySendList.PushBack(std::move(job));
        WakeAsyncSend();
        return ResultCode.load();
    }

    // at once, judged on the status as the last update left it
    if (m_CoverOpen.load()) {
        ResultCodeExtended = OPOS_EPTR_COVER_OPEN;
        return Answer(OPOS_E_EXTENDED);
    }
    if (m_RecEmpty.load() && station == kStationReceipt) {
        ResultCodeExtended = OPOS_EPTR_REC_EMPTY;
        return Answer(OPOS_E_EXTENDED);
    }
    if (m_SlpEmpty.load() && station == kStationSlip) {
        ResultCodeExtended = OPOS_EPTR_SLP_EMPTY;
        return Answer(OPOS_E_EXTENDED);
    }
    if (State.load() == OPOS_S_BUSY)
        return Answer(OPOS_E_BUSY);
    int64_t timeout = extraTimeout;
    const bool afterPrintNormal = GoFromPrintNormal.load() != 0;
    if (!afterPrintNormal)
        timeout += m_CommTimeout.load();
    else if (timeout < kPrintNormalExtraMs)
        timeout += kPrintNormalExtraMs;
    const auto passed = static_cast<uint32_t>(std::clamp<int64_t>(timeout, 0, INT32_MAX));
    if (Hooks().output)
        Hooks().output({OutputProbe::kSynchron, station, passed, data.size()});
    const int32_t result = SendSynchron(station, passed, std::move(data));
    if (afterPrintNormal)
        GoFromPrintNormal = 0;
    return Answer(result);
}

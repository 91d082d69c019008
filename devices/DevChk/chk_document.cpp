// The check scanner's document handling: the two status requests, the presence test, insertion
// (with the scan request), removal, and the eject thread.
#include "devices/DevChk/SO_ScannerDevice.h"

#include "comm/peers.h"
#include "comm/printer_station.h"
#include "core/opos.h"
#include "core/trace.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/thread.h"

namespace {
constexpr uint8_t kChkStatusRequest[] = {0x1D, 0xB7};
constexpr uint8_t kStatusRequest[] = {0x1B, 0x76};
constexpr uint8_t kRemovalEject[] = {0x1C, 0x0C, 0x18};
constexpr int32_t kStatusMs = 1000;
constexpr int32_t kPollPauseMs = 500;
constexpr int32_t kExtNoCheck = 201;
constexpr int32_t kExtCheckPresent = 202;

plat::COMMTIMEOUTS Constants(int32_t ms)
{
    const auto t = static_cast<uint32_t>(ms < 0 ? 0 : ms);
    return plat::COMMTIMEOUTS{0, 0, t, 0, t};
}
} // namespace

int32_t SO_ScannerDevice::GetChkStatus(uint8_t* sensor, int32_t timeoutMs)
{
    uint8_t answer[kChkStatusAnswerLength + 1] = {};
    uint32_t written = 0;
    uint32_t read = 0;
    if (!WriteAndWaitForAnswer(CommChannel, kChkStatusRequest, sizeof kChkStatusRequest, &written, answer,
                               kChkStatusAnswerLength, &read, Constants(timeoutMs)) ||
        written != sizeof kChkStatusRequest) {
        Trace(Tr(), T_Dev_chk, 100, "\n<< GetChkStatus: WriteAndWaitForAnswer failure >>");
        return OPOS_E_FAILURE;
    }
    ChkDeviceStatus st;
    if (!DecodeStatusAnswer(answer, read, st)) {
        Trace(Tr(), T_Dev_chk, 100, "\n<< GetChkStatus: Wrong number of bytes returned >>");
        return OPOS_E_FAILURE;
    }
    {
        std::lock_guard g(m_ImageLock);
        const uint32_t transfer = m_DeviceStatus.transfer;
        m_DeviceStatus = st;
        m_DeviceStatus.transfer = transfer;
    }
    m_myChkSensorStatus = st.sensor;
    if (sensor)
        *sensor = st.sensor;
    return OPOS_SUCCESS;
}

int32_t SO_ScannerDevice::GetStatus(uint8_t* status)
{
    uint8_t b = 0;
    uint32_t written = 0;
    uint32_t read = 0;
    WriteAndWaitForAnswer(CommChannel, kStatusRequest, sizeof kStatusRequest, &written, &b, 1, &read,
                          Constants(kStatusMs));
    if (written != sizeof kStatusRequest || read != 1) {
        Trace(Tr(), T_Dev_chk, 100, "GetStatus returning failure\n");
        return OPOS_E_FAILURE;
    }
    if (status)
        *status = b;
    return OPOS_SUCCESS;
}

int32_t SO_ScannerDevice::VerifySlipPaper(bool present, int32_t timeoutMs, plat::ThreadControl* stop)
{
    const uint64_t start = plat::GetClock().NowMs();
    const int32_t entry = Settings().entryPoint;
    const auto pause = [&] {
        if (stop)
            return stop->Sleep(kPollPauseMs);
        plat::SleepMs(kPollPauseMs);
        return true;
    };
    int32_t rc = OPOS_E_TIMEOUT;
    for (bool done = false; !done;) {
        for (int round = 0; round < 2 && !done; ++round) {
            uint8_t sensor = 0;
            if (GetChkStatus(&sensor, kStatusMs) == OPOS_SUCCESS) {
                if (present && ChkDocumentPresent(sensor, entry, SlpPaperStatusBits, SlpTopStatusBits)) {
                    Trace(Tr(), T_Dev_chk, 1000, "\n<< VerifySlipPaper: verifyPresent: %02x>>", sensor);
                    rc = OPOS_SUCCESS;
                    done = true;
                    break;
                }
                if (!present && ChkPathEmpty(sensor)) {
                    Trace(Tr(), T_Dev_chk, 1000, "\n<< VerifySlipPaper: verify Not Present: %02x>>", sensor);
                    rc = OPOS_SUCCESS;
                    done = true;
                    break;
                }
            }
            // A failed request pauses too: no busy loop.
            if (!pause())
                done = true;
        }
        if (done)
            break;
        if (timeoutMs == 0 ||
            (timeoutMs > 0 && plat::GetClock().NowMs() - start >= static_cast<uint64_t>(timeoutMs)))
            break;
    }
    Trace(Tr(), T_Dev_chk, 1000, "\n<< VerifySlipPaper: result=%ld >>", rc);
    return rc;
}

int32_t SO_ScannerDevice::BeginInsertion(int32_t timeoutMs)
{
    if (timeoutMs < -1) {
        Trace(Tr(), T_Dev_chk, 100, "\n<< BeginInsertion: Illegal Timeout >>");
        return Answer(*this, OPOS_E_ILLEGAL);
    }
    if (const int32_t rc = StateAnswer())
        return rc;
    m_bInsertion = 0;
    uint8_t sensor = 0;
    if (GetChkStatus(&sensor, kStatusMs) != OPOS_SUCCESS) {
        Trace(Tr(), T_Dev_chk, 100, "\n<< BeginInsertion:Status Failure >>");
        return Answer(*this, OPOS_E_FAILURE);
    }
    if (ChkCoverOpen(sensor)) {
        Trace(Tr(), T_Dev_chk, 100, "\n<< BeginInsertion:CoverOpen >>");
        return Answer(*this, OPOS_E_OFFLINE);
    }
    uint32_t written = 0;
    if (!WriteCom(CommChannel, CmdOpenSlipJaws.data(), static_cast<uint32_t>(CmdOpenSlipJaws.size()), &written,
                  m_CommTimeouts)) {
        Trace(Tr(), T_Dev_chk, 100, "\n<< BeginInsertion: WriteCom Failure >>");
        return Answer(*this, OPOS_E_FAILURE);
    }
    const int32_t rc = VerifySlipPaper(true, timeoutMs);
    if (rc == OPOS_SUCCESS) {
        m_bInsertion = 1;
        ExchangeStationSlot(m_PortNumber - 1, kStationDocument);
    }
    return Answer(*this, rc);
}

int32_t SO_ScannerDevice::EndInsertion()
{
    if (const int32_t rc = StateAnswer())
        return rc;
    if (!m_bInsertion.load()) {
        Trace(Tr(), T_Dev_chk, 100, "\n<< EndInsertion:Illegal No BeginInsertion >>");
        return Answer(*this, OPOS_E_ILLEGAL);
    }
    uint8_t sensor = 0;
    if (GetChkStatus(&sensor, kStatusMs) != OPOS_SUCCESS) {
        Trace(Tr(), T_Dev_chk, 100, "\n<< EndInsertion:Status Failure >>");
        return Answer(*this, OPOS_E_FAILURE);
    }
    if (ChkCoverOpen(sensor))
        return Answer(*this, OPOS_E_OFFLINE);
    if (VerifySlipPaper(true, 0) != OPOS_SUCCESS) {
        Trace(Tr(), T_Dev_chk, 100, "\n<< EndInsertion:No Check >>");
        ResultCodeExtended = kExtNoCheck;
        return Answer(*this, OPOS_E_EXTENDED);
    }
    SetScanResult(ChkScanResult{});
    const ChkDirectIOSettings settings = Settings();
    CCmdSequence scan;
    scan.command = {0x1D, 0xB8, 0x01, static_cast<uint8_t>(settings.entryPoint), static_cast<uint8_t>(settings.sides)};
    scan.header.assign(kChkScanHeader, kChkScanHeader + 3);
    scan.replyLength = kChkScanReplyLength;
    // In single-channel mode the image follows the reply on the printer's link.
    const CRequestBlock::Routine routine = CheckScannerIsSingleChannel != 0 ? &ReceiveRS232Data : &ScanResponse;
    if (CapValidationDevice == 0 || VerifySlipPaper(true, 0) != OPOS_SUCCESS)
        return SendScanSequence(scan, routine);

    // Validation-capable with the document in place: one eject thread waits for the image.
    StopEject();
    auto complete = std::make_shared<plat::Event>(plat::Event::kAutoReset);
    {
        std::lock_guard g(m_WorkerLock);
        m_ScanComplete = complete;
    }
    const int32_t rc = SendScanSequence(scan, routine);
    if (rc != OPOS_SUCCESS)
        return rc;
    if (!m_EjectThread.Create([this, complete](plat::ThreadControl& c) { EjectThread(c, complete); })) {
        Trace(Tr(), T_Dev_chk, 100, "\n<<:Status Request: DeviceEnabled: Failed to create RS-232 thread >> ");
        return Answer(*this, OPOS_E_FAILURE);
    }
    m_EjectThread.Start();
    return Answer(*this, OPOS_SUCCESS);
}

void SO_ScannerDevice::EjectThread(plat::ThreadControl& control, std::shared_ptr<plat::Event> scanComplete)
{
    const int32_t wait = CheckScannerScanTimeout.load();
    const int which = plat::WaitAny({&control.StopEvent(), scanComplete.get()}, wait < 0 ? -1 : wait);
    if (which != 1 || control.StopRequested())
        return;
    if (VerifySlipPaper(true, 0, &control) != OPOS_SUCCESS || control.StopRequested())
        return;
    CCmdSequence eject;
    eject.command = {0x1D, 0xBA, static_cast<uint8_t>(Settings().ejectPath)};
    eject.header.assign(kChkEjectHeader, kChkEjectHeader + 3);
    eject.replyLength = kChkStatusAnswerLength;
    SendCmdSequence(eject, &ScanCmdResponse);
}

int32_t SO_ScannerDevice::BeginRemoval(int32_t timeoutMs)
{
    if (timeoutMs < -1) {
        Trace(Tr(), T_Dev_chk, 100, "\n<< BeginRemoval: Illegal Timeout >>");
        return Answer(*this, OPOS_E_ILLEGAL);
    }
    if (const int32_t rc = StateAnswer())
        return rc;
    m_bRemoval = 0;
    uint8_t sensor = 0;
    if (GetChkStatus(&sensor, kStatusMs) != OPOS_SUCCESS)
        return Answer(*this, OPOS_E_FAILURE); // as the insertion methods: no stale sensor byte decides
    if (ChkCoverOpen(sensor)) {
        Trace(Tr(), T_Dev_chk, 100, "\n<< BeginRemoval:CoverOpen >>");
        return Answer(*this, OPOS_E_OFFLINE);
    }
    if (GetChkStatus(&sensor, kStatusMs) == OPOS_SUCCESS && (sensor & kChkSensorSlip) != 0) {
        uint32_t written = 0;
        if (!WriteCom(CommChannel, kRemovalEject, sizeof kRemovalEject, &written, m_CommTimeouts)) {
            Trace(Tr(), T_Dev_chk, 100, "\n<<:BeginRemoval: failed >> ");
            return Answer(*this, OPOS_E_FAILURE);
        }
    }
    Trace(Tr(), T_Dev_chk, 1000, "\nCheckScanner.BeginRemoval.SelectReceipt(%d) ", 2);
    SelectReceiptStation();
    const int32_t rc = VerifySlipPaper(false, timeoutMs);
    if (rc == OPOS_SUCCESS)
        m_bRemoval = 1;
    if (const CPeerUse peer(m_PeerPrinter, this); IPrinterPeer* printer = PrinterPeer(peer.get()))
        printer->SetPOSPrinterSetReceipt();
    return Answer(*this, rc);
}

int32_t SO_ScannerDevice::EndRemoval()
{
    if (const int32_t rc = StateAnswer())
        return rc;
    if (!m_bRemoval.load()) {
        Trace(Tr(), T_Dev_chk, 100, "\n<<:EndRemoval: No BeginRemoval >> ");
        return Answer(*this, OPOS_E_ILLEGAL);
    }
    uint8_t sensor = 0;
    if (GetChkStatus(&sensor, kStatusMs) != OPOS_SUCCESS)
        return Answer(*this, OPOS_E_FAILURE);
    if (ChkCoverOpen(sensor)) {
        Trace(Tr(), T_Dev_chk, 100, "\n<< EndRemoval:CoverOpen >>");
        return Answer(*this, OPOS_E_OFFLINE);
    }
    if (VerifySlipPaper(false, 0) != OPOS_SUCCESS) {
        ResultCodeExtended = kExtCheckPresent;
        return Answer(*this, OPOS_E_EXTENDED);
    }
    ExchangeStationSlot(m_PortNumber - 1, kStationFree);
    m_bRemoval = 0;
    return Answer(*this, OPOS_SUCCESS);
}

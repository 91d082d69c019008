// The check scanner's request blocks on the printer's link: the request thread writes a block's
// command and reads its reply, then runs the block's routine; in single-channel mode the scan's
// image follows its reply on the same link and the serial image receiver takes it.
#include "devices/DevChk/SO_ScannerDevice.h"

#include "devices/tiff_directory.h"
#include "core/opos.h"
#include "core/trace.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/thread.h"

#include <algorithm>
#include <new>

namespace {
// The block's exchange: a write of at most 1000 ms, a reply read of at most 1000 ms.
// {ReadInterval, ReadMultiplier, ReadConstant, WriteMultiplier, WriteConstant}
constexpr plat::COMMTIMEOUTS kBlockTimeouts{0, 0, 1000, 0, 1000};
constexpr int32_t kSingleChannelLockMs = 100;
// The image on the link: read in pieces of at most kScanDataPiece bytes, each waiting at most
// kScanDataSliceMs; kScanDataIdleMs without a byte ends it, and so does the deadline: kScanDataBaseMs
// plus twice the time the count takes at the port's speed (ten bits a byte).
constexpr uint32_t kScanDataPiece = 4096;
constexpr uint32_t kScanDataSliceMs = 200;
constexpr uint32_t kScanDataIdleMs = 1000;
constexpr uint64_t kScanDataBaseMs = 2000;
constexpr uint32_t kSlowestBaud = 1200;
const uint8_t kCancelScan[] = {0x1D, 0x03, 0x02};

bool IsSerialImageRoutine(CRequestBlock::Routine r)
{
    return r == &SO_ScannerDevice::ReceiveRS232Data || r == &SO_ScannerDevice::RetrieveRS232Data;
}

uint32_t TransferCount(const std::vector<uint8_t>& reply)
{
    if (reply.size() < kChkScanReplyLength)
        return 0;
    const uint8_t* p = reply.data() + 10;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
} // namespace

bool SO_ScannerDevice::RunBlock(CRequestBlock& block)
{
    Trace(Tr(), T_Dev_chk, 1000, "\n<< RS232ThreadProc: Awaiting response >>");
    const auto commandLength = static_cast<uint32_t>(block.sequence.command.size());
    const uint32_t replyLength = block.sequence.replyLength;
    if (commandLength < 1) {
        Trace(Tr(), T_Dev_chk, 1000, "Zero-length sequence");
        return true;
    }
    Trace(Tr(), T_Dev_chk, 1000, "\n<< RS232ThreadProc: Entering WriteAndWaitForAnswer length=%d >> ",
          static_cast<int32_t>(commandLength));
    Trace(Tr(), T_Dev_chk, 1000, "\n<< RS232ThreadProc: Entering WriteAndWaitForAnswer response x length=%d >> ",
          static_cast<int32_t>(replyLength));
    if (CheckScannerIsSingleChannel != 0) {
        if (LockCom(CommChannel, kSingleChannelLockMs) != 1) {
            Trace(Tr(), T_Dev_chk, 100, "\n<< RS232ThreadProc Failed to lock communications >> ");
            return false;
        }
        m_SingleChannelHeld = true;
    }
    // The exchange holds the port (its own lock, within the single-channel lock when that is held):
    // no other exchange comes between the command and its reply.
    block.reply.assign(replyLength, 0);
    uint32_t written = 0;
    uint32_t read = 0;
    WriteAndWaitForAnswer(CommChannel, block.sequence.command.data(), commandLength, &written,
                          block.reply.data(), replyLength, &read, kBlockTimeouts);
    Trace(Tr(), T_Dev_chk, 1000, "\n<< RS232ThreadProc: exited WriteAndWaitForAnswer Number read=%d >> ",
          static_cast<int32_t>(read));
    if (written != commandLength) {
        Trace(Tr(), T_Dev_chk, 100, "\n<< RS232ThreadProc: command not written (%d of %d bytes) >> ",
              static_cast<int32_t>(written), static_cast<int32_t>(commandLength));
        ReplyMissing(block);
    } else if (read != replyLength) {
        Trace(Tr(), T_Dev_chk, 100, "RS232Thread. Expected response y length=%d; Actual response length=%d",
              static_cast<int32_t>(replyLength), static_cast<int32_t>(read));
        ReplyMissing(block);
    } else {
        Trace(Tr(), T_Dev_chk, 1000, "Response being processed");
        if (block.routine) {
            Trace(Tr(), T_Dev_chk, 1000, "Calling the passed function");
            try {
                block.routine(block);
            } catch (...) {
                Trace(Tr(), T_Dev_chk, 100, "\n<< RS232Thread: unknown exception, line %d >> ", __LINE__);
            }
        }
    }
    ReleaseSingleChannel();
    return true;
}

void SO_ScannerDevice::ReleaseSingleChannel()
{
    if (!m_SingleChannelHeld)
        return;
    m_SingleChannelHeld = false;
    UnLockCom(CommChannel);
}

void SO_ScannerDevice::ReplyMissing(CRequestBlock& block)
{
    // An eject, a command without a scan, or a scan whose image comes over the image channel: only
    // the trace tells. That channel reports the scan's end and its image's result, which stands.
    if (!IsSerialImageRoutine(block.routine)) {
        if (block.routine == &ScanResponse)
            Trace(Tr(), T_Dev_chk, 100, "\n<< RS232Thread: no scan reply; the image channel reports the scan >> ");
        return;
    }
    // The scan ended without its reply, and no image will follow on the link: RetrieveImage answers
    // with an error event, and the application learns that the scan has ended.
    SetScanResult(ChkImageFailure());
    ReleaseSingleChannel();
    if (!(m_RequestControl && m_RequestControl->StopRequested()))
        RaiseScanComplete(true);
}

void SO_ScannerDevice::ReceiveRS232Data(CRequestBlock& block)
{
    SO_ScannerDevice& self = *block.owner;
    for (size_t i = 0; i < block.reply.size(); ++i)
        Trace(self.Tr(), T_Dev_chk, 2000, "\n<< &&& pHeader[%2x]=%2x &&& >> ", static_cast<int32_t>(i),
              static_cast<int32_t>(block.reply[i]));
    try {
        ScanResponse(block);
    } catch (int thrown) {
        if (thrown != OPOS_E_EXTENDED || self.ScanResult().extended != 3)
            return;
        // The scanner refused the scan: the application hears that it has ended, and the scanner is
        // told to cancel it.
        // (State first: the application's handler of the update finds the error, and its clear
        // of the input is the last word.)
        self.State = OPOS_S_ERROR;
        if (!(self.m_RequestControl && self.m_RequestControl->StopRequested()))
            self.RaiseScanComplete(false);
        CCmdSequence cancel;
        cancel.command.assign(std::begin(kCancelScan), std::end(kCancelScan));
        self.QueueRequest(cancel, &NoResponse);
    } catch (...) {
        return;
    }
    self.ReceiveSerialImage(block);
}

void SO_ScannerDevice::RetrieveRS232Data(CRequestBlock& block)
{
    SO_ScannerDevice& self = *block.owner;
    for (size_t i = 0; i < block.reply.size(); ++i)
        Trace(self.Tr(), T_Dev_chk, 2000, "\n<< &&& pHeader[%2x]=%2x &&& >> ", static_cast<int32_t>(i),
              static_cast<int32_t>(block.reply[i]));
    try {
        self.RetrieveResponse(block);
    } catch (const CChkException& e) {
        Trace(self.Tr(), T_Dev_chk, 100, "\n<< ReceiveRS232Data %d %d %s  >> ", __LINE__, e.ResultCode(), e.what());
        return;
    }
    self.ReceiveSerialImage(block);
}

void SO_ScannerDevice::RetrieveResponse(CRequestBlock& block)
{
    const std::vector<uint8_t>& reply = block.reply;
    const std::vector<uint8_t>& header = block.sequence.header;
    if (reply.size() < std::max<size_t>(header.size(), 6) || !std::equal(header.begin(), header.end(), reply.begin()))
        throw CChkException("RetrieveResponse: Not a response header");
    std::lock_guard g(m_ImageLock);
    m_DeviceStatus.first = static_cast<uint16_t>(reply[4] | reply[5] << 8);
}

void SO_ScannerDevice::ReceiveSerialImage(CRequestBlock& block)
{
    const uint32_t count = TransferCount(block.reply);
    if (count == 0) {
        Trace(Tr(), T_Dev_chk, 1000, "\n<< ReceiveRS232Data zero-length transfer >> ");
        return;
    }
    std::vector<uint8_t> image;
    try {
        if (count > kChkMaxImage)
            throw std::bad_alloc();
        image.resize(count);
    } catch (const std::bad_alloc&) {
        // The bytes cannot be taken: the next exchange purges what is left of them.
        ReleaseSingleChannel();
        State = OPOS_S_ERROR;
        m_Events.AddError(OPOS_E_FAILURE, 0, kWorkerWaitToken);
        Trace(Tr(), T_Dev_chk, 100, "\n<< ReceiveRS232Data Allocation failed. >> ");
        return;
    }
    const uint32_t received = ReceiveScanData(image.data(), count);
    // The link is free once the bytes are in: the events below wait for the application, which may
    // use the port meanwhile.
    ReleaseSingleChannel();
    // An image that came short is no image (a cut TIFF would pass for a whole one).
    const bool whole = received == count && received >= kChkHeaderSize;
    std::unique_ptr<char[]> micrText;
    long micrLength = 0;
    if (whole) {
        GetMICRString(image.data(), image.size(), micrText, micrLength, Tr());
        std::lock_guard g(m_ImageLock);
        m_LastImage = std::move(image);
    } else {
        Trace(Tr(), T_Dev_chk, 100, "\n<< ReceiveRS232Data: %d of %d bytes received >> ", static_cast<int32_t>(received),
              static_cast<int32_t>(count));
        State = OPOS_S_ERROR;
        SetScanResult(ChkImageFailure());
        m_Events.AddError(OPOS_E_FAILURE, 0, kWorkerWaitToken);
    }
    if (m_RequestControl && m_RequestControl->StopRequested())
        return;
    RaiseScanComplete(true);
    if (m_RequestControl && m_RequestControl->StopRequested())
        return;
    if (micrText && micrLength > 0)
        DeliverMICRText(micrText.get(), micrLength);
}

uint32_t SO_ScannerDevice::ReceiveScanData(uint8_t* buffer, uint32_t count)
{
    const uint32_t baud = std::max(m_Dcb.BaudRate, kSlowestBaud);
    const uint64_t bound = kScanDataBaseMs + uint64_t{count} * 10u * 1000u * 2u / baud;
    const uint64_t start = plat::GetClock().NowMs();
    uint32_t got = 0;
    int32_t nullReads = 0;
    uint64_t lastByte = start;
    while (got < count) {
        if (m_RequestControl && m_RequestControl->StopRequested())
            break;
        const uint64_t now = plat::GetClock().NowMs();
        if (now - start >= bound || now - lastByte >= kScanDataIdleMs)
            break;
        const auto slice = static_cast<uint32_t>(std::min<uint64_t>(kScanDataSliceMs, bound - (now - start)));
        uint32_t n = 0;
        ReadCom(CommChannel, buffer + got, std::min(count - got, kScanDataPiece), &n,
                plat::COMMTIMEOUTS{0, 0, slice, 0, 0});
        if (n == 0) {
            ++nullReads;
            continue;
        }
        got += n;
        lastByte = plat::GetClock().NowMs();
    }
    Trace(Tr(), T_Dev_chk, 1000, "\n<< ReceiveScanData: Bytes received = %d Number of null reads = %d >> ",
          static_cast<int32_t>(got), nullReads);
    return got;
}

// Stored bitmaps and logos: SetBitmap registers a BMP as a download image (kept for "ESC|#B" on the
// two-image printers, or sent to the printer's flash by number), PrintBitmapDownloadRAM downloads a
// BMP into the printer's image RAM as number 0 and prints it, SetLogo keeps the top and bottom logos
// that "ESC|tL" and "ESC|bL" print.
//
// Locks: the download images, RAM bitmaps, marks and m_myKRVColorTest change under m_RenderLock,
// which is taken for the state alone and never across an exchange with the printer (the RAM
// download runs on AsyncSend under the port lock, the translation reads the same state).
#include "DevPrt/SO_PrinterDevice.h"

#include "DevPrt/BitmapDownload.h"
#include "comm/buffers.h"
#include "core/binary_convert.h"
#include "core/opos.h"
#include "core/trace.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/path.h"

#include <algorithm>
#include <cctype>
#include <memory>

namespace {

// Serves twice: as the read and write time-out of one exchange, and as the limit passed to
// GetCompletionStatus when automatic status is enabled.
constexpr uint32_t kDownloadTimeoutMs = 10000;
constexpr uint32_t kOverheatStepMs = 1000;
// In seconds, unlike the other limits here, because OverheatWait divides its elapsed milliseconds
// by 1000.0 before comparing.
constexpr double kOverheatLimitSeconds = 120.0;
constexpr uint32_t kOverheatSettleMs = 2000;
constexpr uint32_t kAfterRamPrintMs = 2500;
constexpr int32_t kLogoTraceMax = 74;

// -1, -2 and -3 mean left, centre and right, as the L, C and R letters stored by SetBitmap show.
// Any other value, including a positive offset, makes the callers refuse the bitmap.
bool IsAlignmentLetterCode(int32_t alignment)
{
    return alignment == -1 || alignment == -2 || alignment == -3;
}

// Gives the n of ESC a n: -1 becomes 0, -2 becomes 1 and -3 becomes 2. Other values would also
// give 0, so IsAlignmentLetterCode has to run first.
uint8_t Justification(int32_t alignment)
{
    return static_cast<uint8_t>(alignment == -2 ? 1 : alignment == -3 ? 2 : 0);
}

// Compares a lower-cased copy, so "LOGO.BMP" passes and the caller's name stays as it is. The
// lambda takes unsigned char because std::tolower is undefined for the negative values that bytes
// above 7F can have as plain char.
bool EndsWithBmp(const char* file)
{
    std::string name(file);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name.size() >= 4 && name.compare(name.size() - 4, 4, ".bmp") == 0;
}

// A printer with flash images counts as a two-image one while loadToFlash is 0. Callers ask this
// before IsNumberedImageType, so a type that satisfies both is handled as two-image.
bool IsTwoImageType(int32_t type, int32_t loadToFlash)
{
    return PrinterTypeHas(type, PrinterCap::kTwoImages) || (PrinterTypeHas(type, PrinterCap::kFlashImages) && !loadToFlash);
}

// Flash types qualify only when loadToFlash is exactly 1. With 2, a type that has just
// kFlashImages is in neither group, and both bitmap methods refuse it as an unsupported model.
bool IsNumberedImageType(int32_t type, int32_t loadToFlash)
{
    return PrinterTypeHas(type, PrinterCap::kExtendedCommands) ||
           (PrinterTypeHas(type, PrinterCap::kFlashImages) && loadToFlash == 1);
}

// The device's exchange time-outs during a download: 10 s to read and to write. A copy: the
// device's own settings are never changed, so nothing is left to restore on any path.
plat::COMMTIMEOUTS DownloadTimeouts(const plat::COMMTIMEOUTS& device)
{
    plat::COMMTIMEOUTS t = device;
    t.ReadTotalTimeoutConstant = kDownloadTimeoutMs;
    t.WriteTotalTimeoutConstant = kDownloadTimeoutMs;
    return t;
}

// Data longer than 74 bytes is left out altogether, not cut short. Level 500 and above dumps all
// of it, the odd levels 1 to 9 dump at most 8 bytes, and other levels write nothing. The length
// test comes before any use of data, so null with length 0 is fine.
void TraceData(COposTrace* trace, const char* data, int32_t length)
{
    if (!trace || length < 1 || length > kLogoTraceMax)
        return;
    const int32_t level = trace->Level();
    if (level >= 500)
        trace->TraceHexRows(nullptr, length, reinterpret_cast<const uint8_t*>(data));
    else if (level == 1 || level == 3 || level == 5 || level == 7 || level == 9)
        trace->TraceHexRows(nullptr, std::min(length, 8), reinterpret_cast<const uint8_t*>(data));
}

} // namespace

// Any station that is neither receipt nor slip gets the journal model, so callers must have
// checked the station. The reference points into this device and lives as long as it does.
const StationModel& SO_PrinterDevice::ModelOf(int32_t station) const
{
    return station == kStationReceipt ? m_StationModel[kModelReceipt]
           : station == kStationSlip  ? m_StationModel[kModelSlip]
                                      : m_StationModel[kModelJournal];
}

// Reports an error only while automatic status is enabled and has flagged one. An empty receipt
// takes precedence over an open cover; if neither is set, the result is still OPOS_E_EXTENDED,
// with an extended code of 0.
int32_t SO_PrinterDevice::GetUSMErrorResult(int32_t* extended) const
{
    *extended = 0;
    if (!(m_bUSMEnabled.load() && m_bUSMError.load()))
        return OPOS_SUCCESS;
    if (m_RecEmpty.load())
        *extended = OPOS_EPTR_REC_EMPTY;
    else if (m_CoverOpen.load())
        *extended = OPOS_EPTR_COVER_OPEN;
    return OPOS_E_EXTENDED;
}

// Blocks the calling thread while it polls once a second for the recoverable error to go away, and
// returns true if it did. The clock starts before the first sleep, so the wait gives up at the
// first poll later than 120 s. With the 2 s settling pause the call can take a little over two
// minutes.
bool SO_PrinterDevice::OverheatWait(bool download)
{
    plat::Clock& clock = plat::GetClock();
    const uint64_t start = clock.NowMs();
    Trace(Tr(), T_Dev_prt, 500,
          download ? " Dev_Ptr        [%9d] : PrintBitmapDownloadRAM() +overheat wait\n"
                   : " Dev_Ptr        [%9d] : PrintBitmap() +overheat wait\n",
          __LINE__);
    plat::SleepMs(kOverheatStepMs);
    Trace(Tr(), T_Dev_prt, 500, "overheat - check status\n");
    bool timedOut = false;
    while (GetCommRecoverableError(CommChannel)) {
        if (static_cast<double>(clock.NowMs() - start) / 1000.0 > kOverheatLimitSeconds) {
            timedOut = true;
            break;
        }
        plat::SleepMs(kOverheatStepMs);
        Trace(Tr(), T_Dev_prt, 500, "overheat - check status\n");
    }
    if (!timedOut)
        ClearCommUSMError(CommChannel);
    plat::SleepMs(kOverheatSettleMs);
    // A download clears the error and the extended code even after a time-out, since its caller
    // then asks for completion again and lets that decide. After a time-out in a normal print the
    // error stays set.
    if (download || !timedOut) {
        ClearCommUSMError(CommChannel);
        ResultCodeExtended = 0;
    }
    Trace(Tr(), T_Dev_prt, 500, "-overheat wait\n");
    return !timedOut;
}

// Runs in two exchanges: the first selects and, if needed, downloads image 0, the second prints
// it. Nothing is printed unless the first was confirmed. Width is passed on and checked against
// the page as given, without the map mode conversion that SetBitmap applies. Results are returned
// directly, not through Answer.
int32_t SO_PrinterDevice::PrintBitmapDownloadRAM(int32_t station, const std::string& file, int32_t width,
                                                 int32_t alignment)
{
    COposTrace* const tr = Tr();
    Trace(tr, T_Dev_prt, 1000,
          "+Dev_Ptr        [%9d] : PrintBitmapDownloadRAM: station=%ld width=%ld, alignment=%ld \n", __LINE__, station,
          width, alignment);
    // The default of -1 leaves ResultCodeExtended untouched. 0 is a real value here and is
    // written, as happens for a status error with neither cause set.
    auto refuse = [&](int32_t rc, const char* why, int32_t extended = -1) {
        if (extended >= 0)
            ResultCodeExtended = extended;
        Trace(tr, T_Dev_prt, 100, "-Dev_Ptr        [%9d] : PrintBitmapDownloadRAM: %s rc=%ld\n", __LINE__, why, rc);
        return rc;
    };
    int32_t usmExtended = 0;
    if (const int32_t usm = GetUSMErrorResult(&usmExtended); usm != OPOS_SUCCESS)
        return refuse(usm, "automatic status error", usmExtended);
    if (m_myPageModeControl.load())
        return refuse(OPOS_E_ILLEGAL, "page mode");
    const int32_t type = m_myPrinter_type;
    if (PrinterTypeHas(type, PrinterCap::kDleStatus))
        return refuse(OPOS_E_ILLEGAL, "Printer does not support downloaded Bit Images");
    if (station != kStationReceipt || !m_bRecBitmapSupported)
        return refuse(OPOS_E_ILLEGAL, station == kStationSlip && m_bSlpBitmapSupported ? "no support SlipStation"
                                                                                        : "station");
    if (file.empty())
        return refuse(OPOS_E_ILLEGAL, "no file name");
    if (!IsAlignmentLetterCode(alignment))
        return refuse(OPOS_E_ILLEGAL, "alignment");
    // The handle is a temporary that serves only to test that the file can be opened. As this
    // comes before the extension test, a missing "x.png" gives OPOS_E_NOEXIST rather than a bad
    // format.
    if (!plat::OpenForReading(plat::PosixPath(file)).IsOpen())
        return refuse(OPOS_E_NOEXIST, "no such file");
    if (!EndsWithBmp(file.c_str()))
        return refuse(OPOS_E_EXTENDED, "not a .bmp file", OPOS_EPTR_BADFORMAT);
    if (width != PTR_BM_ASIS && width <= 0)
        return refuse(OPOS_E_ILLEGAL, "width");
    if (width > m_MaxStationPageWidth)
        return refuse(OPOS_E_EXTENDED, "width above the page", OPOS_EPTR_TOOBIG);
    if (IsTwoImageType(type, m_LoadBitmapsToFlash))
        return refuse(OPOS_E_ILLEGAL, "BitmapNumber wrong");
    if (!IsNumberedImageType(type, m_LoadBitmapsToFlash))
        return refuse(OPOS_E_ILLEGAL, "unsupported Model");

    // image 0 prepared anew; its bytes go out only when they differ from the image the printer got
    std::vector<uint8_t> image;
    const DownloadImageResult prepared =
        PrepareDownloadImage(file.c_str(), width, {type, ReceiptModel().DotsHoriz, tr}, image, station);
    // Forgetting image 0 keeps the next call from comparing against an earlier one. Every
    // preparation error is returned as OPOS_E_FAILURE, whereas SetBitmap passes on the code it
    // got.
    if (prepared.result != OPOS_SUCCESS) {
        ForgetRamDownloadImage();
        return refuse(OPOS_E_FAILURE, "Read Bitmap File failed");
    }
    // These six bytes select RAM as the target (30, where SetBitmap sends 49 for flash) and then
    // image number 0. They go out even when the image itself is left out.
    std::vector<uint8_t> bytes{0x1D, 0x22, 0x30, 0x1D, 0x23, 0x00};
    {
        CCritSecLock lock(&m_Renderer.m_RenderLock, __func__, __LINE__);
        m_Renderer.m_myKRVColorTest = prepared.colorTest;
        // The comparison must come before the move below, which replaces the stored image. For an
        // unchanged bitmap without automatic status, only 8 bytes are sent: these six and the 1B
        // 76 status request.
        if (image != m_Renderer.m_DownloadImage[0])
            bytes.insert(bytes.end(), image.begin(), image.end());
        m_Renderer.m_DownloadImage[0] = std::move(image);
        m_Renderer.m_BitmapLoaded[0] = 0;
        m_Renderer.m_BitmapStorage[0] = 'R';
    }
    // a download the printer did not confirm leaves nothing behind: the next one sends the image again
    auto failed = [&](int32_t rc, long status) {
        {
            CCritSecLock lock(&m_Renderer.m_RenderLock, __func__, __LINE__);
            m_Renderer.m_BitmapLoaded[0] = 0;
            m_Renderer.m_BitmapStorage[0] = 0;
            m_Renderer.m_DownloadImage[0].clear();
        }
        Trace(tr, T_Dev_prt, 100,
              "-Dev_Ptr        [%9d] : PrintBitmapDownloadRAM: Download to RAM: failed : Status check failed, "
              "status:%x. result=%ld\n",
              __LINE__, status, rc);
        return rc;
    };
    // Prefers the cause reported by automatic status and falls back to OPOS_E_FAILURE, whose value
    // is 111. ResultCodeExtended changes only in the first case.
    auto usmOr111 = [&] {
        int32_t extended = 0;
        const int32_t usm = m_bUSMError.load() ? GetUSMErrorResult(&extended) : OPOS_SUCCESS;
        if (usm != OPOS_SUCCESS) {
            ResultCodeExtended = extended;
            return usm;
        }
        return OPOS_E_FAILURE;
    };

    const plat::COMMTIMEOUTS timeouts = DownloadTimeouts(m_CommTimeouts);
    // Read once, so that the download and the print use the same way of confirming even if the
    // flag changes between them.
    const bool usm = m_bUSMEnabled.load() != 0;
    uint32_t count = 0;
    // Without automatic status, ESC v asks for one status byte, and its arrival shows that the
    // printer has worked through the bytes before it. The start value FF is not among the accepted
    // answers, so an unfilled byte counts as a failure.
    if (!usm) {
        bytes.insert(bytes.end(), {0x1B, 0x76});
        uint8_t answer = 0xFF;
        uint32_t read = 0;
        const bool exchanged = WriteAndWaitForAnswer(CommChannel, bytes.data(), static_cast<uint32_t>(bytes.size()),
                                                     &count, &answer, 1, &read, timeouts) == 1;
        Trace(tr, T_Dev_prt, 1000,
              " Dev_Ptr        [%9d] : PrintBitmapDownloadRAM: Download to RAM:  CP CompletionStatus=%ld\n", __LINE__,
              static_cast<long>(exchanged ? answer : -1));
        // The answers are compared as whole values, not as bit masks: 20 and 01 are accepted, but
        // 21 is not.
        const bool ok = exchanged && (answer == 0x00 || answer == 0x01 || answer == 0x20 || answer == 0x40 ||
                                      answer == 0x60);
        if (!ok)
            return failed(OPOS_E_FAILURE, exchanged ? answer : -1);
    } else {
        const bool written =
            WriteCom(CommChannel, bytes.data(), static_cast<uint32_t>(bytes.size()), &count, timeouts) == 1;
        if (!written || !GetCompletionStatus(static_cast<int32_t>(kDownloadTimeoutMs), true, "PrintBitmapDownloadRAM"))
            return failed(usmOr111(), -1);
    }

    // the print from RAM
    std::vector<uint8_t> print{0x1B, 0x61, Justification(alignment), 0x1D, 0x2F, 0x00};
    // The justification is put back to left after the image so that later text is not shifted. A
    // centred print sends 1B 61 01 1D 2F 00 1B 61 00; a left one is already at 0 and needs no
    // reset.
    if (alignment != -1)
        print.insert(print.end(), {0x1B, 0x61, 0x00});
    {
        CCritSecLock lock(&m_Renderer.m_RenderLock, __func__, __LINE__);
        // From here on the image is confirmed, so the errors below use refuse and not failed. A
        // print that fails keeps the stored image, and a retry with the same file need not send it
        // again.
        m_Renderer.m_BitmapLoaded[0] = '1';
    }
    if (!usm) {
        uint32_t read = 0;
        if (WriteAndWaitForAnswer(CommChannel, print.data(), static_cast<uint32_t>(print.size()), &count, nullptr, 0,
                                  &read, timeouts) != 1)
            return refuse(OPOS_E_FAILURE, "print write failed");
    } else {
        if (WriteCom(CommChannel, print.data(), static_cast<uint32_t>(print.size()), &count, timeouts) != 1)
            return refuse(usmOr111(), "print write failed");
        plat::SleepMs(kAfterRamPrintMs);
        // A flagged status error is returned at once, because waiting would not explain it better.
        // Only a recoverable error leads to the overheat wait, after which a second completion
        // check decides the result.
        if (!GetCompletionStatus(static_cast<int32_t>(kDownloadTimeoutMs), true, "PrintBitmapDownloadRAM")) {
            if (m_bUSMError.load())
                return refuse(usmOr111(), "automatic status error after the print");
            if (GetCommRecoverableError(CommChannel)) {
                OverheatWait(true);
                if (!GetCompletionStatus(static_cast<int32_t>(kDownloadTimeoutMs), true, "PrintBitmapDownloadRAM"))
                    return refuse(OPOS_E_FAILURE, "no completion after the overheat wait");
            }
        }
    }
    Trace(tr, T_Dev_prt, 1000,
          "-Dev_Ptr        [%9d] : PrintBitmapDownloadRAM: Download to RAM: success - result=%ld\n", __LINE__,
          static_cast<long>(OPOS_SUCCESS));
    return OPOS_SUCCESS;
}

// Two-image printers only get the bitmap registered in memory here and nothing is sent. The others
// get it written to flash under its number, and success then needs a completed exchange.
int32_t SO_PrinterDevice::SetBitmap(int32_t bitmapNumber, int32_t station, const char* fileName, int32_t width,
                                    int32_t alignment)
{
    COposTrace* const tr = Tr();
    ResultCode = OPOS_SUCCESS;
    Trace(tr, T_Dev_prt, 1000, "+Dev_Ptr        [%9d] : SetBitmap :  number=%ld, station=%ld width=%ld, alignment=%ld \n",
          __LINE__, bitmapNumber, station, width, alignment);
    auto refuse = [&](int32_t rc, const char* why) {
        Trace(tr, T_Dev_prt, 100, "-Dev_Ptr        [%9d] : SetBitmap : %s - result=%ld\n", __LINE__, why, rc);
        return Answer(rc);
    };
    if (const int32_t rc = RefuseUnusable("SetBitmap"))
        return Answer(rc);
    if (m_myPageModeControl.load())
        return refuse(OPOS_E_ILLEGAL, "page mode");
    if (const int32_t rc = CheckStation(station, false); rc != OPOS_SUCCESS)
        return refuse(rc, "station");
    if (m_myBegInsertion.load() || m_myBegRemoval.load())
        return refuse(OPOS_E_ILLEGAL, "insertion or removal");
    const int32_t type = m_myPrinter_type;
    if (PrinterTypeHas(type, PrinterCap::kDleStatus))
        return refuse(OPOS_E_ILLEGAL, "Printer does not support downloaded Bit Images");
    if (!((station == kStationReceipt && m_bRecBitmapSupported) || (station == kStationSlip && m_bSlpBitmapSupported)))
        return refuse(OPOS_E_ILLEGAL, "station without bitmaps");
    if (fileName == nullptr || *fileName == 0)
        return refuse(OPOS_E_ILLEGAL, "no file name");
    if (!IsAlignmentLetterCode(alignment))
        return refuse(OPOS_E_ILLEGAL, "alignment");
    if (width != PTR_BM_ASIS && width <= 0)
        return refuse(OPOS_E_ILLEGAL, "width");
    // The two groups use different ranges and indexes. Two-image numbers are 1 and 2, kept at
    // index 0 and 1. Flash numbers are 1 to 255, which fit the single number byte and index the
    // arrays directly, leaving entry 0 to the RAM download.
    const bool twoImages = IsTwoImageType(type, m_LoadBitmapsToFlash);
    if (twoImages) {
        if (bitmapNumber != 1 && bitmapNumber != 2)
            return refuse(OPOS_E_ILLEGAL, "BitmapNumber wrong");
    } else if (IsNumberedImageType(type, m_LoadBitmapsToFlash)) {
        if (bitmapNumber < 1 || bitmapNumber > 255)
            return refuse(OPOS_E_ILLEGAL, "BitmapNumber wrong");
    } else {
        return refuse(OPOS_E_ILLEGAL, "unsupported Model");
    }

    // the image first: a file that does not convert changes nothing
    const int32_t dots = width == PTR_BM_ASIS ? PTR_BM_ASIS : MapModeToDots(width, true);
    std::vector<uint8_t> image;
    // The limit in dots comes from the station's own model, so a slip bitmap is prepared for the
    // slip's width. An as-is width bypasses the map mode conversion because it is a marker and not
    // a measure.
    const DownloadImageResult prepared =
        PrepareDownloadImage(fileName, dots, {type, ModelOf(station).DotsHoriz, tr}, image, station);
    if (prepared.result != OPOS_SUCCESS) {
        if (prepared.result == OPOS_E_EXTENDED)
            ResultCodeExtended = prepared.extended;
        Trace(tr, T_Dev_prt, 100, "-Dev_Ptr        [%9d] : SetBitmap : Read Bitmap File failed - result=%ld\n", __LINE__,
              prepared.result);
        return Answer(prepared.result);
    }
    const auto number = static_cast<size_t>(bitmapNumber);
    if (twoImages) {
        CCritSecLock lock(&m_Renderer.m_RenderLock, __func__, __LINE__);
        m_Renderer.m_myKRVColorTest = prepared.colorTest;
        m_Renderer.m_RamBitmap[number - 1] = std::move(image);
        m_Renderer.m_RamBitmapAlignment[number - 1] = alignment;
        // Bitmap numbers start at 1, so 0 names neither of the two registered images.
        m_Renderer.m_LastRamBitmap = 0;
        Trace(tr, T_Dev_prt, 1000, "-Dev_Ptr        [%9d] : SetBitmap : RAM bitmap %ld registered\n", __LINE__,
              bitmapNumber);
        return Answer(OPOS_SUCCESS);
    }

    // For number 5 the command starts 1D 22 49 1D 23 05, followed by the image and the ESC v
    // request. It has to be assembled before the image is moved into m_DownloadImage, which leaves
    // the local vector without its contents.
    std::vector<uint8_t> bytes{0x1D, 0x22, 0x49, 0x1D, 0x23, static_cast<uint8_t>(bitmapNumber)};
    bytes.insert(bytes.end(), image.begin(), image.end());
    bytes.insert(bytes.end(), {0x1B, 0x76});
    {
        CCritSecLock lock(&m_Renderer.m_RenderLock, __func__, __LINE__);
        m_Renderer.m_myKRVColorTest = prepared.colorTest;
        m_Renderer.m_DownloadImage[number] = std::move(image);
        m_BitmapAlignment[number] = alignment == -3 ? 'R' : alignment == -2 ? 'C' : 'L';
        // The number counts as not loaded while the exchange runs, since the lock is released in
        // between. The mark becomes '1' only after the printer has answered; if the exchange
        // fails, it stays 0.
        m_Renderer.m_BitmapLoaded[number] = 0;
        m_Renderer.m_BitmapStorage[number] = 'F';
    }
    uint8_t answer = 0;
    uint32_t written = 0, read = 0;
    if (WriteAndWaitForAnswer(CommChannel, bytes.data(), static_cast<uint32_t>(bytes.size()), &written, &answer, 1,
                              &read, DownloadTimeouts(m_CommTimeouts)) != 1) {
        Trace(tr, T_Dev_prt, 100, "-Dev_Ptr        [%9d] : SetBitmap : Select download to flash: failed\n", __LINE__);
        return Answer(OPOS_E_FAILURE);
    }
    {
        // the answer's value says nothing about the download
        CCritSecLock lock(&m_Renderer.m_RenderLock, __func__, __LINE__);
        m_Renderer.m_BitmapLoaded[number] = '1';
    }
    Trace(tr, T_Dev_prt, 1000, "-Dev_Ptr        [%9d] : SetBitmap : Select download to flash: success\n", __LINE__);
    return Answer(OPOS_SUCCESS);
}

// Stores the logo after binary conversion but before escape translation; the translated bytes are
// used only for checking and tracing. The location is tested last, so faulty data is reported
// ahead of a wrong location.
int32_t SO_PrinterDevice::SetLogo(int32_t location, const char* data, int32_t length)
{
    COposTrace* const tr = Tr();
    ResultCode = OPOS_SUCCESS;
    Trace(tr, T_Dev_prt, 1000, "+Dev_Ptr        [%9d] : SO_POSPrinter : SetLogo\n", __LINE__);
    // Null data or a negative length is treated as empty input, so the trace and the copy below
    // never read through a null pointer.
    if (data == nullptr || length < 0)
        length = 0;
    TraceData(tr, data, length);
    if (const int32_t rc = RefuseUnusable("SetLogo"))
        return Answer(rc);
    if (m_myPageModeControl.load() || m_myBegInsertion.load() || m_myBegRemoval.load()) {
        Trace(tr, T_Dev_prt, 100, "-Dev_Ptr        [%9d] : SetLogo: page mode, insertion or removal\n", __LINE__);
        return Answer(OPOS_E_ILLEGAL);
    }
    const char* converted = data;
    int32_t convertedLength = length;
    std::unique_ptr<char[]> owned;
    // Until conversion changes it, converted points at the caller's data. The owned buffer is
    // declared at method level so that it is still alive when the logo is copied from converted.
    if (const int32_t rc = BinaryConvert(&converted, &convertedLength, data, length, &owned, BinaryConversion);
        rc != OPOS_SUCCESS)
        return Answer(rc);
    // The translation checks the data as receipt print data and leaves the rendering state as it
    // found it: the logo is translated once more where it is printed, and what it selects belongs
    // to that print.
    std::vector<uint8_t> translated;
    int32_t rc = OPOS_SUCCESS;
    {
        // Saving, translating and restoring happen under one lock, so no other holder of it can
        // see the marks this trial run sets.
        CCritSecLock lock(&m_Renderer.m_RenderLock, __func__, __LINE__);
        const CPrinterRenderer::Marks saved = m_Renderer.SaveMarks();
        int32_t extra = 0;
        rc = ChangeESC(kStationReceipt, reinterpret_cast<const uint8_t*>(converted),
                       static_cast<size_t>(std::max(convertedLength, 0)), translated, extra);
        m_Renderer.RestoreMarks(saved);
    }
    if (rc != OPOS_SUCCESS) {
        Trace(tr, T_Dev_prt, 100, "-Dev_Ptr        [%9d] : SetLogo: ChangeESC failed rc=%ld\n", __LINE__, rc);
        return Answer(rc);
    }
    TraceData(tr, reinterpret_cast<const char*>(translated.data()), static_cast<int32_t>(translated.size()));
    // The copy is made outside the lock, which then covers just a vector move.
    std::vector<uint8_t> logo(converted, converted + std::max(convertedLength, 0));
    {
        CCritSecLock lock(&m_Renderer.m_RenderLock, __func__, __LINE__);
        if (location == 1)
            m_Renderer.m_TopLogo = std::move(logo);
        else if (location == 2)
            m_Renderer.m_BottomLogo = std::move(logo);
        else
            rc = OPOS_E_ILLEGAL;
    }
    if (rc != OPOS_SUCCESS) {
        Trace(tr, T_Dev_prt, 100, "Dev_Ptr : SetLogo:Parameter:Location -\n");
        return Answer(rc);
    }
    Trace(tr, T_Dev_prt, 1000, "-Dev_Ptr        [%9d] : SO_POSPrinter : SetLogo rc=%d\n", __LINE__, 0);
    return Answer(OPOS_SUCCESS);
}

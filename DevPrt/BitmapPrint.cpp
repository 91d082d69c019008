// Bitmap printing: PrintBitmap (a BMP file) and PrintMemoryBitmap (a BMP image in an OPOS string)
// print a picture at once, in bit-image bands or colour raster rows through the bitmap manager; with
// the improved option the receipt prints a file from the printer's image RAM instead (at once,
// queued for AsyncSend, or collected by an open transaction).
#include "DevPrt/SO_PrinterDevice.h"

#include "DevPrt/BitmapBands.h"
#include "DevPrt/BitmapDownload.h"
#include "DevPrt/bitmap_picture.h"
#include "comm/buffers.h"
#include "core/binary_convert.h"
#include "core/narrow_text.h"
#include "core/opos.h"
#include "core/trace.h"
#include "platform/codepage.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

// The pictures of PrintBitmap, kept by the printer so that their buffers are reused.
struct BitmapWork {
    // Both are shared by every call that prints through the bands, so they are used only with
    // m_bitmapWorkLock held, from opening the file until the picture is printed.
    CBitmapPicture file;
    COneBitPicture oneBit;
};

namespace {

// Goes into each job PrintBitmapBMP makes, a band or a whole colour raster; the jobs that print
// from image RAM get kRamJobTimeoutMs instead.
constexpr int32_t kBandExtraTimeoutMs = 5000;
constexpr int32_t kRamJobTimeoutMs = 50;
constexpr int32_t kLockForRamPrintMs = 100;
constexpr uint32_t kCompletionAfterRamPrintMs = 1000;
constexpr int kHexLogLevel = 1000;
constexpr int kRawLogLevel = 1001;

// The bitmap debug log of one call: at trace level 1000 (hex) or 1001 (raw) a dump beside the trace
// file, named after it and the picture (`<trace file>.<picture's name>_w<width>_a<alignment>.txt`),
// never beside the picture, whose folder may be anyone's; none without a trace file. Closed when the
// call ends, whatever the trace level is by then.
class ScopedBitmapLog {
public:
    // Opens the printer's own log object, not a private one: PrintBitmapBMP finds it through
    // m_BitmapDebugLog.IsOpen() and writes the bands there. A log that cannot be opened is traced,
    // and printing goes on without it.
    ScopedBitmapLog(CBitmapDebugLog& log, COposTrace* trace, const char* file, int32_t width, int32_t alignment)
        : m_log(log)
    {
        const int level = trace ? trace->Level() : 0;
        // The match is exact, so a higher level such as 2000 opens no dump. A null trace counts as
        // level 0.
        if (level != kHexLogLevel && level != kRawLogLevel)
            return;
        const bool raw = level == kRawLogLevel;
        const std::string_view path(file ? file : "");
        // Both separators count because the name may be a Windows path: "C:\img\logo.bmp" with
        // width 200 and alignment -2 gives "logo.bmp_w200_a2.txt" at level 1000, and the same with
        // ".bin" at level 1001.
        const size_t cut = path.find_last_of("/\\");
        const std::string_view picture = cut == std::string_view::npos ? path : path.substr(cut + 1);
        char suffix[64];
        // Widened to 64 bits before abs, since the absolute value of INT32_MIN does not fit in 32
        // bits. The sign is dropped, so alignments 2 and -2 both give "_a2".
        std::snprintf(suffix, sizeof suffix, "_w%u_a%u.%s", static_cast<unsigned>(std::abs(int64_t{width})),
                      static_cast<unsigned>(std::abs(int64_t{alignment})), raw ? "bin" : "txt");
        const std::string name = std::string(picture) + suffix;
        std::string why;
        if (!m_log.Open(trace, name, &why)) {
            Trace(trace, T_Dev_prt, 100, "-Dev_Ptr        [%9d] : PrintBitmapBMP bmp log open failed: %s\n",
                  __LINE__, why);
            return;
        }
        // The marker line heads the hex dump; a raw dump gets none, so that it holds nothing but
        // the bytes of the jobs.
        if (!raw) {
            static constexpr uint8_t kHeader[] = {'[', 'H', 'E', 'X', ']', '\n'};
            m_log.WriteDumpFile(kHeader);
        }
    }
    ~ScopedBitmapLog() { m_log.Close(); }
    ScopedBitmapLog(const ScopedBitmapLog&) = delete;
    ScopedBitmapLog& operator=(const ScopedBitmapLog&) = delete;

private:
    CBitmapDebugLog& m_log;
};

// Any station other than the single receipt or slip gives false, whatever the capabilities say.
bool HasBitmapCapability(const SO_PrinterDevice& p, int32_t station)
{
    return (station == kStationReceipt && p.CapRecBitmap.load()) || (station == kStationSlip && p.CapSlpBitmap.load());
}

// The slip printers that place a centred or right-aligned picture by its offset.
bool PlacesSlipByOffset(int32_t type)
{
    return PrinterTypeHas(type, PrinterCap::kStandardSlip);
}

// The checks of both print methods after the device's state: 0, or the refusal with its reason.
int32_t StationRefused(SO_PrinterDevice& p, int32_t station, const char*& why)
{
    // Inside a transaction CheckStation is skipped, but the state and capability checks below
    // still apply. The reason is set before the call so that a refusal has its text ready.
    if (!p.m_myTransControl.load()) {
        why = "station";
        if (const int32_t rc = p.CheckStation(station, false); rc != OPOS_SUCCESS)
            return rc;
    }
    // The first condition that holds names the reason, and null means that nothing refuses; the
    // return value follows from that pointer alone.
    why = p.m_myBegInsertion.load() || p.m_myBegRemoval.load() ? "insertion or removal"
          : p.m_merkRotate.load() != 0                          ? "rotated printing"
          : !HasBitmapCapability(p, station)                    ? "station without bitmaps"
                                                                : nullptr;
    return why ? OPOS_E_ILLEGAL : OPOS_SUCCESS;
}

// The alignment and the width in dots at the station's resolution (PTR_BM_ASIS kept): 0, or 106
// with its reason for an alignment below -3 or a placed picture beyond the station.
int32_t PlacementRefused(SO_PrinterDevice& p, int32_t station, int32_t width, int32_t alignment, int64_t& widthDots,
                         const char*& why)
{
    // The reason is set ahead of each test, so it is not null after success either; callers must
    // go by the return value.
    why = "alignment";
    if (alignment < -3)
        return OPOS_E_ILLEGAL;
    p.SetMaxStationQualityAndWidthInDots(station);
    // A width that comes out as zero or negative is not refused here; the callers test that
    // themselves, and PTR_BM_ASIS is kept as a marker, not a measure.
    widthDots = width == PTR_BM_ASIS ? PTR_BM_ASIS : p.MapModeToDotsByDpi(width);
    why = "width and position beyond the station";
    // Alignments -1 to -3 are positions, not distances, and skip this test. With 576 dots, 400
    // wide at 176 just fits and 400 at 200 is refused. PTR_BM_ASIS counts as 0 because the
    // picture's width is not known yet; PrintBitmapBMP repeats the test with the real one. The sum
    // is 64-bit so that large values cannot wrap.
    if (alignment >= 0 &&
        (width == PTR_BM_ASIS ? 0 : widthDots) + int64_t{p.MapModeToDots(alignment, true)} > p.ModelOf(station).DotsHoriz)
        return OPOS_E_ILLEGAL;
    return OPOS_SUCCESS;
}

} // namespace

// Tells whether the low byte of each character can stand for a data byte. High bytes 00 and 80 to
// FF pass, so 0x0042 and 0xFF89 are narrow, while 0x0141 makes the whole string wide. An empty
// string is narrow.
bool SO_PrinterDevice::IsNarrowData(plat::BSTR text)
{
    for (char16_t c : plat::BstrView(text)) {
        const unsigned high = static_cast<unsigned>(c) >> 8;
        if (high >= 0x01 && high <= 0x7F)
            return false;
    }
    return true;
}

// Prints a file without any conversion: the picture must already have a form the overload below
// accepts. A failed read passes on the picture's own result and extended codes.
int32_t SO_PrinterDevice::PrintBitmapBMP(int32_t station, const char* path, int32_t alignment)
{
    CBitmapPicture picture;
    if (!picture.Open(path)) {
        ResultCodeExtended = picture.ResultCodeExtended();
        return Answer(picture.ResultCode());
    }
    return PrintBitmapBMP(station, picture, alignment);
}

// The common end of PrintBitmap and PrintMemoryBitmap. It expects a prepared picture, either 1-bit
// or, on colour raster types, black and white in up to 8 bits, works out its place, gathers the
// jobs in the bitmap manager and has them printed together. It does not scale: a picture wider
// than the station is refused.
int32_t SO_PrinterDevice::PrintBitmapBMP(int32_t station, const CBitmapPicture& picture, int32_t alignment)
{
    COposTrace* const tr = Tr();
    Trace(tr, T_Dev_prt, 1000, "+Dev_Ptr        [%9d] : PrintBitmapBMP: station=%ld, alignment=%ld\n", __LINE__, station,
          alignment);
    // Jobs pile up in the manager until print, so leftovers of an earlier call must go before this
    // picture's jobs are added.
    m_PrintBitmapMgr.ClearPrintData();
    const int32_t type = m_myPrinter_type;
    const int32_t bits = picture.BitCount();
    const StationModel& model = ModelOf(station);
    const int32_t dots = model.DotsHoriz;
    if (bits > 8) {
        Trace(tr, T_Dev_prt, 100, "-Dev_Ptr        [%9d] : PrintBitmapBMP: dibbitcount > 8 rc=%ld\n", __LINE__,
              OPOS_E_ILLEGAL);
        return Answer(OPOS_E_ILLEGAL);
    }
    if (bits > 1 && !IsColourRasterType(type))
        return Answer(OPOS_E_ILLEGAL);
    const int32_t width = picture.Width();
    if (width > dots) {
        ResultCodeExtended = OPOS_EPTR_TOOBIG;
        return Answer(OPOS_E_EXTENDED);
    }

    // justification and left offset
    if (alignment == -3 && station == kStationReceipt &&
        OlderReceiptForms(type, m_ZQ71EmulatingZQ72, m_ZQ68EmulatingZQ62) &&
        width > ReceiptModel().DotsHoriz - 8)
        alignment = -1;
    // n is the justification sent with 1B 61: 0 left, 1 centred, 2 right. On the older receipt
    // forms a right-aligned picture wider than DotsHoriz - 8 has become -1 above, so it keeps n =
    // 0 and offset 0; with 576 dots that starts at a width of 569.
    int32_t n = 0;
    int64_t offset = 0;
    // Such a slip stays left-justified (n = 0) and the picture is moved by offset instead. At most
    // one of n and offset ends up nonzero, otherwise the picture would be shifted twice.
    const bool slipByOffset = station == kStationSlip && PlacesSlipByOffset(type);
    // By offset, a picture 200 wide on a 600-dot slip starts at dot 200, which is (600 - 200) / 2.
    if (alignment == -2) {
        if (slipByOffset)
            offset = (SlipModel().DotsHoriz - width) / 2;
        else
            n = 1;
    } else if (alignment == -3) {
        // One dot stays free at the right: 200 wide on 600 dots starts at 399. Without the lower
        // limit a 600-dot picture would get -1 and be refused below.
        if (slipByOffset)
            offset = std::max<int64_t>(int64_t{SlipModel().DotsHoriz} - width - 1, 0); // a full-width picture stays whole
        else
            n = 2;
    } else if (alignment >= 0) {
        offset = MapModeToDots(alignment, true);
    }
    // Tests the picture's real width, which also covers PTR_BM_ASIS, and guarantees that the later
    // casts of offset to 32 bits lose nothing.
    if (offset < 0 || offset + width > dots)
        return Answer(OPOS_E_ILLEGAL);

    if (bits == 1) {
        std::vector<uint8_t> head;
        int32_t state = 0;
        {
            // The renderer's alignment and its letter quality flags are read and reset under its
            // lock, so that they belong together; the lock is released before the bands are built.
            CCritSecLock lock(&m_Renderer.m_RenderLock, __func__, __LINE__);
            // Kept for the end of the picture: the renderer's own record is not changed here, so
            // the printer must be put back to this value afterwards.
            state = m_Renderer.m_EscAlignment.load();
            if (n != state)
                head.insert(head.end(), {0x1B, 0x61, static_cast<uint8_t>(n)});
            // A pending change of letter quality travels with the picture. Its flag is cleared in
            // the same step, so that the command is not issued a second time.
            if (station == kStationReceipt && m_Renderer.m_RecLQChanged) {
                head.insert(head.end(), {0x1B, 0x55, static_cast<uint8_t>(RecLetterQuality.load() ? 1 : 0)});
                m_Renderer.m_RecLQChanged = 0;
            } else if (station == kStationSlip && m_Renderer.m_SlpLQChanged) {
                head.insert(head.end(), {0x1B, 0x55, static_cast<uint8_t>(SlpLetterQuality.load() ? 1 : 0)});
                m_Renderer.m_SlpLQChanged = 0;
            }
        }
        std::vector<std::vector<uint8_t>> bands =
            BuildMonochromeBands(picture, {type, &model, static_cast<int32_t>(offset), n});
        const bool hexLog = Tr() && Tr()->Level() == kHexLogLevel;
        // Logs the bytes first, because the job then takes them over by move.
        auto add = [&](std::vector<uint8_t> bytes) {
            if (m_BitmapDebugLog.IsOpen()) {
                if (hexLog)
                    m_BitmapDebugLog.WriteHexDumpFile(bytes);
                else
                    m_BitmapDebugLog.WriteDumpFile(bytes);
            }
            CPrintData job(std::move(bytes), station, kBandExtraTimeoutMs, false);
            job.MarkAsBitmap();
            m_PrintBitmapMgr.AddPrintData(std::move(job));
        };
        // The setup commands go into the first band's own job, in front of its data, so they take
        // effect before any dots are printed.
        for (size_t b = 0; b < bands.size(); ++b) {
            if (b == 0)
                bands[b].insert(bands[b].begin(), head.begin(), head.end());
            Trace(tr, T_Dev_prt, 1000, " Dev_Ptr        [%9d] : PrintBitmapBMP: KRVColorBit == 1 curLine=%ld\n",
                  __LINE__, static_cast<long>(b));
            add(std::move(bands[b]));
        }
        std::vector<uint8_t> closing;
        // Restores the justification the renderer believes is set; without it, text after the
        // picture would come out centred or right-aligned. When nothing was changed, the closing
        // job is added with no bytes.
        if (n != state)
            closing = {0x1B, 0x61, static_cast<uint8_t>(state)};
        add(std::move(closing));
    } else {
        if (!picture.IsBlackAndWhiteOnly())
            return Answer(OPOS_E_ILLEGAL);
        // Colour rows are placed in whole bytes of 8 dots: 576 dots give 72 bytes a row, and a
        // picture 100 dots wide takes 13, the last one partly used.
        const int32_t rowBytes = dots / 8;
        const int32_t xB = (width + 7) / 8;
        // Bytes to leave free at the left, since no justification command is sent for colour rows.
        // With 72 bytes a row and a 13-byte picture, right gives 59 and centred 29. An offset is
        // rounded down to a byte: 100 dots become 12 bytes, or 96 dots.
        int32_t o = 0;
        if (alignment == -3 && n == 2)
            o = rowBytes - xB;
        else if (alignment == -2 && n == 1)
            o = (rowBytes - xB) / 2;
        else if (alignment >= 0 || slipByOffset)
            o = static_cast<int32_t>(offset / 8);
        // The lower limit matters when the station's width is not a multiple of 8: 580 dots give
        // 72 bytes a row, but a 580-dot picture needs 73, and right alignment would start at -1.
        CPrintData job(BuildColourRaster(picture, rowBytes, std::max(o, 0)), station, kBandExtraTimeoutMs, false);
        job.MarkAsBitmap();
        m_PrintBitmapMgr.AddPrintData(std::move(job));
    }

    // Read once, so that status polling switched off for a synchronous print is switched on again
    // even if the mode changes meanwhile.
    const bool async = m_AsyncMode.load() != 0;
    if (!async)
        m_myStatusPolling = 0;
    const int32_t rc = m_PrintBitmapMgr.print(*this);
    if (!async)
        m_myStatusPolling = 1;
    Trace(tr, T_Dev_prt, 1000, "-Dev_Ptr        [%9d] : PrintBitmapBMP: rc=%ld\n", __LINE__, rc);
    return Answer(rc);
}

// Checks the device, station, paper and placement first, then takes one of two ways. The improved
// option on the receipt outside page mode hands the file name on for printing from image RAM;
// otherwise the picture is read and prepared here and goes to PrintBitmapBMP.
int32_t SO_PrinterDevice::PrintBitmap(int32_t station, const char* fileName, int32_t width, int32_t alignment)
{
    COposTrace* const tr = Tr();
    ResultCode = OPOS_SUCCESS;
    const char* file = fileName ? fileName : "";
    Trace(tr, T_Dev_prt, 1000, "+Dev_Ptr        [%9d] : PrintBitmap: station=%ld, Filename=%s, width=%ld, alignment=%ld\n",
          __LINE__, station, file, width, alignment);
    // The default of -1 leaves ResultCodeExtended as it is; refusals with OPOS_E_EXTENDED pass the
    // code that explains them.
    auto refuse = [&](int32_t rc, const char* why, int32_t extended = -1) {
        if (extended >= 0)
            ResultCodeExtended = extended;
        Trace(tr, T_Dev_prt, 100, "-Dev_Ptr        [%9d] : PrintBitmap: %s rc=%ld\n", __LINE__, why, rc);
        return Answer(rc);
    };
    if (const int32_t rc = RefuseUnusable("PrintBitmap"))
        return Answer(rc);
    const bool transaction = m_myTransControl.load() != 0;
    const bool pageMode = m_myPageModeControl.load() != 0;
    const char* why = nullptr;
    if (const int32_t rc = StationRefused(*this, station, why))
        return refuse(rc, why);
    // Paper and cover are tested only for a synchronous call. The slip is tested only outside
    // transactions and page mode, the receipt in either case. Paper comes before the cover, so an
    // open cover on an empty station is reported as empty.
    if (!m_AsyncMode.load()) {
        if (station == kStationSlip && !transaction && !pageMode) {
            if (m_SlpEmpty.load())
                return refuse(OPOS_E_EXTENDED, "slip empty", OPOS_EPTR_SLP_EMPTY);
            if (m_CoverOpen.load())
                return refuse(OPOS_E_EXTENDED, "cover open", OPOS_EPTR_COVER_OPEN);
        } else if (station == kStationReceipt) {
            if (m_RecEmpty.load())
                return refuse(OPOS_E_EXTENDED, "receipt empty", OPOS_EPTR_REC_EMPTY);
            if (m_CoverOpen.load())
                return refuse(OPOS_E_EXTENDED, "cover open", OPOS_EPTR_COVER_OPEN);
        }
    }
    if (*file == 0)
        return refuse(OPOS_E_ILLEGAL, "no file name");
    int64_t widthDots = 0;
    if (const int32_t rc = PlacementRefused(*this, station, width, alignment, widthDots, why))
        return refuse(rc, why);
    // The 64-bit width is limited, not cut off, so that a huge value cannot wrap round into a
    // plausible small one. PTR_BM_ASIS passes unchanged.
    const auto dotsWidth = static_cast<int32_t>(std::clamp<int64_t>(widthDots, INT32_MIN, INT32_MAX));

    if (m_improvedPrintBitmap.load() && station == kStationReceipt && !pageMode) {
        // Within a transaction the job is only added to the transaction's list, and the method
        // answers the ResultCode it finds, which was set to success at the start.
        if (transaction) {
            m_TransactionMgr.AddPrintData(CPrintData(*this, station, file, dotsWidth, alignment, {}, kStationReceipt,
                                                     kRamJobTimeoutMs, false));
        } else if (m_AsyncMode.load()) {
            // The asynchronous print consists of this single job, so earlier jobs are removed
            // first.
            m_PrintBitmapMgr.ClearPrintData();
            m_PrintBitmapMgr.AddPrintData(CPrintData(*this, station, file, dotsWidth, alignment, {}, kStationReceipt,
                                                     kRamJobTimeoutMs, true));
            ResultCode = m_PrintBitmapMgr.print(*this);
        } else {
            int32_t extended = 0;
            ResultCode = GetRTStatusOmitDTR(&extended, nullptr, nullptr, true);
            // A recoverable port error gets one wait and a second look. If it persists the call
            // ends here with the status result; otherwise printing goes on and its result replaces
            // this one.
            if (ResultCode.load() != OPOS_SUCCESS && GetCommRecoverableError(CommChannel)) {
                OverheatWait(false);
                if (GetCommRecoverableError(CommChannel)) {
                    Trace(tr, T_Dev_prt, 100, "-Dev_Ptr        [%9d] : PrintBitmap:GetRTStatus ret rc=%ld\n", __LINE__,
                          ResultCode.load());
                    return ResultCode.load();
                }
            }
            // the exchanges lock the port for themselves; the lock here keeps the download and the
            // print together, and is let go only when it was had
            const bool locked = LockCom(CommChannel, kLockForRamPrintMs) == 1;
            // Runs whether or not the lock was obtained.
            const int32_t rc = PrintBitmapDownloadRAM(kStationReceipt, file, dotsWidth, alignment);
            if (locked)
                UnLockCom(CommChannel);
            ResultCode = rc;
            // Completion is asked for only after a successful print. If it is not confirmed, a
            // fresh status decides the result, and that may still be success.
            if (rc == OPOS_SUCCESS &&
                !GetCompletionStatus(static_cast<int32_t>(kCompletionAfterRamPrintMs), true, "PrintBitmap"))
                ResultCode = GetRTStatusOmitDTR(&extended, nullptr, nullptr, true);
            // The outcome of clearing the printer's error replaces the print's result. The
            // extended code starts from the current one, and both are stored together.
            if (ResultCode.load() != OPOS_SUCCESS && m_bUSMEnabled.load() && m_bUSMError.load()) {
                int32_t recoveredExtended = ResultCodeExtended.load();
                const int32_t recovered = ClearPrinterError(&recoveredExtended);
                StoreResult({recovered, recoveredExtended});
            }
        }
        Trace(tr, T_Dev_prt, 1000, "-Dev_Ptr        [%9d] : PrintBitmap: ResultCode=%ld\n", __LINE__, ResultCode.load());
        return ResultCode.load();
    }

    // classic: bands from the picture, in buffers the printer keeps from one picture to the next
    std::lock_guard work(m_bitmapWorkLock);
    // Made at the first picture printed this way and kept from then on; the lock above, held until
    // the method returns, also covers this creation.
    if (!m_bitmapWork)
        m_bitmapWork = std::make_shared<BitmapWork>();
    CBitmapPicture& picture = m_bitmapWork->file;
    // Every read failure becomes OPOS_E_ILLEGAL here, unlike the path overload of PrintBitmapBMP,
    // which passes on the picture's own codes.
    if (!picture.Open(file))
        return refuse(OPOS_E_ILLEGAL, "cannot read the file");
    // A small positive width can still come to 0 dots. This is tested after the file is opened, so
    // an unreadable file is reported first.
    if (width != PTR_BM_ASIS && widthDots <= 0)
        return refuse(OPOS_E_ILLEGAL, "width");
    // Must stay in scope until PrintBitmapBMP returns, because the bands are logged there.
    // Declared after the work lock, it is closed before that lock is released.
    ScopedBitmapLog log(m_BitmapDebugLog, tr, file, width, alignment);
    COneBitPicture& oneBit = m_bitmapWork->oneBit;
    if (const int32_t rc = oneBit.Make(picture, dotsWidth, tr); rc != OPOS_SUCCESS)
        return refuse(rc, "conversion failed");
    // Happens with PTR_BM_ASIS and a bit count that no preparation step handles. The answer is
    // OPOS_E_NOEXIST here, whereas PrintMemoryBitmap answers OPOS_E_ILLEGAL.
    if (oneBit.Get() == nullptr)
        return refuse(OPOS_E_NOEXIST, "bit count not printable");
    const int32_t rc = PrintBitmapBMP(station, *oneBit.Get(), alignment);
    Trace(tr, T_Dev_prt, 1000, "-Dev_Ptr        [%9d] : PrintBitmap: ResultCode=%ld\n", __LINE__, rc);
    return rc;
}

// Turns the string into image bytes, attaches a picture to them and prepares and prints it as
// PrintBitmap does in its band printing. It uses local pictures instead of the kept buffers, has
// no image RAM path and does not test paper or cover itself.
int32_t SO_PrinterDevice::PrintMemoryBitmap(int32_t station, plat::BSTR data, int32_t type, int32_t width,
                                            int32_t alignment)
{
    COposTrace* const tr = Tr();
    // as PrintBitmap: a transaction's SendRouter answers the ResultCode it finds
    ResultCode = OPOS_SUCCESS;
    Trace(tr, T_Dev_prt, 1000,
          "+Dev_Ptr        [%9d] : PrintMemoryBitmap: Station=%d, type=%ld, width=%ld, alignment=%ld\n", __LINE__, station,
          type, width, alignment);
    auto refuse = [&](int32_t rc, const char* why) {
        Trace(tr, T_Dev_prt, 100, "-Dev_Ptr        [%9d] : PrintMemoryBitmap: %s rc=%ld\n", __LINE__, why, rc);
        return Answer(rc);
    };
    if (type != PTR_BMT_BMP) { // a BMP image is the only type
        ResultCodeExtended = OPOS_EPTR_BADFORMAT;
        return refuse(OPOS_E_EXTENDED, "type");
    }
    if (plat::BstrLen(data) == 0)
        return refuse(OPOS_E_ILLEGAL, "no data");

    // the image bytes, by their real length
    CNarrowText narrow(data, CharacterSet.load(), tr);
    // Points into narrow at first and, after a conversion, possibly into owned; both must live
    // until the bytes have been copied into image.
    const char* converted = narrow.Text();
    int32_t convertedLength = narrow.Length();
    std::unique_ptr<char[]> owned;
    if (BinaryConversion != 0) {
        if (const int32_t rc = BinaryConvert(&converted, &convertedLength, narrow.Text(), narrow.Length(), &owned,
                                             BinaryConversion);
            rc != OPOS_SUCCESS)
            return refuse(rc, "binary conversion");
    }
    std::vector<uint8_t> image;
    // A wide string goes through the ANSI code page even when BinaryConversion is set; the
    // converted bytes are used only for narrow data. With neither, the low byte of each character
    // is taken, so 0xFF89 gives 89.
    if (!IsNarrowData(data)) {
        std::string ansi;
        if (!WideToBytes(plat::AnsiCodePage(), plat::BstrView(data), &ansi))
            return refuse(OPOS_E_ILLEGAL, "conversion to ANSI");
        image.assign(ansi.begin(), ansi.end());
    } else if (BinaryConversion != 0) {
        // A negative length would put the end before the start, so it counts as empty.
        image.assign(converted, converted + std::max(convertedLength, 0));
    } else {
        for (char16_t c : plat::BstrView(data))
            image.push_back(static_cast<uint8_t>(c & 0xFF));
    }
    // 54 bytes are the BMP file header (14) and info header (40), so the fields read here exist.
    // This is for the trace alone; a shorter image goes on and is judged by Attach.
    if (image.size() >= 54) {
        auto u16 = [&](size_t at) { return unsigned(image[at] | (image[at + 1] << 8)); };
        // Little-endian: 36 00 00 00 reads as 54. The top byte is made unsigned before the shift,
        // since a value of 128 or more would overflow a signed int.
        auto u32 = [&](size_t at) { return long(image[at] | (image[at + 1] << 8) | (image[at + 2] << 16) | (uint32_t(image[at + 3]) << 24)); };
        Trace(tr, T_Dev_prt, 1000, "size=%ld, bmpheader.bfType=%c%c bfSize=%ld bfOffBits=%ld biBitCount=%ld",
              static_cast<long>(image.size()), image[0], image[1], u32(2), u32(10), static_cast<long>(u16(28)));
    }
    if (tr && tr->Level() >= 2000) { // the string as the application passed it
        const std::u16string_view text = plat::BstrView(data);
        // The limit is in bytes, so at most 64 UTF-16 units are shown.
        const long head = static_cast<long>(std::min<size_t>(128, text.size() * sizeof(char16_t)));
        tr->TraceHexRows(nullptr, head, reinterpret_cast<const uint8_t*>(text.data()));
    }
    if (tr && tr->Level() >= 1000 && !image.empty())
        tr->TraceHexRows(nullptr, static_cast<long>(image.size()), image.data());

    // The device is checked only after decoding and tracing, so a refused call still leaves its
    // data in the trace, and a wrong type or empty data is reported before any device state.
    if (const int32_t rc = RefuseUnusable("PrintMemoryBitmap"))
        return Answer(rc);
    const char* why = nullptr;
    if (const int32_t rc = StationRefused(*this, station, why))
        return refuse(rc, why);
    int64_t widthDots = 0;
    if (const int32_t rc = PlacementRefused(*this, station, width, alignment, widthDots, why))
        return refuse(rc, why);
    if (width != PTR_BM_ASIS && widthDots <= 0)
        return refuse(OPOS_E_ILLEGAL, "width");

    CBitmapPicture picture;
    // The picture is built on the bytes in image, which therefore stays in scope until printing
    // has returned.
    if (picture.Attach(image.data(), image.size()) != OPOS_SUCCESS)
        return refuse(OPOS_E_ILLEGAL, "not a BMP image");
    COneBitPicture oneBit;
    const auto dotsWidth = static_cast<int32_t>(std::clamp<int64_t>(widthDots, INT32_MIN, INT32_MAX));
    if (const int32_t rc = oneBit.Make(picture, dotsWidth, tr); rc != OPOS_SUCCESS)
        return refuse(rc, "conversion failed");
    if (oneBit.Get() == nullptr)
        return refuse(OPOS_E_ILLEGAL, "bit count not printable");
    // The caller's original alignment is passed, not dots: PrintBitmapBMP converts it itself, and
    // converting it here too would scale it twice.
    const int32_t rc = PrintBitmapBMP(station, *oneBit.Get(), alignment);
    Trace(tr, T_Dev_prt, 1000, "-Dev_Ptr        [%9d] : PrintMemoryBitmap: ResultCode=%ld\n", __LINE__, rc);
    return rc;
}

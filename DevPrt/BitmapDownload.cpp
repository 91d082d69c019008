// Download images of BMP pictures, prepared in memory.
#include "DevPrt/BitmapDownload.h"

#include "DevPrt/bitmap_convert.h"
#include "comm/printer_types.h"
#include "core/opos.h"
#include "core/trace.h"
#include "platform/mono_stretch.h"

#include <algorithm>
#include <new>

namespace {

constexpr int kTraceLevel = 1000;

bool IsSourceBitCount(int32_t bits)
{
    return bits == 16 || bits == 24 || bits == 32;
}

int32_t ConvertTo8(const CBitmapPicture& source, CBitmapPicture& result)
{
    // The default stands for 32 bits; callers check with IsSourceBitCount before coming here.
    switch (source.BitCount()) {
    case 16: return Convert16to8BitsMem(source, result);
    case 24: return Convert24to8BitsMem(source, result);
    default: return Convert32to8BitsMem(source, result);
    }
}

// The picture rescaled to `newWidth` dots (0: its own width), as a picture of at most 8 bits is
// rescaled for download: 1 bit through the monochrome stretch (bit 0 dark, bit 1 light) keeping the
// picture's two entries, 4 and 8 bits by nearest neighbour. 0, 106 (more than 8 bits or no pixels),
// 111 (no memory).
int32_t Rescale(const CBitmapPicture& source, int32_t newWidth, CBitmapPicture& result)
{
    const int32_t bits = source.BitCount();
    if (bits > 8 || !source.HasPixels() || source.Width() <= 0)
        return OPOS_E_ILLEGAL;
    if (newWidth == 0)
        newWidth = source.Width();
    // Height follows the width's ratio and is cut to a whole row: 300 x 100 at width 200 becomes
    // 66 rows high.
    const double scale = static_cast<double>(newWidth) / source.Width();
    const double heightExact = source.Height() * scale;
    // Converting a larger value to int32_t would be undefined.
    if (heightExact >= 2147483647.0)
        return OPOS_E_FAILURE;
    const auto newHeight = static_cast<int32_t>(heightExact);
    const uint64_t stride = BytesPerScanline(static_cast<uint32_t>(bits), static_cast<uint32_t>(newWidth));
    // Computed in 64 bits and capped only where it goes into the 32-bit header fields below.
    const uint64_t image = stride * static_cast<uint64_t>(newHeight);
    const int entries = source.ColorTableEntries();
    try {
        BitmapFileHeader fh;
        fh.bfType = kBitmapSignature;
        fh.bfOffBits = kFileHeaderSize + kInfoHeaderSize + static_cast<uint32_t>(entries) * 4;
        fh.bfSize = static_cast<uint32_t>(std::min<uint64_t>(image + fh.bfOffBits, UINT32_MAX));
        // Starts as a copy so that fields not set below, such as the resolution, keep the source's
        // values.
        BitmapInfoHeader ih = source.InfoHeader();
        ih.biSize = kInfoHeaderSize;
        ih.biWidth = newWidth;
        ih.biPlanes = 1;
        ih.biCompression = 0;
        ih.biSizeImage = static_cast<uint32_t>(std::min<uint64_t>(image, UINT32_MAX));
        if (bits == 1) {
            ih.biHeight = newHeight; // the stretch writes bottom-up rows
            ih.biBitCount = 1;
            result.Build(fh, ih, source.ColorTable(), 2);
            // A very flat picture can shrink to no rows at all. That counts as success, but there
            // is no row to point at.
            if (newHeight > 0)
                plat::StretchMonochrome(
                    {source.RowFromTop(0), source.StepDown(), source.Width(), source.Height()},
                    IsLightColor(source.Color(0)) != 0, IsLightColor(source.Color(1)) != 0,
                    {result.MutableRowFromTop(0), result.StepDown(), newWidth, newHeight});
            return OPOS_SUCCESS;
        }
        ih.biHeight = source.TopDown() ? -newHeight : newHeight; // rows keep the source's order
        result.Build(fh, ih, source.ColorTable(), entries);
        if (newHeight == 0)
            return OPOS_SUCCESS;
        return RescaleRows(source.Height(), source.Width(), bits, source.StorageRows(), newWidth,
                           result.MutableStorageRows());
    } catch (const std::bad_alloc&) {
        // The picture may be half built, so it is closed before the failure is returned.
        result.Close();
        return OPOS_E_FAILURE;
    }
}

// The first step of a download image: the picture made 1-bit at `widthInDots` (or as it is), traced
// as the step that writes the converted picture: its width, a bit count no step takes, its result.
int32_t ConvertDIB(COneBitPicture& oneBit, const CBitmapPicture& source, int32_t widthInDots, COposTrace* trace)
{
    Trace(trace, T_Dev_prt, kTraceLevel, "+Dev_Ptr        [%9d] : convertDIBFile widthInDots:%ld\n", __LINE__,
          static_cast<long>(widthInDots));
    const int32_t rc = oneBit.Make(source, widthInDots, trace);
    // In this mode Make reports success for an unknown bit count but chooses no picture, so the
    // trace is the sign of it and the caller tests the pointer.
    if (widthInDots == PTR_BM_ASIS && oneBit.OtherBitCount())
        Trace(trace, T_Dev_prt, 100, " Dev_Ptr        [%9d] : as is - Unexpected error.\n", __LINE__);
    Trace(trace, T_Dev_prt, kTraceLevel, "-Dev_Ptr        [%9d] : convertDIBFile: ResultCode=%ld\n", __LINE__,
          static_cast<long>(rc));
    return rc;
}

DownloadImageResult TooBig()
{
    return {OPOS_E_EXTENDED, OPOS_EPTR_TOOBIG, 0};
}

// The download image of a picture at its own width.
DownloadImageResult PrepareAsIs(const CBitmapPicture& picture, const DownloadTarget& target,
                                std::vector<uint8_t>& out)
{
    // Must stay alive while its chosen picture is used, since that may be one of its own members.
    COneBitPicture oneBit;
    if (ConvertDIB(oneBit, picture, PTR_BM_ASIS, target.trace) != OPOS_SUCCESS || oneBit.Get() == nullptr)
        return {OPOS_E_NOEXIST, 0, 0}; // nothing to rescale
    CBitmapPicture rescaled;
    // Width 0 keeps the size. The step still brings a 1-bit picture to bit 0 dark and bit 1 light,
    // which EncodeMonochromeImage relies on.
    if (const int32_t rc = Rescale(*oneBit.Get(), 0, rescaled); rc != OPOS_SUCCESS)
        return {rc, 0, 0};
    // A black-and-white picture of 4 or 8 bits passes Make unchanged and arrives here with its bit
    // count. Only two-colour types have a command for it.
    if (rescaled.BitCount() > 1) {
        if (!IsColourRasterType(target.printerType))
            return {OPOS_E_ILLEGAL, 0, 0};
        return EncodeColourImage(rescaled, out);
    }
    DownloadImageResult r = EncodeMonochromeImage(rescaled, target.dotsHoriz, out);
    if (r.result == OPOS_E_EXTENDED)
        Trace(target.trace, T_Dev_prt, 100,
              "-Dev_Ptr        [%9d] : ReadBMPFormat:m_myKRVColorTest == 1, Error OPOS_EPTR_TOOBIG, horizontal limit: "
              "size: %ld, limit: %ld\n",
              __LINE__, static_cast<long>(rescaled.BytesPerScanline()) * 8, static_cast<long>(target.dotsHoriz));
    return r;
}

} // namespace

bool IsColourRasterType(int32_t printerType)
{
    return PrinterTypeHas(printerType, PrinterCap::kTwoColour);
}

// Chooses the picture for the later steps and leaves m_use pointing at it: the source itself, or a
// member holding the converted, scaled or dithered copy. When the source is chosen it has to
// outlive the use of this object.
int32_t COneBitPicture::Make(const CBitmapPicture& source, int32_t widthInDots, COposTrace* trace)
{
    // Set again only just before a successful return, so after a failure there is no picture left
    // from an earlier call.
    m_use = nullptr;
    m_other = false;
    const int32_t bits = source.BitCount();
    // The colours are examined only for 1, 4 and 8 bits; pictures with more bits are always
    // dithered.
    const bool blackWhite = (bits == 1 || bits == 4 || bits == 8) && source.IsBlackAndWhiteOnly() != 0;
    if (widthInDots == PTR_BM_ASIS) {
        // Black and white needs no dithering, so the source is used without a copy.
        if (bits == 1 || blackWhite) {
            m_use = &source;
            return OPOS_SUCCESS;
        }
        if (bits == 4 || bits == 8) {
            if (!Dither(source, m_oneBit))
                return OPOS_E_ILLEGAL;
            m_use = &m_oneBit;
            return OPOS_SUCCESS;
        }
        if (IsSourceBitCount(bits)) {
            ConvertTo8(source, m_eight);
            if (!Dither(m_eight, m_oneBit))
                return OPOS_E_ILLEGAL;
            m_use = &m_oneBit;
            return OPOS_SUCCESS;
        }
        // No picture is chosen, yet the result is success; callers have to look at the pointer as
        // well. With a given width the same case is refused at the end.
        m_other = true;
        return OPOS_SUCCESS;
    }
    // a 4/8-bit picture already at the width is used as it stands: the rescaling would copy it
    const auto atWidth = [widthInDots](const CBitmapPicture& p) {
        // 1-bit pictures are left out, so they always go through the scaling. A width above the
        // maximum does too, and its result is then decided there.
        return p.BitCount() != 1 && p.HasPixels() && p.Width() == widthInDots && widthInDots <= kMaxScaledWidth;
    };
    if ((bits == 4 || bits == 8) && atWidth(source)) {
        if (blackWhite) {
            m_use = &source;
            return OPOS_SUCCESS;
        }
        if (!Dither(source, m_oneBit))
            return OPOS_E_ILLEGAL;
        m_use = &m_oneBit;
        return OPOS_SUCCESS;
    }
    if (bits == 1 || bits == 4 || bits == 8) {
        const int32_t rc = ScaleDIB_Mem(source, m_scaled, widthInDots, trace);
        // The scaling's own result is passed on here, while the 16, 24 and 32-bit path below turns
        // a failure into OPOS_E_ILLEGAL.
        if (rc != OPOS_SUCCESS)
            return rc;
        // blackWhite was found on the source and is not tested again on the scaled picture.
        if (m_scaled.BitCount() == 1 || blackWhite) {
            m_use = &m_scaled;
            return OPOS_SUCCESS;
        }
        if (!Dither(m_scaled, m_oneBit))
            return OPOS_E_ILLEGAL;
        m_use = &m_oneBit;
        return OPOS_SUCCESS;
    }
    if (IsSourceBitCount(bits)) {
        // Reduced to 8 bits before scaling and dithering, because the later steps work on at most
        // 8 bits.
        if (ConvertTo8(source, m_eight) != OPOS_SUCCESS)
            return OPOS_E_ILLEGAL;
        const CBitmapPicture* scaled = &m_eight;
        // An 8-bit copy already at the width goes straight to the dithering.
        if (!atWidth(m_eight)) {
            if (ScaleDIB_Mem(m_eight, m_scaled, widthInDots, trace) != OPOS_SUCCESS)
                return OPOS_E_ILLEGAL;
            scaled = &m_scaled;
        }
        if (!Dither(*scaled, m_oneBit))
            return OPOS_E_ILLEGAL;
        m_use = &m_oneBit;
        return OPOS_SUCCESS;
    }
    m_other = true;
    return OPOS_E_ILLEGAL;
}

DownloadImageResult EncodeMonochromeImage(const CBitmapPicture& picture, int32_t dotsHoriz, std::vector<uint8_t>& out)
{
    // Taken from the scan line and not from the width, so BMP padding to 4 bytes counts: 100
    // pixels make x 16 and an image 128 dots wide.
    const int64_t x = picture.BytesPerScanline();
    const int32_t height = picture.Height();
    const int64_t y = (int64_t{height} + 7) / 8;
    // x has to fit in one byte of the command, and the padded width must fit on the line. The test
    // comes before out is touched, so a refusal adds nothing.
    if (x * 8 > dotsHoriz || x > 255 || height > kMaxDownloadRows)
        return TooBig();
    const size_t columns = static_cast<size_t>(x) * 8;
    // The image is appended, so earlier content of out stays and the offsets count from here.
    const size_t start = out.size();
    out.insert(out.end(), {0x1D, 0x2A, static_cast<uint8_t>(x), static_cast<uint8_t>(y)});
    out.resize(start + 4 + columns * static_cast<size_t>(y), 0);
    // Taken after the resize, which may move the buffer.
    uint8_t* data = out.data() + start + 4;
    const int32_t width = picture.Width();
    for (int32_t row = 0; row < height; ++row) {
        const uint8_t* bits = picture.RowFromTop(row);
        const uint8_t mask = static_cast<uint8_t>(0x80 >> (row & 7));
        const size_t b = static_cast<size_t>(row / 8);
        for (int32_t c = 0; c < width; ++c) {
            // The data runs column by column, y bytes each. Row 10 of column 3 with y 2 sets 0x20
            // in byte 3 * 2 + 1. The colour table is not read: a 0 bit is dark because Rescale
            // arranged it so.
            if (((bits[c >> 3] >> (7 - (c & 7))) & 1) == 0) // GetPixel 1: a dark pixel
                data[static_cast<size_t>(c) * static_cast<size_t>(y) + b] |= mask;
        }
    }
    // The last value is 1 for this form and 2 for the two-plane form of EncodeColourImage.
    return {OPOS_SUCCESS, 0, 1};
}

DownloadImageResult EncodeColourImage(const CBitmapPicture& picture, std::vector<uint8_t>& out)
{
    const int32_t width = picture.Width();
    const int32_t height = picture.Height();
    const int64_t xB = (int64_t{width} + 7) / 8;
    const int64_t yB = (int64_t{height} + 7) / 8;
    if (xB * 8 > kMaxColourDownloadDots || height > kMaxDownloadRows)
        return TooBig();
    const size_t rowBytes = static_cast<size_t>(xB);
    const size_t start = out.size();
    out.insert(out.end(), {0x1D, 0x84, 0x02, static_cast<uint8_t>(xB), static_cast<uint8_t>(yB)});
    // Two planes for each row, with rows filled up to a multiple of 8: 100 x 20 pixels give xB 13
    // and yB 3, so 3 * 8 * 2 * 13 = 624 bytes.
    out.resize(start + 5 + static_cast<size_t>(yB) * 8 * 2 * rowBytes, 0);
    uint8_t* data = out.data() + start + 5;
    // the rows below the picture stay 0 (white)
    for (int32_t row = 0; row < height; ++row) {
        // The planes alternate row by row, first then second, rather than following each other as
        // whole images.
        uint8_t* first = data + static_cast<size_t>(row) * 2 * rowBytes;
        uint8_t* second = first + rowBytes;
        for (int32_t c = 0; c < width; ++c) {
            const RgbQuad colour = picture.GetPixelColor(c, row);
            const int sum = colour.rgbRed + colour.rgbGreen + colour.rgbBlue;
            const uint8_t bit = static_cast<uint8_t>(0x80 >> (c & 7));
            // The first plane takes everything that is not pure white, the second only pure black.
            // Black is therefore set in both, and another colour in the first alone.
            if (sum != 765)
                first[c >> 3] |= bit;
            if (sum == 0)
                second[c >> 3] |= bit;
        }
    }
    return {OPOS_SUCCESS, 0, 2};
}

DownloadImageResult PrepareDownloadImage(const CBitmapPicture& source, int32_t widthInDots,
                                         const DownloadTarget& target, std::vector<uint8_t>& out)
{
    if (widthInDots == PTR_BM_ASIS)
        return PrepareAsIs(source, target, out);
    // made 1-bit at the width (what fails here leaves nothing to rescale), rescaled at that width,
    // then prepared as it is
    COneBitPicture oneBit;
    ConvertDIB(oneBit, source, widthInDots, target.trace);
    // The pointer decides, not the returned code, so a failed conversion is reported as
    // OPOS_E_NOEXIST whatever its cause.
    if (oneBit.Get() == nullptr)
        return {OPOS_E_NOEXIST, 0, 0};
    CBitmapPicture rescaled;
    if (const int32_t rc = Rescale(*oneBit.Get(), widthInDots, rescaled); rc != OPOS_SUCCESS)
        return {rc, 0, 0};
    // Goes through the as-is path, so a given width and the picture's own width share the same
    // encoding and size checks.
    return PrepareAsIs(rescaled, target, out);
}

DownloadImageResult PrepareDownloadImage(const char* path, int32_t widthInDots, const DownloadTarget& target,
                                         std::vector<uint8_t>& out, int32_t station)
{
    Trace(target.trace, T_Dev_prt, kTraceLevel,
          "+Dev_Ptr        [%9ld] ReadBMPFormat: Station: %ld, File: %s, Width: %ld, \n", static_cast<long>(__LINE__),
          static_cast<long>(station), path, static_cast<long>(widthInDots));
    CBitmapPicture source;
    DownloadImageResult r;
    // A file that cannot be opened gives a different result for each mode: OPOS_E_NOEXIST as it
    // is, OPOS_E_FAILURE with a width. Both still reach the closing trace.
    if (!source.Open(path))
        r = {widthInDots == PTR_BM_ASIS ? OPOS_E_NOEXIST : OPOS_E_FAILURE, 0, 0};
    else
        r = PrepareDownloadImage(source, widthInDots, target, out);
    Trace(target.trace, T_Dev_prt, kTraceLevel, "-Dev_Ptr        [%9d] : ReadBMPFormat rc=%ld\n", __LINE__,
          static_cast<long>(r.result));
    return r;
}

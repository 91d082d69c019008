/*
 * Holds one bitmap at a time, whose pixels lie in bytes read from a file, in bytes owned by the
 * caller, or in a zero-filled buffer made by Build. Open and Attach both pass through Load, which
 * checks every range before it sets a field, so the row and pixel accessors can rely on the stored
 * sizes. Each of the three entry points first clears the previous picture, because m_pixels and
 * m_writable are bare pointers into one of those buffers. A null m_pixels means there is no
 * picture, and a null m_writable means that SetPixel refuses. FileBytes turns the fields and
 * pixels back into BMP bytes, and the palette checks test table entries first and pixels
 * afterwards.
 */
#include "DevPrt/bitmap_picture.h"

#include <cstdint>
#include <new>

#include "DevPrt/bitmap_pixels.h"
#include "core/opos.h"
#include "core/trace.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/format.h"

namespace {

// BMP fields are little-endian whatever the host's byte order, so the low byte goes first: 0x4D42
// is written as 42 4D.
void Put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Low byte first as in Put16: 1078 (0x436) is written as 36 04 00 00.
void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Full colour-table size for a bit count. 0 means that the pixels hold colours and not indices;
// Load then asks for no table bytes and FileBytes writes none.
int EntriesFor(int bitCount)
{
    switch (bitCount) {
    case 1:
        return 2;
    case 4:
        return 16;
    case 8:
        return 256;
    default:
        return 0;
    }
}

void DefaultBuiltPixelAllocator(std::vector<uint8_t>& pixels, size_t bytes)
{
    // assign overwrites old contents as well, so a buffer kept from the previous picture starts at
    // zero again, and it reuses the capacity when that is large enough.
    pixels.assign(bytes, 0);
}

// Shared by all pictures and never null: the setter replaces null with the default, so Build calls
// it without a check.
BuiltPixelAllocator g_builtPixelAllocator = DefaultBuiltPixelAllocator;

} // namespace

void SetBuiltPixelAllocator(BuiltPixelAllocator allocator)
{
    g_builtPixelAllocator = allocator ? allocator : DefaultBuiltPixelAllocator;
}

// This code stands until a call sets another one. An Open that leaves the result as it was
// therefore still reports OPOS_E_ILLEGAL on a new picture.
CBitmapPicture::CBitmapPicture() : m_resultCode(OPOS_E_ILLEGAL) {}

CBitmapPicture::~CBitmapPicture()
{
    Close();
}

void CBitmapPicture::Close()
{
    // Assigning an empty vector gives the memory back, where clear() would keep the capacity.
    m_fileBytes = std::vector<uint8_t>();
    m_builtPixels = std::vector<uint8_t>();
    Forget();
}

// The result codes are left alone on purpose of the callers: Open and Attach can clear the picture
// after a failure and ResultCode still tells the reason.
void CBitmapPicture::Forget()
{
    m_pixels = nullptr;
    m_writable = nullptr;
    m_width = m_height = m_bitCount = m_bytesPerScanline = m_colorTableEntries = 0;
    m_topDown = false;
    m_fileHeader = {};
    m_infoHeader = {};
    m_colorTable.fill(RgbQuad{});
}

int CBitmapPicture::Open(const char* path)
{
    // the file's buffer stays for the next file (a picture opened again and again allocates once)
    m_builtPixels = std::vector<uint8_t>();
    // Must come before m_fileBytes is resized: m_pixels may point into that buffer, and a resize
    // can move or shorten it.
    Forget();
    // an application's file name: Windows drive letters and backslashes are mapped here
    plat::File file = path ? plat::OpenForReading(plat::PosixPath(path)) : plat::File();
    uint64_t size = 0;
    if (!file.IsOpen() || !file.Size(size)) {
        m_resultCode = OPOS_E_NOEXIST;
        m_resultCodeExtended = 0;
        return 0;
    }
    // A file above the limit is not read at all. The resize below then goes to 0 and the failure
    // is reported after the file is closed.
    bool readOk = size <= kMaxFileBytes;
    try {
        m_fileBytes.resize(readOk ? static_cast<size_t>(size) : 0);
        size_t got = 0;
        // One Read may return fewer bytes than asked for, so the loop goes on from the bytes
        // already received until the buffer is full.
        while (got < m_fileBytes.size()) {
            const long r = file.Read(m_fileBytes.data() + got, m_fileBytes.size() - got);
            if (r <= 0)
                break; // the file shrank while it was read: what was read is checked below
            got += static_cast<size_t>(r);
        }
        // Cutting the buffer to the bytes received makes the size passed to Load the true one, so
        // missing pixels show up as a range outside the data.
        m_fileBytes.resize(got);
    } catch (const std::bad_alloc&) {
        readOk = false;
    }
    file.Close();
    if (!readOk) {
        Close();
        m_resultCode = OPOS_E_FAILURE;
        m_resultCodeExtended = 0;
        return 0;
    }
    // Load has already set the result, or left it alone when it returned -1. Only the buffer needs
    // to be released here, since Forget has cleared the fields and m_pixels is null.
    if (Load(m_fileBytes.data(), m_fileBytes.size(), true) != OPOS_SUCCESS || m_pixels == nullptr) {
        m_fileBytes = std::vector<uint8_t>();
        return 0;
    }
    // The same address as m_pixels, derived from the vector's non-const data() so that no
    // const_cast is needed. Only Open and Build set m_writable; attached bytes stay read-only.
    m_writable = m_fileBytes.data() + (m_pixels - m_fileBytes.data());
    return 1;
}

int32_t CBitmapPicture::Attach(const uint8_t* image, size_t size)
{
    // This frees the picture's own buffers before `image` is read, so `image` must not point into
    // this picture.
    Close();
    const int32_t rc = Load(image, size, false);
    if (rc != OPOS_SUCCESS || m_pixels == nullptr) {
        Close();
        return rc == OPOS_SUCCESS ? OPOS_E_EXTENDED : rc;
    }
    return OPOS_SUCCESS;
}

// Fills the fields from BMP bytes. Every range is checked against `size`; a bad layout gives
// 114/207. Open leaves the result as it was for a compression other than 0 or more than 32 bits.
int32_t CBitmapPicture::Load(const uint8_t* data, size_t size, bool fromFile)
{
    // Common exit for a bad layout. No picture field has been filled at any point where it is
    // called, so the picture stays empty as the caller cleared it.
    auto bad = [this] {
        m_pixels = nullptr;
        m_resultCode = OPOS_E_EXTENDED;
        m_resultCodeExtended = OPOS_EPTR_BADFORMAT;
        return m_resultCode;
    };
    // The signature is read low byte first: 0x42, 0x4D gives 0x4D42. The size test comes before
    // the two bytes are touched.
    if (data == nullptr || size < 2 || (data[0] | data[1] << 8) != kBitmapSignature)
        return bad();
    // Both headers must be there in full before they are read below.
    if (size < kFileHeaderSize + kInfoHeaderSize)
        return bad();

    const BitmapFileHeader fh = ReadBitmapFileHeader(data);
    const BitmapInfoHeader ih = ReadBitmapInfoHeader(data + kFileHeaderSize);

    if (ih.biCompression != 0) {
        if (fromFile)
            return -1; // result stays
        return bad();
    }
    if (fromFile && ih.biBitCount > 32)
        return -1;
    // The info header may be longer than 40 bytes (108 and 124 are common); the colour table
    // follows it.
    const uint64_t tableOffset = uint64_t{kFileHeaderSize} + ih.biSize;
    // The sum is 64-bit, so a huge biSize cannot wrap to a small offset and pass the test.
    if (ih.biSize < kInfoHeaderSize || tableOffset > size)
        return bad();
    // INT32_MIN is refused because its negation two lines below does not fit in an int32_t.
    if (ih.biWidth <= 0 || ih.biHeight == 0 || ih.biHeight == INT32_MIN || ih.biBitCount == 0)
        return bad();
    const bool topDown = ih.biHeight < 0;
    const uint32_t rows = static_cast<uint32_t>(topDown ? -ih.biHeight : ih.biHeight);
    // A 1-bit row of 33 pixels takes (33 + 31) / 32 = 2 words, that is 8 bytes; a 24-bit row of 3
    // pixels takes 12.
    const uint64_t stride = ::BytesPerScanline(ih.biBitCount, static_cast<uint32_t>(ih.biWidth));
    if (stride > INT32_MAX)
        return bad();
    const uint64_t imageBytes = stride * rows; // below 2^63: no wrap
    // The offset is compared first so that the subtraction cannot go below zero; adding the two
    // values is avoided.
    if (fh.bfOffBits > size || imageBytes > size - fh.bfOffBits)
        return bad();

    // The table has the full count for 1, 4 and 8 bits; a header that says fewer colours are used
    // has only those in the file, and the rest stay black.
    const int entries = EntriesFor(ih.biBitCount);
    // `present` counts the entries read from the file, `entries` those the picture has. An 8-bit
    // file with biClrUsed 16 needs 64 table bytes and still gets 256 entries. A biClrUsed of 0 or
    // above the full count means the full count.
    uint64_t present = static_cast<uint64_t>(entries);
    if (ih.biClrUsed > 0 && ih.biClrUsed < present)
        present = ih.biClrUsed;
    if (tableOffset + present * 4 > size)
        return bad();

    // All checks have passed. From here nothing can fail, so the fields are never half filled.
    m_fileHeader = fh;
    m_infoHeader = ih;
    m_width = ih.biWidth;
    m_height = static_cast<int32_t>(rows);
    m_topDown = topDown;
    m_bitCount = ih.biBitCount;
    m_bytesPerScanline = static_cast<int32_t>(stride);
    m_colorTableEntries = entries;
    m_colorTable.fill(RgbQuad{});
    for (uint64_t i = 0; i < present; ++i) {
        const uint8_t* e = data + tableOffset + 4 * i;
        // The four bytes lie in the file as blue, green, red, reserved, the order of RgbQuad's
        // members.
        m_colorTable[i] = RgbQuad{e[0], e[1], e[2], e[3]};
    }
    // Points into the caller's or m_fileBytes' memory without a copy, so those bytes must neither
    // move nor go away while the picture is used.
    m_pixels = data + fh.bfOffBits;
    m_resultCode = OPOS_SUCCESS;
    m_resultCodeExtended = 0;
    return OPOS_SUCCESS;
}

void CBitmapPicture::Build(const BitmapFileHeader& fileHeader, const BitmapInfoHeader& infoHeader,
                           const RgbQuad* table, int tableEntries)
{
    // the pixel buffer stays for the next picture built here
    m_fileBytes = std::vector<uint8_t>();
    // This clears the picture's own headers and table before the arguments are read, so the
    // arguments must not refer to those of this same picture.
    Forget();
    const bool topDown = infoHeader.biHeight < 0;
    // Negated in 64 bits: INT32_MIN gives 2147483648 rows, which the limit below then refuses.
    const uint64_t rows = topDown ? uint64_t(-int64_t{infoHeader.biHeight}) : uint64_t(infoHeader.biHeight);
    const uint64_t width = infoHeader.biWidth > 0 ? uint64_t(infoHeader.biWidth) : 0;
    const uint64_t stride = ::BytesPerScanline(infoHeader.biBitCount, static_cast<uint32_t>(width));
    // Dividing the limit avoids a product that could overflow. With 4096 bytes a row, 268435456 /
    // 4096 allows 65536 rows.
    if (stride > INT32_MAX || rows > INT32_MAX || (stride != 0 && rows > kMaxBuiltPixelBytes / stride))
        throw std::bad_alloc();
    // This may throw. The fields are still cleared at this point, so a failed Build leaves a
    // picture without pixels.
    g_builtPixelAllocator(m_builtPixels, static_cast<size_t>(stride * rows));
    m_fileHeader = fileHeader;
    m_infoHeader = infoHeader;
    m_width = static_cast<int32_t>(width);
    m_height = static_cast<int32_t>(rows);
    m_topDown = topDown;
    m_bitCount = infoHeader.biBitCount;
    m_bytesPerScanline = static_cast<int32_t>(stride);
    m_colorTableEntries = EntriesFor(m_bitCount);
    // Needs m_colorTableEntries, which caps the copy, and so must follow its assignment.
    SetColorTable(table, tableEntries);
    m_writable = m_builtPixels.data();
    m_pixels = m_writable;
    m_resultCode = OPOS_SUCCESS;
    m_resultCodeExtended = 0;
}

// Entries beyond the given ones are black, and a null table leaves all of them black. Surplus
// entries are ignored.
void CBitmapPicture::SetColorTable(const RgbQuad* table, int entries)
{
    m_colorTable.fill(RgbQuad{});
    for (int i = 0; table != nullptr && i < entries && i < m_colorTableEntries; ++i)
        m_colorTable[static_cast<size_t>(i)] = table[i];
}

std::vector<uint8_t> CBitmapPicture::FileBytes() const
{
    if (m_pixels == nullptr)
        return {};
    const uint64_t imageBytes = uint64_t(m_bytesPerScanline) * uint64_t(m_height);
    // The full table is written even when biClrUsed is smaller; readers find the pixels through
    // the offset field.
    const uint32_t tableBytes = static_cast<uint32_t>(m_colorTableEntries) * 4;
    std::vector<uint8_t> bytes;
    bytes.reserve(kFileHeaderSize + kInfoHeaderSize + tableBytes + static_cast<size_t>(imageBytes));
    // The pixels follow the 40-byte header and the table, whatever header the picture came with,
    // so the file's size and pixel offset are those of the file written here: a picture read with a
    // longer header would otherwise name a size its file does not have.
    const uint32_t pixelOffset = kFileHeaderSize + kInfoHeaderSize + tableBytes;
    // The offset is 14 + 40 + 8 = 62 for 1 bit and 14 + 40 + 1024 = 1078 for 8 bits.
    Put16(bytes, m_fileHeader.bfType);
    Put32(bytes, static_cast<uint32_t>(pixelOffset + imageBytes));
    Put16(bytes, m_fileHeader.bfReserved1);
    Put16(bytes, m_fileHeader.bfReserved2);
    Put32(bytes, pixelOffset);
    Put32(bytes, kInfoHeaderSize);
    Put32(bytes, static_cast<uint32_t>(m_infoHeader.biWidth));
    // The signed height from the header, not m_height: a negative value marks a top-down picture,
    // and the rows are copied below in storage order without being turned.
    Put32(bytes, static_cast<uint32_t>(m_infoHeader.biHeight));
    Put16(bytes, m_infoHeader.biPlanes);
    Put16(bytes, m_infoHeader.biBitCount);
    Put32(bytes, m_infoHeader.biCompression);
    Put32(bytes, m_infoHeader.biSizeImage != 0 ? m_infoHeader.biSizeImage : static_cast<uint32_t>(imageBytes));
    Put32(bytes, static_cast<uint32_t>(m_infoHeader.biXPelsPerMeter));
    Put32(bytes, static_cast<uint32_t>(m_infoHeader.biYPelsPerMeter));
    Put32(bytes, m_infoHeader.biClrUsed);
    Put32(bytes, m_infoHeader.biClrImportant);
    for (int i = 0; i < m_colorTableEntries; ++i) {
        const RgbQuad& c = m_colorTable[static_cast<size_t>(i)];
        bytes.insert(bytes.end(), {c.rgbBlue, c.rgbGreen, c.rgbRed, c.rgbReserved});
    }
    bytes.insert(bytes.end(), m_pixels, m_pixels + imageBytes);
    return bytes;
}

int CBitmapPicture::SetPixel(int32_t x, int32_t y, int value)
{
    // The checks must come before the row address is formed, because MutableRowFromTop tests
    // nothing.
    if (m_writable == nullptr || m_bitCount != 1 || x < 0 || y < 0 || x >= m_width || y >= m_height ||
        (value != 0 && value != 1))
        return 0;
    uint8_t& b = MutableRowFromTop(y)[x >> 3];
    // The leftmost pixel is the high bit: x = 10 lies in byte 1 with mask 0x80 >> 2 = 0x20.
    // GetPixel inverts 1-bit values, so it returns 0 for a pixel set to 1 here.
    const auto bit = static_cast<uint8_t>(0x80 >> (x & 7));
    b = value ? static_cast<uint8_t>(b | bit) : static_cast<uint8_t>(b & ~bit);
    return 1;
}

namespace {

// 1 when no pixel of the picture uses an entry for which `bad` holds; 0 also for pictures that are
// not 1-, 4- or 8-bit uncompressed BMPs. One pass over the pixels, and none when no entry is bad.
template <class Pred> int OnlyEntries(const CBitmapPicture& pic, Pred isBad)
{
    const int bits = pic.BitCount();
    if ((bits != 1 && bits != 4 && bits != 8) || pic.InfoHeader().biCompression != 0 ||
        pic.FileHeader().bfType != kBitmapSignature || !pic.HasPixels())
        return 0;
    // 256 flags cover every index that a byte can hold, so the pixel loop needs no range check.
    bool bad[256] = {};
    bool any = false;
    for (int i = 0; i < pic.ColorTableEntries(); ++i) {
        bad[i] = isBad(pic.Color(i));
        any = any || bad[i];
    }
    if (!any)
        return 1;
    const int32_t w = pic.Width();
    for (int32_t y = 0; y < pic.Height(); ++y) {
        const uint8_t* row = pic.RowFromTop(y);
        for (int32_t x = 0; x < w; ++x) {
            // Index gives the stored bit for 1-bit pictures, not GetPixel's inverted one, so the
            // entry tested is the one the bit selects.
            if (bad[bmppixel::Index(row, x, bits)])
                return 0;
        }
    }
    return 1;
}

} // namespace

int IsGreyPalette(const CBitmapPicture& picture)
{
    return OnlyEntries(picture,
                       [](const RgbQuad& c) { return !(c.rgbBlue == c.rgbGreen && c.rgbGreen == c.rgbRed); });
}

int CBitmapPicture::IsBlackAndWhiteOnly() const
{
    return OnlyEntries(*this, [](const RgbQuad& c) {
        // The channels are added as int, so the sum cannot wrap and is 0 only when all three are
        // 0. The reserved byte plays no part.
        const int sum = c.rgbBlue + c.rgbGreen + c.rgbRed;
        const bool black = sum == 0;
        const bool white = c.rgbBlue == 255 && c.rgbGreen == 255 && c.rgbRed == 255;
        return !black && !white;
    });
}

int IsLightColor(const RgbQuad& color)
{
    // One dark channel is enough to fail: yellow with blue 0 gives 0.
    return color.rgbBlue > 127 && color.rgbGreen > 127 && color.rgbRed > 127 ? 1 : 0;
}

void CBitmapPicture::TraceDump(COposTrace* trace, long lineNo) const
{
    constexpr int kLevel = 500;
    // Tested first so that no text is formatted when the trace is off.
    if (!TraceWanted(trace, T_Dev_prt, kLevel))
        return;
    auto line = [&](const std::string& text) { Trace(trace, T_Dev_prt, kLevel, "CBitmapPicture: %s", text); };
    const BitmapFileHeader& f = m_fileHeader;
    const BitmapInfoHeader& i = m_infoHeader;
    line(plat::Format("LineNo: %ld", lineNo));
    line(plat::Format("bfType: %04x", f.bfType));
    line(plat::Format("bfSize: %08x", f.bfSize));
    line(plat::Format("bfOffBits: %08x", f.bfOffBits));
    line(plat::Format("biSize: %ld", i.biSize));
    line(plat::Format("biWidth: %ld", i.biWidth));
    line(plat::Format("biHeight: %ld", i.biHeight));
    line(plat::Format("biPlanes: %ld", i.biPlanes));
    line(plat::Format("biBitCount: %ld", i.biBitCount));
    line(plat::Format("biCompression: %ld", i.biCompression));
    line(plat::Format("biSizeImage: %ld", i.biSizeImage));
    line(plat::Format("biXPelsPerMeter: %ld", i.biXPelsPerMeter));
    line(plat::Format("biYPelsPerMeter: %ld", i.biYPelsPerMeter));
    line(plat::Format("biClrUsed: %ld", i.biClrUsed));
    line(plat::Format("biClrImportant: %ld", i.biClrImportant));
    line(plat::Format("ColorTableEntries: %ld", m_colorTableEntries));
    // Prints the two entries of a 1-bit picture; tables of 16 or 256 entries are left out.
    if (m_colorTableEntries == 1 || m_colorTableEntries == 2) {
        for (int k = 0; k < m_colorTableEntries; ++k) {
            const RgbQuad& c = m_colorTable[static_cast<size_t>(k)];
            line(plat::Format("#%ld: rgbBlue:%02x, rgbGreen:%02x, rgbRed:%02x", k, c.rgbBlue, c.rgbGreen,
                              c.rgbRed));
        }
    }
    line(plat::Format("width: %ld", m_width));
    line(plat::Format("height: %ld", m_height));
    line(plat::Format("dibbitcount: %ld", m_bitCount));
    // For a built picture this address equals the lpNewImageBits one below.
    line(plat::Format("pixels: %04x", reinterpret_cast<uintptr_t>(m_pixels)));
    line(plat::Format("lpNewImageBits: %04x", reinterpret_cast<uintptr_t>(m_builtPixels.data())));
    line(plat::Format("lpColorTable: %04x", reinterpret_cast<uintptr_t>(m_colorTable.data())));
    line(plat::Format("bytesPerScanline: %ld", m_bytesPerScanline));
}

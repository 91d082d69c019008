/*
 * Turns decoded printer commands into readable receipt lines and pictures, and saves them as text
 * and PNG. Add takes the items in the order received and keeps two kinds of unfinished work: the
 * open text line in m_current and the raw bytes of an image in m_run. An item that breaks the
 * image makes Finish rebuild m_run into a page and leave a placeholder line, so Finish also has to
 * be called when the stream pauses or ends. Text joins the lines, and Write saves the pictures
 * through Png and then the text.
 */
#include "sim/receipt.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cerrno>
#include <string_view>

namespace sim {

namespace {

// The size is tested before an item is appended, so the last download kept can carry m_downloads
// past this limit; after that, later downloads are left out.
constexpr size_t kMaxDownloads = 4u << 20; // stored images kept for a later print, in bytes
constexpr int kMaxFeedLines = 10;          // blank lines shown for one feed

bool Named(const DecodedItem& item, std::initializer_list<std::string_view> names)
{
    if (item.kind != DecodedItem::Kind::Command)
        return false;
    return std::find(names.begin(), names.end(), item.spec->name) != names.end();
}

// Bar code types come in two numberings over one table: 0 to 6 index it directly, 41 to 49 hex
// after subtracting 41, so 49 gives entry 8, Code 128. Other values are shown in hex, such as
// "type 4A".
std::string Symbology(uint8_t m)
{
    static constexpr const char* kNames[] = {"UPC-A", "UPC-E", "EAN-13", "EAN-8", "Code 39", "ITF", "Codabar",
                                             "Code 93", "Code 128"};
    if (m <= 6)
        return kNames[m];
    if (m >= 0x41 && m <= 0x49)
        return kNames[m - 0x41];
    char buf[16];
    std::snprintf(buf, sizeof buf, "type %02X", m);
    return buf;
}

// Bytes outside 20..7E hex become four characters, so 9B turns into \x9B and the result stays
// plain ASCII on one line.
std::string Printable(const std::vector<uint8_t>& bytes)
{
    std::string s;
    for (uint8_t b : bytes) {
        if (b >= 0x20 && b < 0x7F) {
            s += static_cast<char>(b);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", b);
            s += buf;
        }
    }
    return s;
}

// The dots' bounding box width and height.
std::pair<int, int> InkSize(const RasterPage& page)
{
    // The limits start inverted, so the first dot sets all four; right is still -1 when the page
    // has no dot. Both edges count: dots in columns 10 to 19 give a width of 10.
    int left = page.Width(), right = -1, top = page.Height(), bottom = -1;
    for (int y = 0; y < page.Height(); ++y)
        for (int x = 0; x < page.Width(); ++x)
            if (page.Dot(x, y)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right < 0)
        return {0, 0};
    return {right - left + 1, bottom - top + 1};
}

} // namespace

// Tells which commands may start a run in m_run. Definitions count too, though a run without a
// printing command is dropped by Finish and leaves no placeholder.
bool Receipt::ImageItem(const DecodedItem& item) const
{
    return Named(item, {"bit image", "print image", "colour raster", "define image", "define colour image", "flash image"});
}

// A pending run is extended or closed before the item itself is handled, so the image's
// placeholder stands above whatever the new item adds. Bytes that merely join the run return
// false, as they become visible once Finish has rebuilt them.
bool Receipt::Add(const DecodedItem& item)
{
    const bool printable =
        item.kind == DecodedItem::Kind::Text &&
        std::any_of(item.bytes.begin(), item.bytes.end(), [](uint8_t b) { return b >= 0x20; });
    const bool breaksImage = printable || Named(item, {"barcode", "qr code", "partial cut", "full cut", "cut with feed",
                                                       "partial cut (1A)", "full cut (19)", "initialize printer",
                                                       "page mode", "select slip", "select receipt"});
    bool changed = false;
    if (!m_run.empty()) {
        if (printable) {
            // the line feeds that end the image's last band belong to it
            size_t feeds = 0;
            while (feeds < item.bytes.size() && (item.bytes[feeds] == '\n' || item.bytes[feeds] == '\r'))
                ++feeds;
            // For two line feeds followed by TOTAL, two bytes join the run and the call repeats
            // with TOTAL at an offset 2 higher. That second call finds no leading feeds, so the
            // recursion goes one level deep and then ends the run.
            if (feeds > 0) {
                m_run.insert(m_run.end(), item.bytes.begin(), item.bytes.begin() + static_cast<std::ptrdiff_t>(feeds));
                DecodedItem rest = item;
                rest.bytes.erase(rest.bytes.begin(), rest.bytes.begin() + static_cast<std::ptrdiff_t>(feeds));
                rest.offset += feeds;
                return Add(rest) || true;
            }
        }
        if (!breaksImage) {
            m_run.insert(m_run.end(), item.bytes.begin(), item.bytes.end());
            m_runPrints |= Named(item, {"bit image", "print image", "colour raster"});
            if (Named(item, {"define image", "define colour image"}) && m_downloads.size() < kMaxDownloads)
                m_downloads.insert(m_downloads.end(), item.bytes.begin(), item.bytes.end());
            return false;
        }
        changed = Finish();
    }
    if (ImageItem(item)) {
        // RebuildPrint sees the run alone, so the run has to bring along what was set before it:
        // the last alignment command and, for a print from the image memory, the downloads that
        // filled it.
        m_run = m_alignment;
        if (Named(item, {"print image", "flash image"}))
            m_run.insert(m_run.end(), m_downloads.begin(), m_downloads.end());
        m_run.insert(m_run.end(), item.bytes.begin(), item.bytes.end());
        m_runPrints = Named(item, {"bit image", "print image", "colour raster"});
        if (Named(item, {"define image", "define colour image"}) && m_downloads.size() < kMaxDownloads)
            m_downloads.insert(m_downloads.end(), item.bytes.begin(), item.bytes.end());
        return changed;
    }
    if (item.kind == DecodedItem::Kind::Text) {
        // A tab counts as one space, and other control bytes and 7F are dropped. Bytes from 80 hex
        // up go through Put as their four-character form, so the bold and double marks are handled
        // for them as well.
        for (uint8_t b : item.bytes) {
            if (b == '\n')
                EndLine();
            else if (b == '\t')
                Put(' ');
            else if (b >= 0x20 && b < 0x7F)
                Put(static_cast<char>(b));
            else if (b >= 0x80)
                for (char c : Printable({b}))
                    Put(c);
        }
        return true;
    }
    if (item.kind != DecodedItem::Kind::Command)
        return changed;
    const std::string_view name = item.spec->name;
    const auto& p = item.params;
    if (name == "initialize printer") {
        m_attr = {};
        m_alignment.clear();
    } else if (name == "bold") {
        m_attr.bold = (p[0] & 1) != 0;
    } else if (name == "bold on" || name == "bold off") {
        m_attr.bold = name == "bold on";
    } else if (name == "print mode") {
        m_attr.bold = (p[0] & 0x08) != 0;
        m_attr.dbl = (p[0] & 0x30) != 0;
    } else if (name == "character size") {
        m_attr.dbl = p[0] != 0;
    } else if (name == "alignment") {
        m_alignment = item.bytes;
    } else if (name == "barcode height") {
        m_barcodeHeight = p[0];
    } else if (name == "barcode width") {
        m_barcodeWidth = p[0];
    } else if (name == "feed lines") {
        // An open line uses up the first feed: with text pending, 3 feeds end that line and add 2
        // blank ones. For 0 feeds n becomes -1 and the loop adds nothing.
        int n = std::min<int>(p[0], kMaxFeedLines);
        if (!m_current.empty()) {
            EndLine();
            --n;
        }
        for (int i = 0; i < n; ++i)
            EndLine();
        return true;
    } else if (Named(item, {"partial cut", "full cut", "cut with feed", "partial cut (1A)", "full cut (19)"})) {
        Placeholder("---- cut ----");
        return true;
    } else if (name == "barcode") {
        const uint8_t m = p[0];
        if (m == 0xFF)
            return changed; // the group markers
        // The two numberings frame their data differently: types up to 6 end with a 00 byte, the
        // others begin with a count byte. Neither belongs to the characters shown or to their
        // number.
        std::vector<uint8_t> data = item.data;
        if (m <= 6 && !data.empty())
            data.pop_back(); // the closing 00
        else if (m > 6 && !data.empty())
            data.erase(data.begin()); // the count
        Placeholder("[bar code " + Symbology(m) + " \"" + Printable(data) + "\": " + std::to_string(data.size()) +
                    " characters, " + std::to_string(m_barcodeHeight) + " dots high, module " +
                    std::to_string(m_barcodeWidth) + " dots]");
        return true;
    } else if (name == "qr code") {
        // 1D 28 6B pL pH cn fn ...: fn 50 stores the data, 51 prints it
        const auto& d = item.data;
        if (d.size() >= 2 && d[1] == 0x50)
            m_qrData = d.size() - 3;
        else if (d.size() >= 2 && d[1] == 0x51) {
            Placeholder("[QR code: " + std::to_string(m_qrData) + " bytes of data]");
            return true;
        }
    }
    return changed;
}

// The run is emptied whether or not it gave a picture, so the next image starts from nothing. A
// page without rows leaves no line and does not count as a change.
bool Receipt::Finish()
{
    if (m_run.empty())
        return false;
    bool changed = false;
    if (m_runPrints) {
        RasterSetup setup;
        setup.printerType = m_type;
        RasterPage page = RebuildPrint(m_run, setup);
        const auto [w, h] = InkSize(page);
        if (page.Height() > 0) {
            // The page is stored first, so the number shown counts from 1 while the index kept in
            // the line counts from 0. The text has no closing bracket yet: Text adds it, after the
            // file name when there is a path.
            m_images.push_back(std::move(page));
            Placeholder("[image " + std::to_string(m_images.size()) + ": " + std::to_string(w) + " x " +
                            std::to_string(h) + " dots",
                        static_cast<long>(m_images.size() - 1));
            changed = true;
        }
    }
    m_run.clear();
    m_runPrints = false;
    return changed;
}

// Marks are written when a character arrives, not when an attribute changes, so switching bold on
// and off with no text between leaves no trace. Bold on, A, bold off, B gives "[bold]A[/bold]B".
void Receipt::Put(char c)
{
    if (!(m_attr == m_marked)) {
        if (m_marked.dbl && !m_attr.dbl)
            m_current += "[/double]";
        if (m_marked.bold && !m_attr.bold)
            m_current += "[/bold]";
        if (m_attr.bold && !m_marked.bold)
            m_current += "[bold]";
        if (m_attr.dbl && !m_marked.dbl)
            m_current += "[double]";
        m_marked = m_attr;
    }
    m_current += c;
}

// Closes the marks on this line and clears m_marked but not m_attr, so text that is still bold
// opens a new mark on the next line and each line reads correctly by itself.
void Receipt::EndLine()
{
    if (m_marked.dbl)
        m_current += "[/double]";
    if (m_marked.bold)
        m_current += "[/bold]";
    m_marked = {};
    m_lines.push_back({std::move(m_current), -1});
    m_current.clear();
}

// An image still in m_run arrived earlier, so it is finished first and keeps its place above this
// line. The item does not go through Add, so it changes no attribute.
bool Receipt::AddNotPrinted(const DecodedItem& item)
{
    Finish();
    Placeholder("[not printed] " + Describe(item));
    return true;
}

void Receipt::Placeholder(std::string text, long image)
{
    if (!m_current.empty())
        EndLine();
    m_lines.push_back({std::move(text), image});
}

// The path "out/r.txt" with index 0 gives "out/r-1.png"; another ending is kept, so "r.log" gives
// "r.log-1.png".
std::string Receipt::ImageName(const std::string& path, size_t index)
{
    std::string stem = path;
    if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".txt") == 0)
        stem.resize(stem.size() - 4);
    return stem + "-" + std::to_string(index + 1) + ".png";
}

std::string Receipt::Text(const std::string& path) const
{
    std::string out;
    for (const Line& l : m_lines) {
        out += l.text;
        if (l.image >= 0)
            out += path.empty() ? "]" : ", " + plat::FileNameOf(ImageName(path, static_cast<size_t>(l.image))) + "]";
        out += '\n';
    }
    // EndLine changes the object, so it runs on a copy and the real line stays open for more text.
    if (!m_current.empty()) {
        Receipt copy = *this; // the open line with its marks closed
        copy.m_lines.clear();
        copy.EndLine();
        out += copy.m_lines.front().text + '\n';
    }
    return out;
}

// m_folder is replaced after Open has succeeded, so a refusal leaves a folder held earlier in use.
std::string Receipt::Hold(const std::string& path)
{
    auto held = std::make_shared<plat::OutputFolder>();
    if (std::string fault = held->Open(plat::FolderOf(path)); !fault.empty())
        return fault;
    m_folder = std::move(held);
    return {};
}

bool Receipt::Write(const std::string& path, std::string* why)
{
    // Each file goes in whole through a new file renamed into place, in a folder no other user may
    // write: never through a link that someone else put where the receipt or a picture goes. The
    // folder held is used as it was judged; another one is judged for this write (and held when none
    // was).
    plat::OutputFolder other;
    if (!m_folder || m_folder->Path() != plat::FolderOf(path)) {
        const std::string fault = m_folder ? other.Open(plat::FolderOf(path)) : Hold(path);
        if (!fault.empty()) {
            if (why)
                *why = fault;
            errno = EPERM;
            return false;
        }
    }
    const plat::OutputFolder& folder = other.IsOpen() ? other : *m_folder;
    // The count belongs to one path, and a new path starts again at the first image. It moves on
    // after each successful write, so a call after a failure resumes at the picture that failed.
    if (path != m_writtenFor) {
        m_writtenFor = path;
        m_written = 0;
    }
    for (; m_written < m_images.size(); ++m_written) {
        const std::vector<uint8_t> png = Png(m_images[m_written]);
        if (!folder.Write(plat::FileNameOf(ImageName(path, m_written)),
                          std::string_view(reinterpret_cast<const char*>(png.data()), png.size())))
            return false;
    }
    // The text goes last, so the pictures it names are already in place.
    return folder.Write(plat::FileNameOf(path), Text(path));
}

// ---- PNG: 8-bit grey, stored (uncompressed) deflate blocks

namespace {

// The inversions at both ends cancel between calls, so a long input can be done in pieces by
// passing the previous result as crc. The table is built once, at the first call.
uint32_t Crc32(const uint8_t* p, size_t n, uint32_t crc = 0)
{
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (size_t i = 0; i < n; ++i)
        crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void Be32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(static_cast<uint8_t>(v >> s));
}

// The length covers the data alone, while the checksum covers type and data. The start is kept as
// an offset because the inserts may move the buffer. The type must have four characters.
void Chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data)
{
    Be32(out, static_cast<uint32_t>(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    Be32(out, Crc32(out.data() + start, out.size() - start));
}

} // namespace

std::vector<uint8_t> Png(const RasterPage& page)
{
    // PNG does not allow a zero width or height, so an empty page becomes a single white pixel;
    // Dot is false outside the page.
    const uint32_t w = static_cast<uint32_t>(std::max(page.Width(), 1));
    const uint32_t h = static_cast<uint32_t>(std::max(page.Height(), 1));
    std::vector<uint8_t> raw;
    raw.reserve(static_cast<size_t>(h) * (w + 1));
    for (uint32_t y = 0; y < h; ++y) {
        raw.push_back(0); // filter: none
        for (uint32_t x = 0; x < w; ++x)
            raw.push_back(page.Dot(static_cast<int>(x), static_cast<int>(y)) ? 0 : 255);
    }
    std::vector<uint8_t> z{0x78, 0x01};
    constexpr size_t kBlock = 65535;
    // A stored block holds at most 65535 bytes and gives its length and the length's complement,
    // low byte first. A page of 576 x 200 dots makes 577 * 200 = 115400 bytes, so it takes blocks
    // of 65535 and 49865, the second flagged as last.
    for (size_t at = 0; at < raw.size() || at == 0; at += kBlock) {
        const size_t n = std::min(kBlock, raw.size() - at);
        const bool last = at + n >= raw.size();
        z.push_back(last ? 1 : 0);
        z.push_back(static_cast<uint8_t>(n));
        z.push_back(static_cast<uint8_t>(n >> 8));
        z.push_back(static_cast<uint8_t>(~n));
        z.push_back(static_cast<uint8_t>(~n >> 8));
        z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at), raw.begin() + static_cast<std::ptrdiff_t>(at + n));
        if (last)
            break;
    }
    // The zlib stream ends with the Adler-32 sum of the uncompressed bytes, filter bytes included,
    // high byte first.
    uint32_t a = 1, b = 0;
    for (uint8_t v : raw) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    Be32(z, (b << 16) | a);
    std::vector<uint8_t> out{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> ihdr;
    Be32(ihdr, w);
    Be32(ihdr, h);
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0}); // 8-bit grey, deflate, no filter, no interlace
    Chunk(out, "IHDR", ihdr);
    Chunk(out, "IDAT", z);
    Chunk(out, "IEND", {});
    return out;
}

} // namespace sim

// Reading the directory structure of an in-memory TIFF image and the MICR text of tag 65002.
#include "devices/tiff_directory.h"

#include <algorithm>
#include <new>

#include "core/trace.h"

namespace {

// Decodes a TIFF image held in memory without copying it, and takes from it either the text of one
// private tag or the value of a chosen tag. Setup must run first, since it fixes the byte order
// and the length that Read16 and Read32 rely on. Directory lookups build on those readers and on
// EntryCount, whose -1 stops them at a directory that does not fit. The two free functions walk
// the directory chain through ForEachDirectory, and DirectoryWalk::Admit decides whether each next
// offset may be visited.
constexpr int kTraceLevel = 1000;
constexpr int kTraceLevelDetail = 2000;
constexpr uint64_t kEntrySize = 12;

} // namespace

bool CTiffDirectory::Setup(const unsigned char* image, size_t length)
{
    m_image = image;
    // A null image gets length 0, so the bounds checks fail before the pointer is ever used.
    m_length = image ? length : 0;
    m_byteOrder = m_version = 0;
    m_firstDirectory = 0;
    m_littleEndian = true;
    if (m_length < 8)
        return false;
    // Must come before the first Read16, which already depends on it. Anything but "II" is read as
    // big-endian.
    m_littleEndian = image[0] == 'I' && image[1] == 'I';
    m_byteOrder = Read16(0);
    m_version = Read16(2);
    m_firstDirectory = Read32(4);
    return true;
}

uint16_t CTiffDirectory::Read16(uint64_t offset, bool* ok) const
{
    // Testing the offset first keeps the unsigned subtraction from wrapping.
    if (offset > m_length || m_length - offset < 2) {
        if (ok)
            *ok = false;
        return 0;
    }
    const unsigned char* p = m_image + offset;
    return m_littleEndian ? static_cast<uint16_t>(p[0] | p[1] << 8) : static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t CTiffDirectory::Read32(uint64_t offset, bool* ok) const
{
    if (offset > m_length || m_length - offset < 4) {
        if (ok)
            *ok = false;
        return 0;
    }
    const unsigned char* p = m_image + offset;
    if (m_littleEndian)
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

long CTiffDirectory::EntryCount(uint32_t directory) const
{
    bool ok = true;
    uint16_t count = Read16(directory, &ok);
    // The sum is done in 64 bits, so an offset near 4 GB cannot wrap to a small number. Two
    // entries at offset 8 need 8 + 2 + 24 + 4 = 38 bytes.
    if (!ok || uint64_t(directory) + 2 + kEntrySize * count + 4 > m_length)
        return -1;
    return count;
}

uint32_t CTiffDirectory::EntryAddress(uint32_t directory, uint32_t index) const
{
    long count = EntryCount(directory);
    if (count < 0 || index >= static_cast<uint32_t>(count))
        return 0;
    return static_cast<uint32_t>(directory + 2 + kEntrySize * index);
}

bool CTiffDirectory::Find(uint16_t tag, uint32_t directory, Entry* entry) const
{
    long count = EntryCount(directory);
    // A count of -1 skips the loop. Entries are not assumed to be sorted, and the first match
    // wins.
    for (long i = 0; i < count; ++i) {
        uint32_t at = static_cast<uint32_t>(directory + 2 + kEntrySize * i);
        if (Read16(at) != tag)
            continue;
        if (entry) {
            entry->tag = tag;
            entry->type = Read16(at + 2);
            entry->count = Read32(at + 4);
            entry->value = Read32(at + 8);
            entry->valueOffset = at + 8;
        }
        return true;
    }
    return false;
}

uint32_t CTiffDirectory::NextDirectory(uint32_t directory) const
{
    long count = EntryCount(directory);
    if (count < 0)
        return 0;
    return Read32(uint64_t(directory) + 2 + kEntrySize * count);
}

// Short values are read again at their offset because they fill only the front of the field:
// big-endian bytes 00 05 00 00 give 5 here, but 327680 in entry.value. Signed types are not
// sign-extended, so an SBYTE of FF gives 255.
uint32_t CTiffDirectory::Value(const Entry& entry) const
{
    switch (entry.type) {
    case TIFFTYPE_Byte:
    case TIFFTYPE_SByte:
    case TIFFTYPE_Undefined:
        return entry.valueOffset < m_length ? m_image[entry.valueOffset] : 0;
    case TIFFTYPE_Short:
    case TIFFTYPE_SShort:
        return Read16(entry.valueOffset);
    default:
        return entry.value;
    }
}

// Admits a directory to the walk: inside the image, not seen before, and its entries within what
// the image can still hold (directories that do not overlap always fit).
uint32_t CTiffDirectory::DirectoryWalk::Admit(uint32_t d)
{
    if (d == 0)
        return 0;
    long count = m_tiff.EntryCount(d);
    if (count < 0)
        return 0;
    // The 6 bytes are the entry count (2) and the next-directory offset (4); three entries cost
    // 42.
    size_t cost = 6 + kEntrySize * static_cast<size_t>(count);
    // The budget starts at the image length, which bounds the total work even when directories
    // overlap. A repeated offset fails the insert and so ends a loop.
    if (cost > m_budget || !m_seen.insert(d).second)
        return 0;
    m_budget -= cost;
    return d;
}

void GetMICRString(const unsigned char* image, size_t imageLength, std::unique_ptr<char[]>& text,
                   long& length, COposTrace* trace)
{
    Trace(trace, T_ChkTags, kTraceLevel, "\n#### +GetMICRString");
    CTiffDirectory tiff(image, imageLength);
    CTiffDirectory::Entry entry;
    bool found = false;
    tiff.ForEachDirectory([&](uint32_t d) {
        found = tiff.Find(TIFFTAG_MICR, d, &entry);
        // Returning false stops the walk at the first directory with the tag, keeping its entry.
        return !found;
    });
    if (!found)
        return;
    Trace(trace, T_ChkTags, kTraceLevel, "\n>> GetMICRString: Found MICR in TIFF << ");

    // A text of up to four bytes stands in the value field itself, a longer one at its offset.
    uint64_t start = entry.count <= 4 ? entry.valueOffset : entry.value;
    if (start >= tiff.Length())
        return;
    size_t count = static_cast<size_t>(std::min<uint64_t>(entry.count, tiff.Length() - start));
    // One extra byte is for the leading flag and one for the carriage return; the NUL is already
    // counted. "AB" plus NUL has count 3 and fills all 5 bytes.
    size_t size = count + 2;
    Trace(trace, T_ChkTags, kTraceLevel, "\n>> GetMICRString: tmplength=%d << ", size);

    // The trailing () zeroes the buffer, so the flag stays 0 unless a '?' turns up.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]());
    if (!buffer) {
        Trace(trace, T_ChkTags, kTraceLevel, "\n>> GetMICRString: no memory for %d bytes << ", size);
        return;
    }
    const unsigned char* src = tiff.Data() + start;
    size_t out = 1;
    for (size_t i = 0; i < count; ++i) {
        char c = static_cast<char>(src[i]);
        Trace(trace, T_ChkTags, kTraceLevelDetail, "\n>> GetMICRString: %c << ", c);
        if (c == '\0') {
            buffer[out++] = '\r';
            buffer[out++] = '\0';
            break;
        }
        if (c == '?')
            buffer[0] = 1;
        buffer[out++] = c;
    }
    Trace(trace, T_ChkTags, kTraceLevel, "\n>> GetMICRString: tmpstring[0]=%d inLength=%d tmplength=%d << ",
          buffer[0], out, size);
    text = std::move(buffer);
    length = static_cast<long>(out);
}

bool GetTiffTagValue(const unsigned char* image, size_t imageLength, uint16_t tag, uint32_t& value,
                     COposTrace* trace)
{
    Trace(trace, T_ChkTags, kTraceLevel, "\n+GetMICRString");
    CTiffDirectory tiff(image, imageLength);
    bool found = false;
    tiff.ForEachDirectory([&](uint32_t d) {
        CTiffDirectory::Entry entry;
        if (tiff.Find(tag, d, &entry)) {
            value = tiff.Value(entry);
            found = true;
        }
        // Walking on lets a later directory overwrite the value; if none matches, it stays
        // untouched.
        return true;
    });
    return found;
}

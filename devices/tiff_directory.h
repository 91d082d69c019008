// The directory structure of a TIFF image held in memory (header, image file directories and their
// 12-byte entries), and the MICR code line that the check scanner stores in private tag 65002.
//
// The image comes from the scanner over the network: every offset, count and length in it is
// checked against the image before use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_set>

class COposTrace;

enum : uint16_t {
    TIFFTAG_ImageWidth = 256,
    TIFFTAG_ImageLength = 257,
    TIFFTAG_MICR = 65002,
};

enum : uint16_t {
    TIFFTYPE_Byte = 1,
    TIFFTYPE_Ascii = 2,
    TIFFTYPE_Short = 3,
    TIFFTYPE_Long = 4,
    TIFFTYPE_SByte = 6,
    TIFFTYPE_Undefined = 7,
    TIFFTYPE_SShort = 8,
};

class CTiffDirectory {
public:
    struct Entry {
        uint16_t tag = 0;
        uint16_t type = 0;
        uint32_t count = 0;
        uint32_t value = 0;       // the value field read as a 32-bit number
        uint32_t valueOffset = 0; // where the value field stands in the image
    };

    CTiffDirectory() = default;
    CTiffDirectory(const unsigned char* image, size_t length) { Setup(image, length); }

    // Reads byte order, version and first directory offset. Answers false for an image shorter than
    // its header (the first directory then reads 0).
    bool Setup(const unsigned char* image, size_t length);

    bool IsLittleEndian() const { return m_littleEndian; }
    uint16_t ByteOrder() const { return m_byteOrder; }
    uint16_t Version() const { return m_version; }
    uint32_t FirstDirectory() const { return m_firstDirectory; }

    // True when the directory at `directory` holds an entry with that tag.
    bool Find(uint16_t tag, uint32_t directory, Entry* entry) const;

    // Offset of the directory after this one; 0 for none and for a directory outside the image.
    uint32_t NextDirectory(uint32_t directory) const;

    // Offset of entry `index` of the directory, or 0 when the index is not below its entry count
    // or the entry does not lie inside the image.
    uint32_t EntryAddress(uint32_t directory, uint32_t index) const;

    // Number of entries of a directory that lies inside the image with all its entries and its
    // next-directory offset; -1 for any other.
    long EntryCount(uint32_t directory) const;

    // The entry's value read by its field type: the first byte of the field for BYTE, the first
    // two bytes for SHORT, the whole field otherwise.
    uint32_t Value(const Entry& entry) const;

    // Readers in the image's byte order; `ok` (when given) is cleared when the bytes lie outside.
    uint16_t Read16(uint64_t offset, bool* ok = nullptr) const;
    uint32_t Read32(uint64_t offset, bool* ok = nullptr) const;

    // Visits the directory chain from the first directory, each directory once; a chain that
    // loops, leaves the image or claims more entries than the image can hold ends there.
    template <class F>
    void ForEachDirectory(F&& visit) const
    {
        DirectoryWalk walk(*this);
        for (uint32_t d = walk.First(); d != 0; d = walk.Next(d)) {
            if (!visit(d))
                return;
        }
    }

    const unsigned char* Data() const { return m_image; }
    size_t Length() const { return m_length; }

private:
    class DirectoryWalk {
    public:
        explicit DirectoryWalk(const CTiffDirectory& tiff) : m_tiff(tiff), m_budget(tiff.m_length) {}
        uint32_t First() { return Admit(m_tiff.m_firstDirectory); }
        uint32_t Next(uint32_t d) { return Admit(m_tiff.NextDirectory(d)); }

    private:
        uint32_t Admit(uint32_t d);
        const CTiffDirectory& m_tiff;
        size_t m_budget;
        std::unordered_set<uint32_t> m_seen;
    };

    const unsigned char* m_image = nullptr;
    size_t m_length = 0;
    bool m_littleEndian = true;
    uint16_t m_byteOrder = 0;
    uint16_t m_version = 0;
    uint32_t m_firstDirectory = 0;
};

// The MICR text of tag 65002: byte 0 is 1 when the text holds a '?', else 0; then the characters up
// to the tag's terminating NUL, a carriage return and a NUL. `length` becomes the number of bytes
// (n + 2 for a well-formed tag of count n); without a NUL inside the tag's count the text ends
// there (no carriage return). When the image holds no such tag (or the tag lies outside the image,
// or no memory is left for the text) `text` and `length` are left as they are.
void GetMICRString(const unsigned char* image, size_t imageLength, std::unique_ptr<char[]>& text,
                   long& length, COposTrace* trace);

// The value of `tag` in the last directory of the image that holds it (read by its field type).
// Answers false when no directory holds the tag.
bool GetTiffTagValue(const unsigned char* image, size_t imageLength, uint16_t tag, uint32_t& value,
                     COposTrace* trace);

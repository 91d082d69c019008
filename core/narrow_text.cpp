/*
 * Turns UTF-16 text into bytes of the code page or table that a character set number selects, and
 * bytes back into a BSTR. A CNarrowText holds one result with its length and its owned and error
 * marks. Convert leaves the work to the platform's converter, while MapCharacterSet picks between
 * that converter, two fixed tables and plain low bytes. Both clear the old result first and finish
 * in SetBytes or SetError, so a failure leaves no earlier text behind. Apart from this, a short
 * device name abbreviation is kept for the whole process under its own lock.
 */
#include "core/narrow_text.h"

#include "core/trace.h"
#include "platform/codepage.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

namespace {

constexpr const char* kAllocErrorText = "[?mem alloc error]";

// Longest converted text (bytes) a 32-bit length and its terminator can describe.
constexpr size_t kMaxNarrowBytes = static_cast<size_t>(std::numeric_limits<int32_t>::max()) - 1;

bool IsDoubleByteCodePage(uint32_t cp)
{
    return cp == 932 || cp == 936 || cp == 949 || cp == 950;
}

// Every UTF-16 unit gives its low byte.
std::string LowBytes(std::u16string_view in)
{
    std::string out(in.size(), '\0');
    // One byte per unit, whatever the character: U+0041 gives 0x41, U+20AC gives 0xAC, and a
    // surrogate pair gives two bytes.
    std::transform(in.begin(), in.end(), out.begin(), [](char16_t c) { return static_cast<char>(c & 0xFF); });
    return out;
}

// Table position i gives byte 0x80 + i; not found, a character below 0x80 gives itself, any other '?'.
std::string ByTable(std::u16string_view in, const char16_t (&table)[128])
{
    std::string out;
    out.reserve(in.size());
    for (char16_t c : in) {
        // The table is searched before the test for 0x80, and the first match wins. With
        // kCharacterSet10Table, U+2588 at position 7 gives 0x87, and a blank, held at positions 32
        // and 127, gives 0xA0.
        const char16_t* hit = std::find(std::begin(table), std::end(table), c);
        if (hit != std::end(table))
            out.push_back(static_cast<char>(0x80 + (hit - std::begin(table))));
        else
            out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return out;
}

// Guards g_abbreviation, which any thread may read or replace through the two functions at the
// end.
std::mutex g_abbreviationLock;
std::string g_abbreviation;

} // namespace

// clang-format off
const char16_t kCharacterSet10Table[128] = {
    // 0x80: blocks and box drawing
    0x2581, 0x2582, 0x2583, 0x2584, 0x2585, 0x2586, 0x2587, 0x2588, 0x258F, 0x258E, 0x258D, 0x258C, 0x258B,
    0x258A, 0x2589, 0x253C, 0x2534, 0x252C, 0x2524, 0x251C, 0x2594, 0x2500, 0x2502, 0x2595, 0x250C, 0x2510,
    0x2514, 0x2518, 0x256D, 0x256E, 0x2570, 0x256F,
    // 0xA0: blank, then the half-width katakana
    0x0020, 0xFF61, 0xFF62, 0xFF63, 0xFF64, 0xFF65, 0xFF66, 0xFF67, 0xFF68, 0xFF69, 0xFF6A, 0xFF6B, 0xFF6C,
    0xFF6D, 0xFF6E, 0xFF6F, 0xFF70, 0xFF71, 0xFF72, 0xFF73, 0xFF74, 0xFF75, 0xFF76, 0xFF77, 0xFF78, 0xFF79,
    0xFF7A, 0xFF7B, 0xFF7C, 0xFF7D, 0xFF7E, 0xFF7F, 0xFF80, 0xFF81, 0xFF82, 0xFF83, 0xFF84, 0xFF85, 0xFF86,
    0xFF87, 0xFF88, 0xFF89, 0xFF8A, 0xFF8B, 0xFF8C, 0xFF8D, 0xFF8E, 0xFF8F, 0xFF90, 0xFF91, 0xFF92, 0xFF93,
    0xFF94, 0xFF95, 0xFF96, 0xFF97, 0xFF98, 0xFF99, 0xFF9A, 0xFF9B, 0xFF9C, 0xFF9D, 0xFF9E, 0xFF9F,
    // 0xE0: graphics and kanji
    0x2550, 0x255E, 0x256A, 0x2561, 0x25E2, 0x25E3, 0x25E4, 0x25E5, 0x2660, 0x2665, 0x2666, 0x2663, 0x26AB,
    0x26AC, 0x2571, 0x2572, 0x2573, 0x5186, 0x5E74, 0x6708, 0x65E5, 0x6642, 0x5206, 0x79D2, 0x3012, 0x5E02,
    0x533A, 0x753A, 0x6751, 0x4EBA, 0x2592, 0x0020,
};

// The upper half of KZ-1048; 0x98, which the code page leaves undefined, is a blank.
const char16_t kCharacterSet1048Table[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x049A, 0x04BA, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0020, 0x2122,
    0x0459, 0x203A, 0x045A, 0x049B, 0x04BB, 0x045F, 0x00A0, 0x04B0, 0x04B1, 0x04D8, 0x00A4, 0x04E8, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0492, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x04AE, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x04E9, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0493, 0x00BB, 0x04D9, 0x04A2, 0x04A3, 0x04AF, 0x0410,
    0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D,
    0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A,
    0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444,
    0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};
// clang-format on

bool WideToBytes(uint32_t cp, std::u16string_view in, std::string* out)
{
    try {
        if (plat::WideToNarrow(cp, in, out))
            return true;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    // Drops whatever a failed conversion left, so a caller that ignores the result, as BstrToAnsi
    // does, sees an empty text.
    out->clear();
    return false;
}

plat::BSTR BytesToBstr(uint32_t cp, std::string_view bytes)
{
    // The wide text is completed before the BSTR is made; a failure on the way gives null, which
    // callers must test for.
    std::u16string wide;
    try {
        if (!plat::NarrowToWide(cp, bytes, &wide))
            return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const std::length_error&) {
        return nullptr;
    }
    return plat::BstrAlloc(wide);
}

uint32_t NarrowCodePage(int32_t characterSet)
{
    if (characterSet == 932 || characterSet == 936 || characterSet == 949 || characterSet == 950)
        return static_cast<uint32_t>(characterSet);
    if (characterSet == 997 || characterSet == 197)
        return plat::kCodePageUtf8;
    // Every other number, 998 and 65001 among them, falls back to the system's ANSI code page.
    return plat::AnsiCodePage();
}

uint32_t MapCodePage(int32_t characterSet, bool plain)
{
    // 65001 is tested here because NarrowCodePage would answer the ANSI code page for it.
    if (plain)
        return characterSet == 65001 ? plat::kCodePageUtf8 : NarrowCodePage(characterSet);
    switch (characterSet) {
    case 101:
    case 998:
        return 437;
    case 999:
        return 1252;
    case 197:
    case 997:
    case 1201:
    case 65001:
        return plat::kCodePageUtf8;
    case 18030:
        return 54936;
    default:
        // Passed on unchanged, so 10 and 1048 come out as themselves; MapCharacterSet chooses
        // their tables by the character set, not by this result.
        return static_cast<uint32_t>(characterSet);
    }
}

CNarrowText::CNarrowText(plat::BSTR text, int32_t characterSet, COposTrace* trace) : m_pTrace(trace)
{
    // The result is dropped here; a failed conversion shows only in the object's error state.
    Convert(text, characterSet);
}

void CNarrowText::SetTag(const char* tag)
{
    // A null tag counts as empty, and a long one is cut to leave room for the terminator.
    const size_t n = tag ? strnlen(tag, sizeof m_Tag - 1) : 0;
    if (n)
        memcpy(m_Tag, tag, n);
    m_Tag[n] = 0;
}

void CNarrowText::Clear()
{
    // Assigning a fresh string can give back the old buffer, which clear() would keep.
    m_data = std::string();
    m_length = 0;
    m_bOwned = false;
    m_bError = false;
}

void CNarrowText::SetError()
{
    m_data = std::string();
    // The marker text may itself need memory; without it the text stays empty, but the error state
    // is still set.
    try {
        m_data = kAllocErrorText;
    } catch (const std::bad_alloc&) {
    }
    // The length stays 0 although m_data holds the marker, so the marker does not count as
    // converted text.
    m_length = 0;
    m_bOwned = false;
    m_bError = true;
}

bool CNarrowText::SetBytes(std::string bytes)
{
    if (bytes.size() > kMaxNarrowBytes) {
        SetError();
        return false;
    }
    // Taken before the move, which leaves bytes without a dependable size; the check above keeps
    // the cast in range.
    m_length = static_cast<int32_t>(bytes.size());
    m_data = std::move(bytes);
    m_bOwned = true;
    m_bError = false;
    return true;
}

void CNarrowText::SetLength(int32_t length)
{
    // Changes only the length, not the stored bytes: -5 becomes 0, and anything above Capacity()
    // becomes Capacity().
    m_length = std::clamp(length, 0, Capacity());
}

bool CNarrowText::Convert(plat::BSTR text, int32_t characterSet)
{
    Clear();
    std::string out;
    if (!WideToBytes(NarrowCodePage(characterSet), plat::BstrView(text), &out)) {
        SetError();
        return false;
    }
    return SetBytes(std::move(out));
}

bool CNarrowText::MapCharacterSet(plat::BSTR text, int32_t characterSet)
{
    Clear();
    // m_bPlain and m_bMap must be set before the call, since they steer both the code page and the
    // branch taken below.
    const uint32_t cp = MapCodePage(characterSet, m_bPlain);
    Trace(m_pTrace, T_Oledevco, 100,
          " OleDevco       [%9ld] : MapCharacterSet: CharacterSet=%ld CodePage=%lu Map=%d Plain=%d ^%s\n",
          __LINE__, characterSet, cp, m_bMap ? 1 : 0, m_bPlain ? 1 : 0, m_Tag);
    const std::u16string_view in = plat::BstrView(text);
    std::string out;
    bool converted = true;
    // The order of the branches matters. Plain wins over everything; with mapping off only 997 and
    // 197 escape the low bytes and still become UTF-8. The catches serve LowBytes and ByTable, as
    // WideToBytes handles its own exceptions.
    try {
        if (m_bPlain)
            converted = WideToBytes(cp, in, &out);
        else if (!m_bMap && characterSet != 997 && characterSet != 197)
            out = LowBytes(in);
        else if (characterSet == 10)
            out = ByTable(in, kCharacterSet10Table);
        else if (characterSet == 1048)
            out = ByTable(in, kCharacterSet1048Table);
        else if (IsDoubleByteCodePage(cp) || cp == plat::kCodePageUtf8)
            converted = WideToBytes(cp, in, &out);
        else
            out = LowBytes(in);
    } catch (const std::bad_alloc&) {
        converted = false;
    } catch (const std::length_error&) {
        converted = false;
    }
    if (!converted) {
        SetError();
        return false;
    }
    // Must come before SetBytes, which takes the bytes away by move.
    if (m_pTrace && m_pTrace->Level() >= 2000)
        m_pTrace->TraceBytes("MapCharacterSet", static_cast<long>(std::min(out.size(), kMaxNarrowBytes)),
                             reinterpret_cast<const uint8_t*>(out.data()));
    return SetBytes(std::move(out));
}

void BstrToAnsi(plat::BSTR text, char* buffer, int32_t* pSize)
{
    // Without a usable buffer nothing is written and *pSize keeps its value.
    if (!buffer || !pSize || *pSize <= 0)
        return;
    std::string out;
    WideToBytes(plat::AnsiCodePage(), plat::BstrView(text), &out);
    // One byte is kept for the terminator: five bytes into a *pSize of 4 copy three and report 4.
    // A failed conversion writes an empty text and reports 1.
    const size_t n = std::min(out.size(), static_cast<size_t>(*pSize - 1));
    memcpy(buffer, out.data(), n);
    buffer[n] = 0;
    *pSize = static_cast<int32_t>(n) + 1;
}

std::string GetDeviceNameAbbreviation()
{
    // Held until the copy is made, so the caller gets a text that no later change touches.
    std::lock_guard lock(g_abbreviationLock);
    return g_abbreviation;
}

void SetDeviceNameAbbreviation(std::string_view deviceName)
{
    // At most four bytes count; find answers the largest size_t when there is no 0, so the minimum
    // then keeps the whole head.
    const std::string_view head = deviceName.substr(0, std::min<size_t>(4, deviceName.size()));
    // the abbreviation is a C text: it ends at an embedded 0
    const std::string value(head.substr(0, std::min(head.size(), head.find('\0'))));
    std::lock_guard lock(g_abbreviationLock);
    g_abbreviation = value;
}

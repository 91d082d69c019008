// Conversions of the strings that cross the service object interface: a BSTR to the device's bytes
// (CNarrowText), to print bytes by the printer's character-set rules (MapCharacterSet), and to ANSI
// text in a caller's buffer (BstrToAnsi).
//
// The character set travels with each call; nothing here is process-wide but the device name
// abbreviation. Every conversion is safe for any BSTR: embedded NULs are kept, unpaired surrogates
// become '?' (or U+FFFD in UTF-8), and a text whose bytes would not fit a 32-bit length fails the
// conversion instead of wrapping.
#pragma once

#include "platform/bstr.h"

#include <cstdint>
#include <string>
#include <string_view>

class COposTrace;

// Code page of CNarrowText: 932, 936, 949 and 950 as themselves; 997 and 197 UTF-8; any other the
// ANSI code page.
uint32_t NarrowCodePage(int32_t characterSet);

// Code page of MapCharacterSet. Plain (the device has no CapMapCharacterSet): as NarrowCodePage,
// with 65001 also UTF-8. Otherwise: 101 and 998 give 437; 999 gives 1252; 197, 997, 1201 and 65001
// UTF-8; 18030 gives 54936; any other value is its own code page (10 and 1048 included).
uint32_t MapCodePage(int32_t characterSet, bool plain);

// Converts UTF-16 to bytes of code page `cp` (unmappable characters become '?'). False, with `out`
// empty, when the code page is not available or no memory was left.
bool WideToBytes(uint32_t cp, std::u16string_view in, std::string* out);
// A new BSTR of the bytes in code page `cp`; null when none could be made.
plat::BSTR BytesToBstr(uint32_t cp, std::string_view bytes);

// The 128 characters of bytes 0x80..0xFF of character set 10 and of character set 1048.
extern const char16_t kCharacterSet10Table[128];
extern const char16_t kCharacterSet1048Table[128];

// A BSTR converted to bytes, with a terminating 0 after them. The bytes may be changed in place
// (Data, SetLength) by a device that answers through them.
class CNarrowText
{
  public:
    CNarrowText() = default;
    // Converts `text` by NarrowCodePage(characterSet); see Convert.
    CNarrowText(plat::BSTR text, int32_t characterSet, COposTrace* trace = nullptr);
    ~CNarrowText() = default;
    CNarrowText(const CNarrowText&) = delete;
    CNarrowText& operator=(const CNarrowText&) = delete;
    CNarrowText(CNarrowText&&) = default;
    CNarrowText& operator=(CNarrowText&&) = default;

    void SetTrace(COposTrace* trace) { m_pTrace = trace; }
    // The instance tag for the trace lines (cut to 255 characters).
    void SetTag(const char* tag);
    // From the printer's properties: map = MapCharacterSet is on, plain = no CapMapCharacterSet.
    void SetMapFlags(bool map, bool plain)
    {
        m_bMap = map;
        m_bPlain = plain;
    }

    // Converts a BSTR (null = empty). False when no memory was left or the code page is not
    // available: then IsError() is set and the text is "[?mem alloc error]" with length 0.
    bool Convert(plat::BSTR text, int32_t characterSet);

    // Print bytes of a BSTR by the printer's character-set rules (see the .cpp): the map and plain
    // flags and `characterSet` choose between a code page, the tables of sets 10 and 1048, and the
    // low byte of every character. False (IsError) as Convert.
    bool MapCharacterSet(plat::BSTR text, int32_t characterSet);

    // Frees the text and empties it.
    void Clear();

    bool IsError() const { return m_bError; }
    // Never null; the length bytes are followed by a 0.
    const char* Text() const { return m_data.c_str(); }
    char* Data() { return m_data.data(); }
    // Bytes, without the terminator.
    int32_t Length() const { return m_length; }
    // The capacity in bytes for an in-place answer: the converted length (a device may shorten it).
    int32_t Capacity() const { return static_cast<int32_t>(m_data.size()); }
    // Sets the length after an in-place change; clamped to 0..Capacity().
    void SetLength(int32_t length);
    std::string_view View() const { return std::string_view(m_data.data(), static_cast<size_t>(m_length)); }
    const char* Tag() const { return m_Tag; }

  private:
    bool SetBytes(std::string bytes);
    void SetError();

    bool m_bOwned = false;
    bool m_bError = false;
    COposTrace* m_pTrace = nullptr;
    int32_t m_length = 0;
    std::string m_data;
    bool m_bMap = false;
    bool m_bPlain = false;
    char m_Tag[256] = {};
};

// Converts `text` with the ANSI code page into `buffer` of *pSize bytes (cut to fit, always
// terminated when *pSize > 0) and sets *pSize to the bytes written plus 1.
void BstrToAnsi(plat::BSTR text, char* buffer, int32_t* pSize);

// The first four characters of the last device name given to OpenService (process-wide).
std::string GetDeviceNameAbbreviation();
void SetDeviceNameAbbreviation(std::string_view deviceName);

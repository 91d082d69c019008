// BSTR: a length-prefixed UTF-16 string that may hold NULs. The pointer addresses the first
// character; the byte length is stored in the four bytes before it and a NUL follows the last
// character. A null BSTR is the empty string everywhere.
//
// Text of another encoding is converted by its own module (the code pages) to UTF-16 first and then
// allocated with BstrAlloc; BstrView hands a BSTR's characters to such a converter. The UTF-8 path
// is here. Invalid input never fails a conversion: a malformed UTF-8 sequence or an unpaired
// surrogate becomes U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace plat {

using OLECHAR = char16_t;
using BSTR = OLECHAR*;

// Longest BSTR in characters; longer requests answer null, as does a failed allocation.
constexpr uint32_t kBstrMaxChars = 0x3FFFFFF0u;

// A new BSTR holding `text`; null when too long or out of memory.
BSTR BstrAlloc(std::u16string_view text);
// A new BSTR of `length` characters copied from `text`, or NULs when `text` is null.
BSTR BstrAllocLen(const OLECHAR* text, uint32_t length);
void BstrFree(BSTR bstr);

uint32_t BstrLen(BSTR bstr);     // characters
uint32_t BstrByteLen(BSTR bstr); // bytes, without the terminator
std::u16string_view BstrView(BSTR bstr);

// Replaces *slot by a new BSTR of `text` and frees the old one. On failure *slot is unchanged and
// the answer is false.
bool BstrReplace(BSTR* slot, std::u16string_view text);

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
BSTR BstrFromUtf8(std::string_view utf8);
std::string BstrToUtf8(BSTR bstr);

// Owns one BSTR (or none).
class Bstr
{
public:
    Bstr() = default;
    explicit Bstr(std::u16string_view text) : m_b(BstrAlloc(text)) {}
    Bstr(Bstr&& other) noexcept : m_b(std::exchange(other.m_b, nullptr)) {}
    Bstr& operator=(Bstr&& other) noexcept
    {
        if (this != &other)
            Reset(std::exchange(other.m_b, nullptr));
        return *this;
    }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { BstrFree(m_b); }

    static Bstr FromUtf8(std::string_view utf8) { return Attach(BstrFromUtf8(utf8)); }
    static Bstr Attach(BSTR b)
    {
        Bstr s;
        s.m_b = b;
        return s;
    }

    BSTR Get() const { return m_b; }
    BSTR Detach() { return std::exchange(m_b, nullptr); }
    void Reset(BSTR b = nullptr) { BstrFree(std::exchange(m_b, b)); }
    // The slot for an out parameter (what is held is freed first).
    BSTR* Put()
    {
        Reset();
        return &m_b;
    }

    uint32_t Length() const { return BstrLen(m_b); }
    std::u16string_view View() const { return BstrView(m_b); }
    std::string Utf8() const { return BstrToUtf8(m_b); }

private:
    BSTR m_b = nullptr;
};

} // namespace plat

// Small helpers of the printer service: hex dumps for the debugger output and the trace, and a
// registry key that closes itself.
#pragma once

#include "core/trace.h"
#include "platform/registry.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

// True when `value` is one of `set` (printer types, character sets).
inline bool IsOneOf(int32_t value, std::initializer_list<int32_t> set)
{
    for (int32_t x : set)
        if (x == value)
            return true;
    return false;
}

// Longest text of one TraceHexData line; longer data is cut.
constexpr size_t kHexDataTraceMax = 2047;

// Writes to the debugger output a line of 4 x bytesPerRow asterisks, the title with ":" (when the
// title is not empty), the bytes as "[%02x]", bytesPerRow a line, and the asterisks again.
void DumpHex(std::string_view title, const uint8_t* data, size_t length, int32_t bytesPerRow);
void DumpHexString(std::string_view title, const std::string& bytes);

// One trace line (T_Dev_prt, level 50): the name, " -- ", the bytes as "[%02x]" and a line end,
// cut at kHexDataTraceMax characters.
void TraceHexData(std::string_view name, const uint8_t* data, size_t length, COposTrace* trace);

// A registry key handle with a create flag: Open creates the subkey when the flag is set and opens an
// existing one otherwise. The handle is closed by Close or by the destructor.
class CRegKeyHolder
{
  public:
    explicit CRegKeyHolder(bool create = false) : m_create(create) {}
    ~CRegKeyHolder() { Close(); }
    CRegKeyHolder(const CRegKeyHolder&) = delete;
    CRegKeyHolder& operator=(const CRegKeyHolder&) = delete;

    // Closes a key held before. The registry's result.
    int32_t Open(plat::reg::HKey parent, std::string_view subkey);
    void Close();

    plat::reg::HKey Get() const { return m_key; }
    bool IsOpen() const { return m_key != 0; }

  private:
    bool m_create;
    plat::reg::HKey m_key = 0;
};

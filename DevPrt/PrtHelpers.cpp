/*
 * Turns raw bytes into bracketed hex text for the debugger output and the trace, and keeps one
 * registry key open at a time. The dump and trace functions share one cell formatter, and both
 * build their text in full before handing it on in a single call. The key holder closes what it
 * has before it opens another.
 */
#include "DevPrt/PrtHelpers.h"

#include "platform/debug_output.h"

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// High nibble first and padded to two digits: 0x0a becomes "[0a]", always four characters.
void AppendHexByte(std::string* out, uint8_t b)
{
    const char cell[4] = {'[', kHexDigits[b >> 4], kHexDigits[b & 0x0f], ']'};
    out->append(cell, sizeof cell);
}

} // namespace

void DumpHex(std::string_view title, const uint8_t* data, size_t length, int32_t bytesPerRow)
{
    if (bytesPerRow <= 0)
        bytesPerRow = 16;
    if (!data)
        length = 0;
    const std::string stars(static_cast<size_t>(bytesPerRow) * 4, '*');
    std::string text = stars + "\n";
    if (!title.empty()) {
        text.append(title);
        text += ":\n";
    }
    const size_t row = static_cast<size_t>(bytesPerRow);
    for (size_t i = 0; i < length; ++i) {
        AppendHexByte(&text, data[i]);
        // No break after the last byte, because the line end below supplies it: 32 bytes at 16 a
        // row break once, after the 16th.
        if ((i + 1) % row == 0 && i + 1 < length)
            text += '\n';
    }
    text += '\n';
    text += stars;
    text += '\n';
    plat::OutputDebugText(text);
}

void DumpHexString(std::string_view title, const std::string& bytes)
{
    DumpHex(title, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 16);
}

void TraceHexData(std::string_view name, const uint8_t* data, size_t length, COposTrace* trace)
{
    if (!TraceWanted(trace, T_Dev_prt, 50))
        return;
    if (!data)
        length = 0;
    std::string text;
    // The extra four cover the worst case, a name of 2047 characters plus the separator; a last
    // cell started at 2046 reaches only 2050.
    text.reserve(kHexDataTraceMax + 4);
    text.append(name.substr(0, kHexDataTraceMax));
    text += " -- ";
    for (size_t i = 0; i < length && text.size() < kHexDataTraceMax; ++i)
        AppendHexByte(&text, data[i]);
    // the line end is the format's (the trace writes an argument's own as text); a message cut at the
    // limit loses it with its tail
    const bool cut = text.size() >= kHexDataTraceMax;
    if (cut)
        text.resize(kHexDataTraceMax);
    Trace(trace, T_Dev_prt, 50, cut ? "\n%s" : "\n%s\n", text);
}

int32_t CRegKeyHolder::Open(plat::reg::HKey parent, std::string_view subkey)
{
    Close();
    return m_create ? plat::reg::CreateKey(parent, subkey, &m_key) : plat::reg::OpenKey(parent, subkey, &m_key);
}

void CRegKeyHolder::Close()
{
    // Zero means no key, so a second Close or the destructor after it does nothing.
    if (m_key != 0) {
        plat::reg::CloseKey(m_key);
        m_key = 0;
    }
}

#include "devices/DevChk/chk_directio.h"

#include "core/opos.h"
#include "platform/format.h"

#include <algorithm>
#include <cstring>

namespace {
struct Row {
    int32_t command;
    const char* name;
};
constexpr Row kRows[kChkDirectIORows] = {
    {0, "DirectIO NO OP"},        {3, "IP Address"},         {1, "Application is client"},
    {2, "Application is server"}, {300, "Document entry point"}, {301, "Sides to transmit"},
    {302, "Set Image Format"},    {303, "Set Tiff Tag"},       {304, "Get Tiff Tag"},
    {401, "Set Image Rotation"},  {400, "Debug Tiff features"}, {305, "Set document eject path"},
};

// Copies `text` without a terminator when the capacity allows: 0, else 111 with nothing copied.
// The length answers the text's length either way.
int32_t AnswerText(const std::string& text, char* out, int32_t* pLength)
{
    const auto n = static_cast<int32_t>(text.size());
    const int32_t capacity = pLength ? *pLength : 0;
    if (pLength)
        *pLength = n;
    if (!out || capacity < n)
        return OPOS_E_FAILURE;
    std::memcpy(out, text.data(), text.size());
    return OPOS_SUCCESS;
}

bool OneOf(int32_t v, std::initializer_list<int32_t> values)
{
    return std::find(values.begin(), values.end(), v) != values.end();
}
} // namespace

bool ChkDirectIORow(int32_t row, int32_t* command, const char** name)
{
    if (row < 0 || row >= kChkDirectIORows)
        return false;
    if (command)
        *command = kRows[row].command;
    if (name)
        *name = kRows[row].name;
    return true;
}

ChkDirectIOOutcome ChkDirectIO(int32_t command, int32_t* pData, char* text, int32_t* pLength,
                               ChkDirectIOSettings& settings)
{
    ChkDirectIOOutcome out;
    const int32_t data = pData ? *pData : 0;
    const size_t capacity = text && pLength && *pLength > 0 ? static_cast<size_t>(*pLength) : 0;
    switch (command) {
    case -1:
        if (pData)
            *pData = kChkDirectIORows;
        break;
    case -2: {
        int32_t number = 0;
        const char* name = nullptr;
        if (!ChkDirectIORow(data, &number, &name)) {
            out.result = OPOS_E_ILLEGAL;
            break;
        }
        if (pData)
            *pData = number;
        out.result = AnswerText(name, text, pLength);
        break;
    }
    case 1:
        out.trace = "CheckScanner.DirectIO: Client\n";
        settings.isServer = 0;
        break;
    case 2:
        out.trace = "CheckScanner.DirectIO: Server\n";
        settings.isServer = 1;
        break;
    case 3: {
        const size_t n = std::min(capacity, kChkAddressMax);
        settings.address.assign(text ? text : "", text ? strnlen(text, n) : 0);
        settings.addressNamed = !settings.address.empty();
        break;
    }
    case 300:
        if (OneOf(data, {1, 2, 3, 6}))
            settings.entryPoint = data;
        else
            out.result = OPOS_E_ILLEGAL;
        break;
    case 301:
        if (OneOf(data, {0, 1, 2}))
            settings.sides = data;
        else
            out.result = OPOS_E_ILLEGAL;
        break;
    case 305:
        if (data >= 0 && data <= 3)
            settings.ejectPath = data;
        else
            out.result = OPOS_E_ILLEGAL;
        break;
    case 303: {
        // type (LE16), count N (LE16), N bytes: at most what the text holds and one line takes.
        size_t n = 0;
        const auto* p = reinterpret_cast<const uint8_t*>(text);
        if (capacity >= 4) {
            const size_t count = static_cast<size_t>(p[2]) | static_cast<size_t>(p[3]) << 8;
            n = std::min({count, capacity - 4, kChkTagBytesMax});
        }
        out.debugLine = "DirectIO--Response: ";
        out.debugLine.reserve(out.debugLine.size() + n * 4 + 1);
        for (size_t i = 0; i < n; ++i)
            out.debugLine += plat::Format("[%02x]", p[4 + i]);
        out.debugLine += '\n';
        break;
    }
    case 400:
        if (pData)
            *pData = 400;
        out.result = AnswerText(plat::Format("KRV_CHK_TIFF=%08x", command), text, pLength);
        break;
    default: break;
    }
    return out;
}

/*
 * Turns Code 128 data in brace notation ("{B", "{1", "{S" and so on) into a list of symbol values
 * that begins with the start code. The constructor picks a method and Parse dispatches on it; both
 * methods meet in Run, which finds the start code, and Body, which walks the rest. The current
 * code set, the shift and the digit pairing are members that Run resets, so they carry over
 * between steps but not between parses. `data` and `length` are both input and output: after a
 * conversion they describe the contents of `output`, which must then stay alive and unchanged
 * while `data` is used.
 */
#include "DevPrt/code128_parse.h"

#include <new>
#include <string>

#include "core/opos.h"
#include "core/trace.h"
#include "platform/debug_output.h"

namespace {

constexpr int kLevel = 50;
constexpr uint8_t kBrace = '{';

bool IsDigit(uint8_t b)
{
    return b >= '0' && b <= '9';
}

} // namespace

Code128Parse::Code128Parse(int32_t symbology, uint32_t flags, COposTrace* trace)
    : m_trace(trace), m_symbology(symbology), m_flags(flags)
{
    Trace(m_trace, T_Code128Parse, kLevel,
          "\n>> Code128Parse::Code128Parse entry Symbology=%d flags=%08x << ", symbology, flags);
    // For this symbology the low two flag bits name the method; 0 and 3 both give method 0, with
    // which Parse leaves the data as it is. For the others, bit value 4 chooses between the two
    // methods, so method 0 does not occur.
    if (symbology == 110) {
        const uint32_t m = flags & 3;
        m_method = (m == 1 || m == 2) ? static_cast<int32_t>(m) : 0;
    } else {
        m_method = (flags & 4) ? 2 : 1;
        plat::OutputDebugText(">> Code128Parse::Code128Parse 3\n");
    }
    Trace(m_trace, T_Code128Parse, kLevel, "\n>> Code128Parse::Code128Parse method=%d << ", m_method);
}

int32_t Code128Parse::Parse(const uint8_t*& data, int32_t& length, std::vector<uint8_t>& output)
{
    switch (m_method) {
    case 1:
        Trace(m_trace, T_Code128Parse, kLevel, "\n>> Parse: case 1 << ");
        return ParseCode128(data, length, output);
    case 2:
        Trace(m_trace, T_Code128Parse, kLevel, "\n>> Parse: case 2 << ");
        return ParseCode128Shift(data, length, output);
    // Succeeds without touching `data`, `length` or `output`, so the caller goes on with its own
    // bytes.
    default:
        Trace(m_trace, T_Code128Parse, kLevel, "\n>> Parse: case default << ");
        return OPOS_SUCCESS;
    }
}

int32_t Code128Parse::ParseCode128(const uint8_t*& data, int32_t& length, std::vector<uint8_t>& output)
{
    TraceInput("ParseCode128", data, length);
    // false selects the plain rules: DataCharacter then ignores a preceding shift.
    return Run(false, data, length, output);
}

int32_t Code128Parse::ParseCode128Shift(const uint8_t*& data, int32_t& length, std::vector<uint8_t>& output)
{
    TraceInput("ParseCode128", data, length);
    // true makes DataCharacter and "{D" depend on whether a shift is pending.
    return Run(true, data, length, output);
}

// Copies the bytes unchanged up to the first control character. "AB", a tab and "C" give
// OPOS_E_ILLEGAL with `data` and `length` describing "AB". The two early returns below change none
// of the arguments.
int32_t Code128Parse::AutoParseCode128(const uint8_t*& data, int32_t& length, std::vector<uint8_t>& output)
{
    TraceInput("AutoParseCode128", data, length);
    if (length < 0 || (length > 0 && data == nullptr)) {
        Trace(m_trace, T_Code128Parse, kLevel, "\n>>  AutoParseCode128  %d<< ", __LINE__);
        return OPOS_E_ILLEGAL;
    }
    const size_t n = static_cast<size_t>(length);
    // Filled apart from `output`, because `data` may point into it.
    std::vector<uint8_t> copy;
    try {
        // All the memory is taken here, inside the try block, so the push_back calls in the loop
        // cannot throw.
        copy.reserve(n);
    } catch (const std::bad_alloc&) {
        Trace(m_trace, T_Code128Parse, kLevel, "\n>>  AutoParseCode128  %d<< ", __LINE__);
        return OPOS_E_FAILURE;
    }
    int32_t rc = OPOS_SUCCESS;
    for (size_t i = 0; i < n; ++i) {
        if (data[i] < 0x20) {
            Trace(m_trace, T_Code128Parse, kLevel, "\n>>  AutoParseCode128  %d<< ", __LINE__);
            rc = OPOS_E_ILLEGAL;
            break;
        }
        copy.push_back(data[i]);
    }
    output = std::move(copy);
    data = output.data();
    length = static_cast<int32_t>(output.size());
    return rc;
}

// A null `data` or a length of 0 or less counts as no bytes, and the result is then the one byte.
// std::bad_alloc is not caught here; it is thrown before any argument changes.
void Code128Parse::PrependByte(uint8_t byte, const uint8_t*& data, int32_t& length,
                               std::vector<uint8_t>& output)
{
    const size_t n = length > 0 && data != nullptr ? static_cast<size_t>(length) : 0;
    std::vector<uint8_t> bytes;
    bytes.reserve(n + 1);
    bytes.push_back(byte);
    bytes.insert(bytes.end(), data, data + n);
    output = std::move(bytes); // data may have pointed into the old output: copied above
    data = output.data();
    length = static_cast<int32_t>(output.size());
}

// `line` is the caller's __LINE__, so the trace tells which check refused the data.
int32_t Code128Parse::Fail(int line) const
{
    Trace(m_trace, T_Code128Parse, kLevel, "\n>>  ParseCode128  %d<< ", line);
    return OPOS_E_ILLEGAL;
}

void Code128Parse::TraceInput(const char* name, const uint8_t* data, int32_t length) const
{
    // Spares the hex formatting when the trace is off.
    if (!TraceWanted(m_trace, T_Code128Parse, kLevel))
        return;
    Trace(m_trace, T_Code128Parse, kLevel, "\n>> %s length=%d << ", name, length);
    if (data == nullptr || length <= 0)
        return;
    static const char hex[] = "0123456789ABCDEF";
    for (int32_t row = 0; row < length; row += 16) {
        std::string line;
        for (int32_t i = row; i < length && i < row + 16; ++i) {
            line += hex[data[i] >> 4];
            line += hex[data[i] & 15];
            line += ' ';
        }
        Trace(m_trace, T_Code128Parse, kLevel, "%s %04x: %s", name, row, line);
    }
}

// Example: "{C12345" gives 105, 1, 23, 45. The odd run loses its first digit to a value of its own
// and the rest is read in pairs.
int32_t Code128Parse::Run(bool shiftAware, const uint8_t*& data, int32_t& length,
                          std::vector<uint8_t>& output)
{
    m_codeSet = 0;
    m_pairing = 0;
    m_shift = 0;
    const uint8_t* in = data;
    // Null data or a negative length becomes 0 and then fails as a bad start, with `output`
    // untouched.
    const size_t n = length > 0 && in != nullptr ? static_cast<size_t>(length) : 0;

    size_t pos = 0;
    // The start is either a brace sequence of two bytes or the start value itself as one byte,
    // 0x67 to 0x69 (103 to 105) for code sets A to C.
    if (n >= 2 && in[0] == kBrace && in[1] >= 'A' && in[1] <= 'C') {
        m_codeSet = in[1];
        pos = 2;
    } else if (n >= 1 && in[0] >= 0x67 && in[0] <= 0x69) {
        m_codeSet = 'A' + (in[0] - 0x67);
        pos = 1;
    } else {
        return Fail(__LINE__); // bad start: no value buffer
    }

    std::vector<uint8_t> values;
    try {
        // A brace sequence or a digit pair turns two bytes into one value, and anything else is
        // one for one. With this reserve no later push_back allocates, so Body cannot throw.
        values.reserve(n); // the output never needs more than the input
    } catch (const std::bad_alloc&) {
        Trace(m_trace, T_Code128Parse, kLevel, "\n>>  ParseCode128  %d<< ", __LINE__);
        return OPOS_E_FAILURE;
    }
    // Both forms of start give the same value: code set B becomes 104.
    values.push_back(static_cast<uint8_t>(103 + (m_codeSet - 'A')));
    const int32_t rc = Body(shiftAware, in, n, pos, values);

    // Done only now because `in` may point into the old `output`. It is done on failure as well,
    // so the values read before the bad byte are handed back together with the error.
    output = std::move(values);
    data = output.data();
    length = static_cast<int32_t>(output.size());
    return rc;
}

int32_t Code128Parse::Body(bool shiftAware, const uint8_t* in, size_t n, size_t pos,
                           std::vector<uint8_t>& values)
{
    while (pos < n) {
        const uint8_t b = in[pos];
        uint8_t value = 0;

        if (b == kBrace) {
            // Without this test the byte after the brace would be read past the end.
            if (pos + 1 >= n) {
                Trace(m_trace, T_Code128Parse, kLevel, "\n>> ParseCode128: Sentinel at the line end << ");
                return OPOS_E_ILLEGAL;
            }
            const uint8_t x = in[pos + 1];
            pos += 2;
            // Sequence looks the value up in the code set in force before the sequence, so it must
            // run before m_codeSet changes below: "{B" in code set A gives 100.
            if (Sequence(shiftAware, x, value) != OPOS_SUCCESS)
                return Fail(__LINE__);
            values.push_back(value);
            if (x != 'S' && x != 'D' && x != kBrace)
                m_shift = 0;
            else if (x == 'S')
                m_shift = 1;

            if (x == 'A' || x == 'B') {
                m_codeSet = x;
            } else if (x == 'C') {
                // Digits that follow at once are aligned here. Before another brace the pairing is
                // only cleared, so the first digit after that sequence starts a new run. Any other
                // byte fails in the next round of the loop.
                m_codeSet = 'C';
                if (pos >= n)
                    return OPOS_SUCCESS;
                if (in[pos] == kBrace)
                    m_pairing = 0;
                else if (IsDigit(in[pos]))
                    AlignDigits(in, n, pos, values);
            } else if (x == '1') {
                if (pos >= n)
                    return OPOS_SUCCESS;
                // FNC1 splits a digit run, so the digits after it are counted anew: "{C12{1345"
                // gives 105, 12, 102, 3, 45. In code sets A and B the next byte needs no special
                // treatment.
                if (m_codeSet == 'C') {
                    if (IsDigit(in[pos]))
                        AlignDigits(in, n, pos, values);
                    else if (in[pos] == kBrace)
                        m_pairing = 0;
                    else
                        return Fail(__LINE__);
                }
            }
            continue;
        }

        if (m_codeSet == 'C') {
            if (!IsDigit(b))
                return Fail(__LINE__);
            // The run has not been aligned yet. AlignDigits may consume a digit, so the loop
            // starts over at the new position instead of using `b`.
            if (!m_pairing) {
                AlignDigits(in, n, pos, values);
                continue;
            }
            // Alignment leaves an even number of digits; the test also keeps in[pos + 1] inside
            // the input.
            if (pos + 1 >= n || !IsDigit(in[pos + 1]))
                return Fail(__LINE__);
            // Two digits make one value from 0 to 99: "45" gives 45.
            values.push_back(static_cast<uint8_t>(10 * (b - '0') + (in[pos + 1] - '0')));
            pos += 2;
            continue;
        }

        if (DataCharacter(shiftAware, b, value) != OPOS_SUCCESS)
            return Fail(__LINE__);
        values.push_back(value);
        // A shift covers a single data character.
        m_shift = 0;
        ++pos;
    }
    return OPOS_SUCCESS;
}

// The value of "{x" in the current code set; 106 where the notation does not allow it.
int32_t Code128Parse::Sequence(bool shiftAware, uint8_t x, uint8_t& value) const
{
    // x, then the value in code sets A, B and C (-1: not allowed)
    static constexpr struct
    {
        uint8_t x;
        // Signed and wider than a byte so that -1 can stand beside values up to 102.
        int16_t value[3];
    } kTable[] = {
        // clang-format off
        {'1', {102, 102, 102}}, // FNC1
        {'2', { 97,  97,  -1}}, // FNC2
        {'3', { 96,  96,  -1}}, // FNC3
        {'4', {101, 100,  -1}}, // FNC4
        {'A', { -1, 101, 101}}, // code set A
        {'B', {100,  -1, 100}}, // code set B
        {'C', { 99,  99,  -1}}, // code set C
        {'S', { 98,  98,  -1}}, // shift
        {'D', { 95,  95,  -1}},
        {'{', { 91,  91,  -1}}, // the brace itself
        // clang-format on
    };
    // the shift-aware method allows "{D" in code set A only after a shift
    if (shiftAware && x == 'D' && m_codeSet == 'A' && !m_shift)
        return OPOS_E_ILLEGAL;
    for (const auto& row : kTable) {
        if (row.x != x)
            continue;
        // The index needs m_codeSet to be 'A', 'B' or 'C', which Run ensures before Body is
        // called. "{S" in code set C finds -1 and is refused. `value` is written only on success.
        const int v = row.value[m_codeSet - 'A'];
        if (v < 0)
            return OPOS_E_ILLEGAL;
        value = static_cast<uint8_t>(v);
        return OPOS_SUCCESS;
    }
    return OPOS_E_ILLEGAL;
}

// At the start of a digit run in code set C: an odd run gives its first digit alone (the pair "0"
// and that digit); the rest is read in pairs.
void Code128Parse::AlignDigits(const uint8_t* in, size_t n, size_t& pos, std::vector<uint8_t>& values)
{
    // Counts the digits up to the next other byte or the end, without moving `pos`.
    size_t run = 0;
    while (pos + run < n && IsDigit(in[pos + run]))
        ++run;
    if (run % 2 == 1) {
        // For "12345" this gives the value 1, read back as "01", and leaves "2345" for the pairs.
        values.push_back(static_cast<uint8_t>(in[pos] - '0'));
        ++pos;
    }
    // Body calls this method and starts its loop over while the flag is 0. An even run does not
    // move `pos`, so without the flag that loop would never end.
    m_pairing = 1;
}

// A data character of code set A or B.
int32_t Code128Parse::DataCharacter(bool shiftAware, uint8_t b, uint8_t& value) const
{
    const bool a = m_codeSet == 'A';
    if (!shiftAware) {
        // Bytes above 0x7F, and 0x60-0x7F in code set A, have no data value: taken as code - 32
        // they would turn into function characters, code-set changes or control characters.
        if (b < 0x20 || b > 0x7F || (a && b >= 0x60))
            return OPOS_E_ILLEGAL;
        // Space gives 0, 'A' gives 33 and 0x7F gives 95. A brace does not arrive here, since Body
        // takes it as the start of a sequence; "{{" gives the same 91 from the table.
        value = static_cast<uint8_t>(b - 32);
        return OPOS_SUCCESS;
    }
    // Code set A unshifted and code set B shifted encode control characters and 0x20-0x5F;
    // code set B unshifted and code set A shifted encode 0x20-0x7F.
    const bool controls = a != (m_shift != 0);
    // Shift swaps the two sets for one character, so the test is true for A without a shift and
    // for B with one.
    if (controls) {
        if (b < 0x20) {
            // Control characters follow the 64 printable ones: a tab (9) gives 73 and 0x1F gives
            // 95.
            value = static_cast<uint8_t>(b + 64);
            return OPOS_SUCCESS;
        }
        if (b < 0x60) {
            value = static_cast<uint8_t>(b - 32);
            return OPOS_SUCCESS;
        }
        return OPOS_E_ILLEGAL;
    }
    // Lower case is possible only here: 'a' (97) gives 65.
    if (b >= 0x20 && b <= 0x7F) {
        value = static_cast<uint8_t>(b - 32);
        return OPOS_SUCCESS;
    }
    return OPOS_E_ILLEGAL;
}

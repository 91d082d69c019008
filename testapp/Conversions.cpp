/*
 * Converts numbers, truth values and single characters to text and back, independently of the
 * user's locale. The two number readers differ in temper: Leading takes what it can and clamps,
 * while Whole refuses a doubtful text and then leaves its output untouched. Ansi and AnsiCode
 * share one table of 256 characters, built on first use from the platform's code page conversion,
 * and the reverse table is derived from it, so both directions agree.
 */
#include "testapp/Conversions.h"

#include "platform/codepage.h"

#include <QLocale>

#include <array>
#include <cfenv>
#include <cmath>
#include <limits>
#include <vector>

namespace Conversions {

QString Signed(int64_t n)
{
    return n < 0 ? QString::number(n) : QLatin1Char(' ') + QString::number(n);
}

QString Plain(int64_t n)
{
    return QString::number(n);
}

QString Hex(int32_t n)
{
    // The cast takes the 32-bit pattern: 255 gives FF, -1 gives FFFFFFFF.
    return QString::number(static_cast<uint32_t>(n), 16).toUpper();
}

QString Truth(bool b)
{
    return b ? QStringLiteral("True") : QStringLiteral("False");
}

// Blanks may also stand between sign and digits: " - 12abc" gives -12. A text without a leading
// number gives 0 with `fits` true, so the caller cannot tell it from a typed 0.
int32_t Leading(const QString& text, bool* fits)
{
    qsizetype i = 0;
    auto skipBlanks = [&] {
        while (i < text.size() && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t')))
            ++i;
    };
    skipBlanks();
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
        skipBlanks();
    }
    int64_t value = 0;
    for (; i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++i) {
        value = value * 10 + (text[i].unicode() - '0');
        // Holding the value at 2^32 keeps the next multiplication by ten far inside 64 bits, yet
        // it stays out of the 32-bit range with either sign.
        if (value > int64_t{1} << 32)
            value = int64_t{1} << 32; // saturate; clamped below
    }
    // The sign is applied before the range test, so -2147483648 fits while 2147483648 does not.
    value = negative ? -value : value;
    if (fits)
        *fits = value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
    if (value > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

bool Whole(const QString& text, int32_t* out)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    // digits, one point, an optional sign in front: nothing the C library would read beyond that
    // (no exponents, no "inf", no hexadecimal)
    qsizetype i = 0;
    if (t[0] == QLatin1Char('-') || t[0] == QLatin1Char('+'))
        ++i;
    bool digits = false, point = false;
    for (; i < t.size(); ++i) {
        if (t[i] >= QLatin1Char('0') && t[i] <= QLatin1Char('9'))
            digits = true;
        else if (t[i] == QLatin1Char('.') && !point)
            point = true;
        else
            return false;
    }
    // Refuses a lone sign or point, such as "-" or ".".
    if (!digits)
        return false;
    bool ok = false;
    const double v = QLocale::c().toDouble(t, &ok);
    if (!ok || !std::isfinite(v))
        return false;
    // nearbyint follows the thread's rounding mode, so the mode is set for this one call and then
    // put back. 2.5 gives 2 and 3.5 gives 4.
    const int saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(v); // halves to even
    std::fesetround(saved);
    // Tested after rounding, and before the cast, which is undefined outside the range:
    // 2147483647.4 passes, 2147483647.5 rounds up to 2147483648 and fails.
    if (r < std::numeric_limits<int32_t>::min() || r > std::numeric_limits<int32_t>::max())
        return false;
    *out = static_cast<int32_t>(r);
    return true;
}

namespace {

const std::array<char16_t, 256>& AnsiTable()
{
    static const std::array<char16_t, 256> table = [] {
        std::array<char16_t, 256> t{};
        for (int c = 0; c < 256; ++c) {
            std::u16string w;
            plat::NarrowToWide(plat::AnsiCodePage(), std::string(1, static_cast<char>(c)), &w);
            // A byte that does not convert to exactly one UTF-16 unit is shown as a question mark.
            t[c] = w.size() == 1 ? w[0] : u'?';
        }
        return t;
    }();
    return table;
}

} // namespace

QChar Ansi(int code)
{
    // Only the low eight bits count, so any int is a valid index: 321 reads entry 65, -1 reads
    // entry 255.
    return QChar(AnsiTable()[static_cast<unsigned>(code) & 0xFF]);
}

bool AnsiCode(QChar c, uint8_t* code)
{
    // the table turned round: one slot per UTF-16 unit, -1 where no byte stands for it
    static const std::vector<int16_t> back = [] {
        // 65536 slots cover every value a QChar can have, so the lookup needs no bounds check; the
        // signed 16-bit type has room for -1 beside 0 to 255.
        std::vector<int16_t> b(0x10000, -1);
        const std::array<char16_t, 256>& t = AnsiTable();
        for (int byte = 255; byte >= 0; --byte) // the lowest byte wins should two share a character
            b[t[byte]] = static_cast<int16_t>(byte);
        return b;
    }();
    const int16_t b = back[c.unicode()];
    if (b < 0)
        return false;
    *code = static_cast<uint8_t>(b);
    return true;
}

QString WholeWanted(const QString& what)
{
    return what + QStringLiteral(" must be a whole number from ") + Plain(INT32_MIN) + QStringLiteral(" to ") +
           Plain(INT32_MAX) + QStringLiteral(".");
}

QString Fixed(const QString& text, qsizetype n)
{
    // With n = 5, "abc" becomes "abc" and two blanks, "abcdef" becomes "abcde".
    QString s = text.left(n);
    if (s.size() < n)
        s += QString(n - s.size(), QLatin1Char(' '));
    return s;
}

QString FreshFixed(qsizetype n)
{
    return QString(n, QChar(0));
}

} // namespace Conversions

// Parsing of E13B cheque code lines into the OPOS MICR fields.
#include "devices/micr_data.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "core/trace.h"

namespace {

// no overview
constexpr size_t npos = std::string_view::npos;
constexpr int kTraceLevel = 1000;

bool IsSymbol(char c)
{
    return c == 't' || c == 'a' || c == 'o' || c == '-';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// First position after `pos` whose character passes `pred`; npos when there is none.
template <class Pred>
size_t NextAfter(std::string_view s, size_t pos, Pred pred)
{
    for (size_t i = pos + 1; i < s.size(); ++i) {
        if (pred(s[i]))
            return i;
    }
    return npos;
}

size_t NextSymbol(std::string_view s, size_t pos)
{
    return NextAfter(s, pos, IsSymbol);
}

size_t NextDigitOrSymbol(std::string_view s, size_t pos)
{
    return NextAfter(s, pos, [](char c) { return IsDigit(c) || IsSymbol(c); });
}

size_t NextDigit(std::string_view s, size_t pos)
{
    return NextAfter(s, pos, IsDigit);
}

// The text s[from, to) (to may be npos for the end), cut to the field's capacity and terminated.
template <size_t N>
void CopyField(char (&field)[N], std::string_view s, size_t from, size_t to)
{
    std::string_view text;
    if (from < s.size())
        text = s.substr(from, to == npos || to < from ? npos : to - from);
    size_t n = std::min(text.size(), N - 1);
    if (n > 0)
        std::memmove(field, text.data(), n);
    field[n] = '\0';
}

template <size_t N>
size_t FieldLength(const char (&field)[N])
{
    return strnlen(field, N);
}

std::string_view LineOf(const char* line)
{
    return line ? std::string_view(line) : std::string_view();
}

// Layout tests on the whole line; each answers a position or npos.
size_t LayoutA(std::string_view s)
{
    // Two 't' and, after the second, two 'o'; text before the first 't' does not matter. In
    // t123456780t12o345o the 't' are at 0 and 10 and the 'o' at 13 and 17, so 13 is answered,
    // where PathA starts the account number.
    size_t t1 = s.find('t');
    if (t1 == npos)
        return npos;
    size_t t2 = s.find('t', t1 + 1);
    if (t2 == npos)
        return npos;
    size_t o1 = s.find('o', t2 + 1);
    if (o1 == npos || s.find('o', o1 + 1) == npos)
        return npos;
    return o1;
}

// The first symbol must be an 'o' with something before it, then a 't' with no digit or symbol in
// between, then another 'o' later. In 001234o t123456780t 555o the 'o' is at 6 and the 't' at 8;
// the blank between is passed over.
size_t LayoutB(std::string_view s)
{
    size_t o = s.find_first_of("tao-");
    if (o == npos || o == 0 || s[o] != 'o')
        return npos;
    size_t t = NextDigitOrSymbol(s, o);
    if (t == npos || s[t] != 't' || s.find('o', t + 1) == npos)
        return npos;
    return t;
}

// The line begins with 't' and the next symbol is a second 't': answers that second 't'.
size_t SecondTransitSymbol(std::string_view s)
{
    if (s.empty() || s[0] != 't')
        return npos;
    size_t t2 = NextSymbol(s, 0);
    return t2 != npos && s[t2] == 't' ? t2 : npos;
}

// Two groups of digits parted by a blank, then an 'o' that ends the line. In t123456780t 1234
// 567890o the second 't' is at 10, the first digit at 12 and the blank at 16, so 12 is answered.
// Without that blank, as in t123456780t 1234567o, the search meets the 'o' first and the line is
// refused.
size_t LayoutC(std::string_view s)
{
    size_t t2 = SecondTransitSymbol(s);
    if (t2 == npos)
        return npos;
    size_t o = NextSymbol(s, t2);
    if (o == npos || s[o] != 'o' || o != s.size() - 1)
        return npos;
    size_t d = NextDigit(s, t2);
    if (d == npos)
        return npos;
    size_t b = s.find_first_of(" o", d);
    if (b == npos || s[b] != ' ')
        return npos;
    size_t next = NextAfter(s, b, [](char c) { return IsDigit(c) || c == 'o'; });
    if (next == npos || !IsDigit(s[next]))
        return npos;
    return d;
}

// After the second 't' come a '-' and then an 'o' as the last character. A dash inside the transit
// number already fails in SecondTransitSymbol. The answer is the position behind the second 't',
// 11 for t123456780t 1234-567890o.
size_t LayoutD(std::string_view s)
{
    size_t t2 = SecondTransitSymbol(s);
    if (t2 == npos)
        return npos;
    size_t dash = NextSymbol(s, t2);
    if (dash == npos || s[dash] != '-')
        return npos;
    size_t o = NextSymbol(s, dash);
    if (o == npos || s[o] != 'o' || o != s.size() - 1)
        return npos;
    return t2 + 1;
}

long AsPosition(size_t pos)
{
    return pos == npos ? -1 : static_cast<long>(pos);
}

// Bank rule: a trimmed transit number longer than 8 characters gives characters 4 to 8.
void BankRule(CMICRData& d)
{
    std::string_view transit(d.TransitNumber, FieldLength(d.TransitNumber));
    // The nine characters 123456780 give 45678. With eight or fewer BankNumber keeps what it held.
    if (transit.size() > 8)
        CopyField(d.BankNumber, transit, 3, 8);
}

// EPC rule: the character just before the line's first 't', when that 't' is not the first.
void EPCRule(CMICRData& d, std::string_view s)
{
    size_t t = s.find('t');
    if (t != npos && t > 0)
        CopyField(d.EPC, s, t - 1, t);
}

void TransitRule(CMICRData& d)
{
    ExtractMICRField(d.TransitNumber, sizeof d.TransitNumber, d.RawData, 't', 't');
    TrimBlanks(d.TransitNumber);
    BankRule(d);
}

// Answers 2 when no 'o' follows a 't' that comes first, the serial number has at least 3
// characters and the transit number has no dash. Both fields must be filled before the call. For
// o001234o t123456780t 555o the first 'o' is at 0, the first 't' at 9 and the serial number is
// 001234, which gives 2.
long CheckTypeRule(const CMICRData& d, std::string_view s)
{
    size_t t = s.find('t');
    if (t == npos)
        return 1;
    size_t o = s.find('o');
    bool oBeforeT = o == npos || o < t;
    if (!oBeforeT || FieldLength(d.SerialNumber) < 3 || std::strchr(d.TransitNumber, '-'))
        return 1;
    return 2;
}

// The text after the line's last 'o' up to the first 'a' after it (or the end of the line).
void SerialAfterLastOnUs(CMICRData& d, std::string_view s)
{
    size_t o = s.rfind('o');
    if (o == npos)
        return;
    CopyField(d.SerialNumber, s, o + 1, s.find('a', o + 1));
}

// Appends a character to a field of a cheque format walk; the first append empties the field
// (`length` is npos until then). Appending stops at the field's capacity.
template <size_t N>
void AppendTo(char (&field)[N], size_t& length, char c)
{
    if (length == npos)
        length = 0;
    if (length < N - 1)
        field[length++] = c;
    field[length] = '\0';
}

// Walks a cheque format over the characters after the line's last 't'.
void ApplyCheckFormat(CMICRData& d, std::string_view s, const std::string& format)
{
    size_t i = s.rfind('t');
    if (i == npos)
        return;
    ++i;
    size_t account = npos; // npos until the first 'A' empties the field
    size_t serial = npos;
    // A, S and X each use up one character, other letters none. The format SSSXAAAA over 123 4567o
    // gives serial number 123, skips the blank and gives account number 4567. Symbols count as
    // characters, and the walk ends early with a short line.
    for (char letter : format) {
        if (i >= s.size())
            break;
        switch (letter) {
        case 'A':
        case 'a':
            AppendTo(d.AccountNumber, account, s[i++]);
            break;
        case 'S':
        case 's':
            AppendTo(d.SerialNumber, serial, s[i++]);
            break;
        case 'X':
        case 'x':
            ++i;
            break;
        default:
            break;
        }
    }
}

void CommonTail(CMICRData& d, std::string_view s, const CheckFormatMap& checkFormats)
{
    ExtractMICRField(d.Amount, sizeof d.Amount, d.RawData, 'a', 'a');
    TransitRule(d);
    EPCRule(d, s);
    ExtractMICRField(d.SerialNumber, sizeof d.SerialNumber, d.RawData, 'o', 'o');
    // Decided before the fallbacks below can replace the serial number, so one that they find does
    // not change the type.
    d.CheckType = CheckTypeRule(d, s);

    if (FieldLength(d.SerialNumber) < 3)
        SerialAfterLastOnUs(d, s);

    // The account number is split at its first blank or dash: 1234 567890 becomes serial number
    // 1234 and account number 567890. The search starts at 1 to pass over one leading blank, and a
    // first part under 3 characters, as in 12 34567, is not split off.
    if (FieldLength(d.SerialNumber) < 3 && d.AccountNumber[0] != '\0') {
        std::string account(d.AccountNumber, FieldLength(d.AccountNumber));
        size_t split = account.find_first_of(" -", 1);
        if (split != npos && split >= 3) {
            CopyField(d.SerialNumber, account, 0, split);
            CopyField(d.AccountNumber, account, split + 1, npos);
        }
    }

    auto format = checkFormats.find(d.TransitNumber);
    if (format != checkFormats.end() && !format->second.empty())
        ApplyCheckFormat(d, s, format->second);

    TrimBlanks(d.Amount);
    TrimBlanks(d.AccountNumber);
    TrimBlanks(d.SerialNumber);
}

// Path A; answers false when the common tail must follow.
bool PathA(CMICRData& d, std::string_view s, size_t o1)
{
    // Starting at o1 keeps an 'o' before the transit number out of the search. The account number
    // is the text between the two 'o' that LayoutA found, the serial number the text between the
    // second 't' and o1.
    ExtractMICRField(d.AccountNumber, sizeof d.AccountNumber, d.RawData + o1, 'o', 'o');
    ExtractMICRField(d.SerialNumber, sizeof d.SerialNumber, d.RawData, 't', 'o');
    TrimBlanks(d.AccountNumber);
    TrimBlanks(d.SerialNumber);
    if (d.SerialNumber[0] != '\0') {
        // In t123456780t1234567o89o the first reading gives serial number 1234567 and account
        // number 89, so the two are exchanged. At equal length they stay.
        if (FieldLength(d.SerialNumber) > FieldLength(d.AccountNumber)) {
            // the serial is the longer one, so both fit the other's field
            std::string serial(d.SerialNumber);
            std::string account(d.AccountNumber);
            CopyField(d.SerialNumber, account, 0, npos);
            CopyField(d.AccountNumber, serial, 0, npos);
        }
    } else {
        SerialAfterLastOnUs(d, s);
        TrimBlanks(d.SerialNumber);
        if (d.SerialNumber[0] == '\0')
            return false;
    }
    // A line with a serial number ends on this path: CommonTail, which reads the amount and
    // applies cheque formats, does not run.
    TransitRule(d);
    d.CheckType = 1;
    EPCRule(d, s);
    return true;
}

void PathB(CMICRData& d, std::string_view s)
{
    // Emptied first, because an extraction that misses a delimiter leaves its field alone. With a
    // single 't' in the line the transit number thus stays empty instead of keeping an older one.
    d.SerialNumber[0] = d.AccountNumber[0] = d.TransitNumber[0] = '\0';
    CopyField(d.SerialNumber, s, 0, s.find_first_of(" o"));
    ExtractMICRField(d.AccountNumber, sizeof d.AccountNumber, d.RawData, 't', 'o');
    ExtractMICRField(d.TransitNumber, sizeof d.TransitNumber, d.RawData, 't', 't');
    TrimBlanks(d.TransitNumber);
    TrimBlanks(d.AccountNumber);
    TrimBlanks(d.SerialNumber);
    BankRule(d);
    d.CheckType = CheckTypeRule(d, s);
    EPCRule(d, s);
}

// The end of paths C and D: transit, bank and EPC from the line, the three fields trimmed.
void FinishFixedLayout(CMICRData& d, std::string_view s)
{
    ExtractMICRField(d.TransitNumber, sizeof d.TransitNumber, d.RawData, 't', 't');
    TrimBlanks(d.TransitNumber);
    TrimBlanks(d.AccountNumber);
    TrimBlanks(d.SerialNumber);
    // Emptied here because BankRule leaves the field alone for a short transit number.
    d.BankNumber[0] = '\0';
    BankRule(d);
    EPCRule(d, s);
}

void PathC(CMICRData& d, std::string_view s, size_t digit)
{
    // LayoutC has proved that this blank and a digit after it exist, so neither search can fail.
    // In t123456780t 1234 567890o the serial number is 1234 and the account number 567890.
    size_t blank = s.find(' ', digit);
    CopyField(d.SerialNumber, s, digit, blank);
    size_t account = NextDigit(s, blank);
    CopyField(d.AccountNumber, s, account, s.find_first_of(" o", account));
    FinishFixedLayout(d, s);
}

void PathD(CMICRData& d, std::string_view s, size_t afterT2)
{
    size_t dash = s.find('-', afterT2);
    size_t blank = s.find(' ', afterT2);
    // Without a blank before the dash the serial number is the text between the second 't' and it.
    CopyField(d.SerialNumber, s, blank < dash ? blank : afterT2, dash);
    size_t account = NextDigit(s, s.find('-'));
    if (account != npos)
        CopyField(d.AccountNumber, s, account, s.find('o', account));
    else
        d.AccountNumber[0] = '\0';
    FinishFixedLayout(d, s);
}

} // namespace

void CMICRData::Clear()
{
    RawData[0] = AccountNumber[0] = Amount[0] = BankNumber[0] = EPC[0] = SerialNumber[0] =
        TransitNumber[0] = '\0';
    RawData[kRawDataChars] = '\0';
    CheckType = 99;
    CountryCode = 99;
}

void CMICRData::SetRawData(const char* line, size_t length)
{
    size_t n = std::min(length, kRawDataChars);
    if (line && n > 0)
        std::memmove(RawData, line, n);
    RawData[line ? n : 0] = '\0';
}

bool CMICRData::GetPropertyString(long index, char* buffer, long* length, COposTrace* trace)
{
    char* field = nullptr;
    size_t size = 0;
    bool digits = false;
    switch (index) {
    case PIDXMicr_AccountNumber:
        field = AccountNumber, size = sizeof AccountNumber, digits = true;
        break;
    case PIDXMicr_Amount:
        field = Amount, size = sizeof Amount;
        break;
    case PIDXMicr_BankNumber:
        field = BankNumber, size = sizeof BankNumber, digits = true;
        break;
    case PIDXMicr_EPC:
        field = EPC, size = sizeof EPC;
        break;
    case PIDXMicr_RawData:
        field = RawData, size = sizeof RawData;
        break;
    case PIDXMicr_SerialNumber:
        field = SerialNumber, size = sizeof SerialNumber, digits = true;
        break;
    case PIDXMicr_TransitNumber:
        field = TransitNumber, size = sizeof TransitNumber, digits = true;
        break;
    default:
        return false;
    }
    field[size - 1] = '\0';
    if (digits)
        *DigitsOnly(field, field, size) = '\0';
    if (index == PIDXMicr_RawData) {
        std::string masked(field);
        std::replace_if(masked.begin(), masked.end(), [](char c) { return c != '?'; }, 'X');
        Trace(trace, T_Dev_micr, kTraceLevel, " Dev_micr       [%9ld] : GetPropertyString: RawData=%s\n",
              __LINE__, masked);
    }
    if (!buffer || !length || *length <= 0) {
        if (length)
            *length = 0;
        return true;
    }
    size_t n = std::min(std::strlen(field), static_cast<size_t>(*length - 1));
    std::memcpy(buffer, field, n);
    buffer[n] = '\0';
    *length = static_cast<long>(n + 1);
    return true;
}

int ExtractMICRField(char* dest, size_t size, const char* src, char open, char close)
{
    if (!dest || !src || size == 0)
        return 0;
    const char* first = std::strchr(src, open);
    // strchr finds the terminator when asked for '\0', and the text would then start past the end
    // of src.
    if (!first || open == '\0')
        return 0;
    const char* start = first + 1;
    if (open != close) {
        // With different delimiters the text starts after the second opening character if there is
        // one. For 't' and 'o', both t123t45o and t45o give 45, but t12o t45 gives nothing, as no
        // 'o' follows the second 't'.
        if (const char* second = std::strchr(start, open))
            start = second + 1;
    }
    const char* end = close == '\0' ? nullptr : std::strchr(start, close);
    if (!end)
        return 0;
    // One character less than would fit beside the terminator: SerialNumber with its 32 takes 30.
    size_t n = std::min(static_cast<size_t>(end - start), size >= 2 ? size - 2 : 0);
    std::memmove(dest, start, n);
    dest[n] = '\0';
    return 1;
}

void TrimBlanks(char* text)
{
    if (!text)
        return;
    size_t lead = 0;
    while (text[lead] == ' ')
        ++lead;
    size_t n = std::strlen(text + lead);
    std::memmove(text, text + lead, n + 1);
    while (n > 0 && text[n - 1] == ' ')
        text[--n] = '\0';
}

char* DigitsOnly(char* dest, const char* src, size_t n)
{
    for (size_t i = 0; i < n && src[i] != '\0'; ++i) {
        // dest moves no faster than i, so writing into src itself cannot overwrite a character not
        // yet read.
        if (IsDigit(src[i]))
            *dest++ = src[i];
    }
    return dest;
}

long MatchLayoutA(const char* line)
{
    return AsPosition(LayoutA(LineOf(line)));
}

long MatchLayoutB(const char* line)
{
    return AsPosition(LayoutB(LineOf(line)));
}

long MatchLayoutC(const char* line)
{
    return AsPosition(LayoutC(LineOf(line)));
}

long MatchLayoutD(const char* line)
{
    return AsPosition(LayoutD(LineOf(line)));
}

void ParseMICRLine(CMICRData& d, const CheckFormatMap& checkFormats)
{
    d.RawData[CMICRData::kRawDataChars] = '\0';
    std::string_view s(d.RawData);
    size_t pos;
    // The order decides for a line that fits several layouts: 12o t1t 2o 3o passes A and B and is
    // read as A.
    if ((pos = LayoutA(s)) != npos) {
        if (PathA(d, s, pos))
            return;
    } else if (LayoutB(s) != npos) {
        PathB(d, s);
        return;
    } else if ((pos = LayoutC(s)) != npos) {
        // C and D go on to CommonTail. Their lines hold a single 'o', so the extraction between
        // two 'o' there fails and does not overwrite the serial number set here.
        PathC(d, s, pos);
    } else if ((pos = LayoutD(s)) != npos) {
        PathD(d, s, pos);
    } else {
        ExtractMICRField(d.AccountNumber, sizeof d.AccountNumber, d.RawData, 't', 'o');
    }
    CommonTail(d, s, checkFormats);
}

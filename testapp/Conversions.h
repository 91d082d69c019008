// How the program writes numbers and truth values into its log and reads numbers a user typed.
//
// Writing: `Signed` keeps a place for the sign (a blank before 0 and positive numbers: 5 -> " 5",
// -100 -> "-100"), `Plain` has none ("5"), `Hex` gives capital digits without leading zeros (a
// negative number as its 32-bit pattern), `Truth` "True" or "False".
// Reading: `Leading` takes a decimal number from the start of a text as far as it goes (blanks
// skipped, none -> 0; beyond the 32-bit range it is clamped and `fits`, when given, is false);
// `Whole` converts a whole text to a 32-bit number, rounding halves to even,
// and fails for what is not a number or does not fit.
// `WholeWanted` tells a user that the value named `what` must be such a number.
// `Ansi` is the character whose ANSI (1252) code is `code`, from the platform's table; `AnsiCode`
// turns such a character back (false for one the table does not hold).
// `Fixed` is a fixed-length string of `n` characters: `text` left-aligned, blanks after it, cut at
// `n`; `FreshFixed` one that was never filled: `n` characters of code 0.
#pragma once

#include <QString>

#include <cstdint>
#include <string>

namespace Conversions {

QString Signed(int64_t n);
QString Plain(int64_t n);
QString Hex(int32_t n);
QString Truth(bool b);

int32_t Leading(const QString& text, bool* fits = nullptr);
bool Whole(const QString& text, int32_t* out);
QString WholeWanted(const QString& what);

QChar Ansi(int code);
bool AnsiCode(QChar c, uint8_t* code);

QString Fixed(const QString& text, qsizetype n);
QString FreshFixed(qsizetype n);

// Between the program's texts and the control objects' UTF-16.
inline QString FromU16(const std::u16string& s)
{
    return QString::fromStdU16String(s);
}
inline std::u16string ToU16(const QString& s)
{
    return s.toStdU16String();
}

} // namespace Conversions

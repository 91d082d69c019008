// How the program writes numbers and truth values into its log and reads numbers a user typed.
//
// Writing: `Signed` keeps a place for the sign (a blank before 0 and positive numbers: 5 -> " 5",
// -100 -> "-100"), `Plain` has none ("5"), `Hex` gives capital digits without leading zeros (a
// negative number as its 32-bit pattern), `Truth` "True" or "False".
// Reading: `Leading` takes a decimal number from the start of a text as far as it goes (blanks
// skipped, none -> 0; beyond the 32-bit range it is clamped and `fits`, when given, is false);
// `Whole` converts a whole text to a 32-bit number, rounding halves to even,
// and fails for what is not a number or does not fit.
// `Ansi` is the character whose ANSI (1252) code is `code`, from the platform's table.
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

QChar Ansi(int code);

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

// The printer page's character sets: Set Character Set applies the number at the start of the
// combo box's text and prints a test line; Print Character Set prints a chart of the codes 32 to
// 255 of the current set on the chosen station.
#include "testapp/frmPrinter.h"

#include "testapp/App.h"
#include "testapp/Conversions.h"
#include "testapp/frm_Sample.h"

#include <QComboBox>
#include <QLabel>
#include <QRegularExpression>

#include <cmath>

using Conversions::Signed;

namespace {

QString T(const char* s)
{
    return QString::fromLatin1(s);
}

// The station numbers as held in MyStation.
constexpr int32_t kReceipt = 2;
constexpr int32_t kSlip = 4;
constexpr int32_t kJournal = 1;
constexpr int kTestPrintWaitMs = 2000;

// The decimal number at the start of `text` (blanks skipped, as far as it goes), rounded halves to
// even; 0 when there is none or it lies outside the 16-bit range.
int16_t Leading16(const QString& text)
{
    // Each part may be empty, so the pattern matches any text and Whole decides whether there is a
    // number. Joining the two captures drops blanks between sign and digits: "- 12" is read as
    // -12.
    static const QRegularExpression number(QStringLiteral("^[ \\t]*([+-]?)[ \\t]*([0-9]*(?:\\.[0-9]*)?)"));
    const QRegularExpressionMatch m = number.match(text);
    int32_t value = 0;
    if (!Conversions::Whole(m.captured(1) + m.captured(2), &value) || value < INT16_MIN || value > INT16_MAX)
        return 0;
    return static_cast<int16_t>(value);
}

// Gives the same numbers as the hidden language options; any other set gives 0.
int32_t LanguageOf(int32_t characterSet)
{
    switch (characterSet) {
    case 950:
        return 1;
    case 949:
        return 2;
    case 932:
        return 3;
    case 936:
        return 4;
    case 874:
        return 5;
    case 1256:
        return 6;
    default:
        return 0;
    }
}

} // namespace

// Applies the set only when the printer is open, claimed and enabled, and otherwise logs which of
// these is lacking. There is no early return, so the hourglass is always taken down at the end.
void frmPrinter::cmdSetCharacterSet_Click()
{
    m_app.Prompt().Hourglass(true);
    PrinterControl& printer = *OPOSPOSPrinter1;
    frm_Sample& main = Main();
    auto ready = [&printer] {
        return printer.State() != OPOS_S_CLOSED && printer.GetPropertyNumber("Claimed") != 0 &&
               printer.DeviceEnabled();
    };
    // Cleared when the text holds no number or a failure line has been logged, so the state check
    // below adds nothing then.
    bool stateLines = true;
    if (ready()) {
        const QString text = cboCharacterSet->currentText();
        // "437-US" is cut to "437". A leading dash leaves an empty text, which counts as 0 and
        // changes nothing.
        const qsizetype dash = text.indexOf(QLatin1Char('-'));
        const int16_t cs = Leading16(dash < 0 ? text : text.left(dash));
        if (cs == 0) {
            stateLines = false;
        } else {
            printer.SetPropertyNumber("CharacterSet", cs);
            const int32_t rb = printer.GetPropertyNumber("CharacterSet");
            // Success is judged by reading the property back. Two pairs count as equal although
            // the numbers differ: 101 read back as 437, and 1252 as 999.
            const bool done = rb == cs || (cs == 101 && rb == 437) || (cs == 1252 && rb == 999);
            if (!done) {
                main.WhatError(printer.ResultCode());
                main.AddStatusLine(T(":  Failed CharacterSet set to:  ") + Signed(cs) + T(" : ") + main.MyErrDesc);
                stateLines = false;
            } else {
                Language = LanguageOf(cs);
                printer.PrintNormal(kReceipt, T("\r")); // the receipt, whatever the station
                m_app.Prompt().Wait(kTestPrintWaitMs);
                // The result is read after the wait, so a slow print has time to report. A failure
                // is followed by up to two health checks, and the line below reports the last call
                // made.
                if (printer.ResultCode() != OPOS_SUCCESS) {
                    printer.CheckHealth(1);
                    if (printer.ResultCode() != OPOS_SUCCESS)
                        printer.CheckHealth(1);
                }
                lblCurrentCharacterSet->setText(text);
                main.WhatError(printer.ResultCode());
                main.AddStatusLine(T(":  CharacterSet set to:  ") + Signed(rb) + T(" : ") + main.MyErrDesc);
            }
        }
    }
    // Also reached after success, so a printer closed, released or disabled during the wait is
    // still logged. The tests go from closed to disabled, naming the first state that applies.
    if (stateLines) {
        int32_t named = 0;
        if (printer.State() == OPOS_S_CLOSED)
            named = 101;
        else if (printer.GetPropertyNumber("Claimed") == 0)
            named = 103;
        else if (!printer.DeviceEnabled())
            named = 105;
        if (named != 0) {
            main.WhatError(named);
            main.AddStatusLine(T(":  Set CharacterSet:  ") + Signed(printer.GetPropertyNumber("CharacterSet")) +
                               T(" : ") + main.MyErrDesc);
        }
    }
    m_app.Prompt().Hourglass(false);
}

// The empty print tests the station first; the chart is sent only if it succeeds. The logged
// result is that of the empty print.
void frmPrinter::cmdPrintCharSet_Click()
{
    PrinterControl& printer = *OPOSPOSPrinter1;
    const int32_t r = printer.PrintNormal(MyStation, QString());
    Main().WhatError(r);
    if (r == OPOS_SUCCESS)
        printer.PrintNormal(MyStation, T("\nCharacter Set:  ") + Signed(printer.GetPropertyNumber("CharacterSet")) +
                                           T("\n") + CharacterChart());
    Main().AddStatusLine(T(":  Result of Printer::PrintNormal (CharacterSet):  ") + Main().MyErrDesc);
}

// Each code takes three characters in the hexadecimal part and three in the character part, hence
// a third of the width. With 42 characters there are 14 columns, so the 224 codes fill 16 rows and
// the hexadecimal part fills its line exactly.
QString frmPrinter::CharacterChart()
{
    int32_t width = 0;
    if (MyStation == kReceipt)
        width = OPOSPOSPrinter1->GetPropertyNumber("RecLineChars");
    else if (MyStation == kSlip)
        width = OPOSPOSPrinter1->GetPropertyNumber("SlpLineChars");
    else if (MyStation == kJournal)
        width = OPOSPOSPrinter1->GetPropertyNumber("JrnLineChars");
    const auto w = static_cast<int16_t>(width);
    // a third of the width (never a half: no tie to break), at least one column
    const long columns = std::max(1L, std::lround(w / 3.0));
    QString hex, chars, chart;
    long count = 0;
    for (int code = 32; code <= 255; ++code) {
        hex += Conversions::Hex(code) + QLatin1Char(' ');
        chars += Conversions::Ansi(code) + T("  ");
        if (++count % columns == 0) {
            chart += hex + chars + QLatin1Char('\n');
            hex.clear();
            chars.clear();
        }
    }
    // Adds the last, incomplete row; when the codes divide evenly both parts are empty and only
    // line breaks and a blank are added.
    chart += hex + T("\n ") + chars + QLatin1Char('\n');
    return chart;
}

// The choice lasts until a set is applied or the printer is enabled, which both overwrite it.
void frmPrinter::LanguageOption_Click(int32_t language)
{
    Language = language;
}

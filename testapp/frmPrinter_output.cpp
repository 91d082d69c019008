// The printer page's output buttons: each makes one call on the control object, on MyStation where
// the call takes a station, and logs the value the call returned.
#include "testapp/frmPrinter.h"

#include "testapp/frm_Sample.h"

#include <QPlainTextEdit>

namespace {

QString T(const char* s)
{
    return QString::fromLatin1(s);
}

constexpr int32_t kSlipTimeoutMs = 10000;
constexpr int32_t kFullCut = 100;
constexpr int32_t kRotateLeft90 = 258; // PTR_RP_LEFT90
constexpr int32_t kRotateNormal = 1;   // PTR_RP_NORMAL

} // namespace

void frmPrinter::PrintLine(const QString& MyStr)
{
    const int32_t r = OPOSPOSPrinter1->PrintNormal(MyStation, MyStr + T("\r\n"));
    Log(r, T(":  Result of Printer.PrintNormal:  "));
}

void frmPrinter::cmdPrintNormal_Click()
{
    // the box keeps its line breaks as LF; the printer gets them as typed on the original: CR LF
    QString text = txtTextToPrint->toPlainText();
    text.replace(QLatin1Char('\n'), T("\r\n"));
    const int32_t r = OPOSPOSPrinter1->PrintNormal(MyStation, frm_Sample::Parse(text));
    Log(r, T(":  Result of Printer.PrintNormal:  "));
}

void frmPrinter::CmdClear_Click()
{
    txtTextToPrint->setPlainText(QString());
}

void frmPrinter::cmdLineFeed_Click()
{
    const int32_t r = OPOSPOSPrinter1->PrintNormal(MyStation, QChar(27) + T("|10lF"));
    Log(r, T(": 10 Line Feeds - "));
}

void frmPrinter::cmdCutPaper_Click()
{
    Log(OPOSPOSPrinter1->CutPaper(kFullCut), T(":  Result of Printer.Cut Paper:  "));
}

void frmPrinter::cmdRotateLeft90_Click()
{
    Log(OPOSPOSPrinter1->RotatePrint(MyStation, kRotateLeft90), T(":  Result of Printer.RotatePrint Left90:  "));
}

void frmPrinter::cmdRotateNormal_Click()
{
    Log(OPOSPOSPrinter1->RotatePrint(MyStation, kRotateNormal), T(":  Result of Printer.RotatePrint Normal:  "));
}

void frmPrinter::cmdPrinterBegInsert_Click()
{
    Log(OPOSPOSPrinter1->BeginInsertion(kSlipTimeoutMs), T(":  Result of Printer.BeginInsertion:  "));
}

void frmPrinter::cmdPrinterEndInsert_Click()
{
    Log(OPOSPOSPrinter1->EndInsertion(), T(":  Result of Printer.EndInsertion: "));
}

void frmPrinter::cmdPrinterBegRmvl_Click()
{
    Log(OPOSPOSPrinter1->BeginRemoval(kSlipTimeoutMs), T(":  Result of Printer.BeginRemoval:  "));
}

void frmPrinter::cmdPrinterEndRmvl_Click()
{
    Log(OPOSPOSPrinter1->EndRemoval(), T(":  Result of Printer.EndRemoval:  "));
}

// The printer page's property report: the three health checks, the common properties, every
// capability and the properties that change in use, one labelled value after another, printed as
// one text on the chosen station.
#include "testapp/frmPrinter.h"

#include "testapp/Conversions.h"

using Conversions::Signed;

namespace {

QString T(const char* s)
{
    return QString::fromLatin1(s);
}

// Built before the page's handlers can run and used by Report::Line as the one line ending. Labels
// and values are added without an ending of their own.
const QString kEnd = T("\r\n");

// The report as it grows: every line ends CR LF.
class Report
{
  public:
    // Keeps a reference and owns nothing: the control object must outlive the report. Values are
    // read from it at the moment an entry is added, so the order of the calls is also the order of
    // the property reads.
    explicit Report(PrinterControl& printer) : m_p(printer) {}

    void Line(const QString& line) { m_text += line + kEnd; }
    void Lines(std::initializer_list<const char*> lines)
    {
        for (const char* l : lines)
            Line(T(l));
    }
    // An entry: its label, then its value.
    void Text(const QString& label, const char* name) { Entry(label, m_p.GetPropertyString(name)); }
    void Number(const QString& label, const char* name) { Entry(label, Signed(m_p.GetPropertyNumber(name))); }
    // The property arrives as a number and counts as true when it is not zero, so 1 and -1 read
    // the same.
    void Truth(const QString& label, const char* name) { Entry(label, Conversions::Truth(m_p.GetPropertyNumber(name) != 0)); }
    // Entries with the standard label "--<name>:  ".
    void Texts(std::initializer_list<const char*> names)
    {
        for (const char* n : names)
            Text(Standard(n), n);
    }
    // These list forms use the property name twice, once inside the label and once for the read. A
    // property whose printed label differs from its name needs the single form instead.
    void Numbers(std::initializer_list<const char*> names)
    {
        for (const char* n : names)
            Number(Standard(n), n);
    }
    void Truths(std::initializer_list<const char*> names)
    {
        for (const char* n : names)
            Truth(Standard(n), n);
    }
    // Adds three lines: an empty one, the dashes and another empty one.
    void Separator(int dashes)
    {
        Line(QString());
        Line(QString(dashes, QLatin1Char('-')));
        Line(QString());
    }

    const QString& text() const { return m_text; }

  private:
    // "State" becomes "--State:  ", with two blanks after the colon. The labels written out by
    // hand in the report mostly end in three.
    static QString Standard(const char* name) { return T("--") + T(name) + T(":  "); }
    // Label and value go on separate lines, so one property takes two lines of paper. An empty
    // value still takes its line, which keeps the pairs in step.
    void Entry(const QString& label, const QString& value)
    {
        Line(label);
        Line(value);
    }

    PrinterControl& m_p;
    QString m_text;
};

} // namespace

// Collects the whole text first and prints it with one call at the end. Leaving early therefore
// prints nothing, not half a report.
void frmPrinter::cmdPrintProperties_Click()
{
    PrinterControl& printer = *OPOSPOSPrinter1;
    // Starts empty on each click, so nothing is carried over from an earlier report.
    Report r(printer);
    r.Lines({"Common/State Properties", "--------------------", ""});
    // Level 1 decides whether there is a report. The results of levels 2 and 3 are not tested
    // below; their health text goes in whatever they return.
    if (printer.CheckHealth(1) != OPOS_SUCCESS)
        return; // no sign at all
    // CheckHealthText describes the latest check, so it must be read before the next CheckHealth
    // call replaces it. Moving the three reads together would print the level 3 text three times.
    r.Text(T("--CheckHealth 1:   "), "CheckHealthText");
    printer.CheckHealth(2);
    r.Text(T("--CheckHealth 2:   "), "CheckHealthText");
    printer.CheckHealth(3);
    r.Text(T("--CheckHealth 3:   "), "CheckHealthText");
    r.Text(T("--ControlObjectDescription:   "), "ControlObjectDescription");
    r.Number(T("--ControlObjectVersion:   "), "ControlObjectVersion");
    r.Text(T("--ServiceObjectDescription:   "), "ServiceObjectDescription");
    r.Number(T("--ServiceObjectVersion:   "), "ServiceObjectVersion");
    r.Text(T("--DeviceDescription:   "), "DeviceDescription");
    r.Text(T("--DeviceName:   "), "DeviceName");
    r.Separator(31);
    r.Truth(T("--FreezeEvents:   "), "FreezeEvents");
    // The label carries a remark that is not part of the property name, so it is given in full
    // rather than through Numbers.
    r.Number(T("--OutputID:  (For Async)  "), "OutputID");
    r.Numbers({"State"});
    r.Truths({"AsyncMode"});
    r.Lines({"", "End of Test", "", "Capability Properties of Printer", ""});
    r.Numbers({"CapCharacterSet"});
    // The label's spelling differs from the property's, with a small "c" after "Cap". The second
    // argument is the name the control object is asked for and must stay exact.
    r.Truth(T("--CapconcurrentJrnRec:  "), "CapConcurrentJrnRec");
    r.Truths({"CapConcurrentJrnSlp", "CapConcurrentRecSlp", "CapCoverSensor", "CapTransaction"});
    r.Separator(27);
    r.Truths({"CapJrnPresent", "CapJrn2Color", "CapJrnBold", "CapJrnDhigh", "CapJrnDwide", "CapJrnDwideDhigh",
              "CapJrnEmptySensor", "CapJrnItalic"});
    // Another label that differs from its property name in one letter's case, which is why this
    // entry interrupts the list.
    r.Truth(T("--CapJrnNearendSensor:  "), "CapJrnNearEndSensor");
    r.Truths({"CapJrnUnderline"});
    r.Separator(29);
    r.Truths({"CapRecPresent", "CapRec2Color", "CapRecBarCode", "CapRecBitmap", "CapRecBold", "CapRecDhigh",
              "CapRecDwide", "CapRecDwideDhigh", "CapRecEmptySensor", "CapRecItalic", "CapRecLeft90"});
    r.Numbers({"CapRecMarkFeed"});
    r.Truths({"CapRecNearEndSensor", "CapRecPapercut", "CapRecRight90", "CapRecRotate180", "CapRecStamp",
              "CapRecUnderline"});
    r.Separator(29);
    r.Truths({"CapSlpPresent", "CapSlpFullslip", "CapSlp2Color", "CapSlpBarCode", "CapSlpBitmap", "CapSlpBold",
              "CapSlpDhigh", "CapSlpDwide", "CapSlpDwideDhigh", "CapSlpEmptySensor", "CapSlpItalic", "CapSlpLeft90",
              "CapSlpNearEndSensor", "CapSlpRight90", "CapSlpRotate180", "CapSlpUnderline"});
    r.Lines({"", "End of Test", "", "Properties that may change", "during printer use.", ""});
    r.Numbers({"CharacterSet"});
    r.Texts({"CharacterSetList"});
    r.Truths({"CoverOpen"});
    r.Numbers({"ErrorLevel", "ErrorStation"});
    r.Texts({"ErrorString"});
    r.Truths({"FlagWhenIdle"});
    r.Texts({"FontTypefaceList"});
    r.Separator(29);
    r.Truths({"JrnLetterQuality"});
    r.Numbers({"JrnLineChars"});
    r.Texts({"JrnLineCharsList"});
    r.Numbers({"JrnLineHeight", "JrnLineSpacing", "JrnLineWidth"});
    r.Truths({"JrnNearEnd"});
    r.Separator(29);
    r.Truths({"RecLetterQuality"});
    r.Numbers({"RecLineChars"});
    r.Texts({"RecLineCharsList"});
    r.Numbers({"RecLineHeight", "RecLineSpacing", "RecLineWidth"});
    r.Truths({"RecEmpty", "RecNearEnd"});
    r.Numbers({"RecSidewaysMaxChars", "RecSidewaysMaxLines"});
    r.Texts({"RecBarCodeRotationList"});
    r.Numbers({"RecLinesToPaperCut"});
    r.Separator(29);
    r.Numbers({"SlpLineChars"});
    r.Texts({"SlpLineCharsList"});
    r.Numbers({"SlpLineHeight", "SlpLineSpacing", "SlpLineWidth"});
    r.Truths({"SlpLetterQuality", "SlpEmpty", "SlpNearEnd"});
    r.Numbers({"SlpMaxLines", "SlpSidewaysMaxChars", "SlpSidewaysMaxLines", "SlpLinesNearEndToEnd"});
    r.Texts({"SlpBarCodeRotationList"});
    r.Numbers({"RotateSpecial", "MapMode"});
    r.Lines({"", "End of Test"});
    // PrintLine adds one more CR LF to a text that already ends in one, so an empty line follows
    // the last "End of Test". It also logs the result of the print call. The text does not pass
    // through Parse, so a backslash in a property value is printed as it stands.
    PrintLine(r.text());
}

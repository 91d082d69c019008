// The printer page's character sets and property report and the bitmap and bar code page over
// fake control objects: the calls each button makes, in order, the lines it logs, the chart and the
// report as printed, the page's parameter values, focus handling and sample data.
#include "fakes.h"
#include "opos/control.h"
#include "platform/registry.h"
#include "testapp/Conversions.h"
#include "testapp/frmBMBC.h"
#include "testapp/frmPrinter.h"

#include <QtTest>

#include <algorithm>

using fakes::Box;
using fakes::Click;
using fakes::Find;
using fakes::FakePrinter;
using fakes::Program;

namespace reg = plat::reg;

namespace {

// The printer page's printer open, claimed and enabled; what that logged and called forgotten.
FakePrinter& ReadyPrinter(Program& p, int32_t station = 2)
{
    // The page is fetched before the values are set, so whatever its loading does to the printer
    // comes first. State 2, Claimed 1 and DeviceEnabled 1 together let a button through to its
    // work; setCharacterSetStateLines spoils them one at a time.
    frmPrinter& page = p.app->Printer();
    page.MyStation = station;
    FakePrinter& printer = *p.controls.printer;
    printer.numbers["State"] = 2;
    printer.numbers["Claimed"] = 1;
    printer.numbers["DeviceEnabled"] = 1;
    printer.numbers["CharacterSet"] = 437;
    // Tests compare the whole call log, so anything left here from loading the page would fail
    // them.
    p.controls.log.all.clear();
    return printer;
}

// The chart's rows for `columns` codes a row, from its definition: codes 32 to 255, each as two
// capital hex digits and a blank, and as its character and two blanks.
QString ChartRow(int first, int count)
{
    // The two runs are of equal length, three characters a code each, so characterChart can cut a
    // row in half to part them. Fourteen codes give 42 and 42, 84 in all; a count of 0 gives an
    // empty row.
    QString hex, chars;
    for (int code = first; code < first + count; ++code) {
        hex += QString("%1 ").arg(code, 2, 16, QChar('0')).toUpper();
        // The character comes from the program's own Conversions::Ansi, so the chart tests check
        // the layout and the order of the codes, not that mapping.
        chars += QString(Conversions::Ansi(code)) + "  ";
    }
    return hex + chars;
}

} // namespace

// QtTest runs the private slots in the order declared here and pairs a slot with the one of the
// same name plus _data, which fills its table of rows. Each test builds a Program of its own, so
// pages, calls and log lines start afresh; the registry is the exception, and init sees to it.
class PrinterMoreTest : public QObject
{
    Q_OBJECT

  private Q_SLOTS:
    void init();

    void setCharacterSet_data();
    void setCharacterSet();
    void setCharacterSetNothing_data();
    void setCharacterSetNothing();
    void setCharacterSetStateLines_data();
    void setCharacterSetStateLines();
    void printCharacterSet();
    void characterChart_data();
    void characterChart();
    void languageOptionsHidden();

    void propertyReport();
    void propertyReportHealthFails();

    void bmbcLoad();
    void bmbcSymbologyNames_data();
    void bmbcSymbologyNames();
    void bmbcPrintBarCode_data();
    void bmbcPrintBarCode();
    void bmbcBitmaps();
    void bmbcSample_data();
    void bmbcSample();
    void bmbcParseMe_data();
    void bmbcParseMe();
    void bmbcEmptyValueBox();
    void bmbcValueBoxSetsItsValue();
    void bmbcQRCode();
    void bmbcTypingAndResetAll();
    void bmbcValuesOutliveThePage();
};

void PrinterMoreTest::init()
{
    // QtTest calls init before each test function and before each row of a table, so no test or
    // row finds POSPrinter entries that an earlier one left in the registry.
    reg::DeleteTree(reg::kLocalMachine, std::string(opos::kServiceOposKey) + "\\POSPrinter");
}

// ---- character sets

void PrinterMoreTest::setCharacterSet_data()
{
    QTest::addColumn<QString>("text");
    // What the CharacterSet property holds after the page has set it, which need not be the number
    // that was sent.
    QTest::addColumn<int>("readBack");
    QTest::addColumn<int>("printAnswer"); // the test print's ResultCode
    // The answer to CheckHealth, which the page calls only when the test print fails.
    QTest::addColumn<int>("healthAnswer");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("label");
    // The page's Language afterwards. The test puts 7 there first, so 7 in this column means that
    // it was left alone and 0 that it was cleared.
    QTest::addColumn<int>("language");
    // The calls of a set that was taken, with %1 for the number sent: the set itself, a test print
    // of a lone carriage return at station 2, and a wait of two seconds. The rows add the health
    // checks at the end.
    const QStringList printed = {"Printer.set CharacterSet=%1", "Printer.PrintNormal(2, \r)", "Prompter.Wait(2000)"};
    // calls(850) puts 850 into the first entry of a copy, so the pattern stays whole for the next
    // row.
    auto calls = [&](int cs, QStringList more = {}) {
        QStringList c = printed;
        c[0] = c[0].arg(cs);
        return c + more;
    };
    // The plain case: the number before the dash is sent and read back, the whole text goes to the
    // label, and a set that belongs to no language option makes Language 0.
    QTest::newRow("set") << "850-Multilingual" << 850 << 0 << 0 << calls(850)
                         << ":  CharacterSet set to:   850 : OPOS_SUCCESS" << "850-Multilingual" << 0;
    // The pair 101 and 437 counts as taken although the values differ and the fake answers the set
    // with 106. The logged number is the one read back, not the one typed.
    QTest::newRow("101 read as 437") << "101-US" << 437 << 0 << 0 << calls(101)
                                     << ":  CharacterSet set to:   437 : OPOS_SUCCESS" << "101-US" << 0;
    // The other pair that may differ: 1252 sent and 999 read back is a success as well.
    QTest::newRow("1252 read as 999") << "1252-Latin-1" << 999 << 0 << 0 << calls(1252)
                                      << ":  CharacterSet set to:   999 : OPOS_SUCCESS" << "1252-Latin-1" << 0;
    // 950 is the number in the caption of the first language option, so Language becomes 1. In the
    // same way 874 below gives 5 and 1256 gives 6.
    QTest::newRow("language") << "950-Trad. Chinese" << 950 << 0 << 0 << calls(950)
                              << ":  CharacterSet set to:   950 : OPOS_SUCCESS" << "950-Trad. Chinese" << 1;
    // The print answers 111 but the health check answers 0, and the line says success: its result
    // is that of the last check, not that of the print.
    QTest::newRow("print failed, health recovers")
        << "1256" << 1256 << 111 << 0 << calls(1256, {"Printer.CheckHealth(1)"})
        << ":  CharacterSet set to:   1256 : OPOS_SUCCESS" << "1256" << 6;
    // When the first health check fails too, a second one follows, and its answer, 108, is the one
    // logged. The set still counts as taken, so label and Language change.
    QTest::newRow("print failed, health twice")
        << "874-Thai" << 874 << 111 << 108 << calls(874, {"Printer.CheckHealth(1)", "Printer.CheckHealth(1)"})
        << ":  CharacterSet set to:   874 : OPOS_E_OFFLINE" << "874-Thai" << 5;
    // The number is read as a decimal and rounded half to even, so 852.5 becomes 852 while 863.5
    // in the next row becomes 864. A leading blank does no harm to the number and stays in the
    // label.
    QTest::newRow("half to even, down") << " 852.5-x" << 852 << 0 << 0 << calls(852)
                                        << ":  CharacterSet set to:   852 : OPOS_SUCCESS" << " 852.5-x" << 0;
    QTest::newRow("half to even, up") << "863.5" << 864 << 0 << 0 << calls(864)
                                      << ":  CharacterSet set to:   864 : OPOS_SUCCESS" << "863.5" << 0;
    // 998 read back as 437 is neither equal nor one of the two allowed pairs, so the set failed:
    // no test print and no wait follow, Language keeps its 7, the line names the number sent and
    // the label reads 999.
    QTest::newRow("not taken") << "998-Other" << 437 << 0 << 0 << QStringList{"Printer.set CharacterSet=998"}
                               << ":  Failed CharacterSet set to:   998 : OPOS_E_ILLEGAL" << "999" << 7;
}

void PrinterMoreTest::setCharacterSet()
{
    QFETCH(QString, text);
    QFETCH(int, readBack);
    QFETCH(int, printAnswer);
    QFETCH(int, healthAnswer);
    QFETCH(QStringList, calls);
    QFETCH(QString, line);
    QFETCH(QString, label);
    QFETCH(int, language);
    Program p;
    FakePrinter& printer = ReadyPrinter(p, 4); // the test print goes to the receipt all the same
    frmPrinter& page = p.app->Printer();
    // 7 is none of the values that the rows expect a taken set to store, so an untouched Language
    // can be told from one that was written.
    page.Language = 7;
    printer.answers["PrintNormal"] = printAnswer;
    printer.answers["CheckHealth"] = healthAnswer;
    // The hook runs within the call to the fake, so the page finds the new CharacterSet and
    // ResultCode when it reads them after its set. The hook catches only the set; the answers to
    // the print and the health check are fixed above.
    printer.onCall = [&printer, readBack](const QString& call) {
        if (call.startsWith("set CharacterSet=")) {
            printer.numbers["CharacterSet"] = readBack;
            printer.numbers["ResultCode"] = readBack == 437 ? 106 : 0; // 437 here: the set was refused
        }
    };
    Find<QComboBox>(&page, "cboCharacterSet")->setEditText(text);
    Click(&page, "cmdSetCharacterSet");
    // This log holds the calls to the printer and to the prompter in one list, so it also proves
    // that the wait comes after the test print and before the health checks.
    QCOMPARE(p.controls.log.all, calls);
    // Log lines begin with their running number, counted from 0, with a blank where a minus sign
    // would stand.
    QCOMPARE(p.Log(), QStringList{" 0" + line});
    QCOMPARE(Find<QLabel>(&page, "lblCurrentCharacterSet")->text(), label);
    QCOMPARE(page.Language, language);
    // The hourglass was put up once and is down again, whichever way the row went, the failed set
    // included.
    QCOMPARE(p.prompter.hourglassShown, 1);
    QCOMPARE(p.prompter.hourglass, 0);
}

void PrinterMoreTest::setCharacterSetNothing_data()
{
    QTest::addColumn<QString>("text");
    // Texts that give no usable number: nothing or letters at the start, zero, a negative number,
    // 40000, which is over the 32767 of a signed 16-bit number, and one too great for 32 bits. A
    // new kind of refused text needs only an entry here, as the text is also the name of its row.
    for (const char* t : {"", "abc", "0-x", "-850", "40000-x", "99999999999"})
        QTest::newRow(t) << t;
}

void PrinterMoreTest::setCharacterSetNothing()
{
    QFETCH(QString, text);
    Program p;
    ReadyPrinter(p);
    frmPrinter& page = p.app->Printer();
    Find<QComboBox>(&page, "cboCharacterSet")->setEditText(text);
    Click(&page, "cmdSetCharacterSet");
    // A refused text is passed over in silence: neither call nor line nor box tells the user, and
    // the hourglass is not left standing.
    QCOMPARE(p.controls.log.all, QStringList{});
    QCOMPARE(p.Log(), QStringList{});
    QVERIFY(p.prompter.boxes.empty());
    QCOMPARE(p.prompter.hourglass, 0);
}

void PrinterMoreTest::setCharacterSetStateLines_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("claimed");
    QTest::addColumn<int>("enabled");
    // The properties read, in order. The states are tested as State, Claimed, DeviceEnabled,
    // stopping at the first that is wrong, and the whole run is made twice before CharacterSet is
    // read for the line.
    QTest::addColumn<QStringList>("reads");
    QTest::addColumn<QString>("line");
    // Claimed and DeviceEnabled are good here, so State 1 alone must stop the page: two reads of
    // State and none of the other two.
    QTest::newRow("closed") << 1 << 1 << 1 << QStringList{"get State", "get State", "get CharacterSet"}
                            << " 0:  Set CharacterSet:   437 : OPOS_E_CLOSED";
    QTest::newRow("not claimed") << 2 << 0 << 1
                                 << QStringList{"get State", "get Claimed", "get State", "get Claimed",
                                                "get CharacterSet"}
                                 << " 0:  Set CharacterSet:   437 : OPOS_E_NOTCLAIMED";
    // Only the last condition fails, so all three are read in both runs: six reads, and
    // CharacterSet as the seventh.
    QTest::newRow("disabled") << 2 << 1 << 0
                              << QStringList{"get State", "get Claimed", "get DeviceEnabled", "get State",
                                             "get Claimed", "get DeviceEnabled", "get CharacterSet"}
                              << " 0:  Set CharacterSet:   437 : OPOS_E_DISABLED";
}

void PrinterMoreTest::setCharacterSetStateLines()
{
    QFETCH(int, state);
    QFETCH(int, claimed);
    QFETCH(int, enabled);
    QFETCH(QStringList, reads);
    QFETCH(QString, line);
    Program p;
    FakePrinter& printer = ReadyPrinter(p);
    printer.numbers["State"] = state;
    printer.numbers["Claimed"] = claimed;
    printer.numbers["DeviceEnabled"] = enabled;
    // From here on the fake also lists property reads, as "get" and the name. An extra or missing
    // read in the page's state test would fail the comparison below.
    printer.recordReads = true;
    frmPrinter& page = p.app->Printer();
    Find<QComboBox>(&page, "cboCharacterSet")->setEditText("850-Multilingual");
    Click(&page, "cmdSetCharacterSet");
    // No "set CharacterSet" among the calls: with a printer that is not ready the chosen 850 is
    // never sent, and the line shows the 437 that the printer still has.
    QCOMPARE(printer.calls, reads);
    QCOMPARE(p.Log(), QStringList{line});
    QCOMPARE(p.prompter.boxes.size(), size_t{1}); // WhatError's explanation
}

void PrinterMoreTest::printCharacterSet()
{
    Program p;
    FakePrinter& printer = ReadyPrinter(p, 4);
    // The station is 4, so the slip's line width counts: 42 characters at three a code make rows
    // of 14 codes.
    printer.numbers["SlpLineChars"] = 42;
    frmPrinter& page = p.app->Printer();
    Click(&page, "cmdPrintCharSet");
    QCOMPARE(printer.calls.size(), 2);
    // An empty print goes first and tells whether the station can print at all; the chart follows
    // only if it succeeds.
    QCOMPARE(printer.calls[0], QString("PrintNormal(4, )"));
    // Only the heading and the first row, codes 32 to 45, are compared here. The other rows are
    // the business of characterChart.
    QVERIFY(printer.calls[1].startsWith("PrintNormal(4, \nCharacter Set:   437\n" + ChartRow(32, 14) + "\n"));
    QCOMPARE(p.Log(), QStringList{" 0:  Result of Printer::PrintNormal (CharacterSet):  OPOS_SUCCESS"});

    // a failed empty print: no chart, its name logged
    Program q;
    FakePrinter& absent = ReadyPrinter(q, 1);
    absent.answers["PrintNormal"] = 106;
    Click(&q.app->Printer(), "cmdPrintCharSet");
    // One call only: the chart is not tried after the empty print was refused. The result is
    // logged under the same name as a success, and a box explains it.
    QCOMPARE(absent.calls, QStringList{"PrintNormal(1, )"});
    QCOMPARE(q.Log(), QStringList{" 0:  Result of Printer::PrintNormal (CharacterSet):  OPOS_E_ILLEGAL"});
    QCOMPARE(q.prompter.boxes.size(), size_t{1});
}

void PrinterMoreTest::characterChart_data()
{
    QTest::addColumn<int>("station");
    QTest::addColumn<QString>("property");
    QTest::addColumn<int>("width");
    // Codes a row: a third of the line width, rounded to the nearest whole number and never below
    // 1. 42 gives 14, 44 gives 14.67 and so 15, 40 gives 13.33 and so 13; widths 1 and 0 would
    // give none and are raised to 1.
    QTest::addColumn<int>("columns");
    QTest::newRow("receipt 42") << 2 << "RecLineChars" << 42 << 14;
    QTest::newRow("slip 44") << 4 << "SlpLineChars" << 44 << 15;
    QTest::newRow("journal 40") << 1 << "JrnLineChars" << 40 << 13;
    QTest::newRow("receipt 1: one column") << 2 << "RecLineChars" << 1 << 1;
    QTest::newRow("slip 0: one column") << 4 << "SlpLineChars" << 0 << 1;
}

void PrinterMoreTest::characterChart()
{
    QFETCH(int, station);
    QFETCH(QString, property);
    QFETCH(int, width);
    QFETCH(int, columns);
    Program p;
    FakePrinter& printer = ReadyPrinter(p, station);
    for (const char* other : {"RecLineChars", "SlpLineChars", "JrnLineChars"})
        printer.numbers[other] = 33; // eleven columns: the wrong width shows
    // Set after the loop, so that it replaces the 33 which the loop gave this property as well.
    printer.numbers[property] = width;
    Click(&p.app->Printer(), "cmdPrintCharSet");
    QCOMPARE(printer.calls.size(), 2);
    const QString head = QString("PrintNormal(%1, \nCharacter Set:   437\n").arg(station);
    QVERIFY(printer.calls[1].startsWith(head));
    const QString chart = printer.calls[1].mid(head.size()).chopped(1); // the call's ")"
    QString expected;
    int code = 32;
    // Full rows only. With 14 columns 16 rows end exactly at 256; with 15 columns 14 rows reach
    // code 242 and leave 14 codes; with 13 columns 17 rows reach 253 and leave 3.
    for (; code + columns <= 256; code += columns)
        expected += ChartRow(code, columns) + "\n";
    // The last, short row is printed on two lines: its hex run, then a blank and its characters.
    // The cut at half the length works because both runs take three characters a code: 3 codes
    // make 18 characters, cut at 9. When nothing is left, both lines are still printed, without
    // codes.
    const QString rest = ChartRow(code, 256 - code);
    const qsizetype half = rest.size() / 2;
    expected += rest.left(half) + "\n " + rest.mid(half) + "\n";
    QCOMPARE(chart, expected);
    if (width == 42) { // 16 full rows, then an empty hex run, a blank and an empty character run
        // 16 rows and the two lines of the empty rest. The row length of 84 proves that hex and
        // characters of a full row share one line, twice as wide as the 42 characters of the
        // station.
        QCOMPARE(chart.count('\n'), 18);
        QVERIFY(chart.endsWith("\n\n \n"));
        QCOMPARE(chart.section('\n', 0, 0).size(), 84);
    }
}

void PrinterMoreTest::languageOptionsHidden()
{
    Program p;
    frmPrinter& page = p.app->Printer();
    // The page has to be shown first: on a hidden page every option would be invisible and the
    // check below would prove nothing.
    page.show();
    const char* captions[] = {"Trad. Chinese   CP 950", "Hangul (Korean)   CP 949", "Kanji (Japanese)   CP 932",
                              "Simp. Chinese   CP 936", "Thai                  CP 874",
                              "Arabic                  CP 1256"};
    for (int i = 0; i < 6; ++i) {
        auto* option = Find<QRadioButton>(&page, QString("Option%1").arg(i + 1).toLatin1());
        QCOMPARE(option->text(), QString(captions[i]));
        QVERIFY(!option->isVisible());
        // QAbstractButton::click works on a button that is enabled, visible or not, so the handler
        // runs although no user could reach the option.
        option->click();
        QCOMPARE(page.Language, i + 1);
    }
    QCOMPARE(p.Log(), QStringList{});
}

// ---- property report

void PrinterMoreTest::propertyReport()
{
    Program p;
    FakePrinter& printer = ReadyPrinter(p, 4);
    // a distinct value for every entry: numbers count up (one is -1), truth values alternate,
    // texts name their property (two are empty)
    const char* numbers[] = {"ControlObjectVersion", "ServiceObjectVersion", "OutputID", "State", "CapCharacterSet",
                             "CapRecMarkFeed", "CharacterSet", "ErrorLevel", "ErrorStation", "JrnLineChars",
                             "JrnLineHeight", "JrnLineSpacing", "JrnLineWidth", "RecLineChars", "RecLineHeight",
                             "RecLineSpacing", "RecLineWidth", "RecSidewaysMaxChars", "RecSidewaysMaxLines",
                             "RecLinesToPaperCut", "SlpLineChars", "SlpLineHeight", "SlpLineSpacing", "SlpLineWidth",
                             "SlpMaxLines", "SlpSidewaysMaxChars", "SlpSidewaysMaxLines", "SlpLinesNearEndToEnd",
                             "RotateSpecial", "MapMode"};
    // The values follow the order of the array: ControlObjectVersion gets 1000,
    // ServiceObjectVersion 1001, CapCharacterSet 1004. The expected text below holds these
    // numbers, so adding or moving a name shifts the ones after it.
    int n = 0;
    for (const char* name : numbers)
        printer.numbers[name] = 1000 + n++;
    // Replaces its 1002 and shows the other form of a number in the report: -1 starts at the
    // margin, while numbers from 0 up have a blank before them.
    printer.numbers["OutputID"] = -1;
    // The counting loop had made this 1003, which would no longer be the State of a ready printer.
    printer.numbers["State"] = 2;
    // Here too the place decides the value: FreezeEvents gets 0 and prints False, AsyncMode gets 1
    // and prints True, and so on in turn. JrnEmpty stands last because the report does not read
    // it, so leaving it out shifts nothing.
    const char* truths[] = {"FreezeEvents", "AsyncMode", "CapConcurrentJrnRec", "CapConcurrentJrnSlp",
                            "CapConcurrentRecSlp", "CapCoverSensor", "CapTransaction", "CapJrnPresent",
                            "CapJrn2Color", "CapJrnBold", "CapJrnDhigh", "CapJrnDwide", "CapJrnDwideDhigh",
                            "CapJrnEmptySensor", "CapJrnItalic", "CapJrnNearEndSensor", "CapJrnUnderline",
                            "CapRecPresent", "CapRec2Color", "CapRecBarCode", "CapRecBitmap", "CapRecBold",
                            "CapRecDhigh", "CapRecDwide", "CapRecDwideDhigh", "CapRecEmptySensor", "CapRecItalic",
                            "CapRecLeft90", "CapRecNearEndSensor", "CapRecPapercut", "CapRecRight90",
                            "CapRecRotate180", "CapRecStamp", "CapRecUnderline", "CapSlpPresent", "CapSlpFullslip",
                            "CapSlp2Color", "CapSlpBarCode", "CapSlpBitmap", "CapSlpBold", "CapSlpDhigh",
                            "CapSlpDwide", "CapSlpDwideDhigh", "CapSlpEmptySensor", "CapSlpItalic", "CapSlpLeft90",
                            "CapSlpNearEndSensor", "CapSlpRight90", "CapSlpRotate180", "CapSlpUnderline",
                            "CoverOpen", "FlagWhenIdle", "JrnLetterQuality", "JrnNearEnd", "RecLetterQuality",
                            "RecEmpty", "RecNearEnd", "SlpLetterQuality", "SlpEmpty", "SlpNearEnd", "JrnEmpty"};
    n = 0;
    for (const char* name : truths)
        printer.numbers[name] = n++ % 2;
    // Lower case makes each value differ from the caption above it, so a caption printed in place
    // of its value would show.
    for (const char* name : {"ControlObjectDescription", "ServiceObjectDescription", "DeviceDescription",
                             "DeviceName", "CharacterSetList", "ErrorString", "FontTypefaceList", "JrnLineCharsList",
                             "RecLineCharsList", "RecBarCodeRotationList", "SlpLineCharsList",
                             "SlpBarCodeRotationList"})
        printer.strings[name] = QString(name).toLower();
    // An empty text still takes its line in the report: a caption followed by a blank line.
    printer.strings["ErrorString"] = "";
    printer.strings["FontTypefaceList"] = "";
    // The text is made anew at each check and carries its level, so a report that read the text
    // once, or after the last check only, would show the wrong digit. "CheckHealth(" is 12
    // characters long, so the digit stands at index 12.
    printer.onCall = [&printer](const QString& call) {
        if (call.startsWith("CheckHealth("))
            printer.strings["CheckHealthText"] = "Health " + call.mid(12, 1) + ": OK";
    };
    printer.recordReads = true;
    Click(&p.app->Printer(), "cmdPrintProperties");

    // the health checks, each followed by the read of its text, then the properties
    const QStringList expectedStart = {"CheckHealth(1)", "get CheckHealthText", "CheckHealth(2)",
                                       "get CheckHealthText", "CheckHealth(3)", "get CheckHealthText",
                                       "get ControlObjectDescription"};
    // Each text must be read before the next check overwrites it, which is why the order is
    // compared and not only the count.
    QCOMPARE(printer.calls.mid(0, expectedStart.size()), expectedStart);
    QVERIFY(!printer.calls.contains("get JrnEmpty"));
    QVERIFY(printer.calls.last().startsWith("PrintNormal(4, "));
    // 30 numbers, 60 of the 61 truth values, 12 texts and the three reads of CheckHealthText. A
    // property read twice would make the count too high even if the printed report were right.
    QCOMPARE(printer.calls.filter(QRegularExpression("^get ")).size(), 105);
    const QString printed = printer.calls.last().mid(QString("PrintNormal(4, ").size()).chopped(1);
    // The blanks at the line ends are part of the report, three after the first captions and two
    // from OutputID on, so an editor that strips them breaks the test. The captions are compared
    // as printed; a few differ in case from the property, such as CapconcurrentJrnRec.
    QString golden = QStringLiteral(R"(Common/State Properties
--------------------

--CheckHealth 1:   
Health 1: OK
--CheckHealth 2:   
Health 2: OK
--CheckHealth 3:   
Health 3: OK
--ControlObjectDescription:   
controlobjectdescription
--ControlObjectVersion:   
 1000
--ServiceObjectDescription:   
serviceobjectdescription
--ServiceObjectVersion:   
 1001
--DeviceDescription:   
devicedescription
--DeviceName:   
devicename

-------------------------------

--FreezeEvents:   
False
--OutputID:  (For Async)  
-1
--State:  
 2
--AsyncMode:  
True

End of Test

Capability Properties of Printer

--CapCharacterSet:  
 1004
--CapconcurrentJrnRec:  
False
--CapConcurrentJrnSlp:  
True
--CapConcurrentRecSlp:  
False
--CapCoverSensor:  
True
--CapTransaction:  
False

---------------------------

--CapJrnPresent:  
True
--CapJrn2Color:  
False
--CapJrnBold:  
True
--CapJrnDhigh:  
False
--CapJrnDwide:  
True
--CapJrnDwideDhigh:  
False
--CapJrnEmptySensor:  
True
--CapJrnItalic:  
False
--CapJrnNearendSensor:  
True
--CapJrnUnderline:  
False

-----------------------------

--CapRecPresent:  
True
--CapRec2Color:  
False
--CapRecBarCode:  
True
--CapRecBitmap:  
False
--CapRecBold:  
True
--CapRecDhigh:  
False
--CapRecDwide:  
True
--CapRecDwideDhigh:  
False
--CapRecEmptySensor:  
True
--CapRecItalic:  
False
--CapRecLeft90:  
True
--CapRecMarkFeed:  
 1005
--CapRecNearEndSensor:  
False
--CapRecPapercut:  
True
--CapRecRight90:  
False
--CapRecRotate180:  
True
--CapRecStamp:  
False
--CapRecUnderline:  
True

-----------------------------

--CapSlpPresent:  
False
--CapSlpFullslip:  
True
--CapSlp2Color:  
False
--CapSlpBarCode:  
True
--CapSlpBitmap:  
False
--CapSlpBold:  
True
--CapSlpDhigh:  
False
--CapSlpDwide:  
True
--CapSlpDwideDhigh:  
False
--CapSlpEmptySensor:  
True
--CapSlpItalic:  
False
--CapSlpLeft90:  
True
--CapSlpNearEndSensor:  
False
--CapSlpRight90:  
True
--CapSlpRotate180:  
False
--CapSlpUnderline:  
True

End of Test

Properties that may change
during printer use.

--CharacterSet:  
 1006
--CharacterSetList:  
charactersetlist
--CoverOpen:  
False
--ErrorLevel:  
 1007
--ErrorStation:  
 1008
--ErrorString:  

--FlagWhenIdle:  
True
--FontTypefaceList:  


-----------------------------

--JrnLetterQuality:  
False
--JrnLineChars:  
 1009
--JrnLineCharsList:  
jrnlinecharslist
--JrnLineHeight:  
 1010
--JrnLineSpacing:  
 1011
--JrnLineWidth:  
 1012
--JrnNearEnd:  
True

-----------------------------

--RecLetterQuality:  
False
--RecLineChars:  
 1013
--RecLineCharsList:  
reclinecharslist
--RecLineHeight:  
 1014
--RecLineSpacing:  
 1015
--RecLineWidth:  
 1016
--RecEmpty:  
True
--RecNearEnd:  
False
--RecSidewaysMaxChars:  
 1017
--RecSidewaysMaxLines:  
 1018
--RecBarCodeRotationList:  
recbarcoderotationlist
--RecLinesToPaperCut:  
 1019

-----------------------------

--SlpLineChars:  
 1020
--SlpLineCharsList:  
slplinecharslist
--SlpLineHeight:  
 1021
--SlpLineSpacing:  
 1022
--SlpLineWidth:  
 1023
--SlpLetterQuality:  
True
--SlpEmpty:  
False
--SlpNearEnd:  
True
--SlpMaxLines:  
 1024
--SlpSidewaysMaxChars:  
 1025
--SlpSidewaysMaxLines:  
 1026
--SlpLinesNearEndToEnd:  
 1027
--SlpBarCodeRotationList:  
slpbarcoderotationlist
--RotateSpecial:  
 1028
--MapMode:  
 1029

End of Test
)");
    // The literal holds bare line feeds, while the report ends each line with a carriage return
    // and a line feed.
    golden.replace("\n", "\r\n");
    golden += "\r\n"; // PrintLine's own line end
    QCOMPARE(printed, golden);
    // Guards the expected text itself: 105 captions for the 105 reads. The ruled lines do not
    // count, as their dashes are not followed by a capital.
    QCOMPARE(golden.split("\r\n").filter(QRegularExpression("^--[A-Z]")).size(), 105);
    QCOMPARE(p.Log(), QStringList{" 0:  Result of Printer.PrintNormal:  OPOS_SUCCESS"});
}

void PrinterMoreTest::propertyReportHealthFails()
{
    Program p;
    FakePrinter& printer = ReadyPrinter(p);
    printer.answers["CheckHealth"] = 111;
    printer.recordReads = true;
    Click(&p.app->Printer(), "cmdPrintProperties");
    // The first failed check ends the report: its text is not read, levels 2 and 3 are not tried,
    // nothing is printed, and neither line nor box says why.
    QCOMPARE(printer.calls, QStringList{"CheckHealth(1)"});
    QCOMPARE(p.Log(), QStringList{});
    QVERIFY(p.prompter.boxes.empty());
}

// ---- bitmap and bar code page

namespace {

// The page, loaded over a printer page on `station`, active (so that the focus moves), its calls
// forgotten.
frmBMBC& ActiveBmbc(Program& p, int32_t station = 2)
{
    // The bitmap and bar code page has no station of its own here: its prints go to the one chosen
    // on the printer page.
    p.app->Printer().MyStation = station;
    p.controls.printer->numbers["State"] = 2;
    frmBMBC& page = p.app->Bmbc();
    // Qt gives the keyboard focus only within the active window. Without this the LostFocus
    // handlers that the tests wait for would not run.
    page.activateWindow();
    // Only a warning, since QVERIFY leaves its function by a bare return, which a function that
    // returns a reference cannot have. The focus checks of the test then fail by themselves.
    if (!QTest::qWaitForWindowActive(&page))
        qWarning("the page did not become active");
    // Lets focus events still waiting from the activation run now, before the log is cleared, and
    // not in the middle of the test.
    QCoreApplication::processEvents();
    p.controls.log.all.clear();
    return page;
}

// Moves the focus as a user's Tab or click does, and lets the page's LostFocus run.
void FocusTo(QWidget* w)
{
    w->setFocus(Qt::TabFocusReason);
    // Setting the focus alone is not enough, as a handler may wait for the event loop. The second
    // round takes what the handlers of the first left in the queue, such as moving the focus back.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

} // namespace

void PrinterMoreTest::bmbcLoad()
{
    Program p;
    frmBMBC& page = ActiveBmbc(p);
    QCOMPARE(page.windowTitle(), QString("Bitmap & BarCode Tests"));
    QVERIFY(page.isVisible());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // A fifth of the spare room lies to the left and above. With 1280 pixels of screen and a page
    // 480 wide that is 800 / 5 = 160. A page larger than the screen starts at its corner and not
    // outside it.
    QCOMPARE(page.pos(), QPoint(screen.x() + std::max(0, (screen.width() - page.width()) / 5),
                                screen.y() + std::max(0, (screen.height() - page.height()) / 5)));
    QCOMPARE(page.focusWidget(), Find<QLineEdit>(&page, "txtBMPath"));
    QCOMPARE(Find<QLineEdit>(&page, "txtBMPath")->text(), QCoreApplication::applicationDirPath() + "/test.bmp");
    QCOMPARE(Find<QComboBox>(&page, "cboSymbology")->currentText(), QString("Down for Symbologies"));
    QCOMPARE(Find<QComboBox>(&page, "cboSymbology")->count(), 9);
    QCOMPARE(Find<QLineEdit>(&page, "txtBCData")->text(), QString("Enter Bar Code Data Here"));
    QCOMPARE(Find<QLineEdit>(&page, "txtBCHeight")->text(), QString("162"));
    QCOMPARE(Find<QLineEdit>(&page, "txtBitmapNumber")->text(), QString("1"));
    const std::pair<const char*, const char*> frames[] = {
        {"fraBCWidth", "Bar Code Width"}, {"fraBCAlign", "Bar Code Alignment"},
        {"fraHRC", "Human Readable Characters"}, {"fraBMWidth", "Bitmap Width"},
        {"fraBMAlign", "Bitmap Alignment"}, {"fraMulti", "Multiple Barcodes"},
    };
    for (auto [name, caption] : frames)
        QCOMPARE(Find<QGroupBox>(&page, name)->title(), QString(caption));
    // The options start without a choice, although each group stands for a value; until one is
    // clicked the value is what the page already holds.
    for (QRadioButton* o : page.findChildren<QRadioButton*>())
        QVERIFY(!o->isChecked());
    // the printer page's button shows the one page; its unload unloads it
    Click(&p.app->Printer(), "Command1");
    // The same address: the button brought up the page that was there and did not make a second
    // one.
    QCOMPARE(p.app->BmbcIfLoaded(), &page);
    // The printer page takes this one with it, so the reference must not be used from here on.
    p.app->Printer().Unload();
    QVERIFY(!p.app->BmbcIfLoaded());
}

void PrinterMoreTest::bmbcSymbologyNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("code"); // 0: the value stays
    // The name has to match exactly: another case, a doubled blank or a blank at either end finds
    // nothing, and the value stays. The JAN and EAN names of one length share a code, 103 for 8
    // and 104 for 13.
    const std::pair<const char*, int> names[] = {
        {"UPC-A", 101},       {"UPC-E", 102},       {"JAN 8", 103},       {"EAN 8", 103},
        {"JAN 13", 104},      {"EAN 13", 104},      {"Discrete 2 of 5", 105}, {"Interleaved 2 of 5", 106},
        {"Codabar", 107},     {"Code 39", 108},     {"Code 93", 109},     {"Code 128", 110},
        {"UPC-A SUPL", 111},  {"UPC-E SUPL", 112},  {"UPC-D1", 113},      {"UPC-D2", 114},
        {"UPC-D3", 115},      {"UPC-D4", 116},      {"UPC-D5", 117},      {"EAN 8 SUPL", 118},
        {"EAN 13 SUPL", 119}, {"EAN 128", 120},     {"OCR A", 121},       {"OCR B", 122},
        {"PDF 417", 201},     {"MAXICODE", 202},    {"QRCode", 204},      {"Other", 501},
        {"ean 13", 0},        {"EAN  13", 0},       {" EAN 13", 0},       {"EAN 13 ", 0},
        {"Code39", 0},        {"qrcode", 0},        {"", 0},              {"Down for Symbologies", 0},
    };
    for (auto [name, code] : names)
        QTest::addRow("'%s'", name) << name << code;
}

void PrinterMoreTest::bmbcSymbologyNames()
{
    QFETCH(QString, name);
    QFETCH(int, code);
    Program p;
    frmBMBC& page = ActiveBmbc(p);
    // 77 is none of the codes, so it shows whether the page left the value alone.
    page.Symbology = 77;
    auto* combo = Find<QComboBox>(&page, "cboSymbology");
    // The box needs the focus first, or moving on would be no loss of focus and the name would
    // never be looked up.
    FocusTo(combo);
    combo->setEditText(name);
    FocusTo(Find<QLineEdit>(&page, "txtBCData")); // its LostFocus
    QCOMPARE(page.Symbology, code ? code : 77);
}

void PrinterMoreTest::bmbcPrintBarCode_data()
{
    QTest::addColumn<QString>("symbology");
    // Clicked in this order, after the symbology was entered.
    QTest::addColumn<QStringList>("clicks"); // options and check boxes
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("height");
    QTest::addColumn<int>("station");
    QTest::addColumn<QString>("call"); // "" : none
    // An empty symbology or data here means that the test does not touch the box, so the page's
    // starting text is printed. The call lists station, data, symbology, height, width, alignment
    // and text position.
    QTest::newRow("nothing chosen: zeros") << "" << QStringList{} << "" << "162" << 2
                                           << "PrintBarCode(2, Enter Bar Code Data Here, 0, 162, 0, 0, 0)";
    // The check boxes are added to the symbology: Code 39 is 108, and 8801 is 108 + 8693 for the
    // two boxes clicked.
    QTest::newRow("Code 39, multiple, start")
        << "Code 39" << QStringList{"chkMulti", "chkMultiStart", "optBCWSmall", "optBCLeft", "optHRCBelow"}
        << "ABC" << "80" << 4 << "PrintBarCode(4, ABC, 8801, 80, 2, -1, -13)";
    // The stop box adds 16384 to the 108 of Code 39, which makes 16492.
    QTest::newRow("stop multiple") << "Code 39" << QStringList{"chkMultiStop", "optBCWLarge", "optBCRight",
                                                                "optHRCAbove"}
                                   << "X" << "162" << 1 << "PrintBarCode(1, X, 16492, 162, 4, -3, -12)";
    // For Code 128 the data goes through ParseMe: hex 7B is an opening brace and 41 is A, and xy
    // stays. The height 162.5 is sent as 162.
    QTest::newRow("Code 128 data decoded") << "Code 128" << QStringList{"optBCWMedium", "optBCCenter", "optHRCNone"}
                                           << "\\7B\\41xy" << "162.5" << 2
                                           << "PrintBarCode(2, {Axy, 110, 162, 3, -2, -11)";
    // With UPC-A the backslash is plain data and is not decoded. A negative height is passed on as
    // it is.
    QTest::newRow("other data as typed") << "UPC-A" << QStringList{} << "\\7B" << "-5" << 2
                                         << "PrintBarCode(2, \\7B, 101, -5, 0, 0, 0)";
    QTest::newRow("height not a number") << "UPC-A" << QStringList{} << "1" << "abc" << 2 << "";
    // A number, but greater than 2147483647, the most that 32 bits with a sign can hold; it is
    // refused just as letters are.
    QTest::newRow("height beyond 32 bits") << "UPC-A" << QStringList{} << "1" << "3000000000" << 2 << "";
}

void PrinterMoreTest::bmbcPrintBarCode()
{
    QFETCH(QString, symbology);
    QFETCH(QStringList, clicks);
    QFETCH(QString, data);
    QFETCH(QString, height);
    QFETCH(int, station);
    QFETCH(QString, call);
    Program p;
    frmBMBC& page = ActiveBmbc(p, station);
    // The symbology comes first because a key typed in its box puts the bar code options, data and
    // height back, which would undo the steps below.
    if (!symbology.isEmpty()) {
        auto* combo = Find<QComboBox>(&page, "cboSymbology");
        FocusTo(combo);
        combo->setEditText(symbology);
        FocusTo(Find<QLineEdit>(&page, "txtBCData"));
    }
    for (const QString& c : clicks)
        Click(&page, c.toLatin1());
    if (!data.isEmpty())
        Find<QLineEdit>(&page, "txtBCData")->setText(data);
    Find<QLineEdit>(&page, "txtBCHeight")->setText(height);
    // -1 stands for no PrintNormal at all, so a missing blank line cannot pass for one printed at
    // the wrong time.
    int linesAtBlank = -1;
    p.controls.printer->onCall = [&](const QString& c) {
        if (c.startsWith("PrintNormal"))
            linesAtBlank = p.Main().Counter;
    };
    // Forgets whatever the setup above has called, so that only the print button's calls are
    // compared.
    p.controls.log.all.clear();
    Click(&page, "cmdPrintBarCode");
    // A height that cannot be used costs one box and nothing else: no call to the printer and no
    // line.
    if (call.isEmpty()) {
        QCOMPARE(p.controls.log.all, QStringList{});
        QCOMPARE(p.Log(), QStringList{});
        QCOMPARE(p.prompter.boxes.size(), size_t{1});
        return;
    }
    // The bar code is followed by a blank and a line end at the same station.
    QCOMPARE(p.controls.log.all,
             (QStringList{"Printer." + call, QString("Printer.PrintNormal(%1,  \r\n)").arg(station)}));
    QCOMPARE(p.Log(), QStringList{" 0:  Result of Printer::PrintBarCode:  OPOS_SUCCESS"});
    QCOMPARE(linesAtBlank, 1); // the line before the blank line's print
}

void PrinterMoreTest::bmbcBitmaps()
{
    Program p;
    frmBMBC& page = ActiveBmbc(p, 4);
    const QString path = Find<QLineEdit>(&page, "txtBMPath")->text();
    Click(&page, "optBMAsIs");
    Click(&page, "optBMCenter");
    // Only SetBitmap fails, so the two buttons end differently and each has to log its own result.
    p.controls.printer->answers["SetBitmap"] = 106;
    Click(&page, "cmdPrintBitmap");
    Find<QLineEdit>(&page, "txtBitmapNumber")->setText("21");
    Click(&page, "cmdSetBitmap");
    Find<QLineEdit>(&page, "txtBitmapNumber")->setText("one");
    Click(&page, "cmdSetBitmap"); // refused: a box, no call, no line
    // Both calls pass the same path, width -11 and alignment -2; SetBitmap has the bitmap number
    // in front of the station. 21 goes through as typed, so the page leaves the judgement of its
    // range to the printer.
    QCOMPARE(p.controls.log.all, (QStringList{QString("Printer.PrintBitmap(4, %1, -11, -2)").arg(path),
                                              QString("Printer.SetBitmap(21, 4, %1, -11, -2)").arg(path)}));
    QCOMPARE(p.Log(), (QStringList{" 0:  Result of Printer::PrintBitmap:  OPOS_SUCCESS",
                                   " 1:  Result of Printer::SetBitmap:  OPOS_E_ILLEGAL"}));
    // The first box explains the failed SetBitmap and the second refuses "one". It came when both
    // lines were already in the log, so it belongs to the third click.
    QCOMPARE(p.prompter.boxes.size(), size_t{2});
    QCOMPARE(p.prompter.boxes[1].linesBefore, 2);
}

void PrinterMoreTest::bmbcSample_data()
{
    QTest::addColumn<int>("symbology");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("data");
    // Symbology and width choose the sample. For 106, 107, 108 and 110 there is one text for width
    // 2, one for 3 and one for any other width tried, be it 4, 100 or -1; the others are tried
    // with a single width.
    QTest::newRow("UPC-A") << 101 << 4 << "01234567890";
    QTest::newRow("UPC-E") << 102 << 2 << "01220000034";
    QTest::newRow("JAN 8") << 103 << 3 << "12121212";
    QTest::newRow("JAN 13") << 104 << 0 << "1012345678904";
    QTest::newRow("ITF 2") << 106 << 2 << "648129753059487615342048976531";
    QTest::newRow("ITF 3") << 106 << 3 << "90238200114139042178";
    QTest::newRow("ITF other") << 106 << 100 << "54810548673912";
    QTest::newRow("Codabar 2") << 107 << 2 << "A580$76:415+89-34/2.D";
    QTest::newRow("Codabar 3") << 107 << 3 << "C2$6+8/4.39-5B";
    QTest::newRow("Codabar other") << 107 << 4 << "D57+9$32:A";
    QTest::newRow("Code 39 2") << 108 << 2 << "HEU 2483+45%JKE";
    QTest::newRow("Code 39 3") << 108 << 3 << "F4$JS984D";
    QTest::newRow("Code 39 other") << 108 << -1 << "F4/35G";
    QTest::newRow("Code 93") << 109 << 2 << "ERROR";
    QTest::newRow("Code 128 2") << 110 << 2 << "i!\"#$%&'()*+,-./01";
    QTest::newRow("Code 128 3") << 110 << 3 << "hABCDEFGHI";
    QTest::newRow("Code 128 other") << 110 << 4 << "g3456789";
    QTest::newRow("QRCode") << 204 << 100 << "https://www.example.com";
    // The text ERROR stands in the data box for a symbology that has no sample, as for 109 above.
    QTest::newRow("nothing chosen") << 0 << 0 << "ERROR";
}

void PrinterMoreTest::bmbcSample()
{
    QFETCH(int, symbology);
    QFETCH(int, width);
    QFETCH(QString, data);
    Program p;
    frmBMBC& page = p.app->Bmbc();
    // The values are set directly, which spares the test the option clicks and focus moves that
    // would lead to them.
    page.Symbology = symbology;
    page.BarCodeWidth = width;
    Click(&page, "cmdSample");
    QCOMPARE(Find<QLineEdit>(&page, "txtBCData")->text(), data);
}

void PrinterMoreTest::bmbcParseMe_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    // A backslash and the two characters after it become the character with that hex code.
    QTest::newRow("two escapes") << "\\7B\\41" << "{A";
    // The scan goes on at the decoded character and not behind it: 5C gives a backslash, which now
    // takes the 41 after it and becomes A.
    QTest::newRow("a decoded backslash again") << "\\5C41" << "A";
    // Both characters are used up even if only the first is hex: 4z gives the character with code
    // 4, and z is lost.
    QTest::newRow("not hex: as far as it goes") << "a\\4zb" << QString("a") + QChar(4) + "b";
    // With fewer than two characters after it a backslash stays as it is, so the scan must not
    // read past the end of the text.
    QTest::newRow("trailing backslash") << "ab\\" << "ab\\";
    QTest::newRow("one character after") << "ab\\4" << "ab\\4";
    QTest::newRow("decoded, then a short tail") << "\\41\\4" << "A\\4";
    QTest::newRow("none") << "plain" << "plain";
}

void PrinterMoreTest::bmbcParseMe()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(frmBMBC::ParseMe(in), out);
}

void PrinterMoreTest::bmbcEmptyValueBox()
{
    Program p;
    frmBMBC& page = ActiveBmbc(p);
    auto* align = Find<QLineEdit>(&page, "txtBCAlignIll");
    auto* width = Find<QLineEdit>(&page, "txtBMWidth");
    Click(&page, "optBCAlignIll"); // the focus goes to its box
    QCoreApplication::processEvents();
    QCOMPARE(page.focusWidget(), align);
    // leaving it empty for another empty value box: one Alert, the focus back, no ping-pong
    FocusTo(width);
    // More rounds than the page needs, so that such an exchange would have the time to show up as
    // further warnings.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    QCOMPARE(p.prompter.warnings.size(), size_t{1});
    QCOMPARE(p.prompter.warnings[0].text, QString("Illegal Value|This value cannot be NULL! Please enter a value"));
    QCOMPARE(page.focusWidget(), align);
    // The warning must leave the page active, or the user could not type into the box that has the
    // focus again.
    QVERIFY(page.isActiveWindow());
    // text that is not a whole number counts as empty
    align->setText("left");
    FocusTo(Find<QLineEdit>(&page, "txtBCData"));
    QCOMPARE(p.prompter.warnings.size(), size_t{2});
    QCOMPARE(page.focusWidget(), align);
    // A refused text leaves the value as it was before, and nothing has gone to the printer.
    QCOMPARE(page.BarCodeAlignment, 0);
    QCOMPARE(p.controls.log.all, QStringList{});
}

void PrinterMoreTest::bmbcValueBoxSetsItsValue()
{
    Program p;
    frmBMBC& page = ActiveBmbc(p);
    struct Row {
        const char* option;
        const char* box;
        // A reference to the page's own field: reading it shows what the handler stored, and the
        // loop can write to it although the rows are const.
        int32_t& value;
    };
    const Row rows[] = {
        {"optBCWManual", "txtBCWManual", page.BarCodeWidth},  {"optBCAlignIll", "txtBCAlignIll", page.BarCodeAlignment},
        {"optHRCIllegal", "txtHRCIllegal", page.TextPosition}, {"optBMMywidth", "txtBMWidth", page.BitmapWidth},
        {"optBMAlignIll", "txtBMAlignIll", page.BitmapAlignment},
    };
    // The boxes get -70, 930, 1930, 2930 and 3930, a different number each, so a box that wrote to
    // another's field would be caught. None of them is turned down for its range.
    int32_t v = -70;
    for (const Row& r : rows) {
        // The manual option has no value of its own; it sends the focus to its box, and leaving
        // the box sets the value.
        Click(&page, r.option);
        QCoreApplication::processEvents();
        QCOMPARE(page.focusWidget(), Find<QWidget>(&page, r.box));
        Find<QLineEdit>(&page, r.box)->setText(QString::number(v));
        FocusTo(Find<QLineEdit>(&page, "txtBCData"));
        QCOMPARE(r.value, v);
        r.value = 0; // runs once per loss of focus: no second run sets it again
        QCoreApplication::processEvents();
        QCOMPARE(r.value, 0);
        v += 1000;
    }
    QVERIFY(p.prompter.warnings.empty());
}

void PrinterMoreTest::bmbcQRCode()
{
    Program p;
    frmBMBC& page = ActiveBmbc(p);
    auto* combo = Find<QComboBox>(&page, "cboSymbology");
    FocusTo(combo);
    // Real key strokes and not setEditText, so the page's typing handler takes part as it does for
    // a user.
    QTest::keyClicks(combo->lineEdit(), "QRCode");
    // Leaving the box with QRCode makes the page fill in height, width, text position and
    // alignment and move the focus on to the width box, so it does not stay where this line puts
    // it.
    FocusTo(Find<QLineEdit>(&page, "txtBCData"));
    QCOMPARE(page.Symbology, 204);
    QCOMPARE(Find<QLineEdit>(&page, "txtBCHeight")->text(), QString("100"));
    QVERIFY(Find(&page, "optBCWManual")->isChecked());
    QCOMPARE(Find<QLineEdit>(&page, "txtBCWManual")->text(), QString("100"));
    QCOMPARE(page.focusWidget(), Find<QWidget>(&page, "txtBCWManual"));
    QVERIFY(Find(&page, "optHRCNone")->isChecked());
    QVERIFY(Find(&page, "optBCCenter")->isChecked());
    QCOMPARE(page.TextPosition, -11);
    QCOMPARE(page.BarCodeAlignment, -2);
    QCOMPARE(page.BarCodeWidth, 0); // the box sets it when it loses the focus
    FocusTo(Find<QLineEdit>(&page, "txtBCData"));
    QCOMPARE(page.BarCodeWidth, 100);
    Click(&page, "cmdSample");
    Click(&page, "cmdPrintBarCode");
    // Height and width are both 100 here, the first from its box at once, the second only because
    // the width box was left above. value(0) gives an empty text for an empty list, so a missing
    // call fails the comparison and does not stop the program.
    QCOMPARE(p.controls.log.all.value(0), QString("Printer.PrintBarCode(2, https://www.example.com, 204, 100, 100, -2, -11)"));
    QVERIFY(p.prompter.warnings.empty());
}

void PrinterMoreTest::bmbcTypingAndResetAll()
{
    Program p;
    frmBMBC& page = ActiveBmbc(p);
    // Gives each group something to lose: after these clicks the width is 4, the alignment -3, the
    // text position -12, the bitmap width -11 and the bitmap alignment -3.
    for (const char* o : {"optBCWLarge", "optBCRight", "optHRCAbove", "optBMAsIs", "optBMRight", "chkMulti"})
        Click(&page, o);
    for (const char* box : {"txtBCWManual", "txtBCAlignIll", "txtHRCIllegal", "txtBMWidth", "txtBMAlignIll"})
        Find<QLineEdit>(&page, box)->setText("5");
    Find<QLineEdit>(&page, "txtBCData")->setText("data");
    Find<QLineEdit>(&page, "txtBCHeight")->setText("7");
    Find<QLineEdit>(&page, "txtBitmapNumber")->setText("3");
    Find<QLineEdit>(&page, "txtBMPath")->setText("/elsewhere.bmp");

    // typing a symbology resets the bar code side only; the values stay
    auto* combo = Find<QComboBox>(&page, "cboSymbology");
    FocusTo(combo);
    // A single key is enough and need not begin a known name: the reset happens while typing,
    // before any symbology is looked up.
    QTest::keyClick(combo->lineEdit(), Qt::Key_X);
    QCOMPARE(Find<QLineEdit>(&page, "txtBCData")->text(), QString("Enter Bar Code Data Here"));
    QCOMPARE(Find<QLineEdit>(&page, "txtBCHeight")->text(), QString("162"));
    for (const char* o : {"optBCWLarge", "optBCRight", "optHRCAbove"})
        QVERIFY(!Find(&page, o)->isChecked());
    for (const char* box : {"txtBCWManual", "txtBCAlignIll", "txtHRCIllegal"})
        QCOMPARE(Find<QLineEdit>(&page, box)->text(), QString());
    QVERIFY(Find(&page, "optBMAsIs")->isChecked());
    QCOMPARE(Find<QLineEdit>(&page, "txtBMWidth")->text(), QString("5"));
    // The options look cleared but the numbers behind them are unchanged, so a print now would
    // still use the earlier choices.
    QCOMPARE(page.BarCodeWidth, 4);
    QCOMPARE(page.BarCodeAlignment, -3);
    QCOMPARE(page.TextPosition, -12);

    // This button clears the bitmap side too and puts the path and the symbology text back, but
    // the bitmap number and the check box stay.
    Click(&page, "cmdResetAll");
    QCOMPARE(combo->currentText(), QString("Down for Symbologies"));
    for (QRadioButton* o : page.findChildren<QRadioButton*>())
        QVERIFY(!o->isChecked());
    for (const char* box : {"txtBCWManual", "txtBCAlignIll", "txtHRCIllegal", "txtBMWidth", "txtBMAlignIll"})
        QCOMPARE(Find<QLineEdit>(&page, box)->text(), QString());
    QCOMPARE(Find<QLineEdit>(&page, "txtBMPath")->text(), QCoreApplication::applicationDirPath() + "/test.bmp");
    QCOMPARE(Find<QLineEdit>(&page, "txtBitmapNumber")->text(), QString("3")); // untouched
    QVERIFY(Find(&page, "chkMulti")->isChecked());
    QCOMPARE(page.BitmapWidth, -11); // cleared options ran no Click
    QCOMPARE(page.BitmapAlignment, -3);
    QCOMPARE(page.BarCodeWidth, 4);
}

void PrinterMoreTest::bmbcValuesOutliveThePage()
{
    Program p;
    frmBMBC& page = p.app->Bmbc();
    // The fields differ from one another, or stand in the order compared below, so that a value
    // restored to the wrong field would show.
    page.Symbology = 108;
    Click(&page, "optBCWSmall");
    Click(&page, "optBCLeft");
    Click(&page, "optHRCBelow");
    Click(&page, "optBMAsIs");
    Click(&page, "optBMCenter");
    Click(&page, "cmdCloseForm");
    QVERIFY(!p.app->BmbcIfLoaded());
    // A new page object after the first was unloaded, so its values must come from somewhere that
    // lasts longer than a page. They do not outlast the Program: bmbcPrintBarCode expects zeros
    // again in its later rows.
    frmBMBC& again = p.app->Bmbc();
    QCOMPARE((std::vector<int32_t>{again.Symbology, again.BarCodeWidth, again.BarCodeAlignment, again.TextPosition,
                                   again.BitmapWidth, again.BitmapAlignment}),
             (std::vector<int32_t>{108, 2, -1, -13, -11, -2}));
    for (QRadioButton* o : again.findChildren<QRadioButton*>())
        QVERIFY(!o->isChecked()); // a new page shows no choice
}

// QTEST_MAIN supplies main and the application object that widgets need. As the class with
// Q_OBJECT is declared in a source file, its generated code has to be included at the end, after
// the class is known.
QTEST_MAIN(PrinterMoreTest)
#include "printer_more_test.moc"

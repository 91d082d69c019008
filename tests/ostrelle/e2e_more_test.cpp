// The statistics dialog, the MICR page, the character sets, the property report and the bitmap and
// bar code page on the real stack (real_stack.h): Printer1 on the simulator, MICR1 on its slip path.
#include "fakes.h"
#include "real_stack.h"
#include "testapp/frmBMBC.h"
#include "testapp/frmMICR.h"
#include "testapp/frmPrinter.h"
#include "testapp/frmStatistics.h"
#include "tests/support/wait.h"

#include <QtTest>

#include <algorithm>

namespace {

using realstack::Pump;

// The program on the real control objects, the printer page's printer open, claimed and enabled.
struct Real : realstack::Program
{
    // Clicks the three buttons in the order the device needs and checks nothing itself; the cases
    // test DeviceEnabled where they depend on it. The clicks write to the log, so a case reads
    // Counter after this call to find where its own lines begin.
    frmPrinter& ReadyPrinter()
    {
        frmPrinter& page = app.Printer();
        for (const char* button : {"cmdOpenPrinter", "cmdClaimPrinter", "cmdEnablePrinter"})
            page.findChild<QPushButton*>(button)->click();
        return page;
    }
};

} // namespace

// Each case builds its own Real, so pages, log and prompter start fresh, while the simulator is
// shared by all of them. Its received bytes and its faults carry over unless a case clears them.
class EndToEndMoreTest : public QObject
{
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase();
    void statistics();
    void propertyReport();
    void barCodeAndBitmap();
    void characterSet850();
    void chequeRead();
    void errorEventNamesItsCodes_data();
    void errorEventNamesItsCodes();

  private:
    sim::Simulator m_sim;
};

void EndToEndMoreTest::initTestCase()
{
    realstack::SetUp(m_sim);
}

// The printer service cannot be enabled before its printing units land (it answers 111): each
// printer case then checks the windows' answer to that refusal and skips the rest.
void EndToEndMoreTest::statistics()
{
    Real r;
    r.ReadyPrinter();
    // This click loads the statistics dialog; StatisticsIfLoaded on the next line is dereferenced
    // and relies on it.
    r.app.Printer().findChild<QPushButton*>("Command2")->click();
    frmStatistics& dialog = *r.app.StatisticsIfLoaded();
    dialog.findChild<QComboBox*>("cboTallies")->setEditText("All Tallies");
    dialog.findChild<QPushButton*>("cmdAdd")->click();
    // The line count, the boxes and the simulator's log are all reset or noted after the tally was
    // added, so the checks below see the effect of cmdSend alone.
    const int lines = r.app.Main().Counter;
    r.prompter.boxes.clear();
    m_sim.ClearLog();
    dialog.findChild<QPushButton*>("cmdSend")->click();
    QCOMPARE(r.app.Main().Counter, lines); // the dialog logs nothing
    // A failed check returns from the case at once, so the print checks below run only with an
    // enabled printer. The line count above is compared first and holds either way.
    QVERIFY2(r.app.Printer().OPOSPOSPrinter1->DeviceEnabled(), "the printer could not be enabled");
    QCOMPARE(r.prompter.BoxTexts(), QStringList{}); // the answer replaced the request: no name
    QVERIFY(Pump([&] { return m_sim.Received().size() > 100; })); // the document printed
}

void EndToEndMoreTest::propertyReport()
{
    Real r;
    frmPrinter& page = r.ReadyPrinter();
    const int lines = r.app.Main().Counter;
    m_sim.ClearLog();
    page.findChild<QPushButton*>("cmdPrintProperties")->click();
    QVERIFY2(page.OPOSPOSPrinter1->DeviceEnabled(), "the printer could not be enabled");
    // Log lines are numbered from 0, so the count taken before the click is both the index of the
    // next line and the number printed in it. With 5 lines logged, mid(5) starts at the line that
    // begins with " 5:".
    QCOMPARE(fakes::Lines(r.app.Main()).mid(lines),
             QStringList{QString(" %1:  Result of Printer.PrintNormal:  OPOS_SUCCESS").arg(lines)});
    const char* some[] = {"--CheckHealth 1:", "--DeviceName:", "--CapconcurrentJrnRec:", "--CapSlpUnderline:",
                          "--SlpBarCodeRotationList:", "--MapMode:", "End of Test"};
    // The report arrives piece by piece, so the bytes are fetched again on each try until all the
    // labels are in them. Their order is not checked.
    QVERIFY(Pump([&] {
        const std::vector<uint8_t> bytes = m_sim.Received();
        const QByteArray text(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
        return std::all_of(std::begin(some), std::end(some), [&](const char* label) { return text.contains(label); });
    }));
}

void EndToEndMoreTest::barCodeAndBitmap()
{
    Real r;
    r.ReadyPrinter();
    frmBMBC& page = r.app.Bmbc();
    QVERIFY(QFile::exists(page.findChild<QLineEdit*>("txtBMPath")->text())); // test.bmp beside the program
    page.findChild<QComboBox*>("cboSymbology")->setEditText("Code 39");
    // Setting the text from code moves no focus, so the handler that normally runs when the user
    // leaves the box is called directly.
    page.cboSymbology_LostFocus();
    page.findChild<QRadioButton*>("optBCWSmall")->click();
    page.findChild<QRadioButton*>("optBCCenter")->click();
    page.findChild<QRadioButton*>("optHRCBelow")->click();
    page.findChild<QRadioButton*>("optBMAsIs")->click();
    page.findChild<QRadioButton*>("optBMCenter")->click();
    page.findChild<QPushButton*>("cmdSample")->click();
    QCOMPARE(page.findChild<QLineEdit*>("txtBCData")->text(), QString("HEU 2483+45%JKE"));
    const int lines = r.app.Main().Counter;
    page.findChild<QPushButton*>("cmdPrintBarCode")->click();
    page.findChild<QPushButton*>("cmdPrintBitmap")->click();
    const QStringList log = fakes::Lines(r.app.Main()).mid(lines);
    // Each of the two clicks logs one line whatever its result, so the count is checked before the
    // printer's state and the wording after it.
    QCOMPARE(log.size(), 2);
    QVERIFY2(r.app.Printer().OPOSPOSPrinter1->DeviceEnabled(), "the printer could not be enabled");
    QCOMPARE(log, (QStringList{QString(" %1:  Result of Printer::PrintBarCode:  OPOS_SUCCESS").arg(lines),
                               QString(" %1:  Result of Printer::PrintBitmap:  OPOS_SUCCESS").arg(lines + 1)}));
}

void EndToEndMoreTest::characterSet850()
{
    Real r;
    frmPrinter& page = r.ReadyPrinter();
    const int lines = r.app.Main().Counter;
    page.findChild<QComboBox*>("cboCharacterSet")->setEditText("850-Multilingual");
    page.findChild<QPushButton*>("cmdSetCharacterSet")->click();
    QVERIFY2(page.OPOSPOSPrinter1->DeviceEnabled(), "the printer could not be enabled");
    QCOMPARE(fakes::Lines(r.app.Main()).mid(lines),
             QStringList{QString(" %1:  CharacterSet set to:   850 : OPOS_SUCCESS").arg(lines)});
    QCOMPARE(page.findChild<QLabel*>("lblCurrentCharacterSet")->text(), QString("850-Multilingual"));
    // Cleared after the character set was chosen, so the text searched for below must come from
    // the cmdPrintCharSet click.
    m_sim.ClearLog();
    page.findChild<QPushButton*>("cmdPrintCharSet")->click();
    QCOMPARE(fakes::Lines(r.app.Main()).mid(lines + 1),
             QStringList{QString(" %1:  Result of Printer::PrintNormal (CharacterSet):  OPOS_SUCCESS").arg(lines + 1)});
    QVERIFY(Pump([&] {
        const std::vector<uint8_t> bytes = m_sim.Received();
        return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()))
            .contains("20 21 22 23");
    }));
}

void EndToEndMoreTest::chequeRead()
{
    Real r;
    frmMICR& page = r.app.Micr();
    QCOMPARE(page.findChild<QComboBox*>("cboDeviceName")->currentText(), QString("MICR1"));
    for (const char* button : {"cmdOpenMICR", "cmdClaimMICR", "cmdEnableMICR", "cmdDataEventEnabled"})
        page.findChild<QPushButton*>(button)->click();
    // The cheque is put in place before the insertion buttons are clicked, so that BeginInsertion
    // and EndInsertion find one waiting.
    m_sim.Update([](sim::PrinterState& s) {
        s.micr.chequeWaiting = true;
        s.micr.insertAfterMs = 100;
        s.micr.removeAfterMs = 100;
        s.micr.line = ")123456789) 12345678( 1234"; // in reader symbols
    });
    for (const char* button : {"cmdMICRBegInsert", "cmdMICREndInsert"})
        page.findChild<QPushButton*>(button)->click();
    QVERIFY(Pump([&] { return r.app.Main().Counter >= 7; }));
    QCOMPARE(r.Log(), (QStringList{
                          " 0:  Result of MICR.Open:  OPOS_SUCCESS",
                          " 1:  Result of MICR.Claim:  OPOS_SUCCESS",
                          " 2:  Result of MICR.Enable:  OPOS_SUCCESS",
                          " 3:  Result of MICR.DataEventEnabled:  OPOS_SUCCESS",
                          " 4:  Result of MICR.BeginInsertion:  OPOS_SUCCESS",
                          " 5:  Result of MICR.EndInsertion:  OPOS_SUCCESS",
                          " 6:  DataEvent",
                      }));
    realstack::ShowsTheChequeAndRemovesIt(page);
    // A failed check inside the helper returns from the helper only, so the case has to ask for
    // itself whether to stop.
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(r.Log().mid(7), (QStringList{" 7:  Result of MICR.BeginRemoval:  OPOS_SUCCESS",
                                          " 8:  Result of MICR.EndRemoval:  OPOS_SUCCESS",
                                          " 9:  Result of MICR.Close:  OPOS_SUCCESS"}));
    QVERIFY(r.prompter.boxes.empty());
}

void EndToEndMoreTest::errorEventNamesItsCodes_data()
{
    QTest::addColumn<bool>("paper");
    QTest::addColumn<QString>("extended");
    // The flag picks the fault. The second column is the code as the log shows it, with its
    // leading space, since the expected line is put together from it.
    QTest::newRow("paper out") << true << " 203: OPOS_EPTR_REC_EMPTY";
    QTest::newRow("cover open") << false << " 201: OPOS_EPTR_COVER_OPEN";
}

// The receipt paper runs out, or the cover opens, under an asynchronous print: the ErrorEvent's
// line and the error box name the extended code, which WhatError reads from the printer's
// ResultCodeExtended while the handler runs.
void EndToEndMoreTest::errorEventNamesItsCodes()
{
    QFETCH(bool, paper);
    QFETCH(QString, extended);
    // Takes what follows the first ": ", so " 203: OPOS_EPTR_REC_EMPTY" gives OPOS_EPTR_REC_EMPTY.
    const QString name = extended.section(": ", 1);
    auto fault = [&](bool on) {
        m_sim.Update([&](sim::PrinterState& s) { (paper ? s.paperEmpty : s.coverOpen) = on; });
    };
    Real r;
    frmPrinter& page = r.ReadyPrinter();
    QVERIFY2(page.OPOSPOSPrinter1->DeviceEnabled(), "the printer could not be enabled");
    page.findChild<QCheckBox*>("chkSyncMode")->click(); // asynchronous
    // The fault is set after the printer was enabled and before the print, so the enabling
    // succeeds and the output meets the fault. The answer for the error box is queued before
    // printing because the box is answered while events are pumped.
    fault(true);
    r.prompter.errorAnswers = {OPOS_ER_CLEAR};
    const int lines = r.app.Main().Counter;
    page.cmdPrintNormal_Click();
    const bool asked = Pump([&] { return !r.prompter.errorBoxes.empty(); });
    // The fault is lifted before the outcome is checked. A failing check would leave the case at
    // once, and the next row would start on a shared simulator that still had no paper or an open
    // cover.
    fault(false);
    QVERIFY2(asked, qPrintable(r.Text(lines)));
    // OPOS_ER_CLEAR gives the pending output up, so the control should return to idle; the log is
    // read after that.
    QVERIFY2(Pump([&] { return page.OPOSPOSPrinter1->State() == OPOS_S_IDLE; }), qPrintable(r.Text(lines)));
    const QStringList events = r.Log(lines).filter(":  ErrorEvent: ");
    QCOMPARE(events.size(), 1);
    // For paper out the text is " 114: OPOS_E_EXTENDED:  OPOS_EPTR_REC_EMPTY:  203:
    // OPOS_EPTR_REC_EMPTY;  1: OPOS_EL_OUTPUT;  11: OPOS_ER_RETRY". The last part is the response
    // the event came with, not the OPOS_ER_CLEAR that the box answered.
    QCOMPARE(events[0].section(":  ErrorEvent: ", 1),
             " 114: OPOS_E_EXTENDED:  " + name + ": " + extended + ";  1: OPOS_EL_OUTPUT;  11: OPOS_ER_RETRY");
    const QString prompt = r.prompter.errorBoxes.front().text;
    QVERIFY2(prompt.contains("\nResultCode:  114: OPOS_E_EXTENDED:  " + name + "\n"), qPrintable(prompt));
}

QTEST_MAIN(EndToEndMoreTest)
#include "e2e_more_test.moc"

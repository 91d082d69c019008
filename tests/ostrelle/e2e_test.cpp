// The real stack (real_stack.h): the pages over the project's control objects.
#include "fakes.h"
#include "real_stack.h"
#include "platform/inproc.h"
#include "platform/registry.h"
#include "sim/simulator.h"
#include "testapp/frmCashDrawer.h"
#include "testapp/frmPrinter.h"

#include <QtTest>


namespace reg = plat::reg;

// Drives the printer and cash drawer pages by clicking their buttons and compares the program's
// log, its message boxes and the simulator's received bytes with what is expected. The simulator
// is set up once in initTestCase and shared by the cases, while each case builds its own controls,
// prompter and App, so log numbering starts again at 0. The cases cover a printer opened and
// closed by hand and by Exit, a drawer name without an entry, and a drawer that works through the
// printer's port.
class EndToEndTest : public QObject
{
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase();
    void printerLifeCycle();
    void drawerNotConfigured();
    void drawerOverThePrinter();

  private:
    sim::Simulator m_sim;
};

void EndToEndTest::initTestCase()
{
    realstack::SetUp(m_sim);
}

void EndToEndTest::printerLifeCycle()
{
    OposControls controls;
    fakes::FakePrompter prompter;
    {
        // The inner scope destroys the App before the libraries are counted below, so that its
        // pages no longer hold any control object in use.
        App app(controls, prompter);
        // Gives the prompter the current number of log lines, which it records with each box as
        // linesBefore.
        prompter.lineCount = [&app] { return app.Main().Counter; };
        app.Main().cmdLoadPrinter_Click();
        frmPrinter& page = *app.PrinterIfLoaded();
        QCOMPARE(page.findChild<QComboBox*>("cboPrtDevices")->currentText(), QString("Printer1"));
        for (const char* button : {"cmdOpenPrinter", "cmdClaimPrinter", "cmdReleasePrinter", "cmdClosePrinter"})
            page.findChild<QPushButton*>(button)->click();
        // Four clicks give five lines, because opening logs the service version as well as its
        // result.
        QCOMPARE(fakes::Lines(app.Main()), (QStringList{
                                               " 0:  Result of Printer.Open:  OPOS_SUCCESS",
                                               " 1:  Service Version:  1.14.121 OPOS_SUCCESS",
                                               " 2:  Result of Printer.Claim:  OPOS_SUCCESS",
                                               " 3:  Result of Printer.ReleaseDevice:  OPOS_SUCCESS",
                                               " 4:  Result of Printer.Close:  OPOS_SUCCESS",
                                           }));
        QVERIFY(prompter.boxes.empty());
        QCOMPARE(page.PrinterID(), QString("Printer1"));
        QVERIFY(!m_sim.Received().empty()); // the claim talked to the printer

        // Open again and leave it open: Exit closes it
        page.cmdOpenPrinter_Click();
        QCOMPARE(page.OPOSPOSPrinter1->State(), OPOS_S_IDLE);
        // The printer is still open at this point. Exit has to close it, or the service library
        // would stay in use and the count after this scope would not be 1.
        app.Main().cmdExit_Click();
        QVERIFY(app.Ended());
    }
    QCOMPARE(plat::FreeUnusedLibraries(), size_t{1}); // nothing held the library any more
}

void EndToEndTest::drawerNotConfigured()
{
    OposControls controls;
    fakes::FakePrompter prompter;
    App app(controls, prompter);
    prompter.lineCount = [&app] { return app.Main().Counter; };
    frmCashDrawer& page = app.CashDrawer();
    auto* combo = page.findChild<QComboBox*>("cboDeviceName");
    QCOMPARE(combo->currentText(), QString("Drawer1"));
    // Replaces the preselected Drawer1 with a name that has no device entry, so the open fails.
    combo->setEditText("NoSuchDrawer");
    page.findChild<QPushButton*>("cmdOpenSOCashDrawer1")->click();
    QCOMPARE(fakes::Lines(app.Main()), QStringList{" 0:  Result of CashDrawer1.Open:  OPOS_E_NOEXIST"});
    QCOMPARE(prompter.boxes.size(), size_t{1});
    QCOMPARE(prompter.boxes[0].linesBefore, 0);
    QCOMPARE(prompter.boxes[0].text, QString("The file name (or other specified value) does not exist."));
    QVERIFY(!page.findChild<QCheckBox*>("ChkPowerNotify1")->isEnabled());
}

// Drawer1 uses Printer1's port: the drawer page opens, enables, fires, disables and closes it.
void EndToEndTest::drawerOverThePrinter()
{
    OposControls controls;
    fakes::FakePrompter prompter;
    App app(controls, prompter);
    prompter.lineCount = [&app] { return app.Main().Counter; };
    frmCashDrawer& page = app.CashDrawer();
    // Without this, bytes from an earlier case could satisfy the last check even if the drawer had
    // sent nothing.
    m_sim.ClearLog();
    for (const char* button : {"cmdOpenSOCashDrawer1", "cmdCashDrawer1Enable", "cmdCashDrawer1Kick",
                               "cmdCashDrawer1Disable", "cmdCashDrawer1Close"})
        page.findChild<QPushButton*>(button)->click();
    QCOMPARE(fakes::Lines(app.Main()), (QStringList{
                                           " 0:  Result of CashDrawer1.Open:  OPOS_SUCCESS",
                                           " 1:  Result of CashDrawer1.Enable:  OPOS_SUCCESS",
                                           " 2:  Result of CashDrawer1.OpenDrawer:  OPOS_SUCCESS",
                                           " 3:  Result of CashDrawer1.Disable:  OPOS_SUCCESS",
                                           " 4:  Result of CashDrawer1.Close:  OPOS_SUCCESS",
                                       }));
    QVERIFY(prompter.boxes.empty());
    // Read after the drawer was closed, so the description must stay on the page beyond the close.
    QVERIFY(!page.findChild<QLineEdit*>("txtServiceDescription")->text().isEmpty());
    QVERIFY(!m_sim.Received().empty()); // the drawer went over the printer's port
}

QTEST_MAIN(EndToEndTest)
#include "e2e_test.moc"

// Screenshots of every window, for a reviewer's eye: run under Xvfb on the xcb platform
// (tests/ostrelle/CMakeLists.txt), written as PNG files into the build folder's screenshots/
// (or the folder named by OSTRELLE_SHOTS). The windows are filled over fake control objects
// with what a session on the simulator shows.
#include "fakes.h"
#include "testapp/ErrorEventBox.h"
#include "testapp/frmAbout.h"
#include "testapp/frmCashDrawer.h"
#include "testapp/frmPrinter.h"
#include "testapp/frmUsingSampleApp.h"
#include "platform/registry.h"

#include <QtTest>

namespace reg = plat::reg;

class ShotsTest : public QObject
{
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase();
    void windows();

  private:
    void Save(QWidget& w, const char* name);
    QDir m_dir;
};

void ShotsTest::initTestCase()
{
    const QString dir = qEnvironmentVariable("OSTRELLE_SHOTS", KRV_BINARY_DIR "/tests/ostrelle/screenshots");
    QVERIFY(QDir().mkpath(dir));
    m_dir = QDir(dir);
    for (const char* path : {"POSPrinter\\Printer1", "POSPrinter\\Printer2", "CashDrawer\\Drawer1"}) {
        reg::HKey key = 0;
        QCOMPARE(reg::CreateKey(reg::kLocalMachine, std::string(opos::kServiceOposKey) + "\\" + path, &key), reg::kOk);
        reg::CloseKey(key);
    }
}

void ShotsTest::Save(QWidget& w, const char* name)
{
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTest::qWait(50);
    const QPixmap shot = w.grab();
    QVERIFY(!shot.isNull());
    const QString file = m_dir.filePath(QString::fromLatin1(name) + ".png");
    QVERIFY(shot.save(file, "PNG"));
    qInfo("%s", qPrintable(file));
}

void ShotsTest::windows()
{
    fakes::Program p;
    p.controls.preparePrinter = [](fakes::FakePrinter& f) {
        f.numbers["ServiceObjectVersion"] = 1014121;
        f.numbers["CharacterSet"] = 437;
        f.strings["CharacterSetList"] = "437, 850, 852, 858, 860, 863, 998";
    };
    frmPrinter& printer = p.app->Printer();
    printer.move(40, 60);
    printer.cmdOpenPrinter_Click();
    printer.cmdClaimPrinter_Click();
    printer.cmdEnablePrinter_Click();
    printer.cmdPrintNormal_Click();
    p.controls.printer->handlers.outputCompleteEvent(1);
    printer.cmdCutPaper_Click();
    p.controls.printer->handlers.statusUpdateEvent(2001);
    printer.findChild<QCheckBox*>("chkSyncMode")->click();

    frmCashDrawer& drawer = p.app->CashDrawer();
    drawer.cmdOpenSOCashDrawer1_Click();
    p.controls.drawers[0]->strings["ControlObjectDescription"] = "OPOS CashDrawer control object";
    p.controls.drawers[0]->strings["ServiceObjectDescription"] = "KRV CashDrawer";
    drawer.cmdOpenSOCashDrawer1_Click();
    drawer.cmdCashDrawer1Enable_Click();
    drawer.cmdCashDrawer1Kick_Click();
    p.controls.drawers[0]->handlers.statusUpdateEvent(1);
    p.controls.drawers[0]->handlers.statusUpdateEvent(0);

    Save(p.Main(), "main_window");
    Save(printer, "printer_page");
    Save(drawer, "cash_drawer_page");

    ErrorEventBox box(QString(35, ' ') +
                      "An ErrorEvent has been fired.\n\nResultCode:  114: OPOS_E_EXTENDED:  OPOS_EPTR_REC_EMPTY\n"
                      "ResultCodeExtended:  203: Unknown Error\nErrorLocus:  1 : pErrResponse:  11: OPOS_ER_RETRY\n"
                      "Please take appropriate action to remedy situation and then select Retry or Ignore.\n"
                      "Selecting Abort will send illegal value for pErrorResponse of -100.");
    Save(box, "error_box");
    frmAbout about;
    Save(about, "about");
    frmUsingSampleApp help;
    Save(help, "help");
}

QTEST_MAIN(ShotsTest)
#include "shots_test.moc"

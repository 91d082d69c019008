// Screenshots of every window, for a reviewer's eye: run under Xvfb on the xcb platform
// (tests/ostrelle/CMakeLists.txt), written as PNG files into the build folder's screenshots/
// (or the folder named by OSTRELLE_SHOTS). The windows are filled over fake control objects
// with what a session on the simulator shows.
#include "fakes.h"
#include "testapp/ErrorEventBox.h"
#include "testapp/frmAbout.h"
#include "testapp/frmBMBC.h"
#include "testapp/frmMICR.h"
#include "testapp/frmStatistics.h"
#include "testapp/frmCashDrawer.h"
#include "testapp/frmPrinter.h"
#include "testapp/frmUsingSampleApp.h"
#include "platform/registry.h"

#include <QPainter>
#include <QtTest>

namespace reg = plat::reg;

namespace {

// The printer page over a fake printer as the simulator's answers it: opened, claimed, enabled.
frmPrinter& EnabledPrinter(fakes::Program& p)
{
    p.controls.preparePrinter = [](fakes::FakePrinter& f) {
        f.numbers["ServiceObjectVersion"] = 1014121;
        f.numbers["CharacterSet"] = 437;
        f.numbers["Claimed"] = 1;
        f.strings["CharacterSetList"] = "437, 850, 852, 858, 860, 863, 998";
    };
    frmPrinter& printer = p.app->Printer();
    printer.move(40, 60);
    printer.cmdOpenPrinter_Click();
    printer.cmdClaimPrinter_Click();
    printer.cmdEnablePrinter_Click();
    return printer;
}

} // namespace

class ShotsTest : public QObject
{
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase();
    void windows();
    void moreWindows();

  private:
    void Save(QWidget& w, const char* name);
    // `w` under a drawn title bar with its caption (Xvfb runs no window manager to draw one).
    void SaveCaptioned(QWidget& w, const char* name);
    // The screen around `w`, popups included.
    void SaveScreen(QWidget& w, QRect around, const char* name);
    QDir m_dir;
};

void ShotsTest::initTestCase()
{
    const QString dir = qEnvironmentVariable("OSTRELLE_SHOTS", KRV_BINARY_DIR "/tests/ostrelle/screenshots");
    QVERIFY(QDir().mkpath(dir));
    m_dir = QDir(dir);
    for (const char* path : {"POSPrinter\\Printer1", "POSPrinter\\Printer2", "CashDrawer\\Drawer1", "MICR\\MICR1"}) {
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

void ShotsTest::SaveCaptioned(QWidget& w, const char* name)
{
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTest::qWait(50);
    const QPixmap body = w.grab();
    const int bar = 24;
    QPixmap shot(body.width(), body.height() + bar);
    shot.fill(QColor(0x2f, 0x4f, 0x6f));
    QPainter painter(&shot);
    painter.drawPixmap(0, bar, body);
    painter.setPen(Qt::white);
    painter.drawText(QRect(8, 0, body.width() - 16, bar), Qt::AlignVCenter | Qt::AlignLeft, w.windowTitle());
    painter.end();
    const QString file = m_dir.filePath(QString::fromLatin1(name) + ".png");
    QVERIFY(shot.save(file, "PNG"));
    qInfo("%s", qPrintable(file));
}

void ShotsTest::SaveScreen(QWidget& w, QRect around, const char* name)
{
    QTest::qWait(100);
    const QPixmap shot = w.screen()->grabWindow(0, around.x(), around.y(), around.width(), around.height());
    QVERIFY(!shot.isNull());
    const QString file = m_dir.filePath(QString::fromLatin1(name) + ".png");
    QVERIFY(shot.save(file, "PNG"));
    qInfo("%s", qPrintable(file));
}

void ShotsTest::windows()
{
    fakes::Program p;
    frmPrinter& printer = EnabledPrinter(p);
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

void ShotsTest::moreWindows()
{
    fakes::Program p;
    frmPrinter& printer = EnabledPrinter(p);
    printer.findChild<QComboBox*>("cboCharacterSet")->setEditText("850-Multilingual");
    printer.cmdSetCharacterSet_Click();
    printer.cmdPrintCharSet_Click();
    printer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&printer));
    auto* sets = printer.findChild<QComboBox*>("cboCharacterSet");
    sets->showPopup();
    SaveScreen(printer, printer.frameGeometry().adjusted(-4, -4, 4, 140), "printer_page_character_sets");
    sets->hidePopup();

    frmStatistics& statistics = p.app->Statistics();
    statistics.Display(2);
    statistics.move(60, 80);
    statistics.findChild<QComboBox*>("cboTallies")->setEditText("All Tallies");
    statistics.findChild<QPushButton*>("cmdAdd")->click();
    SaveCaptioned(statistics, "statistics_printer");
    statistics.findChild<QPushButton*>("cmdClose")->click();
    frmStatistics& micrStatistics = p.app->Statistics();
    micrStatistics.Display(1);
    micrStatistics.findChild<QRadioButton*>("optUpdate")->click();
    for (const char* tally : {"GoodReadCount", "FailedReadCount"}) {
        micrStatistics.findChild<QComboBox*>("cboTallies")->setEditText(tally);
        micrStatistics.findChild<QPushButton*>("cmdAdd")->click();
    }
    SaveCaptioned(micrStatistics, "statistics_micr");

    frmMICR& micr = p.app->Micr();
    micr.move(80, 100);
    for (const char* button : {"cmdOpenMICR", "cmdClaimMICR", "cmdEnableMICR", "cmdDataEventEnabled",
                               "cmdMICRBegInsert", "cmdMICREndInsert"})
        micr.findChild<QPushButton*>(button)->click();
    fakes::FakeMicr& reader = *p.controls.micr;
    reader.strings = {{"RawData", "t123456789t 12345678o 1234"}, {"BankNumber", "45678"},
                      {"TransitNumber", "123456789"}, {"AccountNumber", "12345678"}, {"SerialNumber", "1234"}};
    reader.numbers["CheckType"] = 1;
    reader.handlers.dataEvent(0);
    SaveCaptioned(micr, "micr_page");

    frmBMBC& bmbc = p.app->Bmbc();
    bmbc.findChild<QComboBox*>("cboSymbology")->setEditText("Code 39");
    bmbc.cboSymbology_LostFocus();
    for (const char* option : {"optBCWSmall", "optBCCenter", "optHRCBelow", "optBMAsIs", "optBMCenter"})
        bmbc.findChild<QRadioButton*>(option)->click();
    bmbc.findChild<QCheckBox*>("chkMulti")->click();
    bmbc.findChild<QPushButton*>("cmdSample")->click();
    bmbc.findChild<QPushButton*>("cmdPrintBarCode")->click();
    bmbc.findChild<QPushButton*>("cmdPrintBitmap")->click();
    SaveCaptioned(bmbc, "bitmap_barcode_page");
}

QTEST_MAIN(ShotsTest)
#include "shots_test.moc"

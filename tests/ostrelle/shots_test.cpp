// Screenshots of every window as a technician sees them in the demo: Ostrelle's pages over the
// real control objects and library, the demo's registry and the krvsim program on COM5, driven
// through its control socket (a cheque, a scanned image, the drawer, the paper). Run under Xvfb on
// the xcb platform (tests/ostrelle/CMakeLists.txt, scripts/shots); PNG files, each cropped to its
// window under a drawn title bar (Xvfb runs no window manager to draw one), written into the build
// folder's screenshots/ or the folder named by OSTRELLE_SHOTS. The scanner's server role listens
// on the fixed port 9000: this test takes its CTest lock. The pictures are documents: no text a
// window shows in them (title, labels, boxes, lists, tabs) may hold a path of the machine they were
// taken on; CTest runs the program as installed in /opt/krv/bin (tests/ostrelle/as-installed), so
// what it shows of its own folder is what an installed Ostrelle shows.
#include "fakes.h"
#include "real_stack.h"
#include "testapp/ErrorEventBox.h"
#include "testapp/frmAbout.h"
#include "testapp/frmBMBC.h"
#include "testapp/frmCashDrawer.h"
#include "testapp/frmCheckScanner.h"
#include "testapp/frmMICR.h"
#include "testapp/frmPrinter.h"
#include "testapp/frmStatistics.h"
#include "testapp/frmUsingSampleApp.h"
#include "tests/support/wait.h"

#include <QPainter>
#include <QStyleHints>
#include <QtTest>

#include <memory>

namespace {

template <class W> W& Child(QWidget& w, const char* name)
{
    W* child = w.findChild<W*>(name);
    if (!child)
        qFatal("no %s", name);
    return *child;
}

void Click(QWidget& page, std::initializer_list<const char*> buttons)
{
    for (const char* name : buttons)
        Child<QAbstractButton>(page, name).click();
}

using realstack::Pump;
using Real = realstack::Program;

// The first message box the program showed, for a failure's message (Qt builds the message of a
// check that passes too).
QString FirstBox(const Real& r)
{
    return r.prompter.boxes.empty() ? QString() : r.prompter.boxes.front().text;
}

// Every text `w` and its children show: titles, captions, box contents, list and tab entries.
QStringList Texts(QWidget& w)
{
    QStringList texts{w.windowTitle()};
    QList<QWidget*> widgets = w.findChildren<QWidget*>();
    widgets.prepend(&w);
    for (QWidget* c : widgets) {
        const QString name = c->objectName() + ": ";
        if (auto* l = qobject_cast<QLabel*>(c))
            texts << name + l->text();
        else if (auto* e = qobject_cast<QLineEdit*>(c))
            texts << name + e->text();
        else if (auto* b = qobject_cast<QAbstractButton*>(c))
            texts << name + b->text();
        else if (auto* g = qobject_cast<QGroupBox*>(c))
            texts << name + g->title();
        else if (auto* t = qobject_cast<QTextEdit*>(c))
            texts << name + t->toPlainText();
        else if (auto* t = qobject_cast<QPlainTextEdit*>(c))
            texts << name + t->toPlainText();
        else if (auto* bar = qobject_cast<QTabBar*>(c))
            for (int i = 0; i < bar->count(); ++i)
                texts << name + bar->tabText(i);
        else if (auto* bar = qobject_cast<QStatusBar*>(c))
            texts << name + bar->currentMessage();
        if (auto* combo = qobject_cast<QComboBox*>(c))
            texts << name + combo->currentText();
        if (auto* view = qobject_cast<QAbstractItemView*>(c); view && view->model()) {
            const QAbstractItemModel& m = *view->model();
            for (int row = 0; row < m.rowCount(view->rootIndex()); ++row)
                for (int column = 0; column < m.columnCount(view->rootIndex()); ++column)
                    texts << name + m.index(row, column, view->rootIndex()).data().toString();
        }
    }
    return texts;
}

// Folders of this machine that a picture must not show: the build and source folders, the
// temporary and home folders, the working folder, and the usual roots of such folders.
QStringList MachineFolders()
{
    QStringList folders{QStringLiteral(KRV_BINARY_DIR), QStringLiteral(KRV_SOURCE_DIR), QDir::tempPath(),
                        QDir::currentPath(), "/tmp/", "/home/", "/work/", "/root/", "/var/tmp/"};
    if (QDir::homePath() != "/")
        folders << QDir::homePath();
    for (const QString& f : QStringList(folders)) {
        const QString canonical = QFileInfo(f).canonicalFilePath();
        if (!canonical.isEmpty() && canonical != "/")
            folders << canonical;
    }
    folders.removeDuplicates();
    return folders;
}

} // namespace

class ShotsTest : public QObject
{
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void printerAndDrawer();
    void characterSets();
    void barCodePage();
    void errorBox();
    void statistics();
    void micr();
    void checkScanner();
    void aboutAndHelp();

  private:
    // `w` under a drawn title bar with its caption, with `popup` (a list that drops down from it)
    // where it shows on the screen.
    void Save(QWidget& w, const QString& name, QWidget* popup = nullptr);

    QDir m_dir;
    realstack::Krvsim m_sim;
    std::unique_ptr<Real> m_real;
};

void ShotsTest::initTestCase()
{
    const QString dir = qEnvironmentVariable("OSTRELLE_SHOTS", KRV_BINARY_DIR "/tests/ostrelle/screenshots");
    QVERIFY(QDir().mkpath(dir));
    m_dir = QDir(dir);
    QGuiApplication::styleHints()->setCursorFlashTime(0); // a text cursor shows in every picture, not now and then
    realstack::Store(false);
    if (QTest::currentTestFailed())
        return;
    m_sim.Start({"--drawer-opens"});
    m_real = std::make_unique<Real>();
    m_real->app.Main().show();
}

void ShotsTest::cleanupTestCase()
{
    m_real.reset(); // closes what is still open
    m_sim.Stop();
}

void ShotsTest::Save(QWidget& w, const QString& name, QWidget* popup)
{
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCoreApplication::processEvents();
    QStringList texts = Texts(w);
    if (popup)
        texts << Texts(*popup);
    for (const QString& folder : MachineFolders())
        for (const QString& text : texts)
            QVERIFY2(!text.contains(folder), qPrintable(name + " shows a folder of this machine: " + text));
    const int bar = 24;
    const QRect window = w.geometry();
    QRect area = window.adjusted(0, -bar, 0, 0);
    if (popup) {
        QVERIFY(QTest::qWaitForWindowExposed(popup));
        area = area.united(popup->geometry());
    }
    QPixmap shot(area.size());
    shot.fill(Qt::transparent);
    QPainter painter(&shot);
    const QPoint origin = area.topLeft();
    painter.fillRect(QRect(window.topLeft() - origin - QPoint(0, bar), QSize(window.width(), bar)),
                     QColor(0x2f, 0x4f, 0x6f));
    painter.setPen(Qt::white);
    painter.drawText(QRect(window.left() - origin.x() + 8, window.top() - origin.y() - bar, window.width() - 16, bar),
                     Qt::AlignVCenter | Qt::AlignLeft, w.windowTitle());
    painter.drawPixmap(window.topLeft() - origin, w.grab());
    if (popup)
        painter.drawPixmap(popup->geometry().topLeft() - origin, popup->grab());
    painter.end();
    const QString file = m_dir.filePath(name + ".png");
    QVERIFY(shot.save(file, "PNG"));
    qInfo("%s", qPrintable(file));
}

void ShotsTest::printerAndDrawer()
{
    Real& r = *m_real;
    frmPrinter& printer = r.app.Printer();
    printer.show();
    printer.cmdOpenPrinter_Click();
    printer.cmdClaimPrinter_Click();
    printer.cmdEnablePrinter_Click();
    printer.cmdPrintNormal_Click();
    printer.cmdCutPaper_Click();
    QVERIFY2(!r.Text().contains("OPOS_E_"), qPrintable(r.Text()));

    frmCashDrawer& drawer = r.app.CashDrawer();
    drawer.show();
    drawer.cmdOpenSOCashDrawer1_Click();
    drawer.cmdCashDrawer1Enable_Click();
    drawer.cmdCashDrawer1Kick_Click(); // krvsim's drawer opens and stays open until it is closed
    QVERIFY2(Pump([&] { return r.Text().contains("Drawer 1 CASH_SUE_DRAWEROPEN"); }), qPrintable(r.Text()));
    QCOMPARE(m_sim.Command("drawer closed"), QString("ok: drawer closed"));
    QVERIFY2(Pump([&] { return r.Text().contains("Drawer 1 CASH_SUE_DRAWERCLOSED"); }), qPrintable(r.Text()));
    QVERIFY(r.prompter.boxes.empty());

    Save(r.app.Main(), "main_window");
    Save(printer, "printer_page");
    Save(drawer, "cash_drawer_page");
}

void ShotsTest::characterSets()
{
    frmPrinter& printer = m_real->app.Printer();
    auto& sets = Child<QComboBox>(printer, "cboCharacterSet");
    const int multilingual = sets.findText("850", Qt::MatchStartsWith);
    QVERIFY(multilingual >= 0);
    sets.setCurrentIndex(multilingual);
    printer.cmdSetCharacterSet_Click();
    printer.cmdPrintCharSet_Click();
    sets.showPopup();
    Save(printer, "printer_page_character_sets", sets.view()->window());
    sets.hidePopup();
}

void ShotsTest::barCodePage()
{
    Real& r = *m_real;
    frmBMBC& bmbc = r.app.Bmbc();
    auto& symbology = Child<QComboBox>(bmbc, "cboSymbology");
    symbology.setCurrentIndex(symbology.findText("Code 39", Qt::MatchStartsWith));
    bmbc.cboSymbology_LostFocus();
    Click(bmbc, {"optBCWSmall", "optBCCenter", "optHRCBelow", "optBMAsIs", "optBMCenter", "cmdSample",
                 "cmdPrintBarCode", "cmdPrintBitmap"});
    QVERIFY2(r.prompter.boxes.empty(), qPrintable(FirstBox(r)));
    Save(bmbc, "bitmap_barcode_page");
}

void ShotsTest::errorBox()
{
    // the receipt paper runs out under an asynchronous print: the error event's box
    Real& r = *m_real;
    frmPrinter& printer = r.app.Printer();
    QCOMPARE(m_sim.Command("paper empty"), QString("ok: paper empty"));
    Child<QCheckBox>(printer, "chkSyncMode").click();
    r.prompter.errorAnswers = {OPOS_ER_CLEAR};
    printer.cmdPrintNormal_Click();
    QVERIFY2(Pump([&] { return !r.prompter.errorBoxes.empty(); }), qPrintable(r.Text()));
    QCOMPARE(m_sim.Command("paper ok"), QString("ok: paper ok"));
    Child<QCheckBox>(printer, "chkSyncMode").click();
    r.prompter.boxes.clear(); // the error's description in a box
    ErrorEventBox box(r.prompter.errorBoxes.front().text);
    Save(box, "error_box");
}

void ShotsTest::statistics()
{
    frmStatistics& printer = m_real->app.Statistics();
    printer.Display(2);
    Child<QComboBox>(printer, "cboTallies").setEditText("All Tallies");
    Click(printer, {"cmdAdd"});
    Save(printer, "statistics_printer");
    Click(printer, {"cmdClose"});
    frmStatistics& micr = m_real->app.Statistics();
    micr.Display(1);
    Click(micr, {"optUpdate"});
    for (const char* tally : {"GoodReadCount", "FailedReadCount"}) {
        Child<QComboBox>(micr, "cboTallies").setEditText(tally);
        Click(micr, {"cmdAdd"});
    }
    Save(micr, "statistics_micr");
    Click(micr, {"cmdClose"});
}

void ShotsTest::micr()
{
    Real& r = *m_real;
    const int from = r.app.Main().Counter;
    r.app.Main().cmdLoadMICR_Click();
    frmMICR& page = *r.app.MicrIfLoaded();
    Click(page, {"cmdOpenMICR", "cmdClaimMICR", "cmdEnableMICR", "cmdDataEventEnabled"});
    QCOMPARE(m_sim.Command("cheque )123456789) 12345678( 1234"),
             QString("ok: cheque in, line )123456789) 12345678( 1234, status 0"));
    Click(page, {"cmdMICRBegInsert", "cmdMICREndInsert"});
    QVERIFY2(Pump([&] { return r.Text().contains("DataEvent"); }), qPrintable(r.Text()));
    Save(page, "micr_page");
    Click(page, {"cmdMICRBegRmvl", "cmdMICREndRmvl", "cmdCloseMICR"});
    QVERIFY2(!r.Text(from).contains("OPOS_E_"), qPrintable(r.Text(from)));
    QVERIFY2(r.prompter.boxes.empty(), qPrintable(FirstBox(r)));
}

void ShotsTest::checkScanner()
{
    Real& r = *m_real;
    const int from = r.app.Main().Counter;
    r.app.Main().cmdLoadChk_Click();
    frmCheckScanner& page = *r.app.CheckScannerIfLoaded();
    page.cmdOpen->click();
    page.cmdClaim->click();
    page.lstDIORequests->setCurrentRow(0);
    page.txtDIOITTag->setText("270");
    page.cboDIOITType->setCurrentIndex(1);
    page.txtDIOInput->setText("ABC");
    page.cmdDIOITAdd_Click();
    const char* const names[] = {"common", "own_properties", "writeable", "direct_io", "tag_tests", "other_tests"};
    for (int tab = 0; tab < 6; ++tab) {
        page.SSTab1->setCurrentIndex(tab);
        Save(page, QStringLiteral("check_scanner_") + QLatin1String(names[tab]));
    }

    // a cheque scanned: the status update, the image retrieved, its data view
    page.cmdEnable->click();
    page.cmdEnableDataEvent->click();
    QCOMPARE(m_sim.Command("slip in"), QString("ok: slip in"));
    page.txtBITime->setText("5000");
    page.cmdBeginInsertion->click();
    page.cmdEndInsertion->click();
    QVERIFY(m_sim.Command("scan " KRV_SOURCE_DIR "/scripts/demo-cheque.tif").startsWith("ok: "));
    QVERIFY2(Pump([&] { return r.Text().contains("CheckScanner StatusUpdateEvent"); }), qPrintable(r.Text()));
    page.cmdTemp->click(); // RetrieveImage
    QVERIFY2(Pump([&] { return r.Text().contains("CheckScanner DataEvent:"); }), qPrintable(r.Text()));
    page.cmdImageData_Click();
    page.SSTab1->setCurrentIndex(1);
    Save(page, QStringLiteral("check_scanner_image_data"));
    Save(r.app.Main(), QStringLiteral("main_window_check_scanner"));
    QCOMPARE(m_sim.Command("remove"), QString("ok: slip path empty"));
    QVERIFY2(!r.Text(from).contains("OPOS_E_"), qPrintable(r.Text(from)));
    QVERIFY2(r.prompter.boxes.empty(), qPrintable(FirstBox(r)));
}

void ShotsTest::aboutAndHelp()
{
    frmAbout about;
    Save(about, "about");
    frmUsingSampleApp help;
    Save(help, "help");
}

QTEST_MAIN(ShotsTest)
#include "shots_test.moc"

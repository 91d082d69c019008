// Where the pages open on a display without a window manager (Xvfb, as scripts/demo --xvfb starts
// it): no frame is drawn, a window stays where the program puts it and no click brings one
// forward, so a page put over another hides it for good. Run under Xvfb on the xcb platform
// (tests/ostrelle/CMakeLists.txt); the pages over fake control objects, opened by the main
// window's buttons as a technician opens them.
#include "fakes.h"
#include "testapp/frmCashDrawer.h"
#include "testapp/frmCheckScanner.h"
#include "testapp/frmMICR.h"
#include "testapp/frmPrinter.h"

#include <QtTest>

namespace {

// The windows on the screen now, but for `except`.
QList<QWidget*> OtherWindows(const QWidget* except)
{
    QList<QWidget*> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != except && w->isVisible())
            windows << w;
    return windows;
}

// What the screen shows where `w` is, and what its window paints there: the same when nothing
// lies over it.
bool ShowsOnScreen(QWidget* w)
{
    QWidget* window = w->window();
    const QRect inWindow(w->mapTo(window, QPoint(0, 0)), w->size());
    const QRect onScreen(w->mapToGlobal(QPoint(0, 0)), w->size());
    const QImage seen = window->screen()
                            ->grabWindow(0, onScreen.x(), onScreen.y(), onScreen.width(), onScreen.height())
                            .toImage()
                            .convertToFormat(QImage::Format_RGB32);
    const QImage painted = window->grab(inWindow).toImage().convertToFormat(QImage::Format_RGB32);
    return seen == painted;
}

QString Name(const QWidget* w)
{
    return w->window()->windowTitle() + " " + w->objectName();
}

} // namespace

class PlacementTest : public QObject
{
    Q_OBJECT

  private Q_SLOTS:
    void fourPagesLeaveEachOtherInSight();
};

// The main window's log and Exit, and every button of each page, lie inside the screen, under no
// other window's frame, and the screen shows them as their window paints them.
void PlacementTest::fourPagesLeaveEachOtherInSight()
{
    fakes::WriteDevices("POSPrinter", {"Printer1"});
    fakes::WriteDevices("CashDrawer", {"Drawer1"});
    fakes::WriteDevices("MICR", {"MICR1"});
    fakes::WriteDevices("CheckScanner", {"Scanner1"});
    fakes::Program p;
    frm_Sample& main = p.Main();
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    for (const char* button : {"cmdLoadPrinter", "cmdLoadCashDrawer", "cmdLoadMICR", "cmdLoadChk"})
        fakes::Click(&main, button);
    const QList<QWidget*> pages{p.app->PrinterIfLoaded(), p.app->CashDrawerIfLoaded(), p.app->MicrIfLoaded(),
                                p.app->CheckScannerIfLoaded()};
    for (QWidget* page : pages) {
        QVERIFY(page);
        QVERIFY(QTest::qWaitForWindowExposed(page));
    }
    QCOMPARE(OtherWindows(nullptr).size(), 5);

    QList<QWidget*> seen{fakes::Find<QWidget>(&main, "lstStatusResults"), fakes::Find<QWidget>(&main, "cmdExit")};
    for (QWidget* page : pages)
        for (QAbstractButton* b : page->findChildren<QAbstractButton*>())
            if (b->isVisible())
                seen << b;
    const QRect screen = main.screen()->geometry();
    for (QWidget* w : seen) {
        const QRect at(w->mapToGlobal(QPoint(0, 0)), w->size());
        QVERIFY2(screen.contains(at), qPrintable(Name(w) + " off the screen"));
        for (QWidget* other : OtherWindows(w->window()))
            QVERIFY2(!other->frameGeometry().intersects(at),
                     qPrintable(Name(w) + " under " + other->windowTitle()));
    }
    for (QWidget* w : seen)
        QTRY_VERIFY2(ShowsOnScreen(w), qPrintable(Name(w) + " hidden on the screen"));
}

QTEST_MAIN(PlacementTest)
#include "placement_test.moc"

// The host and the real boxes: the pages over the project's control objects (opos::) with the
// test service behind them (tests/opos/modules), whose DirectIO commands raise events on a thread
// of its own, so they come through the GUI thread's real message queue and OposPump.
#include "fakes.h"
#include "opos/control.h"
#include "platform/inproc.h"
#include "platform/registry.h"
#include "testapp/ErrorEventBox.h"
#include "testapp/frmCashDrawer.h"
#include "testapp/frmPrinter.h"
#include "testapp/frm_Sample.h"

#include <QtTest>

#include <chrono>
#include <memory>

namespace reg = plat::reg;

namespace {

void WriteEntry(const std::string& deviceClass, const std::string& name)
{
    reg::DeleteTree(reg::kLocalMachine, std::string(opos::kServiceOposKey) + "\\" + deviceClass);
    reg::HKey key = 0;
    QCOMPARE(reg::CreateKey(reg::kLocalMachine, std::string(opos::kServiceOposKey) + "\\" + deviceClass + "\\" + name,
                            &key),
             reg::kOk);
    reg::SetString(key, "", "KRVTest.Service");
    reg::CloseKey(key);
}

// Runs `step` on every turn of the event loop until it answers true or `ms` have passed; the step
// runs inside whatever modal box is open at that time.
void Until(std::function<bool()> step, int ms = 15000)
{
    auto* timer = new QTimer;
    auto start = std::make_shared<QElapsedTimer>();
    start->start();
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, step = std::move(step), start, ms] {
        if (step() || start->elapsed() > ms) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

QWidget* ModalNamed(const char* name)
{
    QWidget* w = QApplication::activeModalWidget();
    return w && w->objectName() == QLatin1String(name) ? w : nullptr;
}

} // namespace

class HostTest : public QObject
{
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void errorBoxKeys();
    void heldKeyAnswersNoBox();
    void burstOfEventsInOrder();
    void errorEventAnsweredByTheBox();
    void otherEventsComeThroughWhileABoxIsOpen();

  private:
    std::unique_ptr<plat::InprocLibrary> m_service;
};

void HostTest::initTestCase()
{
    m_service = plat::InprocLibrary::Load(KRV_SERVICE_MODULE);
    QVERIFY(m_service);
    QCOMPARE(m_service->RegisterServer(), plat::S_OK);
    WriteEntry("POSPrinter", "Printer1");
    WriteEntry("CashDrawer", "Drawer1");
}

void HostTest::cleanup()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The real error box: Enter answers Abort; Esc and the close button do nothing; Retry and Ignore.
void HostTest::errorBoxKeys()
{
    struct Case {
        const char* name;
        std::function<void(QWidget*)> act;
        int answer;
    };
    const Case cases[] = {
        {"Enter", [](QWidget* box) { QTest::keyClick(box, Qt::Key_Return); }, -100},
        {"Retry", [](QWidget* box) { box->findChild<QPushButton*>("Retry")->click(); }, 11},
        {"Ignore", [](QWidget* box) { box->findChild<QPushButton*>("Ignore")->click(); }, 12},
        {"Abort", [](QWidget* box) { box->findChild<QPushButton*>("Abort")->click(); }, -100},
    };
    for (const Case& c : cases) {
        int phase = 0;
        bool stayed = false;
        Until([&phase, &stayed, &c] {
            QWidget* box = ModalNamed("ErrorEventBox");
            if (!box)
                return false;
            if (phase == 0) { // Esc and the close button first: the box stays
                QTest::keyClick(box, Qt::Key_Escape);
                box->close();
                ++phase;
                return false;
            }
            stayed = box->isVisible();
            c.act(box);
            return true;
        });
        ErrorEventBox box("prompt");
        QCOMPARE(box.windowTitle(), QString("Error Event"));
        QVERIFY(box.findChild<QPushButton*>("Abort")->isDefault());
        QCOMPARE(box.Ask(), c.answer);
        QCOMPARE(phase, 1);
        QVERIFY2(stayed, "Esc or the close button closed the error box");
    }
}

// A key held down when a box comes up by itself (an error event's box, the explanation of its
// result): the keyboard repeats it into the box as releases and presses, each pair with one time
// stamp, the press marked as a repeat or not (the window system marks it only when it had both at
// hand). The repeats answer nothing; a press of its own still does (Enter: Abort, or OK).
void HostTest::heldKeyAnswersNoBox()
{
    Prompter prompter;
    struct Box {
        const char* name;
        std::function<int()> show; // the box's answer (the explanation box has none: 0)
        int answer;
    };
    const Box boxes[] = {
        {"error box", [&prompter] { return prompter.ErrorEvent("prompt"); }, -100},
        {"explanation box", [&prompter] { prompter.MessageBox("explanation"); return 0; }, 0},
    };
    const auto key = [](QWidget* box, QEvent::Type type, quint64 at, bool markedRepeat) {
        QKeyEvent e(type, Qt::Key_Return, Qt::NoModifier, "\r", markedRepeat);
        e.setTimestamp(at);
        QApplication::sendEvent(box->focusWidget() ? box->focusWidget() : box, &e);
    };
    for (const Box& b : boxes) {
        for (const bool marked : {true, false}) {
            bool stayed = false;
            Until([&] {
                QWidget* box = QApplication::activeModalWidget();
                if (!box)
                    return false;
                quint64 at = 5000;
                for (int i = 0; i < 10 && box->isVisible(); ++i, at += 40) {
                    key(box, QEvent::KeyRelease, at, marked);
                    key(box, QEvent::KeyPress, at, marked);
                }
                stayed = box->isVisible() && QApplication::activeModalWidget() == box;
                if (stayed) { // the key let go, and pressed anew
                    key(box, QEvent::KeyRelease, at, false);
                    key(box, QEvent::KeyPress, at + 150, false);
                }
                return true;
            });
            QCOMPARE(b.show(), b.answer);
            QVERIFY2(stayed, qPrintable(QString("%1, repeats %2").arg(b.name, marked ? "marked" : "not marked")));
        }
    }
}

// 1,000 events raised on the service's thread: the printer page logs them in order (its status
// updates and output completions; it does not handle data events).
void HostTest::burstOfEventsInOrder()
{
    OposControls controls;
    Prompter prompter;
    App app(controls, prompter);
    frmPrinter& page = app.Printer();
    page.cmdOpenPrinter_Click();
    const QStringList opened = fakes::Lines(app.Main());
    QCOMPARE(opened.value(0), QString(" 0:  Result of Printer.Open:  OPOS_SUCCESS"));
    QCOMPARE(opened.value(1), QString(" 1:  Service Version:  0.0.8 OPOS_SUCCESS"));

    QStringList expected = opened;
    for (int k = 1; k <= 1000; ++k) {
        const int n = expected.size();
        if (k % 3 == 1) {
            app.Main().WhatSUE(k);
            expected << QString(" %1-StatusUpdateEvent:  %2: %3").arg(n).arg(k).arg(app.Main().MySUEDesc);
        } else if (k % 3 == 2) {
            expected << QString(" %1: Output Event Complete. ID:  %2").arg(n).arg(k);
        }
    }
    QVERIFY(expected.contains(" 18-StatusUpdateEvent:  25: PTR_SUE_REC_NEAREMPTY"));
    int32_t data = 1000;
    QString text;
    const auto start = std::chrono::steady_clock::now();
    const uint64_t before = app.Pump().Dispatched();
    QCOMPARE(page.OPOSPOSPrinter1->DirectIO(3, data, text), 0);
    QTRY_COMPARE_WITH_TIMEOUT(app.Main().Counter, expected.size(), 60000);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    data = 0;
    QCOMPARE(page.OPOSPOSPrinter1->DirectIO(6, data, text), 0); // the service's thread is done
    QCOMPARE(fakes::Lines(app.Main()), expected);
    qInfo("1000 events in %.3f s: %.0f events/s; %llu messages pumped; longest batch %.3f ms", seconds,
          1000 / seconds, static_cast<unsigned long long>(app.Pump().Dispatched() - before),
          std::chrono::duration<double, std::milli>(app.Pump().LongestBatch()).count());
    QCOMPARE(page.OPOSPOSPrinter1->Close(), 0);
}

// DirectIO 4: an error event on the service's thread, proposing Clear; the box is answered Retry
// (by a timer, inside the box's own loop) and the service gets 11.
void HostTest::errorEventAnsweredByTheBox()
{
    OposControls controls;
    Prompter prompter;
    App app(controls, prompter);
    frmPrinter& page = app.Printer();
    page.cmdOpenPrinter_Click();
    const int lines = app.Main().Counter;
    QString prompt;
    bool answered = false;
    Until([&] {
        QWidget* box = ModalNamed("ErrorEventBox");
        if (!box)
            return false;
        prompt = box->findChild<QLabel*>("lblPrompt")->text();
        box->findChild<QPushButton*>("Retry")->click();
        answered = true;
        return true;
    });
    int32_t data = 12;
    QString text;
    QCOMPARE(page.OPOSPOSPrinter1->DirectIO(4, data, text), 0);
    QTRY_VERIFY_WITH_TIMEOUT(answered, 15000);
    data = 0;
    QCOMPARE(page.OPOSPOSPrinter1->DirectIO(6, data, text), 0);
    QCOMPARE(data, 11);
    // the extended name comes from the control's ResultCodeExtended (the test service answers its
    // index, 7), the number from the event
    QCOMPARE(fakes::Lines(app.Main()).mid(lines),
             QStringList{QString(" %1:  ErrorEvent:  114: OPOS_E_EXTENDED:  Unknown Error:  203: Unknown Error;  1: "
                                 "OPOS_EL_OUTPUT;  12: OPOS_ER_CLEAR")
                             .arg(lines)});
    QVERIFY(prompt.contains("\nResultCode:  114: OPOS_E_EXTENDED:  Unknown Error\n"));
    QVERIFY(prompt.contains("\nResultCodeExtended:  203: Unknown Error\n"));
    QVERIFY(prompt.contains("\nErrorLocus:  1 : pErrResponse:  12: OPOS_ER_CLEAR\n"));
    page.OPOSPOSPrinter1->Close();
}

// While WhatError's box is open, a drawer's status update comes through the real queue: its line
// is logged before the line of the operation whose box is open.
void HostTest::otherEventsComeThroughWhileABoxIsOpen()
{
    OposControls controls;
    Prompter prompter;
    App app(controls, prompter);
    frmCashDrawer& drawers = app.CashDrawer();
    drawers.cmdOpenSOCashDrawer1_Click();
    QCOMPARE(fakes::Lines(app.Main()), QStringList{" 0:  Result of CashDrawer1.Open:  OPOS_SUCCESS"});
    frmPrinter& printer = app.Printer(); // closed: Claim answers 101 with its box

    QString boxText;
    Until([&] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box || app.Main().Counter < 2) // the box waits for the drawer's line
            return false;
        boxText = static_cast<QMessageBox*>(box)->text();
        static_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
        return true;
    });
    // the service raises StatusUpdate(1) on its own thread, now; the GUI thread is about to open
    // the box without having pumped
    int32_t data = 1;
    QString text;
    QCOMPARE(drawers.OPOSCashDrawer1->DirectIO(3, data, text), 0);
    printer.cmdClaimPrinter_Click();
    QCOMPARE(boxText, QString("An attempt was made to access a closed device"));
    QCOMPARE(fakes::Lines(app.Main()),
             (QStringList{" 0:  Result of CashDrawer1.Open:  OPOS_SUCCESS",
                          " 1-StatusUpdateEvent:  1 : Drawer 1 CASH_SUE_DRAWEROPEN",
                          " 2:  Result of Printer.Claim:  OPOS_E_CLOSED"}));
    data = 0;
    drawers.OPOSCashDrawer1->DirectIO(6, data, text);
    drawers.OPOSCashDrawer1->Close();
}

QTEST_MAIN(HostTest)
#include "host_test.moc"

// The printer page's error box on the real stack, as a person meets it in the demo: the demo's
// registry (printer type 9), the library, and krvsim on COM5 driven through its control socket.
// The receipt paper is out under an asynchronous print: the box comes up and waits, also while a
// key held down since before it came up repeats into it, until it is answered Retry once the
// paper is back; the line is then printed once. On the xcb platform under Xvfb
// (tests/ostrelle/CMakeLists.txt), where the box is a real window with the keyboard's focus.
#include "fakes.h"
#include "real_stack.h"
#include "testapp/ErrorEventBox.h"
#include "testapp/frmPrinter.h"
#include "tests/support/isolate.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QtTest>

#include <fstream>
#include <functional>
#include <sstream>

namespace {

// The program's own error box; the boxes that explain a result code are recorded, not shown.
class Boxes final : public Prompter
{
  public:
    QStringList explanations;
    std::vector<int> answers; // of the error box, in turn

    void MessageBox(const QString& text) override { explanations << text; }
    int ErrorEvent(const QString& prompt) override
    {
        answers.push_back(Prompter::ErrorEvent(prompt));
        return answers.back();
    }
};

// How many lines of the simulator's paper read exactly `line`.
int LinesOnPaper(const QString& line)
{
    std::ifstream in(krvtest::TestDir() + "/receipt.txt");
    int n = 0;
    for (std::string s; std::getline(in, s);)
        n += QString::fromStdString(s) == line ? 1 : 0;
    return n;
}

int ErrorEventLines(frm_Sample& main)
{
    return int(fakes::Lines(main).filter(":  ErrorEvent: ").size());
}

QString Log(frm_Sample& main)
{
    return fakes::Lines(main).join('\n');
}

} // namespace

class ErrorBoxEndToEndTest : public QObject
{
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void paperOutWaitsForTheAnswer();

  private:
    realstack::Krvsim m_sim;
};

void ErrorBoxEndToEndTest::initTestCase()
{
    realstack::Store(false);
    if (!QTest::currentTestFailed())
        m_sim.Start();
}

void ErrorBoxEndToEndTest::cleanupTestCase()
{
    m_sim.Stop();
}

void ErrorBoxEndToEndTest::paperOutWaitsForTheAnswer()
{
    OposControls controls;
    Boxes boxes;
    App app(controls, boxes);
    app.Main().show();
    frmPrinter& printer = app.Printer();
    printer.show();
    printer.cmdOpenPrinter_Click();
    printer.cmdClaimPrinter_Click();
    printer.cmdEnablePrinter_Click();
    QCOMPARE(m_sim.Command("paper empty"), QString("ok: paper empty"));
    printer.findChild<QCheckBox*>("chkSyncMode")->click();
    QVERIFY2(!Log(app.Main()).contains("OPOS_E_"), qPrintable(Log(app.Main())));

    // What happens while the box is up runs from a timer, inside the box's own loop: a second
    // without input, a second of a held Enter's repeats (a release and a press, marked as the
    // window system marks them, every 40 ms), then the paper comes back and Retry is pressed. The
    // box must be the same one, up, and the only error event logged, all along.
    enum Phase { kWaitForBox, kQuiet, kHeldKey, kDone } phase = kWaitForBox;
    QPointer<QWidget> box;
    QElapsedTimer since;
    QString fault;
    QString paperOk;
    int repeats = 0;
    QTimer script;
    script.setInterval(10);
    connect(&script, &QTimer::timeout, this, [&] {
        auto* up = dynamic_cast<ErrorEventBox*>(QApplication::activeModalWidget());
        if (phase == kDone) { // after a fault: clear whatever box comes, so the service stops asking
            if (up)
                up->findChild<QPushButton*>("Ignore")->click();
            return;
        }
        if (phase == kWaitForBox) {
            if (!up)
                return;
            box = up;
            since.start();
            phase = kQuiet;
            return;
        }
        if (!box || up != box || !box->isVisible() || ErrorEventLines(app.Main()) != 1) {
            fault = QString("the error box went after %1 ms (%2 repeats of the held key); error events logged: %3")
                        .arg(since.elapsed())
                        .arg(repeats)
                        .arg(ErrorEventLines(app.Main()));
            phase = kDone;
            return;
        }
        if (phase == kQuiet) {
            if (since.elapsed() >= 1000)
                phase = kHeldKey;
            return;
        }
        if (since.elapsed() < 2000) {
            QTest::simulateEvent(box->windowHandle(), false, Qt::Key_Return, Qt::NoModifier, "\r", true);
            QTest::simulateEvent(box->windowHandle(), true, Qt::Key_Return, Qt::NoModifier, "\r", true);
            ++repeats;
            return;
        }
        paperOk = m_sim.Command("paper ok");
        phase = kDone;
        box->findChild<QPushButton*>("Retry")->click();
    });
    script.start();
    printer.cmdPrintNormal_Click();
    QVERIFY2(realstack::Pump([&] { return phase == kDone && !QApplication::activeModalWidget(); }),
             qPrintable(Log(app.Main())));
    QVERIFY2(fault.isEmpty(), qPrintable(fault + "\n" + Log(app.Main())));
    QVERIFY(repeats >= 20);
    QCOMPARE(paperOk, QString("ok: paper ok"));
    QCOMPARE(boxes.answers, std::vector<int>{ErrorEventBox::kRetry});

    // the job goes out once the box is answered: completed, and on the paper once
    QVERIFY2(realstack::Pump([&] {
                 return Log(app.Main()).contains("Output Event Complete") && LinesOnPaper("Type something here") > 0;
             }),
             qPrintable(Log(app.Main())));
    printer.cmdClosePrinter_Click();
    script.stop();
    QCOMPARE(LinesOnPaper("Type something here"), 1);
    QCOMPARE(ErrorEventLines(app.Main()), 1);
    QCOMPARE(boxes.answers.size(), size_t(1));
}

QTEST_MAIN(ErrorBoxEndToEndTest)
#include "errorbox_e2e_test.moc"

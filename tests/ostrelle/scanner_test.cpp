// The check scanner page over a fake control object: its state table, every action's calls and
// line, the time-outs, Open's steps and the version bars, Close, the events, the DirectIO role,
// list, requests and test, the image-tag builder, the names of values and the refresh routines,
// the image data view, Save As and the image port.
#include "fakes.h"
#include "opos/control.h"
#include "platform/registry.h"
#include "testapp/Conversions.h"
#include "testapp/Forms.h"
#include "testapp/clsBlnProp.h"
#include "testapp/clsIProp.h"
#include "testapp/frmCheckScanner.h"
#include "testapp/frmPrinter.h"

#include <QtTest>

using fakes::Box;
using fakes::FakeScanner;
using fakes::Find;
using fakes::Program;
using fakes::WriteDevices;

namespace reg = plat::reg;

namespace {

// Ends with the separator, so a device class such as "CheckScanner" can be added directly.
const std::string kRoot = std::string(opos::kServiceOposKey) + "\\";

// Built from a count because a plain string literal ends at its first NUL. This is what a fresh
// fixed-length buffer of the page holds, as against Blanks, which is what a filled one is padded
// with.
QString Nuls(int n)
{
    return QString(n, QChar(0));
}

QString Blanks(int n)
{
    return QString(n, QLatin1Char(' '));
}

// Goes through the program's own byte table and not through Latin-1: code 0x80 becomes the
// character U+20AC. Expected texts built otherwise would differ from the page's for such bytes.
QString Bytes(std::initializer_list<int> codes)
{
    QString s;
    for (int c : codes)
        s += Conversions::Ansi(c);
    return s;
}

// The service's table of requests, as the check scanner service lists it.
const std::pair<int32_t, const char*> kRows[] = {
    {0, "DirectIO NO OP"},        {3, "IP Address"},         {1, "Application is client"},
    {2, "Application is server"}, {300, "Document entry point"}, {301, "Sides to transmit"},
    {302, "Set Image Format"},    {303, "Set Tiff Tag"},       {304, "Get Tiff Tag"},
    {401, "Set Image Rotation"},  {400, "Debug Tiff features"}, {305, "Set document eject path"},
};

// A service that answers the listing as the real one does: -1 the count, -2 the row's command and
// name (111 when the text is too short for it); other commands 0, text and data unchanged.
// `failAt` makes row failAt answer 111; `count` replaces the count.
std::function<int32_t(int32_t, int32_t&, QString&)> ListingService(int failAt = -1, int32_t count = 12)
{
    // Both settings are captured by value, because the fake keeps the function and calls it long
    // after ListingService has returned.
    return [failAt, count](int32_t command, int32_t& data, QString& text) -> int32_t {
        if (command == -1) {
            data = count;
            return 0;
        }
        if (command == -2) {
            // The bound is the size of kRows and does not follow `count`, so a larger count can
            // never make the table be read beyond its end.
            if (data < 0 || data >= 12)
                return 106;
            const auto& [number, name] = kRows[data];
            // The length is checked before anything is written, so a refused call leaves data and
            // text as they came. "Document entry point" needs a text of at least 20 characters.
            if (data == failAt || text.size() < qsizetype(strlen(name)))
                return 111;
            data = number;
            text = QString::fromLatin1(name);
            return 0;
        }
        return 0;
    };
}

// The box expected for result 101, which a closed control gives.
const QString kClosedBox = "An attempt was made to access a closed device";

} // namespace

// Each test builds a fresh Program, so no page, call list or box carries over from one to the
// next; what they share is the registry, which init fills. Slots ending in _data supply the rows
// for the test of the same name. Most tests work the page's controls and then compare three
// records: the calls that reached the fake, the lines in the main window and the boxes the
// prompter caught.
class ScannerPageTest : public QObject
{
    Q_OBJECT

  private Q_SLOTS:
    void init();

    void startAndMainWindow();
    void stateTable_data();
    void stateTable();
    void actions_data();
    void actions();
    void timeouts_data();
    void timeouts();
    void openSteps();
    void openFailsKeepsDisplays();
    void openNoneRegistered();
    void versions_data();
    void versions();
    void closeWithNibble();
    void optionAlreadySelected();
    void powerNotifyBox();
    void freezeAndClaimedBox();
    void events();

    void roleAfterEveryClaim();
    void directIOList_data();
    void directIOList();
    void directIORequest();
    void directIOTest();

    void tagAdd_data();
    void tagAdd();
    void tagSend();
    void tagEnterAddsOnce();

    void names();
    void refreshRoutines();

    void fixedStrings();
    void imageDataView_data();
    void imageDataView();
    void saveAs();
    void saveBlocks();
    void imagePort_data();
    void imagePort();
};

// Runs before each test and before each data row, which puts the devices back after
// openNoneRegistered has deleted them.
void ScannerPageTest::init()
{
    WriteDevices("CheckScanner", {"Scanner1", "Scanner2"});
    WriteDevices("POSPrinter", {"Printer1"});
}

// The page made and opened on Scanner1; the lines and calls so far are forgotten.
static frmCheckScanner& Opened(Program& p, std::function<void(FakeScanner&)> prepare = {})
{
    // The hook has to be in place before the page is made, since the fake is created and prepared
    // with the page. p.controls.scanner can be used only after that.
    p.controls.prepareScanner = std::move(prepare);
    frmCheckScanner& page = p.app->CheckScanner();
    // Open leaves two lines, numbers 0 and 1, in the main window. They are not removed below, so
    // the first line a test causes after this is number 2.
    page.cmdOpen_Click();
    p.controls.scanner->calls.clear();
    p.prompter.boxes.clear();
    return page;
}

// The lines added since there were `from`.
static QStringList Since(Program& p, int from)
{
    // The lines are numbered from 0, so the Counter read before an action is also the index of the
    // first line that the action adds.
    return p.Log().mid(from);
}

// Checks the page as it stands when first loaded, before any device is open, and then the
// program's Exit with two devices open.
void ScannerPageTest::startAndMainWindow()
{
    Program p;
    QVERIFY(Find(&p.Main(), "cmdLoadChk")->isEnabled());
    Find(&p.Main(), "cmdLoadChk")->click();
    frmCheckScanner* page = p.app->CheckScannerIfLoaded();
    QVERIFY(page && page->isVisible());
    QCOMPARE(page->windowTitle(), QString("CheckScanner"));
    QCOMPARE(page->cboChkDevices->currentText(), QString("Scanner1"));
    QCOMPARE(page->SSTab1->tabText(page->SSTab1->currentIndex()), QString("Specific"));
    QStringList tabs;
    for (int i = 0; i < page->SSTab1->count(); ++i)
        tabs << page->SSTab1->tabText(i);
    QCOMPARE(tabs, (QStringList{"Common", "Specific", "Writeable", "Direct IO", "Tag tests", "Other Tests"}));
    QStringList menu;
    // Flattens the menu into one list: each title, then its items indented, with "(off)" for a
    // disabled one and the shortcut last. One comparison then covers texts, order, state and
    // shortcuts.
    for (QAction* a : page->menuBar()->actions()) {
        menu << a->text();
        for (QAction* item : a->menu()->actions())
            menu << "  " + item->text() + (item->isEnabled() ? "" : " (off)") + (item->shortcut().isEmpty() ? "" : " " + item->shortcut().toString());
    }
    QCOMPARE(menu, (QStringList{"File", "  Open (off) Ctrl+O", "  Save (off) Ctrl+S", "  Save As (off)", "  Exit"}));
    QCOMPARE(page->txtTimeout->text(), QString("5"));
    QCOMPARE(page->txtBITime->text(), QString("20"));
    QCOMPARE(page->txtDIOStrIn->text(), QString("<nothing>"));
    QCOMPARE(page->txtState->text(), QString("Closed"));
    QVERIFY(page->chkServer->isChecked());
    QCOMPARE(p.controls.scanner->calls, QStringList{}); // nothing but reads
    QCOMPARE(p.Log(), QStringList{});

    Find(&p.Main(), "cmdLoadChk")->click(); // one instance
    QCOMPARE(p.app->CheckScannerIfLoaded(), page);

    // Exit closes an open scanner, after the printer
    p.app->Printer().OPOSPOSPrinter1->Open("Printer1");
    page->cmdOpen_Click();
    // This log is shared by the fake controls, so it shows the order between devices, which each
    // fake's own list cannot. It is emptied to drop the opens.
    p.controls.log.all.clear();
    Find(&p.Main(), "cmdExit")->click();
    QCOMPARE(p.controls.log.all, (QStringList{"Printer.Close()", "Scanner.Close()"}));
}

// What the actions leave in the controls that follow the device's state.
void ScannerPageTest::stateTable_data()
{
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<bool>("server");
    // One number covers two properties of the box: -1 is disabled and unchecked, 0 is enabled and
    // unchecked, 1 is enabled and checked.
    QTest::addColumn<int>("claimed"); // -1: unchecked and disabled, else enabled and this value
    QTest::addColumn<bool>("options");
    QTest::addColumn<bool>("saveAs");
    // The rows build on this list, since a later state is reached by the same steps a user would
    // take.
    const QStringList open{"open"};
    QTest::newRow("start") << QStringList{} << false << -1 << false << false;
    QTest::newRow("open") << open << false << 0 << true << false;
    QTest::newRow("claim") << open + QStringList{"claim"} << true << 1 << true << false;
    QTest::newRow("enable") << open + QStringList{"claim", "enable"} << false << 1 << true << false;
    QTest::newRow("disable") << open + QStringList{"claim", "enable", "disable"} << true << 1 << true << false;
    QTest::newRow("release") << open + QStringList{"claim", "release"} << false << 0 << true << false;
    QTest::newRow("data event") << open + QStringList{"claim", "data"} << true << 1 << true << true;
    QTest::newRow("close") << open + QStringList{"claim", "data", "close"} << false << -1 << false << false;
    // each action sets them whatever its result was
    QTest::newRow("claim, failed") << open + QStringList{"fail", "claim"} << true << 0 << true << false;
    // The failed Close shows which controls follow what: the role box, the options and Save As
    // change with the action, while Claimed still shows what the control reports, which is 1.
    QTest::newRow("close, failed") << open + QStringList{"claim", "data", "fail", "close"} << false << 1 << false
                                   << false;
}

void ScannerPageTest::stateTable()
{
    QFETCH(QStringList, actions);
    QFETCH(bool, server);
    QFETCH(int, claimed);
    QFETCH(bool, options);
    QFETCH(bool, saveAs);
    Program p;
    frmCheckScanner& page = p.app->CheckScanner();
    FakeScanner& s = *p.controls.scanner;
    for (const QString& a : actions) {
        if (a == "fail") {
            // Both answers are set at once, so the single word "fail" serves the row that claims
            // next and the row that closes next.
            s.answers["Claim"] = s.answers["Close"] = 111;
        } else if (a == "open") {
            page.cmdOpen_Click();
        } else if (a == "claim") {
            page.cmdClaim_Click();
        } else if (a == "enable") {
            page.cmdEnable_Click();
        } else if (a == "disable") {
            page.cmdDisable_Click();
        } else if (a == "release") {
            page.cmdRelease_Click();
        } else if (a == "close") {
            page.cmdClose_Click();
        } else if (a == "data") {
            // The event is raised by calling the handler the page installed, as the control object
            // would.
            s.handlers.dataEvent(0);
        }
    }
    QCOMPARE(page.chkServer->isEnabled(), server);
    QCOMPARE(page.chkClaimed->isEnabled(), claimed >= 0);
    // The -1 of a disabled box is turned into 0 here, because such a box must also be unchecked.
    QCOMPARE(Forms::Value(page.chkClaimed), std::max(claimed, 0));
    for (QRadioButton* o : {page.optNone, page.optNibble, page.optDecimal})
        QCOMPARE(o->isEnabled(), options);
    QVERIFY(page.optNone->isChecked());
    QCOMPARE(page.mnuSaveAs->isEnabled(), saveAs);
}

// Every action of an opened page: its calls and its one line, on success and on failure (the box
// before the line).
void ScannerPageTest::actions_data()
{
    QTest::addColumn<QString>("control");
    // Names the entry in the fake's `answers` that makes this action fail. It is empty for
    // DataCount, which calls nothing and only reads a property.
    QTest::addColumn<QString>("answerKey");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("label");
    struct Row {
        const char* control;
        const char* key;
        QStringList calls;
        const char* label;
    };
    // The numbers come from the page's start values: the time-out box holds 20 seconds, hence
    // 20000, and 28799 is the 0x707f of the label. optNone has no row, because Open has already
    // selected it and a click would change nothing.
    const Row rows[] = {
        {"cmdEnable", "set DeviceEnabled", {"set DeviceEnabled=1"}, ":  Result of CheckScanner.Enable:  "},
        {"cmdDisable", "set DeviceEnabled", {"set DeviceEnabled=0"}, ":  Result of CheckScanner.Disable:  "},
        {"cmdRelease", "ReleaseDevice", {"ReleaseDevice()"}, ":  Result of CheckScanner1.ReleaseDevice:  "},
        {"chkAutoDisable", "set AutoDisable", {"set AutoDisable=1"}, ":  Result of CheckScanner.AutoDisable:  "},
        {"chkPowerNotify", "set PowerNotify", {"set PowerNotify=1"}, ":  Result of CheckScanner.PowerNotify:  "},
        {"cmdDataCount", "", {}, ":  Result of CheckScanner.DataCount:  "},
        {"cmdEnableDataEvent", "set DataEventEnabled", {"set DataEventEnabled=1"},
         ":  Result of CheckScanner.DataEventEnabled:  "},
        {"cmdBeginInsertion", "BeginInsertion", {"BeginInsertion(20000)"}, ":  Result of CheckScanner.BeginInsertion:  "},
        {"cmdEndInsertion", "EndInsertion", {"EndInsertion()"}, ":  Result of CheckScanner1.EndInsertion:  "},
        {"cmdBeginRemoval", "BeginRemoval", {"BeginRemoval(20000)"}, ":  Result of CheckScanner1.BeginRemoval:  "},
        {"cmdEndRemoval", "EndRemoval", {"EndRemoval()"}, ":  Result of CheckScanner1.EndRemoval:  "},
        {"cmdTemp", "RetrieveImage", {"RetrieveImage(-1)"}, ":  Result of CheckScanner.RetrieveImage:  "},
        {"cmdRefresh", "set MapMode", {"set MapMode=1"}, ":  Result of CheckScanner.MapMode:  "},
        {"optNibble", "set BinaryConversion", {"set BinaryConversion=1"}, ":  CheckScanner Binary Convert to Nibble:  "},
        {"optDecimal", "set BinaryConversion", {"set BinaryConversion=2"},
         ":  CheckScanner Binary Convert to Decimal:  "},
        {"cmdDirectTest", "DirectIO", {"DirectIO(28799, 0, " + Nuls(1024) + ")"},
         ":  Result of CheckScanner.DirectIO:0x707f  "},
    };
    for (const Row& r : rows) {
        QTest::addRow("%s", r.control) << r.control << r.key << r.calls << r.label;
    }
}

void ScannerPageTest::actions()
{
    QFETCH(QString, control);
    QFETCH(QString, answerKey);
    QFETCH(QStringList, calls);
    QFETCH(QString, label);
    // Each answer gets its own Program. On the same page the second click would untick a check box
    // or find an option already chosen, and the expected calls would no longer fit.
    for (int answer : {0, 111}) {
        Program p;
        frmCheckScanner& page = Opened(p);
        FakeScanner& s = *p.controls.scanner;
        s.numbers["DataCount"] = 3;
        s.numbers["DocumentHeight"] = 800;
        s.numbers["DocumentWidth"] = 1700;
        const QString rcName = answer ? "OPOS_E_FAILURE" : "OPOS_SUCCESS";
        if (answerKey.isEmpty())
            s.numbers["ResultCode"] = answer; // a read: the page takes ResultCode as it stands
        else
            s.answers[answerKey] = answer;
        // The expected line begins with this number, which is the count of lines before the click.
        const int before = p.Main().Counter;
        Find(&page, control.toLatin1())->click();
        QCOMPARE(s.calls, calls);
        QStringList lines = Since(p, before);
        // Must come before lines[0], which may not be read on an empty list.
        QVERIFY(!lines.isEmpty());
        QCOMPARE(lines[0], " " + QString::number(before) + label + rcName);
        // An option adds a second line, read back from the control. After a refused write the
        // property still has its old value, so that line says None whichever option was clicked.
        if (control.startsWith("opt")) // then ShowBinaryConversion
            QCOMPARE(lines.mid(1), QStringList{" " + QString::number(before + 1) + ":  CheckScanner.BinaryConversion: " +
                                               (answer ? "None " : control == "optNibble" ? "Nibble " : "Decimal ") +
                                               rcName});
        else
            QCOMPARE(lines.size(), 1);
        // 111 explains itself in a box before each line that names it
        QCOMPARE(p.prompter.boxes.size(), size_t(answer ? lines.size() : 0));
        // The box records how many lines there were when it appeared. A value equal to `before`
        // proves that it came ahead of the action's own line.
        if (answer)
            QCOMPARE(p.prompter.boxes[0].linesBefore, before);
        if (control == "cmdDataCount" || control == "cmdTemp")
            QCOMPARE(page.txtDataCount->text(), QString("3"));
        // The view box doubles as a message field here: EndInsertion writes its notice where the
        // image data is shown later.
        if (control == "cmdEndInsertion")
            QCOMPARE(page.txtImageData->text(), QString("End Insertion returned"));
        // Refresh sets the map mode to 1, shown as Dots, and then takes the document's size from
        // the control.
        if (control == "cmdRefresh") {
            QCOMPARE(page.cboMapMode->currentText(), QString("Dots"));
            QCOMPARE(page.txtDocHeight->text(), QString("800"));
            QCOMPARE(page.txtDocWidth->text(), QString("1700"));
        }
    }
}

// Seconds are typed and milliseconds sent, but the actions treat negative numbers differently:
// BeginInsertion hands them on unscaled, so -1 stays -1, while Claim multiplies them too, so -1
// becomes -1000.
void ScannerPageTest::timeouts_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("call"); // "" refused: a box, nothing called, no line
    QTest::newRow("BeginInsertion 20") << "cmdBeginInsertion" << "txtBITime" << "20" << "BeginInsertion(20000)";
    QTest::newRow("BeginInsertion 0") << "cmdBeginInsertion" << "txtBITime" << "0" << "BeginInsertion(0)";
    QTest::newRow("BeginInsertion -1") << "cmdBeginInsertion" << "txtBITime" << "-1" << "BeginInsertion(-1)";
    // A fraction is rounded to a whole number before it is multiplied, and a half goes to the even
    // neighbour: 2.5 becomes 2 and then 2000, not 2500.
    QTest::newRow("BeginInsertion 2.5") << "cmdBeginInsertion" << "txtBITime" << "2.5" << "BeginInsertion(2000)";
    QTest::newRow("BeginInsertion x") << "cmdBeginInsertion" << "txtBITime" << "x" << "";
    // 3000000 seconds would be 3000000000 ms, above the 2147483647 that a 32-bit number holds, so
    // it is refused before any call. The negative row after it passes, as it is not multiplied.
    QTest::newRow("BeginInsertion 3000000") << "cmdBeginInsertion" << "txtBITime" << "3000000" << "";
    QTest::newRow("BeginInsertion -3000000") << "cmdBeginInsertion" << "txtBITime" << "-3000000"
                                             << "BeginInsertion(-3000000)";
    QTest::newRow("BeginRemoval 7") << "cmdBeginRemoval" << "txtBRTime" << "7" << "BeginRemoval(7000)";
    QTest::newRow("BeginRemoval empty") << "cmdBeginRemoval" << "txtBRTime" << "" << "";
    QTest::newRow("Claim 5") << "cmdClaim" << "txtTimeout" << "5" << "Claim(5000)";
    QTest::newRow("Claim -1") << "cmdClaim" << "txtTimeout" << "-1" << "Claim(-1000)";
    QTest::newRow("Claim 0") << "cmdClaim" << "txtTimeout" << "0" << "Claim(0)";
    QTest::newRow("Claim x") << "cmdClaim" << "txtTimeout" << "x" << "";
    QTest::newRow("Claim 3000000") << "cmdClaim" << "txtTimeout" << "3000000" << "";
    // Claim does multiply negative numbers, so this would be -3000000000, below the 32-bit range,
    // and is refused.
    QTest::newRow("Claim -3000000") << "cmdClaim" << "txtTimeout" << "-3000000" << "";
}

void ScannerPageTest::timeouts()
{
    QFETCH(QString, control);
    QFETCH(QString, box);
    QFETCH(QString, text);
    QFETCH(QString, call);
    Program p;
    frmCheckScanner& page = Opened(p);
    Find<QLineEdit>(&page, box.toLatin1())->setText(text);
    const int before = p.Main().Counter;
    Find(&page, control.toLatin1())->click();
    if (call.isEmpty()) {
        // A refused number must leave no trace but its box: nothing reaches the control and the
        // main window gets no line.
        QCOMPARE(p.controls.scanner->calls, QStringList{});
        QCOMPARE(p.Main().Counter, before);
        QCOMPARE(p.prompter.boxes.size(), size_t{1});
        QVERIFY(p.prompter.boxes[0].text.contains("whole number of seconds"));
    } else {
        // Only the first call is compared, since Claim goes on to send the role and load the list.
        // value(0) gives an empty string if there was no call, so the comparison fails instead of
        // reading past the end.
        QCOMPARE(p.controls.scanner->calls.value(0), call);
        QVERIFY(p.prompter.boxes.empty());
    }
}

// Follows one Open from call to display: the exact calls, the lines in their order, and the
// controls that are filled from the properties prepared here.
void ScannerPageTest::openSteps()
{
    Program p;
    p.controls.prepareScanner = [](FakeScanner& s) {
        s.numbers["FreezeEvents"] = 1;
        s.numbers["DataCount"] = 4;
        s.numbers["PowerNotify"] = 1;
        // 5 is 1 + 4, so the colour list checked below has two entries.
        s.numbers["CapColor"] = 5;
        s.numbers["ControlObjectVersion"] = 1014001;
        s.numbers["ServiceObjectVersion"] = 1005000;
        s.strings["ControlObjectDescription"] = "OPOS CheckScanner control object";
        s.strings["ServiceObjectDescription"] = "KRV CheckScanner";
    };
    frmCheckScanner& page = p.app->CheckScanner();
    FakeScanner& s = *p.controls.scanner;
    page.optNibble->setChecked(true); // as a Close would not leave it; Open selects None again
    QCOMPARE(p.Main().Counter, 2);    // (the closed device's conversion lines)
    // Drops the calls made by choosing Nibble on the closed device, so the list starts with Open.
    s.calls.clear();
    page.cmdOpen_Click();
    QCOMPARE(s.calls, (QStringList{"Open(Scanner1)", "set BinaryConversion=0", "set BinaryConversion=0",
                                   "set PowerNotify=1"}));
    QCOMPARE(Since(p, 2), (QStringList{
                              " 2:  Result of CheckScanner1.Open:  OPOS_SUCCESS",
                              " 3:  CheckScanner Binary Convert to None:  OPOS_SUCCESS",
                              " 4:  CheckScanner.BinaryConversion: None OPOS_SUCCESS",
                              " 5:  CheckScanner.BinaryConversion: None OPOS_SUCCESS",
                              " 6:  Result of CheckScanner.PowerNotify:  OPOS_SUCCESS",
                          }));
    QVERIFY(page.optNone->isChecked() && page.optNone->isEnabled());
    QVERIFY(page.chkFreezeEvents->isChecked());
    // The button's caption names what a click would do next, so it says Unfreeze while events are
    // frozen.
    QCOMPARE(page.cmdChkFreeze->text(), QString("Unfreeze Events"));
    QCOMPARE(page.txtDataCount->text(), QString("4"));
    QCOMPARE(page.chkPowerNotify->checkState(), Qt::Checked);
    QCOMPARE(page.chkPowerNotify->text(), QString("Enabled"));
    QCOMPARE(page.lstCapColor->count(), 2);
    QCOMPARE(page.cboDIOITType->count(), 12);
    QCOMPARE(page.findChild<QLabel*>("sbControl_1")->text(), QString("OPOS CheckScanner control object"));
    QCOMPARE(page.findChild<QLabel*>("sbControl_2")->text(), QString("1.14.1"));
    QCOMPARE(page.findChild<QLabel*>("sbService_1")->text(), QString("KRV CheckScanner"));
    QCOMPARE(page.findChild<QLabel*>("sbService_2")->text(), QString("1.5.0"));
    QVERIFY(page.chkClaimed->isEnabled());
    QCOMPARE(page.txtState->text(), QString("Idle"));
    // a second open leaves the type list with 12 entries
    page.cmdOpen_Click();
    // Open fills the type list each time, so it has to replace the entries. Twelve more would
    // shift nothing but show each type twice.
    QCOMPARE(page.cboDIOITType->count(), 12);
}

// A first, good Open fills the displays. The properties are then changed behind the page's back,
// so if a failed Open ran any of its steps the new values would show.
void ScannerPageTest::openFailsKeepsDisplays()
{
    Program p;
    frmCheckScanner& page = Opened(p, [](FakeScanner& s) {
        s.numbers["ServiceObjectVersion"] = 2000999;
        s.strings["ServiceObjectDescription"] = "first";
    });
    FakeScanner& s = *p.controls.scanner;
    page.cmdClose_Click();
    s.strings["ServiceObjectDescription"] = "second";
    s.numbers["ServiceObjectVersion"] = 1009600;
    s.numbers["CapColor"] = 31;
    s.answers["Open"] = 111;
    // The control reports the outcome of an Open separately from the value that Open returns. This
    // one stays at 306 for the rest of the test, also when the returned value goes back to 0.
    s.openResult = 306;
    s.calls.clear();
    const int before = p.Main().Counter;
    page.cmdOpen_Click();
    // Just the one call: after a failure the conversion and power steps are not run.
    QCOMPARE(s.calls, QStringList{"Open(Scanner1)"});
    QCOMPARE(Since(p, before), QStringList{" " + QString::number(before) + ":  Result of CheckScanner1.Open:  OPOS_E_FAILURE"});
    QCOMPARE(page.findChild<QLabel*>("sbService_1")->text(), QString("first"));
    QCOMPARE(page.findChild<QLabel*>("sbService_2")->text(), QString("2.0.999"));
    // CapColor is now 31, which would list five colours. The empty list shows that the
    // capabilities were not read again.
    QCOMPARE(page.lstCapColor->count(), 0);
    QVERIFY(!page.optNone->isEnabled());
    // an Open that succeeds while the control reports another outcome runs no step either
    s.answers["Open"] = 0;
    page.cmdOpen_Click();
    // Open returned 0 this time, but the control still reports 306, so the description stays that
    // of the first Open.
    QCOMPARE(page.findChild<QLabel*>("sbService_1")->text(), QString("first"));
    QCOMPARE(page.txtState->text(), QString("Idle")); // RefreshState whatever the outcome
}

void ScannerPageTest::openNoneRegistered()
{
    // Has to happen before the Program is built, because the page takes its device list from the
    // registry when it is made.
    reg::DeleteTree(reg::kLocalMachine, kRoot + "CheckScanner");
    Program p;
    frmCheckScanner& page = p.app->CheckScanner();
    // Done twice to show that the message comes at each attempt and that the first attempt leaves
    // nothing behind to open.
    page.cmdOpen_Click();
    page.cmdOpen_Click();
    QCOMPARE(p.Log(), (QStringList{" 0:  No CheckScanner device registered  ", " 1:  No CheckScanner device registered  "}));
    QCOMPARE(p.controls.scanner->calls, QStringList{});
    // a typed name is not opened: the first entry is
    WriteDevices("CheckScanner", {"Scanner1", "Scanner2"});
    // A new Program is needed, since the first page was made while no device was registered.
    Program q;
    frmCheckScanner& other = q.app->CheckScanner();
    // Sets the text of the editable box without choosing an entry. The page goes by the chosen
    // entry and falls back to the first.
    other.cboChkDevices->setEditText("Scanner9");
    other.cmdOpen_Click();
    QCOMPARE(q.controls.scanner->calls.value(0), QString("Open(Scanner1)"));
    other.cboChkDevices->setCurrentIndex(1);
    other.cmdOpen_Click();
    QVERIFY(q.controls.scanner->calls.contains("Open(Scanner2)"));
}

// The number packs three parts: millions, then thousands, then the last three digits. 1014121
// gives 1, 14 and 121; 1005000 gives 1.5.0, so the parts are written without leading zeros, and
// 1009600 keeps all of 600.
void ScannerPageTest::versions_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("text");
    QTest::newRow("1014121") << 1014121 << "1.14.121";
    QTest::newRow("1005000") << 1005000 << "1.5.0";
    QTest::newRow("2000999") << 2000999 << "2.0.999";
    QTest::newRow("1009600") << 1009600 << "1.9.600";
    QTest::newRow("0") << 0 << "0.0.0";
}

void ScannerPageTest::versions()
{
    QFETCH(int, version);
    QFETCH(QString, text);
    QCOMPARE(frmCheckScanner::FormatVersion(version), text);
}

void ScannerPageTest::closeWithNibble()
{
    Program p;
    frmCheckScanner& page = Opened(p);
    FakeScanner& s = *p.controls.scanner;
    page.optNibble->click();
    s.calls.clear();
    const int before = p.Main().Counter;
    page.cmdClose_Click();
    // Close comes first, and choosing None afterwards writes to a control that is already closed.
    // That write is refused with 101, so the last line below still reads Nibble although the page
    // shows None.
    QCOMPARE(s.calls, (QStringList{"Close()", "set BinaryConversion=0"}));
    const QString n = QString::number(before);
    QCOMPARE(Since(p, before), (QStringList{
                                   " " + n + ":  Result of CheckScanner1.Close:  OPOS_SUCCESS",
                                   " " + QString::number(before + 1) + ":  CheckScanner Binary Convert to None:  OPOS_E_CLOSED",
                                   " " + QString::number(before + 2) + ":  CheckScanner.BinaryConversion: Nibble OPOS_E_CLOSED",
                               }));
    // Grey is the power box's state without an open device. Setting it from code must not write
    // PowerNotify, and no such call is in the list above.
    QCOMPARE(page.chkPowerNotify->checkState(), Qt::PartiallyChecked);
    QVERIFY(page.optNone->isChecked() && !page.optNone->isEnabled());
    QCOMPARE(page.txtState->text(), QString("Closed"));
    // the boxes of 101 come before their lines
    QVERIFY(p.prompter.boxes == (std::vector<Box>{{before + 1, kClosedBox}, {before + 2, kClosedBox}}));
}

void ScannerPageTest::optionAlreadySelected()
{
    Program p;
    frmCheckScanner& page = Opened(p);
    const int before = p.Main().Counter;
    page.optNone->click();
    // The option is already on, so neither the click nor setChecked changes its state. The page
    // must act on changes alone, or it would write the property and add lines for nothing.
    page.optNone->setChecked(true);
    QCOMPARE(p.controls.scanner->calls, QStringList{});
    QCOMPARE(p.Main().Counter, before);
}

void ScannerPageTest::powerNotifyBox()
{
    Program p;
    frmCheckScanner& page = Opened(p);
    FakeScanner& s = *p.controls.scanner;
    QCheckBox* box = page.chkPowerNotify;
    // a user's clicks go between ticked and clear, from grey too
    for (Qt::CheckState from : {Qt::Unchecked, Qt::Checked, Qt::PartiallyChecked}) {
        {
            // Keeps the page from seeing this set-up step. Without it the state set here would run
            // the Click and add calls of its own to the list checked below.
            const QSignalBlocker quiet(box);
            box->setCheckState(from);
        }
        box->click();
        // A plain three-state check box steps from clear to grey and then to ticked. This one must
        // skip grey for a user, so both clear and grey go to ticked.
        QCOMPARE(box->checkState(), from == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }
    QCOMPARE(s.calls, (QStringList{"set PowerNotify=1", "set PowerNotify=0", "set PowerNotify=1"}));
    QCOMPARE(box->text(), QString("Enabled"));
    // greying from code runs the Click, which does nothing
    s.calls.clear();
    const int before = p.Main().Counter;
    // The value 2 is grey. The page uses grey to say that there is no state to show, so it must
    // not reach the device as a setting.
    Forms::SetValue(box, 2);
    QCOMPARE(s.calls, QStringList{});
    QCOMPARE(p.Main().Counter, before);
    // AutoDisable counts grey as on
    Forms::SetValue(page.chkAutoDisable, 2);
    // The same grey value on this box is not skipped but sent as 1, unlike PowerNotify above.
    QCOMPARE(s.calls, QStringList{"set AutoDisable=1"});
    Forms::SetValue(page.chkAutoDisable, 0);
    QCOMPARE(s.calls.last(), QString("set AutoDisable=0"));
    // the capability refresh ticks the box from PowerNotify: its Click writes it back
    page.cmdClose_Click();
    // The box is grey after Close, so setting it to the 0 read at Open is a change. The change
    // runs its Click, and the value just read is written back.
    s.numbers["PowerNotify"] = 0;
    s.calls.clear();
    page.cmdOpen_Click();
    QVERIFY(s.calls.contains("set PowerNotify=0"));
    QCOMPARE(box->text(), QString("Disabled"));
}

void ScannerPageTest::freezeAndClaimedBox()
{
    Program p;
    frmCheckScanner& page = Opened(p);
    FakeScanner& s = *p.controls.scanner;
    const int before = p.Main().Counter;
    page.cmdChkFreeze->click();
    QCOMPARE(s.calls, QStringList{"set FreezeEvents=1"});
    QVERIFY(page.chkFreezeEvents->isChecked());
    // The caption and the box are both updated by the click, and a second click has to bring both
    // back.
    QCOMPARE(page.cmdChkFreeze->text(), QString("Unfreeze Events"));
    page.cmdChkFreeze->click();
    QCOMPARE(s.calls.last(), QString("set FreezeEvents=0"));
    QVERIFY(!page.chkFreezeEvents->isChecked());
    QCOMPARE(page.cmdChkFreeze->text(), QString("Freeze Events"));
    QCOMPARE(p.Main().Counter, before); // no line
    // the Claimed box only shows Claimed
    s.calls.clear();
    page.chkClaimed->click();
    // The page undoes the user's tick, because the control still reports that the device is not
    // claimed. The click must not claim anything either.
    QVERIFY(!page.chkClaimed->isChecked());
    QCOMPARE(s.calls, QStringList{});
}

void ScannerPageTest::events()
{
    Program p;
    frmCheckScanner& page = Opened(p);
    FakeScanner& s = *p.controls.scanner;
    // Makes 106 the last result the program named. The status and data events carry no result of
    // their own, so their lines repeat this one as OPOS_E_ILLEGAL.
    p.Main().WhatError(106); // the last result the program named
    // Forgets any box raised by the call above, so that the check below sees only what the events
    // caused.
    p.prompter.boxes.clear();
    const int before = p.Main().Counter;
    s.numbers["PowerState"] = 2004;
    // The handler reads the power state again, which is why the property is changed first and the
    // box then shows the new name.
    s.handlers.statusUpdateEvent(11);
    QCOMPARE(page.txtPowerState->text(), QString("OffOffLine"));
    s.handlers.dataEvent(5);
    QVERIFY(page.mnuSaveAs->isEnabled());
    int32_t response = 12;
    s.handlers.errorEvent(114, 201, 2, response);
    // The response is passed by reference and could be changed by the page. It must come back as
    // 12, which leaves the decision as the control proposed it.
    QCOMPARE(response, 12);
    QCOMPARE(Since(p, before), (QStringList{
                                   " " + QString::number(before) + ":  CheckScanner StatusUpdateEvent:  OPOS_E_ILLEGAL",
                                   " " + QString::number(before + 1) + ":  CheckScanner DataEvent:  OPOS_E_ILLEGAL",
                                   " " + QString::number(before + 2) + ":  CheckScanner Error Event:  ResultCode=114 Extended=201",
                               }));
    QVERIFY(p.prompter.boxes.empty());
    QVERIFY(!p.app->PrinterIfLoaded()); // WhatError was not asked
}

// ---- DirectIO

void ScannerPageTest::roleAfterEveryClaim()
{
    Program p;
    frmCheckScanner& page = Opened(p, [](FakeScanner& s) { s.directIO = ListingService(); });
    FakeScanner& s = *p.controls.scanner;
    page.cmdClaim_Click();
    // The two calls are compared alone, as the listing that follows has a test of its own.
    QCOMPARE(s.calls.mid(0, 2), (QStringList{"Claim(5000)", "DirectIO(2, 0, )"}));
    // (Open's two lines come first)
    QCOMPARE(p.Log().mid(2), (QStringList{" 2:  Result of CheckScanner1.ClaimDevice:  OPOS_SUCCESS",
                                          " 3:  Result of CheckScanner.DirectIO.Server:  OPOS_SUCCESS"}));
    // the box switches the role while claimed
    s.calls.clear();
    page.chkServer->click();
    QCOMPARE(s.calls, QStringList{"DirectIO(1, 0, )"});
    QCOMPARE(p.Log().last(), QString(" 4:  Result of CheckScanner.DirectIO.Client:  OPOS_SUCCESS"));
    // a failed claim still sends the role, then the list load fails and leaves the list
    s.calls.clear();
    // Two different results are used, 102 for Claim and 103 for DirectIO, so each line below can
    // be matched to the call it reports.
    s.answers["Claim"] = 102;
    s.answers["DirectIO"] = 103;
    page.cmdClaim_Click();
    // The role is now 1, because the box was cleared above. The listing stops after its first
    // request, the count, so no row is asked for.
    QCOMPARE(s.calls, (QStringList{"Claim(5000)", "DirectIO(1, 0, )", "DirectIO(-1, 0, " + Nuls(128) + ")"}));
    QCOMPARE(p.Log().mid(5), (QStringList{" 5:  Result of CheckScanner1.ClaimDevice:  OPOS_E_CLAIMED",
                                          " 6:  Result of CheckScanner.DirectIO.Client:  OPOS_E_NOTCLAIMED"}));
    QCOMPARE(page.txtDIOStatus->text(), QString("Failure Obtaining DIO list"));
    // The 12 entries of the first claim stay, since the list is replaced only once a count has
    // been received.
    QCOMPARE(page.lstDIORequests->count(), 12);
}

void ScannerPageTest::directIOList_data()
{
    QTest::addColumn<int>("failAt");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("entries");
    QTest::addColumn<QString>("status");
    QTest::newRow("12 entries") << -1 << 12 << 12 << "";
    // Rows 0 to 4 were read before the failure and stay in the list, hence 5 entries. The item
    // number in the status counts from 0.
    QTest::newRow("failure at item 5") << 5 << 12 << 5 << "Failure on Item 5";
    QTest::newRow("count 0") << -1 << 0 << 0 << "No DIO list entries";
    // A negative count is treated like 0, so no row is requested.
    QTest::newRow("count -3") << -1 << -3 << 0 << "No DIO list entries";
}

void ScannerPageTest::directIOList()
{
    QFETCH(int, failAt);
    QFETCH(int, count);
    QFETCH(int, entries);
    QFETCH(QString, status);
    Program p;
    frmCheckScanner& page = Opened(p, [&](FakeScanner& s) { s.directIO = ListingService(failAt, count); });
    FakeScanner& s = *p.controls.scanner;
    page.cmdClaim_Click();
    QCOMPARE(page.lstDIORequests->count(), entries);
    QCOMPARE(page.txtDIOStatus->text(), status);
    // the strings sent: a fresh buffer, then the buffer as each answer left it
    QStringList expected{"Claim(5000)", "DirectIO(2, 0, )", "DirectIO(-1, 0, " + Nuls(128) + ")"};
    // The page uses one buffer for the whole listing. The first row request therefore still
    // carries the NULs of the fresh buffer, and each later one carries the name of the row before,
    // padded to 128.
    QString buffer = Nuls(128);
    for (int i = 0; count > 0 && i < 12; ++i) {
        expected << QString("DirectIO(-2, %1, %2)").arg(i).arg(buffer);
        // The failing request is itself expected in the list of calls; only those after it are
        // not.
        if (i == failAt)
            break;
        buffer = Conversions::Fixed(kRows[i].second, 128);
    }
    QCOMPARE(s.calls, expected);
    for (int i = 0; i < entries; ++i) {
        QCOMPARE(page.lstDIORequests->item(i)->text(), Conversions::Fixed(kRows[i].second, 128)); // blanks shown
        // The commands are kept beside the list at the same index, and a chosen row finds its
        // command that way. If the two ever differed, the wrong request would be sent.
        QCOMPARE(page.DIOCommands[size_t(i)], kRows[i].first);
    }
    QCOMPARE(p.Log().size(), 4); // Open's two, the claim's two: the load adds no line
    if (entries == 12) { // a second claim replaces them
        // The listing runs again and has to empty both the list and the commands first, or there
        // would be 24 of each.
        page.cmdClaim_Click();
        QCOMPARE(page.lstDIORequests->count(), 12);
        QCOMPARE(page.DIOCommands.size(), size_t{12});
    }
}

void ScannerPageTest::directIORequest()
{
    Program p;
    frmCheckScanner& page = Opened(p);
    FakeScanner& s = *p.controls.scanner;
    // before any list: nothing sent, no line
    page.cmdDirectIO->click();
    QCOMPARE(s.calls, QStringList{});
    QCOMPARE(page.txtDIOStatus->text(), QString("No request chosen: nothing sent"));
    // The two lines are Open's, so the refused click has added none.
    QCOMPARE(p.Log().size(), 2);

    s.directIO = ListingService();
    page.cmdClaim_Click();
    // no entry chosen: nothing sent
    s.calls.clear();
    // The list is loaded now but no row is chosen, a different case from the empty list above with
    // the same outcome.
    page.cmdDirectIO->click();
    QCOMPARE(s.calls, QStringList{});
    page.lstDIORequests->setCurrentRow(10);
    QCOMPARE(page.txtDIOStatus->text(), QString("10"));
    // the request with the boxes as they start
    s.directIO = [](int32_t command, int32_t& data, QString& text) {
        if (command == 400) {
            data = 400;
            // 21 characters and 1100 more make 1121, beyond the 1024 of the buffer, so the answer
            // has to be cut when it is shown.
            text = "KRV_CHK_TIFF=00000190" + QString(1100, QLatin1Char('x')); // longer than the buffer
        }
        return 0;
    };
    const int before = p.Main().Counter;
    page.cmdDirectIO->click();
    // The text is padded to the full 1024 before it is sent: "<nothing>" has 9 characters, which
    // leaves 1015 blanks.
    QCOMPARE(s.calls, QStringList{"DirectIO(400, 0, <nothing>" + Blanks(1015) + ")"});
    QCOMPARE(Since(p, before), QStringList{" " + QString::number(before) + ":  Result of CheckScanner1.DirectIO:  OPOS_SUCCESS"});
    QCOMPARE(page.txtDIOIntOut->text(), QString("400"));
    QCOMPARE(page.txtDIOStrOut->text().size(), 1024);
    QVERIFY(page.txtDIOStrOut->text().startsWith("KRV_CHK_TIFF=00000190xxx"));
    // a short answer is shown with its blanks; the number halves to even
    s.directIO = [](int32_t, int32_t& data, QString& text) {
        // Adds to the number received, so the 3 shown below proves that 2 was sent for the typed
        // 2.5: a half goes to the even neighbour.
        data += 1;
        text = "ok";
        // The failure code does not stop the page from showing the returned number and text, as
        // checked below.
        return 106;
    };
    page.txtDIOIntIn->setText("2.5");
    page.txtDIOStrIn->setText("abc");
    s.calls.clear();
    page.cmdDirectIO->click();
    QCOMPARE(s.calls, QStringList{"DirectIO(400, 2, abc" + Blanks(1021) + ")"});
    QCOMPARE(page.txtDIOIntOut->text(), QString("3"));
    QCOMPARE(page.txtDIOStrOut->text(), "ok" + Blanks(1022));
    // Cuts off the line's number, which would tie the check to the count of earlier lines.
    QCOMPARE(p.Log().last().section(":  ", 1), QString("Result of CheckScanner1.DirectIO:  OPOS_E_ILLEGAL"));
    // a number that is none: a box, nothing sent
    for (const char* bad : {"x", "3000000000", ""}) {
        // Three ways to have no number: letters, a value above the 32-bit limit of 2147483647, and
        // an empty box.
        page.txtDIOIntIn->setText(bad);
        s.calls.clear();
        const int lines = p.Main().Counter;
        p.prompter.boxes.clear();
        page.cmdDirectIO->click();
        QCOMPARE(s.calls, QStringList{});
        QCOMPARE(p.Main().Counter, lines);
        QCOMPARE(p.prompter.boxes.size(), size_t{1});
    }
}

void ScannerPageTest::directIOTest()
{
    Program p;
    frmCheckScanner& page = Opened(p);
    page.cmdDirectTest->click(); // no list loaded: sent all the same
    QCOMPARE(p.controls.scanner->calls, QStringList{"DirectIO(28799, 0, " + Nuls(1024) + ")"});
    QCOMPARE(p.Log().last(), QString(" 2:  Result of CheckScanner.DirectIO:0x707f  OPOS_SUCCESS"));
}

// ---- image-tag builder

void ScannerPageTest::tagAdd_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("intel");
    QTest::addColumn<QStringList>("inputs");
    QTest::addColumn<QString>("bytes");
    QTest::addColumn<QString>("data");
    QTest::addColumn<int>("beeps");
    QTest::addColumn<QString>("inputAfter");
    // The codes 65 and 66 are the characters A and B, so the same two bytes read "AB" as held and
    // "65 66 " as shown, with a blank after each code.
    QTest::newRow("BYTE 65 66") << "BYTE" << false << QStringList{"65", "66"} << "AB" << "65 66 " << 0 << "";
    QTest::newRow("BYTE 2.5 halves to even") << "BYTE" << false << QStringList{"2.5"} << Bytes({2}) << "2 " << 0 << "";
    // Outside 0 to 255. A refused input beeps, adds nothing and is still cleared.
    QTest::newRow("BYTE 256") << "BYTE" << false << QStringList{"256"} << "" << "" << 1 << "";
    QTest::newRow("BYTE -1") << "BYTE" << false << QStringList{"-1"} << "" << "" << 1 << "";
    QTest::newRow("BYTE x") << "BYTE" << false << QStringList{"x"} << "" << "" << 1 << "";
    // 258 is 1 * 256 + 2. Motorola order puts the high byte first, 1 2, and Intel order the low
    // byte, 2 1.
    QTest::newRow("SHORT 258 Motorola") << "SHORT" << false << QStringList{"258"} << Bytes({1, 2}) << "1 2 " << 0 << "";
    QTest::newRow("SHORT 258 Intel") << "SHORT" << true << QStringList{"258"} << Bytes({2, 1}) << "2 1 " << 0 << "";
    QTest::newRow("SHORT 65535") << "SHORT" << false << QStringList{"65535"} << Bytes({255, 255}) << "255 255 " << 0
                                 << "";
    QTest::newRow("SHORT 65536") << "SHORT" << false << QStringList{"65536"} << "" << "" << 1 << "";
    QTest::newRow("LONG 258 Motorola") << "LONG" << false << QStringList{"258"} << Bytes({0, 0, 1, 2}) << "0 0 1 2 "
                                       << 0 << "";
    // The same 258 over four bytes: the two high bytes are 0 and come last in Intel order.
    QTest::newRow("LONG 258 Intel") << "LONG" << true << QStringList{"258"} << Bytes({2, 1, 0, 0}) << "2 1 0 0 " << 0
                                    << "";
    // A LONG takes four bytes, but the page's limit for a typed number is 65535 here too, so this
    // is refused with a beep.
    QTest::newRow("LONG 65536") << "LONG" << false << QStringList{"65536"} << "" << "" << 1 << "";
    QTest::newRow("ASCII") << "ASCII" << false << QStringList{"AB", "c"} << "ABc" << "ABc" << 0 << "";
    QTest::newRow("ASCII empty") << "ASCII" << false << QStringList{""} << "" << "" << 0 << "";
    // An input is taken whole or not at all: the B before the character above 127 is not added,
    // and the A of the earlier Add stays.
    QTest::newRow("ASCII above 127") << "ASCII" << false << QStringList{"A", QString("B") + QChar(0xE9)} << "A" << "A"
                                     << 1 << "";
    // Neither an error nor an Add: there is no beep, and the typed 5 stays in the box.
    QTest::newRow("RATIONAL takes nothing") << "RATIONAL" << false << QStringList{"5"} << "" << "" << 0 << "5";
    // numeric Adds list every byte, also those added as ASCII; an empty ASCII Add shows the bytes
    QTest::newRow("ASCII then BYTE") << "ASCII,BYTE" << false << QStringList{"AB", "67"} << "ABC" << "65 66 67 " << 0
                                     << "";
    // After the BYTE the display holds "65 ". The empty ASCII Add contributes no byte but redraws
    // the display as text, so it changes to "A".
    QTest::newRow("BYTE then empty ASCII") << "BYTE,ASCII" << false << QStringList{"65", ""} << "A" << "A" << 0 << "";
}

void ScannerPageTest::tagAdd()
{
    QFETCH(QString, type);
    QFETCH(bool, intel);
    QFETCH(QStringList, inputs);
    QFETCH(QString, bytes);
    QFETCH(QString, data);
    QFETCH(int, beeps);
    QFETCH(QString, inputAfter);
    Program p;
    frmCheckScanner& page = Opened(p);
    (intel ? page.optDIOITII : page.optDIOITMM)->setChecked(true);
    // One type for each input, and the last type serves the inputs beyond the list, so "BYTE" with
    // two inputs adds both as BYTE.
    const QStringList types = type.split(',');
    for (int i = 0; i < inputs.size(); ++i) {
        page.cboDIOITType->setCurrentIndex(page.cboDIOITType->findText(types.value(i, types.last())));
        page.txtDIOInput->setText(inputs[i]);
        page.cmdDIOITAdd->click();
    }
    QCOMPARE(page.DIOTagBytes, bytes);
    QCOMPARE(page.txtDIOData->text(), data);
    QCOMPARE(p.prompter.beeps, beeps);
    QCOMPARE(page.txtDIOInput->text(), inputAfter);
    // For these types the page also shows the length of the last input: "66" gives 2 and an empty
    // text would give 0.
    if (types.last() == "BYTE" || types.last() == "SHORT")
        QCOMPARE(page.txtMessages->text(), QString::number(inputs.last().size()));
    // Building a tag is local work; nothing goes to the device before Send.
    QCOMPARE(p.controls.scanner->calls, QStringList{});
}

void ScannerPageTest::tagSend()
{
    Program p;
    frmCheckScanner& page = Opened(p);
    FakeScanner& s = *p.controls.scanner;
    // SHORT, 8 characters of data
    page.cboDIOITType->setCurrentIndex(2);
    page.txtDIOITTag->setText("273");
    page.txtDIOData->setText("12345678");
    page.cmdDIOITSend->click();
    // The text starts with four bytes, the type and then the length, each as two bytes with the
    // low one first: 3 0 and 8 0. The 8 data characters and 1012 blanks fill it up to 1024. The
    // tag's number travels in the data argument.
    QCOMPARE(s.calls, QStringList{"DirectIO(303, 273, " + Bytes({3, 0, 8, 0}) + "12345678" + Blanks(1012) + ")"});
    QCOMPARE(p.Log().last(), QString(" 2:  Result of CheckScanner1.DirectIO:  OPOS_SUCCESS"));
    // a value beyond 1020 characters is cut to 1020 and counted so
    s.calls.clear();
    page.cboDIOITType->setCurrentIndex(1);
    page.txtDIOData->setText(QString(1100, QLatin1Char('v')));
    page.cmdDIOITSend->click();
    // The header takes 4 of the 1024 characters, so 1020 are left for the value. The length sent
    // is the cut one: 1020 is 0x3FC, sent as FC 3. The type is the list's index plus one, here 2.
    QCOMPARE(s.calls, QStringList{"DirectIO(303, 273, " + Bytes({2, 0, 0xFC, 3}) + QString(1020, QLatin1Char('v')) + ")"});
    // RATIONAL sends type 5 with what the box holds
    s.calls.clear();
    page.cboDIOITType->setCurrentIndex(4);
    page.txtDIOData->setText("ab");
    page.cmdDIOITSend->click();
    // Send takes the text straight from the data box, so a RATIONAL goes out although Add accepts
    // nothing for it. Index 4 gives type 5, and 4 + 2 + 1018 makes 1024.
    QCOMPARE(s.calls, QStringList{"DirectIO(303, 273, " + Bytes({5, 0, 2, 0}) + "ab" + Blanks(1018) + ")"});
    // a tag number that is none: a box, nothing called, no line
    s.calls.clear();
    const int lines = p.Main().Counter;
    // The last value has only digits but is beyond a 32-bit number. Each of the three raises one
    // box, which the count below adds up.
    for (const char* bad : {"", "x", "99999999999"}) {
        page.txtDIOITTag->setText(bad);
        page.cmdDIOITSend->click();
    }
    QCOMPARE(s.calls, QStringList{});
    QCOMPARE(p.Main().Counter, lines);
    QCOMPARE(p.prompter.boxes.size(), size_t{3});
    // Clear: a new tag, the byte order kept
    page.optDIOITII->setChecked(true);
    // Set directly, so that Clear has bytes to remove that do not show in the data box.
    page.DIOTagBytes = "xy";
    page.txtDIOInput->setText("17");
    page.cboDIOITType->setCurrentIndex(3);
    page.cmdDIOClear->click();
    QCOMPARE(page.txtDIOITTag->text(), QString());
    QCOMPARE(page.txtDIOData->text(), QString());
    QCOMPARE(page.txtDIOInput->text(), QString("0"));
    QCOMPARE(page.cboDIOITType->currentText(), QString("BYTE"));
    QCOMPARE(page.DIOTagBytes, QString());
    QVERIFY(page.optDIOITII->isChecked());

    // before the first open the type list is empty: Add does nothing, Send sends type 0
    Program q;
    frmCheckScanner& fresh = q.app->CheckScanner();
    // The list is filled by Open, so a page that was never opened has no type selected.
    QCOMPARE(fresh.cboDIOITType->count(), 0);
    fresh.cmdDIOITAdd->click();
    QCOMPARE(fresh.txtDIOInput->text(), QString("0"));
    QCOMPARE(fresh.DIOTagBytes, QString());
    fresh.txtDIOITTag->setText("1");
    fresh.cmdDIOITSend->click();
    // With no type selected the index is -1, and index plus one gives type 0. The data box is
    // empty, so the length is 0 and 1020 blanks follow the header.
    QCOMPARE(q.controls.scanner->calls, QStringList{"DirectIO(303, 1, " + Bytes({0, 0, 0, 0}) + Blanks(1020) + ")"});
}

void ScannerPageTest::tagEnterAddsOnce()
{
    Program p;
    frmCheckScanner& page = Opened(p);
    // The input must be on the visible tab before it can take the focus and the key.
    page.SSTab1->setCurrentIndex(4);
    page.activateWindow();
    page.txtDIOInput->setFocus();
    page.txtDIOInput->setText("7");
    QTest::keyClick(page.txtDIOInput, Qt::Key_Return);
    // One byte proves one Add. A key handled by both the input and a default button would run Add
    // twice, and the second run would find the input empty and beep, which the count of beeps
    // below would show.
    QCOMPARE(page.DIOTagBytes, Bytes({7}));
    QCOMPARE(page.txtDIOData->text(), QString("7 "));
    QCOMPARE(page.txtDIOInput->text(), QString());
    // The keypad's Enter is a different key code from Return and has to work the same way.
    QTest::keyClick(page.txtDIOInput, Qt::Key_Enter); // an empty input is refused once
    QCOMPARE(p.prompter.beeps, 1);
    QCOMPARE(page.DIOTagBytes, Bytes({7}));
}

// ---- names and refresh routines

void ScannerPageTest::names()
{
    // The three lists run in parallel: entry n of Names, Values and PValues belong together, so
    // "256 Color" at index 3 has the value 8 and the PValue 4.
    clsIProp list;
    list.Names({"Binary", "Grayscale", "16 Color", "256 Color", "Full Color"});
    list.Values({1, 2, 4, 8, 16});
    list.PValues({1, 2, 3, 4, 5});
    QCOMPARE(list.aName(4), QString("16 Color"));
    // A name is found by its exact value. 3 is 1 + 2, but it is no entry of its own, so the result
    // is empty.
    QCOMPARE(list.aName(3), QString());
    QCOMPARE(list.aValue("256 Color"), 8);
    QCOMPARE(list.aValue("256 color"), -1); // case counts
    QCOMPARE(list.aPValue("256 Color"), 4);
    QCOMPARE(list.aPValue("None"), -1);
    QListWidget box;
    box.addItem("old");
    // The number is read as a sum of flags: 5 is 1 + 4 and lists the first and the third name. The
    // old entry must go, so the box is emptied first.
    list.SetListBox(&box, 5);
    QCOMPARE(box.count(), 2);
    QCOMPARE(box.item(0)->text(), QString("Binary"));
    QCOMPARE(box.item(1)->text(), QString("16 Color"));
    // Lists the names whatever the number is, even for 0.
    list.SetListBoxAll(&box, 0);
    QCOMPARE(box.count(), 5);
    // the first match wins; a value 0 is always listed
    clsIProp twice;
    twice.Names({"zero", "a", "b"});
    twice.Values({0, 7, 7});
    QCOMPARE(twice.aName(7), QString("a"));
    // The value 0 needs no flag to be set, so "zero" is listed even for 0, while the two entries
    // of value 7 are not.
    twice.SetListBox(&box, 0);
    QCOMPARE(box.count(), 1);

    clsBlnProp flag;
    flag.FalseName("Disabled");
    flag.TrueName("Enabled");
    flag.FalseValue(0);
    flag.TrueValue(1);
    QCheckBox check;
    check.setTristate(true);
    const std::tuple<Qt::CheckState, QString, int> cases[] = {
        {Qt::Unchecked, "Disabled", 0}, {Qt::Checked, "Enabled", 1}, {Qt::PartiallyChecked, "Enabled", 1}};
    // SetCaption does two things at once: it writes the caption on the box and returns the value
    // to send. Grey counts as true in both.
    for (const auto& [state, caption, value] : cases) {
        check.setCheckState(state);
        QCOMPARE(flag.SetCaption(&check), value);
        QCOMPARE(check.text(), caption);
    }
}

void ScannerPageTest::refreshRoutines()
{
    Program p;
    frmCheckScanner& page = Opened(p);
    FakeScanner& s = *p.controls.scanner;
    // Values without a name are shown differently by the two boxes: the state box is left empty,
    // while the power box says "<nothing>".
    s.numbers["State"] = 0;
    s.numbers["PowerState"] = 0;
    s.numbers["ImageMemoryStatus"] = 3;
    page.RefreshState();
    QCOMPARE(page.txtState->text(), QString());
    QCOMPARE(page.txtPowerState->text(), QString("<nothing>"));
    QCOMPARE(page.txtImageMemoryStatus->text(), QString("FULL"));
    s.numbers["State"] = 4;
    s.numbers["PowerState"] = 2004;
    page.RefreshState();
    QCOMPARE(page.txtState->text(), QString("Error"));
    QCOMPARE(page.txtPowerState->text(), QString("OffOffLine"));

    auto items = [](QListWidget* l) {
        QStringList t;
        for (int i = 0; i < l->count(); ++i)
            t << l->item(i)->text();
        return t;
    };
    // 31 is 1 + 2 + 4 + 8 + 16, the sum of the five colour flags, so the whole list appears.
    s.numbers["CapColor"] = 31;
    s.numbers["CapImageFormat"] = 6;
    s.numbers["CapPowerReporting"] = 2;
    s.numbers["CapMICRDevice"] = 1;
    s.numbers["CapAutoSize"] = 1;
    s.numbers["CropAreaCount"] = 3;
    s.numbers["MaxCropAreas"] = 9;
    s.numbers["RemainingImagesEstimate"] = 12;
    page.RefreshCapabilities();
    QCOMPARE(items(page.lstCapColor), (QStringList{"Binary", "Grayscale", "16 Color", "256 Color", "Full Color"}));
    QCOMPARE(items(page.lstCapImageFormat), (QStringList{"TIFF", "BMP"}));
    QCOMPARE(page.txtCapPowerReporting->text(), QString("Advanced"));
    QVERIFY(page.chkCapMICRDevice->isChecked() && page.chkCapAutoSize->isChecked());
    QVERIFY(!page.chkCapValidationDevice->isChecked());
    QCOMPARE(page.txtCropAreaCount->text(), QString("3"));
    QCOMPARE(page.txtMaxCropAreas->text(), QString("9"));
    QCOMPARE(page.txtRemainingImagesEstimate->text(), QString("12"));
    // The property was not given a text here, and the page shows a placeholder for an empty one.
    QCOMPARE(page.txtQualityList->text(), QString("<empty>"));
    s.numbers["CapColor"] = 0;
    s.strings["QualityList"] = "150,300";
    page.RefreshCapabilities();
    // A second refresh must clear the five entries of the first before it lists what 0 allows,
    // which is nothing.
    QCOMPARE(page.lstCapColor->count(), 0);
    QCOMPARE(page.txtQualityList->text(), QString("150,300"));
    QCOMPARE(s.calls, QStringList{}); // reads only
}

// ---- image data, Save As, image port

void ScannerPageTest::fixedStrings()
{
    // Fixed always gives the asked length: shorter texts are padded with blanks on the right and
    // longer ones are cut. FreshFixed below gives the same length filled with NULs.
    QCOMPARE(Conversions::Fixed("abc", 5), QString("abc  "));
    QCOMPARE(Conversions::Fixed("abcdef", 4), QString("abcd"));
    QCOMPARE(Conversions::Fixed("", 3), QString("   "));
    QCOMPARE(Conversions::FreshFixed(3), Nuls(3));
    // every byte goes to its character and back; a character outside the table has no byte
    for (int b = 0; b < 256; ++b) {
        uint8_t code = 0;
        // The way there and back must be free of loss for each of the 256 codes, because image
        // data passes through the program as text and is turned back into bytes on saving.
        QVERIFY(Conversions::AnsiCode(Conversions::Ansi(b), &code));
        QCOMPARE(int(code), b);
    }
    uint8_t code = 0;
    QVERIFY(!Conversions::AnsiCode(QChar(0x0100), &code));
    QVERIFY(Conversions::AnsiCode(QChar(0x20AC), &code));
    // The code differs from the character's own number, so a cast of the character to a byte would
    // give AC and not 80.
    QCOMPARE(int(code), 0x80);
}

void ScannerPageTest::imageDataView_data()
{
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("view");
    // 18 bytes, two more than the view shows, so the last two, 80 and 99, must not appear. 0x0E is
    // shown as "E", without a leading zero.
    QString tiff = Bytes({0x49, 0x49, 0x2A, 0, 8, 0, 0, 0, 0x0E, 0, 0xFE, 0, 4, 0, 1, 0, 0x80, 0x99});
    QTest::newRow("16 codes of a TIFF") << tiff << "49 49 2A 0 8 0 0 0 E 0 FE 0 4 0 1 0 ";
    QTest::newRow("3 characters") << Bytes({0x41, 0x80, 0xFF}) << "41 80 FF ";
    QTest::newRow("empty") << "" << "<Null String>";
}

void ScannerPageTest::imageDataView()
{
    QFETCH(QString, data);
    QFETCH(QString, view);
    Program p;
    frmCheckScanner& page = Opened(p);
    FakeScanner& s = *p.controls.scanner;
    s.strings["ImageData"] = data;
    s.numbers["DocumentWidth"] = 8500;
    s.numbers["DocumentHeight"] = 4000;
    page.cmdImageData->click();
    // The length counts the whole data, 18 in the TIFF row, though the view stops at 16.
    QCOMPARE(page.txtDataLength->text(), QString::number(data.size()));
    QCOMPARE(page.txtImageData->text(), view);
    // With no image the size boxes show 0, although the control still reports 8500 by 4000.
    QCOMPARE(page.txtDocWidth->text(), data.isEmpty() ? QString("0") : QString("8500"));
    QCOMPARE(page.txtDocHeight->text(), data.isEmpty() ? QString("0") : QString("4000"));
    QCOMPARE(p.Log().last(), QString(" 2:  Result of CheckScanner.ImageData:  OPOS_SUCCESS"));
    page.cmdClearID->click();
    QCOMPARE(page.txtImageData->text(), QString());
    QCOMPARE(page.txtDataLength->text(), QString());
}

void ScannerPageTest::saveAs()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("image.tif");
    auto read = [&] {
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    };
    // The file is closed when the local QFile goes out of scope, so its content is on disk before
    // the page opens the same file.
    auto write = [&](const QByteArray& b) {
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write(b);
    };
    Program p;
    frmCheckScanner& page = Opened(p);
    FakeScanner& s = *p.controls.scanner;
    p.prompter.saveFileName = file;

    // all 256 byte values, 1300 of them, over a longer file
    QByteArray bytes;
    QString text;
    for (int i = 0; i < 1300; ++i) {
        // 7 is odd, so i * 7 % 256 takes each byte value once in 256 steps. The same code goes raw
        // into `bytes` and as a character into `text`, so the saved file can be compared with the
        // bytes the text stands for.
        bytes.append(char(i * 7 % 256));
        text += Conversions::Ansi(i * 7 % 256);
    }
    // Longer than the 1300 bytes to be saved, so a file that was not cut on opening would keep a
    // tail of 'z'.
    write(QByteArray(5000, 'z'));
    s.strings["ImageData"] = text;
    const int lines = p.Main().Counter;
    // Enabled by hand because no data event has come in this test, and triggering a disabled
    // action would do nothing. The later steps call the handler directly and do not need this.
    page.mnuSaveAs->setEnabled(true);
    page.mnuSaveAs->trigger();
    QCOMPARE(read(), bytes);
    QCOMPARE(page.txtMessages->text(), QString("File Written"));
    QCOMPARE(p.Main().Counter, lines); // a good save adds no line

    // empty data: an empty file
    s.strings["ImageData"] = "";
    page.mnuSaveAs_Click();
    QCOMPARE(read(), QByteArray());
    QCOMPARE(page.txtMessages->text(), QString("File Written"));

    // ResultCode not 0: its line, no dialog
    write("kept");
    s.strings["ImageData"] = "abc";
    // The page looks at ResultCode after reading the image data and stops before the dialog, so
    // the file keeps its content.
    s.numbers["ResultCode"] = 111;
    const int dialogs = p.prompter.saveDialogs;
    page.mnuSaveAs_Click();
    QCOMPARE(p.prompter.saveDialogs, dialogs);
    QCOMPARE(p.Log().last(), " " + QString::number(lines) + ":  Result of CheckScanner.ImageData:  OPOS_E_FAILURE");
    // The message is written when the action begins and replaced only by a finished save. Seeing
    // it still there is how this test and the ones below recognise a save that stopped.
    QCOMPARE(page.txtMessages->text(), QString("Starting file write"));
    QCOMPARE(read(), QByteArray("kept"));
    // Back to success, or the cases below would stop here too and never reach what they are meant
    // to check.
    s.numbers["ResultCode"] = 0;

    // cancelled: nothing written
    p.prompter.saveFileName.clear();
    page.mnuSaveAs_Click();
    QCOMPARE(read(), QByteArray("kept"));
    QCOMPARE(page.txtMessages->text(), QString("Starting file write"));

    // a character outside the table: the save stops there, silently, never writing "?"
    p.prompter.saveFileName = file;
    // The bad character stands after 600 good ones, in the second block of 512. What was converted
    // before it is still written, and the three b after it are not.
    s.strings["ImageData"] = QString(600, QLatin1Char('a')) + QChar(0x0100) + "bbb";
    const int before = p.Main().Counter;
    page.mnuSaveAs_Click();
    QCOMPARE(read(), QByteArray(600, 'a'));
    QCOMPARE(page.txtMessages->text(), QString("Starting file write"));
    QCOMPARE(p.Main().Counter, before);

    // a file that cannot be opened: silent
    p.prompter.saveFileName = dir.filePath("no/such/folder/x");
    // The folder does not exist, so the open fails. The page shows neither a box nor a line for
    // it; the message that stays is the one sign.
    page.mnuSaveAs_Click();
    QCOMPARE(page.txtMessages->text(), QString("Starting file write"));
    QCOMPARE(p.Main().Counter, before);
}

// A device that records the size of every write.
class RecordingDevice final : public QIODevice
{
  public:
    QList<qint64> writes;
    QByteArray bytes;
    // Unbuffered matters: QIODevice then passes each write straight to writeData, so `writes`
    // holds the block sizes as the page chose them.
    RecordingDevice() { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }

  protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 n) override
    {
        writes << n;
        bytes.append(data, n);
        // Reports the whole block as accepted; a smaller number would mean a short write.
        return n;
    }
};

void ScannerPageTest::saveBlocks()
{
    const std::pair<int, QList<qint64>> cases[] = {
        {1300, {512, 512, 276}}, {512, {512}}, {513, {512, 1}}, {1, {1}}, {0, {}}};
    // The blocks are 512 bytes: 1300 is 512 + 512 + 276, an exact 512 has no empty block after it,
    // and an empty image writes nothing and still succeeds.
    for (const auto& [size, blocks] : cases) {
        RecordingDevice out;
        // U+20AC is used because its byte, 0x80, differs from the low byte of the character, so a
        // save that skipped the table would fail the comparison of the bytes.
        QVERIFY(frmCheckScanner::WriteImageBytes(out, QString(size, QChar(0x20AC))));
        QCOMPARE(out.writes, blocks);
        QCOMPARE(out.bytes, QByteArray(size, char(0x80)));
    }
    RecordingDevice out;
    QVERIFY(!frmCheckScanner::WriteImageBytes(out, QString(700, QLatin1Char('a')) + QChar(0x3042)));
    // 700 good characters are one block of 512 and 188 more. The second block is cut at the bad
    // character but still written, and false tells the caller that the image is incomplete.
    QCOMPARE(out.writes, (QList<qint64>{512, 188}));
}

// The command has four bytes. The first two are fixed, the third is 1 for the secondary port, and
// the fourth is 1 when the setting is to be stored.
void ScannerPageTest::imagePort_data()
{
    QTest::addColumn<bool>("secondary");
    QTest::addColumn<bool>("store");
    QTest::addColumn<QString>("bytes");
    QTest::newRow("command port") << false << false << Bytes({0x1D, 0xB1, 0, 0});
    QTest::newRow("command port, stored") << false << true << Bytes({0x1D, 0xB1, 0, 1});
    QTest::newRow("secondary") << true << false << Bytes({0x1D, 0xB1, 1, 0});
    QTest::newRow("secondary, stored") << true << true << Bytes({0x1D, 0xB1, 1, 1});
}

void ScannerPageTest::imagePort()
{
    QFETCH(bool, secondary);
    QFETCH(bool, store);
    QFETCH(QString, bytes);
    Program p;
    frmCheckScanner& page = Opened(p);
    (secondary ? page.optSecondary : page.optCommandPort)->setChecked(true);
    page.chkImagePort->setChecked(store);
    // the printer page is made by the reference; its printer is closed: 101
    page.cmdImagePort->click();
    QVERIFY(p.app->PrinterIfLoaded());
    // The command goes out as ordinary print data on station 2, the receipt. The fake records the
    // call even though the printer is closed and answers with 101.
    QCOMPARE(p.controls.printer->calls, QStringList{"PrintNormal(2, " + bytes + ")"});
    QCOMPARE(p.Log().last(), QString(" 2:  Result of setting image port:  OPOS_E_CLOSED"));
    QVERIFY(p.prompter.boxes == (std::vector<Box>{{2, kClosedBox}}));
    p.app->Printer().OPOSPOSPrinter1->Open("Printer1");
    page.cmdImagePort->click();
    // The same click on the opened printer, with the page and its choices unchanged, so the
    // earlier failure came from the closed printer alone.
    QCOMPARE(p.Log().last(), QString(" 3:  Result of setting image port:  OPOS_SUCCESS"));
}

QTEST_MAIN(ScannerPageTest)
#include "scanner_test.moc"

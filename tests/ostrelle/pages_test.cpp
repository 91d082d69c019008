// The windows over fake control objects: the log, the main window, the printer page with its
// output and events, the cash drawer page. Each case checks the numbered log lines, the boxes (and
// where they came between the lines) and the calls the fakes saw, in order.
#include "fakes.h"
#include "opos/control.h"
#include "platform/registry.h"
#include "testapp/Forms.h"
#include "testapp/frmAbout.h"
#include "testapp/frmCashDrawer.h"
#include "testapp/frmUsingSampleApp.h"
#include "testapp/frmPrinter.h"
#include "testapp/Registry.h"

#include <QtTest>

using fakes::Box;
using fakes::Click;
using fakes::FakeDrawer;
using fakes::FakePrinter;
using fakes::Find;
using fakes::Program;
using fakes::WriteDevices;

namespace reg = plat::reg;

namespace {

// The trailing backslash lets a device class name be appended directly, as in kRoot + "MICR".
const std::string kRoot = std::string(opos::kServiceOposKey) + "\\";

// Builds the one-character escape string, code 27, that starts the line feed command in the
// expected PrintNormal calls.
QString Esc()
{
    return QString(QChar(27));
}

// These two texts are compared with what the fake prompter recorded, so they must match the page's
// wording to the letter.
const QString kClosedBox = "An attempt was made to access a closed device";
const QString kDisabledBox = "Cannot perform this operation while device is disabled";

} // namespace

// Qt Test runs each private slot as a test case. A slot whose name ends in _data fills the table
// for the slot of the same name without that ending, which then runs once per row. Each test
// builds its own Program, so nothing but the device registry is carried from one case to the next.
class PagesTest : public QObject
{
    Q_OBJECT

  private Q_SLOTS:
    // Qt Test calls this by name before every test function, and before every row of a data-driven
    // one.
    void init();

    void logLines();
    void loadDeviceNames();
    void mainWindow();
    void mainWindowButtonsShowPages();
    void exitClosesOpenControlsInOrder();
    void exitCreatesNothing();
    void aboutAndHelp();

    void printerOperations_data();
    void printerOperations();
    void printerOpen();
    void printerOpenWithPowerNotifyTicked();
    void printerPowerNotifyBox_data();
    void printerPowerNotifyBox();
    void printerNoneConfigured();
    void printerTypedName();
    void printerCharacterSets();
    void printerTextAndStations();
    void printerClaimTimeOut();
    void printerUnload();

    void printerEvents_data();
    void printerEvents();
    void printerStatusAndOutputEvents();

    void drawerPage_data();
    void drawerPage();
    void drawerUnloadClosesDrawerOneOnly();
};

// Both device lists are written anew each time because some cases delete them, and a later case
// would otherwise find no devices. The MICR list is not restored here, so loadDeviceNames sets up
// that key itself.
void PagesTest::init()
{
    WriteDevices("POSPrinter", {"Printer1", "Printer2"});
    WriteDevices("CashDrawer", {"Drawer1"});
}

// ---- log and main window

void PagesTest::logLines()
{
    Program p;
    frm_Sample& m = p.Main();
    m.show();
    QCOMPARE(m.Counter, 0);
    m.AddStatusLine(":  first");
    m.AddStatusLine(":  second");
    m.AddStatusLine(":  third");
    QCOMPARE(m.Counter, 3);
    QCOMPARE(p.Log(), (QStringList{" 0:  first", " 1:  second", " 2:  third"}));
    for (int i = 3; i < 120; ++i)
        m.AddStatusLine(":  more");
    QCOMPARE(p.Log().last(), QString(" 119:  more"));
    auto* list = m.findChild<QAbstractItemView*>("lstStatusResults");
    const QModelIndex last = list->model()->index(119, 0);
    // QTRY_COMPARE keeps the event loop running while it waits, so the test passes even if the
    // current row moves only after posted events are handled.
    QTRY_COMPARE(list->currentIndex().row(), 119);
    QVERIFY(list->selectionModel()->isSelected(last));
    // Exactly one selected row shows that each new line replaces the selection instead of
    // extending it.
    QCOMPARE(list->selectionModel()->selectedIndexes().size(), 1);
    // the last line is in view
    QVERIFY(list->viewport()->rect().contains(list->visualRect(last).center()));
    // Row 0 has to be out of sight. Otherwise a list tall enough for all rows would pass the check
    // on the last row without having scrolled.
    QVERIFY(!list->viewport()->rect().intersects(list->visualRect(list->model()->index(0, 0))));
    // a click selects one line, the keys move from it
    list->scrollToTop();
    const QModelIndex first = list->model()->index(0, 0);
    // The click goes to the viewport, not the list, because that is the child widget of an item
    // view that receives mouse events and whose coordinates visualRect uses.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(first).center());
    QCOMPARE(list->currentIndex().row(), 0);
    QCOMPARE(list->selectionModel()->selectedIndexes(), QModelIndexList{first});
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(list->currentIndex().row(), 1);
    QTest::keyClick(list, Qt::Key_End);
    QCOMPARE(list->currentIndex().row(), 119);
    QCOMPARE(list->selectionModel()->selectedIndexes(), QModelIndexList{last});
    QVERIFY(list->viewport()->rect().contains(list->visualRect(last).center()));
}

// Takes one combo box through three states of the registry: key absent, key with devices, key
// without devices. The combo is never emptied between the loads, so its count shows what each one
// added.
void PagesTest::loadDeviceNames()
{
    Program p;
    QComboBox combo;
    combo.setEditable(true);
    combo.addItem("kept");
    // Starts as true so that the false seen after the call must have been written by
    // LoadDeviceNames.
    bool found = true;
    reg::DeleteTree(reg::kLocalMachine, kRoot + "MICR");
    Registry::LoadDeviceNames(*p.app, "MICR", &combo, nullptr, found);
    QVERIFY(!found);
    QCOMPARE(combo.count(), 1);
    // With the key absent the function returns before it shows the hourglass. The count stays 0
    // here and reaches 1 only with the next load.
    QCOMPARE(p.prompter.hourglassShown, 0);

    // the store's order, leading blanks removed, the list not cleared first
    WriteDevices("MICR", {"Zeta", "  Alpha", "Mid dle"});
    Registry::LoadDeviceNames(*p.app, "MICR", &combo, nullptr, found);
    QVERIFY(found);
    QStringList items;
    for (int i = 0; i < combo.count(); ++i)
        items << combo.itemText(i);
    QCOMPARE(items, (QStringList{"kept", "Zeta", "Alpha", "Mid dle"}));
    // The first value counts how often the hourglass was shown and the second is its present
    // state, so together they prove it was shown once and taken away again.
    QCOMPARE(p.prompter.hourglassShown, 1);
    QCOMPARE(p.prompter.hourglass, 0);
    QVERIFY(combo.isEnabled());
    // a key with no devices: found stays False, nothing added
    WriteDevices("MICR", {});
    reg::HKey key = 0;
    // An existing key without entries is a different case from an absent key, so the key is
    // created explicitly. The handle is needed for nothing else and is closed at once.
    reg::CreateKey(reg::kLocalMachine, kRoot + "MICR", &key);
    reg::CloseKey(key);
    // The previous load left found as true, so this call has to reset it. The count stays at 4:
    // the original entry plus the three devices loaded before.
    Registry::LoadDeviceNames(*p.app, "MICR", &combo, nullptr, found);
    QVERIFY(!found);
    QCOMPARE(combo.count(), 4);
}

// Checks the fixed text of the main window, and that merely creating the window writes nothing to
// the log.
void PagesTest::mainWindow()
{
    Program p;
    frm_Sample& m = p.Main();
    QCOMPARE(m.windowTitle(), QString("Ostrelle"));
    const std::pair<const char*, const char*> captions[] = {
        {"cmdLoadPrinter", "&Printer"}, {"cmdLoadCashDrawer", "&CashDrawer"}, {"cmdLoadMICR", "&MICR"},
        {"cmdLoadChk", "Check&Scan"},   {"cmdExit", "&Exit"},
    };
    for (auto [name, caption] : captions)
        QCOMPARE(Find(&m, name)->text(), QString(caption));
    QCOMPARE(Find<QLabel>(&m, "lblListStatusResults")->text(),
             QString("Property Gets/Sets, Method Return Values, and Events"));
    // The expected label is built from the same version macros as the build, so raising the
    // version needs no change here.
    QCOMPARE(Find<QLabel>(&m, "lblVersion")->text(), QString("Version  %1.%2.%3")
                                                         .arg(OSTRELLE_VERSION_MAJOR)
                                                         .arg(OSTRELLE_VERSION_MINOR)
                                                         .arg(OSTRELLE_VERSION_PATCH));
    QVERIFY(Find(&m, "cmdLoadMICR")->isEnabled());
    QVERIFY(Find(&m, "cmdLoadChk")->isEnabled());
    // The menu bar is flattened into one list: a menu's title, then its items indented by two
    // blanks. One comparison then covers captions, nesting and order.
    QStringList menus;
    for (QAction* a : m.menuBar()->actions()) {
        menus << a->text();
        for (QAction* item : a->menu()->actions())
            menus << "  " + item->text();
    }
    QCOMPARE(menus, (QStringList{"&File", "  &Exit", "&Help", "  &Using Sample App", "  &About"}));
    QVERIFY(!m.MicrErr);
    QCOMPARE(p.Log(), QStringList{});
}

// PrinterIfLoaded and CashDrawerIfLoaded give null until a page exists and do not load one
// themselves, which is what lets this test see the button create the page.
void PagesTest::mainWindowButtonsShowPages()
{
    Program p;
    QVERIFY(!p.app->PrinterIfLoaded());
    Click(&p.Main(), "cmdLoadPrinter");
    frmPrinter* printer = p.app->PrinterIfLoaded();
    QVERIFY(printer && printer->isVisible());
    QCOMPARE(printer->windowTitle(), QString("Printer Examples"));
    // A second click must bring back the page already loaded. The same pointer and a count of one
    // control made rule out a replacement page.
    Click(&p.Main(), "cmdLoadPrinter");
    QCOMPARE(p.app->PrinterIfLoaded(), printer); // one instance
    QCOMPARE(p.controls.printersMade, 1);

    QVERIFY(!p.app->CashDrawerIfLoaded());
    Click(&p.Main(), "cmdLoadCashDrawer");
    frmCashDrawer* drawer = p.app->CashDrawerIfLoaded();
    QVERIFY(drawer && drawer->isVisible());
    QCOMPARE(drawer->windowTitle(), QString("Cash Drawer Examples"));
    // The cash drawer page owns two drawer controls, and both are made when the page loads, before
    // either is opened.
    QCOMPARE(p.controls.drawers.size(), size_t{2});
    QCOMPARE(p.Log(), QStringList{});
}

void PagesTest::exitClosesOpenControlsInOrder()
{
    // Exit, the File menu's Exit and the close box all unload the main window the same way
    for (int way = 0; way < 3; ++way) {
        Program p;
        // The opens run as drawer 2, drawer 1, printer, so closing in the order of opening would
        // fail the check below. They go straight to the controls, past the pages' buttons, and so
        // leave no log lines.
        p.app->CashDrawer().OPOSCashDrawer2->Open("Drawer1");
        p.app->CashDrawer().OPOSCashDrawer1->Open("Drawer1");
        p.app->Printer().OPOSPOSPrinter1->Open("Printer1");
        // Drops the recorded opens, so that only calls made by the exit remain to be compared.
        p.controls.log.all.clear();
        if (way == 0)
            Click(&p.Main(), "cmdExit");
        else if (way == 1)
            p.Main().findChild<QAction*>("MenuCtrlFileExit")->trigger();
        else
            p.Main().close();
        // All three controls share this call log, which is why it can prove the order across
        // devices. The closes made on exit go unreported: no log line and no message box.
        QCOMPARE(p.controls.log.all, (QStringList{"Printer.Close()", "Drawer1.Close()", "Drawer2.Close()"}));
        QCOMPARE(p.Log(), QStringList{});
        QVERIFY(p.prompter.boxes.empty());
        QVERIFY(p.app->Ended());
        QVERIFY(!p.app->PrinterIfLoaded());
    }
}

// Exit must not load a page just to find out whether its control is open. With no page loaded, no
// control may be made and none called.
void PagesTest::exitCreatesNothing()
{
    Program p;
    Click(&p.Main(), "cmdExit");
    QCOMPARE(p.controls.printersMade, 0);
    QVERIFY(p.controls.drawers.empty());
    QVERIFY(p.controls.log.all.isEmpty());
    QVERIFY(p.app->Ended());

    // closed controls are left alone
    Program q;
    q.app->Printer();
    // The printer page is loaded but never opened, and drawer 1 is not opened either. Only drawer
    // 2 has something to close, so its Close must be the single call.
    q.app->CashDrawer().OPOSCashDrawer2->Open("Drawer1");
    q.controls.log.all.clear();
    Click(&q.Main(), "cmdExit");
    QCOMPARE(q.controls.log.all, QStringList{"Drawer2.Close()"});
}

void PagesTest::aboutAndHelp()
{
    Program p;
    p.Main().findChild<QAction*>("UsingSampApp")->trigger();
    p.Main().findChild<QAction*>("MenuCtrlHelpAbout")->trigger();
    // The fake prompter notes the names of modal windows and does not wait in them, so both menu
    // items can be triggered in a row. The windows' contents are then checked on instances built
    // directly.
    QCOMPARE(p.prompter.modals, (QStringList{"frmUsingSampleApp", "frmAbout"}));

    frmUsingSampleApp help;
    QCOMPARE(help.windowTitle(), QString("Using the Ostrelle"));
    auto* label2 = Find<QLabel>(&help, "Label2");
    QCOMPARE(label2->textFormat(), Qt::PlainText); // "<ESC>" must show
    QCOMPARE(label2->text(),
             QString("To send non-printable ASCII characters to the printer (to print Code 128 bar codes for "
                     "instance), this test application has a parsing routine to decode two-digit HEXADECIMAL "
                     "character representations. To insert a non-printable ASCII character (or any character "
                     "between 00 - FF) simply precede the two-digit hexadecimal code for the character with a "
                     "backslash (\\).  For example, to insert an ESC character into PrintNormal data, type "
                     "\"\\1B\" (without the quotes).  The \"OneShot\" command for turning on DoubleHigh "
                     "DoubleWide printing would be \\1B|4C which will be parsed and sent as <ESC>|4C."));
    QCOMPARE(Find(&help, "cmdOK")->text(), QString("&OK"));
    frmAbout about;
    QCOMPARE(about.windowTitle(), QString("About the Ostrelle"));
    // Only the presence and plain format of the texts are checked, so their wording can change
    // without touching this test.
    for (const char* name : {"Label1", "Label2", "Label3"}) {
        QVERIFY(!Find<QLabel>(&about, name)->text().isEmpty());
        QCOMPARE(Find<QLabel>(&about, name)->textFormat(), Qt::PlainText);
    }
    // &OK closes
    about.show();
    Click(&about, "cmdOK");
    QVERIFY(!about.isVisible());
}

// ---- printer page

// Opens the fake printer page on Printer1 and forgets what that logged and called.
static frmPrinter& OpenedPrinter(Program& p)
{
    // Printer() loads the page without showing it, and the click handler is called directly. The
    // Open leaves two log lines, the result and the service version, and those are not cleared.
    // Callers therefore skip them with mid(2), and their own first line carries the number 2.
    frmPrinter& page = p.app->Printer();
    page.cmdOpenPrinter_Click();
    p.controls.printer->calls.clear();
    p.prompter.boxes.clear();
    return page;
}

// Each entry of the table below yields two rows, one where the control answers 0 and one where it
// answers 105. Calls and label are the same in both, because the page makes the call and writes
// the line whatever the answer is. Only the result name at the end differs.
void PagesTest::printerOperations_data()
{
    QTest::addColumn<QString>("button");
    // The fake looks up its answer under this key: a method's bare name, or "set " and the
    // property name for a property being written.
    QTest::addColumn<QString>("answerKey");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("line"); // after " 2"
    struct Row {
        const char* button;
        const char* key;
        QStringList calls;
        const char* label;
    };
    // The arguments are the page's defaults: station 2 is the receipt, and 10000 is the initial
    // text of the time-out field. The labels must match character for character, including uneven
    // spacing such as the single blank after "EndInsertion:".
    const Row rows[] = {
        {"cmdClaimPrinter", "Claim", {"Claim(10000)"}, ":  Result of Printer.Claim:  "},
        {"cmdEnablePrinter", "set DeviceEnabled", {"set DeviceEnabled=1"}, ":  Result of Printer.Enable:  "},
        {"cmdDisablePrinter", "set DeviceEnabled", {"set DeviceEnabled=0"}, ":  Result of Printer.Disable:  "},
        {"cmdReleasePrinter", "ReleaseDevice", {"ReleaseDevice()"}, ":  Result of Printer.ReleaseDevice:  "},
        {"cmdClosePrinter", "Close", {"Close()"}, ":  Result of Printer.Close:  "},
        {"chkPowerNotify", "set PowerNotify", {"set PowerNotify=1"}, ":  Result of Printer.PowerNotify:  "},
        {"chkSyncMode", "set AsyncMode", {"set AsyncMode=1"}, ":  AsyncMode = TRUE :  "},
        {"cmdPrintNormal", "PrintNormal", {"PrintNormal(2, Type something here\n\r\n)"},
         ":  Result of Printer.PrintNormal:  "},
        {"cmdLineFeed", "PrintNormal", {"PrintNormal(2, " + Esc() + "|10lF)"}, ": 10 Line Feeds - "},
        {"cmdCutPaper", "CutPaper", {"CutPaper(100)"}, ":  Result of Printer.Cut Paper:  "},
        {"cmdRotateLeft90", "RotatePrint", {"RotatePrint(2, 258)"},
         ":  Result of Printer.RotatePrint Left90:  "},
        {"cmdRotateNormal", "RotatePrint", {"RotatePrint(2, 1)"}, ":  Result of Printer.RotatePrint Normal:  "},
        {"cmdPrinterBegInsert", "BeginInsertion", {"BeginInsertion(10000)"},
         ":  Result of Printer.BeginInsertion:  "},
        {"cmdPrinterEndInsert", "EndInsertion", {"EndInsertion()"}, ":  Result of Printer.EndInsertion: "},
        {"cmdPrinterBegRmvl", "BeginRemoval", {"BeginRemoval(10000)"}, ":  Result of Printer.BeginRemoval:  "},
        {"cmdPrinterEndRmvl", "EndRemoval", {"EndRemoval()"}, ":  Result of Printer.EndRemoval:  "},
    };
    // For cmdCutPaper, for example, the rows end in "Cut Paper:  OPOS_SUCCESS" and "Cut Paper:
    // OPOS_E_DISABLED", and both expect the one call CutPaper(100).
    for (const Row& r : rows) {
        QTest::addRow("%s, success", r.button) << r.button << r.key << 0 << r.calls
                                               << QString(r.label) + "OPOS_SUCCESS";
        QTest::addRow("%s, disabled", r.button) << r.button << r.key << 105 << r.calls
                                                << QString(r.label) + "OPOS_E_DISABLED";
    }
}

void PagesTest::printerOperations()
{
    QFETCH(QString, button);
    QFETCH(QString, answerKey);
    QFETCH(int, answer);
    QFETCH(QStringList, calls);
    QFETCH(QString, line);
    Program p;
    frmPrinter& page = OpenedPrinter(p);
    // A click on a disabled check box does nothing, so this tells a box that was never enabled
    // apart from a handler that failed.
    if (button == "chkPowerNotify")
        QVERIFY(Find(&page, "chkPowerNotify")->isEnabled());
    FakePrinter& printer = *p.controls.printer;
    // The answer must be in place before the click, since the fake is asked for it during the
    // call.
    printer.answers[answerKey] = answer;
    Click(&page, button.toLatin1());
    QCOMPARE(printer.calls, calls);
    // Both the count and the text are fixed here: one operation writes exactly one line, and it is
    // numbered 2 after the two lines of the Open.
    QCOMPARE(p.Log().mid(2), QStringList{" 2" + line});
    // the explanation box comes before the line
    const std::vector<Box> boxes = answer ? std::vector<Box>{{2, kDisabledBox}} : std::vector<Box>{};
    QCOMPARE(p.prompter.boxes.size(), boxes.size());
    QVERIFY(p.prompter.boxes == boxes);
}

void PagesTest::printerOpen()
{
    Program p;
    // The hook has to be set before Printer() is called, because the fake control is made when the
    // page loads.
    p.controls.preparePrinter = [](FakePrinter& f) {
        // The version packs three parts into one number, three decimal digits each for the lower
        // two: 1014121 is shown as 1.14.121.
        f.numbers["ServiceObjectVersion"] = 1014121;
        f.numbers["CharacterSet"] = 437;
        f.strings["CharacterSetList"] = "437, 850, 998, 101";
    };
    frmPrinter& page = p.app->Printer();
    // Station 2 is the receipt, and it must agree with the option button that is checked at the
    // start.
    QCOMPARE(page.MyStation, 2);
    QVERIFY(Find(&page, "optPrinterReceipt")->isChecked());
    QVERIFY(!Find(&page, "chkPowerNotify")->isEnabled());
    QCOMPARE(Find<QComboBox>(&page, "cboPrtDevices")->currentText(), QString("Printer1"));
    Click(&page, "cmdOpenPrinter");
    QCOMPARE(p.controls.printer->calls, QStringList{"Open(Printer1)"});
    // The version line ends in a result name of its own, here the success of the Open.
    QCOMPARE(p.Log(), (QStringList{" 0:  Result of Printer.Open:  OPOS_SUCCESS",
                                   " 1:  Service Version:  1.14.121 OPOS_SUCCESS"}));
    QCOMPARE(page.PrinterID(), QString("Printer1"));
    QVERIFY(Find(&page, "chkPowerNotify")->isEnabled());

    // a failed Open: the box before its line, the version line with that name, nothing enabled
    Program q;
    // 109 is the code the page reports as OPOS_E_NOEXIST. The fake has no version set in this run,
    // hence 0.0.0 in the second line.
    q.controls.preparePrinter = [](FakePrinter& f) { f.answers["Open"] = 109; };
    frmPrinter& failed = q.app->Printer();
    Click(&failed, "cmdOpenPrinter");
    QCOMPARE(q.Log(), (QStringList{" 0:  Result of Printer.Open:  OPOS_E_NOEXIST",
                                   " 1:  Service Version:  0.0.0 OPOS_E_NOEXIST"}));
    QVERIFY(q.prompter.boxes == (std::vector<Box>{{0, "The file name (or other specified value) does not exist."}}));
    QVERIFY(!Find(&failed, "chkPowerNotify")->isEnabled());
    // The name is taken over only when the Open succeeds, so a failed first attempt leaves it
    // empty.
    QCOMPARE(failed.PrinterID(), QString());
}

// Covers opening a page whose box is still ticked from an earlier session. The Open has to bring
// box and control back into step by clearing both.
void PagesTest::printerOpenWithPowerNotifyTicked()
{
    Program p;
    frmPrinter& page = OpenedPrinter(p);
    FakePrinter& printer = *p.controls.printer;
    Click(&page, "chkPowerNotify"); // ticked: PowerNotify 1
    Click(&page, "cmdClosePrinter"); // the box is disabled, still ticked
    QVERIFY(!Find(&page, "chkPowerNotify")->isEnabled());
    QVERIFY(Find(&page, "chkPowerNotify")->isChecked());
    // Answering 106 to the property write gives it a result different from that of the Open, so
    // the log shows which of the two the version line reports.
    printer.answers["set PowerNotify"] = 106;
    printer.calls.clear();
    Click(&page, "cmdOpenPrinter");
    QCOMPARE(printer.calls, (QStringList{"Open(Printer1)", "set PowerNotify=0"}));
    QCOMPARE(p.Log().mid(4), (QStringList{" 4:  Result of Printer.Open:  OPOS_SUCCESS",
                                          " 5:  Result of Printer.PowerNotify:  OPOS_E_ILLEGAL",
                                          " 6:  Service Version:  0.0.0 OPOS_E_ILLEGAL"}));
    // The box is unticked and usable even though the control refused the change.
    QVERIFY(!Find(&page, "chkPowerNotify")->isChecked());
    QVERIFY(Find(&page, "chkPowerNotify")->isEnabled());
}

// The rule behind the rows: the box can be used while the device is open and disabled. A
// successful Enable or Close turns it off, a successful Disable or Release turns it on. A failed
// call leaves it as it was, and Claim does not touch it.
void PagesTest::printerPowerNotifyBox_data()
{
    QTest::addColumn<bool>("enabledBefore");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("answerKey");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("enabledAfter");
    QTest::newRow("Enable, success") << true << "cmdEnablePrinter" << "set DeviceEnabled" << 0 << false;
    QTest::newRow("Enable, failure") << true << "cmdEnablePrinter" << "set DeviceEnabled" << 111 << true;
    QTest::newRow("Disable, success") << false << "cmdDisablePrinter" << "set DeviceEnabled" << 0 << true;
    QTest::newRow("Disable, failure") << false << "cmdDisablePrinter" << "set DeviceEnabled" << 111 << false;
    QTest::newRow("Release, success") << false << "cmdReleasePrinter" << "ReleaseDevice" << 0 << true;
    QTest::newRow("Release, failure") << false << "cmdReleasePrinter" << "ReleaseDevice" << 111 << false;
    QTest::newRow("Close, success") << true << "cmdClosePrinter" << "Close" << 0 << false;
    QTest::newRow("Close, failure") << true << "cmdClosePrinter" << "Close" << 111 << true;
    QTest::newRow("Claim, either") << true << "cmdClaimPrinter" << "Claim" << 0 << true;
    QTest::newRow("Open, failure") << false << "cmdOpenPrinter" << "Open" << 109 << false;
}

void PagesTest::printerPowerNotifyBox()
{
    QFETCH(bool, enabledBefore);
    QFETCH(QString, button);
    QFETCH(QString, answerKey);
    QFETCH(int, answer);
    QFETCH(bool, enabledAfter);
    Program p;
    frmPrinter& page = OpenedPrinter(p);
    auto* box = Find(&page, "chkPowerNotify");
    // The state is forced directly, without going through Enable first. Rows such as "Disable,
    // success" can then start from a disabled box with no further calls or log lines.
    box->setEnabled(enabledBefore);
    p.controls.printer->answers[answerKey] = answer;
    Click(&page, button.toLatin1());
    QCOMPARE(box->isEnabled(), enabledAfter);
}

// With no printers listed, the Open button must report that and stop before it reaches the
// control. The cash drawer page behaves differently and passes its combo's own text to Open.
void PagesTest::printerNoneConfigured()
{
    WriteDevices("POSPrinter", {});
    // The whole key is removed, not just its entries, and this must happen before the page loads
    // because that is when the list is read.
    reg::DeleteTree(reg::kLocalMachine, kRoot + "POSPrinter");
    Program p;
    frmPrinter& page = p.app->Printer();
    Click(&page, "cmdOpenPrinter");
    QCOMPARE(p.Log(), QStringList{" 0:  No Printer device registered  "});
    QVERIFY(p.controls.printer->calls.isEmpty());
    QCOMPARE(page.PrinterID(), QString());
    QVERIFY(p.prompter.boxes.empty());
}

// The printer page opens only listed devices. Text that matches no entry is not passed on as a
// name.
void PagesTest::printerTypedName()
{
    Program p;
    frmPrinter& page = p.app->Printer();
    auto* combo = Find<QComboBox>(&page, "cboPrtDevices");
    combo->setCurrentIndex(1);
    QCOMPARE(Forms::ListIndex(combo), 1);
    combo->setEditText("Printer2x"); // differs from the entry: no entry is selected
    QCOMPARE(Forms::ListIndex(combo), -1);
    Click(&page, "cmdOpenPrinter");
    // With no entry selected the page falls back to the first one, puts its name into the combo
    // and opens it, so "Printer2x" never reaches the control.
    QCOMPARE(p.controls.printer->calls, QStringList{"Open(Printer1)"});
    QCOMPARE(combo->currentText(), QString("Printer1"));
    QCOMPARE(page.PrinterID(), QString("Printer1"));
    // a chosen entry is opened by its name
    combo->setCurrentIndex(1);
    p.controls.printer->calls.clear();
    Click(&page, "cmdOpenPrinter");
    // There is no Close before this second Open: the page passes the request on although the
    // device is already open.
    QCOMPARE(p.controls.printer->calls, QStringList{"Open(Printer2)"});
}

void PagesTest::printerCharacterSets()
{
    Program p;
    p.controls.preparePrinter = [](FakePrinter& f) {
        f.numbers["CharacterSet"] = 437;
        f.strings["CharacterSetList"] = "437, 850, 998, 101";
    };
    frmPrinter& page = p.app->Printer();
    auto* sets = Find<QComboBox>(&page, "cboCharacterSet");
    // The six entries are placeholders present before any device is open. The Open replaces them
    // with the control's own list.
    QCOMPARE(sets->count(), 6); // "437" ... "863" until an Open
    QCOMPARE(Find<QLabel>(&page, "lblCurrentCharacterSet")->text(), QString("999"));
    Click(&page, "cmdOpenPrinter");
    QStringList items;
    for (int i = 0; i < sets->count(); ++i)
        items << sets->itemText(i);
    // Each number from the control's list gets a name after a dash, in the control's order. Two
    // numbers may share a name, as 437 and 101 both do with "US".
    QCOMPARE(items, (QStringList{"437-US", "850-Multilingual", "998-ASCII", "101-US"}));
    QCOMPARE(sets->currentText(), QString("437-US"));
    QCOMPARE(Find<QLabel>(&page, "lblCurrentCharacterSet")->text(), QString("437-US"));
    QCOMPARE(Find<QLineEdit>(&page, "txtCharSetList")->text(), QString("437, 850, 998, 101"));

    // Enable and Claim refresh the name
    p.controls.printer->numbers["CharacterSet"] = 858;
    Click(&page, "cmdClaimPrinter");
    // 858 is not among the four entries loaded by the Open, yet the combo must show it, so the
    // text is not limited to what the list holds.
    QCOMPARE(sets->currentText(), QString("858-Eurosymbol"));
    p.controls.printer->numbers["CharacterSet"] = 1253;
    Click(&page, "cmdEnablePrinter");
    // 1253 does not appear under its own number: the label shows it as 999 with the name ANSI.
    QCOMPARE(Find<QLabel>(&page, "lblCurrentCharacterSet")->text(), QString("999-ANSI"));

    // an empty list leaves the list empty
    p.controls.printer->strings["CharacterSetList"] = "";
    Click(&page, "cmdOpenPrinter");
    // Zero also proves that the old entries are cleared on every Open. Otherwise the four from the
    // first Open would remain.
    QCOMPARE(sets->count(), 0);
}

// One run through text decoding and station choice. All calls are gathered and compared at the
// end, so the station in each call shows which option was active at that moment.
void PagesTest::printerTextAndStations()
{
    Program p;
    frmPrinter& page = OpenedPrinter(p);
    FakePrinter& printer = *p.controls.printer;
    auto* text = Find<QPlainTextEdit>(&page, "txtTextToPrint");
    // The field holds a backslash followed by 42, the hexadecimal code of "B", so the control must
    // receive "ABC".
    text->setPlainText("A\\42C");
    Click(&page, "cmdPrintNormal");
    // Two kinds of line end meet here. The editor's own line break is sent as CR LF, while \0a is
    // decoded to a lone LF, which also shows that lower-case digits are accepted.
    text->setPlainText("line 1\nline 2\\0a");
    Click(&page, "cmdPrintNormal");
    Click(&page, "CmdClear");
    QCOMPARE(text->toPlainText(), QString());
    // An empty field is still printed: the control gets PrintNormal with empty text and the log
    // gets its line.
    Click(&page, "cmdPrintNormal");
    Click(&page, "optPrinterSlip");
    // The station values are 4 for slip, 1 for journal and 2 for receipt. Later operations pass
    // MyStation on as their first argument.
    QCOMPARE(page.MyStation, 4);
    Click(&page, "cmdLineFeed");
    Click(&page, "optJournal");
    QCOMPARE(page.MyStation, 1);
    Click(&page, "cmdRotateNormal");
    page.PrintLine("abc");
    Click(&page, "optPrinterReceipt");
    QCOMPARE(page.MyStation, 2);
    // CutPaper takes only the percentage, so the change back to the receipt does not show in its
    // call.
    Click(&page, "cmdCutPaper");
    QCOMPARE(printer.calls, (QStringList{"PrintNormal(2, ABC)", "PrintNormal(2, line 1\r\nline 2\n)",
                                         "PrintNormal(2, )", "PrintNormal(4, " + Esc() + "|10lF)",
                                         "RotatePrint(1, 1)", "PrintNormal(1, abc\r\n)", "CutPaper(100)"}));
    QCOMPARE(p.Log().mid(2), (QStringList{
                                 " 2:  Result of Printer.PrintNormal:  OPOS_SUCCESS",
                                 " 3:  Result of Printer.PrintNormal:  OPOS_SUCCESS",
                                 " 4:  Result of Printer.PrintNormal:  OPOS_SUCCESS",
                                 " 5: 10 Line Feeds - OPOS_SUCCESS",
                                 " 6:  Result of Printer.RotatePrint Normal:  OPOS_SUCCESS",
                                 " 7:  Result of Printer.PrintNormal:  OPOS_SUCCESS",
                                 " 8:  Result of Printer.Cut Paper:  OPOS_SUCCESS",
                             }));
    // the station options: exclusive, and clearing all of them goes through the group
    QVERIFY(Find(&page, "optPrinterReceipt")->isChecked());
    QVERIFY(!Find(&page, "optPrinterSlip")->isChecked());
    QVERIFY(!Find(&page, "optJournal")->isChecked());
}

// Separates time-outs the page refuses from those it converts. A refused value shows a box but
// causes neither a call nor a log line.
void PagesTest::printerClaimTimeOut()
{
    Program p;
    frmPrinter& page = OpenedPrinter(p);
    auto* timeout = Find<QLineEdit>(&page, "txtTimeOut");
    QCOMPARE(timeout->text(), QString("10000"));
    // Not a number, nothing at all, a number too large for 32 bits, and exponent notation: each of
    // the four must be turned away.
    for (const char* bad : {"abc", "", "99999999999", "1e3"}) {
        timeout->setText(bad);
        Click(&page, "cmdClaimPrinter");
    }
    QVERIFY(p.controls.printer->calls.isEmpty());
    // The two lines are those of the Open, so none of the four attempts was logged.
    QCOMPARE(p.Log().size(), 2);
    QCOMPARE(p.prompter.boxes.size(), size_t{4});
    // Surrounding blanks are ignored and 2.5 becomes the whole number 2. The negative value tried
    // after it is accepted and passed on unchanged.
    timeout->setText(" 2.5 ");
    Click(&page, "cmdClaimPrinter");
    timeout->setText("-1");
    Click(&page, "cmdClaimPrinter");
    QCOMPARE(p.controls.printer->calls, (QStringList{"Claim(2)", "Claim(-1)"}));
}

// Unloading the page must close its device quietly and then destroy the page. The next request
// gets a new page with a new control.
void PagesTest::printerUnload()
{
    Program p;
    frmPrinter& page = OpenedPrinter(p);
    page.Display();
    Click(&page, "cmdClaimPrinter");
    Click(&page, "cmdEnablePrinter");
    FakePrinter* printer = p.controls.printer;
    printer->calls.clear();
    // Remembered to show that the Close made during unloading writes no log line, unlike the Close
    // button.
    const int lines = p.Main().Counter;
    // A QPointer turns null when its object is destroyed, so it can be asked about the page
    // without touching freed memory.
    QPointer<frmPrinter> gone(&page);
    Click(&page, "cmdCloseForm");
    // Close is the only call, although the device was claimed and enabled: unloading does not send
    // a Disable or Release first. The calls are read here, before the page's deferred deletion is
    // carried out.
    QCOMPARE(printer->calls, QStringList{"Close()"});
    QCOMPARE(p.Main().Counter, lines);
    QVERIFY(!p.app->PrinterIfLoaded());
    // The page is deleted by a posted DeferredDelete event, which stays queued while the test
    // function runs. It has to be sent by hand before the pointer can be seen to turn null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(gone.isNull());

    // a new page, loaded afresh; strPrinterID and the version fields survive
    frmPrinter& again = p.app->Printer();
    QCOMPARE(p.controls.printersMade, 2);
    // The name comes from the earlier page's Open, since this page has opened nothing, so it is
    // kept outside the page object.
    QCOMPARE(again.PrinterID(), QString("Printer1"));
    QVERIFY(!again.isVisible());

    // the close box unloads too; a closed device is left alone
    again.Display();
    p.controls.printer->calls.clear();
    again.close();
    QVERIFY(p.controls.printer->calls.isEmpty());
    QVERIFY(!p.app->PrinterIfLoaded());
}

// ---- printer events

void PagesTest::printerEvents_data()
{
    // rc, rce, locus and proposed go into the event. answer is what the fake error box returns and
    // what the handler must hand back to the control.
    QTest::addColumn<int>("rc");
    QTest::addColumn<int>("rce");
    QTest::addColumn<int>("locus");
    QTest::addColumn<int>("proposed");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("boxes");    // message boxes, in order
    // The explanation for a result code shows twice in most rows that have one: first with 0 lines
    // in the log, while the log line is being built, then with 1 line, while the error box text is
    // being built.
    QTest::addColumn<QList<int>>("boxLines");  // log lines there were when each showed
    QTest::addColumn<QStringList>("prompt");   // lines 3 to 5 of the error box
    const QString failure = "The device cannot perform the requested procedure.";
    QTest::newRow("failure, Retry")
        << 111 << 0 << 1 << 11 << 11 << " 0:  ErrorEvent:  111: OPOS_E_FAILURE: ;  1: OPOS_EL_OUTPUT;  11: OPOS_ER_RETRY"
        << QStringList{failure, failure} << QList<int>{0, 1}
        << QStringList{"ResultCode:  111: OPOS_E_FAILURE", "ResultCodeExtended:  0: OPOS_SUCCESS",
                       "ErrorLocus:  1 : pErrResponse:  11: OPOS_ER_RETRY"};
    // With result code 114 the name of the extended code is added after the main one. The prompt's
    // own line for the extended code looks it up among the general names, where 203 has none,
    // hence "Unknown Error". Neither code brings up an explanation box.
    QTest::newRow("extended, Ignore")
        << 114 << 203 << 1 << 12 << 12
        << " 0:  ErrorEvent:  114: OPOS_E_EXTENDED:  OPOS_EPTR_REC_EMPTY:  203: OPOS_EPTR_REC_EMPTY;  1: "
           "OPOS_EL_OUTPUT;  12: OPOS_ER_CLEAR"
        << QStringList{} << QList<int>{}
        << QStringList{"ResultCode:  114: OPOS_E_EXTENDED:  OPOS_EPTR_REC_EMPTY", "ResultCodeExtended:  203: Unknown Error",
                       "ErrorLocus:  1 : pErrResponse:  12: OPOS_ER_CLEAR"};
    // The log and the prompt show the proposed response 13, while the handler returns the chosen
    // 12.
    QTest::newRow("continue input proposed, Ignore answers 12")
        << 112 << 0 << 2 << 13 << 12
        << " 0:  ErrorEvent:  112: OPOS_E_TIMEOUT: ;  2: OPOS_EL_INPUT;  13: OPOS_ER_CONTINUEINPUT"
        << QStringList{"The Service Object timed out waiting for a response from the device.",
                       "The Service Object timed out waiting for a response from the device."}
        << QList<int>{0, 1}
        << QStringList{"ResultCode:  112: OPOS_E_TIMEOUT", "ResultCodeExtended:  0: OPOS_SUCCESS",
                       "ErrorLocus:  2 : pErrResponse:  13: OPOS_ER_CONTINUEINPUT"};
    // 108 has an explanation of its own. It shows only while the prompt is being built, so the
    // three boxes come at 0, 1 and 1 lines. Abort hands back -100.
    QTest::newRow("unknown locus and response, Abort")
        << 111 << 108 << 0 << 99 << -100
        << " 0:  ErrorEvent:  111: OPOS_E_FAILURE: ;  0: Unknown ErrorLocus;  99: pErrorResponse incorrect or unavailable"
        << QStringList{failure, failure, "The device is off-line"} << QList<int>{0, 1, 1}
        << QStringList{"ResultCode:  111: OPOS_E_FAILURE", "ResultCodeExtended:  108: OPOS_E_OFFLINE",
                       "ErrorLocus:  0 : pErrResponse:  99: pErrorResponse incorrect or unavailable"};
    // Numbers are written with a place for the sign: a blank before values from zero up, a minus
    // before negative ones. So there are two blanks before 11 in the first row but only one before
    // -5 here.
    QTest::newRow("input data locus, negative response")
        << 0 << 0 << 3 << -5 << 11
        << " 0:  ErrorEvent:  0: OPOS_SUCCESS: ;  3: OPOS_EL_INPUT_DATA; -5: pErrorResponse incorrect or unavailable"
        << QStringList{} << QList<int>{}
        << QStringList{"ResultCode:  0: OPOS_SUCCESS", "ResultCodeExtended:  0: OPOS_SUCCESS",
                       "ErrorLocus:  3 : pErrResponse: -5: pErrorResponse incorrect or unavailable"};
}

void PagesTest::printerEvents()
{
    QFETCH(int, rc);
    QFETCH(int, rce);
    QFETCH(int, locus);
    QFETCH(int, proposed);
    QFETCH(int, answer);
    QFETCH(QString, line);
    QFETCH(QStringList, boxes);
    QFETCH(QList<int>, boxLines);
    QFETCH(QStringList, prompt);
    Program p;
    frmPrinter& page = p.app->Printer();
    p.controls.printer->numbers["ResultCodeExtended"] = rce; // what the control answers
    // Set beforehand so that the check for false further down proves the event handler clears it.
    p.Main().MicrErr = true;
    p.prompter.errorAnswers = {answer};
    // The control passes the response by reference: it goes in as the proposal and comes back as
    // the user's choice.
    int32_t response = proposed;
    p.controls.printer->handlers.errorEvent(rc, rce, locus, response);
    QCOMPARE(response, answer);
    QCOMPARE(p.Log(), QStringList{line});
    QCOMPARE(p.prompter.BoxTexts(), boxes);
    QList<int> at;
    for (const Box& b : p.prompter.boxes)
        at << b.linesBefore;
    QCOMPARE(at, boxLines);
    QVERIFY(!p.Main().MicrErr);
    QCOMPARE(p.prompter.errorBoxes.size(), size_t{1});
    // One line in the log at this point means the event was logged before the user was asked.
    QCOMPARE(p.prompter.errorBoxes[0].linesBefore, 1); // after the line and the boxes
    // The prompt is a heading indented by 35 blanks, an empty line, the three lines of the row and
    // two fixed sentences, all joined by line feeds.
    const QStringList expected = QStringList{QString(35, ' ') + "An ErrorEvent has been fired.", ""} + prompt +
                                 QStringList{"Please take appropriate action to remedy situation and then select "
                                             "Retry or Ignore.",
                                             "Selecting Abort will send illegal value for pErrorResponse of -100."};
    QCOMPARE(p.prompter.errorBoxes[0].text, expected.join('\n'));
    // The page is needed only because loading it connects the event handlers. The reference itself
    // is not used.
    Q_UNUSED(page);
}

void PagesTest::printerStatusAndOutputEvents()
{
    Program p;
    p.app->Printer();
    // A reference to the handlers the page installed on load. Calling them stands in for the
    // control firing its events, and the device need not be open for it.
    auto& h = p.controls.printer->handlers;
    h.statusUpdateEvent(2001);
    h.outputCompleteEvent(7);
    h.statusUpdateEvent(13);
    h.outputCompleteEvent(-2);
    h.statusUpdateEvent(24);
    // Status lines have a dash right after the number while output lines have a colon. A status
    // value without a name, such as 13, is still logged, as "Unknown SUE".
    QCOMPARE(p.Log(), (QStringList{" 0-StatusUpdateEvent:  2001: OPOS_SUE_POWER_ONLINE",
                                   " 1: Output Event Complete. ID:  7", " 2-StatusUpdateEvent:  13: Unknown SUE",
                                   " 3: Output Event Complete. ID: -2", " 4-StatusUpdateEvent:  24: PTR_SUE_REC_EMPTY"}));
    QVERIFY(!h.dataEvent && !h.directIOEvent); // not handled on this page
}

// ---- cash drawer page

void PagesTest::drawerPage_data()
{
    // Steps, one per entry: a control name to click, "tick1"/"tick2" (a user ticks the box),
    // "answer<n> <key>=<rc>" (drawer n's answer), "configured none" before the page loads,
    // "sue<n> <data>" (a status update of drawer n).
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("state"); // "<box1 enabled><box1 ticked><box2 enabled><box2 ticked> <ctl desc>|<svc desc>"

    // The combo's prompt text itself is passed to Open when no drawer is listed. The descriptions
    // are filled in although the Open failed.
    QTest::newRow("nothing configured: the combo's own text, NOEXIST")
        << QStringList{"configured none", "answer1 Open=109", "cmdOpenSOCashDrawer1"}
        << QStringList{" 0:  Result of CashDrawer1.Open:  OPOS_E_NOEXIST"}
        << QStringList{"The file name (or other specified value) does not exist."}
        << QStringList{"Drawer1.Open(Pull Down For List Or Type Name)"} << "0000 D1 control|D1 service";
    // Only drawer 1 fills the two description fields, so they stay empty here. "0010" means that
    // box 2 alone is enabled and neither box is ticked.
    QTest::newRow("drawer 2 opens: no dot, descriptions untouched")
        << QStringList{"cmdOpenSOCashDrawer2"} << QStringList{" 0:  Result of CashDrawer2Open:  OPOS_SUCCESS"}
        << QStringList{} << QStringList{"Drawer2.Open(Drawer1)"} << "0010 |";
    QTest::newRow("drawer 1 opens: its descriptions")
        << QStringList{"cmdOpenSOCashDrawer1"} << QStringList{" 0:  Result of CashDrawer1.Open:  OPOS_SUCCESS"}
        << QStringList{} << QStringList{"Drawer1.Open(Drawer1)"} << "1000 D1 control|D1 service";
    QTest::newRow("open drawer while disabled")
        << QStringList{"cmdOpenSOCashDrawer1", "answer1 OpenDrawer=105", "cmdCashDrawer1Kick"}
        << QStringList{" 0:  Result of CashDrawer1.Open:  OPOS_SUCCESS",
                       " 1:  Result of CashDrawer1.OpenDrawer:  OPOS_E_DISABLED"}
        << QStringList{kDisabledBox} << QStringList{"Drawer1.Open(Drawer1)", "Drawer1.OpenDrawer()"}
        << "1000 D1 control|D1 service";
    QTest::newRow("closing drawer 2 leaves drawer 1 enabled")
        << QStringList{"cmdOpenSOCashDrawer1", "cmdCashDrawer1Enable", "cmdOpenSOCashDrawer2", "cmdCashDrawer2Close"}
        << QStringList{" 0:  Result of CashDrawer1.Open:  OPOS_SUCCESS", " 1:  Result of CashDrawer1.Enable:  OPOS_SUCCESS",
                       " 2:  Result of CashDrawer2Open:  OPOS_SUCCESS", " 3:  Result of CashDrawer2.Close:  OPOS_SUCCESS"}
        << QStringList{}
        << QStringList{"Drawer1.Open(Drawer1)", "Drawer1.set DeviceEnabled=1", "Drawer2.Open(Drawer1)", "Drawer2.Close()"}
        << "1000 D1 control|D1 service";
    QTest::newRow("closing an enabled drawer with the box ticked")
        << QStringList{"cmdOpenSOCashDrawer1", "tick1", "cmdCashDrawer1Enable", "cmdCashDrawer1Close"}
        << QStringList{" 0:  Result of CashDrawer1.Open:  OPOS_SUCCESS",
                       " 1:  Result of CashDrawer1.PowerNotify:  OPOS_SUCCESS",
                       " 2:  Result of CashDrawer1.Enable:  OPOS_SUCCESS",
                       " 3:  Result of CashDrawer1.PowerNotify:  OPOS_SUCCESS",
                       " 4:  Result of CashDrawer1.Close:  OPOS_SUCCESS"}
        << QStringList{}
        << QStringList{"Drawer1.Open(Drawer1)", "Drawer1.set PowerNotify=1", "Drawer1.set DeviceEnabled=1",
                       "Drawer1.set DeviceEnabled=0", "Drawer1.set PowerNotify=0", "Drawer1.set DeviceEnabled=0",
                       "Drawer1.Close()"}
        << "0000 D1 control|D1 service";
    QTest::newRow("closing an enabled drawer 2 with the box ticked")
        << QStringList{"cmdOpenSOCashDrawer2", "tick2", "cmdCashDrawer2Enable", "cmdCashDrawer2Close"}
        << QStringList{" 0:  Result of CashDrawer2Open:  OPOS_SUCCESS",
                       " 1:  Result of CashDrawer2.PowerNotify:  OPOS_SUCCESS",
                       " 2:  Result of CashDrawer2.Enable:  OPOS_SUCCESS",
                       " 3:  Result of CashDrawer2.PowerNotify:  OPOS_SUCCESS",
                       " 4:  Result of CashDrawer2.Close:  OPOS_SUCCESS"}
        << QStringList{}
        << QStringList{"Drawer2.Open(Drawer1)", "Drawer2.set PowerNotify=1", "Drawer2.set DeviceEnabled=1",
                       "Drawer2.set DeviceEnabled=0", "Drawer2.set PowerNotify=0", "Drawer2.set DeviceEnabled=0",
                       "Drawer2.Close()"}
        << "0000 |";
    // On a disabled drawer 2 the order is reversed: Close comes first and the box is cleared
    // afterwards. The PowerNotify=0 this sends meets a closed device, which gives the box and the
    // OPOS_E_CLOSED line after the Close line.
    QTest::newRow("closing a disabled drawer 2 with the box ticked: its line after the Close")
        << QStringList{"cmdOpenSOCashDrawer2", "tick2", "cmdCashDrawer2Close"}
        << QStringList{" 0:  Result of CashDrawer2Open:  OPOS_SUCCESS",
                       " 1:  Result of CashDrawer2.PowerNotify:  OPOS_SUCCESS",
                       " 2:  Result of CashDrawer2.Close:  OPOS_SUCCESS",
                       " 3:  Result of CashDrawer2.PowerNotify:  OPOS_E_CLOSED"}
        << QStringList{kClosedBox}
        << QStringList{"Drawer2.Open(Drawer1)", "Drawer2.set PowerNotify=1", "Drawer2.Close()",
                       "Drawer2.set PowerNotify=0"}
        << "0000 |";
    // Drawer 1 differs from drawer 2 in this case: its box stays enabled and ticked, shown by
    // "11", and no PowerNotify=0 is sent.
    QTest::newRow("closing a disabled drawer 1 leaves its box")
        << QStringList{"cmdOpenSOCashDrawer1", "tick1", "cmdCashDrawer1Close"}
        << QStringList{" 0:  Result of CashDrawer1.Open:  OPOS_SUCCESS",
                       " 1:  Result of CashDrawer1.PowerNotify:  OPOS_SUCCESS",
                       " 2:  Result of CashDrawer1.Close:  OPOS_SUCCESS"}
        << QStringList{} << QStringList{"Drawer1.Open(Drawer1)", "Drawer1.set PowerNotify=1", "Drawer1.Close()"}
        << "1100 D1 control|D1 service";
    // The last step disables drawer 1, which was never opened. The write still reaches the
    // control, which refuses it as closed.
    QTest::newRow("disable")
        << QStringList{"cmdOpenSOCashDrawer2", "cmdCashDrawer2Enable", "cmdCashDrawer2Disable", "cmdCashDrawer1Disable"}
        << QStringList{" 0:  Result of CashDrawer2Open:  OPOS_SUCCESS", " 1:  Result of CashDrawer2.Enable:  OPOS_SUCCESS",
                       " 2:  Result of CashDrawer2.Disable:  OPOS_SUCCESS",
                       " 3:  Result of CashDrawer1.Disable:  OPOS_E_CLOSED"}
        << QStringList{kClosedBox}
        << QStringList{"Drawer2.Open(Drawer1)", "Drawer2.set DeviceEnabled=1", "Drawer2.set DeviceEnabled=0",
                       "Drawer1.set DeviceEnabled=0"}
        << "0010 |";
    // A value without a name, such as 2002 or -1, leaves the text after the colon empty, and the
    // drawer's number is missing as well.
    QTest::newRow("status updates")
        << QStringList{"sue1 1", "sue1 0", "sue2 2001", "sue2 2003", "sue1 2004", "sue1 2002", "sue2 -1"}
        << QStringList{" 0-StatusUpdateEvent:  1 : Drawer 1 CASH_SUE_DRAWEROPEN",
                       " 1-StatusUpdateEvent:  0 : Drawer 1 CASH_SUE_DRAWERCLOSED",
                       " 2-StatusUpdateEvent:  2001 : Drawer 2 OPOS_SUE_POWER_ONLINE",
                       " 3-StatusUpdateEvent:  2003 : Drawer 2 OPOS_SUE_POWER_OFFLINE",
                       " 4-StatusUpdateEvent:  2004 : Drawer 1 OPOS_SUE_POWER_OFF_OFFLINE",
                       " 5-StatusUpdateEvent:  2002 : ", " 6-StatusUpdateEvent: -1 : "}
        << QStringList{} << QStringList{} << "0000 |";
}

void PagesTest::drawerPage()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, boxes);
    QFETCH(QStringList, calls);
    QFETCH(QString, state);
    // value(0) gives an empty string for an empty list where an index would fail. The key must be
    // gone before the page loads and reads it, so this step is handled here and taken out of the
    // script.
    if (steps.value(0) == "configured none") {
        reg::DeleteTree(reg::kLocalMachine, kRoot + "CashDrawer");
        steps.removeFirst();
    }
    Program p;
    frmCashDrawer& page = p.app->CashDrawer();
    page.Display();
    FakeDrawer* drawers[] = {p.controls.drawers.at(0), p.controls.drawers.at(1)};
    // The two drawers get different descriptions, so text taken from the wrong one would show in
    // the state.
    drawers[0]->strings["ControlObjectDescription"] = "D1 control";
    drawers[0]->strings["ServiceObjectDescription"] = "D1 service";
    drawers[1]->strings["ControlObjectDescription"] = "D2 control";
    drawers[1]->strings["ServiceObjectDescription"] = "D2 service";
    for (const QString& step : steps) {
        if (step.startsWith("answer")) {
            // In "answer1 Open=109" the drawer digit is at position 6 and the key starts at 8,
            // giving drawers[0], key "Open" and answer 109.
            const QStringList kv = step.mid(8).split('=');
            drawers[step.mid(6, 1).toInt() - 1]->answers[kv[0]] = kv[1].toInt();
        } else if (step.startsWith("tick")) {
            auto* box = Find(&page, step == "tick1" ? "ChkPowerNotify1" : "ChkPowerNotify2");
            // click() on a disabled box has no effect, so a script that ticks too early must fail
            // here and not later with a confusing difference.
            QVERIFY(box->isEnabled());
            box->click();
        } else if (step.startsWith("sue")) {
            // In "sue2 2001" the digit at position 3 picks the drawer, and the number from
            // position 5 on is the event's data.
            drawers[step.mid(3, 1).toInt() - 1]->handlers.statusUpdateEvent(step.mid(5).toInt());
        } else {
            Click(&page, step.toLatin1());
        }
    }
    QCOMPARE(p.Log(), lines);
    QCOMPARE(p.prompter.BoxTexts(), boxes);
    // every box came before its line
    for (size_t i = 0; i < p.prompter.boxes.size(); ++i)
        QVERIFY(p.prompter.boxes[i].linesBefore < lines.size());
    // Both drawers write to this one log under their own names, so calls are checked in order
    // across the two.
    QCOMPARE(p.controls.log.all, calls);
    // Gives one digit of the state string: whether the box is ticked if checked is true, otherwise
    // whether it is enabled.
    auto flag = [&](const char* name, bool checked) {
        auto* b = Find(&page, name);
        return QString(checked ? (b->isChecked() ? "1" : "0") : (b->isEnabled() ? "1" : "0"));
    };
    const QString got = flag("ChkPowerNotify1", false) + flag("ChkPowerNotify1", true) +
                        flag("ChkPowerNotify2", false) + flag("ChkPowerNotify2", true) + " " +
                        Find<QLineEdit>(&page, "txtControlDescription")->text() + "|" +
                        Find<QLineEdit>(&page, "txtServiceDescription")->text();
    QCOMPARE(got, state);
    // Only the row without configured drawers gets in here. It checks that the failed Open left
    // the combo's prompt text in place.
    if (steps.contains("cmdOpenSOCashDrawer1") && lines.value(0).endsWith("NOEXIST"))
        QCOMPARE(Find<QComboBox>(&page, "cboDeviceName")->currentText(), QString("Pull Down For List Or Type Name"));
}

// Unloading the page closes one drawer at most: drawer 1 if it is open, otherwise drawer 2.
// Leaving the program from the main window, by contrast, closes both.
void PagesTest::drawerUnloadClosesDrawerOneOnly()
{
    Program p;
    frmCashDrawer& page = p.app->CashDrawer();
    QCOMPARE(Find<QComboBox>(&page, "cboDeviceName")->currentText(), QString("Drawer1"));
    Click(&page, "cmdOpenSOCashDrawer1");
    Click(&page, "cmdOpenSOCashDrawer2");
    p.controls.log.all.clear();
    const int lines = p.Main().Counter;
    Click(&page, "cmdCloseForm");
    // Both drawers were open, yet only drawer 1 gets a Close, and the unchanged Counter below
    // shows that it was not logged.
    QCOMPARE(p.controls.log.all, QStringList{"Drawer1.Close()"});
    QCOMPARE(p.Main().Counter, lines);
    QVERIFY(!p.app->CashDrawerIfLoaded());

    // only drawer 2 open: it is closed; by the close box too
    Program q;
    frmCashDrawer& second = q.app->CashDrawer();
    Click(&second, "cmdOpenSOCashDrawer2");
    q.controls.log.all.clear();
    second.close();
    QCOMPARE(q.controls.log.all, QStringList{"Drawer2.Close()"});
}

// QTEST_MAIN supplies main() with the application object that the widgets need. The moc output is
// included after it because the Q_OBJECT class is declared in this source file and not in a
// header.
QTEST_MAIN(PagesTest)
#include "pages_test.moc"

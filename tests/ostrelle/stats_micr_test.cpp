// The statistics dialog and the MICR page over fake control objects: the request a technician
// builds, what Send calls (and what it refuses), the captions; every MICR button's call and line,
// the time-out texts, Close of an enabled reader, and the reader's events.
#include "fakes.h"
#include "opos/control.h"
#include "platform/registry.h"
#include "testapp/frmCashDrawer.h"
#include "testapp/frmMICR.h"
#include "testapp/frmPrinter.h"
#include "testapp/frmStatistics.h"

#include <QtTest>

using fakes::Box;
using fakes::Click;
using fakes::Find;
using fakes::WriteDevices;
using fakes::FakeMicr;
using fakes::FakePrinter;
using fakes::Program;

namespace reg = plat::reg;

namespace {

// The printer page's printer, open and enabled, on the slip station; its calls forgotten.
FakePrinter& EnabledPrinter(Program& p)
{
    // The page is asked for before the fake is taken from p.controls: the printer object is made
    // on demand, as micrErrorEvent shows by counting no printer made in a program whose printer
    // page was not asked for.
    frmPrinter& page = p.app->Printer();
    FakePrinter& printer = *p.controls.printer;
    // The state is written straight into the fake's properties, so a test gets a usable printer
    // without going through Open, Claim and Enable on the page.
    printer.numbers["State"] = 2;
    printer.numbers["DeviceEnabled"] = 1;
    // This number comes back as the first argument of the printing calls that statisticsSend
    // expects, as in "Printer.PrintNormal(4, ...)".
    page.MyStation = 4;
    return printer;
}

// The MICR page, opened on MICR1; what that logged and called forgotten.
frmMICR& OpenedMicr(Program& p)
{
    frmMICR& page = p.app->Micr();
    page.cmdOpenMICR_Click();
    // Two records are emptied: the reader's own calls, written bare ("Close()"), and the log
    // shared by the fakes, written with the object's name ("MICR.Close()"). The main window's list
    // is a third one and keeps the " 0:" line of this Open, so the tests read it from Log().mid(1)
    // on and their first line is number 1.
    p.controls.micr->calls.clear();
    p.controls.log.all.clear();
    p.prompter.boxes.clear();
    return page;
}

// Both texts are compared whole with what the boxes showed, so the double spaces and the line
// break count.
const QString kEnableBox = "POSPrinter device must be enabled for Statistics";
const QString kSyntaxBox = "Syntax for UpdateStatistics:  <tally>=<number>\nExample:  'All Upos Tallies=0'";

} // namespace

// Drives the real pages and dialog by clicking their buttons or calling the control's event
// handlers, then compares what the fakes recorded, the main window's lines and the boxes. The
// tests build their own Program objects, so line numbers start at 0 and no box or call carries
// over; the device lists written by init lie outside Program and do carry over, which is why they
// are written again each time.
class StatsMicrTest : public QObject
{
    Q_OBJECT

  private Q_SLOTS:
    void init();

    void statisticsRequest_data();
    void statisticsRequest();
    void statisticsSend_data();
    void statisticsSend();
    void statisticsCaptionsAndRefill();
    void statisticsOpenedByThePages();

    void micrButtons_data();
    void micrButtons();
    void micrOpen();
    void micrTimeOuts_data();
    void micrTimeOuts();
    void micrCloseEnabledWithPowerNotify();
    void micrDataEvent();
    void micrErrorEvent();
    void micrDirectIOAndStatusUpdateEvents();
    void micrUnloadAndExit();
};

// Qt Test runs this before each test function and before each data row. It puts back the two
// readers after micrOpen, which empties the MICR list.
void StatsMicrTest::init()
{
    WriteDevices("POSPrinter", {"Printer1"});
    WriteDevices("MICR", {"MICR1", "MICR2"});
}

// ---- statistics dialog

void StatsMicrTest::statisticsRequest_data()
{
    // Handed to Display: 2 makes it the printer's dialog, 1 the MICR reader's.
    QTest::addColumn<int>("statType");
    QTest::addColumn<QString>("method"); // the option clicked, or "" for the one Display selects
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("request");
    // Retrieve and reset take bare names joined by commas, so the value "0" in the box leaves no
    // trace in the request.
    QTest::newRow("retrieve one") << 2 << "" << QStringList{"All Tallies"} << "0" << "All Tallies";
    // For an update the value is attached to each name as it is added: "HoursOnCount" gives
    // "HoursOnCount=0", then "PaperCutCount" adds ",PaperCutCount=0".
    QTest::newRow("update two") << 2 << "optUpdate" << QStringList{"HoursOnCount", "PaperCutCount"} << "0"
                                << "HoursOnCount=0,PaperCutCount=0";
    QTest::newRow("update, a value") << 2 << "optUpdate" << QStringList{"StampFiredCount"} << "17"
                                     << "StampFiredCount=17";
    QTest::newRow("MICR reset") << 1 << "optReset" << QStringList{"GoodReadCount", "FailedReadCount"} << "0"
                                << "GoodReadCount,FailedReadCount";
    // The trailing space and the odd capitals must survive: a typed name is neither trimmed nor
    // matched against the list.
    QTest::newRow("typed name, as typed") << 1 << "optRetrieve" << QStringList{"my Own tally "} << "0"
                                          << "my Own tally ";
    // The combo shows this prompt until a tally is chosen. Add must not take it for a name, so the
    // request stays empty and the method can still be changed.
    QTest::newRow("the prompt adds nothing") << 2 << "" << QStringList{"Down for Statistical Tallies"} << "0" << "";
}

void StatsMicrTest::statisticsRequest()
{
    QFETCH(int, statType);
    QFETCH(QString, method);
    QFETCH(QStringList, names);
    QFETCH(QString, value);
    QFETCH(QString, request);
    Program p;
    frmStatistics& dialog = p.app->Statistics();
    dialog.Display(static_cast<int16_t>(statType));
    // Checked before the row's own option is clicked, so it proves what Display selects; rows with
    // an empty method go on with it.
    QVERIFY(Find(&dialog, "optRetrieve")->isChecked());
    if (!method.isEmpty())
        Click(&dialog, method.toLatin1());
    Find<QLineEdit>(&dialog, "txtValue")->setText(value);
    // Add works on one name at a time, so a row with two names needs two rounds; the second round
    // is what shows the comma.
    for (const QString& name : names) {
        Find<QComboBox>(&dialog, "cboTallies")->setEditText(name);
        Click(&dialog, "cmdAdd");
    }
    QCOMPARE(Find<QLineEdit>(&dialog, "txtBuffer")->text(), request);
    // The first name added locks the choice of method, so Add cannot mix bare names with
    // name=value entries in one request. Clear, below, empties the request and unlocks the choice
    // again.
    QCOMPARE(Find<QGroupBox>(&dialog, "Frame1")->isEnabled(), request.isEmpty()); // no change of method now
    Click(&dialog, "CmdClear");
    QCOMPARE(Find<QLineEdit>(&dialog, "txtBuffer")->text(), QString());
    QVERIFY(Find<QGroupBox>(&dialog, "Frame1")->isEnabled());
    // Building and clearing a request must reach no control object; that is left to Send.
    QVERIFY(p.controls.log.all.isEmpty());
}

void StatsMicrTest::statisticsSend_data()
{
    QTest::addColumn<int>("statType");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("request");
    QTest::addColumn<bool>("printerEnabled");
    // Given to all three statistics methods of both fakes, so a row need not say which device is
    // asked.
    QTest::addColumn<int>("answer");   // of the statistics call
    QTest::addColumn<QString>("reply"); // what RetrieveStatistics puts in its argument; "" leaves it
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<bool>("frameEnabled"); // after the Send
    // In the C++ literal the doubled backslash is one character, so the reply holds \41. It must
    // be printed as "A", the character with hexadecimal code 41, while the text around it stays as
    // it is.
    const QString doc = "<?xml?>\\41<UPOSStat>";
    // A refused Send makes no call and leaves the method locked, so the request stays as it was
    // built.
    QTest::newRow("printer disabled") << 2 << "optRetrieve" << "All Tallies" << false << 0 << "" << QStringList{}
                                      << QStringList{kEnableBox} << false;
    // The reader's dialog needs the printer as well: what the reader answers is printed there, as
    // the "MICR retrieve" row shows.
    QTest::newRow("printer disabled, MICR too") << 1 << "optRetrieve" << "All Tallies" << false << 0 << ""
                                                << QStringList{} << QStringList{kEnableBox} << false;
    // The printer is enabled here, so it is the missing "=" alone that stops the call.
    QTest::newRow("update without =") << 2 << "optUpdate" << "HoursOnCount" << true << 0 << "" << QStringList{}
                                      << QStringList{kSyntaxBox} << false;
    // The method fails with 111 and still no box appears; the method choice is freed as after a
    // success. The update row expects the same with 106.
    QTest::newRow("reset, result not looked at")
        << 2 << "optReset" << "All Tallies" << true << 111 << "" << QStringList{"Printer.ResetStatistics(All Tallies)"}
        << QStringList{} << true;
    QTest::newRow("update") << 1 << "optUpdate" << "GoodReadCount=0" << true << 106 << ""
                            << QStringList{"MICR.UpdateStatistics(GoodReadCount=0)"} << QStringList{} << true;
    // What counts for a retrieve is whether the argument was changed, not the result: the call
    // answers 111, yet the new text is printed and no box names the error.
    QTest::newRow("retrieve replaced: printed decoded, no name")
        << 2 << "optRetrieve" << "All Tallies" << true << 111 << doc
        << QStringList{"Printer.RetrieveStatistics(All Tallies)", "Printer.PrintNormal(4, <?xml?>A<UPOSStat>)"}
        << QStringList{} << true;
    QTest::newRow("MICR retrieve printed on the printer")
        << 1 << "optRetrieve" << "All Tallies" << true << 0 << doc
        << QStringList{"MICR.RetrieveStatistics(All Tallies)", "Printer.PrintNormal(4, <?xml?>A<UPOSStat>)"}
        << QStringList{} << true;
    // With the argument left alone, the text still in it is the request, so "NoSuchTally" itself
    // goes to the printer after the box has named the error 111.
    QTest::newRow("retrieve unchanged: named, then the request printed")
        << 2 << "optRetrieve" << "NoSuchTally" << true << 111 << ""
        << QStringList{"Printer.RetrieveStatistics(NoSuchTally)", "Printer.PrintNormal(4, NoSuchTally)"}
        << QStringList{"The device cannot perform the requested procedure."} << true;
}

void StatsMicrTest::statisticsSend()
{
    QFETCH(int, statType);
    QFETCH(QString, method);
    QFETCH(QString, request);
    QFETCH(bool, printerEnabled);
    QFETCH(int, answer);
    QFETCH(QString, reply);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, boxes);
    QFETCH(bool, frameEnabled);
    Program p;
    FakePrinter& printer = EnabledPrinter(p);
    // Overrides what EnabledPrinter set, for the rows that expect the refusal; the printer's State
    // stays as it was.
    printer.numbers["DeviceEnabled"] = printerEnabled ? 1 : 0;
    // Called for its effect only: the page brings the fake reader into being, and the next line
    // dereferences it.
    p.app->Micr();
    FakeMicr& micr = *p.controls.micr;
    micr.numbers["State"] = 2;
    for (const char* key : {"ResetStatistics", "RetrieveStatistics", "UpdateStatistics"}) {
        printer.answers[key] = answer;
        micr.answers[key] = answer;
    }
    // An empty reply leaves the fakes as they are, which stands for a call that does not touch its
    // argument.
    if (!reply.isEmpty()) {
        printer.statisticsAnswer = reply;
        micr.statisticsAnswer = reply;
    }
    frmStatistics& dialog = p.app->Statistics();
    dialog.Display(static_cast<int16_t>(statType));
    Click(&dialog, method.toLatin1());
    // One Add with any tally locks Frame1 first. Without it the frame would be enabled all along,
    // and the check after Send could not tell whether Send had freed it.
    Find<QComboBox>(&dialog, "cboTallies")->setEditText("All Tallies");
    Click(&dialog, "cmdAdd");
    QVERIFY(!Find<QGroupBox>(&dialog, "Frame1")->isEnabled());
    // Put in by hand because Add cannot produce every row's request: in update mode it would write
    // "HoursOnCount=0", never the bare name that the syntax check refuses.
    Find<QLineEdit>(&dialog, "txtBuffer")->setText(request); // as the technician edited it
    // Emptied as the last step before the click, so the list compared below holds the calls of
    // Send alone, in order and across both devices.
    p.controls.log.all.clear();
    Click(&dialog, "cmdSend");
    QCOMPARE(p.controls.log.all, calls);
    QCOMPARE(p.prompter.BoxTexts(), boxes);
    QCOMPARE(Find<QGroupBox>(&dialog, "Frame1")->isEnabled(), frameEnabled);
    QCOMPARE(Find<QLineEdit>(&dialog, "txtBuffer")->text(), request); // kept
    QCOMPARE(p.Log(), QStringList{});                                   // the dialog logs nothing
}

void StatsMicrTest::statisticsCaptionsAndRefill()
{
    Program p;
    frmStatistics& dialog = p.app->Statistics();
    // Before the first Display the dialog belongs to no device and has only its general title.
    QCOMPARE(dialog.windowTitle(), QString("Statistics"));
    dialog.Display(2);
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.windowTitle(), QString("POSPrinter Statistics"));
    auto* tallies = Find<QComboBox>(&dialog, "cboTallies");
    // The entries run from 0 to 26; checking the first, the last and the count catches a list that
    // was cut short or filled twice.
    QCOMPARE(tallies->count(), 27);
    QCOMPARE(tallies->itemText(0), QString("All Tallies"));
    QCOMPARE(tallies->itemText(2), QString("All KRV Tallies"));
    QCOMPARE(tallies->itemText(26), QString("MaxTemperatureReached"));
    QCOMPARE(tallies->currentText(), QString("Down for Statistical Tallies"));
    const std::pair<const char*, const char*> captions[] = {
        {"optReset", "ResetStatistics"}, {"optRetrieve", "RetrieveStatistics"}, {"optUpdate", "UpdateStatistics"},
        {"cmdAdd", "Add"}, {"CmdClear", "Clear"}, {"cmdSend", "Send"}, {"cmdClose", "Close"},
    };
    for (auto [name, caption] : captions)
        QCOMPARE(Find(&dialog, name)->text(), QString(caption));
    QCOMPARE(Find<QGroupBox>(&dialog, "Frame1")->title(), QString("Statistical Method"));
    QCOMPARE(Find<QLineEdit>(&dialog, "txtValue")->text(), QString("0"));

    // a second Display while loaded: refilled for the MICR reader; Frame1 stays disabled and the
    // caption stays until the next Send
    Click(&dialog, "optUpdate");
    // Every part that a refill should reset is first moved off its default: the option, the value,
    // the list's text and the request. Otherwise the checks after Display(1) would pass without
    // any refill.
    Find<QLineEdit>(&dialog, "txtValue")->setText("9");
    tallies->setEditText("HoursOnCount");
    Click(&dialog, "cmdAdd");
    dialog.Display(1);
    QCOMPARE(tallies->count(), 6);
    QCOMPARE(tallies->itemText(5), QString("FailedDataParseCount"));
    QCOMPARE(tallies->currentText(), QString("Down for Statistical Tallies"));
    QCOMPARE(Find<QLineEdit>(&dialog, "txtValue")->text(), QString("0"));
    QCOMPARE(Find<QLineEdit>(&dialog, "txtBuffer")->text(), QString());
    QVERIFY(Find(&dialog, "optRetrieve")->isChecked());
    QVERIFY(!Find<QGroupBox>(&dialog, "Frame1")->isEnabled());
    QCOMPARE(dialog.windowTitle(), QString("POSPrinter Statistics"));
    Click(&dialog, "cmdSend"); // the printer is closed: the box, but the caption first
    QCOMPARE(dialog.windowTitle(), QString("MICR Statistics"));
    QCOMPARE(p.prompter.BoxTexts(), QStringList{kEnableBox});

    // Close unloads; the next Display makes it anew
    Click(&dialog, "cmdClose");
    QVERIFY(!p.app->StatisticsIfLoaded());
    // `dialog` is not used from here on, since the program no longer holds it. The new dialog has
    // the MICR title at once and an enabled Frame1, whereas the refilled one kept both from
    // before.
    frmStatistics& again = p.app->Statistics();
    again.Display(1);
    QCOMPARE(again.windowTitle(), QString("MICR Statistics"));
    QVERIFY(Find<QGroupBox>(&again, "Frame1")->isEnabled());
    QCOMPARE(p.Log(), QStringList{});
}

void StatsMicrTest::statisticsOpenedByThePages()
{
    Program p;
    // The number of entries tells which device the page asked for: 27 for the printer, 6 for the
    // reader. The title would not do after the second click, as a refill leaves it unchanged.
    Click(&p.app->Printer(), "Command2");
    frmStatistics* dialog = p.app->StatisticsIfLoaded();
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QString("POSPrinter Statistics"));
    QCOMPARE(Find<QComboBox>(dialog, "cboTallies")->count(), 27);
    Click(&p.app->Micr(), "cmdMICROther");
    QCOMPARE(p.app->StatisticsIfLoaded(), dialog); // one dialog, refilled
    QCOMPARE(Find<QComboBox>(dialog, "cboTallies")->count(), 6);
}

// ---- MICR page

void StatsMicrTest::micrButtons_data()
{
    QTest::addColumn<QString>("button");
    // The name under which the fake looks up its answer. Setting a property has one too, written
    // "set " and the property, so a failing assignment can be played like a failing method.
    QTest::addColumn<QString>("answerKey");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("line"); // after " 1"
    struct Row {
        const char* button;
        const char* key;
        QStringList calls;
        const char* label;
    };
    // The 10000 in the three timed calls is the page's default time-out, which micrOpen checks.
    // Close is a single call here because the reader was never enabled;
    // micrCloseEnabledWithPowerNotify has the longer sequence.
    const Row rows[] = {
        {"cmdClaimMICR", "Claim", {"Claim(10000)"}, ":  Result of MICR.Claim:  "},
        {"cmdEnableMICR", "set DeviceEnabled", {"set DeviceEnabled=1"}, ":  Result of MICR.Enable:  "},
        {"cmdDisableMICR", "set DeviceEnabled", {"set DeviceEnabled=0"}, ":  Result of MICR.Disable:  "},
        {"cmdDataEventEnabled", "set DataEventEnabled", {"set DataEventEnabled=1"},
         ":  Result of MICR.DataEventEnabled:  "},
        {"chkMICRPowerNotify", "set PowerNotify", {"set PowerNotify=1"}, ":  Result of OPOSMICR1.PowerNotify:  "},
        {"cmdMICRBegInsert", "BeginInsertion", {"BeginInsertion(10000)"}, ":  Result of MICR.BeginInsertion:  "},
        {"cmdMICREndInsert", "EndInsertion", {"EndInsertion()"}, ":  Result of MICR.EndInsertion:  "},
        {"cmdMICRBegRmvl", "BeginRemoval", {"BeginRemoval(10000)"}, ":  Result of MICR.BeginRemoval:  "},
        {"cmdMICREndRmvl", "EndRemoval", {"EndRemoval()"}, ":  Result of MICR.EndRemoval:  "},
        {"cmdReleaseMICR", "ReleaseDevice", {"ReleaseDevice()"}, ":  Result of MICR.ReleaseDevice:  "},
        {"cmdCloseMICR", "Close", {"Close()"}, ":  Result of MICR.Close:  "},
    };
    // Each button is tried twice, with result 0 and with 105, and must make the same calls both
    // times; only the end of the line and the box differ. A refused Claim gives " 1:  Result of
    // MICR.Claim:  OPOS_E_DISABLED".
    for (const Row& r : rows) {
        QTest::addRow("%s, success", r.button) << r.button << r.key << 0 << r.calls
                                               << QString(r.label) + "OPOS_SUCCESS";
        QTest::addRow("%s, disabled", r.button) << r.button << r.key << 105 << r.calls
                                                << QString(r.label) + "OPOS_E_DISABLED";
    }
}

void StatsMicrTest::micrButtons()
{
    QFETCH(QString, button);
    QFETCH(QString, answerKey);
    QFETCH(int, answer);
    QFETCH(QStringList, calls);
    QFETCH(QString, line);
    Program p;
    frmMICR& page = OpenedMicr(p);
    FakeMicr& micr = *p.controls.micr;
    // Set after the page was opened, so the answer meets only the click under test.
    micr.answers[answerKey] = answer;
    Click(&page, button.toLatin1());
    QCOMPARE(micr.calls, calls);
    QCOMPARE(p.Log().mid(1), QStringList{" 1" + line});
    // A success must show no box at all; a failure shows exactly one, whatever the button.
    const std::vector<Box> boxes =
        answer ? std::vector<Box>{{1, "Cannot perform this operation while device is disabled"}} : std::vector<Box>{};
    QVERIFY(p.prompter.boxes == boxes);
}

void StatsMicrTest::micrOpen()
{
    Program p;
    frmMICR& page = p.app->Micr();
    QCOMPARE(page.windowTitle(), QString("MICR Examples"));
    // The first of the two readers written by init is already chosen, so Open can be clicked
    // without touching the list.
    QCOMPARE(Find<QComboBox>(&page, "cboDeviceName")->currentText(), QString("MICR1"));
    QCOMPARE(Find<QLineEdit>(&page, "txtTimeOut")->text(), QString("10000"));
    QVERIFY(!Find(&page, "chkMICRPowerNotify")->isEnabled());
    for (const char* field : {"txtRawMICRData", "txtBankNumber", "txtTransitNumber", "txtAccountNumber",
                              "txtSerialNumber", "txtCheckType"})
        QVERIFY(Find<QLineEdit>(&page, field)->isReadOnly());
    // The answer has to be in place before the click, and the page is opened here directly because
    // OpenedMicr would have clicked Open already and forgotten its box.
    p.controls.micr->answers["Open"] = 109; // a failed Open still enables the box
    Click(&page, "cmdOpenMICR");
    QCOMPARE(p.controls.micr->calls, QStringList{"Open(MICR1)"});
    QCOMPARE(p.Log(), QStringList{" 0:  Result of MICR.Open:  OPOS_E_NOEXIST"});
    QVERIFY(p.prompter.boxes == (std::vector<Box>{{0, "The file name (or other specified value) does not exist."}}));
    QVERIFY(Find(&page, "chkMICRPowerNotify")->isEnabled());

    // no reader configured: the combo keeps its prompt, which Open takes as the name
    WriteDevices("MICR", {});
    // A second program, so that its page is built after the list was emptied; the first page was
    // filled with the readers init wrote.
    Program q;
    frmMICR& empty = q.app->Micr();
    Click(&empty, "cmdOpenMICR");
    QCOMPARE(q.controls.micr->calls, QStringList{"Open(Pull Down For List Or Type Name)"});
}

void StatsMicrTest::micrTimeOuts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("calls"); // Claim, BeginInsertion, BeginRemoval clicked in turn
    QTest::addColumn<int>("boxes");
    QTest::newRow("number") << "500" << QStringList{"Claim(500)", "BeginInsertion(500)", "BeginRemoval(500)"} << 0;
    // The buttons read the text in two ways. Claim wants the whole text to be a number and refuses
    // "12abc" with a box; the two Begin buttons take the digits it starts with, 12.
    QTest::newRow("leading number") << "12abc" << QStringList{"BeginInsertion(12)", "BeginRemoval(12)"} << 1;
    // With no digits to start with, the Begin buttons do not refuse but call with 0; Claim refuses
    // as before.
    QTest::newRow("no number") << "abc" << QStringList{"BeginInsertion(0)", "BeginRemoval(0)"} << 1;
    // Claim rounds 2.5 to the even neighbour, 2, not up to 3. The Begin buttons also arrive at 2,
    // from the leading number.
    QTest::newRow("half to even (claim)") << "2.5" << QStringList{"Claim(2)", "BeginInsertion(2)", "BeginRemoval(2)"}
                                          << 0;
    QTest::newRow("negative") << "-1" << QStringList{"Claim(-1)", "BeginInsertion(-1)", "BeginRemoval(-1)"} << 0;
    // The largest 32-bit value is 2147483647, so here all three buttons refuse: three boxes and no
    // call.
    QTest::newRow("beyond 32 bits") << "99999999999" << QStringList{} << 3;
}

void StatsMicrTest::micrTimeOuts()
{
    QFETCH(QString, text);
    QFETCH(QStringList, calls);
    QFETCH(int, boxes);
    Program p;
    frmMICR& page = OpenedMicr(p);
    Find<QLineEdit>(&page, "txtTimeOut")->setText(text);
    for (const char* button : {"cmdClaimMICR", "cmdMICRBegInsert", "cmdMICRBegRmvl"})
        Click(&page, button);
    QCOMPARE(p.controls.micr->calls, calls);
    // The 1 is the line left by Open. For "12abc" two calls were made, so the list must hold three
    // lines.
    QCOMPARE(p.Log().size(), 1 + calls.size()); // a refused time-out logs nothing
    QCOMPARE(int(p.prompter.boxes.size()), boxes);
}

void StatsMicrTest::micrCloseEnabledWithPowerNotify()
{
    Program p;
    frmMICR& page = OpenedMicr(p);
    // Ticked before the reader is enabled, since OPOS lets PowerNotify be changed only while the
    // device is disabled.
    Click(&page, "chkMICRPowerNotify");
    Click(&page, "cmdEnableMICR");
    p.controls.micr->calls.clear();
    Click(&page, "cmdCloseMICR");
    // The same rule shapes the way back: the reader is disabled first so that PowerNotify can be
    // cleared, then comes the ordinary Close, which disables it once more.
    QCOMPARE(p.controls.micr->calls, (QStringList{"set DeviceEnabled=0", "set PowerNotify=0", "set DeviceEnabled=0",
                                                 "Close()"}));
    QCOMPARE(p.Log().mid(3), (QStringList{" 3:  Result of OPOSMICR1.PowerNotify:  OPOS_SUCCESS",
                                          " 4:  Result of MICR.Close:  OPOS_SUCCESS"}));
    // The box is back as it was before the first Open, so a reopened reader does not start with a
    // tick that its PowerNotify no longer matches.
    auto* box = Find<QCheckBox>(&page, "chkMICRPowerNotify");
    QVERIFY(!box->isEnabled());
    QVERIFY(!box->isChecked());
}

void StatsMicrTest::micrDataEvent()
{
    Program p;
    frmMICR& page = OpenedMicr(p);
    FakeMicr& micr = *p.controls.micr;
    // Set before the event is fired, because the page reads these properties while it handles the
    // event.
    micr.strings = {{"RawData", "T123456789T 0123456789O 0042"}, {"BankNumber", "1234"},
                    {"TransitNumber", "123456789"}, {"AccountNumber", "0123456789"}, {"SerialNumber", "0042"}};
    micr.numbers["CheckType"] = 2;
    // The handler is called directly, as the control would call it. The 7 it passes appears
    // neither in the line nor in a field.
    micr.handlers.dataEvent(7);
    QCOMPARE(p.Log().mid(1), QStringList{" 1:  DataEvent"});
    const std::pair<const char*, const char*> fields[] = {
        {"txtRawMICRData", "T123456789T 0123456789O 0042"}, {"txtBankNumber", "1234"},
        {"txtTransitNumber", "123456789"}, {"txtAccountNumber", "0123456789"}, {"txtSerialNumber", "0042"},
        {"txtCheckType", "2"},
    };
    for (auto [name, text] : fields)
        QCOMPARE(Find<QLineEdit>(&page, name)->text(), QString(text));
    // OPOS clears DataEventEnabled when it delivers a data event, so the technician has to click
    // the button again before the next cheque is reported.
    QVERIFY(micr.calls.isEmpty()); // DataEventEnabled is not set again
}

void StatsMicrTest::micrErrorEvent()
{
    Program p;
    OpenedMicr(p);
    FakeMicr& micr = *p.controls.micr;
    micr.numbers["ResultCodeExtended"] = 201;
    frm_Sample& main = p.Main();
    // Passed by reference, so a handler could change the answer given to the control; the checks
    // below make sure this one only reports it.
    int32_t response = 12;
    micr.handlers.errorEvent(114, 201, 2, response);
    QCOMPARE(p.Log().mid(1), QStringList{" 1:  ErrorEvent:  114: OPOS_E_EXTENDED:  OPOS_EMICR_NOCHECK:  201: "
                                         "OPOS_EMICR_NOCHECK;  2: OPOS_EL_INPUT;  12: OPOS_ER_CLEAR"});
    QCOMPARE(response, 12); // left as offered
    QVERIFY(!main.MicrErr);
    QCOMPARE(p.controls.printersMade, 0); // the printer was not asked
    QVERIFY(p.prompter.boxes.empty());
    QVERIFY(p.prompter.errorBoxes.empty());

    // an extended code the MICR tables do not name; then a code without extension: ext empty
    micr.numbers["ResultCodeExtended"] = 999;
    response = 11;
    micr.handlers.errorEvent(114, 999, 3, response);
    response = 99;
    micr.handlers.errorEvent(111, 0, 7, response);
    // Starts after the lines of Open and of the first event. Values without a name, 7 and 99, get
    // a fixed text in place of one, and the number is still shown.
    QCOMPARE(p.Log().mid(2), (QStringList{
                                 " 2:  ErrorEvent:  114: OPOS_E_EXTENDED:  Unknown Error:  999: Unknown Error;  3: "
                                 "OPOS_EL_INPUT_DATA;  11: OPOS_ER_RETRY",
                                 " 3:  ErrorEvent:  111: OPOS_E_FAILURE: ;  7: Unknown ErrorLocus;  99: pErrorResponse "
                                 "incorrect or unavailable",
                             }));
    QCOMPARE(response, 99);
    // Three events, one box: only the 111 brings one up, while the two events with the extended
    // code 114 are just logged.
    QCOMPARE(p.prompter.BoxTexts(), QStringList{"The device cannot perform the requested procedure."});
}

void StatsMicrTest::micrDirectIOAndStatusUpdateEvents()
{
    Program p;
    OpenedMicr(p);
    FakeMicr& micr = *p.controls.micr;
    int32_t data = -3;
    // Contains "; ", which also separates the parts of the logged line; the text must appear
    // unaltered all the same.
    std::u16string text = u"raw; text";
    micr.handlers.directIOEvent(5, data, text);
    // 2002 comes last and has no name on this page, so its line ends right after the colon. The
    // numbering runs on from the DirectIO line, 2 to 4.
    for (int32_t sue : {2001, 2003, 2002})
        micr.handlers.statusUpdateEvent(sue);
    QCOMPARE(p.Log().mid(1), (QStringList{
                                 " 1: DirectIOEvent:  5; -3; raw; text",
                                 " 2-StatusUpdateEvent:  2001 : MICR OPOS_SUE_POWER_ONLINE",
                                 " 3-StatusUpdateEvent:  2003 : MICR OPOS_SUE_POWER_OFFLINE",
                                 " 4-StatusUpdateEvent:  2002 : ",
                             }));
    QCOMPARE(data, -3);
    QVERIFY(text == u"raw; text");
}

void StatsMicrTest::micrUnloadAndExit()
{
    Program p;
    frmMICR& page = OpenedMicr(p);
    // One click does both: the control is closed, then the page is gone from the program, so
    // `page` is not used afterwards.
    Click(&page, "cmdCloseForm");
    QCOMPARE(p.controls.log.all, QStringList{"MICR.Close()"});
    QVERIFY(!p.app->MicrIfLoaded());

    // Exit: the printer, then the MICR reader, then the drawers
    Program q;
    // The controls are opened directly, since only the closing is of interest; what this recorded
    // is cleared before Exit is clicked. Of the drawers only the opened one is expected to be
    // closed.
    q.app->CashDrawer().OPOSCashDrawer1->Open("Drawer1");
    q.app->Micr().OPOSMICR1->Open("MICR1");
    q.app->Printer().OPOSPOSPrinter1->Open("Printer1");
    q.controls.log.all.clear();
    Click(&q.Main(), "cmdExit");
    QCOMPARE(q.controls.log.all, (QStringList{"Printer.Close()", "MICR.Close()", "Drawer1.Close()"}));

    // the main window's MICR button shows the page
    Program r;
    Click(&r.Main(), "cmdLoadMICR");
    QVERIFY(r.app->MicrIfLoaded() && r.app->MicrIfLoaded()->isVisible());
}

// Makes the QApplication that the pages need and runs the private slots, those with a _data
// function once for each row. The .moc file is included below because the Q_OBJECT class is
// declared in this .cpp and not in a header.
QTEST_MAIN(StatsMicrTest)
#include "stats_micr_test.moc"

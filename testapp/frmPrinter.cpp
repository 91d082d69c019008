/*
 * Builds the printer page's window and runs the device's life cycle from its buttons. A click
 * calls a handler, which calls the control object or sets one of its properties, reads the result
 * code and passes it through the main window's WhatError into a log line. The usual order is open,
 * claim, enable, then the reverse; the page leaves the order to the user and logs what the control
 * answers. The opened printer's name and service version are kept in the App object, so they
 * outlast the page. Unload closes the device before the page goes.
 */
#include "testapp/frmPrinter.h"

#include "testapp/App.h"
#include "testapp/Conversions.h"
#include "testapp/Forms.h"
#include "testapp/Registry.h"
#include "testapp/frmBMBC.h"
#include "testapp/frmStatistics.h"
#include "testapp/frm_Sample.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

using namespace Forms;
using Conversions::Plain;

namespace {

QString T(const char* s)
{
    return QString::fromLatin1(s);
}

} // namespace

// The four version members are references into `app.printerFields`, so they must be bound here and
// the App must outlive the page. The control object is made before BuildWindow because the
// handlers wired there dereference it without a check.
frmPrinter::frmPrinter(App& app)
    : lngServiceVersion(app.printerFields.lngServiceVersion), lngSvcVerMajor(app.printerFields.lngSvcVerMajor),
      lngSvcVerMinor(app.printerFields.lngSvcVerMinor), lngSvcVerBuild(app.printerFields.lngSvcVerBuild),
      m_app(app)
{
    OPOSPOSPrinter1 = app.Controls().MakePrinter();
    opos::EventHandlers handlers;
    // The response is passed on by reference, so what the handler writes reaches the control as
    // the answer to the error.
    handlers.errorEvent = [this](int32_t rc, int32_t rce, int32_t locus, int32_t& response) {
        OPOSPOSPrinter1_ErrorEvent(rc, rce, locus, response);
    };
    handlers.statusUpdateEvent = [this](int32_t data) { OPOSPOSPrinter1_StatusUpdateEvent(data); };
    handlers.outputCompleteEvent = [this](int32_t id) { OPOSPOSPrinter1_OutputCompleteEvent(id); };
    OPOSPOSPrinter1->SetEventHandlers(std::move(handlers));
    BuildWindow();
}

// Closes no device: that is done in Form_Unload, which is reached through Unload. The control
// object goes first, as a member, and the child widgets afterwards with the QWidget base.
frmPrinter::~frmPrinter() = default;

// Creates the widgets first and lays them out afterwards. The widget pointers hold no usable value
// until this has run, so nothing may touch them earlier in the constructor.
void frmPrinter::BuildWindow()
{
    setObjectName(T("frmPrinter"));
    setWindowTitle(T("Printer Examples"));

    Label2 = Label(this, "Label2", T("Device:"));
    cboPrtDevices = Combo(this, "cboPrtDevices");
    cmdOpenPrinter = Button(this, "cmdOpenPrinter", T("Open Printer"), [this] { cmdOpenPrinter_Click(); });
    cmdClaimPrinter = Button(this, "cmdClaimPrinter", T("Claim Printer"), [this] { cmdClaimPrinter_Click(); });
    txtTimeOut = TextBox(this, "txtTimeOut", T("10000"));
    cmdEnablePrinter = Button(this, "cmdEnablePrinter", T("Enable Printer"), [this] { cmdEnablePrinter_Click(); });
    cmdDisablePrinter =
        Button(this, "cmdDisablePrinter", T("Disable Printer"), [this] { cmdDisablePrinter_Click(); });
    cmdReleasePrinter =
        Button(this, "cmdReleasePrinter", T("Release Printer"), [this] { cmdReleasePrinter_Click(); });
    cmdClosePrinter = Button(this, "cmdClosePrinter", T("Close Printer"), [this] { cmdClosePrinter_Click(); });
    chkPowerNotify = CheckBox(this, "chkPowerNotify", T("Enable Power Notify"), [this] { chkPowerNotify_Click(); });
    chkSyncMode = CheckBox(this, "chkSyncMode", T(" AsyncMode"), [this] { chkSyncMode_Click(); });
    // Ticking this box runs nothing; the release and close handlers clear it.
    chkChkScan = CheckBox(this, "chkChkScan", T("Scanner"), [] {});

    frmPrinterStation = Frame(this, "frmPrinterStation", T("Select Station"));
    optPrinterReceipt = Option(frmPrinterStation, "optPrinterReceipt", T("Receipt"),
                               [this] { optPrinterReceipt_Click(); });
    optPrinterSlip = Option(frmPrinterStation, "optPrinterSlip", T("Slip"), [this] { optPrinterSlip_Click(); });
    optJournal = Option(frmPrinterStation, "optJournal", T("Journal"), [this] { optJournal_Click(); });
    // A button group is exclusive by default, so one station at a time is checked.
    m_stations = new QButtonGroup(this);
    auto* stations = new QVBoxLayout(frmPrinterStation);
    for (QRadioButton* o : {optPrinterReceipt, optPrinterSlip, optJournal}) {
        m_stations->addButton(o);
        stations->addWidget(o);
    }

    // A single ampersand would mark a shortcut key; the doubled one shows as one character.
    Command1 = Button(this, "Command1", T("Bitmaps && BarCodes"), [this] { Command1_Click(); });
    Command2 = Button(this, "Command2", T("Statistics"), [this] { Command2_Click(); });
    cmdPrintProperties =
        Button(this, "cmdPrintProperties", T("OPOS Properties"), [this] { cmdPrintProperties_Click(); });
    cmdCloseForm = Button(this, "cmdCloseForm", T("Close Form"), [this] { cmdCloseForm_Click(); });

    lblCodePage = Label(this, "lblCodePage", T("Current Character Set:"));
    lblCurrentCharacterSet = Label(this, "lblCurrentCharacterSet", T("999"));
    Label1 = Label(this, "Label1", T("Available Char Sets"));
    txtCharSetList = TextBox(this, "txtCharSetList", QString());
    // Sized for a long sample list; cmdOpenPrinter_Click sizes the box again for the opened
    // printer's own list.
    WideEnoughFor(txtCharSetList, T("437, 737, 850, 852, 857, 858, 860, 862, 863, 864, 866, 998, 999"));
    cboCharacterSet = Combo(this, "cboCharacterSet");
    // These entries serve until the first open attempt, which replaces them with the list the
    // control reports.
    cboCharacterSet->addItems({T("437"), T("850"), T("852"), T("858"), T("860"), T("863")});
    cmdSetCharacterSet =
        Button(this, "cmdSetCharacterSet", T("Set Character Set"), [this] { cmdSetCharacterSet_Click(); });
    cmdPrintCharSet = Button(this, "cmdPrintCharSet", T("Print Character Set"), [this] { cmdPrintCharSet_Click(); });
    // the language options: made, never shown
    Frame1 = Frame(this, "Frame1", QString());
    // The numbers 1 to 6 are the ones LanguageOf assigns to the same code pages when a character
    // set is applied.
    Option1 = Option(Frame1, "Option1", T("Trad. Chinese   CP 950"), [this] { LanguageOption_Click(1); });
    Option2 = Option(Frame1, "Option2", T("Hangul (Korean)   CP 949"), [this] { LanguageOption_Click(2); });
    Option3 = Option(Frame1, "Option3", T("Kanji (Japanese)   CP 932"), [this] { LanguageOption_Click(3); });
    Option4 = Option(Frame1, "Option4", T("Simp. Chinese   CP 936"), [this] { LanguageOption_Click(4); });
    Option5 = Option(Frame1, "Option5", T("Thai                  CP 874"), [this] { LanguageOption_Click(5); });
    Option6 = Option(Frame1, "Option6", T("Arabic                  CP 1256"), [this] { LanguageOption_Click(6); });
    Frame1->hide();

    txtTextToPrint = new QPlainTextEdit(this);
    txtTextToPrint->setObjectName(T("txtTextToPrint"));
    // The doubled backslash puts the three characters \0a into the box, the notation ParseMe turns
    // into character 10, a line feed. The \n after it is a real line break.
    txtTextToPrint->setPlainText(T("Type something here\\0a\n"));
    cmdPrintNormal = Button(this, "cmdPrintNormal", T("Print"), [this] { cmdPrintNormal_Click(); });
    CmdClear = Button(this, "CmdClear", T("Clear"), [this] { CmdClear_Click(); });
    cmdLineFeed = Button(this, "cmdLineFeed", T("Feed"), [this] { cmdLineFeed_Click(); });
    cmdCutPaper = Button(this, "cmdCutPaper", T("Cut"), [this] { cmdCutPaper_Click(); });
    cmdRotateLeft90 = Button(this, "cmdRotateLeft90", T("Rotate Left"), [this] { cmdRotateLeft90_Click(); });
    cmdRotateNormal = Button(this, "cmdRotateNormal", T("Rotate Normal"), [this] { cmdRotateNormal_Click(); });
    cmdPrinterBegInsert =
        Button(this, "cmdPrinterBegInsert", T("Begin Insertion"), [this] { cmdPrinterBegInsert_Click(); });
    cmdPrinterEndInsert =
        Button(this, "cmdPrinterEndInsert", T("End Insertion"), [this] { cmdPrinterEndInsert_Click(); });
    cmdPrinterBegRmvl = Button(this, "cmdPrinterBegRmvl", T("Begin Removal"), [this] { cmdPrinterBegRmvl_Click(); });
    cmdPrinterEndRmvl = Button(this, "cmdPrinterEndRmvl", T("End Removal"), [this] { cmdPrinterEndRmvl_Click(); });

    // geometry: the device and its life cycle on the left, station and character sets in the
    // middle, the text to print and its buttons on the right
    auto* device = new QHBoxLayout;
    device->addWidget(Label2);
    device->addWidget(cboPrtDevices, 1);

    auto* life = new QGridLayout;
    life->addWidget(cmdOpenPrinter, 0, 0);
    life->addWidget(cmdClaimPrinter, 1, 0);
    life->addWidget(txtTimeOut, 1, 1);
    life->addWidget(cmdEnablePrinter, 2, 0);
    life->addWidget(cmdDisablePrinter, 3, 0);
    life->addWidget(cmdReleasePrinter, 4, 0);
    life->addWidget(cmdClosePrinter, 5, 0);
    // The check boxes span both columns, since the second column otherwise holds just the time-out
    // box. The stretch on the empty row 9 takes the spare height and keeps the rows together at
    // the top.
    life->addWidget(chkPowerNotify, 6, 0, 1, 2);
    life->addWidget(chkSyncMode, 7, 0, 1, 2);
    life->addWidget(chkChkScan, 8, 0, 1, 2);
    life->setRowStretch(9, 1);

    auto* middle = new QVBoxLayout;
    middle->addWidget(frmPrinterStation);
    middle->addWidget(lblCodePage);
    middle->addWidget(lblCurrentCharacterSet);
    middle->addWidget(Label1);
    middle->addWidget(txtCharSetList);
    middle->addWidget(cboCharacterSet);
    middle->addWidget(cmdSetCharacterSet);
    middle->addWidget(cmdPrintCharSet);
    middle->addStretch();
    middle->addWidget(Command1);
    middle->addWidget(Command2);
    middle->addWidget(cmdPrintProperties);

    auto* output = new QGridLayout;
    output->addWidget(txtTextToPrint, 0, 0, 1, 2);
    output->addWidget(cmdPrintNormal, 1, 0);
    output->addWidget(CmdClear, 1, 1);
    output->addWidget(cmdLineFeed, 2, 0);
    output->addWidget(cmdCutPaper, 2, 1);
    output->addWidget(cmdRotateLeft90, 3, 0);
    output->addWidget(cmdRotateNormal, 3, 1);
    output->addWidget(cmdPrinterBegInsert, 4, 0);
    output->addWidget(cmdPrinterEndInsert, 4, 1);
    output->addWidget(cmdPrinterBegRmvl, 5, 0);
    output->addWidget(cmdPrinterEndRmvl, 5, 1);
    // Spare height goes to the text box, so the buttons keep their size when the window grows.
    output->setRowStretch(0, 1);

    auto* columns = new QHBoxLayout;
    columns->addLayout(life);
    columns->addSpacing(12);
    columns->addLayout(middle);
    columns->addSpacing(12);
    columns->addLayout(output, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(cmdCloseForm);

    auto* page = new QVBoxLayout(this);
    page->addLayout(device);
    page->addLayout(columns, 1);
    page->addLayout(bottom);
    resize(780, 440);
}

frm_Sample& frmPrinter::Main()
{
    return m_app.Main();
}

// MyErrDesc is read after WhatError has run, so the line describes `rc` and not an earlier result.
void frmPrinter::Log(int32_t rc, const QString& text)
{
    Main().WhatError(rc);
    Main().AddStatusLine(text + Main().MyErrDesc);
}

QString frmPrinter::CurrentSetName()
{
    return getListString(Plain(OPOSPOSPrinter1->GetPropertyNumber("CharacterSet")));
}

void frmPrinter::Display()
{
    m_app.PlaceBesideMain(*this);
    show();
    raise();
    activateWindow();
}

// The flag is set before any work, so a second or nested call, such as a close event after the
// Close Form button, returns at once. `Unloaded` comes last because the page may be gone after it;
// add no member access below it.
void frmPrinter::Unload()
{
    if (m_unloaded)
        return;
    m_unloaded = true;
    Form_Unload();
    m_app.Unloaded(this);
}

// The window's own close button takes the same path as Close Form. After Unload only the event is
// touched, not the page.
void frmPrinter::closeEvent(QCloseEvent* event)
{
    Unload();
    event->accept();
}

// The name of the last printer opened successfully. Each open attempt empties it first, while
// closing or releasing leaves it as it is.
QString frmPrinter::PrinterID() const
{
    return m_app.printerFields.strPrinterID;
}

QString frmPrinter::getPrinterID() const
{
    return m_app.printerFields.strPrinterID;
}

// Sets the starting state: receipt station, first configured device, no language. MyStation is
// assigned directly so that it agrees with the checked button whether or not setChecked runs the
// click handler.
void frmPrinter::Form_Load()
{
    optPrinterReceipt->setChecked(true); // the exclusive group clears the other two
    MyStation = 2;
    Registry::LoadDeviceNames(m_app, T("POSPrinter"), cboPrtDevices, this, m_found);
    if (cboPrtDevices->count() > 0)
        cboPrtDevices->setCurrentIndex(0);
    // Stays disabled until an open succeeds, since there is no open device to set the property on.
    chkPowerNotify->setEnabled(false);
    SetValue(chkPowerNotify, 0);
    Language = 0;
}

// Closes the device from any state other than closed, so an enabled or claimed printer needs no
// separate disable or release. BmbcIfLoaded is used so that unloading this page does not create
// the bitmap page just to unload it.
void frmPrinter::Form_Unload()
{
    if (OPOSPOSPrinter1->State() != OPOS_S_CLOSED)
        OPOSPOSPrinter1->Close();
    if (frmBMBC* page = m_app.BmbcIfLoaded())
        page->Unload();
}

void frmPrinter::cmdCloseForm_Click()
{
    Unload();
}

// Opens the chosen device, then refreshes the version, the character-set list and the current set.
// The refresh runs after a failed open too and shows what the control returns then; only the
// stored name and the power box depend on success.
void frmPrinter::cmdOpenPrinter_Click()
{
    m_app.printerFields.strPrinterID.clear();
    // The combo box is editable, so its text may match no entry. The first entry is then chosen
    // and shown; with no entries at all the attempt ends with a log line.
    if (ListIndex(cboPrtDevices) < 0) {
        if (cboPrtDevices->count() == 0) {
            Main().AddStatusLine(T(":  No Printer device registered  "));
            return;
        }
        cboPrtDevices->setCurrentIndex(0);
        cboPrtDevices->setEditText(cboPrtDevices->itemText(0));
    }
    const int32_t r = OPOSPOSPrinter1->Open(cboPrtDevices->itemText(ListIndex(cboPrtDevices)));
    Log(r, T(":  Result of Printer.Open:  "));
    if (OPOSPOSPrinter1->ResultCode() == OPOS_SUCCESS) {
        m_app.printerFields.strPrinterID = cboPrtDevices->currentText();
        chkPowerNotify->setEnabled(true);
        SetValue(chkPowerNotify, 0); // a ticked box runs its Click: PowerNotify 0, logged
    }
    lngServiceVersion = OPOSPOSPrinter1->GetPropertyNumber("ServiceObjectVersion");
    // The version packs three numbers into one: 1014001 gives major 1, minor 1014 % 1000 = 14 and
    // build 1.
    lngSvcVerMajor = lngServiceVersion / 1000000;
    lngSvcVerMinor = (lngServiceVersion / 1000) % 1000;
    lngSvcVerBuild = lngServiceVersion % 1000;
    txtCharSetList->setText(OPOSPOSPrinter1->GetPropertyString("CharacterSetList"));
    txtCharSetList->setCursorPosition(0); // a list longer than the box shows its start
    WideEnoughFor(txtCharSetList, txtCharSetList->text()); // the printer type's list, whole
    Main().AddStatusLine(T(":  Service Version:  ") + Plain(lngSvcVerMajor) + QLatin1Char('.') +
                         Plain(lngSvcVerMinor) + QLatin1Char('.') + Plain(lngSvcVerBuild) + QLatin1Char(' ') +
                         Main().MyErrDesc);
    cboCharacterSet->clear();
    const QString list = txtCharSetList->text();
    // Splitting an empty text would yield one empty part and so a nameless entry, hence the test.
    // The separator is a comma and a space: "437, 850" gives two entries.
    if (!list.isEmpty())
        for (const QString& item : list.split(T(", ")))
            cboCharacterSet->addItem(getListString(item));
    const QString name = CurrentSetName();
    // Set as edit text, so the current set is shown even when the list does not contain it.
    cboCharacterSet->setEditText(name);
    lblCurrentCharacterSet->setText(name);
}

// A time-out that is not a whole 32-bit number ends in a message box, and Claim is not called.
// After a claim the current set is read again, whatever the result.
void frmPrinter::cmdClaimPrinter_Click()
{
    int32_t timeout = 0;
    if (!Conversions::Whole(txtTimeOut->text(), &timeout)) {
        m_app.Prompt().MessageBox(T("The claim time-out must be a whole number of milliseconds (") +
                                  Plain(INT32_MIN) + T(" to ") + Plain(INT32_MAX) + T(")."));
        return;
    }
    const int32_t r = OPOSPOSPrinter1->Claim(timeout);
    Log(r, T(":  Result of Printer.Claim:  "));
    const QString name = CurrentSetName();
    cboCharacterSet->setEditText(name);
    lblCurrentCharacterSet->setText(name);
}

// Enabling is a property change without a return value, so the outcome is taken from ResultCode.
void frmPrinter::cmdEnablePrinter_Click()
{
    OPOSPOSPrinter1->SetDeviceEnabled(true);
    cboCharacterSet->setEditText(QString());
    const QString name = CurrentSetName();
    cboCharacterSet->setEditText(name);
    lblCurrentCharacterSet->setText(name);
    Language = 0;
    Main().WhatError(OPOSPOSPrinter1->ResultCode());
    // OPOS lets PowerNotify change only while the device is disabled, so the box is locked on
    // success and freed again by disable or release.
    if (OPOSPOSPrinter1->ResultCode() == OPOS_SUCCESS)
        chkPowerNotify->setEnabled(false);
    Main().AddStatusLine(T(":  Result of Printer.Enable:  ") + Main().MyErrDesc);
}

void frmPrinter::cmdDisablePrinter_Click()
{
    OPOSPOSPrinter1->SetDeviceEnabled(false);
    Main().WhatError(OPOSPOSPrinter1->ResultCode());
    if (OPOSPOSPrinter1->ResultCode() == OPOS_SUCCESS)
        chkPowerNotify->setEnabled(true);
    Main().AddStatusLine(T(":  Result of Printer.Disable:  ") + Main().MyErrDesc);
}

// Releasing an enabled device also disables it, so PowerNotify may be changed again and the box is
// freed.
void frmPrinter::cmdReleasePrinter_Click()
{
    const int32_t r = OPOSPOSPrinter1->ReleaseDevice();
    Main().WhatError(r);
    if (OPOSPOSPrinter1->ResultCode() == OPOS_SUCCESS)
        chkPowerNotify->setEnabled(true);
    Main().AddStatusLine(T(":  Result of Printer.ReleaseDevice:  ") + Main().MyErrDesc);
    SetValue(chkChkScan, 0);
}

void frmPrinter::cmdClosePrinter_Click()
{
    const int32_t r = OPOSPOSPrinter1->Close();
    Main().WhatError(r);
    // With the device closed there is nothing to set PowerNotify on until the next open.
    if (OPOSPOSPrinter1->ResultCode() == OPOS_SUCCESS)
        chkPowerNotify->setEnabled(false);
    Main().AddStatusLine(T(":  Result of Printer.Close:  ") + Main().MyErrDesc);
    SetValue(chkChkScan, 0);
}

void frmPrinter::chkPowerNotify_Click()
{
    OPOSPOSPrinter1->SetPropertyNumber("PowerNotify", Value(chkPowerNotify));
    Log(OPOSPOSPrinter1->ResultCode(), T(":  Result of Printer.PowerNotify:  "));
}

// With AsyncMode on, print calls return once the output is queued and its end arrives as an
// OutputCompleteEvent. The chosen text is held in the main window's `result` and becomes part of
// the log line.
void frmPrinter::chkSyncMode_Click()
{
    switch (Value(chkSyncMode)) {
    case 0:
        OPOSPOSPrinter1->SetPropertyNumber("AsyncMode", 0);
        Main().result = T("AsyncMode = FALSE");
        break;
    case 1:
        OPOSPOSPrinter1->SetPropertyNumber("AsyncMode", 1);
        Main().result = T("AsyncMode = TRUE");
        break;
    default:
        break;
    }
    Main().WhatError(OPOSPOSPrinter1->ResultCode());
    Main().AddStatusLine(T(":  ") + Main().result + T(" :  ") + Main().MyErrDesc);
}

void frmPrinter::Command1_Click()
{
    m_app.Bmbc().Display();
}

void frmPrinter::Command2_Click()
{
    m_app.Statistics().Display(2);
}

// The three station handlers store 1 for journal, 2 for receipt and 4 for slip, the values passed
// to the control as its station argument.
void frmPrinter::optJournal_Click()
{
    MyStation = 1;
}

void frmPrinter::optPrinterReceipt_Click()
{
    MyStation = 2;
}

void frmPrinter::optPrinterSlip_Click()
{
    MyStation = 4;
}

// Works through a copy from left to right, collecting finished text in `out`. For A\0aB the
// backslash is at 1, the code is 0 * 16 + 10 = 10, that character replaces the "a" at 3, and the
// search goes on from 3, giving A, line feed, B.
QString frmPrinter::ParseMe(const QString& str, const bool& codenot, const bool* hexnot)
{
    QString s = str;
    if (!(hexnot && *hexnot)) {
        // Everything before `from` holds no backslash; a decoded character lands just before the
        // rest, where the next search starts, so a decoded backslash is decoded again.
        QString out;
        qsizetype from = 0;
        for (;;) {
            const qsizetype p = s.indexOf(QLatin1Char('\\'), from);
            if (p < 0)
                break;
            if (s.size() - p - 1 < 2) // a backslash with fewer than two characters after it stays
                break;
            int code = 0;
            for (qsizetype k = p + 1; k <= p + 2; ++k) {
                const int digit = QStringLiteral("0123456789ABCDEF").indexOf(s[k].toUpper());
                // The first character that is no hexadecimal digit ends the number, but both
                // characters are still consumed: \4G gives code 4 and \GG gives code 0.
                if (digit < 0 || s[k].unicode() > 0x7F)
                    break;
                code = code * 16 + digit;
            }
            out += QStringView(s).mid(from, p - from);
            // For \5c0a the code is 92, a backslash, written at index 2. The next pass starts
            // there, sees \0a and yields a line feed. `from` grows by at least 2 each pass, so the
            // loop ends.
            s[p + 2] = Conversions::Ansi(code);
            from = p + 2;
        }
        out += QStringView(s).mid(from);
        s = out;
    }
    return codenot ? s : QString();
}

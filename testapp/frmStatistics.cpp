/*
 * Builds a comma-separated request of tally names and sends it to the printer's or the MICR
 * reader's control object. Display chooses the device and presets the retrieve method; the option
 * buttons then change the method, Add extends the buffer, and Send acts on what the buffer holds.
 * The first Add locks the method choice, because entries for an update carry "=value" and the
 * others do not. Clear or a completed Send unlocks it. A retrieved text is printed through the
 * printer page, so that page is needed even when the MICR reader is the device.
 */
#include "testapp/frmStatistics.h"

#include "testapp/App.h"
#include "testapp/Forms.h"
#include "testapp/frmMICR.h"
#include "testapp/frmPrinter.h"
#include "testapp/frm_Sample.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

using namespace Forms;

namespace {

QString T(const char* s)
{
    return QString::fromLatin1(s);
}

const char* const kPrinterTallies[] = {
    "All Tallies", "All UPOS Tallies", "All KRV Tallies", "BarcodePrintedCount", "FormInsertionCount",
    "HomeErrorCount", "JournalCharacterPrintedCount", "JournalLinePrintedCount", "MaximumTempReachedCount",
    "NVRAMWriteCount", "PaperCutCount", "FailedPaperCutCount", "PrinterFaultCount", "PrintSideChangeCount",
    "FailedPrintSideChangeCount", "ReceiptCharacterPrintedCount", "ReceiptCoverOpenCount", "ReceiptLineFeedCount",
    "ReceiptLinePrintedCount", "SlipCharacterPrintedCount", "SlipCoverOpenCount", "SlipLineFeedCount",
    "SlipLinePrintedCount", "StampFiredCount", "HoursOnCount", "FlashCyclesCount", "MaxTemperatureReached",
};

const char* const kMicrTallies[] = {
    "All Tallies", "All UPOS Tallies", "All KRV Tallies", "GoodReadCount", "FailedReadCount", "FailedDataParseCount",
};

// Serves as the hint in the tally box and as the mark for "nothing chosen": cmdAdd_Click compares
// the box with this same text, so both uses must share the constant.
const QString kChooseTally = T("Down for Statistical Tallies");

// Two separate sets of numbers that overlap: the first two are device types for m_statType, the
// other three are methods for m_method.
constexpr int16_t kMicr = 1;
constexpr int16_t kPrinter = 2;
constexpr int16_t kReset = 1;
constexpr int16_t kRetrieve = 2;
constexpr int16_t kUpdate = 3;

} // namespace

// Builds the controls and their layout only. The device type and the method stay 0 until Display
// sets them, so Display must come before any use of the dialog.
frmStatistics::frmStatistics(App& app) : m_app(app)
{
    setObjectName(T("frmStatistics"));
    setWindowTitle(T("Statistics"));

    Frame1 = Frame(this, "Frame1", T("Statistical Method"));
    optReset = Option(Frame1, "optReset", T("ResetStatistics"), [this] { optReset_Click(); });
    optRetrieve = Option(Frame1, "optRetrieve", T("RetrieveStatistics"), [this] { optRetrieve_Click(); });
    optUpdate = Option(Frame1, "optUpdate", T("UpdateStatistics"), [this] { optUpdate_Click(); });
    auto* methods = new QVBoxLayout(Frame1);
    for (QRadioButton* o : {optReset, optRetrieve, optUpdate})
        methods->addWidget(o);

    Label1 = Label(this, "Label1", T("Tally"));
    cboTallies = Combo(this, "cboTallies");
    cboTallies->setEditText(kChooseTally);
    Label2 = Label(this, "Label2", T("Value"));
    txtValue = TextBox(this, "txtValue", T("0"));
    cmdAdd = Button(this, "cmdAdd", T("Add"), [this] { cmdAdd_Click(); });
    Label3 = Label(this, "Label3", T("Buffer"));
    txtBuffer = TextBox(this, "txtBuffer", QString());
    CmdClear = Button(this, "CmdClear", T("Clear"), [this] { CmdClear_Click(); });
    cmdSend = Button(this, "cmdSend", T("Send"), [this] { cmdSend_Click(); });
    cmdClose = Button(this, "cmdClose", T("Close"), [this] { cmdClose_Click(); });

    auto* tally = new QGridLayout;
    tally->addWidget(Label1, 0, 0);
    tally->addWidget(cboTallies, 0, 1);
    tally->addWidget(Label2, 1, 0);
    tally->addWidget(txtValue, 1, 1);
    tally->addWidget(cmdAdd, 1, 2);
    tally->setColumnStretch(1, 1);
    auto* top = new QHBoxLayout;
    top->addWidget(Frame1);
    top->addLayout(tally, 1);
    auto* buffer = new QHBoxLayout;
    buffer->addWidget(Label3);
    buffer->addWidget(txtBuffer, 1);
    buffer->addWidget(CmdClear);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(cmdSend);
    bottom->addWidget(cmdClose);
    auto* page = new QVBoxLayout(this);
    page->addLayout(top);
    page->addLayout(buffer);
    page->addLayout(bottom);
    resize(560, 220);

    // The keyboard order differs from the layout in one place: Clear comes before the buffer. Ten
    // widgets make nine neighbouring pairs, hence the start at 1.
    QWidget* order[] = {optReset, optRetrieve, optUpdate, cboTallies, txtValue, cmdAdd, CmdClear, txtBuffer, cmdSend,
                        cmdClose};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void frmStatistics::SetCaption()
{
    // Any type other than the printer's gets the MICR title.
    setWindowTitle(m_statType == kPrinter ? T("POSPrinter Statistics") : T("MICR Statistics"));
}

void frmStatistics::Display(int16_t StatType)
{
    // Must be set before Form_Load below, whose caption depends on it.
    m_statType = StatType;
    // The dialog can be displayed again for the other device, so the previous device's tallies
    // have to go before new ones are added.
    cboTallies->clear();
    cboTallies->setEditText(kChooseTally);
    if (StatType == kPrinter)
        for (const char* name : kPrinterTallies)
            cboTallies->addItem(T(name));
    else if (StatType == kMicr)
        for (const char* name : kMicrTallies)
            cboTallies->addItem(T(name));
    cboTallies->setEditText(kChooseTally); // adding the first entry selected it
    txtValue->setText(T("0"));
    txtBuffer->clear();
    // Set directly, so the method does not depend on whether checking the button from code runs
    // its handler.
    m_method = kRetrieve;
    optRetrieve->setChecked(true); // shows the method it sets
    if (!m_loaded) {
        m_loaded = true;
        Form_Load();
    }
    m_app.PlaceBesideMain(*this);
    show();
    raise();
    activateWindow();
}

void frmStatistics::Form_Load()
{
    SetCaption();
}

// Reached from the Close button and from closeEvent. The flag makes the second arrival do nothing,
// so the App is told once.
void frmStatistics::Unload()
{
    if (m_unloaded)
        return;
    m_unloaded = true;
    m_app.Unloaded(this);
}

void frmStatistics::closeEvent(QCloseEvent* event)
{
    Unload();
    event->accept();
}

void frmStatistics::optReset_Click()
{
    m_method = kReset;
}

void frmStatistics::optRetrieve_Click()
{
    m_method = kRetrieve;
}

void frmStatistics::optUpdate_Click()
{
    m_method = kUpdate;
}

void frmStatistics::cmdAdd_Click()
{
    if (cboTallies->currentText() == kChooseTally)
        return;
    // Fixes the method for the request being built; otherwise one buffer could mix plain names
    // with "name=value" entries.
    Frame1->setEnabled(false);
    QString request = txtBuffer->text();
    if (!request.isEmpty())
        request += QLatin1Char(',');
    request += cboTallies->currentText();
    // With update chosen, a buffer of "PaperCutCount=0", the tally HoursOnCount and the value 5
    // give "PaperCutCount=0,HoursOnCount=5". The value is not checked for being a number.
    if (m_method == kUpdate)
        request += QLatin1Char('=') + txtValue->text();
    txtBuffer->setText(request);
}

void frmStatistics::CmdClear_Click()
{
    txtBuffer->clear();
    Frame1->setEnabled(true);
}

void frmStatistics::cmdClose_Click()
{
    Unload();
}

void frmStatistics::cmdSend_Click()
{
    SetCaption();
    frmPrinter& printerPage = m_app.Printer();
    PrinterControl& printer = *printerPage.OPOSPOSPrinter1;
    if (!printer.DeviceEnabled()) {
        m_app.Prompt().MessageBox(T("POSPrinter device must be enabled for Statistics"));
        return;
    }
    // Evaluated where it is called, so the MICR page is not asked for when the printer is the
    // device or when a check ends the send early. The stated return type lets two different
    // controls come back as their common interface.
    auto device = [&]() -> StatisticsControl& {
        if (m_statType == kPrinter)
            return printer;
        return *m_app.Micr().OPOSMICR1;
    };
    const QString request = txtBuffer->text();
    switch (m_method) {
    case kReset:
        device().ResetStatistics(request);
        break;
    case kRetrieve: {
        // The call takes its argument both as request and as answer. Working on a copy keeps the
        // request for the comparison below.
        QString statistics = request;
        const int32_t r = device().RetrieveStatistics(statistics);
        if (statistics == request) // not replaced by an answer
            m_app.Main().WhatError(r);
        const bool codenot = true, hexnot = false;
        printer.PrintNormal(printerPage.MyStation, frmPrinter::ParseMe(statistics, codenot, &hexnot));
        break;
    }
    case kUpdate:
        // Returning here leaves the buffer and the method lock as they are, so the technician can
        // correct the request and send again.
        if (!request.contains(QLatin1Char('='))) {
            m_app.Prompt().MessageBox(T("Syntax for UpdateStatistics:  <tally>=<number>\nExample:  'All Upos Tallies=0'"));
            return;
        }
        device().UpdateStatistics(request);
        break;
    default:
        break;
    }
    Frame1->setEnabled(true);
}

/*
 * Works one OPOS MICR reader by hand: it takes a cheque in and out and shows the fields read from
 * it. Clicks call the control object OPOSMICR1, and Log turns the result code into a line in the
 * main window. Data comes back the other way, through event handlers bound in the constructor.
 * OPOS expects open, claim, enable and then data events on; the page does not enforce this order,
 * so a call out of turn shows up as its result code. The Close Form button and the window's own
 * close both end in Unload, which closes a device still open.
 */
#include "testapp/frmMICR.h"

#include "testapp/App.h"
#include "testapp/Conversions.h"
#include "testapp/Forms.h"
#include "testapp/Registry.h"
#include "testapp/frmStatistics.h"
#include "testapp/frm_Sample.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Forms;
using Conversions::Plain;
using Conversions::Signed;

namespace {

QString T(const char* s)
{
    return QString::fromLatin1(s);
}

// A box the user cannot type in; DataEvent fills these with the fields of the last cheque.
QLineEdit* Field(QWidget* parent, const char* name)
{
    QLineEdit* box = TextBox(parent, name, QString());
    box->setReadOnly(true);
    return box;
}

} // namespace

frmMICR::frmMICR(App& app) : m_app(app)
{
    // Made before anything else, since the handlers are attached to it here and both the buttons
    // and Form_Unload call it.
    OPOSMICR1 = app.Controls().MakeMicr();
    opos::EventHandlers handlers;
    // The handlers capture this page, so none of them may run once the page is gone.
    handlers.dataEvent = [this](int32_t status) { OPOSMICR1_DataEvent(status); };
    handlers.directIOEvent = [this](int32_t number, int32_t& data, std::u16string& text) {
        // The control speaks UTF-16 and the page QString, so the text is converted for the handler
        // and converted back afterwards; without the way back, a change made in the handler would
        // not reach the service. The number in data needs no such step, as it is passed by
        // reference.
        QString s = Conversions::FromU16(text);
        OPOSMICR1_DirectIOEvent(number, data, s);
        text = Conversions::ToU16(s);
    };
    // The response travels by reference all the way, so whatever it holds when the handler returns
    // is what the service gets.
    handlers.errorEvent = [this](int32_t rc, int32_t rce, int32_t locus, int32_t& response) {
        OPOSMICR1_ErrorEvent(rc, rce, locus, response);
    };
    handlers.statusUpdateEvent = [this](int32_t data) { OPOSMICR1_StatusUpdateEvent(data); };
    OPOSMICR1->SetEventHandlers(std::move(handlers));

    setObjectName(T("frmMICR"));
    setWindowTitle(T("MICR Examples"));

    lblDeviceName = Label(this, "lblDeviceName", T("Device To Open"));
    cboDeviceName = Combo(this, "cboDeviceName");
    cboDeviceName->setEditText(T("Pull Down For List Or Type Name"));
    lblTimeOut = Label(this, "lblTimeOut", T("TimeOut"));
    txtTimeOut = TextBox(this, "txtTimeOut", T("10000"));
    cmdOpenMICR = Button(this, "cmdOpenMICR", T("Open MICR"), [this] { cmdOpenMICR_Click(); });
    cmdClaimMICR = Button(this, "cmdClaimMICR", T("Claim MICR"), [this] { cmdClaimMICR_Click(); });
    cmdEnableMICR = Button(this, "cmdEnableMICR", T("Enable MICR"), [this] { cmdEnableMICR_Click(); });
    cmdDisableMICR = Button(this, "cmdDisableMICR", T("Disable MICR"), [this] { cmdDisableMICR_Click(); });
    cmdReleaseMICR = Button(this, "cmdReleaseMICR", T("Release MICR"), [this] { cmdReleaseMICR_Click(); });
    cmdCloseMICR = Button(this, "cmdCloseMICR", T("Close MICR"), [this] { cmdCloseMICR_Click(); });
    cmdDataEventEnabled =
        Button(this, "cmdDataEventEnabled", T("Enable Data Event"), [this] { cmdDataEventEnabled_Click(); });
    cmdMICRBegInsert = Button(this, "cmdMICRBegInsert", T("Begin Insertion"), [this] { cmdMICRBegInsert_Click(); });
    cmdMICREndInsert = Button(this, "cmdMICREndInsert", T("End Insertion"), [this] { cmdMICREndInsert_Click(); });
    cmdMICRBegRmvl = Button(this, "cmdMICRBegRmvl", T("Begin Removal"), [this] { cmdMICRBegRmvl_Click(); });
    cmdMICREndRmvl = Button(this, "cmdMICREndRmvl", T("End Removal"), [this] { cmdMICREndRmvl_Click(); });
    chkMICRPowerNotify =
        CheckBox(this, "chkMICRPowerNotify", T("Power Notify"), [this] { chkMICRPowerNotify_Click(); });
    chkMICRPowerNotify->setEnabled(false); // until an Open
    cmdMICROther = Button(this, "cmdMICROther", T("Statistics"), [this] { cmdMICROther_Click(); });
    cmdCloseForm = Button(this, "cmdCloseForm", T("Close Form"), [this] { cmdCloseForm_Click(); });
    txtRawMICRData = Field(this, "txtRawMICRData");
    txtBankNumber = Field(this, "txtBankNumber");
    txtTransitNumber = Field(this, "txtTransitNumber");
    txtAccountNumber = Field(this, "txtAccountNumber");
    txtSerialNumber = Field(this, "txtSerialNumber");
    txtCheckType = Field(this, "txtCheckType");

    // geometry: the device on top, its life cycle and the cheque's steps side by side, the fields
    // of the last cheque below
    auto* device = new QGridLayout;
    device->addWidget(lblDeviceName, 0, 0);
    device->addWidget(cboDeviceName, 0, 1);
    device->addWidget(lblTimeOut, 1, 0);
    device->addWidget(txtTimeOut, 1, 1);
    device->setColumnStretch(1, 1);

    auto* life = new QVBoxLayout;
    for (QWidget* w : std::initializer_list<QWidget*>{cmdOpenMICR, cmdClaimMICR, cmdEnableMICR, cmdDisableMICR,
                                                      cmdReleaseMICR, cmdCloseMICR, chkMICRPowerNotify})
        life->addWidget(w);
    auto* cheque = new QVBoxLayout;
    for (QWidget* w : std::initializer_list<QWidget*>{cmdDataEventEnabled, cmdMICRBegInsert, cmdMICREndInsert,
                                                      cmdMICRBegRmvl, cmdMICREndRmvl, cmdMICROther})
        cheque->addWidget(w);
    cheque->addStretch();

    auto* fields = new QFormLayout;
    fields->addRow(Label(this, "Label1", T("Raw MICR Data")), txtRawMICRData);
    fields->addRow(Label(this, "Label2", T("Bank Number")), txtBankNumber);
    fields->addRow(Label(this, "Label3", T("Transit Number")), txtTransitNumber);
    fields->addRow(Label(this, "Label4", T("Account Number")), txtAccountNumber);
    fields->addRow(Label(this, "Label5", T("Serial Number")), txtSerialNumber);
    fields->addRow(Label(this, "Label6", T("Check Type")), txtCheckType);

    auto* columns = new QHBoxLayout;
    columns->addLayout(life);
    columns->addSpacing(12);
    columns->addLayout(cheque);
    columns->addSpacing(12);
    columns->addLayout(fields, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(cmdCloseForm);

    // Built with the page as parent, which installs it as the window's layout. The layouts above
    // have no parent until addLayout hands them over; from then on Qt owns them and deletes them
    // with the page.
    auto* page = new QVBoxLayout(this);
    page->addLayout(device);
    page->addLayout(columns, 1);
    page->addLayout(bottom);
    resize(720, 320);
}

frmMICR::~frmMICR() = default;

frm_Sample& frmMICR::Main()
{
    return m_app.Main();
}

void frmMICR::Log(int32_t rc, const QString& text)
{
    // Has to run before the next line, which reads the description of this code from MyErrDesc.
    Main().WhatError(rc);
    Main().AddStatusLine(T(":  Result of ") + text + T(":  ") + Main().MyErrDesc);
}

// Raised and activated as well as shown, because the page may already be open behind another
// window, where show() alone changes nothing.
void frmMICR::Display()
{
    m_app.PlaceBesideMain(*this);
    show();
    raise();
    activateWindow();
}

void frmMICR::Unload()
{
    // Unload can be reached by the button and by closeEvent. The flag lets the closing work run
    // once, and it is set before Form_Unload so that a nested call returns here.
    if (m_unloaded)
        return;
    m_unloaded = true;
    Form_Unload();
    // Comes last, after the device is closed: once the application has been told, nothing in this
    // method uses the page any more.
    m_app.Unloaded(this);
}

void frmMICR::closeEvent(QCloseEvent* event)
{
    // After this call only the event is touched, no member of the page.
    Unload();
    event->accept();
}

void frmMICR::Form_Load()
{
    Registry::LoadDeviceNames(m_app, T("MICR"), cboDeviceName, this, m_found);
    // Picks the first configured device so that Open has a name ready; with an empty list there is
    // no item 0 to take.
    if (cboDeviceName->count() > 0) {
        cboDeviceName->setCurrentIndex(0);
        cboDeviceName->setEditText(cboDeviceName->itemText(0));
    }
}

void frmMICR::Form_Unload()
{
    // Closes only what is still open, so a page whose device was never opened or is already closed
    // makes no call. Unlike the Close button this writes no line.
    if (OPOSMICR1->State() != OPOS_S_CLOSED)
        OPOSMICR1->Close();
}

void frmMICR::cmdCloseForm_Click()
{
    Unload();
}

// Reads the time-out for insertion and removal. When the number does not fit in 32 bits the user
// gets a box and the result is false, and the callers then leave the device alone and log nothing.
bool frmMICR::TimeOut(int32_t* ms)
{
    bool fits = true;
    *ms = Conversions::Leading(txtTimeOut->text(), &fits);
    if (!fits)
        m_app.Prompt().MessageBox(T("The time-out must be a number of milliseconds from ") + Plain(INT32_MIN) +
                                  T(" to ") + Plain(INT32_MAX) + T("."));
    return fits;
}

void frmMICR::cmdOpenMICR_Click()
{
    // The combo can be edited, so the name may be one picked from the list or one typed by hand.
    const int32_t rc = OPOSMICR1->Open(cboDeviceName->currentText());
    chkMICRPowerNotify->setEnabled(true);
    Log(rc, T("MICR.Open"));
}

void frmMICR::cmdClaimMICR_Click()
{
    int32_t timeout = 0;
    // Stricter than TimeOut: the text as a whole must be a number, otherwise no claim is tried.
    // Negative numbers pass this check; in OPOS a claim time-out of -1 waits without limit.
    if (!Conversions::Whole(txtTimeOut->text(), &timeout)) {
        m_app.Prompt().MessageBox(T("The claim time-out must be a whole number of milliseconds (") +
                                  Plain(INT32_MIN) + T(" to ") + Plain(INT32_MAX) + T(")."));
        return;
    }
    Log(OPOSMICR1->Claim(timeout), T("MICR.Claim"));
}

void frmMICR::cmdEnableMICR_Click()
{
    OPOSMICR1->SetDeviceEnabled(true);
    // Setting a property returns nothing, so the outcome is fetched from ResultCode straight
    // after, before another operation can replace it. The same holds for the other property writes
    // on this page.
    Log(OPOSMICR1->ResultCode(), T("MICR.Enable"));
}

void frmMICR::cmdDisableMICR_Click()
{
    OPOSMICR1->SetDeviceEnabled(false);
    Log(OPOSMICR1->ResultCode(), T("MICR.Disable"));
}

void frmMICR::cmdDataEventEnabled_Click()
{
    // OPOS switches this property off again when it delivers a data event, so the button is needed
    // once for each cheque and not just once after enabling.
    OPOSMICR1->SetPropertyNumber("DataEventEnabled", 1);
    Log(OPOSMICR1->ResultCode(), T("MICR.DataEventEnabled"));
}

void frmMICR::chkMICRPowerNotify_Click()
{
    // The box gives 1 or 0, which are the OPOS values for notification on and off. OPOS accepts
    // the change only while the device is disabled, so ticking the box after Enable logs an error
    // code.
    OPOSMICR1->SetPropertyNumber("PowerNotify", Value(chkMICRPowerNotify));
    Log(OPOSMICR1->ResultCode(), T("OPOSMICR1.PowerNotify"));
}

// Starts insertion mode and waits up to the time-out for a cheque. End Insertion is the second
// half of the pair and takes the device out of that mode; removal works the same way with its own
// two buttons.
void frmMICR::cmdMICRBegInsert_Click()
{
    int32_t timeout = 0;
    if (TimeOut(&timeout))
        Log(OPOSMICR1->BeginInsertion(timeout), T("MICR.BeginInsertion"));
}

void frmMICR::cmdMICREndInsert_Click()
{
    Log(OPOSMICR1->EndInsertion(), T("MICR.EndInsertion"));
}

void frmMICR::cmdMICRBegRmvl_Click()
{
    int32_t timeout = 0;
    if (TimeOut(&timeout))
        Log(OPOSMICR1->BeginRemoval(timeout), T("MICR.BeginRemoval"));
}

void frmMICR::cmdMICREndRmvl_Click()
{
    Log(OPOSMICR1->EndRemoval(), T("MICR.EndRemoval"));
}

void frmMICR::cmdReleaseMICR_Click()
{
    Log(OPOSMICR1->ReleaseDevice(), T("MICR.ReleaseDevice"));
}

void frmMICR::cmdCloseMICR_Click()
{
    // Goes first because it works on the control and its box while the device is still open; after
    // Close the control would refuse property access.
    DisableForClose(*OPOSMICR1, chkMICRPowerNotify);
    Log(OPOSMICR1->Close(), T("MICR.Close"));
}

void frmMICR::cmdMICROther_Click()
{
    m_app.Statistics().Display(1);
}

// The event carries no cheque data itself: the fields wait in the control's properties and are
// copied to the boxes here. A part that could not be picked out of the raw data is an empty string
// in OPOS, which also clears what the last cheque left in that box.
void frmMICR::OPOSMICR1_DataEvent(int32_t Status)
{
    (void)Status; // unused
    Main().AddStatusLine(T(":  DataEvent"));
    txtRawMICRData->setText(OPOSMICR1->GetPropertyString("RawData"));
    txtBankNumber->setText(OPOSMICR1->GetPropertyString("BankNumber"));
    txtTransitNumber->setText(OPOSMICR1->GetPropertyString("TransitNumber"));
    txtAccountNumber->setText(OPOSMICR1->GetPropertyString("AccountNumber"));
    txtSerialNumber->setText(OPOSMICR1->GetPropertyString("SerialNumber"));
    txtCheckType->setText(Plain(OPOSMICR1->GetPropertyNumber("CheckType")));
}

// Only logs. The number and the text are not changed, so the service gets back what it sent.
void frmMICR::OPOSMICR1_DirectIOEvent(int32_t EventNumber, int32_t& pData, QString& pString)
{
    Main().AddStatusLine(T(": DirectIOEvent: ") + Signed(EventNumber) + T("; ") + Signed(pData) + T("; ") + pString);
}

void frmMICR::OPOSMICR1_ErrorEvent(int32_t ResultCode, int32_t ResultCodeExtended, int32_t ErrorLocus,
                                   int32_t& pErrorResponse)
{
    Main().LogErrorEvent(ResultCode, ResultCodeExtended, ErrorLocus, pErrorResponse, true);
    // the response stays as the service offered it
}

void frmMICR::OPOSMICR1_StatusUpdateEvent(int32_t Data)
{
    // Stays empty for codes other than the two named below; the line then ends after the colon and
    // the number alone tells what happened, as with 2002.
    QString text;
    if (Data == 2001)
        text = T("MICR OPOS_SUE_POWER_ONLINE");
    else if (Data == 2003)
        text = T("MICR OPOS_SUE_POWER_OFFLINE");
    Main().AddStatusLine(T("-StatusUpdateEvent: ") + Signed(Data) + T(" : ") + text);
}

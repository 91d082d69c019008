/*
 * Drives two cash drawer controls from one page, each with its own column of buttons. A click
 * calls the matching control, and the result code goes through Log, which has the main window turn
 * it into words and append a status line. Status events come the other way: the control calls a
 * lambda set in the constructor, and StatusUpdate names the code in a status line. The PowerNotify
 * boxes follow the life cycle, unusable until that drawer's Open has succeeded. Closing by button
 * or by window frame ends in Unload, which does its work once.
 */
#include "testapp/frmCashDrawer.h"

#include "testapp/App.h"
#include "testapp/Conversions.h"
#include "testapp/Forms.h"
#include "testapp/Registry.h"
#include "testapp/frm_Sample.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Forms;
using Conversions::Signed;

namespace {

// Each byte becomes one character, so the literals passed here have to stay Latin-1; a UTF-8
// letter of two bytes would show as two characters.
QString T(const char* s)
{
    return QString::fromLatin1(s);
}

} // namespace

frmCashDrawer::frmCashDrawer(App& app) : m_app(app)
{
    // Both controls exist before the first button is built, because the click handlers use them
    // without a null check.
    OPOSCashDrawer1 = app.Controls().MakeDrawer();
    OPOSCashDrawer2 = app.Controls().MakeDrawer();
    opos::EventHandlers one, two;
    // The lambdas keep a bare pointer to the page. That holds because the page owns both controls
    // through unique_ptr, so they go when it goes.
    one.statusUpdateEvent = [this](int32_t data) { OPOSCashDrawer1_StatusUpdateEvent(data); };
    two.statusUpdateEvent = [this](int32_t data) { OPOSCashDrawer2_StatusUpdateEvent(data); };
    OPOSCashDrawer1->SetEventHandlers(std::move(one));
    OPOSCashDrawer2->SetEventHandlers(std::move(two));

    setObjectName(T("frmCashDrawer"));
    setWindowTitle(T("Cash Drawer Examples"));
    lblDeviceName = Label(this, "lblDeviceName", T("Device To Open"));
    cboDeviceName = Combo(this, "cboDeviceName");
    cboDeviceName->setEditText(T("Pull Down For List Or Type Name"));
    Label1 = Label(this, "Label1", T("Drawer 1"));
    Label2 = Label(this, "Label2", T("Drawer 2"));
    cmdOpenSOCashDrawer1 = Button(this, "cmdOpenSOCashDrawer1", T("Open"), [this] { cmdOpenSOCashDrawer1_Click(); });
    cmdOpenSOCashDrawer2 = Button(this, "cmdOpenSOCashDrawer2", T("Open"), [this] { cmdOpenSOCashDrawer2_Click(); });
    cmdCashDrawer1Enable = Button(this, "cmdCashDrawer1Enable", T("Enable"), [this] { cmdCashDrawer1Enable_Click(); });
    cmdCashDrawer2Enable = Button(this, "cmdCashDrawer2Enable", T("Enable"), [this] { cmdCashDrawer2Enable_Click(); });
    cmdCashDrawer1Kick = Button(this, "cmdCashDrawer1Kick", T("Open Drawer"), [this] { cmdCashDrawer1Kick_Click(); });
    cmdCashDrawer2Kick = Button(this, "cmdCashDrawer2Kick", T("Open Drawer"), [this] { cmdCashDrawer2Kick_Click(); });
    cmdCashDrawer1Disable =
        Button(this, "cmdCashDrawer1Disable", T("Disable"), [this] { cmdCashDrawer1Disable_Click(); });
    cmdCashDrawer2Disable =
        Button(this, "cmdCashDrawer2Disable", T("Disable"), [this] { cmdCashDrawer2Disable_Click(); });
    cmdCashDrawer1Close = Button(this, "cmdCashDrawer1Close", T("Close"), [this] { cmdCashDrawer1Close_Click(); });
    cmdCashDrawer2Close = Button(this, "cmdCashDrawer2Close", T("Close"), [this] { cmdCashDrawer2Close_Click(); });
    ChkPowerNotify1 = CheckBox(this, "ChkPowerNotify1", T("Drawer 1 PowerNotify"), [this] { ChkPowerNotify1_Click(); });
    ChkPowerNotify2 = CheckBox(this, "ChkPowerNotify2", T("Drawer 2 PowerNotify"), [this] { ChkPowerNotify2_Click(); });
    // Setting PowerNotify needs an open control, so each box waits for its own drawer's successful
    // Open.
    ChkPowerNotify1->setEnabled(false);
    ChkPowerNotify2->setEnabled(false);
    Frame1 = Frame(this, "Frame1", T("DeviceDescriptions"));
    Frame2 = Frame(Frame1, "Frame2", T("Control"));
    Frame3 = Frame(Frame1, "Frame3", T("Service"));
    txtControlDescription = TextBox(Frame2, "txtControlDescription", QString());
    txtServiceDescription = TextBox(Frame3, "txtServiceDescription", QString());
    // the service's description, whole
    WideEnoughFor(txtServiceDescription,
                  T("OPOS Service Object for POSPrinter/MICR/CashDrawer/CheckScanner, v1.14.1.21, (c) KRV contributors"));
    cmdCloseForm = Button(this, "cmdCloseForm", T("Close Form"), [this] { cmdCloseForm_Click(); });

    // geometry: the device name on top, the two drawer columns framed side by side, the
    // descriptions below
    auto* device = new QHBoxLayout;
    device->addWidget(lblDeviceName);
    device->addWidget(cboDeviceName, 1);
    // Builds one framed column. The buttons were created as children of the page; adding them to
    // the frame's layout makes the frame their parent, so they move and are deleted with it.
    auto column = [this](QLabel* head, std::initializer_list<QWidget*> widgets) {
        auto* frame = new QGroupBox(this);
        auto* v = new QVBoxLayout(frame);
        head->setAlignment(Qt::AlignCenter);
        v->addWidget(head);
        for (QWidget* w : widgets)
            v->addWidget(w);
        return frame;
    };
    auto* drawers = new QHBoxLayout;
    drawers->addWidget(column(Label1, {cmdOpenSOCashDrawer1, cmdCashDrawer1Enable, cmdCashDrawer1Kick,
                                       cmdCashDrawer1Disable, cmdCashDrawer1Close, ChkPowerNotify1}));
    drawers->addWidget(column(Label2, {cmdOpenSOCashDrawer2, cmdCashDrawer2Enable, cmdCashDrawer2Kick,
                                       cmdCashDrawer2Disable, cmdCashDrawer2Close, ChkPowerNotify2}));
    (new QVBoxLayout(Frame2))->addWidget(txtControlDescription);
    (new QVBoxLayout(Frame3))->addWidget(txtServiceDescription);
    auto* descriptions = new QVBoxLayout(Frame1);
    descriptions->addWidget(Frame2);
    descriptions->addWidget(Frame3);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(cmdCloseForm);
    auto* page = new QVBoxLayout(this);
    page->addLayout(device);
    page->addLayout(drawers);
    page->addWidget(Frame1);
    page->addLayout(bottom);
    resize(520, 460);
}

frmCashDrawer::~frmCashDrawer() = default;

frm_Sample& frmCashDrawer::Main()
{
    return m_app.Main();
}

// WhatError has to run before the line is put together, because MyErrDesc, the text for this rc,
// is read straight afterwards. The text passed in supplies the middle, as in ":  Result of
// CashDrawer1.Open:  " followed by the description.
void frmCashDrawer::Log(int32_t rc, const QString& text)
{
    Main().WhatError(rc);
    Main().AddStatusLine(T(":  Result of ") + text + Main().MyErrDesc);
}

void frmCashDrawer::Display()
{
    m_app.PlaceBesideMain(*this);
    show();
    raise();
    activateWindow();
}

void frmCashDrawer::Unload()
{
    if (m_unloaded)
        return;
    // Set before the work starts, so that a closeEvent arriving while Form_Unload or Unloaded runs
    // returns at once instead of unloading twice.
    m_unloaded = true;
    Form_Unload();
    m_app.Unloaded(this);
}

void frmCashDrawer::closeEvent(QCloseEvent* event)
{
    // Covers closing by the window frame; after the Close Form button has already unloaded the
    // page, this call does nothing.
    Unload();
    event->accept();
}

void frmCashDrawer::Form_Load()
{
    Registry::LoadDeviceNames(m_app, T("CashDrawer"), cboDeviceName, this, m_found);
    if (cboDeviceName->count() > 0) {
        // An editable combo box that gets its first entry while empty already stands at index 0,
        // so setCurrentIndex alone may change nothing. Setting the edit text as well replaces the
        // prompt put there by the constructor. With no devices found, this step is skipped.
        cboDeviceName->setCurrentIndex(0);
        cboDeviceName->setEditText(cboDeviceName->itemText(0));
    }
}

void frmCashDrawer::Form_Unload()
{
    // drawer 1 if it is open, else drawer 2 (destroying the page closes the other anyway)
    if (OPOSCashDrawer1->State() != OPOS_S_CLOSED)
        OPOSCashDrawer1->Close();
    else if (OPOSCashDrawer2->State() != OPOS_S_CLOSED)
        OPOSCashDrawer2->Close();
}

void frmCashDrawer::cmdCloseForm_Click()
{
    Unload();
}

void frmCashDrawer::cmdOpenSOCashDrawer1_Click()
{
    // The name is taken from the edit text, so a typed name works as well as one from the list.
    const int32_t rc = OPOSCashDrawer1->Open(cboDeviceName->currentText());
    // A failed Open leaves the box as it was, so a second Open refused on a drawer that is already
    // open does not take its PowerNotify box away.
    if (rc == OPOS_SUCCESS)
        ChkPowerNotify1->setEnabled(true);
    Log(rc, T("CashDrawer1.Open:  "));
    // Read after the attempt whatever its result. Opening drawer 2 does not touch these two boxes,
    // so they describe drawer 1.
    txtControlDescription->setText(OPOSCashDrawer1->GetPropertyString("ControlObjectDescription"));
    txtServiceDescription->setText(OPOSCashDrawer1->GetPropertyString("ServiceObjectDescription"));
}

void frmCashDrawer::cmdOpenSOCashDrawer2_Click()
{
    const int32_t rc = OPOSCashDrawer2->Open(cboDeviceName->currentText());
    if (rc == OPOS_SUCCESS)
        ChkPowerNotify2->setEnabled(true);
    Log(rc, T("CashDrawer2Open:  "));
}

void frmCashDrawer::cmdCashDrawer1Enable_Click()
{
    // Enabling is a property write without a return value, so the outcome is fetched from
    // ResultCode right after it, before another call can replace it.
    OPOSCashDrawer1->SetDeviceEnabled(true);
    Log(OPOSCashDrawer1->ResultCode(), T("CashDrawer1.Enable:  "));
}

void frmCashDrawer::cmdCashDrawer2Enable_Click()
{
    OPOSCashDrawer2->SetDeviceEnabled(true);
    Log(OPOSCashDrawer2->ResultCode(), T("CashDrawer2.Enable:  "));
}

void frmCashDrawer::cmdCashDrawer1Disable_Click()
{
    OPOSCashDrawer1->SetDeviceEnabled(false);
    Log(OPOSCashDrawer1->ResultCode(), T("CashDrawer1.Disable:  "));
}

void frmCashDrawer::cmdCashDrawer2Disable_Click()
{
    OPOSCashDrawer2->SetDeviceEnabled(false);
    Log(OPOSCashDrawer2->ResultCode(), T("CashDrawer2.Disable:  "));
}

void frmCashDrawer::cmdCashDrawer1Kick_Click()
{
    // OpenDrawer is a method and returns its own result code, so ResultCode is not needed here.
    Log(OPOSCashDrawer1->OpenDrawer(), T("CashDrawer1.OpenDrawer:  "));
}

void frmCashDrawer::cmdCashDrawer2Kick_Click()
{
    Log(OPOSCashDrawer2->OpenDrawer(), T("CashDrawer2.OpenDrawer:  "));
}

void frmCashDrawer::ChkPowerNotify1_Click()
{
    // The tick becomes the property value: 0 switches power notification off, 1 switches it on. A
    // click while the device refuses the change still leaves the box ticked; the logged result
    // tells the difference.
    OPOSCashDrawer1->SetPropertyNumber("PowerNotify", Value(ChkPowerNotify1));
    Log(OPOSCashDrawer1->ResultCode(), T("CashDrawer1.PowerNotify:  "));
}

void frmCashDrawer::ChkPowerNotify2_Click()
{
    OPOSCashDrawer2->SetPropertyNumber("PowerNotify", Value(ChkPowerNotify2));
    Log(OPOSCashDrawer2->ResultCode(), T("CashDrawer2.PowerNotify:  "));
}

void frmCashDrawer::cmdCashDrawer1Close_Click()
{
    ::DisableForClose(*OPOSCashDrawer1, ChkPowerNotify1);
    Log(OPOSCashDrawer1->Close(), T("CashDrawer1.Close:  "));
}

void frmCashDrawer::cmdCashDrawer2Close_Click()
{
    ::DisableForClose(*OPOSCashDrawer2, ChkPowerNotify2);
    Log(OPOSCashDrawer2->Close(), T("CashDrawer2.Close:  "));
    SetValue(ChkPowerNotify2, 0); // still ticked (the drawer was not enabled): its Click meets a closed drawer
    // Back to the state the constructor gave it, until the next successful Open.
    ChkPowerNotify2->setEnabled(false);
}

// Shared by both drawers' events, with the drawer number as the only difference. Drawer 2
// reporting 1 ends its line with "Drawer 2 CASH_SUE_DRAWEROPEN". A code without a case leaves the
// name null, and the line then carries just the number, without the drawer.
void frmCashDrawer::StatusUpdate(int drawer, int32_t Data)
{
    const char* what = nullptr;
    switch (Data) {
    case 0:
        what = "CASH_SUE_DRAWERCLOSED";
        break;
    case 1:
        what = "CASH_SUE_DRAWEROPEN";
        break;
    case 2001:
        what = "OPOS_SUE_POWER_ONLINE";
        break;
    case 2003:
        what = "OPOS_SUE_POWER_OFFLINE";
        break;
    case 2004:
        what = "OPOS_SUE_POWER_OFF_OFFLINE";
        break;
    default:
        break;
    }
    const QString text = what ? T("Drawer ") + QString::number(drawer) + QLatin1Char(' ') + T(what) : QString();
    Main().AddStatusLine(T("-StatusUpdateEvent: ") + Signed(Data) + T(" : ") + text);
}

void frmCashDrawer::OPOSCashDrawer1_StatusUpdateEvent(int32_t Data)
{
    StatusUpdate(1, Data);
}

void frmCashDrawer::OPOSCashDrawer2_StatusUpdateEvent(int32_t Data)
{
    StatusUpdate(2, Data);
}

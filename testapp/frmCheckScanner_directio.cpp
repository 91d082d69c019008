// The check scanner page's DirectIO: the image link's role (after every claim and on the Server
// box), the list of requests the service offers about itself, a chosen request with its number
// and text, and the fixed test command. What it reads of the list and of a typed request:
// testapp/PageInput.h.
#include "testapp/frmCheckScanner.h"

#include "testapp/App.h"
#include "testapp/Conversions.h"
#include "testapp/Forms.h"
#include "testapp/PageInput.h"
#include "testapp/frm_Sample.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalBlocker>

using Conversions::Fixed;
using Conversions::FreshFixed;
using Conversions::Plain;
using PageInput::kRequestBuffer;

namespace {

constexpr int32_t kTestCommand = 0x707F;

QString T(const char* s)
{
    return QString::fromLatin1(s);
}

} // namespace

void frmCheckScanner::chkServer_Click()
{
    const bool server = Forms::Value(chkServer) == 1;
    int32_t data = 0;
    QString text;
    const int32_t rc = OPOSCheckScanner1->DirectIO(server ? 2 : 1, data, text);
    Log(rc, T(":  Result of CheckScanner.DirectIO.") + (server ? T("Server:  ") : T("Client:  ")));
}

void frmCheckScanner::LoadDirectIOList()
{
    const PageInput::DirectIOList list = PageInput::ReadDirectIOList(
        [this](int32_t command, int32_t& data, QString& text) { return OPOSCheckScanner1->DirectIO(command, data, text); });
    if (!list.status.isEmpty())
        txtDIOStatus->setText(list.status);
    if (!list.read)
        return;
    const QSignalBlocker quiet(lstDIORequests); // no Click while the list is rebuilt
    lstDIORequests->clear();
    lstDIORequests->addItems(list.names);
    DIOCommands = list.commands;
}

void frmCheckScanner::lstDIORequests_Click()
{
    txtDIOStatus->setText(Plain(lstDIORequests->currentRow()));
}

void frmCheckScanner::cmdDirectIO_Click()
{
    PageInput::DirectIORequest request;
    switch (PageInput::ReadDirectIORequest(txtDIOStrIn->text(), txtDIOIntIn->text(), lstDIORequests->currentRow(),
                                           lstDIORequests->count(), DIOCommands, &request)) {
    case PageInput::RequestFault::NotWhole:
        m_app.Prompt().MessageBox(Conversions::WholeWanted(T("The DirectIO input")));
        return;
    case PageInput::RequestFault::NoRequest:
        txtDIOStatus->setText(T("No request chosen: nothing sent"));
        return;
    case PageInput::RequestFault::None:
        break;
    }
    const int32_t rc = OPOSCheckScanner1->DirectIO(request.command, request.data, request.buffer);
    Log(rc, T(":  Result of CheckScanner1.DirectIO:  "));
    txtDIOIntOut->setText(Plain(request.data));
    txtDIOStrOut->setText(Fixed(request.buffer, kRequestBuffer));
}

void frmCheckScanner::cmdDirectTest_Click()
{
    int32_t data = 0;
    QString buffer = FreshFixed(kRequestBuffer);
    Log(OPOSCheckScanner1->DirectIO(kTestCommand, data, buffer), T(":  Result of CheckScanner.DirectIO:0x707f  "));
}

// The check scanner page's DirectIO: the image link's role (after every claim and on the Server
// box), the list of requests the service offers about itself, a chosen request with its number
// and text, and the fixed test command. Strings go in fixed-length buffers: 128 characters for the
// list, 1024 for a request.
#include "testapp/frmCheckScanner.h"

#include "testapp/App.h"
#include "testapp/Conversions.h"
#include "testapp/Forms.h"
#include "testapp/frm_Sample.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalBlocker>

using Conversions::Fixed;
using Conversions::FreshFixed;
using Conversions::Plain;

namespace {

constexpr qsizetype kListBuffer = 128;
constexpr qsizetype kRequestBuffer = 1024;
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
    QString buffer = FreshFixed(kListBuffer);
    int32_t count = 0;
    QString text = buffer;
    int32_t rc = OPOSCheckScanner1->DirectIO(-1, count, text);
    buffer = Fixed(text, kListBuffer);
    if (rc != OPOS_SUCCESS) {
        txtDIOStatus->setText(T("Failure Obtaining DIO list"));
        return;
    }
    if (count <= 0) {
        txtDIOStatus->setText(T("No DIO list entries"));
        return;
    }
    const QSignalBlocker quiet(lstDIORequests); // no Click while the list is rebuilt
    lstDIORequests->clear();
    DIOCommands.assign(static_cast<size_t>(count), 0);
    for (int32_t i = 0; i < count; ++i) {
        int32_t data = i;
        text = buffer;
        rc = OPOSCheckScanner1->DirectIO(-2, data, text);
        buffer = Fixed(text, kListBuffer);
        if (rc != OPOS_SUCCESS) {
            txtDIOStatus->setText(T("Failure on Item ") + Plain(i));
            return;
        }
        lstDIORequests->addItem(buffer);
        DIOCommands[static_cast<size_t>(i)] = data;
    }
}

void frmCheckScanner::lstDIORequests_Click()
{
    txtDIOStatus->setText(Plain(lstDIORequests->currentRow()));
}

void frmCheckScanner::cmdDirectIO_Click()
{
    QString buffer = Fixed(txtDIOStrIn->text(), kRequestBuffer);
    int32_t data = 0;
    if (!WholeOrBox(txtDIOIntIn, T("The DirectIO input"), &data))
        return;
    const int n = lstDIORequests->currentRow();
    // the list may be shorter than the commands (a load that failed part-way)
    if (n < 0 || n >= lstDIORequests->count() || static_cast<size_t>(n) >= DIOCommands.size()) {
        txtDIOStatus->setText(T("No request chosen: nothing sent"));
        return;
    }
    const int32_t rc = OPOSCheckScanner1->DirectIO(DIOCommands[static_cast<size_t>(n)], data, buffer);
    buffer = Fixed(buffer, kRequestBuffer);
    Log(rc, T(":  Result of CheckScanner1.DirectIO:  "));
    txtDIOIntOut->setText(Plain(data));
    txtDIOStrOut->setText(buffer);
}

void frmCheckScanner::cmdDirectTest_Click()
{
    int32_t data = 0;
    QString buffer = FreshFixed(kRequestBuffer);
    Log(OPOSCheckScanner1->DirectIO(kTestCommand, data, buffer), T(":  Result of CheckScanner.DirectIO:0x707f  "));
}

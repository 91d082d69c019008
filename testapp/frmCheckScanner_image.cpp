// The check scanner page's image functions: the view of the image data (its length, the codes of
// its first 16 characters, the document size), Save As, which writes the image data byte for byte,
// and the image port, set by print data through the printer page's control object.
#include "testapp/frmCheckScanner.h"

#include "testapp/App.h"
#include "testapp/Conversions.h"
#include "testapp/frmPrinter.h"
#include "testapp/frm_Sample.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>

#include <array>

using Conversions::Ansi;
using Conversions::Plain;

namespace {

// How many leading characters of the image data the view shows as codes; the length box still gets
// the full size.
constexpr qsizetype kViewCodes = 16;
constexpr int32_t kReceipt = 2;

QString T(const char* s)
{
    return QString::fromLatin1(s);
}

} // namespace

void frmCheckScanner::cmdImageData_Click()
{
    const QString data = OPOSCheckScanner1->GetPropertyString("ImageData");
    Log(OPOSCheckScanner1->ResultCode(), T(":  Result of CheckScanner.ImageData:  "));
    txtDataLength->setText(Plain(data.size()));
    // With no image data the handler stops here, so the document width and height boxes keep what
    // they showed before.
    if (data.isEmpty()) {
        txtImageData->setText(T("<Null String>"));
        return;
    }
    QString view;
    for (QChar c : QStringView(data).left(kViewCodes)) { // fewer when there are fewer
        // Preset to a question mark because the result of AnsiCode is not checked here: a
        // character outside the ANSI table must not end the view.
        uint8_t code = '?';
        Conversions::AnsiCode(c, &code);
        view += Conversions::Hex(code) + QLatin1Char(' ');
    }
    txtImageData->setText(view);
    txtDocWidth->setText(Plain(OPOSCheckScanner1->GetPropertyNumber("DocumentWidth")));
    txtDocHeight->setText(Plain(OPOSCheckScanner1->GetPropertyNumber("DocumentHeight")));
}

bool frmCheckScanner::WriteImageBytes(QIODevice& file, const QString& data)
{
    std::array<char, kSaveBlock> block;
    // For 1300 characters the blocks are 512, 512 and 276 bytes; empty data never enters the loop
    // and counts as written.
    for (qsizetype at = 0; at < data.size(); at += kSaveBlock) {
        const qsizetype n = std::min(kSaveBlock, data.size() - at);
        qsizetype made = 0;
        bool inTable = true;
        for (; made < n; ++made) {
            uint8_t code = 0;
            if (!Conversions::AnsiCode(data[at + made], &code)) {
                inTable = false;
                break;
            }
            block[static_cast<size_t>(made)] = static_cast<char>(code);
        }
        // Runs before the table check below, so the good start of a broken block still reaches the
        // file. If the character at index 600 has no code, 512 and then 88 bytes are written
        // before the result is false.
        if (made > 0 && file.write(block.data(), made) != made)
            return false;
        if (!inTable)
            return false;
    }
    return true;
}

void frmCheckScanner::mnuSaveAs_Click()
{
    txtMessages->setText(T("Starting file write"));
    const QString data = OPOSCheckScanner1->GetPropertyString("ImageData");
    const int32_t rc = OPOSCheckScanner1->ResultCode();
    if (rc != OPOS_SUCCESS) {
        Log(rc, T(":  Result of CheckScanner.ImageData:  "));
        return;
    }
    const QString fileName = m_app.Prompt().SaveFileName(this);
    if (fileName.isEmpty())
        return; // cancelled
    QFile file(fileName); // closed on every way out
    // Truncate empties an existing file at once, even if a later write fails. Unbuffered passes
    // each block straight to the system, so the count from write() tells of a failure at that
    // block.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return;
    if (!WriteImageBytes(file, data))
        return;
    // Closed by hand, before the destructor would do it, so that an error from closing is still
    // seen by the check below.
    file.close();
    if (file.error() != QFileDevice::NoError)
        return;
    txtMessages->setText(T("File Written"));
}

void frmCheckScanner::cmdImagePort_Click()
{
    // Four characters: two fixed command bytes, then 1 or 0 for the secondary choice and 1 or 0
    // for the image port box. With both set the bytes are 1D B1 01 01. Ansi keeps 0xB1 as the
    // character that stands for that byte.
    const QString command = QString(Ansi(0x1D)) + Ansi(0xB1) + Ansi(optSecondary->isChecked() ? 1 : 0) +
                            Ansi(chkImagePort->isChecked() ? 1 : 0);
    // This goes through the printer page's control object, so the outcome depends on the state of
    // the printer there and not on the scanner.
    const int32_t rc = m_app.Printer().OPOSPOSPrinter1->PrintNormal(kReceipt, command);
    Log(rc, T(":  Result of setting image port:  "));
}

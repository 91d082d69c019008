// The check scanner page's image-tag builder: values typed one at a time, checked against the
// chosen TIFF field type and turned into bytes in the chosen byte order, then sent with the tag
// number as DirectIO 303 in a 1024-character record (type and count low byte first, the value,
// blanks).
#include "testapp/frmCheckScanner.h"

#include "testapp/App.h"
#include "testapp/Conversions.h"
#include "testapp/Forms.h"
#include "testapp/frm_Sample.h"

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

using Conversions::Ansi;
using Conversions::Plain;

namespace {

constexpr int32_t kSetTiffTag = 303;
constexpr qsizetype kTagBuffer = 1024;

// The numbers are the TIFF field types and equal the position in the type combo plus one, so they
// hold only as long as LoadTagTypes keeps its order.
enum TagType : int32_t {
    kByte = 1,
    kAscii = 2,
    kShort = 3,
    kLong = 4,
};

QString T(const char* s)
{
    return QString::fromLatin1(s);
}

} // namespace

// High byte first: 4660 gives 4660 / 256 = 18 and 4660 & 255 = 52, so the bytes are 18, 52. The
// division rounds toward zero, so the split is meant for values from 0 up.
QString frmCheckScanner::ShortToBytesMotorola(int32_t v)
{
    return QString(Ansi((v / 256) & 255)) + Ansi(v & 255);
}

QString frmCheckScanner::ShortToBytesIntel(int32_t v)
{
    return QString(Ansi(v & 255)) + Ansi((v / 256) & 255);
}

// Splits into two 16-bit halves, the upper one first: 70000 gives 1 and 4464, hence the bytes 0,
// 1, 17, 112. LongToBytesIntel yields the same four in reverse.
QString frmCheckScanner::LongToBytesMotorola(int32_t v)
{
    return ShortToBytesMotorola((v / 65536) & 65535) + ShortToBytesMotorola(v & 65535);
}

QString frmCheckScanner::LongToBytesIntel(int32_t v)
{
    return ShortToBytesIntel(v & 65535) + ShortToBytesIntel((v / 65536) & 65535);
}

// Motorola order is the fallback when the II button is not checked. The order is applied as a
// value is added, so changing the button later does not turn bytes already collected.
QString frmCheckScanner::ShortToBytes(int32_t v) const
{
    return optDIOITII->isChecked() ? ShortToBytesIntel(v) : ShortToBytesMotorola(v);
}

QString frmCheckScanner::LongToBytes(int32_t v) const
{
    return optDIOITII->isChecked() ? LongToBytesIntel(v) : LongToBytesMotorola(v);
}

// Bytes 1 and 44 become "1 44 ", with a blank after the last code too.
QString frmCheckScanner::TagBytesAsDecimals() const
{
    QString list;
    for (QChar c : DIOTagBytes) {
        uint8_t code = '?';
        Conversions::AnsiCode(c, &code);
        list += Plain(code) + QLatin1Char(' ');
    }
    return list;
}

// Checks the typed value against the chosen type and appends it to DIOTagBytes, so repeated calls
// build up a list of values. A refused value leaves the collected bytes as they are, clears the
// input and beeps.
void frmCheckScanner::AddImageTagValue()
{
    const int32_t type = Forms::ListIndex(cboDIOITType) + 1;
    const QString input = txtDIOInput->text();
    auto done = [this] {
        txtDIOInput->clear();
        txtDIOInput->setFocus();
    };
    auto refuse = [this] {
        txtDIOInput->clear();
        m_app.Prompt().Beep();
    };
    switch (type) {
    case kByte:
    case kShort:
    case kLong: {
        txtMessages->setText(Plain(input.size()));
        int32_t v = 0;
        const int32_t top = type == kByte ? 255 : 65535; // LONG too takes 0 to 65535 only
        if (!Conversions::Whole(input, &v) || v < 0 || v > top) {
            refuse();
            return;
        }
        // SHORT 300 adds 44, 1 in Intel order and 1, 44 in Motorola order; LONG 300 adds 44, 1, 0,
        // 0 or 0, 0, 1, 44. BYTE has no order to choose.
        DIOTagBytes += type == kByte ? QString(Ansi(v)) : type == kShort ? ShortToBytes(v) : LongToBytes(v);
        txtDIOData->setText(TagBytesAsDecimals());
        done();
        return;
    }
    case kAscii: {
        bool plain = true;
        for (QChar c : input)
            plain = plain && c.unicode() < 128;
        if (plain) {
            DIOTagBytes += input;
            txtDIOData->setText(DIOTagBytes);
        } else {
            refuse();
        }
        // Reached after a refusal as well, so for ASCII the focus returns to the input box either
        // way; a refused number returns earlier and leaves the focus alone.
        done();
        return;
    }
    default: // the other types take no value here
        return;
    }
}

void frmCheckScanner::cmdDIOITAdd_Click()
{
    AddImageTagValue();
}

void frmCheckScanner::SendImageTag()
{
    int32_t tag = 0;
    // WholeOrBox has already told the user what is wrong, so nothing is sent and nothing is
    // logged.
    if (!WholeOrBox(txtDIOITTag, T("The tag number"), &tag))
        return;
    const int32_t type = Forms::ListIndex(cboDIOITType) + 1;
    // the record has room for 1020 value characters: the count tells what is sent
    const QString value = txtDIOData->text().left(kTagValueMax);
    // Type and count take four characters, which with 1020 for the value fill the 1024 exactly.
    // They are low byte first whichever order button is checked. Type 2 with the value ABC gives
    // 2, 0, 3, 0, A, B, C and 1017 blanks.
    QString record = Conversions::Fixed(ShortToBytesIntel(type) + ShortToBytesIntel(static_cast<int32_t>(value.size())) +
                                            value,
                                        kTagBuffer);
    Log(OPOSCheckScanner1->DirectIO(kSetTiffTag, tag, record), T(":  Result of CheckScanner1.DirectIO:  "));
}

void frmCheckScanner::cmdDIOITSend_Click()
{
    SendImageTag();
}

void frmCheckScanner::cmdDIOClear_Click()
{
    txtDIOITTag->clear();
    txtDIOData->clear();
    txtDIOInput->setText(T("0"));
    // The combo stays empty until LoadTagTypes has run, and there is no first item to select
    // before that.
    if (cboDIOITType->count() > 0) {
        cboDIOITType->setCurrentIndex(0);
        cboDIOITType->setEditText(cboDIOITType->itemText(0));
    }
    // Must go together with the text in txtDIOData; otherwise the next value added would bring the
    // old bytes back into view.
    DIOTagBytes.clear();
}

void frmCheckScanner::LoadTagTypes()
{
    // Cleared first because every capability refresh comes through here and would otherwise add
    // the twelve names again.
    cboDIOITType->clear();
    cboDIOITType->addItems({T("BYTE"), T("ASCII"), T("SHORT"), T("LONG"), T("RATIONAL"), T("SBYTE"), T("UNDEFINED"),
                            T("SSHORT"), T("SLONG"), T("SRATIONAL"), T("FLOAT"), T("DOUBLE")});
    cboDIOITType->setCurrentIndex(0);
    cboDIOITType->setEditText(cboDIOITType->itemText(0));
}

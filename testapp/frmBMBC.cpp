/*
 * Runs the page that tries out bar code and bitmap printing on the printer page's control object.
 * Option buttons store their value at once, while text boxes beside them store theirs when they
 * lose the focus, through eventFilter and a queued call. The print and set handlers pass these
 * stored values on, then report the result through the main window's WhatError and its status log.
 * m_movingFocus marks focus moves made by the program, so that they do not count as the user
 * leaving a box.
 */
#include "testapp/frmBMBC.h"

#include "testapp/App.h"
#include "testapp/Conversions.h"
#include "testapp/Forms.h"
#include "testapp/PageInput.h"
#include "testapp/frmPrinter.h"
#include "testapp/frm_Sample.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

using namespace Forms;

namespace {

QString T(const char* s)
{
    return QString::fromLatin1(s);
}

struct SymbologyName
{
    const char* name;
    int32_t code;
};

// Names and codes are not one to one: JAN 8 and EAN 8 both stand for 103. SymbologyCode looks up
// by name, RefusedBarCode by code. The combo box offers only some of these names, but the others
// are recognised when typed.
constexpr SymbologyName kSymbologies[] = {
    {"UPC-A", 101},       {"UPC-E", 102},       {"JAN 8", 103},       {"EAN 8", 103},
    {"JAN 13", 104},      {"EAN 13", 104},      {"Discrete 2 of 5", 105}, {"Interleaved 2 of 5", 106},
    {"Codabar", 107},     {"Code 39", 108},     {"Code 93", 109},     {"Code 128", 110},
    {"UPC-A SUPL", 111},  {"UPC-E SUPL", 112},  {"UPC-D1", 113},      {"UPC-D2", 114},
    {"UPC-D3", 115},      {"UPC-D4", 116},      {"UPC-D5", 117},      {"EAN 8 SUPL", 118},
    {"EAN 13 SUPL", 119}, {"EAN 128", 120},     {"OCR A", 121},       {"OCR B", 122},
    {"PDF 417", 201},     {"MAXICODE", 202},    {"QRCode", 204},      {"Other", 501},
};

using PageInput::kCode128;
constexpr int32_t kQRCode = 204;

const QString kDataPrompt = T("Enter Bar Code Data Here");
const QString kChooseSymbology = T("Down for Symbologies");
const QString kHeight = T("162");

} // namespace

frmBMBC::frmBMBC(App& app)
    : Symbology(app.bmbcFields.symbology), BarCodeWidth(app.bmbcFields.barCodeWidth),
      BarCodeAlignment(app.bmbcFields.barCodeAlignment), TextPosition(app.bmbcFields.textPosition),
      BitmapWidth(app.bmbcFields.bitmapWidth), BitmapAlignment(app.bmbcFields.bitmapAlignment), m_app(app)
{
    setObjectName(T("frmBMBC"));
    setWindowTitle(T("Bitmap & BarCode Tests"));

    // Puts the options one below another and the text box beside the last of them: with four
    // options the box lands in row 3, column 1. The options must not be empty, or the row would be
    // -1. The event filter set here is what lets the page notice that the box has lost the focus.
    auto group = [this](QGroupBox* frame, std::initializer_list<QRadioButton*> options, QLineEdit* box) {
        auto* g = new QButtonGroup(this);
        auto* layout = new QGridLayout(frame);
        int row = 0;
        for (QRadioButton* o : options) {
            g->addButton(o);
            layout->addWidget(o, row++, 0);
        }
        layout->addWidget(box, row - 1, 1);
        box->installEventFilter(this);
        return g;
    };

    fraBCWidth = Frame(this, "fraBCWidth", T("Bar Code Width"));
    optBCWSmall = Option(fraBCWidth, "optBCWSmall", T("Small"), [this] { BarCodeWidth = 2; });
    optBCWMedium = Option(fraBCWidth, "optBCWMedium", T("Medium"), [this] { BarCodeWidth = 3; });
    optBCWLarge = Option(fraBCWidth, "optBCWLarge", T("Large"), [this] { BarCodeWidth = 4; });
    // Stores no width itself. It sends the user to the text box, and BarCodeWidth changes once
    // that box loses the focus with a whole number in it.
    optBCWManual = Option(fraBCWidth, "optBCWManual", T("Manual"), [this] { MoveFocus(txtBCWManual); });
    txtBCWManual = TextBox(fraBCWidth, "txtBCWManual", QString());
    m_bcWidth = group(fraBCWidth, {optBCWSmall, optBCWMedium, optBCWLarge, optBCWManual}, txtBCWManual);

    fraBCAlign = Frame(this, "fraBCAlign", T("Bar Code Alignment"));
    optBCLeft = Option(fraBCAlign, "optBCLeft", T("Left"), [this] { BarCodeAlignment = -1; });
    optBCCenter = Option(fraBCAlign, "optBCCenter", T("Center"), [this] { BarCodeAlignment = -2; });
    optBCRight = Option(fraBCAlign, "optBCRight", T("Right"), [this] { BarCodeAlignment = -3; });
    // As with the manual width, the number comes from the box; ValueBox_LostFocus checks only that
    // it is whole, so values outside the three choices can be sent to the control.
    optBCAlignIll = Option(fraBCAlign, "optBCAlignIll", T("Illegal"), [this] { MoveFocus(txtBCAlignIll); });
    txtBCAlignIll = TextBox(fraBCAlign, "txtBCAlignIll", QString());
    m_bcAlign = group(fraBCAlign, {optBCLeft, optBCCenter, optBCRight, optBCAlignIll}, txtBCAlignIll);

    fraHRC = Frame(this, "fraHRC", T("Human Readable Characters"));
    optHRCNone = Option(fraHRC, "optHRCNone", T("None"), [this] { TextPosition = -11; });
    optHRCAbove = Option(fraHRC, "optHRCAbove", T("Above"), [this] { TextPosition = -12; });
    optHRCBelow = Option(fraHRC, "optHRCBelow", T("Below"), [this] { TextPosition = -13; });
    optHRCIllegal = Option(fraHRC, "optHRCIllegal", T("Illegal"), [this] { MoveFocus(txtHRCIllegal); });
    txtHRCIllegal = TextBox(fraHRC, "txtHRCIllegal", QString());
    m_hrc = group(fraHRC, {optHRCNone, optHRCAbove, optHRCBelow, optHRCIllegal}, txtHRCIllegal);

    fraBMWidth = Frame(this, "fraBMWidth", T("Bitmap Width"));
    optBMAsIs = Option(fraBMWidth, "optBMAsIs", T("As Is"), [this] { BitmapWidth = -11; });
    // Until the box is left with a whole number, BitmapWidth keeps its previous value.
    optBMMywidth = Option(fraBMWidth, "optBMMywidth", T("I'll set it"), [this] { MoveFocus(txtBMWidth); });
    txtBMWidth = TextBox(fraBMWidth, "txtBMWidth", QString());
    m_bmWidth = group(fraBMWidth, {optBMAsIs, optBMMywidth}, txtBMWidth);

    fraBMAlign = Frame(this, "fraBMAlign", T("Bitmap Alignment"));
    optBMLeft = Option(fraBMAlign, "optBMLeft", T("Left"), [this] { BitmapAlignment = -1; });
    optBMCenter = Option(fraBMAlign, "optBMCenter", T("Center"), [this] { BitmapAlignment = -2; });
    optBMRight = Option(fraBMAlign, "optBMRight", T("Right"), [this] { BitmapAlignment = -3; });
    optBMAlignIll = Option(fraBMAlign, "optBMAlignIll", T("Illegal"), [this] { MoveFocus(txtBMAlignIll); });
    txtBMAlignIll = TextBox(fraBMAlign, "txtBMAlignIll", QString());
    m_bmAlign = group(fraBMAlign, {optBMLeft, optBMCenter, optBMRight, optBMAlignIll}, txtBMAlignIll);

    cboSymbology = Combo(this, "cboSymbology");
    cboSymbology->addItems({T("UPC-A"), T("UPC-E"), T("JAN 8"), T("JAN 13"), T("Interleaved 2 of 5"), T("Codabar"),
                            T("Code 39"), T("Code 128"), T("QRCode")});
    // This text is no symbology name, so leaving the box untouched stores nothing.
    cboSymbology->setEditText(kChooseSymbology);
    cboSymbology->installEventFilter(this);
    // textEdited comes from the user's typing only, not from setEditText or a pick from the list.
    // Code that sets the text and wants the fields cleared must call cboSymbology_Change itself,
    // as cmdResetAll_Click does.
    connect(cboSymbology->lineEdit(), &QLineEdit::textEdited, this, [this] { cboSymbology_Change(); });
    // a name picked from the list counts at once, as it would when the box loses the focus
    connect(cboSymbology, &QComboBox::activated, this, [this] { cboSymbology_LostFocus(); });
    txtBCData = TextBox(this, "txtBCData", kDataPrompt);
    lblHeight = Label(this, "lblHeight", T("Height"));
    txtBCHeight = TextBox(this, "txtBCHeight", kHeight);
    lblBitmapNumber = Label(this, "lblBitmapNumber", T("Bitmap Number"));
    txtBitmapNumber = TextBox(this, "txtBitmapNumber", T("1"));
    lblBMPath = Label(this, "lblBMPath", T("Bitmap Path"));
    txtBMPath = TextBox(this, "txtBMPath", QString());
    fraMulti = Frame(this, "fraMulti", T("Multiple Barcodes"));
    // The three boxes have nothing to do when clicked; cmdPrintBarCode_Click reads their state
    // when it prints.
    chkMulti = CheckBox(fraMulti, "chkMulti", T("Multiple On a Line"), [] {});
    chkMultiStart = CheckBox(fraMulti, "chkMultiStart", T("Start Multiple"), [] {});
    chkMultiStop = CheckBox(fraMulti, "chkMultiStop", T("Stop Multiple"), [] {});
    auto* multi = new QVBoxLayout(fraMulti);
    for (QCheckBox* c : {chkMulti, chkMultiStart, chkMultiStop})
        multi->addWidget(c);
    cmdSample = Button(this, "cmdSample", T("Sample"), [this] { cmdSample_Click(); });
    cmdPrintBarCode = Button(this, "cmdPrintBarCode", T("PrintBarCode"), [this] { cmdPrintBarCode_Click(); });
    cmdPrintBitmap = Button(this, "cmdPrintBitmap", T("PrintBitmap"), [this] { cmdPrintBitmap_Click(); });
    cmdSetBitmap = Button(this, "cmdSetBitmap", T("SetBitmap"), [this] { cmdSetBitmap_Click(); });
    cmdResetAll = Button(this, "cmdResetAll", T("Reset All Choices"), [this] { cmdResetAll_Click(); });
    cmdCloseForm = Button(this, "cmdCloseForm", T("Close Form"), [this] { cmdCloseForm_Click(); });

    // geometry: the bar code on the left, the bitmap on the right, the buttons below
    auto* barcode = new QGridLayout;
    barcode->addWidget(cboSymbology, 0, 0, 1, 2);
    barcode->addWidget(txtBCData, 1, 0, 1, 2);
    barcode->addWidget(lblHeight, 2, 0);
    barcode->addWidget(txtBCHeight, 2, 1);
    barcode->addWidget(fraBCWidth, 3, 0);
    barcode->addWidget(fraBCAlign, 3, 1);
    barcode->addWidget(fraHRC, 4, 0);
    barcode->addWidget(fraMulti, 4, 1);
    auto* bitmap = new QGridLayout;
    bitmap->addWidget(lblBMPath, 0, 0);
    bitmap->addWidget(txtBMPath, 0, 1);
    bitmap->addWidget(lblBitmapNumber, 1, 0);
    bitmap->addWidget(txtBitmapNumber, 1, 1);
    bitmap->addWidget(fraBMWidth, 2, 0, 1, 2);
    bitmap->addWidget(fraBMAlign, 3, 0, 1, 2);
    bitmap->setRowStretch(4, 1);
    auto* columns = new QHBoxLayout;
    columns->addLayout(barcode, 3);
    columns->addSpacing(12);
    columns->addLayout(bitmap, 2);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {cmdSample, cmdPrintBarCode, cmdPrintBitmap, cmdSetBitmap, cmdResetAll})
        buttons->addWidget(b);
    // The stretch keeps Close Form at the right edge, apart from the buttons that act on the
    // printer.
    buttons->addStretch();
    buttons->addWidget(cmdCloseForm);
    auto* page = new QVBoxLayout(this);
    page->addLayout(columns, 1);
    page->addLayout(buttons);
    resize(820, 470);
}

frm_Sample& frmBMBC::Main()
{
    return m_app.Main();
}

void frmBMBC::Display()
{
    m_app.PlaceBesideMain(*this);
    show();
    raise();
    activateWindow();
}

void frmBMBC::Unload()
{
    // Both the Close Form button and the window's close event come here, so the flag makes sure
    // that App is told only once.
    if (m_unloaded)
        return;
    m_unloaded = true;
    m_app.Unloaded(this);
}

void frmBMBC::closeEvent(QCloseEvent* event)
{
    Unload();
    event->accept();
}

void frmBMBC::cmdCloseForm_Click()
{
    Unload();
}

void frmBMBC::Form_Load()
{
    // The layout sets the page's least size (it depends on the fonts) before the place is reckoned.
    layout()->activate();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // On a screen of 1920 by 1080 a page of 820 by 470 is moved by (1920 - 820) / 5 = 220 and
        // (1080 - 470) / 5 = 122. A page larger than the screen gives a negative difference, which
        // counts as 0.
        const QRect s = screen->geometry();
        // a fifth of the free room from the top left corner, never off the screen's left or top
        move(s.x() + std::max(0, (s.width() - width()) / 5), s.y() + std::max(0, (s.height() - height()) / 5));
    }
    txtBMPath->setEnabled(true);
    show();
    // The reset fills the bitmap path and puts the prompts in place, so the page opens in the same
    // state that Reset All Choices gives.
    cmdResetAll_Click();
    MoveFocus(txtBMPath);
}

// PageInput::BarCode uses this for Code 128 data, which keeps the decoding the same as on the
// printer page.
QString frmBMBC::ParseMe(const QString& str)
{
    return frmPrinter::ParseMe(str, true);
}

void frmBMBC::Alert()
{
    m_app.Prompt().Warning(T("This value cannot be NULL! Please enter a value"), T("Illegal Value"));
}

// Compares whole names, upper and lower case being different, and answers 0 for a text that is not
// in the table. No entry has the code 0, so callers can take it as "not found".
int32_t frmBMBC::SymbologyCode(const QString& name)
{
    for (const SymbologyName& s : kSymbologies)
        if (name == QLatin1String(s.name))
            return s.code;
    return 0;
}

// The wider the bars, the shorter the sample: Interleaved 2 of 5 gets 30 digits at width 2, 20 at
// width 3 and 14 at any other width, a manual 100 included. Symbologies with a single sample
// ignore the width. A code without a sample, such as 105, answers the word ERROR, which then
// appears in the data box.
QString frmBMBC::SampleData(int32_t symbology, int32_t width)
{
    const int column = width == 2 ? 0 : width == 3 ? 1 : 2;
    auto pick = [column](const char* w2, const char* w3, const char* other) {
        return T(column == 0 ? w2 : column == 1 ? w3 : other);
    };
    switch (symbology) {
    case 101:
        return T("01234567890");
    case 102:
        return T("01220000034");
    case 103:
        return T("12121212");
    case 104:
        return T("1012345678904");
    case 106:
        return pick("648129753059487615342048976531", "90238200114139042178", "54810548673912");
    case 107:
        return pick("A580$76:415+89-34/2.D", "C2$6+8/4.39-5B", "D57+9$32:A");
    case 108:
        return pick("HEU 2483+45%JKE", "F4$JS984D", "F4/35G");
    case kCode128:
        return pick("i!\"#$%&'()*+,-./01", "hABCDEFGHI", "g3456789");
    case kQRCode:
        return T("https://www.example.com");
    default:
        return T("ERROR");
    }
}

void frmBMBC::MoveFocus(QWidget* w)
{
    // Calls can nest, as when setFocus sets off a handler that moves the focus again. Only the
    // outermost call clears the flag; an inner one would otherwise clear it while the outer move
    // is still going on.
    const bool outer = !m_movingFocus;
    m_movingFocus = true;
    // Qt delivers the FocusOut of the box being left during this call, so the flag has to be set
    // before it.
    w->setFocus(Qt::OtherFocusReason);
    if (outer)
        m_movingFocus = false;
}

bool frmBMBC::eventFilter(QObject* watched, QEvent* event)
{
    // The event is passed on in all cases: the filter only watches, and the box still has to
    // handle its own loss of focus.
    if (event->type() != QEvent::FocusOut || m_movingFocus)
        return QWidget::eventFilter(watched, event);
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    if (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason)
        return QWidget::eventFilter(watched, event); // the page's own focus did not move
    // LostFocus runs once the focus has arrived where it goes
    QWidget* box = static_cast<QWidget*>(watched);
    // Queued, so it runs from the event loop after the focus change is complete. Naming the page
    // as context drops the call if the page is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this, box] {
            // Pairs a box with the value it feeds. A new value box needs a branch here as well as
            // the event filter, or its text is never stored.
            if (box == cboSymbology)
                cboSymbology_LostFocus();
            else if (box == txtBCWManual)
                ValueBox_LostFocus(txtBCWManual, BarCodeWidth);
            else if (box == txtBCAlignIll)
                ValueBox_LostFocus(txtBCAlignIll, BarCodeAlignment);
            else if (box == txtHRCIllegal)
                ValueBox_LostFocus(txtHRCIllegal, TextPosition);
            else if (box == txtBMWidth)
                ValueBox_LostFocus(txtBMWidth, BitmapWidth);
            else if (box == txtBMAlignIll)
                ValueBox_LostFocus(txtBMAlignIll, BitmapAlignment);
        },
        Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

// Stores the number typed in a box, or warns and sends the user back to it. The value changes only
// on success, so after a refused text the page still works with the last good number.
void frmBMBC::ValueBox_LostFocus(QLineEdit* box, int32_t& value)
{
    int32_t v = 0;
    if (Conversions::Whole(box->text(), &v)) {
        value = v;
        return;
    }
    // empty, or not a whole number: the box, then the focus back (its loss by the move is no
    // LostFocus of the box that has it now)
    m_movingFocus = true;
    // The flag is already set while the warning is open, so focus changes caused by the box itself
    // do not queue another check and another warning.
    Alert();
    box->setFocus(Qt::OtherFocusReason);
    m_movingFocus = false;
}

// Removes the marks only. Since no option handler runs, BarCodeWidth and the other stored values
// stay as they were last chosen and are still what the print calls send.
void frmBMBC::Clear(QButtonGroup* group)
{
    group->setExclusive(false); // an exclusive group keeps its checked option
    for (QAbstractButton* b : group->buttons())
        b->setChecked(false); // no Click: it runs on selection only
    // Without this, a later choice would leave the earlier option checked beside it.
    group->setExclusive(true);
}

// Runs at each edit of the symbology text, since data, height and choices entered for one
// symbology need not suit another. The bitmap half of the page is left alone.
void frmBMBC::cboSymbology_Change()
{
    txtBCData->setText(kDataPrompt);
    txtBCHeight->setText(kHeight);
    for (QButtonGroup* g : {m_bcWidth, m_hrc, m_bcAlign})
        Clear(g);
    for (QLineEdit* box : {txtBCWManual, txtHRCIllegal, txtBCAlignIll})
        box->clear();
}

// Takes over the symbology once its name is complete. A partial or unknown name leaves the
// previous Symbology in force. For a QR code it also fills in a set of choices that fits a square
// symbol.
void frmBMBC::cboSymbology_LostFocus()
{
    const int32_t code = SymbologyCode(cboSymbology->currentText());
    if (code == 0)
        return;
    Symbology = code;
    if (code != kQRCode)
        return;
    txtBCHeight->setText(T("100"));
    // Checking the option moves the focus to the width box but stores no width. The 100 set on the
    // next line reaches BarCodeWidth when that box loses the focus.
    optBCWManual->setChecked(true); // the focus goes to its box
    txtBCWManual->setText(T("100"));
    // These two options store their values through their handlers: TextPosition becomes -11 and
    // BarCodeAlignment -2.
    optHRCNone->setChecked(true);
    optBCCenter->setChecked(true);
}

// Explains a refused print by testing the arguments one after another and collecting a sentence
// for each that is out of range, so several can appear together. It judges only by its own limits
// and does not ask the control.
QString frmBMBC::RefusedBarCode(int32_t symbology, int32_t height, int32_t width, int32_t alignment,
                                int32_t textPosition)
{
    QStringList refused;
    // Expects the symbology without the multiple-symbol flags: 110 is found in the table, 110 +
    // 501 = 611 is not.
    const bool known = std::any_of(std::begin(kSymbologies), std::end(kSymbologies),
                                   [symbology](const SymbologyName& s) { return s.code == symbology; });
    if (!known)
        refused << T("Symbology %1 is none of the symbologies: pick one from the symbology box.").arg(symbology);
    if (height <= 0)
        refused << T("Height %1 is not a height: type a number of dots above 0.").arg(height);
    if (width <= 0)
        refused << T("Bar Code Width %1 is not a width: choose Small, Medium, Large or Manual.").arg(width);
    // Only values below the three named choices are reported: -4 is, while -2, 0 and 50 pass.
    if (alignment < -3)
        refused << T("Bar Code Alignment %1 is not an alignment: choose Left, Center or Right.").arg(alignment);
    // The accepted values are -13, -12 and -11, the ones the three named options store.
    if (textPosition < -13 || textPosition > -11)
        refused << T("Human Readable Characters %1 is not a text position: choose None, Above or Below.")
                       .arg(textPosition);
    // When the arguments all pass the tests above, the text lists them instead, so the answer is
    // never empty.
    if (refused.isEmpty())
        refused << T("Refused with symbology %1, height %2, width %3, alignment %4, text position %5.")
                       .arg(symbology)
                       .arg(height)
                       .arg(width)
                       .arg(alignment)
                       .arg(textPosition);
    return refused.join(T("\r\n"));
}

void frmBMBC::cmdSample_Click()
{
    // Uses the stored values, not what the boxes show: an unknown name in the symbology box gives
    // the sample of the last symbology recognised.
    txtBCData->setText(SampleData(Symbology, BarCodeWidth));
}

// Shows the message itself when the text is no whole number; on false the caller only has to
// return.
bool frmBMBC::Number(QLineEdit* box, const QString& what, int32_t* out)
{
    if (Conversions::Whole(box->text(), out))
        return true;
    m_app.Prompt().MessageBox(Conversions::WholeWanted(what));
    return false;
}

void frmBMBC::cmdPrintBarCode_Click()
{
    // Height is the one text checked here. Width, alignment and text position were checked when
    // their boxes lost the focus and are passed to the control directly.
    const std::optional<PageInput::BarCodeCall> call = PageInput::BarCode(
        {.symbology = Symbology,
         .data = txtBCData->text(),
         .height = txtBCHeight->text(),
         .multiple = Value(chkMulti) == 1,
         .startMultiple = Value(chkMultiStart) == 1,
         .stopMultiple = Value(chkMultiStop) == 1});
    // The only cause is a height that is not a whole number, so the message can name it. The
    // printer is not called in that case.
    if (!call) {
        m_app.Prompt().MessageBox(Conversions::WholeWanted(T("The height")));
        return;
    }
    frmPrinter& printer = m_app.Printer();
    // The symbology sent carries the flags of the multiple-symbol boxes, unlike the plain
    // Symbology used for the explanation below.
    const int32_t r = printer.OPOSPOSPrinter1->PrintBarCode(printer.MyStation, call->data, call->symbology,
                                                            call->height, BarCodeWidth, BarCodeAlignment, TextPosition);
    // The longer explanation is built only for OPOS_E_ILLEGAL, the result that speaks of the
    // arguments; other results get an empty text. The status line reads MyErrDesc, so it has to
    // come after this call.
    Main().WhatError(r, r == OPOS_E_ILLEGAL
                            ? RefusedBarCode(Symbology, call->height, BarCodeWidth, BarCodeAlignment, TextPosition)
                            : QString());
    Main().AddStatusLine(T(":  Result of Printer::PrintBarCode:  ") + Main().MyErrDesc);
    // Sends a blank and a line end after the bar code, whatever the result was. The status log
    // shows only the result of PrintBarCode.
    printer.OPOSPOSPrinter1->PrintNormal(printer.MyStation, T(" \r\n"));
}

void frmBMBC::cmdPrintBitmap_Click()
{
    frmPrinter& printer = m_app.Printer();
    // The path goes to the control as typed, without a test that the file exists, so a wrong path
    // shows up as the result code.
    const int32_t r =
        printer.OPOSPOSPrinter1->PrintBitmap(printer.MyStation, txtBMPath->text(), BitmapWidth, BitmapAlignment);
    Main().WhatError(r);
    Main().AddStatusLine(T(":  Result of Printer::PrintBitmap:  ") + Main().MyErrDesc);
}

void frmBMBC::cmdSetBitmap_Click()
{
    int32_t number = 0;
    // Checked before the printer is touched: a bitmap number that is not whole ends the click with
    // a message and no SetBitmap call.
    if (!Number(txtBitmapNumber, T("The bitmap number"), &number))
        return;
    frmPrinter& printer = m_app.Printer();
    const int32_t r = printer.OPOSPOSPrinter1->SetBitmap(number, printer.MyStation, txtBMPath->text(), BitmapWidth,
                                                         BitmapAlignment);
    Main().WhatError(r);
    Main().AddStatusLine(T(":  Result of Printer::SetBitmap:  ") + Main().MyErrDesc);
}

// Puts texts and option marks back to their opening state. Symbology, the stored widths and
// alignments, the bitmap number and the multiple-symbol boxes are not reset here.
void frmBMBC::cmdResetAll_Click()
{
    txtBCData->setText(kDataPrompt);
    txtBCHeight->setText(kHeight);
    cboSymbology->setEditText(kChooseSymbology);
    // Called by hand because setEditText does not set off the change handler. It clears the bar
    // code groups; the loops below also cover the bitmap ones.
    cboSymbology_Change();
    for (QLineEdit* box : {txtBCWManual, txtBCAlignIll, txtHRCIllegal, txtBMWidth, txtBMAlignIll})
        box->clear();
    for (QButtonGroup* g : {m_bcWidth, m_bcAlign, m_hrc, m_bmWidth, m_bmAlign})
        Clear(g);
    // The default picture is looked for beside the program itself, so it does not depend on the
    // current directory.
    txtBMPath->setText(QCoreApplication::applicationDirPath() + T("/test.bmp"));
    WideEnoughFor(txtBMPath, txtBMPath->text());
}

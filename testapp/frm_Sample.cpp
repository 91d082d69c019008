/*
 * Runs the main window: it keeps the numbered list of results, turns OPOS codes into names,
 * decodes hexadecimal characters in print data, opens the device pages and closes their devices at
 * the end. The methods that name a code return nothing; they leave the name in a member such as
 * MyErrDesc or MySUEDesc, which the caller must read before the next call overwrites it.
 * LogErrorEvent combines several of them into one list line. The ways out of the program meet in
 * Unload, which does its work once.
 */
#include "testapp/frm_Sample.h"
#include "testapp/StatusLog.h"

#include "testapp/App.h"
#include "testapp/Conversions.h"
#include "testapp/Forms.h"
#include "testapp/frmAbout.h"
#include "testapp/frmCashDrawer.h"
#include "testapp/frmCheckScanner.h"
#include "testapp/frmMICR.h"
#include "testapp/frmPrinter.h"
#include "testapp/frmUsingSampleApp.h"

#include "platform/codepage.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#ifndef OSTRELLE_VERSION_MAJOR
// Stand in when the build gives no version. The test looks at MAJOR alone, so a build that defines
// it must define MINOR and PATCH too, or Form_Load will not compile.
#define OSTRELLE_VERSION_MAJOR 0
#define OSTRELLE_VERSION_MINOR 0
#define OSTRELLE_VERSION_PATCH 0
#endif

using Conversions::Ansi;
using Conversions::Plain;
using Conversions::Signed;
using Forms::Button;

namespace {

QString Name(const char* s)
{
    return QString::fromLatin1(s);
}

// One result code with its OPOS name and the message shown to the user.
struct ErrorText
{
    int32_t code;
    const char* name;
    const char* box; // nullptr: no box
};

// Searched by WhatError. Success is the one row without a box, so logging a good result does not
// interrupt the user. Code 114 is absent because its text depends on the device and is put
// together in WhatError.
constexpr ErrorText kErrors[] = {
    {0, "OPOS_SUCCESS", nullptr},
    {101, "OPOS_E_CLOSED", "An attempt was made to access a closed device"},
    {102, "OPOS_E_CLAIMED", "The device is claimed by another process"},
    {103, "OPOS_E_NOTCLAIMED", "Device must be claimed before the method or property set action can be used."},
    {104, "OPOS_E_NOSERVICE",
     "The Control cannot communicate with the Service Object.\r\nA setup or configuration error must be corrected."},
    {105, "OPOS_E_DISABLED", "Cannot perform this operation while device is disabled"},
    {106, "OPOS_E_ILLEGAL",
     "Attempt was made to perform an illegal or unsupported operation with the device,\r\n or an invalid parameter "
     "was used"},
    {107, "OPOS_E_NOHARDWARE", "The device is not connected to the system or is not powered on"},
    {108, "OPOS_E_OFFLINE", "The device is off-line"},
    {109, "OPOS_E_NOEXIST", "The file name (or other specified value) does not exist."},
    {110, "OPOS_E_EXISTS", "The file name (or other specified value) already exists."},
    {111, "OPOS_E_FAILURE", "The device cannot perform the requested procedure."},
    {112, "OPOS_E_TIMEOUT", "The Service Object timed out waiting for a response from the device."},
    {113, "OPOS_E_BUSY", "The current Service Object state does not allow this request."},
};

struct CodeName
{
    int32_t code;
    const char* name;
};

// The numbers overlap with the MICR table below: 201 is an open cover here and a missing check
// there. The device must therefore be known before a table is chosen.
constexpr CodeName kPrinterExtended[] = {
    {201, "OPOS_EPTR_COVER_OPEN"}, {202, "OPOS_EPTR_JRN_EMPTY"}, {203, "OPOS_EPTR_REC_EMPTY"},
    {204, "OPOS_EPTR_SLP_EMPTY"},  {205, "OPOS_EPTR_SLP_FORM"},  {206, "OPOS_EPTR_TOOBIG"},
    {207, "OPOS_EPTR_BAD_FORMAT"},
};

constexpr CodeName kMicrExtended[] = {
    {201, "OPOS_EMICR_NOCHECK"},
    {202, "OPOS_EMICR_CHECK"},
};

constexpr CodeName kStatusUpdates[] = {
    {11, "PTR_SUE_COVER_OPEN"},
    {12, "PTR_SUE_COVER_OK"},
    {21, "PTR_SUE_JRN_EMPTY"},
    {22, "PTR_SUE_JRN_NEAREMPTY"},
    {23, "PTR_SUE_JRN_PAPEROK"},
    {24, "PTR_SUE_REC_EMPTY"},
    {25, "PTR_SUE_REC_NEAREMPTY"},
    {26, "PTR_SUE_REC_PAPEROK"},
    {27, "PTR_SUE_SLP_EMPTY"},
    {28, "PTR_SUE_SLP_NEAREMPTY"},
    {29, "PTR_SUE_SLP_PAPEROK"},
    {1001, "PTR_SUE_IDLE"},
    {2001, "OPOS_SUE_POWER_ONLINE"},
    {2002, "OPOS_SUE_POWER_OFF"},
    {2003, "OPOS_SUE_POWER_OFFLINE"},
    {2004, "OPOS_SUE_POWER_OFF_OFFLINE"},
};

// Taking the table by reference to an array lets the compiler supply its length, so a table can
// grow without a count to update. The first matching row wins, and `otherwise` answers for a code
// that is not listed.
template <size_t N> QString Lookup(const CodeName (&table)[N], int32_t code, const char* otherwise)
{
    for (const CodeName& c : table)
        if (c.code == code)
            return Name(c.name);
    return Name(otherwise);
}

// Returns 0 to 15, or -1 for a character that is no hexadecimal digit. Both letter cases count:
// "b" and "B" give 11. isHexString relies on the negative result.
int HexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return -1;
}

// One pass of Parse: every `marker` followed by `digits` hexadecimal digits becomes one character.
// The character made is never looked at again (the search goes on after it); a marker followed by
// fewer characters than `digits`, or by characters that are not all hexadecimal digits, stays.
QString DecodePass(const QString& s, QChar marker, int digits, QChar (*make)(int))
{
    QString out;
    // A replacement is shorter than what it replaces, so the output never outgrows the input.
    out.reserve(s.size());
    qsizetype i = 0;
    while (i < s.size()) {
        const qsizetype p = s.indexOf(marker, i);
        if (p < 0) {
            out += QStringView(s).mid(i);
            break;
        }
        out += QStringView(s).mid(i, p - i);
        // The length test has to come first. mid() returns a shorter string near the end, so for
        // "\1" it would yield "1", which passes as hexadecimal, and the loop below would read past
        // the text.
        if (s.size() - p - 1 >= digits && frm_Sample::isHexString(s.mid(p + 1, digits))) {
            // Reads the digits from the left: for "\1B", v is first 1, then 1 * 16 + 11 = 27, the
            // ESC character.
            int v = 0;
            for (int k = 1; k <= digits; ++k)
                v = v * 16 + HexValue(s[p + k]);
            out += make(v);
            i = p + 1 + digits;
        } else {
            // Keeps the marker and moves on by one character, so a marker directly after it still
            // gets its own chance: in "\\1B" the first backslash stays and the second is decoded.
            out += marker;
            i = p + 1;
        }
    }
    return out;
}

// Four hexadecimal digits reach at most 0xFFFF, so the value fits one UTF-16 unit and the cast
// loses nothing.
QChar Wide(int v)
{
    return QChar(static_cast<char16_t>(v));
}

} // namespace

// Draws the picture in code, with positions and pen widths as fractions of `size`, so it scales to
// any positive size. Later shapes cover earlier ones: the paper must follow the body and the slot
// to appear in front of them.
QPixmap OstrelleLogo(int size)
{
    QPixmap pm(size, size);
    // A new pixmap has undefined contents; without this fill the area around the drawing could
    // show rubbish.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    // a receipt coming out of a printer: the body, the slot, the paper with its lines
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2f, 0x4f, 0x6f));
    p.drawRoundedRect(QRectF(s * 0.08, s * 0.45, s * 0.84, s * 0.45), s * 0.08, s * 0.08);
    p.setBrush(QColor(0x1b, 0x2b, 0x3b));
    p.drawRect(QRectF(s * 0.22, s * 0.5, s * 0.56, s * 0.05));
    p.setBrush(Qt::white);
    p.setPen(QPen(QColor(0x80, 0x80, 0x80), s * 0.015));
    QPainterPath paper;
    paper.moveTo(s * 0.28, s * 0.52);
    paper.lineTo(s * 0.28, s * 0.08);
    for (int k = 0; k < 6; ++k) // a torn edge
        paper.lineTo(s * (0.28 + 0.04 * (k + 0.5)), s * (k % 2 ? 0.08 : 0.11)), paper.lineTo(s * (0.28 + 0.04 * (k + 1)), s * 0.08);
    paper.lineTo(s * 0.72, s * 0.52);
    paper.closeSubpath();
    p.drawPath(paper);
    p.setPen(QPen(QColor(0x2f, 0x4f, 0x6f), s * 0.025));
    // Four lines of print at heights 0.18, 0.25, 0.32 and 0.39 of the size. The last one stops at
    // 0.5 instead of 0.66, like the short end of a paragraph.
    for (int k = 0; k < 4; ++k)
        p.drawLine(QPointF(s * 0.34, s * (0.18 + 0.07 * k)), QPointF(s * (k == 3 ? 0.5 : 0.66), s * (0.18 + 0.07 * k)));
    p.setPen(QColor(0xf0, 0xc0, 0x40));
    p.setBrush(QColor(0xf0, 0xc0, 0x40));
    p.drawEllipse(QPointF(s * 0.8, s * 0.68), s * 0.04, s * 0.04);
    return pm;
}

// Creates the widgets, arranges them, connects them to the handlers and finally runs the load
// step. Widgets given a parent are deleted by Qt together with the window.
frm_Sample::frm_Sample(App& app) : m_app(app)
{
    setObjectName(Name("frm_Sample"));
    setWindowTitle(Name("Ostrelle"));

    auto* central = new QWidget(this);
    setCentralWidget(central);
    cmdLoadPrinter = Button(central, "cmdLoadPrinter", Name("&Printer"));
    cmdLoadCashDrawer = Button(central, "cmdLoadCashDrawer", Name("&CashDrawer"));
    cmdLoadMICR = Button(central, "cmdLoadMICR", Name("&MICR"));
    cmdLoadChk = Button(central, "cmdLoadChk", Name("Check&Scan"));
    cmdExit = Button(central, "cmdExit", Name("&Exit"));

    lblListStatusResults = new QLabel(Name("Property Gets/Sets, Method Return Values, and Events"), central);
    lblListStatusResults->setObjectName(Name("lblListStatusResults"));
    lstStatusResults = new StatusLogView(central);
    lstStatusResults->setObjectName(Name("lstStatusResults"));
    lblVersion = new QLabel(central);
    lblVersion->setObjectName(Name("lblVersion"));
    Image1 = new QLabel(central);
    Image1->setObjectName(Name("Image1"));
    Image1->setPixmap(OstrelleLogo(96));
    Image1->setAlignment(Qt::AlignCenter);
    // Plain text stops QLabel from guessing the format and treating a text with tags as rich text.
    for (QLabel* l : {lblListStatusResults, lblVersion})
        l->setTextFormat(Qt::PlainText);

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(Image1);
    buttons->addSpacing(8);
    for (QPushButton* b : {cmdLoadPrinter, cmdLoadCashDrawer, cmdLoadMICR, cmdLoadChk})
        buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(cmdExit);
    buttons->addWidget(lblVersion);
    auto* grid = new QGridLayout(central);
    // The button column spans both rows, beside the caption and the list. The stretch on column 1
    // below gives extra width to the list.
    grid->addLayout(buttons, 0, 0, 2, 1);
    grid->addWidget(lblListStatusResults, 0, 1);
    grid->addWidget(lstStatusResults, 1, 1);
    grid->setColumnStretch(1, 1);
    resize(760, 480);

    QMenu* MenuCtrlFile = menuBar()->addMenu(Name("&File"));
    MenuCtrlFile->setObjectName(Name("MenuCtrlFile"));
    QAction* MenuCtrlFileExit = MenuCtrlFile->addAction(Name("&Exit"));
    MenuCtrlFileExit->setObjectName(Name("MenuCtrlFileExit"));
    QMenu* MenuCtrlHelp = menuBar()->addMenu(Name("&Help"));
    MenuCtrlHelp->setObjectName(Name("MenuCtrlHelp"));
    QAction* UsingSampApp = MenuCtrlHelp->addAction(Name("&Using Sample App"));
    UsingSampApp->setObjectName(Name("UsingSampApp"));
    QAction* MenuCtrlHelpAbout = MenuCtrlHelp->addAction(Name("&About"));
    MenuCtrlHelpAbout->setObjectName(Name("MenuCtrlHelpAbout"));

    connect(cmdLoadPrinter, &QPushButton::clicked, this, [this] { cmdLoadPrinter_Click(); });
    connect(cmdLoadCashDrawer, &QPushButton::clicked, this, [this] { cmdLoadCashDrawer_Click(); });
    connect(cmdLoadMICR, &QPushButton::clicked, this, [this] { cmdLoadMICR_Click(); });
    connect(cmdLoadChk, &QPushButton::clicked, this, [this] { cmdLoadChk_Click(); });
    connect(cmdExit, &QPushButton::clicked, this, [this] { cmdExit_Click(); });
    connect(MenuCtrlFileExit, &QAction::triggered, this, [this] { MenuCtrlFileExit_Click(); });
    connect(UsingSampApp, &QAction::triggered, this, [this] { UsingSampApp_Click(); });
    connect(MenuCtrlHelpAbout, &QAction::triggered, this, [this] { MenuCtrlHelpAbout_Click(); });

    // Comes last because Form_Load writes to lblVersion, which must exist by then.
    Form_Load();
}

void frm_Sample::Form_Load()
{
    Counter = 0;
    lblVersion->setText(Name("Version  ") + Plain(OSTRELLE_VERSION_MAJOR) + QLatin1Char('.') +
                        Plain(OSTRELLE_VERSION_MINOR) + QLatin1Char('.') + Plain(OSTRELLE_VERSION_PATCH));
}

// Puts the running number before the text and appends the line to the list. Counter is the number
// of the next line, starting at 0, so after the increment the last line is Counter - 1.
void frm_Sample::AddStatusLine(const QString& text)
{
    lstStatusResults->Append(Signed(Counter) + text);
    ++Counter;
    // Lines added in one turn of the event loop move the selection once, to the last line, which
    // also scrolls it into view.
    if (!m_selectPending) {
        m_selectPending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // The flag is cleared first, so a line added later queues a new move. Counter is
                // read when this runs, not when it was queued: after five lines added in one turn
                // to an empty list, row 4 is selected.
                m_selectPending = false;
                lstStatusResults->SelectRow(Counter - 1);
            },
            Qt::QueuedConnection);
    }
}

// Leaves the name of the code in MyErrDesc and, for a listed error, shows its message box, with
// `detail` after an empty line if there is one. Calling it merely to look up a name therefore
// still shows the box.
void frm_Sample::WhatError(int32_t ErrCode, const QString& detail)
{
    for (const ErrorText& e : kErrors) {
        if (e.code != ErrCode)
            continue;
        MyErrDesc = Name(e.name);
        if (e.box)
            m_app.Prompt().MessageBox(detail.isEmpty() ? Name(e.box) : Name(e.box) + QString("\r\n\r\n") + detail);
        return;
    }
    // An extended error has its reason in a second code, which is read from the control object
    // now. MicrErr chooses the device and with it the table; while it is false, the printer page
    // is asked.
    if (ErrCode == 114) {
        if (MicrErr)
            WhatExtMICRErr(m_app.Micr().OPOSMICR1->ResultCodeExtended());
        else
            WhatExtPrtErr(m_app.Printer().OPOSPOSPrinter1->ResultCodeExtended());
        MyErrDesc = Name("OPOS_E_EXTENDED:  ") + MyExtErrDesc;
        return;
    }
    MyErrDesc = Name("Unknown Error");
}

// Leaves its answer in MyExtErrDesc, from which WhatError builds the full description.
void frm_Sample::WhatExtPrtErr(int32_t PrtExtErr)
{
    MyExtErrDesc = Lookup(kPrinterExtended, PrtExtErr, "Unknown Error");
}

void frm_Sample::WhatExtMICRErr(int32_t MICRExtErr)
{
    MyExtErrDesc = Lookup(kMicrExtended, MICRExtErr, "Unknown Error");
}

void frm_Sample::WhatSUE(int32_t MySUECode)
{
    MySUEDesc = Lookup(kStatusUpdates, MySUECode, "Unknown SUE");
}

namespace {

QString LocusName(int32_t locus)
{
    switch (locus) {
    case 1:
        return Name("OPOS_EL_OUTPUT");
    case 2:
        return Name("OPOS_EL_INPUT");
    case 3:
        return Name("OPOS_EL_INPUT_DATA");
    default:
        return Name("Unknown ErrorLocus");
    }
}

QString ResponseName(int32_t response)
{
    switch (response) {
    case 11:
        return Name("OPOS_ER_RETRY");
    case 12:
        return Name("OPOS_ER_CLEAR");
    case 13:
        return Name("OPOS_ER_CONTINUEINPUT");
    default:
        return Name("pErrorResponse incorrect or unavailable");
    }
}

} // namespace

void frm_Sample::LogErrorEvent(int32_t ResultCode, int32_t ResultCodeExtended, int32_t ErrorLocus, int32_t response,
                               bool micr)
{
    // The locus and response names stay in their members after this call. The printer page uses
    // MyResponse for its own prompt, so it has to log the event first.
    MyErrLoc = LocusName(ErrorLocus);
    MyResponse = ResponseName(response);
    // Set just for the call of WhatError and cleared straight after, so that a later extended
    // error is looked up on the printer again.
    MicrErr = micr;
    // Cleared so that a name left by an earlier error cannot appear here. WhatError fills it for
    // code 114 alone, and while it is empty the extended part of the line is left out.
    MyExtErrDesc.clear();
    WhatError(ResultCode);
    MicrErr = false;
    const QString extended = MyExtErrDesc.isEmpty() ? QString() : Signed(ResultCodeExtended) + Name(": ") + MyExtErrDesc;
    AddStatusLine(Name(":  ErrorEvent: ") + Signed(ResultCode) + Name(": ") + MyErrDesc + Name(": ") + extended +
                  Name("; ") + Signed(ErrorLocus) + Name(": ") + MyErrLoc + Name("; ") + Signed(response) + Name(": ") +
                  MyResponse);
}

// Shows the bytes behind a text, one bracketed hexadecimal value for each UTF-16 unit. Where the
// ANSI code page gives several bytes for a unit, the first one is shown.
void frm_Sample::SpellOut(const QString& MyStr)
{
    QString text;
    for (QChar c : MyStr) {
        std::string narrow;
        plat::WideToNarrow(plat::AnsiCodePage(), std::u16string(1, c.unicode()), &narrow);
        // A unit that converts to nothing is shown as "?", byte 3F. The cast to unsigned keeps
        // bytes from 80 up from turning into negative numbers.
        text += QLatin1Char('[') + Conversions::Hex(static_cast<unsigned char>(narrow.empty() ? '?' : narrow[0])) +
                Name("] ");
    }
    m_app.Prompt().MessageBox(text);
}

// Decodes typed print data in three passes: "\" with two digits, then "|" with four, then the
// fixed text "&20b9". Order matters, since a pass sees what the one before it made: "\7C0041"
// becomes "|0041" and then "A".
QString frm_Sample::Parse(const QString& MyStr)
{
    QString s = DecodePass(MyStr, QLatin1Char('\\'), 2, &Ansi);
    s = DecodePass(s, QLatin1Char('|'), 4, &Wide);
    // "&20b9", exactly so: "&", a blank and the ANSI character 0xB9
    QString out;
    out.reserve(s.size());
    qsizetype i = 0;
    for (;;) {
        const qsizetype p = s.indexOf(QLatin1Char('&'), i);
        if (p < 0) {
            out += QStringView(s).mid(i);
            break;
        }
        // Copies up to and including the "&", so both branches below go on behind it.
        out += QStringView(s).mid(i, p - i + 1);
        // The comparison is exact, so "&20B9" with a capital B stays as typed.
        if (QStringView(s).mid(p + 1, 4) == u"20b9") {
            out += QLatin1Char(' ');
            out += Ansi(0xB9);
            i = p + 5;
        } else {
            i = p + 1;
        }
    }
    return out;
}

// An empty string counts as hexadecimal, because no character in it fails. Callers that need a
// certain number of digits must check the length themselves.
bool frm_Sample::isHexString(const QString& MyStr)
{
    for (QChar c : MyStr)
        if (HexValue(c) < 0)
            return false;
    return true;
}

// Returns the text from the first match to the end: looking for "c" in "abcd" gives "cd". No match
// gives a null string, and an empty needle matches at the start and gives the whole text.
QString frm_Sample::strstr(const QString& haystack, const QString& needle)
{
    const qsizetype p = haystack.indexOf(needle);
    return p < 0 ? QString() : haystack.mid(p);
}

void frm_Sample::cmdLoadPrinter_Click()
{
    m_app.Printer().Display();
}

void frm_Sample::cmdLoadCashDrawer_Click()
{
    m_app.CashDrawer().Display();
}

void frm_Sample::cmdLoadMICR_Click()
{
    m_app.Micr().Display();
}

void frm_Sample::cmdLoadChk_Click()
{
    m_app.CheckScanner().Display();
}

void frm_Sample::cmdExit_Click()
{
    Unload();
}

void frm_Sample::MenuCtrlFileExit_Click()
{
    Unload();
}

void frm_Sample::UsingSampApp_Click()
{
    // The box lives on the stack and is gone when this handler returns, so Display must not return
    // before the user has finished with it.
    frmUsingSampleApp box;
    box.Display(m_app.Prompt());
}

void frm_Sample::MenuCtrlHelpAbout_Click()
{
    frmAbout box;
    box.Display(m_app.Prompt());
}

// The Exit button, the File menu and the window's close box all end here. The devices are closed
// before the App is told to end.
void frm_Sample::Unload()
{
    if (m_unloaded)
        return;
    // Set before the work starts, so a close event that arrives during it finds the flag and
    // returns at once.
    m_unloaded = true;
    Form_Unload();
    m_app.End();
}

void frm_Sample::Form_Unload()
{
    // The controls of the pages that exist, in this order; a page is never made to read its State.
    if (frmPrinter* printer = m_app.PrinterIfLoaded())
        if (printer->OPOSPOSPrinter1->State() != OPOS_S_CLOSED)
            printer->OPOSPOSPrinter1->Close();
    if (frmMICR* micr = m_app.MicrIfLoaded())
        if (micr->OPOSMICR1->State() != OPOS_S_CLOSED)
            micr->OPOSMICR1->Close();
    // This page holds two control objects. They are tested and closed separately, since one drawer
    // can be open while the other is not.
    if (frmCashDrawer* drawer = m_app.CashDrawerIfLoaded()) {
        if (drawer->OPOSCashDrawer1->State() != OPOS_S_CLOSED)
            drawer->OPOSCashDrawer1->Close();
        if (drawer->OPOSCashDrawer2->State() != OPOS_S_CLOSED)
            drawer->OPOSCashDrawer2->Close();
    }
    if (frmCheckScanner* scanner = m_app.CheckScannerIfLoaded())
        if (scanner->OPOSCheckScanner1->State() != OPOS_S_CLOSED)
            scanner->OPOSCheckScanner1->Close();
}

void frm_Sample::closeEvent(QCloseEvent* event)
{
    Unload();
    event->accept();
}

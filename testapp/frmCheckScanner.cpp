/*
 * Operates one check scanner control from a window with a column of operation buttons and a set of
 * tabs that show or change its properties. A button handler checks its input, calls the control
 * and passes the result code to Log, which writes a line in the main window; refresh methods then
 * read properties back, so the window shows what the control holds and not what was asked for. The
 * expected order is open, claim, enable, then insertion, removal and image retrieval, with
 * disable, release and close at the end. Boxes and options are enabled or greyed as the device
 * moves through these steps. Events from the control come in through lambdas set in the
 * constructor and end as status lines too.
 */
#include "testapp/frmCheckScanner.h"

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
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace Forms;
using Conversions::Plain;

namespace {

// Takes Latin-1 bytes one for one, so captions and names in this code must not hold multi-byte
// characters.
QString T(const char* s)
{
    return QString::fromLatin1(s);
}

// A check box whose third (grey) state only code gives: a click makes it ticked or clear.
class TwoStateByHand final : public QCheckBox
{
  public:
    using QCheckBox::QCheckBox;

  protected:
    // Qt's own order for a box with three states goes from clear to grey to ticked, so a click
    // could land on grey, which the PowerNotify handler ignores. Here grey or clear becomes
    // ticked, and ticked becomes clear.
    void nextCheckState() override { setCheckState(checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked); }
};

// Read-only stops typing alone; setText from code still works, which is how these boxes get their
// values.
QLineEdit* ReadOnlyBox(QWidget* parent, const char* name)
{
    QLineEdit* t = TextBox(parent, name, QString());
    t->setReadOnly(true);
    return t;
}

// A page of the tab control and its grid.
QWidget* NewTab(const char* name)
{
    auto* tab = new QWidget;
    tab->setObjectName(T(name));
    return tab;
}

QGridLayout* TabGrid(QWidget* tab)
{
    auto* g = new QGridLayout(tab);
    g->setContentsMargins(4, 4, 4, 4);
    g->setSpacing(3);
    return g;
}

// A frame holding `w`, one under the other.
QGroupBox* FrameOf(QWidget* parent, const char* name, const QString& caption, std::initializer_list<QWidget*> w)
{
    QGroupBox* f = Frame(parent, name, caption);
    auto* v = new QVBoxLayout(f);
    v->setContentsMargins(6, 4, 6, 4);
    v->setSpacing(2);
    for (QWidget* x : w) {
        // Many widgets are created with a null parent and passed in here. This call hands them to
        // the frame, which from then on deletes them; a widget made without a parent and never
        // framed would have no owner.
        x->setParent(f);
        v->addWidget(x);
    }
    return f;
}

} // namespace

frmCheckScanner::frmCheckScanner(App& app) : m_app(app)
{
    // The control is made before BuildWindow, because the handlers connected there call it without
    // a null check.
    OPOSCheckScanner1 = app.Controls().MakeScanner();
    opos::EventHandlers handlers;
    handlers.dataEvent = [this](int32_t status) { OPOSCheckScanner1_DataEvent(status); };
    // The response is passed on by reference, so whatever the handler leaves in it is what the
    // control gets back.
    handlers.errorEvent = [this](int32_t rc, int32_t rce, int32_t locus, int32_t& response) {
        OPOSCheckScanner1_ErrorEvent(rc, rce, locus, response);
    };
    handlers.statusUpdateEvent = [this](int32_t data) { OPOSCheckScanner1_StatusUpdateEvent(data); };
    OPOSCheckScanner1->SetEventHandlers(std::move(handlers));
    BuildWindow();
}

frmCheckScanner::~frmCheckScanner() = default;

void frmCheckScanner::BuildWindow()
{
    setObjectName(T("frmCheckScanner"));
    setWindowTitle(T("CheckScanner"));

    QMenu* mnuFile = menuBar()->addMenu(T("File"));
    mnuFile->setObjectName(T("mnuFile"));
    mnuOpen = mnuFile->addAction(T("Open"));
    mnuOpen->setObjectName(T("mnuOpen"));
    mnuOpen->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    mnuOpen->setEnabled(false);
    mnuSave = mnuFile->addAction(T("Save"));
    mnuSave->setObjectName(T("mnuSave"));
    mnuSave->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    mnuSave->setEnabled(false);
    mnuSaveAs = mnuFile->addAction(T("Save As"));
    mnuSaveAs->setObjectName(T("mnuSaveAs"));
    // Usable after a DataEvent has delivered something to save; closing the device disables it
    // again.
    mnuSaveAs->setEnabled(false);
    mnuExit = mnuFile->addAction(T("Exit"));
    mnuExit->setObjectName(T("mnuExit"));
    connect(mnuSaveAs, &QAction::triggered, this, [this] { mnuSaveAs_Click(); });

    auto* central = new QWidget(this);
    setCentralWidget(central);

    Label10 = Label(central, "Label10", T("Device:"));
    cboChkDevices = Combo(central, "cboChkDevices");

    // the operations
    QGroupBox* fraOperations = Frame(central, "fraOperations", QString());
    cmdOpen = Button(fraOperations, "cmdOpen", T("&Open"), [this] { cmdOpen_Click(); });
    cmdClaim = Button(fraOperations, "cmdClaim", T("&Claim"), [this] { cmdClaim_Click(); });
    // Seconds, not milliseconds: the 5 here reaches ClaimDevice as 5000.
    txtTimeout = TextBox(fraOperations, "txtTimeout", T("5"));
    cmdEnable = Button(fraOperations, "cmdEnable", T("&Enable"), [this] { cmdEnable_Click(); });
    cmdDisable = Button(fraOperations, "cmdDisable", T("&Disable"), [this] { cmdDisable_Click(); });
    cmdRelease = Button(fraOperations, "cmdRelease", T("&Release"), [this] { cmdRelease_Click(); });
    cmdClose = Button(fraOperations, "cmdClose", T("C&lose"), [this] { cmdClose_Click(); });
    chkClaimed = CheckBox(fraOperations, "chkClaimed", T("Claimed"), [this] { chkClaimed_Click(); });
    chkServer = CheckBox(fraOperations, "chkServer", T("Server"), [this] { chkServer_Click(); });
    {
        const QSignalBlocker quiet(chkServer); // checked as designed: no device to tell yet
        SetValue(chkServer, 1);
    }
    txtTimeout->setMaximumWidth(44);
    auto* ops = new QGridLayout(fraOperations);
    ops->setContentsMargins(6, 4, 6, 4);
    ops->setVerticalSpacing(2);
    ops->addWidget(cmdOpen, 0, 0);
    ops->addWidget(cmdClaim, 1, 0);
    ops->addWidget(txtTimeout, 1, 1);
    ops->addWidget(cmdEnable, 2, 0);
    ops->addWidget(cmdDisable, 3, 0);
    ops->addWidget(cmdRelease, 4, 0);
    ops->addWidget(cmdClose, 5, 0);
    ops->addWidget(chkClaimed, 6, 0, 1, 2);
    ops->addWidget(chkServer, 7, 0, 1, 2);

    // insertion and removal
    QGroupBox* fraInsertion = Frame(central, "fraInsertion", QString());
    cmdBeginInsertion =
        Button(fraInsertion, "cmdBeginInsertion", T("&BeginInsertion"), [this] { cmdBeginInsertion_Click(); });
    cmdEndInsertion = Button(fraInsertion, "cmdEndInsertion", T("E&ndInsertion"), [this] { cmdEndInsertion_Click(); });
    cmdBeginRemoval = Button(fraInsertion, "cmdBeginRemoval", T("Be&ginRemoval"), [this] { cmdBeginRemoval_Click(); });
    cmdEndRemoval = Button(fraInsertion, "cmdEndRemoval", T("EndRe&moval"), [this] { cmdEndRemoval_Click(); });
    // Also seconds, but converted by another rule than the claim time-out: 20 becomes 20000, while
    // zero and negative numbers are passed on unscaled.
    txtBITime = TextBox(fraInsertion, "txtBITime", T("20"));
    txtBRTime = TextBox(fraInsertion, "txtBRTime", T("20"));
    txtBITime->setMaximumWidth(44);
    txtBRTime->setMaximumWidth(44);
    auto* ins = new QGridLayout(fraInsertion);
    ins->setContentsMargins(6, 4, 6, 4);
    ins->setVerticalSpacing(2);
    ins->addWidget(cmdBeginInsertion, 0, 0);
    ins->addWidget(txtBITime, 0, 1);
    ins->addWidget(cmdEndInsertion, 1, 0);
    ins->addWidget(cmdBeginRemoval, 2, 0);
    ins->addWidget(txtBRTime, 2, 1);
    ins->addWidget(cmdEndRemoval, 3, 0);

    // input
    QGroupBox* fraInput = Frame(central, "fraInput", QString());
    cmdTemp = Button(fraInput, "cmdTemp", T("Retrie&veImage"), [this] { cmdTemp_Click(); });
    cmdEnableDataEvent =
        Button(fraInput, "cmdEnableDataEvent", T("Enable Da&ta Event"), [this] { cmdEnableDataEvent_Click(); });
    auto* inp = new QVBoxLayout(fraInput);
    inp->setContentsMargins(6, 4, 6, 4);
    inp->setSpacing(2);
    inp->addWidget(cmdTemp);
    inp->addWidget(cmdEnableDataEvent);

    // the image data
    QGroupBox* fraImage = Frame(central, "fraImage", QString());
    txtImageData = TextBox(fraImage, "txtImageData", QString());
    cmdImageData = Button(fraImage, "cmdImageData", T("&Image Data"), [this] { cmdImageData_Click(); });
    cmdClearID = Button(fraImage, "cmdClearID", T("Clear"), [this] { cmdClearID_Click(); });
    // Has no parent until FrameOf, on the next line, puts it into its frame.
    txtDataLength = TextBox(nullptr, "txtDataLength", QString());
    QGroupBox* fraDataLength = FrameOf(fraImage, "fraDataLength", T("Data Length"), {txtDataLength});
    auto* img = new QGridLayout(fraImage);
    img->setContentsMargins(6, 4, 6, 4);
    img->setVerticalSpacing(2);
    img->addWidget(txtImageData, 0, 0, 1, 3);
    img->addWidget(cmdImageData, 1, 0);
    img->addWidget(cmdClearID, 1, 1);
    img->addWidget(fraDataLength, 1, 2);

    txtMessages = TextBox(nullptr, "txtMessages", QString());
    QGroupBox* fraMessages = FrameOf(central, "fraMessages", T("Messages"), {txtMessages});

    cmdIsScanner = Button(central, "cmdIsScanner", T("Scanner Probe"));

    SSTab1 = new QTabWidget(central);
    SSTab1->setObjectName(T("SSTab1"));
    // The order of these calls fixes the tab indices, Common 0 and Specific 1, and setCurrentIndex
    // below depends on it. A tab inserted in front would change the page the window opens on.
    SSTab1->addTab(BuildCommonTab(), T("Common"));
    SSTab1->addTab(BuildSpecificTab(), T("Specific"));
    SSTab1->addTab(BuildWriteableTab(), T("Writeable"));
    SSTab1->addTab(BuildDirectIOTab(), T("Direct IO"));
    SSTab1->addTab(BuildTagTab(), T("Tag tests"));
    SSTab1->addTab(BuildOtherTab(), T("Other Tests"));
    SSTab1->setCurrentIndex(1); // opens on "Specific"

    // two status bars at the bottom edge, two panels each
    auto statusBar = [central](const char* name) {
        auto* sb = new QStatusBar(central);
        sb->setObjectName(T(name));
        sb->setSizeGripEnabled(false);
        for (int panel = 1; panel <= 2; ++panel) {
            // Panels are named after their bar, such as "sbControl_1" and "sbControl_2". The
            // joined string lives just until the end of this call, so the pointer must not be kept
            // beyond it.
            QLabel* l = Label(sb, (std::string(name) + "_" + std::to_string(panel)).c_str(), QString());
            l->setFrameShape(QFrame::Panel);
            l->setFrameShadow(QFrame::Sunken);
            // The first panel takes three parts of the width and the second one part.
            sb->addWidget(l, panel == 1 ? 3 : 1);
        }
        return sb;
    };
    sbControl = statusBar("sbControl");
    sbService = statusBar("sbService");

    // geometry: the device on top; the operation frames left, the tabs right with the image frame
    // and the messages under them; the probe button and the status bars at the bottom
    auto* device = new QHBoxLayout;
    device->addWidget(Label10);
    device->addWidget(cboChkDevices, 1);
    auto* left = new QVBoxLayout;
    left->addLayout(device);
    left->addWidget(fraOperations);
    left->addWidget(fraInsertion);
    left->addWidget(fraInput);
    left->addStretch();
    auto* right = new QVBoxLayout;
    right->addWidget(SSTab1, 1);
    auto* below = new QHBoxLayout;
    below->addWidget(fraImage, 3);
    below->addWidget(fraMessages, 2);
    right->addLayout(below);
    auto* columns = new QHBoxLayout;
    columns->addLayout(left);
    columns->addLayout(right, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(cmdIsScanner);
    bottom->addStretch();
    auto* page = new QVBoxLayout(central);
    page->setContentsMargins(6, 4, 6, 0);
    page->setSpacing(3);
    page->addLayout(columns, 1);
    page->addLayout(bottom);
    page->addWidget(sbControl);
    page->addWidget(sbService);
    resize(675, 490); // 10125 x 7350 twips
}

QWidget* frmCheckScanner::BuildCommonTab()
{
    QWidget* tab = NewTab("tabCommon");
    // Clicking this box sends nothing to the control. FreezeEvents is switched by the Freeze
    // Events button, which then sets this box from the property.
    chkFreezeEvents = CheckBox(nullptr, "chkFreezeEvents", T("FreezeEvents"), [] {});
    chkAutoDisable = CheckBox(nullptr, "chkAutoDisable", T("AutoDisable"), [this] { chkAutoDisable_Click(); });
    QGroupBox* fraBoolean = FrameOf(tab, "fraCommonBoolean", T("Common Boolean"), {chkFreezeEvents, chkAutoDisable});

    txtPowerState = ReadOnlyBox(nullptr, "txtPowerState");
    chkPowerNotify = new TwoStateByHand(T("Disabled"));
    chkPowerNotify->setObjectName(T("chkPowerNotify"));
    chkPowerNotify->setTristate(true);
    // stateChanged also fires when code changes the box, not just on a click. Closing the device
    // greys the box this way, so the handler has to recognise grey and leave the control alone.
    connect(chkPowerNotify, &QCheckBox::stateChanged, this, [this] { chkPowerNotify_Click(); });
    // The inner frames are made without a parent and passed to the outer FrameOf, which adopts
    // them; the nesting therefore has to be built from the inside out.
    QGroupBox* fraPowerState = FrameOf(nullptr, "fraPowerState", T("State"), {txtPowerState});
    QGroupBox* fraPowerNotify = FrameOf(nullptr, "fraPowerNotify", T("Notify"), {chkPowerNotify});
    QGroupBox* fraPower = FrameOf(tab, "fraPower", T("Power"), {fraPowerState, fraPowerNotify});

    chkStatisticsUpdate = CheckBox(nullptr, "chkStatisticsUpdate", T("Update"), [] {});
    chkStatisticsReporting = CheckBox(nullptr, "chkStatisticsReporting", T("Reporting"), [] {});
    txtCapPowerReporting = ReadOnlyBox(nullptr, "txtCapPowerReporting");
    QGroupBox* fraStatistics =
        FrameOf(nullptr, "fraStatistics", T("Statistics"), {chkStatisticsUpdate, chkStatisticsReporting});
    QGroupBox* fraPowerReporting = FrameOf(nullptr, "fraPowerReporting", T("PowerReporting"), {txtCapPowerReporting});
    QGroupBox* fraCapabilities = FrameOf(tab, "fraCapabilities", T("Capabilities"), {fraStatistics, fraPowerReporting});

    txtDataCount = ReadOnlyBox(nullptr, "txtDataCount");
    txtDataCount->setText(T("0"));
    QGroupBox* fraDataCount = FrameOf(tab, "fraDataCount", T("DataCount"), {txtDataCount});
    txtState = ReadOnlyBox(nullptr, "txtState");
    QGroupBox* fraState = FrameOf(tab, "fraState", T("State"), {txtState});

    txtDevName = TextBox(nullptr, "txtDevName", QString());
    txtDevDesc = TextBox(nullptr, "txtDevDesc", QString());
    QGroupBox* fraDevice = Frame(nullptr, "fraDevice", T("Device"));
    auto* dev = new QGridLayout(fraDevice);
    dev->setContentsMargins(6, 4, 6, 4);
    dev->addWidget(Label(fraDevice, "lblDevName", T("Name")), 0, 0);
    dev->addWidget(txtDevName, 0, 1);
    dev->addWidget(Label(fraDevice, "lblDevDesc", T("Description")), 1, 0);
    dev->addWidget(txtDevDesc, 1, 1);
    QGroupBox* fraDescription = FrameOf(tab, "fraDescription", T("Description"), {fraDevice});

    QGroupBox* fraConversion = Frame(tab, "fraBinaryConversion", T("Binary Conversion"));
    optNone = Option(fraConversion, "optNone", T("None"), [this] { optNone_Click(); });
    optNibble = Option(fraConversion, "optNibble", T("Nibble"), [this] { optNibble_Click(); });
    optDecimal = Option(fraConversion, "optDecimal", T("Decimal"), [this] { optDecimal_Click(); });
    auto* conv = new QVBoxLayout(fraConversion);
    conv->setContentsMargins(6, 4, 6, 4);
    conv->setSpacing(2);
    for (QRadioButton* o : {optNone, optNibble, optDecimal})
        conv->addWidget(o);
    {
        const QSignalBlocker quiet(optNone); // as designed: no device to tell yet
        optNone->setChecked(true);
    }

    cmdDataCount = Button(nullptr, "cmdDataCount", T("Show DataCount"), [this] { cmdDataCount_Click(); });
    cmdChkFreeze = Button(nullptr, "cmdChkFreeze", T("Freeze Events"), [this] { cmdChkFreeze_Click(); });
    QGroupBox* fraButtons = FrameOf(tab, "fraCommonButtons", QString(), {cmdDataCount, cmdChkFreeze});

    QGridLayout* g = TabGrid(tab);
    g->addWidget(fraBoolean, 0, 0);
    g->addWidget(fraPower, 1, 0, 2, 1);
    g->addWidget(fraCapabilities, 0, 1, 2, 1);
    g->addWidget(fraConversion, 2, 1);
    g->addWidget(fraDataCount, 0, 2);
    g->addWidget(fraState, 1, 2);
    g->addWidget(fraButtons, 2, 2);
    g->addWidget(fraDescription, 3, 0, 1, 3);
    g->setRowStretch(4, 1);
    return tab;
}

QWidget* frmCheckScanner::BuildSpecificTab()
{
    QWidget* tab = NewTab("tabSpecific");
    QGroupBox* fraBoolean = Frame(tab, "fraBooleanCapabilities", T("Boolean Capabilities"));
    auto* b = new QVBoxLayout(fraBoolean);
    b->setContentsMargins(6, 4, 6, 4);
    b->setSpacing(1);
    // Each row ties a member pointer to the object name and caption of its box, and the loop fills
    // the member. The row order is the order on the screen, and a new capability needs one more
    // row here.
    const std::pair<QCheckBox**, std::pair<const char*, const char*>> caps[] = {
        {&chkCapAutoGenFileID, {"chkCapAutoGenFileID", "CapAutoGenerateFileID"}},
        {&chkCapAutoGenImageTagData, {"chkCapAutoGenImageTagData", "CapAutoGenerateImageTagData"}},
        {&chkCapAutoSize, {"chkCapAutoSize", "CapAutoSize"}},
        {&chkCapConcurrentMicr, {"chkCapConcurrentMicr", "CapConcurrentMICR"}},
        {&chkCapDefineCropArea, {"chkCapDefineCropArea", "CapDefineCropArea"}},
        {&chkCapImageTagData, {"chkCapImageTagData", "CapImageTagData"}},
        {&chkCapMICRDevice, {"chkCapMICRDevice", "CapMICRDevice"}},
        {&chkCapStoreImageFiles, {"chkCapStoreImageFiles", "CapStoreImageFiles"}},
        {&chkCapValidationDevice, {"chkCapValidationDevice", "CapValidationDevice"}},
    };
    for (const auto& [box, names] : caps) {
        *box = CheckBox(fraBoolean, names.first, T(names.second), [] {}); // a click changes only the box
        b->addWidget(*box);
    }

    QGroupBox* fraInteger = Frame(tab, "fraIntegerCapabilities", T("Integer Capabilities"));
    lstCapColor = new QListWidget(fraInteger);
    lstCapColor->setObjectName(T("lstCapColor"));
    lstCapImageFormat = new QListWidget(fraInteger);
    lstCapImageFormat->setObjectName(T("lstCapImageFormat"));
    auto* ig = new QGridLayout(fraInteger);
    ig->setContentsMargins(6, 4, 6, 4);
    ig->setVerticalSpacing(1);
    ig->addWidget(Label(fraInteger, "lblCapColor", T("CapColor")), 0, 0);
    ig->addWidget(lstCapColor, 1, 0);
    ig->addWidget(Label(fraInteger, "lblCapImageFormat", T("CapImageFormat")), 0, 1);
    ig->addWidget(lstCapImageFormat, 1, 1);

    QGroupBox* fraReadOnly = Frame(tab, "fraIntegerReadOnly", T("Integer Read-Only Properties"));
    auto* rg = new QGridLayout(fraReadOnly);
    rg->setContentsMargins(6, 4, 6, 4);
    rg->setVerticalSpacing(1);
    // Same pattern as the capability table: the loop stores each new box in the member its row
    // points to, then sets it beside its label.
    const std::pair<QLineEdit**, std::pair<const char*, const char*>> reads[] = {
        {&txtCropAreaCount, {"txtCropAreaCount", "CropAreaCount"}},
        {&txtImageMemoryStatus, {"txtImageMemoryStatus", "ImageMemoryStatus"}},
        {&txtMaxCropAreas, {"txtMaxCropAreas", "MaxCropAreas"}},
        {&txtRemainingImagesEstimate, {"txtRemainingImagesEstimate", "RemainingImagesEstimate"}},
    };
    int row = 0;
    for (const auto& [box, names] : reads) {
        *box = ReadOnlyBox(fraReadOnly, names.first);
        (*box)->setMaximumWidth(80);
        WideEnoughFor(*box, T("<Invalid>")); // the longest ImageMemoryStatus name
        rg->addWidget(Label(fraReadOnly, (std::string("lbl") + names.second).c_str(), T(names.second)), row, 0);
        // The row number moves on here, after the label has used it, so that label and box land on
        // the same line of the grid.
        rg->addWidget(*box, row++, 1);
    }
    txtQualityList = ReadOnlyBox(nullptr, "txtQualityList");
    QGroupBox* fraString =
        FrameOf(tab, "fraStringReadOnly", T("String Read-Only Property"), {Label(nullptr, "lblQualityList", T("QualityList")), txtQualityList});

    QGridLayout* g = TabGrid(tab);
    g->addWidget(fraBoolean, 0, 0, 2, 1);
    g->addWidget(fraInteger, 0, 1);
    g->addWidget(fraReadOnly, 1, 1);
    g->addWidget(fraString, 2, 0, 1, 2);
    g->setRowStretch(0, 1);
    return tab;
}

QWidget* frmCheckScanner::BuildWriteableTab()
{
    QWidget* tab = NewTab("tabWriteable");
    chkConcurrentMICR = CheckBox(nullptr, "chkConcurrentMICR", T("ConcurrentMICR"), [] {});
    QGroupBox* fraBoolean = FrameOf(tab, "fraWriteBoolean", T("Boolean"), {chkConcurrentMICR});
    txtDocHeight = TextBox(nullptr, "txtDocHeight", T("0"));
    txtDocWidth = TextBox(nullptr, "txtDocWidth", T("0"));
    QGroupBox* fraHeight = FrameOf(nullptr, "fraDocHeight", T("Height"), {txtDocHeight});
    QGroupBox* fraWidth = FrameOf(nullptr, "fraDocWidth", T("Width"), {txtDocWidth});
    QGroupBox* fraDimensions = FrameOf(tab, "fraDocumentDimensions", T("Document Dimensions"), {fraHeight, fraWidth});
    txtMapMode = TextBox(nullptr, "txtMapMode", QString());
    cboMapMode = Combo(nullptr, "cboMapMode");
    // The order matters: cmdRefresh_Click sends the index plus one as MapMode, so Dots is 1, Twips
    // 2, English 3 and Metric 4. Adding entries to an empty combo box also selects the first one,
    // which the next line undoes.
    cboMapMode->addItems({T("Dots"), T("Twips"), T("English"), T("Metric")});
    cboMapMode->setCurrentIndex(-1); // none chosen
    cmdRefresh = Button(nullptr, "cmdRefresh", T("Refresh"), [this] { cmdRefresh_Click(); });
    QGroupBox* fraMapMode = FrameOf(tab, "fraMapMode", T("Map mode"), {txtMapMode, cboMapMode, cmdRefresh});
    QGridLayout* g = TabGrid(tab);
    g->addWidget(fraBoolean, 0, 0);
    g->addWidget(fraDimensions, 1, 0);
    g->addWidget(fraMapMode, 0, 1, 2, 1);
    g->setRowStretch(2, 1);
    return tab;
}

QWidget* frmCheckScanner::BuildDirectIOTab()
{
    QWidget* tab = NewTab("tabDirectIO");
    lstDIORequests = new QListWidget;
    lstDIORequests->setObjectName(T("lstDIORequests"));
    // currentRowChanged reports the mouse, the arrow keys and changes made by code alike, so the
    // handler can also run while the list is being filled or cleared.
    connect(lstDIORequests, &QListWidget::currentRowChanged, this, [this] { lstDIORequests_Click(); });
    txtDIOStatus = ReadOnlyBox(nullptr, "txtDIOStatus");
    QGroupBox* fraList = FrameOf(tab, "fraDirectIO", T("DirectIO"), {lstDIORequests, txtDIOStatus});

    QGroupBox* fraLong = Frame(tab, "fraLongIO", T("Long I/O Values"));
    txtDIOIntIn = TextBox(fraLong, "txtDIOIntIn", T("0"));
    txtDIOIntOut = ReadOnlyBox(fraLong, "txtDIOIntOut");
    auto* lg = new QGridLayout(fraLong);
    lg->setContentsMargins(6, 4, 6, 4);
    lg->addWidget(Label(fraLong, "lblDIOIntIn", T("Input:")), 0, 0);
    lg->addWidget(txtDIOIntIn, 0, 1);
    lg->addWidget(Label(fraLong, "lblDIOIntOut", T("Output")), 1, 0);
    lg->addWidget(txtDIOIntOut, 1, 1);

    txtDIOStrIn = TextBox(nullptr, "txtDIOStrIn", T("<nothing>"));
    txtDIOStrOut = ReadOnlyBox(nullptr, "txtDIOStrOut");
    QGroupBox* fraStrIn = FrameOf(nullptr, "fraDIOStrIn", T("Input"), {txtDIOStrIn});
    QGroupBox* fraStrOut = FrameOf(nullptr, "fraDIOStrOut", T("Output"), {txtDIOStrOut});
    QGroupBox* fraString = FrameOf(tab, "fraStringIO", T("String I/O Values"), {fraStrIn, fraStrOut});
    cmdDirectIO = Button(tab, "cmdDirectIO", T("Request"), [this] { cmdDirectIO_Click(); });

    QGridLayout* g = TabGrid(tab);
    g->addWidget(fraList, 0, 0, 3, 1);
    g->addWidget(fraLong, 0, 1);
    g->addWidget(fraString, 1, 1);
    g->addWidget(cmdDirectIO, 2, 1);
    g->setColumnStretch(0, 1);
    g->setColumnStretch(1, 1);
    return tab;
}

QWidget* frmCheckScanner::BuildTagTab()
{
    QWidget* tab = NewTab("tabTagTests");
    QGroupBox* fraImageTags = Frame(tab, "fraImageTags", T("Image Tags"));
    tabImageTags = new QTabWidget(fraImageTags);
    tabImageTags->setObjectName(T("tabImageTags"));

    QWidget* setTag = NewTab("tabSetTag");
    txtDIOITTag = TextBox(nullptr, "txtDIOITTag", QString());
    cboDIOITType = Combo(nullptr, "cboDIOITType");
    txtDIOData = TextBox(nullptr, "txtDIOData", QString());
    QGroupBox* fraTag = FrameOf(setTag, "fraDIOITTag", T("Tag"), {txtDIOITTag});
    QGroupBox* fraType = FrameOf(setTag, "fraDIOITType", T("Type"), {cboDIOITType});
    QGroupBox* fraData = FrameOf(setTag, "fraDIOData", T("Data"), {txtDIOData});
    QGroupBox* fraOrder = Frame(setTag, "fraDIOITOrder", T("Byte Order"));
    // Radio buttons with the same parent exclude one another in Qt, so the frame is what makes
    // these two a pair of their own, apart from the options on other tabs.
    optDIOITMM = Option(fraOrder, "optDIOITMM", T("Motorola"), [] {});
    optDIOITII = Option(fraOrder, "optDIOITII", T("Intel"), [] {});
    optDIOITMM->setChecked(true);
    auto* order = new QVBoxLayout(fraOrder);
    order->setContentsMargins(6, 4, 6, 4);
    order->setSpacing(2);
    order->addWidget(optDIOITMM);
    order->addWidget(optDIOITII);
    txtDIOInput = TextBox(nullptr, "txtDIOInput", T("0"));
    // Enter runs Add once (the page has no default button of its own)
    connect(txtDIOInput, &QLineEdit::returnPressed, this, [this] { cmdDIOITAdd_Click(); });
    QGroupBox* frDIOInput = FrameOf(setTag, "frDIOInput", T("Input"), {txtDIOInput});
    cmdDIOITAdd = Button(setTag, "cmdDIOITAdd", T("&Add"), [this] { cmdDIOITAdd_Click(); });
    cmdDIOITSend = Button(setTag, "cmdDIOITSend", T("Send"), [this] { cmdDIOITSend_Click(); });
    cmdDIOClear = Button(setTag, "cmdDIOClear", T("Clear"), [this] { cmdDIOClear_Click(); });
    cmdDIOITDisplay = Button(setTag, "cmdDIOITDisplay", T("Display"));
    QGridLayout* s = TabGrid(setTag);
    s->addWidget(fraTag, 0, 0);
    s->addWidget(fraType, 0, 1);
    s->addWidget(fraOrder, 0, 2, 2, 1);
    s->addWidget(fraData, 1, 0, 1, 2);
    s->addWidget(frDIOInput, 2, 0);
    s->addWidget(cmdDIOITAdd, 2, 1);
    s->addWidget(cmdDIOITSend, 3, 0);
    s->addWidget(cmdDIOClear, 3, 1);
    s->addWidget(cmdDIOITDisplay, 3, 2);
    s->setRowStretch(4, 1);

    QWidget* getTag = NewTab("tabGetTag");
    tabImageTags->addTab(setTag, T("Set Tag"));
    tabImageTags->addTab(getTag, T("Get Tag"));
    (new QVBoxLayout(fraImageTags))->addWidget(tabImageTags);
    auto* v = new QVBoxLayout(tab);
    v->setContentsMargins(4, 4, 4, 4);
    v->addWidget(fraImageTags);
    return tab;
}

QWidget* frmCheckScanner::BuildOtherTab()
{
    QWidget* tab = NewTab("pageOtherTests");
    tabOtherTests = new QTabWidget(tab);
    tabOtherTests->setObjectName(T("tabOtherTests"));

    QWidget* tab0 = NewTab("tabTab0");
    QGroupBox* fraPort = Frame(tab0, "fraTransmissionPort", T("Transmission Port"));
    // The two ports share this frame as parent and so form their own exclusive group. Choosing one
    // sends nothing; the Select button does the work.
    optCommandPort = Option(fraPort, "optCommandPort", T("Command Port"), [] {});
    optSecondary = Option(fraPort, "optSecondary", T("Secondary Ethernet Port"), [] {});
    optCommandPort->setChecked(true);
    chkImagePort = CheckBox(fraPort, "chkImagePort", T("Store Permanently"), [] {});
    cmdImagePort = Button(fraPort, "cmdImagePort", T("Select"), [this] { cmdImagePort_Click(); });
    auto* p = new QVBoxLayout(fraPort);
    p->setContentsMargins(6, 4, 6, 4);
    for (QWidget* w : std::initializer_list<QWidget*>{optCommandPort, optSecondary, chkImagePort, cmdImagePort})
        p->addWidget(w);
    auto* t0 = new QVBoxLayout(tab0);
    t0->addWidget(fraPort);
    t0->addStretch();

    QWidget* tabDirect = NewTab("tabDirectTest");
    cmdDirectTest = Button(tabDirect, "cmdDirectTest", T("Send"), [this] { cmdDirectTest_Click(); });
    auto* td = new QVBoxLayout(tabDirect);
    td->addWidget(cmdDirectTest);
    td->addStretch();

    QWidget* tab2 = NewTab("tabTab2");
    tabOtherTests->addTab(tab0, T("Tab 0"));
    tabOtherTests->addTab(tabDirect, T("DirectIO"));
    tabOtherTests->addTab(tab2, T("Tab 2"));
    auto* v = new QVBoxLayout(tab);
    v->setContentsMargins(4, 4, 4, 4);
    v->addWidget(tabOtherTests);
    return tab;
}

frm_Sample& frmCheckScanner::Main()
{
    return m_app.Main();
}

// WhatError must come first, since MyErrDesc is read for the line directly after it. The label is
// written as given, so callers include the leading colon and the words "Result of" themselves.
void frmCheckScanner::Log(int32_t rc, const QString& label)
{
    Main().WhatError(rc);
    Main().AddStatusLine(label + Main().MyErrDesc);
}

void frmCheckScanner::Display()
{
    m_app.PlaceBesideMain(*this);
    show();
    raise();
    activateWindow();
}

void frmCheckScanner::Unload()
{
    if (m_unloaded)
        return;
    // Set before Unloaded is called, so that a close event arriving during that call does not
    // report the page a second time.
    m_unloaded = true;
    m_app.Unloaded(this);
}

void frmCheckScanner::closeEvent(QCloseEvent* event)
{
    Unload();
    event->accept();
}

// Callers have to stop on false: the user has then already been told, in a box naming the field,
// that a whole number is wanted.
bool frmCheckScanner::WholeOrBox(QLineEdit* box, const QString& what, int32_t* value)
{
    if (Conversions::Whole(box->text(), value))
        return true;
    m_app.Prompt().MessageBox(Conversions::WholeWanted(what));
    return false;
}

// Turns a box holding seconds into milliseconds. With `always` every whole number is multiplied,
// so -1 becomes -1000; without it just positive ones are, so 20 becomes 20000 while 0 and -1 pass
// unchanged. On a bad entry a box is shown, `ms` is left alone and the result is false.
bool frmCheckScanner::TimeoutMs(QLineEdit* box, bool always, int32_t* ms)
{
    int32_t seconds = 0;
    bool ok = Conversions::Whole(box->text(), &seconds);
    // Widened to 64 bits because the product may not fit in 32: 2147484 seconds give 2147484000,
    // above the limit of 2147483647, and the range check can catch that just because the
    // multiplication did not overflow.
    int64_t v = seconds;
    if (ok && (always || seconds > 0))
        v *= 1000;
    ok = ok && v >= INT32_MIN && v <= INT32_MAX;
    if (!ok) {
        // Dividing the limits cuts off towards zero, giving -2147483 and 2147483, the outermost
        // seconds that still fit after multiplying by 1000.
        m_app.Prompt().MessageBox(T("The time-out must be a whole number of seconds from ") + Plain(INT32_MIN / 1000) +
                                  T(" to ") + Plain(INT32_MAX / 1000) + T("."));
        return false;
    }
    *ms = static_cast<int32_t>(v);
    return true;
}

// ---- load

void frmCheckScanner::Form_Load()
{
    m_app.PlaceBesideMain(*this);
    show(); // shown first, then filled
    Registry::LoadDeviceNames(m_app, T("CheckScanner"), cboChkDevices, this, m_found);
    if (cboChkDevices->count() > 0) {
        // The index may already be 0 once the list has been filled, in which case setting it
        // changes nothing; the edit text is therefore written as well. An empty list leaves the
        // combo box alone.
        cboChkDevices->setCurrentIndex(0);
        cboChkDevices->setEditText(cboChkDevices->itemText(0));
    }
    // Nothing is open yet. The three conversion options become usable after a successful Open, the
    // Server box after a claim.
    for (QWidget* w : std::initializer_list<QWidget*>{optNone, optNibble, optDecimal, chkServer})
        w->setEnabled(false);
    SetValue(chkClaimed, 0);
    chkClaimed->setEnabled(false);
    CreateLists();
    RefreshState();
}

// ---- life cycle

void frmCheckScanner::cmdOpen_Click()
{
    // Without a chosen entry, as after typing a name that is not in the list, the first device
    // takes its place and its name replaces the typed text. With an empty list there is nothing to
    // fall back on, so one line is logged and Open is not called.
    if (ListIndex(cboChkDevices) < 0) {
        if (cboChkDevices->count() == 0) {
            Main().AddStatusLine(T(":  No CheckScanner device registered  "));
            return;
        }
        cboChkDevices->setCurrentIndex(0);
        cboChkDevices->setEditText(cboChkDevices->itemText(0));
    }
    Log(OPOSCheckScanner1->Open(cboChkDevices->itemText(ListIndex(cboChkDevices))),
        T(":  Result of CheckScanner1.Open:  "));
    // What follows reads and writes properties of an open device, so it is skipped after a failed
    // Open; the options then stay as they were.
    if (OPOSCheckScanner1->OpenResult() == 0) {
        for (QRadioButton* o : {optNone, optNibble, optDecimal})
            o->setEnabled(true);
        optNone->setChecked(true); // runs its Click when another option was selected
        // Written outright as well, because checking None when it is already checked runs no
        // handler, and the property would then not be set here.
        OPOSCheckScanner1->SetPropertyNumber("BinaryConversion", 0);
        optNone->setChecked(true);
        // Read from the control and not assumed, so that box and button start in step. The button
        // names what the next click will do, not the present state: "Unfreeze Events" while events
        // are frozen.
        const bool frozen = OPOSCheckScanner1->GetPropertyNumber("FreezeEvents") != 0;
        SetValue(chkFreezeEvents, frozen ? 1 : 0);
        cmdChkFreeze->setText(frozen ? T("Unfreeze Events") : T("Freeze Events"));
        txtDataCount->setText(Plain(OPOSCheckScanner1->GetPropertyNumber("DataCount")));
        // Reads back the value set above and logs it, so an Open that succeeds adds at least this
        // line after its own.
        ShowBinaryConversion();
        RefreshCapabilities();
        ShowControlVersion(sbControl);
        ShowServiceVersion(sbService);
        RefreshClaimed();
    }
    // Outside the condition, so the state shown is also right after an Open that failed.
    RefreshState();
}

void frmCheckScanner::cmdClaim_Click()
{
    int32_t ms = 0;
    // A time-out that cannot be used ends the click before the control is touched; the message box
    // has already been shown.
    if (!TimeoutMs(txtTimeout, true, &ms))
        return;
    Log(OPOSCheckScanner1->ClaimDevice(ms), T(":  Result of CheckScanner1.ClaimDevice:  "));
    chkServer->setEnabled(true);
    // Called by hand, because enabling a box runs no handler and its tick was set with signals
    // blocked while the window was built. Without this call the present setting would wait for the
    // user's next click.
    chkServer_Click();
    RefreshClaimed();
    RefreshState();
    LoadDirectIOList();
}

void frmCheckScanner::cmdEnable_Click()
{
    OPOSCheckScanner1->SetDeviceEnabled(true);
    Log(OPOSCheckScanner1->ResultCode(), T(":  Result of CheckScanner.Enable:  "));
    // The Server box can be changed between claiming and enabling. Enable locks it, Disable
    // unlocks it, and Release and Close lock it again.
    chkServer->setEnabled(false);
    RefreshState();
}

void frmCheckScanner::cmdDisable_Click()
{
    OPOSCheckScanner1->SetDeviceEnabled(false);
    Log(OPOSCheckScanner1->ResultCode(), T(":  Result of CheckScanner.Disable:  "));
    chkServer->setEnabled(true);
    RefreshState();
}

void frmCheckScanner::cmdRelease_Click()
{
    Log(OPOSCheckScanner1->ReleaseDevice(), T(":  Result of CheckScanner1.ReleaseDevice:  "));
    chkServer->setEnabled(false);
    // Reads Claimed from the control again, so a release that was refused still shows as claimed.
    RefreshClaimed();
    RefreshState();
}

void frmCheckScanner::cmdClose_Click()
{
    // The return value is logged before anything else touches the control or its result code.
    Log(OPOSCheckScanner1->Close(), T(":  Result of CheckScanner1.Close:  "));
    // Comes after Close, so if Nibble or Decimal was selected, the handler works on a control
    // already closed and its own lines follow the one for Close. Disabling the options comes later
    // still, and would not stop a change made by code.
    optNone->setChecked(true); // runs its Click when another option was selected
    for (QRadioButton* o : {optNone, optNibble, optDecimal})
        o->setEnabled(false);
    chkServer->setEnabled(false);
    RefreshClaimed();
    SetValue(chkPowerNotify, 2); // its Click then does nothing
    RefreshState();
    // The data that a DataEvent announced belongs to the device just closed.
    mnuSaveAs->setEnabled(false);
}

void frmCheckScanner::RefreshClaimed()
{
    // The state is asked first, so that Claimed is read from a control that is not closed; a
    // closed one shows an empty, greyed box.
    if (OPOSCheckScanner1->State() == OPOS_S_CLOSED) {
        SetValue(chkClaimed, 0);
        chkClaimed->setEnabled(false);
        return;
    }
    chkClaimed->setEnabled(true);
    // If this changes the box, its Click handler calls this method once more. The second pass
    // finds the box already matching the property and changes nothing, so it ends there. A click
    // by the user is undone in the same way.
    SetValue(chkClaimed, OPOSCheckScanner1->GetPropertyNumber("Claimed") != 0 ? 1 : 0);
}

void frmCheckScanner::chkClaimed_Click()
{
    RefreshClaimed(); // the box only shows Claimed
}

void frmCheckScanner::chkAutoDisable_Click()
{
    OPOSCheckScanner1->SetPropertyNumber("AutoDisable", Value(chkAutoDisable) != 0 ? 1 : 0);
    Log(OPOSCheckScanner1->ResultCode(), T(":  Result of CheckScanner.AutoDisable:  "));
}

void frmCheckScanner::chkPowerNotify_Click()
{
    // 2 is the grey state set when the device is closed. It stands for no choice at all and must
    // not reach the control, where PowerNotify is either 0 or 1.
    if (Value(chkPowerNotify) == 2)
        return;
    OPOSCheckScanner1->SetPropertyNumber("PowerNotify", PowerNotifyFlag.SetCaption(chkPowerNotify));
    Log(OPOSCheckScanner1->ResultCode(), T(":  Result of CheckScanner.PowerNotify:  "));
}

void frmCheckScanner::cmdChkFreeze_Click()
{
    // Toggles what the control holds, not what the box shows, since the box can be clicked without
    // any effect on the control.
    OPOSCheckScanner1->SetPropertyNumber("FreezeEvents",
                                         OPOSCheckScanner1->GetPropertyNumber("FreezeEvents") != 0 ? 0 : 1);
    // Read again after the write, so a refused change shows as it is. From 0, an accepted click
    // writes 1, reads 1, ticks the box and renames the button to "Unfreeze Events".
    const bool frozen = OPOSCheckScanner1->GetPropertyNumber("FreezeEvents") != 0;
    SetValue(chkFreezeEvents, frozen ? 1 : 0);
    cmdChkFreeze->setText(frozen ? T("Unfreeze Events") : T("Freeze Events"));
}

void frmCheckScanner::RefreshDataCount()
{
    txtDataCount->setText(Plain(OPOSCheckScanner1->GetPropertyNumber("DataCount")));
}

void frmCheckScanner::cmdDataCount_Click()
{
    // Kept in a local so that the ResultCode logged next belongs to this read and not to a later
    // one.
    const int32_t count = OPOSCheckScanner1->GetPropertyNumber("DataCount");
    Log(OPOSCheckScanner1->ResultCode(), T(":  Result of CheckScanner.DataCount:  "));
    txtDataCount->setText(Plain(count));
}

void frmCheckScanner::cmdEnableDataEvent_Click()
{
    // OPOS controls switch DataEventEnabled off again when they deliver a DataEvent, so this has
    // to be clicked once for each further event wanted.
    OPOSCheckScanner1->SetPropertyNumber("DataEventEnabled", 1);
    Log(OPOSCheckScanner1->ResultCode(), T(":  Result of CheckScanner.DataEventEnabled:  "));
}

void frmCheckScanner::cmdBeginInsertion_Click()
{
    int32_t ms = 0;
    // Here zero and negative numbers keep their value, so -1 arrives as -1, which OPOS takes as
    // waiting forever. An unusable entry means no call and no log line.
    if (TimeoutMs(txtBITime, false, &ms))
        Log(OPOSCheckScanner1->BeginInsertion(ms), T(":  Result of CheckScanner.BeginInsertion:  "));
}

void frmCheckScanner::cmdEndInsertion_Click()
{
    Log(OPOSCheckScanner1->EndInsertion(), T(":  Result of CheckScanner1.EndInsertion:  "));
    // Written whatever the result was; it shows that the call came back, and the logged line tells
    // whether it succeeded.
    txtImageData->setText(T("End Insertion returned"));
}

void frmCheckScanner::cmdBeginRemoval_Click()
{
    int32_t ms = 0;
    // The same conversion as for insertion: the preset 20 seconds become 20000 milliseconds.
    if (TimeoutMs(txtBRTime, false, &ms))
        Log(OPOSCheckScanner1->BeginRemoval(ms), T(":  Result of CheckScanner1.BeginRemoval:  "));
}

void frmCheckScanner::cmdEndRemoval_Click()
{
    Log(OPOSCheckScanner1->EndRemoval(), T(":  Result of CheckScanner1.EndRemoval:  "));
}

void frmCheckScanner::cmdTemp_Click()
{
    // The result is saved first, because refreshing the data count reads a property before the
    // line is logged, and the line should report the retrieval.
    const int32_t rc = OPOSCheckScanner1->RetrieveImage(-1); // the entire image
    RefreshDataCount();
    Log(rc, T(":  Result of CheckScanner.RetrieveImage:  "));
}

void frmCheckScanner::cmdRefresh_Click()
{
    // With no mode chosen, the first entry, Dots, is selected and shown, so the index used below
    // is never negative.
    if (ListIndex(cboMapMode) < 0) {
        cboMapMode->setCurrentIndex(0);
        cboMapMode->setEditText(cboMapMode->itemText(0));
    }
    // List positions start at 0 and the OPOS map modes at 1, so choosing Metric, position 3,
    // writes 4.
    OPOSCheckScanner1->SetPropertyNumber("MapMode", ListIndex(cboMapMode) + 1);
    Log(OPOSCheckScanner1->ResultCode(), T(":  Result of CheckScanner.MapMode:  "));
    // The document's height and width are expressed in the unit of the map mode, so both are read
    // again after the mode has changed; the old figures would be in the old unit.
    txtDocHeight->setText(Plain(OPOSCheckScanner1->GetPropertyNumber("DocumentHeight")));
    txtDocWidth->setText(Plain(OPOSCheckScanner1->GetPropertyNumber("DocumentWidth")));
}

// ---- binary conversion

void frmCheckScanner::BinaryConversion(int32_t value, const char* name)
{
    // Shared by the three options. One click leaves two lines: the result of the write, and then
    // the value read back, so a refused change can be told by the two disagreeing.
    OPOSCheckScanner1->SetPropertyNumber("BinaryConversion", value);
    Log(OPOSCheckScanner1->ResultCode(), T(":  CheckScanner Binary Convert to ") + T(name) + T(":  "));
    ShowBinaryConversion();
}

void frmCheckScanner::optNone_Click()
{
    BinaryConversion(0, "None");
}

void frmCheckScanner::optNibble_Click()
{
    BinaryConversion(1, "Nibble");
}

void frmCheckScanner::optDecimal_Click()
{
    BinaryConversion(2, "Decimal");
}

void frmCheckScanner::ShowBinaryConversion()
{
    // The position in this table is the property value: 0 None, 1 Nibble, 2 Decimal.
    static const char* const names[] = {"None", "Nibble", "Decimal"};
    const int32_t v = OPOSCheckScanner1->GetPropertyNumber("BinaryConversion");
    // The range is checked before the table is used, so a value such as 3 or -1 is logged as "Bad
    // Value" and does not read outside the array.
    const QString name = v >= 0 && v <= 2 ? T(names[v]) : T("Bad Value");
    // Taken after the property read, so the description at the end of the line belongs to that
    // read.
    Main().WhatError(OPOSCheckScanner1->ResultCode());
    Main().AddStatusLine(T(":  CheckScanner.BinaryConversion: ") + name + QLatin1Char(' ') + Main().MyErrDesc);
}

void frmCheckScanner::cmdClearID_Click()
{
    // Empties the two boxes on the screen; the control and the image it holds are not touched.
    txtImageData->clear();
    txtDataLength->clear();
}

// ---- events

void frmCheckScanner::OPOSCheckScanner1_DataEvent(int32_t Status)
{
    (void)Status; // the line ends with the last result's name
    Main().AddStatusLine(T(":  CheckScanner DataEvent:  ") + Main().MyErrDesc);
    // Stays enabled through later operations until the device is closed.
    mnuSaveAs->setEnabled(true);
}

void frmCheckScanner::OPOSCheckScanner1_ErrorEvent(int32_t ResultCode, int32_t ResultCodeExtended, int32_t ErrorLocus,
                                                   int32_t& pErrorResponse)
{
    (void)ErrorLocus;
    (void)pErrorResponse; // left as the control object delivered it
    // Both codes appear as plain numbers, for example "ResultCode=111 Extended=0", and WhatError
    // is not called, so MyErrDesc keeps the text of the last logged call.
    Main().AddStatusLine(T(":  CheckScanner Error Event:  ") + T("ResultCode=") + Plain(ResultCode) +
                         T(" Extended=") + Plain(ResultCodeExtended));
}

void frmCheckScanner::OPOSCheckScanner1_StatusUpdateEvent(int32_t Data)
{
    (void)Data; // the line ends with the last result's name
    // The display is refreshed before the line is written. The event's number is neither decoded
    // nor logged here, unlike on the cash drawer page.
    RefreshPowerState();
    Main().AddStatusLine(T(":  CheckScanner StatusUpdateEvent:  ") + Main().MyErrDesc);
}

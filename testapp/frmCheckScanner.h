// The check scanner page: one check scanner through `OPOSCheckScanner1`. Open, claim, enable,
// disable, release and close a configured scanner, take documents in and out, retrieve the image,
// set its writable properties and watch its state, capabilities and events; the image link's role,
// the service's own DirectIO requests, an image-tag builder, the image data view, Save As and the
// image port. Every operation and event logs one numbered line in the main window.
//
// Definitions: frmCheckScanner.cpp (window, load, life cycle, events), frmCheckScanner_version.cpp
// (the two status bars), frmCheckScanner_directio.cpp (role, request list, requests, test),
// frmCheckScanner_tags.cpp (image-tag builder), frmCheckScanner_props.cpp (names of values,
// refresh routines), frmCheckScanner_image.cpp (image data, Save As, image port).
//
// DirectIO strings travel in fixed-length buffers (Conversions::Fixed); bytes travel inside strings
// as the characters with the same ANSI code (Conversions::Ansi, AnsiCode).
#pragma once

#include "testapp/Controls.h"
#include "testapp/clsBlnProp.h"
#include "testapp/clsIProp.h"

#include <QMainWindow>

#include <cstdint>
#include <memory>
#include <vector>

class App;
class frm_Sample;
class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QIODevice;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QTabWidget;

class frmCheckScanner final : public QMainWindow
{
  public:
    explicit frmCheckScanner(App& app);
    ~frmCheckScanner() override;

    // Shows the page modeless.
    void Display();
    // Unloads the page: it and its control object go (no action of its own).
    void Unload();

    std::unique_ptr<ScannerControl> OPOSCheckScanner1;

    // The page's state.
    clsIProp ColorList;
    clsIProp ImageFormatList;
    clsBlnProp PowerNotifyFlag;
    clsIProp PowerReportingList;
    clsIProp PowerStateList;
    clsIProp StateList;
    clsIProp ImageMemoryList;
    std::vector<int32_t> DIOCommands;
    QString DIOTagBytes;

    // "1.14.121" for 1014121.
    static QString FormatVersion(int32_t version);
    static QString VersionMajor(int32_t version);
    static QString VersionMinor(int32_t version);
    static QString VersionBuild(int32_t version);
    // Two or four characters, one per byte.
    static QString ShortToBytesMotorola(int32_t v);
    static QString ShortToBytesIntel(int32_t v);
    static QString LongToBytesMotorola(int32_t v);
    static QString LongToBytesIntel(int32_t v);
    QString ShortToBytes(int32_t v) const;
    QString LongToBytes(int32_t v) const;
    // Writes every character of `data` as its ANSI byte, in blocks of at most kSaveBlock bytes;
    // stops at a character the table does not hold (what came before it is written) or at a
    // failed write. True when all was written.
    static constexpr qsizetype kSaveBlock = 512;
    static bool WriteImageBytes(QIODevice& file, const QString& data);
    // The value part of an image tag holds at most this many characters.
    static constexpr qsizetype kTagValueMax = 1020;

    // Handlers.
    void Form_Load();
    void cmdOpen_Click();
    void cmdClaim_Click();
    void cmdEnable_Click();
    void cmdDisable_Click();
    void cmdRelease_Click();
    void cmdClose_Click();
    void chkAutoDisable_Click();
    void chkPowerNotify_Click();
    void chkClaimed_Click();
    void chkServer_Click();
    void cmdChkFreeze_Click();
    void cmdDataCount_Click();
    void cmdEnableDataEvent_Click();
    void cmdBeginInsertion_Click();
    void cmdEndInsertion_Click();
    void cmdBeginRemoval_Click();
    void cmdEndRemoval_Click();
    void cmdTemp_Click();
    void cmdRefresh_Click();
    void optNone_Click();
    void optNibble_Click();
    void optDecimal_Click();
    void cmdClearID_Click();
    void lstDIORequests_Click();
    void cmdDirectIO_Click();
    void cmdDirectTest_Click();
    void cmdDIOITAdd_Click();
    void cmdDIOITSend_Click();
    void cmdDIOClear_Click();
    void cmdImageData_Click();
    void mnuSaveAs_Click();
    void cmdImagePort_Click();
    void OPOSCheckScanner1_DataEvent(int32_t Status);
    void OPOSCheckScanner1_ErrorEvent(int32_t ResultCode, int32_t ResultCodeExtended, int32_t ErrorLocus,
                                      int32_t& pErrorResponse);
    void OPOSCheckScanner1_StatusUpdateEvent(int32_t Data);

    // Routines.
    void RefreshClaimed();
    void RefreshDataCount();
    void ShowBinaryConversion();
    void RefreshState();
    void RefreshPowerState();
    void RefreshImageMemoryStatus();
    void RefreshMaxCropAreas();
    void RefreshRemainingImages();
    void RefreshQualityList();
    void RefreshCapabilities();
    void ShowControlVersion(QStatusBar* sb);
    void ShowServiceVersion(QStatusBar* sb);
    void LoadDirectIOList();
    void LoadTagTypes();
    void AddImageTagValue();
    void SendImageTag();
    static int BoolToCheck(bool value) { return value ? 1 : 0; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    frm_Sample& Main();
    // WhatError(rc), then the line `label` + MyErrDesc.
    void Log(int32_t rc, const QString& label);
    // A time-out box's text read as seconds: > 0 times 1000, else as it stands (`always`: times
    // 1000 whatever it is). False, after a box, for a text that gives no 32-bit number.
    bool TimeoutMs(QLineEdit* box, bool always, int32_t* ms);
    // A text box read as a 32-bit number; false, after a box naming `what`, when it is none.
    bool WholeOrBox(QLineEdit* box, const QString& what, int32_t* value);
    void BinaryConversion(int32_t value, const char* name);
    void CreateLists();
    // The decimal list of DIOTagBytes: each code and a blank.
    QString TagBytesAsDecimals() const;
    void SetPanels(QStatusBar* sb, const QString& description, int32_t version);

    void BuildWindow();
    QWidget* BuildCommonTab();
    QWidget* BuildSpecificTab();
    QWidget* BuildWriteableTab();
    QWidget* BuildDirectIOTab();
    QWidget* BuildTagTab();
    QWidget* BuildOtherTab();

    App& m_app;
    bool m_unloaded = false;
    bool m_found = false; // LoadDeviceNames' flag; nothing reads it

  public: // the controls, by their names (tests and screenshots find them by objectName too)
    QAction* mnuOpen;
    QAction* mnuSave;
    QAction* mnuSaveAs;
    QAction* mnuExit;
    QLabel* Label10;
    QComboBox* cboChkDevices;
    QPushButton* cmdOpen;
    QPushButton* cmdClaim;
    QPushButton* cmdEnable;
    QPushButton* cmdDisable;
    QPushButton* cmdRelease;
    QPushButton* cmdClose;
    QLineEdit* txtTimeout;
    QCheckBox* chkClaimed;
    QCheckBox* chkServer;
    QPushButton* cmdBeginInsertion;
    QPushButton* cmdEndInsertion;
    QPushButton* cmdBeginRemoval;
    QPushButton* cmdEndRemoval;
    QLineEdit* txtBITime;
    QLineEdit* txtBRTime;
    QPushButton* cmdTemp;
    QPushButton* cmdEnableDataEvent;
    QLineEdit* txtImageData;
    QPushButton* cmdImageData;
    QPushButton* cmdClearID;
    QLineEdit* txtDataLength;
    QLineEdit* txtMessages;
    QPushButton* cmdIsScanner;
    QStatusBar* sbControl;
    QStatusBar* sbService;
    QTabWidget* SSTab1;
    // Common
    QCheckBox* chkFreezeEvents;
    QCheckBox* chkAutoDisable;
    QLineEdit* txtPowerState;
    QCheckBox* chkPowerNotify;
    QCheckBox* chkStatisticsUpdate;
    QCheckBox* chkStatisticsReporting;
    QLineEdit* txtCapPowerReporting;
    QLineEdit* txtDataCount;
    QLineEdit* txtState;
    QLineEdit* txtDevName;
    QLineEdit* txtDevDesc;
    QRadioButton* optNone;
    QRadioButton* optNibble;
    QRadioButton* optDecimal;
    QPushButton* cmdDataCount;
    QPushButton* cmdChkFreeze;
    // Specific
    QCheckBox* chkCapAutoGenFileID;
    QCheckBox* chkCapAutoGenImageTagData;
    QCheckBox* chkCapAutoSize;
    QCheckBox* chkCapConcurrentMicr;
    QCheckBox* chkCapDefineCropArea;
    QCheckBox* chkCapImageTagData;
    QCheckBox* chkCapMICRDevice;
    QCheckBox* chkCapStoreImageFiles;
    QCheckBox* chkCapValidationDevice;
    QListWidget* lstCapColor;
    QListWidget* lstCapImageFormat;
    QLineEdit* txtCropAreaCount;
    QLineEdit* txtImageMemoryStatus;
    QLineEdit* txtMaxCropAreas;
    QLineEdit* txtRemainingImagesEstimate;
    QLineEdit* txtQualityList;
    // Writeable
    QCheckBox* chkConcurrentMICR;
    QLineEdit* txtDocHeight;
    QLineEdit* txtDocWidth;
    QLineEdit* txtMapMode;
    QComboBox* cboMapMode;
    QPushButton* cmdRefresh;
    // Direct IO
    QListWidget* lstDIORequests;
    QLineEdit* txtDIOStatus;
    QLineEdit* txtDIOIntIn;
    QLineEdit* txtDIOIntOut;
    QLineEdit* txtDIOStrIn;
    QLineEdit* txtDIOStrOut;
    QPushButton* cmdDirectIO;
    // Tag tests
    QTabWidget* tabImageTags;
    QLineEdit* txtDIOITTag;
    QComboBox* cboDIOITType;
    QLineEdit* txtDIOData;
    QRadioButton* optDIOITMM;
    QRadioButton* optDIOITII;
    QLineEdit* txtDIOInput;
    QPushButton* cmdDIOITAdd;
    QPushButton* cmdDIOITSend;
    QPushButton* cmdDIOClear;
    QPushButton* cmdDIOITDisplay;
    // Other Tests
    QTabWidget* tabOtherTests;
    QRadioButton* optCommandPort;
    QRadioButton* optSecondary;
    QCheckBox* chkImagePort;
    QPushButton* cmdImagePort;
    QPushButton* cmdDirectTest;
};

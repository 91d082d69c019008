// The printer page: one POS printer through the program's only POS printer control object,
// `OPOSPOSPrinter1`. Open, claim, enable, disable, release and close a configured printer, set
// PowerNotify and AsyncMode, choose the station, print, feed, cut, rotate, insert and remove slips;
// every operation and every event logs one numbered line in the main window. The page is also a
// service to the rest of the program: its station `MyStation`, PrintLine, ParseMe and the control
// object itself.
//
// Definitions: frmPrinter.cpp (window, load, life cycle, unload), frmPrinter_output.cpp (print and
// paper handling), frmPrinter_events.cpp (events, the error box), frmPrinter_codepages.cpp
// (getListString), frmPrinter_charsets.cpp (Set and Print Character Set), frmPrinter_report.cpp
// (the property report).
#pragma once

#include "testapp/Controls.h"

#include <QWidget>

#include <cstdint>
#include <memory>

class App;
class frm_Sample;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

class frmPrinter final : public QWidget
{
  public:
    explicit frmPrinter(App& app);
    ~frmPrinter() override;

    // Shows the page modeless.
    void Display();
    // Unloads the page: runs Form_Unload, then the page and its control object go.
    void Unload();

    // Public members other windows use.
    std::unique_ptr<PrinterControl> OPOSPOSPrinter1;
    int32_t MyStation = 2;
    int32_t Language = 0;
    int32_t& lngServiceVersion;
    int32_t& lngSvcVerMajor;
    int32_t& lngSvcVerMinor;
    int32_t& lngSvcVerBuild;
    QString PrinterID() const;
    QString getPrinterID() const;
    // Prints MyStr + CR LF on MyStation and logs the result.
    void PrintLine(const QString& MyStr);
    // Decodes every "\" + two characters read as hexadecimal as far as they go (none: 0); a decoded
    // backslash is decoded again. Returns "" unless `codenot`; unchanged when `hexnot`.
    static QString ParseMe(const QString& str, const bool& codenot, const bool* hexnot = nullptr);
    // The display name of a character-set number given as text ("437" -> "437-US").
    static QString getListString(const QString& Key);

    // Handlers.
    void Form_Load();
    void Form_Unload();
    void cmdOpenPrinter_Click();
    void cmdClaimPrinter_Click();
    void cmdEnablePrinter_Click();
    void cmdDisablePrinter_Click();
    void cmdReleasePrinter_Click();
    void cmdClosePrinter_Click();
    void chkPowerNotify_Click();
    void chkSyncMode_Click();
    void optJournal_Click();
    void optPrinterReceipt_Click();
    void optPrinterSlip_Click();
    void cmdCloseForm_Click();
    void cmdPrintNormal_Click();
    void CmdClear_Click();
    void cmdLineFeed_Click();
    void cmdCutPaper_Click();
    void cmdRotateLeft90_Click();
    void cmdRotateNormal_Click();
    void cmdPrinterBegInsert_Click();
    void cmdPrinterEndInsert_Click();
    void cmdPrinterBegRmvl_Click();
    void cmdPrinterEndRmvl_Click();
    void Command1_Click();
    void Command2_Click();
    void cmdSetCharacterSet_Click();
    void cmdPrintCharSet_Click();
    void cmdPrintProperties_Click();
    // Option1 to Option6 (never shown): Language 1 to 6.
    void LanguageOption_Click(int32_t language);
    void OPOSPOSPrinter1_ErrorEvent(int32_t ResultCode, int32_t ResultCodeExtended, int32_t ErrorLocus,
                                    int32_t& pErrorResponse);
    void OPOSPOSPrinter1_StatusUpdateEvent(int32_t Data);
    void OPOSPOSPrinter1_OutputCompleteEvent(int32_t OutputID);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    frm_Sample& Main();
    // WhatError(rc), then the line `text` + MyErrDesc.
    void Log(int32_t rc, const QString& text);
    // The name of the current CharacterSet.
    QString CurrentSetName();
    // Every printable code (32 to 255) of the current set, hexadecimal and character, a third of
    // the station's line width of codes to a row.
    QString CharacterChart();
    void BuildWindow();

    App& m_app;
    bool m_unloaded = false;
    bool m_found = false; // LoadDeviceNames' flag; nothing reads it

    QLabel* Label2;
    QComboBox* cboPrtDevices;
    QPushButton* cmdOpenPrinter;
    QPushButton* cmdClaimPrinter;
    QLineEdit* txtTimeOut;
    QPushButton* cmdEnablePrinter;
    QPushButton* cmdDisablePrinter;
    QPushButton* cmdReleasePrinter;
    QPushButton* cmdClosePrinter;
    QCheckBox* chkPowerNotify;
    QCheckBox* chkSyncMode;
    QCheckBox* chkChkScan;
    QGroupBox* frmPrinterStation;
    QButtonGroup* m_stations;
    QRadioButton* optPrinterReceipt;
    QRadioButton* optPrinterSlip;
    QRadioButton* optJournal;
    QPushButton* Command1;
    QPushButton* Command2;
    QPushButton* cmdCloseForm;
    QLineEdit* txtCharSetList;
    QComboBox* cboCharacterSet;
    QLabel* lblCodePage;
    QLabel* lblCurrentCharacterSet;
    QLabel* Label1;
    QPushButton* cmdSetCharacterSet;
    QPushButton* cmdPrintCharSet;
    QPushButton* cmdPrintProperties;
    QGroupBox* Frame1;
    QRadioButton* Option1;
    QRadioButton* Option2;
    QRadioButton* Option3;
    QRadioButton* Option4;
    QRadioButton* Option5;
    QRadioButton* Option6;
    QPlainTextEdit* txtTextToPrint;
    QPushButton* cmdPrintNormal;
    QPushButton* CmdClear;
    QPushButton* cmdLineFeed;
    QPushButton* cmdCutPaper;
    QPushButton* cmdRotateLeft90;
    QPushButton* cmdRotateNormal;
    QPushButton* cmdPrinterBegInsert;
    QPushButton* cmdPrinterEndInsert;
    QPushButton* cmdPrinterBegRmvl;
    QPushButton* cmdPrinterEndRmvl;
};

// The main window: the hub of the program. It opens the device pages, carries the help menu and
// the version, and owns the status log into which every page writes one numbered line per
// operation and event. Beside it live the shared result texts (WhatError and its siblings), the
// print-data escape decoder Parse and the public variables through which pages hand texts around.
// Unloading it (Exit, the File menu's Exit, its close box, SIGINT or SIGTERM) closes every open
// device and ends the program.
#pragma once

#include <QMainWindow>

#include <cstdint>

class App;
class QLabel;
class QPushButton;
class StatusLogView;

class frm_Sample final : public QMainWindow
{
  public:
    explicit frm_Sample(App& app);

    // Public variables: the shared state of the whole program.
    int32_t Counter = 0;
    QString MyErrDesc;
    QString MyExtErrDesc;
    QString result;
    bool MicrErr = false;
    QString MyErrLoc;
    QString MyResponse;
    QString MySUEDesc;

    // Appends " <Counter>" + text to the log and counts; the last line is selected (which shows it)
    // as soon as the event loop turns.
    void AddStatusLine(const QString& text);
    // MyErrDesc = the OPOS name of `ErrCode`; 101 to 113 first explain themselves in a modal box,
    // which ends with `detail` when there is one (the value a call was refused for, say).
    void WhatError(int32_t ErrCode, const QString& detail = QString());
    void WhatExtPrtErr(int32_t PrtExtErr);
    void WhatExtMICRErr(int32_t MICRExtErr);
    void WhatSUE(int32_t MySUECode);
    // An ErrorEvent's line: MyErrLoc and MyResponse name the locus and the offered response,
    // WhatError names ResultCode (its extended code read from the MICR control when `micr`, which
    // MicrErr says meanwhile), then ":  ErrorEvent: " with the codes and their names.
    void LogErrorEvent(int32_t ResultCode, int32_t ResultCodeExtended, int32_t ErrorLocus, int32_t response,
                       bool micr);
    // A box showing each character's ANSI code in hexadecimal, "[41] [42] " for "AB".
    void SpellOut(const QString& MyStr);

    // Decodes the escapes of print data: "\" + 2 hex digits (an ANSI character), "|" + 4 hex digits
    // (a UTF-16 unit), "&20b9" ("&", blank, ANSI 0xB9); three passes in that order.
    static QString Parse(const QString& MyStr);
    static bool isHexString(const QString& MyStr);
    static QString strstr(const QString& haystack, const QString& needle);

    // Unloads the main window: closes what is open, ends the program.
    void Unload();

    // Handlers.
    void Form_Load();
    void Form_Unload();
    void cmdLoadPrinter_Click();
    void cmdLoadCashDrawer_Click();
    void cmdLoadMICR_Click();
    void cmdLoadChk_Click();
    void cmdExit_Click();
    void MenuCtrlFileExit_Click();
    void UsingSampApp_Click();
    void MenuCtrlHelpAbout_Click();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    App& m_app;
    bool m_unloaded = false;
    bool m_selectPending = false;
    QPushButton* cmdLoadPrinter;
    QPushButton* cmdLoadCashDrawer;
    QPushButton* cmdLoadMICR;
    QPushButton* cmdLoadChk;
    QPushButton* cmdExit;
    StatusLogView* lstStatusResults;
    QLabel* lblListStatusResults;
    QLabel* lblVersion;
    QLabel* Image1;
};

// The program's logo, drawn (no picture file).
class QPixmap;
QPixmap OstrelleLogo(int size);

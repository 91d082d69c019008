// The MICR page: one MICR reader through the program's MICR control object `OPOSMICR1`. Open,
// claim, enable, read a cheque (insertion, removal, data events) step by step and see the fields of
// each DataEvent; every call and event logs one numbered line in the main window. Its Statistics
// button opens the statistics dialog for the reader.
#pragma once

#include "testapp/Controls.h"

#include <QWidget>

#include <cstdint>
#include <memory>

class App;
class frm_Sample;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class frmMICR final : public QWidget
{
  public:
    explicit frmMICR(App& app);
    ~frmMICR() override;

    void Display();
    void Unload();

    std::unique_ptr<MicrControl> OPOSMICR1;

    // Handlers.
    void Form_Load();
    void Form_Unload();
    void cmdOpenMICR_Click();
    void cmdClaimMICR_Click();
    void cmdEnableMICR_Click();
    void cmdDisableMICR_Click();
    void cmdReleaseMICR_Click();
    void cmdCloseMICR_Click();
    void cmdDataEventEnabled_Click();
    void cmdMICRBegInsert_Click();
    void cmdMICREndInsert_Click();
    void cmdMICRBegRmvl_Click();
    void cmdMICREndRmvl_Click();
    void chkMICRPowerNotify_Click();
    void cmdMICROther_Click();
    void cmdCloseForm_Click();
    void OPOSMICR1_DataEvent(int32_t Status);
    void OPOSMICR1_DirectIOEvent(int32_t EventNumber, int32_t& pData, QString& pString);
    void OPOSMICR1_ErrorEvent(int32_t ResultCode, int32_t ResultCodeExtended, int32_t ErrorLocus,
                              int32_t& pErrorResponse);
    void OPOSMICR1_StatusUpdateEvent(int32_t Data);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    frm_Sample& Main();
    void Log(int32_t rc, const QString& text);
    // The time-out box as a 32-bit number read as far as it goes; false (after a box) beyond 32 bits.
    bool TimeOut(int32_t* ms);

    App& m_app;
    bool m_unloaded = false;
    bool m_found = false; // LoadDeviceNames' flag; nothing reads it

    QLabel* lblDeviceName;
    QComboBox* cboDeviceName;
    QLabel* lblTimeOut;
    QLineEdit* txtTimeOut;
    QPushButton* cmdOpenMICR;
    QPushButton* cmdClaimMICR;
    QPushButton* cmdEnableMICR;
    QPushButton* cmdDisableMICR;
    QPushButton* cmdReleaseMICR;
    QPushButton* cmdCloseMICR;
    QPushButton* cmdDataEventEnabled;
    QPushButton* cmdMICRBegInsert;
    QPushButton* cmdMICREndInsert;
    QPushButton* cmdMICRBegRmvl;
    QPushButton* cmdMICREndRmvl;
    QCheckBox* chkMICRPowerNotify;
    QPushButton* cmdMICROther;
    QPushButton* cmdCloseForm;
    QLineEdit* txtRawMICRData;
    QLineEdit* txtBankNumber;
    QLineEdit* txtTransitNumber;
    QLineEdit* txtAccountNumber;
    QLineEdit* txtSerialNumber;
    QLineEdit* txtCheckType;
};

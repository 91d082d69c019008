// The cash drawer page: two drawers side by side, both opened with the one device name of the
// combo box; open, enable, fire, disable and close each, switch its power notification, and see
// its status-update events. Every operation and event logs one numbered line in the main window.
#pragma once

#include "testapp/Controls.h"

#include <QWidget>

#include <cstdint>
#include <memory>

class App;
class frm_Sample;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class frmCashDrawer final : public QWidget
{
  public:
    explicit frmCashDrawer(App& app);
    ~frmCashDrawer() override;

    void Display();
    void Unload();

    std::unique_ptr<DrawerControl> OPOSCashDrawer1;
    std::unique_ptr<DrawerControl> OPOSCashDrawer2;

    // Handlers.
    void Form_Load();
    void Form_Unload();
    void cmdOpenSOCashDrawer1_Click();
    void cmdOpenSOCashDrawer2_Click();
    void cmdCashDrawer1Enable_Click();
    void cmdCashDrawer2Enable_Click();
    void cmdCashDrawer1Kick_Click();
    void cmdCashDrawer2Kick_Click();
    void cmdCashDrawer1Disable_Click();
    void cmdCashDrawer2Disable_Click();
    void cmdCashDrawer1Close_Click();
    void cmdCashDrawer2Close_Click();
    void ChkPowerNotify1_Click();
    void ChkPowerNotify2_Click();
    void cmdCloseForm_Click();
    void OPOSCashDrawer1_StatusUpdateEvent(int32_t Data);
    void OPOSCashDrawer2_StatusUpdateEvent(int32_t Data);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    frm_Sample& Main();
    void Log(int32_t rc, const QString& text);
    void StatusUpdate(int drawer, int32_t Data);

    App& m_app;
    bool m_unloaded = false;
    bool m_found = false; // LoadDeviceNames' flag; nothing reads it

    QLabel* lblDeviceName;
    QComboBox* cboDeviceName;
    QLabel* Label1;
    QLabel* Label2;
    QPushButton* cmdOpenSOCashDrawer1;
    QPushButton* cmdOpenSOCashDrawer2;
    QPushButton* cmdCashDrawer1Enable;
    QPushButton* cmdCashDrawer2Enable;
    QPushButton* cmdCashDrawer1Kick;
    QPushButton* cmdCashDrawer2Kick;
    QPushButton* cmdCashDrawer1Disable;
    QPushButton* cmdCashDrawer2Disable;
    QPushButton* cmdCashDrawer1Close;
    QPushButton* cmdCashDrawer2Close;
    QCheckBox* ChkPowerNotify1;
    QCheckBox* ChkPowerNotify2;
    QGroupBox* Frame1;
    QGroupBox* Frame2;
    QGroupBox* Frame3;
    QLineEdit* txtControlDescription;
    QLineEdit* txtServiceDescription;
    QPushButton* cmdCloseForm;
};

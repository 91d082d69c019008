// The statistics dialog: resets, retrieves or updates the statistics of the printer (type 2) or of
// the MICR reader (type 1) through the control object of its page. The technician builds the
// request from tally names (a typed name goes in as typed) and sends it; a retrieved document is
// printed on the printer page's station. The dialog writes nothing to the log.
#pragma once

#include <QWidget>

#include <cstdint>

class App;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class frmStatistics final : public QWidget
{
  public:
    explicit frmStatistics(App& app);

    // Fills the dialog for `StatType` (2 the printer, 1 the MICR reader) and shows it modeless; the
    // first call also runs the load step (the caption).
    void Display(int16_t StatType);
    void Unload();

    // Handlers.
    void Form_Load();
    void optReset_Click();
    void optRetrieve_Click();
    void optUpdate_Click();
    void cmdAdd_Click();
    void CmdClear_Click();
    void cmdSend_Click();
    void cmdClose_Click();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void SetCaption();

    App& m_app;
    int16_t m_statType = 0;
    int16_t m_method = 0;
    bool m_loaded = false;
    bool m_unloaded = false;

    QGroupBox* Frame1;
    QRadioButton* optReset;
    QRadioButton* optRetrieve;
    QRadioButton* optUpdate;
    QLabel* Label1;
    QComboBox* cboTallies;
    QLabel* Label2;
    QLineEdit* txtValue;
    QPushButton* cmdAdd;
    QLabel* Label3;
    QLineEdit* txtBuffer;
    QPushButton* CmdClear;
    QPushButton* cmdSend;
    QPushButton* cmdClose;
};

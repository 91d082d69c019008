// The bitmap and bar code page: PrintBarCode, PrintBitmap and SetBitmap on the printer page's
// control object and station, every parameter chosen from options with the OPOS values or typed
// into a value box, legal or not, so that the service's own checks can be tried. Each call logs one
// numbered line. The six parameter values outlive the page (App::bmbcFields).
//
// A value box, or the symbology box, acts when it loses the focus (LostFocus): once per loss; the
// loss of focus to a popup or to another window, and one the page causes itself while it puts the
// focus somewhere, do not count.
#pragma once

#include <QWidget>

#include <cstdint>

class App;
class frm_Sample;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class frmBMBC final : public QWidget
{
  public:
    explicit frmBMBC(App& app);

    void Display();
    void Unload();

    // The parameter values (App::bmbcFields).
    int32_t& Symbology;
    int32_t& BarCodeWidth;
    int32_t& BarCodeAlignment;
    int32_t& TextPosition;
    int32_t& BitmapWidth;
    int32_t& BitmapAlignment;

    // Decodes every "\" + two characters read as hexadecimal as far as they go (the printer page's
    // decoder); a backslash with fewer than two characters after it ends the decoding.
    static QString ParseMe(const QString& str);
    // The box "This value cannot be NULL! Please enter a value".
    void Alert();
    // The symbology code of a name, exactly as written; 0 for any other text.
    static int32_t SymbologyCode(const QString& name);
    // The sample data of a symbology for a bar code width.
    static QString SampleData(int32_t symbology, int32_t width);
    // For a refused PrintBarCode: the parameters whose values are none of the OPOS ones, named with
    // the buttons that choose a legal value (all of them listed when each looks legal).
    static QString RefusedBarCode(int32_t symbology, int32_t height, int32_t width, int32_t alignment,
                                  int32_t textPosition);

    // Handlers.
    void Form_Load();
    void cmdSample_Click();
    void cmdPrintBarCode_Click();
    void cmdPrintBitmap_Click();
    void cmdSetBitmap_Click();
    void cmdResetAll_Click();
    void cmdCloseForm_Click();
    void cboSymbology_Change();
    void cboSymbology_LostFocus();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    frm_Sample& Main();
    // Puts the focus on `w`; the focus loss that causes is not a LostFocus.
    void MoveFocus(QWidget* w);
    // A value box lost the focus: its number becomes `value`; empty (or not a whole number): the
    // Alert, and the focus goes back.
    void ValueBox_LostFocus(QLineEdit* box, int32_t& value);
    // Reads a whole number from a box; false after a box naming `what`.
    bool Number(QLineEdit* box, const QString& what, int32_t* out);
    static void Clear(QButtonGroup* group);

    App& m_app;
    bool m_unloaded = false;
    bool m_movingFocus = false;

    QGroupBox* fraBCWidth;
    QButtonGroup* m_bcWidth;
    QRadioButton* optBCWSmall;
    QRadioButton* optBCWMedium;
    QRadioButton* optBCWLarge;
    QRadioButton* optBCWManual;
    QLineEdit* txtBCWManual;
    QGroupBox* fraBCAlign;
    QButtonGroup* m_bcAlign;
    QRadioButton* optBCLeft;
    QRadioButton* optBCCenter;
    QRadioButton* optBCRight;
    QRadioButton* optBCAlignIll;
    QLineEdit* txtBCAlignIll;
    QGroupBox* fraHRC;
    QButtonGroup* m_hrc;
    QRadioButton* optHRCNone;
    QRadioButton* optHRCAbove;
    QRadioButton* optHRCBelow;
    QRadioButton* optHRCIllegal;
    QLineEdit* txtHRCIllegal;
    QGroupBox* fraBMWidth;
    QButtonGroup* m_bmWidth;
    QRadioButton* optBMAsIs;
    QRadioButton* optBMMywidth;
    QLineEdit* txtBMWidth;
    QGroupBox* fraBMAlign;
    QButtonGroup* m_bmAlign;
    QRadioButton* optBMLeft;
    QRadioButton* optBMCenter;
    QRadioButton* optBMRight;
    QRadioButton* optBMAlignIll;
    QLineEdit* txtBMAlignIll;
    QComboBox* cboSymbology;
    QLineEdit* txtBCData;
    QLabel* lblHeight;
    QLineEdit* txtBCHeight;
    QLabel* lblBitmapNumber;
    QLineEdit* txtBitmapNumber;
    QLabel* lblBMPath;
    QLineEdit* txtBMPath;
    QGroupBox* fraMulti;
    QCheckBox* chkMulti;
    QCheckBox* chkMultiStart;
    QCheckBox* chkMultiStop;
    QPushButton* cmdSample;
    QPushButton* cmdPrintBarCode;
    QPushButton* cmdPrintBitmap;
    QPushButton* cmdSetBitmap;
    QPushButton* cmdResetAll;
    QPushButton* cmdCloseForm;
};
